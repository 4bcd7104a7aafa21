// The action layer: every change to a message from the mail screen shows at once and is
// told to the server afterwards; what the back end refuses is undone, and the refusal is
// said with its account and reason by whichever path asked (keys, pane, menus, bar, to-dos).
import * as ipc from '../shared/ipc';
import type { BulkOutcome, ContactListDto } from '../shared/contract';
import {
  accountName,
  messages,
  mail,
  dropMessage,
  refreshSpamCount,
  refreshUnread,
  relist,
  shiftUnread,
  loadInboxes,
  spamState,
  withBody,
} from './mail.svelte';
import { msgKey, type MessageDto } from './lists';
import {
  bulkReadFailedText,
  bulkRefusedText,
  isGoneElsewhere,
  joplinErrorText,
  noteBody,
  refusedActionText,
  refusedText,
  tomorrowMorning,
  type Refused,
} from './actions';
import { showToast } from '../shared/toast.svelte';
import { leaving, paneGone, type PaneMove } from './pane';

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function rawFor(id: number): Promise<MessageDto | null> {
  const hit = messages.get(id);
  if (hit) return hit;
  if (!mail.desktop) return null;
  try {
    const m = await ipc.getMessage(id);
    messages.set(m);
    void ipc.clientLog(`rawFor id=${id}: cache miss, resolved from the store`);
    return m;
  } catch {
    return null;
  }
}

export type Action = 'read' | 'unread' | 'star' | 'unstar' | 'delete' | 'spam';

// What an action on one message came to, as the back end answered. A refusal's text names the
// message's account and the reason; the toast and the command bar both say that text.
export type Outcome = { ok: true } | { ok: false; text: string };
const DONE: Outcome = { ok: true };

// A refusal, logged and (unless the caller says it itself) told in a toast.
function refused(m: MessageDto, doing: string, log: string, e: unknown, tell: boolean, server = true): Outcome {
  const why = errText(e);
  void ipc.clientLog(`${log} failed id=${m.id}: ${why}`);
  const text = isGoneElsewhere(e) ? why : refusedActionText(doing, accountName(m.account_id), why, server);
  if (tell) showToast('err', text);
  return { ok: false, text };
}

// `tell`: whether the outcome is said in a toast; the command bar says it in its answer.
export async function doAction(id: number, action: Action, tell = true): Promise<Outcome> {
  const m = await rawFor(id);
  if (!m) {
    void ipc.clientLog(`doAction ${action} id=${id}: message not found (skipped)`);
    return { ok: false, text: "That message isn't here any more." };
  }
  if (action === 'read' || action === 'unread') {
    const before = m.seen;
    const seen = action === 'read';
    const delta = before === seen ? 0 : seen ? -1 : 1;
    messages.patch(id, { seen });
    shiftUnread(m, delta);
    let out = DONE;
    try {
      await ipc.markRead(m.account_id, m.folder, m.uid, seen);
    } catch (e) {
      const gone = dropGone(m, e, tell);
      if (gone) return gone;
      messages.patch(id, { seen: before });
      shiftUnread(m, -delta);
      out = refused(m, `mark that as ${action}`, 'markRead', e, tell);
    }
    await refreshUnread();
    return out;
  }
  if (action === 'star' || action === 'unstar') {
    const before = m.flagged;
    const flagged = action === 'star';
    messages.patch(id, { flagged });
    try {
      await ipc.setFlagged(m.account_id, m.folder, m.uid, flagged);
    } catch (e) {
      const gone = dropGone(m, e, tell);
      if (gone) return gone;
      messages.patch(id, { flagged: before });
      return refused(m, flagged ? 'star that' : 'remove the star', 'setFlagged', e, tell);
    }
    return DONE;
  }
  let putBack = () => {};
  const move = leaving([id], () => (putBack = dropMessage(id)));
  if (!m.seen) shiftUnread(m, -1);
  try {
    if (action === 'spam') {
      await ipc.markSpam(m.account_id, m.folder, m.uid);
    } else {
      await ipc.deleteMessage(m.account_id, m.folder, m.uid);
    }
  } catch (e) {
    if (!m.seen && !isGoneElsewhere(e)) shiftUnread(m, 1);
    const out = refused(m, action === 'spam' ? 'move that to Spam' : 'delete that', action, e, tell);
    await takeBack(m, e, putBack, move);
    return out;
  }
  await refreshUnread();
  if (action === 'spam') await teach(m, 'spam');
  return DONE;
}

