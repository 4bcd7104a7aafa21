// The agents screen, and the new-buyers count the sidebar shows.
// Loaded when first opened.
export const loadAgentsScreen = () => import('./AgentsScreen.svelte').then((m) => m.default);
export type { default as AgentsScreen } from './AgentsScreen.svelte';
export { agentsState } from './state.svelte';
// Loaded with the rest of the screen's rules, off the first screen's path.
export const countNewBuyers = (seen: number) => import('./count').then((m) => m.countNewBuyers(seen));
