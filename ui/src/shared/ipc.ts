// The one module through which the page reaches the back end: one wrapper per command,
// the client log, the model-call trio and the event subscriptions. No caching, retrying or
// validation here; callers catch failures (the rejection value is the back end's error text).
// Each wrapper's arguments and answer are the contract's (contract.ts, generated from the
// back end's own descriptions), so a payload the back end would refuse does not compile.
import { bridge, type Unlisten } from './bridge';
import type { CommandAnswers, CommandArgs, CommandName, EventName, EventPayloads, InboxUpdate } from './contract';

export type { Unlisten } from './bridge';
type Rec = Record<string, unknown>;
// The type of argument K of command C.
type Arg<C extends CommandName, K extends keyof CommandArgs[C]> = CommandArgs[C][K];
type Id = number;

export function isDesktop(): boolean {
  return bridge() !== undefined;
}

// A command without arguments is called without them.
type ArgsOf<C extends CommandName> = CommandArgs[C] extends Record<string, never> ? [] : [CommandArgs[C]];

// The only call of the bridge by command name.
function call<C extends CommandName>(cmd: C, ...args: ArgsOf<C>): Promise<CommandAnswers[C]> {
  const b = bridge();
  if (!b) return Promise.reject(new Error('not running inside the desktop program'));
  return b.invoke(cmd, (args[0] ?? {}) as Rec) as Promise<CommandAnswers[C]>;
}

// Writes "client: {msg}" to the debug log; never fails.
export async function clientLog(msg: string): Promise<void> {
  if (!isDesktop()) return;
  try {
    await call('client_log', { msg });
  } catch {
    // the log is best effort
  }
}

// ---- model calls: the invocation function may be missing outside the program
export async function aiChat(req: Arg<'ai_chat', 'req'>): Promise<CommandAnswers['ai_chat']> {
  if (!isDesktop()) {
    throw new Error('AI is only available in the desktop app (the key lives in your OS keychain).');
  }
  return call('ai_chat', { req });
}
export async function aiHasKey(provider: string): Promise<boolean> {
  if (!isDesktop()) return false;
  return call('ai_has_key', { provider });
}
export async function aiSetKey(provider: string, key: string): Promise<void> {
  if (!isDesktop()) throw new Error('Desktop app required to store keys securely.');
  await call('ai_set_key', { provider, key });
}

// ---- events
export interface NewMailPayload {
  account: string;
  count: number;
  items: { from: string; subject: string }[];
}

function on(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  return import('./events').then((m) => m.subscribe(event, handler));
}

export const onNewMail = (h: (p: NewMailPayload) => void) =>
  on('new-mail', (p) => h(p as NewMailPayload));
// A synchronisation that changed stored rows (which folders), each background inbox round
// and a deep synchronisation: the accounts' outcomes, and whether the lists changed.
export const onInboxUpdated = (h: (p: InboxUpdate) => void) =>
  on('inbox-updated', (p) => {
    const u = p as Partial<InboxUpdate> | null;
    h({ changed: u?.changed ?? true, accounts: u?.accounts ?? [], folders: u?.folders ?? [] });
  });
export const onOutboxUpdated = (h: () => void) => on('outbox-updated', () => h());
export const onSequencesUpdated = (h: () => void) => on('sequences-updated', () => h());
export const onDeepSyncProgress = (h: (p: Rec) => void) =>
  on('deep-sync-progress', (p) => h(p as Rec));
export const onSearchProgress = (h: (p: Rec) => void) =>
  on('search-progress', (p) => h(p as Rec));
// The running count and the stored rows of the hits just written.
export const onSearchHits = (h: (total: number, ids: number[]) => void) =>
  on('search-hits', (p) => {
    const hits = p as { total: number; ids: number[] };
    h(hits.total, hits.ids);
  });

// ---- shell and application
export const appVersion = () => call('app_version') as Promise<string>;
export const autostartEnabled = () => call('autostart_enabled') as Promise<boolean>;
export const setAutostart = (on: boolean) => call('set_autostart', { on }) as Promise<null>;
export const openExternal = (url: string) => call('open_external', { url }) as Promise<null>;
export const saveDiagnostics = () => call('save_diagnostics');
export const sendDiagnostics = (email: string, note: string) =>
  call('send_diagnostics', { email, note });
