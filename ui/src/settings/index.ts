// The settings screen, and the update check whose badge the shell shows.
export { default as SettingsScreen } from './SettingsScreen.svelte';
export { updates, checkForUpdates, type UpdateInfo } from './updates.svelte';
