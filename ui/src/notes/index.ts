// The notes, templates and pinned-files screen.
export { default as NotesScreen } from './NotesScreen.svelte';
