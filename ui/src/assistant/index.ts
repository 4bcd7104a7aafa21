// The assistant page's parts, and the model-call client every assistant feature goes through.
export { default as AssistantLinks } from './AssistantLinks.svelte';
// The assistant page and the command bar: loaded when first opened.
export const loadAssistantPanel = () => import('./AssistantPanel.svelte').then((m) => m.default);
export type { default as AssistantPanel } from './AssistantPanel.svelte';
export const loadCommandBar = () => import('./CommandBar.svelte').then((m) => m.default);
export type { default as CommandBar } from './CommandBar.svelte';
export { openBarCompose, openBarReply, type PersonHit } from './barcallbacks';
export { default as DeepSyncBox } from './DeepSyncBox.svelte';
export { default as UsageMeter } from './UsageMeter.svelte';
export { chat, aiUnavailableMessage, hasKey, isReady, modelFor, setKey, PROVIDERS, type ChatFn } from './ai';
export { agentNameFromSetting } from './panel';
export { readProfile, type VoiceProfile } from './profile';
export type { Invoke } from './embeddings';
export { assistant, loadIndexProgress, rememberFact, saveSwitch, settingOn, toggleIndexing } from './state.svelte';
export { draftReply, type ReplyDraftRequest } from './drafting';
export { recallMemories, searchByMeaning } from './recall';
export { assistantJobs, currentProfile, reloadProfile } from './learning.svelte';
export { default as ComposeAssistant } from './ComposeAssistant.svelte';
export { default as ProofreadButton } from './ProofreadButton.svelte';
export { createComposeAssistant, type AssistantContext, type ComposeAssistantState } from './composeassist.svelte';
