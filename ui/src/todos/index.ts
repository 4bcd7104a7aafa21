// The to-do screen's parts the shell and the lists use.
export { afterListsReload, listPriceRule, verdicts } from './state.svelte';
export {
  autoPrepareSwitched,
  isFyi,
  loadHidden,
  preparedDraft,
  switchTriage,
  todosOpened,
  todoUi,
  watchTriage,
} from './state.svelte';
export { fyiHeader, nothingNeedsAction, triageOrder } from './strip';
export { isPriceCandidate } from './price';
export { default as TodoTools } from './TodoTools.svelte';
