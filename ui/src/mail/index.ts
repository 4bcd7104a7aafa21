// What the other screens use of the mail lists: the shared mail state and its loading, the
// list rules, the message actions, the drafts and the two list screens.
export { default as MailList } from './MailList.svelte';
export { default as DraftsView } from './DraftsView.svelte';
export {
  accountName,
  GONE_ELSEWHERE,
  mail,
  messages,
  loadInboxes,
  openFolder,
  closeFolder,
  enterSent,
  enterSpam,
  withBody,
  wholeTodos,
  ensureFolderCounts,
  folderTree,
  weekFigures,
  refreshUnread,
  refreshSpamCount,
  takeInboxUpdate,
  listsChanged,
  sentTotal,
  sentOf,
  type AccountStatDto,
  type AccountStatus,
  type FolderInfoDto,
  type WeekFigures,
} from './mail.svelte';
export { SAMPLE_MESSAGES, type AccountDto } from './sample';
export {
  categoryChip,
  conversationKey,
  dateLabel,
  folderDisplayName,
  folderTreeOrder,
  msgKey,
  toListRow,
  type ListRow,
  type MessageDto,
  type TriageGroups,
} from './lists';
export {
  listUi,
  densityOf,
  emptyPaneText,
  shownIds,
  shownLeft,
  shownMessage,
  shownRows,
  stepSelection,
  notePlace,
  placeIn,
  todoCount,
  todoCountIsFloor,
  type RowMemo,
} from './listview.svelte';
export {
  addSenderToList,
  archive,
  backToInbox,
  commandBarRequest,
  contactLists,
  openedGone,
  doAction,
  hideFromTodo,
  saveToNotes,
  notes,
  snooze,
  type ContactList,
} from './mailactions.svelte';
export { isGoneElsewhere, joplinErrorText, messageText, refusedActionText, snoozePresets, threadText } from './actions';
export { usePaneSource } from './pane';
export { drafts, loadDrafts } from './drafts.svelte';
export { afterSend, markCachedAnswered, settledBySend, type SentInfo } from './aftersend';
export { deepSyncState, runDeepSync } from './deepsync.svelte';
export { shownFolder, tellShownFolder } from './openfolder';
