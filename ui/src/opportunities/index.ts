// The opportunities screen, and the pruning a sent message triggers.
// Loaded when first opened.
export const loadOpportunitiesScreen = () => import('./OpportunitiesScreen.svelte').then((m) => m.default);
export type { default as OpportunitiesScreen } from './OpportunitiesScreen.svelte';
export { pruneOpportunities, pruneFollowups } from './state.svelte';
export { FOLLOWUP_INSTRUCTION } from './followup';
