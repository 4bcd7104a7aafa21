// Adding an inbox.
export { default as AddInboxDialog } from './AddInboxDialog.svelte';