export const checkUpdate = () => call('check_update');
export const installUpdate = () => call('install_update');
export const notify = (title: string, body: string) => call('notify', { title, body }) as Promise<null>;
export const getSetting = (key: string) => call('get_setting', { key }) as Promise<string | null>;
export const setSetting = (key: string, value: string) =>
  call('set_setting', { key, value }) as Promise<null>;

// ---- accounts and signatures
export const listAccounts = () => call('list_accounts');
export const discoverAccount = (email: string) => call('discover_account', { email });
export const testAccount = (input: Arg<'test_account', 'input'>) => call('test_account', { input });
export const addAccount = (input: Arg<'add_account', 'input'>) => call('add_account', { input });
export const getAccount = (accountId: Id) => call('get_account', { accountId });
export const updateAccount = (accountId: Id, input: Arg<'update_account', 'input'>) =>
  call('update_account', { accountId, input });
export const deleteAccount = (accountId: Id) => call('delete_account', { accountId });
export const listSignatures = () => call('list_signatures');
export const saveSignature = (input: Arg<'save_signature', 'input'>) => call('save_signature', { input });
export const deleteSignature = (id: Id) => call('delete_signature', { id });
export const accountStats = () => call('account_stats');
export const folderCounts = (accountId: Id) => call('folder_counts', { accountId });

// ---- synchronisation and lists
export const syncAccount = (accountId: Id, folder = 'INBOX') =>
  call('sync_account', { accountId, folder });
export const syncSent = (accountId: Id) => call('sync_sent', { accountId });
export const syncSpam = (accountId: Id) => call('sync_spam', { accountId });
export const setOpenFolder = (accountId: Id | null, folder: string) => call('set_open_folder', { accountId, folder });
export const deepSync = () => call('deep_sync');
// Without bodies a row carries null in body_text and body_html; get_message reads the body.
export const listMessages = (
  folder = 'INBOX',
  accountId: Id | null = null,
  limit = 200,
  withBodies = true,
) => call('list_messages', { accountId, folder, limit, withBodies });
export const getMessage = (id: Id) => call('get_message', { id });
export const listTodos = (limit = 2000, withBodies = true) =>
  call('list_todos', { limit, withBodies });
export const countInboxUnread = () => call('count_inbox_unread') as Promise<number>;
// `hitIds`: a deep search's hits, listed with the matches whatever text is stored of them.
export const searchMessages = (query: string, limit = 100, hitIds?: number[]) =>
  call('search_messages', hitIds?.length ? { query, limit, hitIds } : { query, limit });
export const searchServer = (query: string) => call('search_server', { query });
export const contacts = (query = '', limit = 500) => call('contacts', { query, limit });
export const people = (query = '', limit = 300) => call('people', { query, limit });
export const hidePerson = (email: string) => call('hide_person', { email });
export const unhidePerson = (email: string) => call('unhide_person', { email });
export const spamLocalCount = () => call('spam_local_count');
export const spamFeedbackCount = () => call('spam_feedback_count') as Promise<number>;
export const recordSpamFeedback = (
  accountId: Id,
  folder: string,
  uid: number,
  messageId: string | null,
  fromAddr: string,
  subject: string,
  verdict: string,
) =>
  call('record_spam_feedback', { accountId, folder, uid, messageId, fromAddr, subject, verdict });

// ---- message actions
export const markRead = (accountId: Id, folder: string, uid: number, seen: boolean) =>
  call('mark_read', { accountId, folder, uid, seen });
// The back end's message reference, as the bulk commands read it.
export type MsgRef = Arg<'mark_read_bulk', 'refs'>[number];
export const markReadBulk = (refs: Arg<'mark_read_bulk', 'refs'>, seen: boolean) => call('mark_read_bulk', { refs, seen });
export const markAnswered = (accountId: Id, folder: string, uid: number) =>
  call('mark_answered', { accountId, folder, uid });
export const setFlagged = (accountId: Id, folder: string, uid: number, flagged: boolean) =>
  call('set_flagged', { accountId, folder, uid, flagged });
export const deleteMessage = (accountId: Id, folder: string, uid: number) =>
  call('delete_message', { accountId, folder, uid });
export const deleteBulk = (refs: Arg<'delete_bulk', 'refs'>) => call('delete_bulk', { refs });
export const markSpam = (accountId: Id, folder: string, uid: number) =>
  call('mark_spam', { accountId, folder, uid });
