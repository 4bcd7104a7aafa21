// The compose window and what other screens share of writing mail: the rich text editor,
// signatures, prefills and the sent message's reference.
export { default as ComposeHost } from './ComposeHost.svelte';
export { default as RichEditor } from './RichEditor.svelte';
export { squareCrop } from './edit';
export type { MessageContent, SignatureDto } from './rules';
export type { Prefill } from './prefill';
export type { MessageRef } from './send';