// A removal the back end refused: the row comes back at once where it stood, and the pane to
// it, then the lists are read again from the store, which keeps what the server kept. A
// message the server no longer holds does not come back: the back end has let go of its row,
// and the pane says so.
async function takeBack(m: MessageDto, e: unknown, putBack: () => void = () => {}, move?: PaneMove): Promise<void> {
  if (!isGoneElsewhere(e)) {
    putBack();
    move?.refused();
  } else {
    dropStale(m);
    move?.gone();
  }
  await relist();
}

// The row of a message the store no longer holds leaves the lists, if it is still there. When
// the pane shows it, the pane says it left and takes no other.
function dropStale(m: MessageDto): void {
  if (messages.get(m.id)) {
    dropMessage(m.id);
    if (!m.seen) shiftUnread(m, -1);
  }
  paneGone(m.id);
}

// A message that could not be opened because another device moved or deleted it: its row
// leaves, and the pane says so rather than showing another. False for any other failure.
export function openedGone(id: number, e: unknown): boolean {
  if (!isGoneElsewhere(e)) return false;
  void ipc.clientLog(`open id=${id}: ${errText(e)}`);
  const m = messages.get(id);
  if (m) dropStale(m);
  else paneGone(id);
  void refreshUnread();
  return true;
}

// The learned verdicts and their count; the user's action stands whether or not this is stored.
async function teach(m: MessageDto | MessageDto[], verdict: 'spam' | 'not_spam'): Promise<void> {
  try {
    for (const x of Array.isArray(m) ? m : [m]) {
      await ipc.recordSpamFeedback(x.account_id, x.folder, x.uid, x.message_id, x.from_addr ?? '', x.subject ?? '', verdict);
    }
    spamState.learned = Number(await ipc.spamFeedbackCount()) || 0;
  } catch {
    // Ignored: the move itself already happened.
  }
}

// Not spam (teach) or a plain move back to the inbox.
export async function backToInbox(m: MessageDto, teachIt: boolean, agent: string): Promise<Outcome> {
  try {
    await ipc.moveToInbox(m.account_id, m.folder, m.uid);
  } catch (e) {
    const out = refused(m, 'move that to the inbox', 'move_to_inbox', e, true);
    await takeBack(m, e);
    return out;
  }
  if (teachIt) await teach(m, 'not_spam');
  leaving([m.id], () => dropMessage(m.id));
  mail.spamCount = Math.max(0, mail.spamCount - 1);
  void refreshUnread();
  showToast('ok', teachIt ? `Moved to inbox — ${agent} will remember this isn't spam ✓` : 'Moved to inbox ✓');
  return DONE;
}

// A message another client moved or deleted: the back end took its row away, so the lists
// drop it and the answer is said as it came. Null for any other failure.
function dropGone(m: MessageDto, e: unknown, tell: boolean): { ok: false; text: string } | null {
  if (!isGoneElsewhere(e)) return null;
  const text = errText(e);
  void ipc.clientLog(`id=${m.id}: ${text}`);
  dropStale(m);
  if (tell) showToast('err', text);
  void refreshUnread();
  return { ok: false, text };
}

export async function archive(m: MessageDto, tell = true): Promise<Outcome> {
  try {
    await ipc.archiveMessage(m.account_id, m.folder, m.uid);
  } catch (e) {
    const out = refused(m, 'archive that', 'archive_message', e, tell);
    await takeBack(m, e);
    return out;
  }
  leaving([m.id], () => dropMessage(m.id));
  if (!m.seen) shiftUnread(m, -1);
  void refreshUnread();
  if (tell) showToast('ok', 'Archived ✓');
  return DONE;
}

