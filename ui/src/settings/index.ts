// The settings screen, and the update check whose badge the shell shows.
// Loaded when first opened.
export const loadSettingsScreen = () => import('./SettingsScreen.svelte').then((m) => m.default);
export { updates, checkForUpdates } from './updates.svelte';
export { default as AutostartSwitch } from './AutostartSwitch.svelte';
export { readSetting, QUOR_SERVICES, type QuorKind } from './settings';
