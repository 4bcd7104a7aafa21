import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as ipc from '../../src/shared/ipc';
import { argProblems } from './contract_check';
import { exemptFromContract } from './contract_guard';

type Call = { cmd: string; args: Record<string, unknown> | undefined };
let calls: Call[] = [];
let handlers: Map<string, (p: unknown) => void>;

function installBridge(answer: (cmd: string) => Promise<unknown> = () => Promise.resolve(null)) {
  calls = [];
  handlers = new Map();
  window.__QUORDESK__ = exemptFromContract({
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      return answer(cmd);
    },
    listen: (event, handler) => {
      handlers.set(event, handler);
      return Promise.resolve(() => handlers.delete(event));
    },
  });
}

const R = { a: 1 }; // any record argument
const L = [{ a: 1 }]; // any list of records
const EV = {
  calendarId: 'c',
  summary: 's',
  description: '',
  location: '',
  startTs: 1,
  endTs: 2,
  attendees: ['a@b'],
  addMeet: false,
  colorId: '',
  allDay: false,
};

// wrapper, its positional arguments, the command it must send and the exact argument object.
const manifest: [string, unknown[], string, Record<string, unknown>][] = [
  ['clientLog', ['m'], 'client_log', { msg: 'm' }],
  ['appVersion', [], 'app_version', {}],
  ['autostartEnabled', [], 'autostart_enabled', {}],
  ['setAutostart', [true], 'set_autostart', { on: true }],
  ['openExternal', ['https://x'], 'open_external', { url: 'https://x' }],
  ['saveDiagnostics', [], 'save_diagnostics', {}],
  ['sendDiagnostics', ['e', 'n'], 'send_diagnostics', { email: 'e', note: 'n' }],
  ['checkUpdate', [], 'check_update', {}],
  ['installUpdate', [], 'install_update', {}],
  ['notify', ['t', 'b'], 'notify', { title: 't', body: 'b' }],
  ['getSetting', ['k'], 'get_setting', { key: 'k' }],
  ['setSetting', ['k', ''], 'set_setting', { key: 'k', value: '' }],
  ['listAccounts', [], 'list_accounts', {}],
  ['discoverAccount', ['a@b'], 'discover_account', { email: 'a@b' }],
  ['testAccount', [R], 'test_account', { input: R }],
  ['addAccount', [R], 'add_account', { input: R }],
  ['getAccount', [3], 'get_account', { accountId: 3 }],
  ['updateAccount', [3, R], 'update_account', { accountId: 3, input: R }],
  ['deleteAccount', [3], 'delete_account', { accountId: 3 }],
  ['listSignatures', [], 'list_signatures', {}],
  ['saveSignature', [R], 'save_signature', { input: R }],
  ['deleteSignature', [4], 'delete_signature', { id: 4 }],
  ['accountStats', [], 'account_stats', {}],
  ['folderCounts', [3], 'folder_counts', { accountId: 3 }],
  ['syncAccount', [3], 'sync_account', { accountId: 3, folder: 'INBOX' }],
  ['syncSent', [3], 'sync_sent', { accountId: 3 }],
  ['syncSpam', [3], 'sync_spam', { accountId: 3 }],
  ['setOpenFolder', [3, 'Archive'], 'set_open_folder', { accountId: 3, folder: 'Archive' }],
  ['deepSync', [], 'deep_sync', {}],
  ['listMessages', [], 'list_messages', { accountId: null, folder: 'INBOX', limit: 200, withBodies: true }],
  ['listMessages', ['Sent', 2, 5, false], 'list_messages', { accountId: 2, folder: 'Sent', limit: 5, withBodies: false }],
  ['getMessage', [9], 'get_message', { id: 9 }],
  ['listTodos', [], 'list_todos', { limit: 2000, withBodies: true }],
  ['listTodos', [300, false], 'list_todos', { limit: 300, withBodies: false }],
  ['countInboxUnread', [], 'count_inbox_unread', {}],
  ['searchMessages', ['q'], 'search_messages', { query: 'q', limit: 100 }],
  ['searchServer', ['q'], 'search_server', { query: 'q' }],
  ['contacts', [], 'contacts', { query: '', limit: 500 }],
  ['people', [], 'people', { query: '', limit: 300 }],
  ['hidePerson', ['e'], 'hide_person', { email: 'e' }],
  ['unhidePerson', ['e'], 'unhide_person', { email: 'e' }],
  ['spamLocalCount', [], 'spam_local_count', {}],
  ['spamFeedbackCount', [], 'spam_feedback_count', {}],
  ['recordSpamFeedback', [1, 'F', 7, 'm', 'f', 's', 'v'], 'record_spam_feedback',
    { accountId: 1, folder: 'F', uid: 7, messageId: 'm', fromAddr: 'f', subject: 's', verdict: 'v' }],
  ['markRead', [1, 'F', 7, true], 'mark_read', { accountId: 1, folder: 'F', uid: 7, seen: true }],
  ['markReadBulk', [L, false], 'mark_read_bulk', { refs: L, seen: false }],
  ['markAnswered', [1, 'F', 7], 'mark_answered', { accountId: 1, folder: 'F', uid: 7 }],
  ['setFlagged', [1, 'F', 7, true], 'set_flagged',
    { accountId: 1, folder: 'F', uid: 7, flagged: true }],
  ['deleteMessage', [1, 'F', 7], 'delete_message', { accountId: 1, folder: 'F', uid: 7 }],
  ['deleteBulk', [L], 'delete_bulk', { refs: L }],
  ['markSpam', [1, 'F', 7], 'mark_spam', { accountId: 1, folder: 'F', uid: 7 }],
  ['moveToInbox', [1, 'F', 7], 'move_to_inbox', { accountId: 1, folder: 'F', uid: 7 }],
  ['moveToInboxBulk', [L], 'move_to_inbox_bulk', { refs: L }],
  ['markSpamBulk', [L], 'mark_spam_bulk', { refs: L }],
  ['archiveMessage', [1, 'F', 7], 'archive_message', { accountId: 1, folder: 'F', uid: 7 }],
  ['messageAttachments', [1, 'F', 7], 'message_attachments', { accountId: 1, folder: 'F', uid: 7 }],
  ['readAttachmentText', [1, 'F', 7], 'read_attachment_text',
    { accountId: 1, folder: 'F', uid: 7 }],
  ['saveAttachment', ['f', 'd'], 'save_attachment', { filename: 'f', dataB64: 'd', open: true }],
  ['messageInvite', [1, 'F', 7], 'message_invite', { accountId: 1, folder: 'F', uid: 7 }],
  ['rsvpInvite', [1, 'F', 7, 'yes'], 'rsvp_invite',
    { accountId: 1, folder: 'F', uid: 7, decision: 'yes' }],
  ['sendMessage', [R], 'send_message', { input: R }],
  ['scheduleMessage', [R, 99], 'schedule_message', { input: R, sendAt: 99 }],
  ['listOutbox', [], 'list_outbox', {}],
  ['cancelOutbox', [4], 'cancel_outbox', { id: 4 }],
  ['saveDraft', [R], 'save_draft', { input: R }],
  ['stageDraftAttachment', [R], 'stage_draft_attachment', { attachment: R }],
  ['saveDraftChanges', [R], 'save_draft_changes', { input: R }],
  ['listDrafts', [], 'list_drafts', {}],
  ['getDraft', [4], 'get_draft', { id: 4 }],
  ['deleteDraft', [4], 'delete_draft', { id: 4 }],
  ['listTemplates', [], 'list_templates', {}],
  ['saveTemplate', [null, 'n', 's', 'b'], 'save_template',
    { id: null, name: 'n', subject: 's', body: 'b' }],
  ['deleteTemplate', [4], 'delete_template', { id: 4 }],
  ['listPinnedFiles', [], 'list_pinned_files', {}],
  ['pinFile', ['f', 'm', 'd'], 'pin_file', { filename: 'f', mime: 'm', dataB64: 'd' }],
  ['unpinFile', [4], 'unpin_file', { id: 4 }],
  ['getPinnedFile', [4], 'get_pinned_file', { id: 4 }],
  ['triageTodos', [], 'triage_todos', {}],
  ['hideFromTodo', [1, 'F', 7, 'm'], 'hide_from_todo',
    { accountId: 1, folder: 'F', uid: 7, messageId: 'm' }],
  ['unhideFromTodo', [1, 'F', 7], 'unhide_from_todo', { accountId: 1, folder: 'F', uid: 7 }],
  ['listTodoHidden', [], 'list_todo_hidden', {}],
  ['saveAutoDraft', [1, 'F', 7, 'm', 'd'], 'save_auto_draft',
    { accountId: 1, folder: 'F', uid: 7, messageId: 'm', draftText: 'd' }],
  ['listAutoDrafts', [], 'list_auto_drafts', {}],
  ['deleteAutoDraft', [1, 'F', 7], 'delete_auto_draft', { accountId: 1, folder: 'F', uid: 7 }],
  ['saveEmailClass', [1, 'F', 7, 'm', 'v'], 'save_email_class',
    { accountId: 1, folder: 'F', uid: 7, messageId: 'm', verdict: 'v', reason: '' }],
  ['listEmailVerdicts', [], 'list_email_verdicts', {}],
  ['snoozeMessage', [1, 'F', 7, 'm', 50], 'snooze_message',
    { accountId: 1, folder: 'F', uid: 7, messageId: 'm', untilTs: 50 }],
  ['unsnoozeMessage', [1, 'F', 7], 'unsnooze_message', { accountId: 1, folder: 'F', uid: 7 }],
  ['listSnoozed', [], 'list_snoozed', {}],
  ['listFollowups', [], 'list_followups', { days: 15, limit: 300 }],
  ['snoozeFollowup', [1, 'F', 7, 50], 'snooze_followup',
    { accountId: 1, folder: 'F', uid: 7, untilTs: 50 }],
  ['dismissFollowup', [1, 'F', 7], 'dismiss_followup', { accountId: 1, folder: 'F', uid: 7 }],
  ['listRules', [], 'list_rules', {}],
  ['saveRule', [R], 'save_rule', { input: R }],
  ['deleteRule', [4], 'delete_rule', { id: 4 }],
  ['createList', ['n'], 'create_list', { name: 'n' }],
  ['deleteList', [4], 'delete_list', { id: 4 }],
  ['listLists', [], 'list_lists', {}],
  ['listMembers', [4], 'list_members', { listId: 4 }],
  ['addListMember', [4, 'e', 'n'], 'add_list_member', { listId: 4, email: 'e', name: 'n' }],
  ['removeListMember', [4, 'e'], 'remove_list_member', { listId: 4, email: 'e' }],
  ['aiChat', [R], 'ai_chat', { req: R }],
  ['aiHasKey', ['p'], 'ai_has_key', { provider: 'p' }],
  ['aiSetKey', ['p', 'k'], 'ai_set_key', { provider: 'p', key: 'k' }],
  ['aiUsage', [], 'ai_usage', {}],
  ['aiEmbed', ['p', ['t']], 'ai_embed', { provider: 'p', texts: ['t'] }],
  ['listMemories', [], 'list_memories', {}],
  ['saveMemories', [L], 'save_memories', { items: L }],
  ['deleteMemory', [4], 'delete_memory', { id: 4 }],
  ['updateMemory', [4, 's', 't'], 'update_memory', { id: 4, subject: 's', text: 't' }],
  ['setMemoryEmbedding', [4, [0.5]], 'set_memory_embedding', { id: 4, vector: [0.5] }],
  ['memoriesNeedingEmbedding', [], 'memories_needing_embedding', {}],
  ['searchMemories', [[0.5], 3], 'search_memories', { query: [0.5], k: 3 }],
  ['messagesNeedingEmbedding', [8], 'messages_needing_embedding', { limit: 8 }],
  ['setMessageEmbedding', [4, [0.5]], 'set_message_embedding', { id: 4, vector: [0.5] }],
  ['embeddingProgress', [], 'embedding_progress', {}],
  ['searchMessagesVector', [[0.5], 3], 'search_messages_vector', { query: [0.5], k: 3 }],
  ['recordTolvinDraft', [R], 'record_tolvin_draft', { input: R }],
  ['finalizeTolvinDraft', [4, 'f', true], 'finalize_tolvin_draft',
    { id: 4, finalText: 'f', inserted: true }],
  ['tolvinSentSample', [], 'tolvin_sent_sample', { limit: 50, random: false }],
  ['tolvinCorrections', [], 'tolvin_corrections', { limit: 20 }],
  ['tolvinStats', [], 'tolvin_stats', {}],
  ['listLeads', [], 'list_leads', {}],
  ['importLeads', [L], 'import_leads', { rows: L, pathway: 'general', source: 'import' }],
  ['setLeadPathway', [4, 'p'], 'set_lead_pathway', { id: 4, pathway: 'p' }],
  ['setLeadFollowup', [4, 50], 'set_lead_followup', { leadId: 4, at: 50 }],
  ['setLeadOutcome', [4, 'won'], 'set_lead_outcome', { leadId: 4, outcome: 'won' }],
  ['deleteLead', [4], 'delete_lead', { id: 4, reason: null, note: null }],
  ['listLeadRejections', [], 'list_lead_rejections', {}],
  ['undoLeadRejection', [4], 'undo_lead_rejection', { id: 4 }],
  ['listSequences', [], 'list_sequences', {}],
  ['outreachLive', [], 'outreach_live', {}],
  ['createSequence', [4, 'p', L], 'create_sequence', { leadId: 4, pathway: 'p', touches: L }],
  ['updateTouch', [4, 's', 'b'], 'update_touch', { id: 4, subject: 's', body: 'b' }],
  ['deleteSequence', [4], 'delete_sequence', { id: 4 }],
  ['activateSequence', [4, [1, 2]], 'activate_sequence', { seqId: 4, sendAts: [1, 2] }],
  ['setSequenceStatus', [4, 'paused'], 'set_sequence_status', { seqId: 4, status: 'paused' }],
  ['resumeSequence', [4], 'resume_sequence', { seqId: 4 }],
  ['findBounceMessage', ['e', 5], 'find_bounce_message', { email: 'e', since: 5 }],
  ['findLeadReply', ['e', 5], 'find_lead_reply', { email: 'e', since: 5 }],
  ['listPathways', [], 'list_pathways', {}],
  ['savePathway', ['k', 'l'], 'save_pathway', { key: 'k', label: 'l', description: '', sort: 0 }],
  ['deletePathway', ['k'], 'delete_pathway', { key: 'k' }],
  ['listOutreachTemplates', [], 'list_outreach_templates', {}],
  ['saveOutreachTemplates', ['k', L], 'save_outreach_templates', { pathwayKey: 'k', touches: L }],
  ['quorStatus', [], 'quor_status', {}],
  ['quorConnect', ['engine', 'u', 'a', 'e', 'p'], 'quor_connect',
    { kind: 'engine', url: 'u', anonKey: 'a', email: 'e', password: 'p' }],
  ['quorDisconnect', ['engine'], 'quor_disconnect', { kind: 'engine' }],
  ['quorSync', [], 'quor_sync', {}],
  ['quorAgents', [], 'quor_agents', {}],
  ['quorAgentBuyers', ['a'], 'quor_agent_buyers', { agentId: 'a' }],
  ['quorCreateAgent', ['n', 'c', 'p', ['m'], ['b']], 'quor_create_agent',
    { agentName: 'n', company: 'c', products: 'p', markets: ['m'], buyerTypes: ['b'], perWeek: 20 }],
  ['quorDiscover', ['a'], 'quor_discover', { agentId: 'a' }],
  ['gcalConnected', [], 'gcal_connected', {}],
  ['gcalConnect', [], 'gcal_connect', { clientId: null, clientSecret: null }],
  ['gcalDisconnect', [], 'gcal_disconnect', {}],
  ['gcalSync', [], 'gcal_sync', {}],
  ['syncEmailInvites', [], 'sync_email_invites', {}],
  ['caldavSync', [3], 'caldav_sync', { accountId: 3 }],
  ['importIcs', ['c'], 'import_ics', { content: 'c' }],
  ['importThunderbirdCalendar', [], 'import_thunderbird_calendar', {}],
  ['pushLocalEventsToGoogle', [true], 'push_local_events_to_google', { dryRun: true }],
  ['listEvents', [1, 2], 'list_events', { fromTs: 1, toTs: 2 }],
  ['gcalCalendars', [], 'gcal_calendars', {}],
  ['calendarSetup', [], 'calendar_setup', {}],
  ['gcalCreateEvent', [EV], 'gcal_create_event', EV],
  ['gcalUpdateEvent', [{ ...EV, eventId: 'e' }], 'gcal_update_event', { ...EV, eventId: 'e' }],
  ['gcalDeleteEvent', ['c', 'e'], 'gcal_delete_event', { calendarId: 'c', eventId: 'e' }],
  ['deleteLocalEvent', [4], 'delete_local_event', { id: 4 }],
  ['showHiddenEvents', [], 'show_hidden_events', {}],
  ['updateLocalEvent', [4, 1, 2], 'update_local_event', { id: 4, startTs: 1, endTs: 2 }],
  ['joplinConnected', [], 'joplin_connected', {}],
  ['joplinConnect', ['t'], 'joplin_connect', { token: 't', port: null }],
  ['joplinDisconnect', [], 'joplin_disconnect', {}],
  ['joplinFolders', [], 'joplin_folders', {}],
  ['joplinNotes', [], 'joplin_notes', { folderId: null }],
  ['joplinNote', ['n'], 'joplin_note', { id: 'n' }],
  ['joplinCreateNote', ['t', 'b'], 'joplin_create_note', { title: 't', body: 'b', parentId: null }],
  ['joplinUpdateNote', ['n', 't', 'b'], 'joplin_update_note', { id: 'n', title: 't', body: 'b' }],
];