export async function snooze(m: MessageDto, until: Date, tell = true): Promise<Outcome> {
  try {
    await ipc.snoozeMessage(m.account_id, m.folder, m.uid, m.message_id, Math.floor(until.getTime() / 1000));
  } catch (e) {
    // Moved or deleted elsewhere: the back end let go of the row; it leaves the lists.
    const gone = dropGone(m, e, tell);
    if (gone) return gone;
    return refused(m, 'snooze that', 'snooze_message', e, tell, false);
  }
  leaving([m.id], () => dropMessage(m.id));
  if (!m.seen) shiftUnread(m, -1);
  void refreshUnread();
  if (tell) showToast('ok', `Snoozed until ${snoozeLabel(until)}`);
  return DONE;
}

export type ContactList = ContactListDto;

export async function contactLists(): Promise<ContactList[]> {
  try {
    return await ipc.listLists();
  } catch (e) {
    void ipc.clientLog(`list_lists failed: ${errText(e)}`);
    return [];
  }
}

// Adds the sender to a list, or to a new one when `listId` is null; true on success.
export async function addSenderToList(m: MessageDto, listId: number | null, newName = ''): Promise<boolean> {
  const email = m.from_addr ?? '';
  const name = m.name && m.name !== email ? m.name : '';
  try {
    const id = listId ?? Number(await ipc.createList(newName.trim()));
    await ipc.addListMember(id, email, name);
  } catch (e) {
    void ipc.clientLog(`add_list_member failed id=${m.id}: ${errText(e)}`);
    showToast('err', `Couldn't add to the list — ${errText(e)}`);
    return false;
  }
  showToast('ok', 'Added to list ✓');
  return true;
}

// The notebook chosen on the Notes screen; none until that screen sets it.
export const notes = $state({ notebook: null as string | null });

export async function saveToNotes(m: MessageDto, now: Date = new Date()): Promise<void> {
  try {
    if (!(await ipc.joplinConnected())) {
      showToast('err', 'Connect Joplin first — open the Notes page.');
      return;
    }
    // A row listed without its body reads it: the note holds the message, not its snippet.
    await ipc.joplinCreateNote(m.subject || '(no subject)', noteBody(await withBody(m), now), notes.notebook);
    showToast('ok', 'Saved to Notes ✓');
  } catch (e) {
    void ipc.clientLog(`joplin_create_note failed id=${m.id}: ${joplinErrorText(e)}`);
    showToast('err', joplinErrorText(e));
  }
}

// What an account's server (or the store) did not take, counted by account, the messages
// gone elsewhere apart; the first reason stands for the account's.
function tally(byAccount: Map<string, Refused>, accountId: number, count: number, error: string, gone = false): void {
  const key = `${accountId}${gone ? ':gone' : ''}`;
  const had = byAccount.get(key);
  if (had) had.count += count;
  else byAccount.set(key, { account: accountName(accountId), count, error, ...(gone ? { gone } : {}) });
}

// A message reference as the back end's record reads it: snake_case inside the list.
const refOf = (m: MessageDto): ipc.MsgRef => ({ account_id: m.account_id, folder: m.folder, uid: m.uid });

// The messages of `found` in the groups a bulk command left as they were, those another
// client had moved or deleted (their rows are gone from the store), what each account's
// server did not take, and how many the server did take by its own answer.
function refusedOf(
  found: MessageDto[],
  outcome: BulkOutcome,
): { done: number; left: Set<number>; vanished: Set<number>; refused: Refused[] } {
  const left = new Set<number>();
  const vanished = new Set<number>();
  const byAccount = new Map<string, Refused>();
  for (const f of outcome.failed) {
    const uids = new Set(f.uids);
    const gone = isGoneElsewhere(f);
    const into = gone ? vanished : left;
    for (const m of found) {
      if (m.account_id === f.account_id && m.folder === f.folder && uids.has(m.uid)) into.add(m.id);
    }
    tally(byAccount, f.account_id, f.uids.length, f.error, gone);
  }
  return { done: Number(outcome.done), left, vanished, refused: [...byAccount.values()] };
}

