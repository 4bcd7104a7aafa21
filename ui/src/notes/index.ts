// The notes, templates and pinned-files screen.
// Loaded when first opened.
export const loadNotesScreen = () => import('./NotesScreen.svelte').then((m) => m.default);
export type { default as NotesScreen } from './NotesScreen.svelte';