export const moveToInbox = (accountId: Id, folder: string, uid: number) =>
  call('move_to_inbox', { accountId, folder, uid });
export const moveToInboxBulk = (refs: Arg<'move_to_inbox_bulk', 'refs'>) => call('move_to_inbox_bulk', { refs });
export const markSpamBulk = (refs: Arg<'mark_spam_bulk', 'refs'>) => call('mark_spam_bulk', { refs });
export const archiveMessage = (accountId: Id, folder: string, uid: number) =>
  call('archive_message', { accountId, folder, uid });
export const messageAttachments = (accountId: Id, folder: string, uid: number) =>
  call('message_attachments', { accountId, folder, uid });
export const readAttachmentText = (accountId: Id, folder: string, uid: number) =>
  call('read_attachment_text', { accountId, folder, uid });
export const saveAttachment = (filename: string, dataB64: string, open = true) =>
  call('save_attachment', { filename, dataB64, open });
export const messageInvite = (accountId: Id, folder: string, uid: number) =>
  call('message_invite', { accountId, folder, uid });
export const rsvpInvite = (accountId: Id, folder: string, uid: number, decision: string) =>
  call('rsvp_invite', { accountId, folder, uid, decision });

// ---- sending, drafts and outbox
export const sendMessage = (input: Arg<'send_message', 'input'>) => call('send_message', { input });
export const scheduleMessage = (input: Arg<'schedule_message', 'input'>, sendAt: number) =>
  call('schedule_message', { input, sendAt });
export const listOutbox = () => call('list_outbox');
export const cancelOutbox = (id: Id) => call('cancel_outbox', { id });
export const saveDraft = (input: Arg<'save_draft', 'input'>) => call('save_draft', { input });
export const stageDraftAttachment = (attachment: Arg<'stage_draft_attachment', 'attachment'>) => call('stage_draft_attachment', { attachment });
export const saveDraftChanges = (input: Arg<'save_draft_changes', 'input'>) => call('save_draft_changes', { input });
export const listDrafts = () => call('list_drafts');
export const getDraft = (id: Id) => call('get_draft', { id });
export const deleteDraft = (id: Id) => call('delete_draft', { id });
export const listTemplates = () => call('list_templates');
export const saveTemplate = (id: Id | null, name: string, subject: string, body: string) =>
  call('save_template', { id, name, subject, body });
export const deleteTemplate = (id: Id) => call('delete_template', { id });
export const listPinnedFiles = () => call('list_pinned_files');
export const pinFile = (filename: string, mime: string, dataB64: string) =>
  call('pin_file', { filename, mime, dataB64 });
export const unpinFile = (id: Id) => call('unpin_file', { id });
export const getPinnedFile = (id: Id) => call('get_pinned_file', { id });

// ---- to-dos, snoozes, follow-ups and rules
export const triageTodos = () => call('triage_todos');
export const hideFromTodo = (accountId: Id, folder: string, uid: number, messageId: string | null) =>
  call('hide_from_todo', { accountId, folder, uid, messageId });
export const unhideFromTodo = (accountId: Id, folder: string, uid: number) =>
  call('unhide_from_todo', { accountId, folder, uid });
export const listTodoHidden = () => call('list_todo_hidden');
export const saveAutoDraft = (
  accountId: Id,
  folder: string,
  uid: number,
  messageId: string | null,
  draftText: string,
) => call('save_auto_draft', { accountId, folder, uid, messageId, draftText });
export const listAutoDrafts = () => call('list_auto_drafts');
export const deleteAutoDraft = (accountId: Id, folder: string, uid: number) =>
  call('delete_auto_draft', { accountId, folder, uid });
export const saveEmailClass = (
  accountId: Id,
  folder: string,
  uid: number,
  messageId: string | null,
  verdict: string,
  reason = '',
) => call('save_email_class', { accountId, folder, uid, messageId, verdict, reason });
export const listEmailVerdicts = () => call('list_email_verdicts');
export const snoozeMessage = (
  accountId: Id,
  folder: string,
  uid: number,
  messageId: string | null,
  untilTs: number,
) => call('snooze_message', { accountId, folder, uid, messageId, untilTs });
export const unsnoozeMessage = (accountId: Id, folder: string, uid: number) =>
  call('unsnooze_message', { accountId, folder, uid });
