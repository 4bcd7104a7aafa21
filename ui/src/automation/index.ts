// The automation screen: rules, scheduled sends and snoozed mail.
// Loaded when first opened.
export const loadAutoScreen = () => import('./AutoScreen.svelte').then((m) => m.default);
