// The reading pane.
export { default as ReadingPane } from './ReadingPane.svelte';