// Records the wrappers pass through untouched; their own shapes are checked where the page
// builds them (the fake bridges hold every call to the contract).
const placeholders = new Set<unknown>([R, L]);
const notWrappers = new Set(['isDesktop']);
const isEventFn = (name: string) => /^on[A-Z]/.test(name);
type AnyFn = (...a: unknown[]) => Promise<unknown>;
const lookup = (name: string) => (ipc as unknown as Record<string, AnyFn>)[name];

describe('client layer', () => {
  beforeEach(() => installBridge());
  afterEach(() => {
    delete window.__QUORDESK__;
  });

  it.each(manifest)('%s sends its command, keys and defaults', async (name, args, cmd, sent) => {
    const fn = lookup(name);
    expect(fn, name).toBeTypeOf('function');
    await fn!(...args);
    expect(calls).toEqual([{ cmd, args: sent }]);
  });

  it('covers every wrapper once, and the commands the layer calls', () => {
    const wrappers = Object.keys(ipc).filter(
      (k) => typeof lookup(k) === 'function' && !notWrappers.has(k) && !isEventFn(k),
    );
    const listed = new Set(manifest.map(([n]) => n));
    expect(wrappers.filter((w) => !listed.has(w))).toEqual([]);
    expect(new Set(manifest.map(([, , c]) => c)).size).toBe(177);
  });

  // An argument the back end does not read, or of another type, makes the command fail.
  it.each(manifest)('%s sends what the back end reads', (_name, _args, cmd, sent) => {
    const inside = (p: string) =>
      Object.entries(sent).some(([k, v]) => placeholders.has(v) && p.startsWith(`${cmd}.${k}`));
    expect(argProblems(cmd, sent).filter((p) => !inside(p))).toEqual([]);
  });

  it('rejects with the back end error text unchanged', async () => {
    installBridge(() => Promise.reject('database error: disk I/O error'));
    await expect(ipc.getSetting('x')).rejects.toBe('database error: disk I/O error');
  });

  it('client log swallows its own failure', async () => {
    installBridge(() => Promise.reject('boom'));
    await expect(ipc.clientLog('x')).resolves.toBeUndefined();
  });

  it('event handlers get what each event promises', async () => {
    const hits = vi.fn();
    const inbox = vi.fn();
    const mail = vi.fn();
    const unlisten = await ipc.onSearchHits(hits);
    await ipc.onInboxUpdated(inbox);
    await ipc.onNewMail(mail);
    const payload = { account: 'a', count: 1, items: [{ from: 'f', subject: 's' }] };
    handlers.get('search-hits')!({ total: 7, ids: [3, 4], folder: 'x' });
    const round = {
      changed: false,
      accounts: [{ account_id: 2, ok: false, count: 0, error: 'imap error: refused' }],
      folders: [{ account_id: 2, folder: 'Archive' }],
    };
    handlers.get('inbox-updated')!(round);
    handlers.get('new-mail')!(payload);
    expect(hits).toHaveBeenCalledWith(7, [3, 4]);
    expect(inbox).toHaveBeenCalledWith(round);
    // Without a payload every list is read again.
    handlers.get('inbox-updated')!(null);
    expect(inbox).toHaveBeenLastCalledWith({ changed: true, accounts: [], folders: [] });
    expect(mail).toHaveBeenCalledWith(payload);
    unlisten();
    expect(handlers.has('search-hits')).toBe(false);
  });
});

describe('outside the desktop program', () => {
  it('reports no bridge and calls nothing', async () => {
    delete window.__QUORDESK__;
    expect(ipc.isDesktop()).toBe(false);
    await expect(ipc.clientLog('x')).resolves.toBeUndefined();
    await expect(ipc.aiHasKey('openai')).resolves.toBe(false);
    await expect(ipc.aiChat({} as never)).rejects.toThrow(
      'AI is only available in the desktop app (the key lives in your OS keychain).',
    );
    await expect(ipc.aiSetKey('openai', 'k')).rejects.toThrow(
      'Desktop app required to store keys securely.',
    );
  });
});