// `ids`: the messages the chosen rows stand for (a conversation's, when grouped).
export async function bulkMarkRead(seen: boolean, ids: number[] = mail.multi): Promise<void> {
  const found = (await Promise.all(ids.map((id) => rawFor(id)))).filter(
    (m): m is MessageDto => m !== null,
  );
  if (found.length === 0) {
    mail.multi = [];
    return;
  }
  const before = new Map(found.map((m) => [m.id, m.seen] as const));
  const changed = found.filter((m) => m.seen !== seen);
  found.forEach((m) => messages.patch(m.id, { seen }));
  changed.forEach((m) => shiftUnread(m, seen ? -1 : 1));
  mail.multi = [];
  const verb = seen ? 'read' : 'unread';
  try {
    const { done, left, refused } = refusedOf(found, await ipc.markReadBulk(found.map(refOf), seen));
    if (refused.length > 0) {
      // Shown as the server still has them: those rows were not changed either.
      for (const m of found) {
        if (!left.has(m.id)) continue;
        messages.patch(m.id, { seen: before.get(m.id)! });
        if (before.get(m.id) !== seen) shiftUnread(m, seen ? 1 : -1);
      }
      void ipc.clientLog(`bulkMarkRead refused verb=${verb} n=${found.length} left=${left.size}: ${refusedText(refused)}`);
      showToast('err', bulkRefusedText(verb, done, found.length, refused));
    }
  } catch (e) {
    before.forEach((s, id) => messages.patch(id, { seen: s }));
    changed.forEach((m) => shiftUnread(m, seen ? 1 : -1));
    void ipc.clientLog(`bulkMarkRead FAILED verb=${verb} n=${found.length}: ${errText(e)}`);
    showToast('err', bulkReadFailedText(found.length, seen));
  }
  await loadInboxes(false);
}

