// The people and contact-list screen.
export { default as PeopleScreen } from './PeopleScreen.svelte';
