// The agents screen, and the new-buyers count the sidebar shows.
export { default as AgentsScreen } from './AgentsScreen.svelte';
export { agentsState } from './state.svelte';