// Spam and delete over the selection, by account like the Spam view's bar: what an
// account's server took leaves the lists, what it refused stays shown, and the toast says
// which account kept how many.
export async function bulkAction(
  action: 'spam' | 'delete',
  view: string,
  chosen: number[] = mail.multi,
): Promise<void> {
  const ids = [...chosen];
  void ipc.clientLog(`bulk ${action} n=${ids.length} screen=${view}`);
  mail.multi = [];
  const found = (await Promise.all(ids.map((id) => rawFor(id)))).filter((m): m is MessageDto => m !== null);
  let anyRefused = false;
  if (found.length > 0) {
    const refs = found.map(refOf);
    try {
      const outcome = action === 'spam' ? await ipc.markSpamBulk(refs) : await ipc.deleteBulk(refs);
      const { done, left, vanished, refused } = refusedOf(found, outcome);
      const gone = found.filter((m) => !left.has(m.id) && !vanished.has(m.id));
      // Gone elsewhere first: the pane says so when it showed one, and moves on past the rest.
      for (const m of found.filter((x) => vanished.has(x.id))) dropStale(m);
      leaving(
        gone.map((m) => m.id),
        () => gone.forEach((m) => dropMessage(m.id)),
      );
      for (const m of gone) if (!m.seen) shiftUnread(m, -1);
      if (refused.length > 0) {
        anyRefused = true;
        void ipc.clientLog(`bulk ${action} refused left=${left.size}: ${refusedText(refused)}`);
        showToast('err', bulkRefusedText(action === 'spam' ? 'spam' : 'trash', done, found.length, refused));
      }
      if (action === 'spam' && gone.length > 0) await teach(gone, 'spam');
    } catch (e) {
      void ipc.clientLog(`bulk ${action} FAILED n=${found.length}: ${errText(e)}`);
      showToast('err', `${action === 'spam' ? `Couldn't mark ${found.length === 1 ? 'it' : 'them'} as spam` : 'Delete failed'} — ${errText(e)}`);
    }
    void refreshUnread();
  }
  void ipc.clientLog(`bulk ${action} done`);
  if (view === 'spam') {
    await refreshSpamCount();
    if (anyRefused) await relist();
  } else {
    // Every list read again: after a refusal the rows are what the store (the server) holds.
    await relist();
  }
}

export type SpamBulk = 'not-spam' | 'move-to-inbox' | 'delete';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

async function refreshSpamCounts(learned: boolean) {
  try {
    if (learned) spamState.learned = Number(await ipc.spamFeedbackCount()) || 0;
  } catch (e) {
    console.error('spam_feedback_count:', e);
  }
  await refreshSpamCount();
}

// The Spam view's bulk buttons: back to the inbox (teaching the filter or not), or delete.
// Each account's part goes or stays whole: what went leaves the list, what an account's
// server refused stays, and the toast says which account kept how many.
export async function spamBulk(kind: SpamBulk, agent: string, ids: number[] = mail.multi): Promise<void> {
  const found = (await Promise.all(ids.map((id) => rawFor(id)))).filter(
    (m): m is MessageDto => m !== null,
  );
  if (found.length === 0) {
    mail.multi = [];
    return;
  }
  const n = found.length;
  void ipc.clientLog(`spam ${kind} bulk n=${n}`);
  let outcome: BulkOutcome;
  try {
    outcome =
      kind === 'delete' ? await ipc.deleteBulk(found.map(refOf)) : await ipc.moveToInboxBulk(found.map(refOf));
  } catch (e) {
    showToast('err', `${kind === 'delete' ? 'Delete' : 'Move'} failed — ${errText(e)}`);
    mail.multi = [];
    return;
  }
  const { done, left, vanished, refused } = refusedOf(found, outcome);
  const gone = found.filter((m) => !left.has(m.id) && !vanished.has(m.id));
  for (const m of found.filter((x) => vanished.has(x.id))) dropStale(m);
  if (kind === 'not-spam') {
    for (const m of gone) {
      await ipc
        .recordSpamFeedback(m.account_id, m.folder, m.uid, m.message_id, m.from_addr ?? '', m.subject ?? '', 'not_spam')
        .catch(() => {});
    }
  }
  leaving(
    gone.map((m) => m.id),
    () => gone.forEach((m) => dropMessage(m.id)),
  );
  if (refused.length > 0) await relist();
  if (gone.length > 0 || vanished.size > 0) {
    await refreshSpamCounts(kind === 'not-spam');
    void refreshUnread();
  }
  if (refused.length > 0) {
    void ipc.clientLog(`spam ${kind} bulk refused left=${left.size}: ${refusedText(refused)}`);
    showToast('err', bulkRefusedText(kind === 'delete' ? 'delete' : 'move', done, n, refused));
  } else {
    showToast(
      'ok',
      kind === 'not-spam'
        ? `Moved ${n} to inbox — ${agent} will learn from these ✓`
        : kind === 'move-to-inbox'
          ? `Moved ${n} to inbox ✓`
          : `Deleted ${plural(n, 'spam message')} ✓`,
    );
  }
  mail.multi = [];
}

export function isHidden(m: MessageDto): boolean {
  return mail.hidden.includes(msgKey(m));
}

// Off the to-dos once the store has the mark; the message stays unread in the inbox.
export async function hideFromTodo(m: MessageDto, tell = true): Promise<Outcome> {
  const key = msgKey(m);
  try {
    await ipc.hideFromTodo(m.account_id, m.folder, m.uid, m.message_id);
  } catch (e) {
    return refused(m, 'take that off your to-dos', 'hide_from_todo', e, tell, false);
  }
  leaving([m.id], () => {
    if (!mail.hidden.includes(key)) mail.hidden = [...mail.hidden, key];
  });
  if (tell) showToast('ok', 'Off your to-dos — still unread in the inbox');
  return DONE;
}

// Back on the to-dos at once: the list does not wait for the next reload to show it.
export async function restoreToTodo(m: MessageDto): Promise<Outcome> {
  const key = msgKey(m);
  try {
    await ipc.unhideFromTodo(m.account_id, m.folder, m.uid);
  } catch (e) {
    return refused(m, 'put that back on your to-dos', 'unhide_from_todo', e, true, false);
  }
  mail.hidden = mail.hidden.filter((k) => k !== key);
  if (m.folder === 'INBOX' && !m.seen && !m.answered && !mail.todos.includes(m.id)) {
    const at = (id: number) => messages.get(id)?.date_ts ?? 0;
    mail.todos = [...mail.todos, m.id].sort((a, b) => at(b) - at(a));
  }
  showToast('ok', 'Back on your to-dos');
  return DONE;
}

// The bulk bar's "Not to-dos": each selected message in turn, a failure not stopping the rest;
// only what the store took leaves the to-dos, and the toast says what stayed, by account.
export async function hideFromTodoBulk(ids: number[] = mail.multi): Promise<void> {
  const chosen = ids.map((id) => messages.get(id)).filter((m): m is MessageDto => m !== undefined);
  const taken: string[] = [];
  const byAccount = new Map<string, Refused>();
  for (const m of chosen) {
    try {
      await ipc.hideFromTodo(m.account_id, m.folder, m.uid, m.message_id);
      taken.push(msgKey(m));
    } catch (e) {
      void ipc.clientLog(`hide_from_todo failed id=${m.id}: ${errText(e)}`);
      tally(byAccount, m.account_id, 1, errText(e));
    }
  }
  leaving(
    chosen.filter((m) => taken.includes(msgKey(m))).map((m) => m.id),
    () => (mail.hidden = [...mail.hidden, ...taken.filter((k) => !mail.hidden.includes(k))]),
  );
  mail.multi = [];
  if (byAccount.size > 0) {
    const why = refusedText([...byAccount.values()]);
    showToast(
      'err',
      taken.length === 0
        ? `Couldn't take ${chosen.length === 1 ? 'it' : 'them'} off your to-dos — ${why}`
        : `Took ${taken.length} of ${chosen.length} off your to-dos — ${why}`,
    );
  }
}

// The command bar's "this": the message the pane showed when the request was typed.
export interface OpenMessage {
  id: number;
  key: string;
}

export const NO_LONGER_THERE =
  "That message is no longer there — it was moved or deleted on another device. I didn't touch anything.";

// The command bar's requests on the open message. A message that has left since the request
// was typed is not acted on, and neither is any other.
export async function commandBarRequest(
  req: { op: string; scheduleAt?: number | null },
  open: OpenMessage | null,
  agent: string,
  now: () => Date = () => new Date(),
): Promise<{ ok: boolean; msg: string }> {
  if (open === null) return { ok: false, msg: 'Open an email first, then tell me what to do with it.' };
  const m = await rawFor(open.id);
  if (!m || msgKey(m) !== open.key) return { ok: false, msg: NO_LONGER_THERE };
  const s = (m.subject || 'this email').slice(0, 60);
  // The answer is the back end's: a refusal says its account and reason.
  const said = (o: Outcome, done: string) => (o.ok ? { ok: true, msg: done } : { ok: false, msg: o.text });
  try {
    switch (req.op) {
      case 'delete':
        return said(await doAction(m.id, 'delete', false), `Moved “${s}” to Trash.`);
      case 'archive':
        return said(await archive(m, false), `Archived “${s}”.`);
      case 'spam':
        return said(await doAction(m.id, 'spam', false), `Marked “${s}” as spam — ${agent} will remember.`);
      case 'read':
      case 'unread':
        return said(await doAction(m.id, req.op, false), `Marked “${s}” as ${req.op}.`);
      case 'star':
        return said(await doAction(m.id, 'star', false), `Starred “${s}”.`);
      case 'unstar':
        return said(await doAction(m.id, 'unstar', false), `Removed the star from “${s}”.`);
      case 'nottodo':
        return said(
          await hideFromTodo(m, false),
          `Took “${s}” off your to-dos — it stays unread in the inbox.`,
        );
      case 'snooze': {
        const until = req.scheduleAt ? new Date(req.scheduleAt * 1000) : tomorrowMorning(now());
        return said(await snooze(m, until, false), `Snoozed “${s}” until ${snoozeLabel(until)}.`);
      }
      default:
        return {
          ok: false,
          msg: 'I can delete, snooze, star, mark read/unread, flag as spam, or take it off your to-dos — which one?',
        };
    }
  } catch (e) {
    // Moved or deleted elsewhere: the row goes and the answer is the back end's own.
    const gone = dropGone(m, e, false);
    if (gone) return { ok: false, msg: gone.text };
    return { ok: false, msg: `That didn't work — ${errText(e)}` };
  }
}

export function snoozeLabel(d: Date): string {
  return d.toLocaleString(undefined, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}
