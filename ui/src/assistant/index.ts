// The assistant page and its parts, the command bar and the assistant's background learning.
// The model-call client and what other screens share of the assistant live in ../ai.
export { default as AssistantLinks } from './AssistantLinks.svelte';
// The assistant page and the command bar: loaded when first opened.
export const loadAssistantPanel = () => import('./AssistantPanel.svelte').then((m) => m.default);
export type { default as AssistantPanel } from './AssistantPanel.svelte';
export const loadCommandBar = () => import('./CommandBar.svelte').then((m) => m.default);
export type { default as CommandBar } from './CommandBar.svelte';
export { openBarCompose, openBarReply, type PersonHit } from './barcallbacks';
export { default as DeepSyncBox } from './DeepSyncBox.svelte';
export { default as UsageMeter } from './UsageMeter.svelte';
export { agentNameFromSetting } from './panel';
export { assistant, loadIndexProgress, rememberFact, saveSwitch, settingOn, toggleIndexing } from './state.svelte';
export { assistantJobs, currentProfile, reloadProfile } from './learning.svelte';
