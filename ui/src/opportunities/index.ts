// The opportunities screen, and the pruning a sent message triggers.
export { default as OpportunitiesScreen } from './OpportunitiesScreen.svelte';
export { pruneOpportunities, pruneFollowups } from './state.svelte';
