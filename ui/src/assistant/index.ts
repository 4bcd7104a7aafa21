// The assistant page's parts, and the model-call client every assistant feature goes through.
export { default as AssistantLinks } from './AssistantLinks.svelte';
export { default as AssistantPanel } from './AssistantPanel.svelte';
export { default as CommandBar } from './CommandBar.svelte';
export { default as DeepSyncBox } from './DeepSyncBox.svelte';
export { default as UsageMeter } from './UsageMeter.svelte';
export { chat, aiUnavailableMessage, hasKey, isReady, modelFor, setKey, PROVIDERS, type ChatFn } from './ai';
export { agentNameFromSetting } from './panel';
export type { Invoke } from './embeddings';
export { assistant, loadIndexProgress, rememberFact, saveSwitch, settingOn, toggleIndexing } from './state.svelte';
