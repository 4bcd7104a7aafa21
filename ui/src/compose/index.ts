// The compose window and what other screens share of writing mail: the rich text editor,
// signatures, prefills and the sent message's reference.
// Loaded when first opened: the window and its rules are not needed for the first screen.
export const loadComposeHost = () => import('./ComposeHost.svelte').then((m) => m.default);
export type { default as ComposeHost } from './ComposeHost.svelte';
// The editor alone (the signature card), loaded as the compose host is.
export const loadRichEditor = () => import('./RichEditor.svelte').then((m) => m.default);
export type { default as RichEditor } from './RichEditor.svelte';
export { squareCrop } from './edit';
export type { MessageContent, SignatureDto } from './rules';
export type { ComposeWork, Prefill } from './prefill';
export type { MessageRef } from './send';
export { default as RecipientChips } from './RecipientChips.svelte';
export { entryAddress, type Person } from './rules';
