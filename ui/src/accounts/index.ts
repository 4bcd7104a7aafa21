// Adding an inbox.
// Loaded when first opened.
export const loadAddInboxDialog = () => import('./AddInboxDialog.svelte').then((m) => m.default);
