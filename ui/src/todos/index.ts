// The to-do screen's parts the shell and the lists use.
export { afterListsReload, listPriceRule, verdicts } from './state.svelte';
export { isPriceCandidate } from './price';