export const listSnoozed = () => call('list_snoozed');
export const listFollowups = (days = 15, limit = 300) => call('list_followups', { days, limit });
export const snoozeFollowup = (accountId: Id, folder: string, uid: number, untilTs: number) =>
  call('snooze_followup', { accountId, folder, uid, untilTs });
export const dismissFollowup = (accountId: Id, folder: string, uid: number) =>
  call('dismiss_followup', { accountId, folder, uid });
export const listRules = () => call('list_rules');
export const saveRule = (input: Arg<'save_rule', 'input'>) => call('save_rule', { input });
export const deleteRule = (id: Id) => call('delete_rule', { id });

// ---- contact lists
export const createList = (name: string) => call('create_list', { name });
export const deleteList = (id: Id) => call('delete_list', { id });
export const listLists = () => call('list_lists');
export const listMembers = (listId: Id) => call('list_members', { listId });
export const addListMember = (listId: Id, email: string, name: string) =>
  call('add_list_member', { listId, email, name });
export const removeListMember = (listId: Id, email: string) =>
  call('remove_list_member', { listId, email });

// ---- assistant (ai_chat, ai_has_key and ai_set_key are the model-call trio above)
export const aiUsage = () => call('ai_usage');
export const aiEmbed = (provider: string, texts: string[]) => call('ai_embed', { provider, texts });
export const listMemories = () => call('list_memories');
export const saveMemories = (items: Arg<'save_memories', 'items'>) => call('save_memories', { items });
export const deleteMemory = (id: Id) => call('delete_memory', { id });
export const updateMemory = (id: Id, subject: string, text: string) =>
  call('update_memory', { id, subject, text });
export const setMemoryEmbedding = (id: Id, vector: number[]) =>
  call('set_memory_embedding', { id, vector });
export const memoriesNeedingEmbedding = () => call('memories_needing_embedding');
export const searchMemories = (query: number[], k: number) => call('search_memories', { query, k });
export const messagesNeedingEmbedding = (limit: number) =>
  call('messages_needing_embedding', { limit });
export const setMessageEmbedding = (id: Id, vector: number[]) =>
  call('set_message_embedding', { id, vector });
export const embeddingProgress = () => call('embedding_progress');
export const searchMessagesVector = (query: number[], k: number) =>
  call('search_messages_vector', { query, k });
export const recordTolvinDraft = (input: Arg<'record_tolvin_draft', 'input'>) => call('record_tolvin_draft', { input });
export const finalizeTolvinDraft = (id: Id, finalText: string, inserted: boolean) =>
  call('finalize_tolvin_draft', { id, finalText, inserted });
export const tolvinSentSample = (limit = 50, random = false) =>
  call('tolvin_sent_sample', { limit, random });
export const tolvinCorrections = (limit = 20) => call('tolvin_corrections', { limit });
export const tolvinStats = () => call('tolvin_stats');

// ---- outreach
export const listLeads = () => call('list_leads');
export const importLeads = (rows: Arg<'import_leads', 'rows'>, pathway = 'general', source = 'import') =>
  call('import_leads', { rows, pathway, source });
export const setLeadPathway = (id: Id, pathway: string) =>
  call('set_lead_pathway', { id, pathway });
export const setLeadFollowup = (leadId: Id, at: number | null) =>
  call('set_lead_followup', { leadId, at });
export const setLeadOutcome = (leadId: Id, outcome: string | null) =>
  call('set_lead_outcome', { leadId, outcome });
export const deleteLead = (id: Id, reason: string | null = null, note: string | null = null) =>
  call('delete_lead', { id, reason, note });
export const listLeadRejections = () => call('list_lead_rejections');
export const undoLeadRejection = (id: Id) => call('undo_lead_rejection', { id });
export const listSequences = () => call('list_sequences');
export const outreachLive = () => call('outreach_live');
export const createSequence = (leadId: Id, pathway: string, touches: Arg<'create_sequence', 'touches'>) =>
  call('create_sequence', { leadId, pathway, touches });
export const updateTouch = (id: Id, subject: string, body: string) =>
  call('update_touch', { id, subject, body });
export const deleteSequence = (id: Id) => call('delete_sequence', { id });
export const activateSequence = (seqId: Id, sendAts: number[]) =>
  call('activate_sequence', { seqId, sendAts });
