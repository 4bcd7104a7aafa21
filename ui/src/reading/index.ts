// The reading pane.
export { default as ReadingPane } from './ReadingPane.svelte';
export { iconOf, sizeText } from './attachments';
