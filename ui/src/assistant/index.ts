// The assistant page's parts, and the model-call client every assistant feature goes through.
export { default as AssistantLinks } from './AssistantLinks.svelte';
export { default as DeepSyncBox } from './DeepSyncBox.svelte';
export { default as UsageMeter } from './UsageMeter.svelte';
export { chat, aiUnavailableMessage, type ChatFn } from './ai';