export const setSequenceStatus = (seqId: Id, status: string) =>
  call('set_sequence_status', { seqId, status });
export const resumeSequence = (seqId: Id) => call('resume_sequence', { seqId });
export const findBounceMessage = (email: string, since: number) =>
  call('find_bounce_message', { email, since });
export const findLeadReply = (email: string, since: number) =>
  call('find_lead_reply', { email, since });
export const listPathways = () => call('list_pathways');
export const savePathway = (key: string, label: string, description = '', sort = 0) =>
  call('save_pathway', { key, label, description, sort });
export const deletePathway = (key: string) => call('delete_pathway', { key });
export const listOutreachTemplates = () => call('list_outreach_templates');
export const saveOutreachTemplates = (pathwayKey: string, touches: Arg<'save_outreach_templates', 'touches'>) =>
  call('save_outreach_templates', { pathwayKey, touches });

// ---- maker services
export const quorStatus = () => call('quor_status');
export const quorConnect = (
  kind: string,
  url: string,
  anonKey: string,
  email: string,
  password: string,
) => call('quor_connect', { kind, url, anonKey, email, password });
export const quorDisconnect = (kind: string) => call('quor_disconnect', { kind });
export const quorSync = () => call('quor_sync');
export const quorAgents = () => call('quor_agents');
export const quorAgentBuyers = (agentId: string) => call('quor_agent_buyers', { agentId });
export const quorCreateAgent = (
  agentName: string,
  company: string,
  products: string,
  markets: string[],
  buyerTypes: string[],
  perWeek = 20,
) => call('quor_create_agent', { agentName, company, products, markets, buyerTypes, perWeek });
export const quorDiscover = (agentId: string) => call('quor_discover', { agentId });

// ---- calendar
export interface GcalEventInput {
  calendarId: string;
  summary: string;
  description: string;
  location: string;
  startTs: number;
  endTs: number;
  attendees: string[];
  addMeet: boolean;
  colorId: string;
  allDay: boolean;
}
export const gcalConnected = () => call('gcal_connected');
export const gcalConnect = (clientId: string | null = null, clientSecret: string | null = null) =>
  call('gcal_connect', { clientId, clientSecret });
export const gcalDisconnect = () => call('gcal_disconnect');
export const gcalSync = () => call('gcal_sync');
export const syncEmailInvites = () => call('sync_email_invites');
export const caldavSync = (accountId: Id) => call('caldav_sync', { accountId });
export const importIcs = (content: string) => call('import_ics', { content });
export const importThunderbirdCalendar = () => call('import_thunderbird_calendar');
export const pushLocalEventsToGoogle = (dryRun: boolean) =>
  call('push_local_events_to_google', { dryRun });
export const listEvents = (fromTs: number, toTs: number) => call('list_events', { fromTs, toTs });
export const gcalCalendars = () => call('gcal_calendars');
export const calendarSetup = () => call('calendar_setup');
export const gcalCreateEvent = (ev: GcalEventInput) => call('gcal_create_event', { ...ev });
export const gcalUpdateEvent = (ev: GcalEventInput & { eventId: string }) =>
  call('gcal_update_event', { ...ev });
export const gcalDeleteEvent = (calendarId: string, eventId: string) =>
  call('gcal_delete_event', { calendarId, eventId });
export const deleteLocalEvent = (id: Id) => call('delete_local_event', { id });
export const showHiddenEvents = () => call('show_hidden_events');
export const updateLocalEvent = (id: Id, startTs: number, endTs: number) =>
  call('update_local_event', { id, startTs, endTs });

// ---- notes
export const joplinConnected = () => call('joplin_connected');
export const joplinConnect = (token: string, port: number | null = null) =>
  call('joplin_connect', { token, port });
export const joplinDisconnect = () => call('joplin_disconnect');
export const joplinFolders = () => call('joplin_folders');
export const joplinNotes = (folderId: string | null = null) => call('joplin_notes', { folderId });
export const joplinNote = (id: string) => call('joplin_note', { id });
export const joplinCreateNote = (title: string, body: string, parentId: string | null = null) =>
  call('joplin_create_note', { title, body, parentId });
export const joplinUpdateNote = (id: string, title: string, body: string) =>
  call('joplin_update_note', { id, title, body });
