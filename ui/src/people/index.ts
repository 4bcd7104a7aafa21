// The people and contact-list screen.
// Loaded when first opened.
export const loadPeopleScreen = () => import('./PeopleScreen.svelte').then((m) => m.default);
export type { default as PeopleScreen } from './PeopleScreen.svelte';
