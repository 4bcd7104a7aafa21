// The mail state shared by the lists, the actions and the shell: the account list, the
// message cache and the rows of every list, with the reload routine.
import * as ipc from '../shared/ipc';
import type { AccountStat, AutoDraftDto, FolderInfo, InboxUpdate } from '../shared/contract';
import { SAMPLE_ACCOUNTS, SAMPLE_MESSAGES, type AccountDto } from './sample';
import { folderTreeOrder, msgKey, type MessageDto } from './lists';
import { readsWhole, TODO_LIMIT, todoReadLimit } from './todoset';
import { readTurns, type Shown } from './read_turns';
import { realClock } from '../shared/clock';
import { showToast } from '../shared/toast.svelte';
import { putBack } from '../shared/putback';
import { dropHit, searchAgain, searchState, useSearchSource } from '../search';
import { isGoneElsewhere } from './actions';

export interface AccountStatus {
  ok: boolean;
  message: string;
}

// An account's status after an inbox synchronisation: how many it brought, or why it failed.
export function syncStatus(r: { ok: true; count: number } | { ok: false; error: string }): AccountStatus {
  return r.ok ? { ok: true, message: `Synced ${Number(r.count) || 0} messages.` } : { ok: false, message: r.error };
}

export interface FolderView {
  accountId: number;
  folder: string;
  label: string;
  loading: boolean;
  rows: number[];
}

export type FolderInfoDto = FolderInfo;

// An account's figures as the store counts them (`account_stats`): the one definition of its
// unread and sent counts that every place showing one reads.
export type AccountStatDto = AccountStat;

// The week's figures over every account, as the assistant page shows them.
export interface WeekFigures {
  received: number;
  sent: number;
  unread: number;
  stored: number;
}

export function weekFigures(stats: readonly AccountStatDto[]): WeekFigures {
  const sum = (f: (s: AccountStatDto) => number) => stats.reduce((n, s) => n + (Number(f(s)) || 0), 0);
  return {
    received: sum((s) => s.received_7d),
    sent: sum((s) => s.sent_7d),
    unread: sum((s) => s.unread),
    stored: sum((s) => s.inbox_total) + sum((s) => s.sent_total),
  };
}

export const LIMIT_STEP = { inbox: 200, folder: 500, sent: 200, spam: 300 } as const;

export const mail = $state({
  desktop: false,
  accounts: [] as AccountDto[],
  statuses: {} as Record<number, AccountStatus>,
  fullName: '',
  profilePhoto: '',
  aiProvider: 'relay',
  aiModel: '',
  // Lists hold ids; the cache holds the messages.
  inbox: [] as number[],
  todos: [] as number[],
  // Whether `todos` holds every to-do, or only the first load's first page.
  todosWhole: false,
  sent: [] as number[],
  spam: [] as number[],
  folder: null as FolderView | null,
  accountFilter: null as number | null,
  selected: null as number | null,
  // The message the pane showed when a synchronisation took it from the lists: while it is
  // still the selection, the pane says it left and shows no other.
  gone: null as number | null,
  multi: [] as number[],
  limits: { ...LIMIT_STEP } as Record<keyof typeof LIMIT_STEP, number>,
  unread: 0,
  stats: {} as Record<number, AccountStatDto>,
  spamCount: 0,
  hidden: [] as string[],
  // Prepared replies by message key: as listed, or the text just stored.
  autoDrafts: {} as Record<string, Pick<AutoDraftDto, 'draft_text'>>,
  folderCounts: {} as Record<number, FolderInfoDto[]>,
  countsLoading: false,
  refreshing: false,
  sentLoading: false,
});

// A list's rows arrive without bodies; a body already read (one opened or prefetched before
// this reload) stays, with what came with it: the recipients, and the attachment flag. The
// store only ever raises that flag (an invitation's calendar part raises it once the body is
// read), so a row read before the body was stored must not lower it again: the pane would
// drop the invitation and its answer.
export function withKnownBody(row: MessageDto, known: MessageDto | undefined): MessageDto {
  if (!known) return row;
  const has_attach = row.has_attach || known.has_attach;
  const keepBody = !row.body_html && !row.body_text && !!(known.body_html || known.body_text);
  if (!keepBody) return has_attach === row.has_attach ? row : { ...row, has_attach };
  const { body_html, body_text, to_addrs, cc, bcc } = known;
  return { ...row, has_attach, body_html, body_text, to_addrs, cc, bcc };
}

// The message whole: a row listed without its body reads it; one that has it is returned as is.
export async function withBody(m: MessageDto): Promise<MessageDto> {
  if (m.body_html || m.body_text) return m;
  return (await ipc.getMessage(m.id)) ?? m;
}

// id → message, replaced wholesale (never deep-proxied).
let cache = $state.raw(new Map<number, MessageDto>());
export const messages = {
  get: (id: number) => cache.get(id),
  all: () => cache,
  set(m: MessageDto) {
    const next = new Map(cache);
    next.set(m.id, m);
    cache = next;
  },
  patch(id: number, p: Partial<MessageDto>) {
    const m = cache.get(id);
    if (m) messages.set({ ...m, ...p });
  },
  // Rows of a list read without bodies: a body already held stays, so an open message does not
  // blank and fetch again. One copy of the map for the whole list.
  setRows(rows: readonly MessageDto[]) {
    const next = new Map(cache);
    for (const m of rows) next.set(m.id, withKnownBody(m, cache.get(m.id)));
    cache = next;
  },
  remove(id: number) {
    const next = new Map(cache);
    next.delete(id);
    cache = next;
  },
  replace(map: Map<number, MessageDto>) {
    cache = map;
  },
};

// The text the pane shows (and a key or the command bar says) once its message has left.
export const GONE_ELSEWHERE = 'This message was moved or deleted on another device';

// Every list held, with the search shown over them.
function listedAnywhere(id: number): boolean {
  return (
    mail.inbox.includes(id) ||
    mail.todos.includes(id) ||
    mail.sent.includes(id) ||
    mail.spam.includes(id) ||
    (mail.folder?.rows.includes(id) ?? false) ||
    (searchState.results?.includes(id) ?? false)
  );
}

// After the lists were read again: the message the pane shows stays while the store holds it,
// whichever list it left (read elsewhere, pushed past a list's limit). One no list holds any
// more is asked of the store; only one the store let go of leaves the pane saying so.
export async function keepShown(): Promise<void> {
  const id = mail.selected;
  if (!mail.desktop || id === null || id === mail.gone || listedAnywhere(id)) return;
  try {
    const m = await ipc.getMessage(id);
    if (mail.selected === id) messages.set(withKnownBody(m, messages.get(id)));
  } catch (e) {
    if (!isGoneElsewhere(e) || mail.selected !== id || listedAnywhere(id)) return;
    messages.remove(id);
    mail.gone = id;
  }
}

// The search shown over the lists reads and fills this cache.
useSearchSource({
  message: (id) => messages.get(id),
  keep: (m) => {
    const known = messages.get(m.id);
    messages.set(withKnownBody({ ...known, ...m }, known));
  },
  sample: () => SAMPLE_MESSAGES,
  accounts: () => mail.accounts,
});

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

const turns = readTurns();

// Every count on screen (the Inbox item, the list's title, each account's row and its inbox
// folder, Settings › Accounts, the Sent list) is the store's: read again once a change has
// reached it, all from the one answer so no two of them can disagree.
export async function refreshUnread(): Promise<void> {
  if (!mail.desktop) return;
  const turn = turns.begin();
  try {
    const stats = (await ipc.accountStats()) as AccountStatDto[];
    if (turns.take('counts', turn)) takeStats(stats);
  } catch (e) {
    console.error('account_stats:', e);
  }
}

// The Spam badge, counted in the store.
export async function refreshSpamCount(): Promise<void> {
  const turn = turns.begin();
  try {
    const n = Number(await ipc.spamLocalCount()) || 0;
    if (turns.take('spamCount', turn)) mail.spamCount = n;
  } catch (e) {
    console.error('spam_local_count:', e);
  }
}

function takeStats(stats: AccountStatDto[] | null) {
  const byId: Record<number, AccountStatDto> = {};
  for (const s of stats ?? []) byId[s.account_id] = s;
  mail.stats = byId;
  for (const a of mail.accounts) a.unread = Number(byId[a.id]?.unread) || 0;
  mail.unread = Object.values(byId).reduce((n, s) => n + (Number(s.unread) || 0), 0);
}

// An account's sent mail. The store holds only what the Sent view has brought in, so the
// server's Sent folder (the one the Sent view reads, filed under SENT), whose size the folder
// counts give at start, counts when it is known and not fewer.
export function accountSent(stat: Pick<AccountStatDto, 'sent_total'> | undefined, folders: FolderInfoDto[] | undefined): number {
  const stored = Number(stat?.sent_total) || 0;
  const sent = folders?.find((f) => f.key === 'SENT');
  return sent ? Math.max(Number(sent.total) || 0, stored) : stored;
}

export const sentOf = (accountId: number) => accountSent(mail.stats[accountId], mail.folderCounts[accountId]);

// Sent messages over every account, as Settings counts each; null before the store was read.
export function sentTotal(): number | null {
  const ids = Object.keys(mail.stats).map(Number);
  return ids.length === 0 ? null : ids.reduce((n, id) => n + sentOf(id), 0);
}

// Shows `delta` more (or fewer) unread messages in `m`'s folder at once, before the store
// has the change; refreshUnread then puts the store's figures in place.
export function shiftUnread(m: Pick<MessageDto, 'account_id' | 'folder'>, delta: number) {
  if (!mail.desktop || delta === 0) return;
  if (m.folder === 'INBOX') {
    mail.unread = Math.max(0, mail.unread + delta);
    const a = mail.accounts.find((x) => x.id === m.account_id);
    if (a) a.unread = Math.max(0, a.unread + delta);
    const s = mail.stats[m.account_id];
    if (s) s.unread = Math.max(0, s.unread + delta);
    return;
  }
  const f = mail.folderCounts[m.account_id]?.find((x) => x.name === m.folder);
  if (f) f.unread = Math.max(0, f.unread + delta);
}

// One pass at a time; a change that comes during a pass is counted by one more pass after it,
// so the tree never keeps what the servers held before the change.
let countsPass = false;
let countsAgain: AccountDto[] | null = null;
async function loadFolderCounts(accounts: AccountDto[]) {
  if (countsPass) {
    countsAgain = accounts;
    return;
  }
  countsPass = true;
  mail.countsLoading = true;
  try {
    for (const a of accounts) {
      try {
        mail.folderCounts[a.id] = await ipc.folderCounts(a.id);
      } catch (e) {
        console.error('folder_counts:', e);
      }
    }
  } finally {
    countsPass = false;
    mail.countsLoading = false;
  }
  const next = countsAgain;
  countsAgain = null;
  if (next) await loadFolderCounts(next);
}

function sampleLoad() {
  mail.accounts = SAMPLE_ACCOUNTS.map((a) => ({ ...a }));
  const map = new Map<number, MessageDto>();
  for (const m of SAMPLE_MESSAGES) {
    map.set(m.id, {
      ...m,
      message_id: '',
      has_attach: false,
      body_text: m.snippet,
      body_html: null,
      to_addrs: '',
      cc: '',
      bcc: '',
    });
  }
  messages.replace(map);
  mail.inbox = SAMPLE_MESSAGES.map((m) => m.id);
  mail.todos = SAMPLE_MESSAGES.filter((m) => !m.seen).map((m) => m.id);
  mail.todosWhole = true;
  if (mail.selected === null) mail.selected = mail.inbox[0] ?? null;
}

// Whether the Sent and Spam lists have been read: from then on every reload reads them again.
const held = { sent: false, spam: false };

// The other lists held, read beside the inboxes so that a row the store no longer has leaves
// them. A failed read answers null: that list keeps its rows.
function heldReads() {
  const read = (folder: string, accountId: number | null, limit: number) =>
    (ipc.listMessages(folder, accountId, limit, false) as Promise<MessageDto[]>).catch((e: unknown) => {
      console.error(`list_messages ${folder}:`, e);
      return null;
    });
  const f = mail.folder;
  return Promise.all([
    f ? read(f.folder, f.accountId, mail.limits.folder).then((rows) => ({ view: f, rows })) : null,
    held.sent || mail.sent.length > 0 ? read('SENT', null, mail.limits.sent) : null,
    held.spam || mail.spam.length > 0 ? read('SPAM', null, mail.limits.spam) : null,
  ] as const);
}

// The reads behind the lists, all sent at once, with the number of to-dos asked for.
function listReads() {
  const todoLimit = todoReadLimit(mail.todosWhole);
  const turn = turns.begin();
  return Promise.all([
    // The lists come without bodies: a list draws none, and an opened message reads its own.
    ipc.listMessages('INBOX', null, mail.limits.inbox, false) as Promise<MessageDto[]>,
    ipc.listTodos(todoLimit, false) as Promise<MessageDto[]>,
    ipc.listAutoDrafts(),
    Promise.allSettled([ipc.countInboxUnread()]).then(([r]) => r),
    todoLimit,
    heldReads(),
    turn,
  ] as const);
}

// Each load of the to-dos starts a pass; the rest of an older pass is dropped.
let todoPass = 0;
let rest: { pass: number; read: Promise<void> } | null = null;

// After the next frame has painted: the first rows go on screen before the rest is read.
function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const later = () => void realClock.setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === 'undefined') later();
    else requestAnimationFrame(later);
  });
}

function readRest(pass: number): Promise<void> {
  if (pass !== todoPass || mail.todosWhole) return Promise.resolve();
  if (rest?.pass === pass) return rest.read;
  const read = (async () => {
    try {
      const turn = turns.begin();
      const rows = (await ipc.listTodos(TODO_LIMIT, false)) as MessageDto[];
      if (pass !== todoPass || !turns.take('todos', turn)) return;
      messages.setRows(rows);
      mail.todos = rows.map((m) => m.id);
      mail.todosWhole = true;
      await keepShown();
    } catch (e) {
      console.error('list_todos:', e);
    } finally {
      if (rest?.pass === pass) rest = null;
    }
  })();
  rest = { pass, read };
  return read;
}

// Every to-do in `mail.todos`: what needs the whole set (the last row, a run over the
// candidates) waits for it; a list that holds it already answers at once.
export async function wholeTodos(): Promise<void> {
  // A newer load may drop a rest read in flight: read again for it, a few times at most.
  for (let tries = 0; tries < 3 && mail.desktop && !mail.todosWhole; tries++) {
    await readRest(todoPass);
  }
}

// `alsoSync`: synchronisations the refresh runs beside the inboxes' (the open folder, Sent,
// Spam), waited for before the lists are read.
export async function loadInboxes(sync = true, alsoSync: () => Promise<unknown>[] = () => []): Promise<boolean> {
  mail.desktop = ipc.isDesktop();
  if (!mail.desktop) {
    sampleLoad();
    return true;
  }
  try {
    // Without a synchronisation first, the lists are asked for beside the accounts: the
    // answers arrive in one round rather than one after another.
    const lists = sync ? null : listReads();
    // Awaited below, unless the accounts fail first or there are none.
    lists?.catch(() => undefined);
    const [fullName, provider, model, photo, accounts] = await Promise.all([
      ipc.getSetting('full_name'),
      ipc.getSetting('ai_provider'),
      ipc.getSetting('ai_model'),
      ipc.getSetting('profile_photo'),
      ipc.listAccounts() as Promise<AccountDto[]>,
    ]);
    mail.fullName = fullName ?? '';
    mail.aiProvider = provider || 'relay';
    mail.aiModel = model ?? '';
    mail.profilePhoto = photo ?? '';
    mail.accounts = accounts;
    if (accounts.length === 0) {
      mail.inbox = [];
      mail.todos = [];
      mail.todosWhole = true;
      messages.replace(new Map());
      return true;
    }
    void loadFolderCounts(accounts);
    if (sync) {
      const others = Promise.allSettled(alsoSync());
      const results = await Promise.allSettled(accounts.map((a) => ipc.syncAccount(a.id, 'INBOX')));
      results.forEach((r, i) => {
        mail.statuses[accounts[i]!.id] = syncStatus(
          r.status === 'fulfilled' ? { ok: true, count: Number(r.value) } : { ok: false, error: errText(r.reason) },
        );
      });
      await others;
    }
    const [inboxRead, todoRead, drafts, unread, todoLimit, [folderRead, sentRead, spamRead], turn] = await (lists ?? listReads());
    // A list that has shown the answer of a later read keeps it, as one whose read failed does.
    const inbox = turns.take('inbox', turn) ? inboxRead : null;
    const todos = turns.take('todos', turn) ? todoRead : null;
    const folderNow =
      folderRead && mail.folder === folderRead.view && folderRead.rows && turns.take('folder', turn) ? folderRead.rows : null;
    const sentRows = sentRead && turns.take('sent', turn) ? sentRead : null;
    const spamRows = spamRead && turns.take('spam', turn) ? spamRead : null;
    const old = messages.all();
    const next = new Map<number, MessageDto>();
    const add = (rows: readonly MessageDto[]) => {
      for (const m of rows) next.set(m.id, withKnownBody(m, old.get(m.id)));
    };
    // The other lists as the store holds them now; one not taken, and a search shown over them
    // until it is read again below, keep what they had.
    for (const rows of [inbox, todos, folderNow, sentRows, spamRows]) if (rows) add(rows);
    const carried = [
      ...(inbox ? [] : mail.inbox),
      ...(todos ? [] : mail.todos),
      ...(sentRows ? [] : mail.sent),
      ...(spamRows ? [] : mail.spam),
      ...(folderNow || !mail.folder ? [] : mail.folder.rows),
      ...(searchState.results ?? []),
      // The pane's message, while it is open, whichever list it left.
      ...(mail.selected !== null && mail.selected !== mail.gone ? [mail.selected] : []),
    ];
    for (const id of carried) {
      const m = old.get(id);
      if (m && !next.has(id)) next.set(id, m);
    }
    messages.replace(next);
    const ids = (rows: readonly MessageDto[]) => rows.map((m) => m.id);
    if (inbox) mail.inbox = ids(inbox);
    if (todos) mail.todos = ids(todos);
    if (folderNow) mail.folder!.rows = ids(folderNow);
    if (sentRows) mail.sent = ids(sentRows);
    if (spamRows) {
      mail.spam = ids(spamRows);
      // The Spam badge counts the same store.
      void refreshSpamCount();
    }
    if (todos) {
      const pass = ++todoPass;
      mail.todosWhole = readsWhole(todoLimit, todos.length);
      if (!mail.todosWhole) void afterPaint().then(() => readRest(pass));
    }
    // Asked after the rows: the back end answers in turn. The contacts go last and off the
    // window's thread: their first count (a new store, after a deep sync) is long.
    void refreshUnread();
    for (const [name, p] of [
      ['list_signatures', ipc.listSignatures()],
      ['contacts', ipc.contacts('', 500)],
    ] as const) {
      p.catch((e) => console.error(`${name}:`, e));
    }
    mail.autoDrafts = Object.fromEntries(drafts.map((d) => [msgKey(d), d]));
    // The accounts' own counts were read with them.
    if (unread.status === 'rejected') console.error('count_inbox_unread:', unread.reason);
    else if (turns.take('counts', turn)) mail.unread = Number(unread.value) || 0;
    for (const a of mail.accounts) a.unread = Number(a.unread) || 0;
    // A search shown reads the store again too: a hit gone from it leaves the rows and the count.
    await searchAgain();
    await keepShown();
    keepHeldTicks();
    return true;
  } catch (e) {
    await ipc.clientLog(`loadInboxes failed: ${errText(e)}`);
    return false;
  }
}

// The ticked rows a list still holds: a row a synchronisation took away is no longer counted
// by the bulk bar nor acted on.
function keepHeldTicks() {
  if (mail.multi.length === 0) return;
  const listed = new Set([
    ...mail.inbox,
    ...mail.todos,
    ...mail.sent,
    ...mail.spam,
    ...(mail.folder?.rows ?? []),
    ...(searchState.results ?? []),
  ]);
  const kept = mail.multi.filter((id) => listed.has(id));
  if (kept.length !== mail.multi.length) mail.multi = kept;
}

// A synchronisation's word on the store: each account's status follows its latest
// synchronisation, whoever ran it; true when the lists should be read again (rows of some
// folder changed).
export function takeInboxUpdate(u: InboxUpdate): boolean {
  for (const a of u.accounts) {
    const next = syncStatus(a.ok ? { ok: true, count: a.count } : { ok: false, error: a.error });
    const now = mail.statuses[a.account_id];
    if (!now || now.ok !== next.ok || now.message !== next.message) mail.statuses[a.account_id] = next;
  }
  // The folder shown was renamed or deleted elsewhere: the round found it gone.
  const open = mail.folder;
  const gone = open && u.folders.some((f) => f.gone && f.account_id === open.accountId && f.folder === open.folder);
  if (open && gone) void followOpenedFolder(open.accountId);
  return u.changed || u.folders.length > 0;
}

// The store changed: every list shown, the search and the counts are read again, once for a
// burst of changes (a round names each folder it touched) and once more for a change that
// comes while they are read.
export const SETTLE_MS = 250;
let settling: unknown = null;
let reading = false;
let changedAgain = false;
export function listsChanged(): void {
  if (reading) {
    changedAgain = true;
    return;
  }
  if (settling !== null) return;
  settling = realClock.setTimeout(() => {
    settling = null;
    reading = true;
    void loadInboxes(false).finally(() => {
      reading = false;
      if (changedAgain) {
        changedAgain = false;
        listsChanged();
      }
    });
  }, SETTLE_MS);
}

// The account's name as the toasts say it.
export const accountName = (id: number) => mail.accounts.find((a) => a.id === id)?.name ?? `Account ${id}`;

// Removes a message from the cache and every list; the answer puts it back where it stood,
// for a removal the server refused.
export function dropMessage(id: number): () => void {
  const m = messages.get(id);
  const folder = mail.folder;
  const at = {
    inbox: mail.inbox.indexOf(id),
    todos: mail.todos.indexOf(id),
    sent: mail.sent.indexOf(id),
    spam: mail.spam.indexOf(id),
    folder: folder?.rows.indexOf(id) ?? -1,
  };
  const hitBack = dropHit(id);
  messages.remove(id);
  const without = (l: number[]) => l.filter((x) => x !== id);
  mail.inbox = without(mail.inbox);
  mail.todos = without(mail.todos);
  mail.sent = without(mail.sent);
  mail.spam = without(mail.spam);
  if (mail.folder) mail.folder.rows = without(mail.folder.rows);
  mail.multi = without(mail.multi);
  return () => {
    if (m && !messages.get(id)) messages.set(m);
    mail.inbox = putBack(mail.inbox, id, at.inbox);
    mail.todos = putBack(mail.todos, id, at.todos);
    mail.sent = putBack(mail.sent, id, at.sent);
    mail.spam = putBack(mail.spam, id, at.spam);
    if (mail.folder && mail.folder === folder) mail.folder.rows = putBack(mail.folder.rows, id, at.folder);
    hitBack();
  };
}

// One list read from the store into the cache; `take` gets its ids. A failed read is logged
// and leaves the list as it was.
async function readList(list: Shown, folder: string, accountId: number | null, limit: number, take: (ids: number[]) => void) {
  try {
    const turn = turns.begin();
    const rows = (await ipc.listMessages(folder, accountId, limit, false)) as MessageDto[];
    if (!turns.take(list, turn)) return;
    messages.setRows(rows);
    take(rows.map((m) => m.id));
    await keepShown();
  } catch (e) {
    console.error(`list_messages ${folder}:`, e);
  }
}

// Every list shown read again from the store, without a synchronisation: after a refusal the
// rows are what the store holds, which is what the server still has.
export async function relist(): Promise<void> {
  if (!mail.desktop) return;
  await loadInboxes(false);
}

// What ↻ says when a synchronisation it ran failed, per account; null when every one worked.
export function refreshFailure(accounts: { id: number; name: string }[], statuses: Record<number, AccountStatus>): string | null {
  const failed = accounts.filter((a) => statuses[a.id] && !statuses[a.id]!.ok);
  if (failed.length === 0) return null;
  return failed.map((a) => `${a.name} could not be synchronised: ${statuses[a.id]!.message}`).join(' · ');
}

// The role folders are kept by their own synchronisations, which find the server's folder.
const syncOpened = (accountId: number, folder: string) =>
  folder === 'SENT' ? ipc.syncSent(accountId) : folder === 'SPAM' ? ipc.syncSpam(accountId) : ipc.syncAccount(accountId, folder);

// An opened folder that could not be synchronised says why (one renamed or deleted elsewhere
// says so), and the account's folders are listed again: that lets such a folder go, or finds
// it under its new name, where its mail now is in the store, and the view follows it there
// rather than stay on a name the server no longer has, empty.
function openedSyncFailed(accountId: number, e: unknown) {
  showToast('err', errText(e));
  void followOpenedFolder(accountId);
}

async function followOpenedFolder(accountId: number) {
  const opened = mail.folder;
  const ids = opened ? [...opened.rows] : [];
  let listed: FolderInfo[];
  try {
    listed = await ipc.folderCounts(accountId);
  } catch (err) {
    console.error('folder_counts:', err);
    return;
  }
  mail.folderCounts[accountId] = listed;
  if (!opened || listed.some((f) => f.key === opened.folder) || ids.length === 0) return;
  const m = (await ipc.getMessage(ids[0]!).catch(() => null)) as MessageDto | null;
  const moved = m && m.folder !== opened.folder ? folderTreeOrder(listed).find((t) => t.folder.key === m.folder) : undefined;
  if (!moved || mail.folder?.accountId !== accountId || mail.folder.folder !== opened.folder) return;
  await openFolder(accountId, moved.folder.key, moved.label, ids);
}

// The refresh button: every inbox synchronised, and the list shown when it is another (the
// open folder, Sent, Spam), then every list read again.
export function refreshLists(view: string): Promise<boolean> {
  const f = mail.folder;
  const accounts = mail.accounts;
  return loadInboxes(true, () => {
    if (view === 'sent') return accounts.map((a) => ipc.syncSent(a.id));
    if (view === 'spam') return accounts.map((a) => ipc.syncSpam(a.id));
    return f && f.folder !== 'INBOX' ? [syncOpened(f.accountId, f.folder).catch((e) => openedSyncFailed(f.accountId, e))] : [];
  });
}

// Each opening starts a new pass; answers of an older pass never touch the folder shown.
let folderPass = 0;
// `rows`: what the folder is known to hold already (a folder followed to its new name), so the
// pane keeps its message while the folder is read.
export async function openFolder(accountId: number, folder: string, label: string, rows: readonly number[] = []) {
  mail.accountFilter = accountId;
  mail.multi = [];
  mail.limits.folder = LIMIT_STEP.folder;
  mail.folder = { accountId, folder, label, loading: true, rows: [...rows] };
  if (!mail.desktop) return;
  const pass = ++folderPass;
  const current = () => pass === folderPass && mail.folder !== null;
  const list = () =>
    readList(
      'folder',
      folder,
      accountId,
      mail.limits.folder,
      (ids) => {
        if (current()) mail.folder!.rows = ids;
      },
    );
  try {
    await list();
    // An account's inbox opened is synchronised: its status follows.
    await syncOpened(accountId, folder).then(
      (n) => {
        if (folder === 'INBOX') mail.statuses[accountId] = syncStatus({ ok: true, count: Number(n) });
      },
      (e) => {
        if (folder === 'INBOX') mail.statuses[accountId] = syncStatus({ ok: false, error: errText(e) });
        else if (current()) openedSyncFailed(accountId, e);
      },
    );
    await list();
  } finally {
    if (current()) mail.folder!.loading = false;
  }
}

// One account's folder counts, fetched when the sidebar opens its tree and none are known.
const countsFetching = $state<Record<number, boolean>>({});
export const folderTree = {
  loading: (accountId: number) => countsFetching[accountId] === true,
};
export async function ensureFolderCounts(accountId: number): Promise<void> {
  if (!mail.desktop || mail.folderCounts[accountId] || countsFetching[accountId]) return;
  countsFetching[accountId] = true;
  try {
    mail.folderCounts[accountId] = await ipc.folderCounts(accountId);
  } catch (e) {
    console.error('folder_counts:', e);
  } finally {
    countsFetching[accountId] = false;
  }
}

export function closeFolder() {
  mail.folder = null;
  mail.accountFilter = null;
}

let sentBusy = false;
export async function enterSent() {
  if (!mail.desktop || sentBusy) return;
  sentBusy = true;
  mail.sentLoading = true;
  mail.limits.sent = LIMIT_STEP.sent;
  held.sent = true;
  const list = () => readList('sent', 'SENT', null, mail.limits.sent, (ids) => {
      mail.sent = ids;
    });
  try {
    await list();
    await Promise.allSettled(mail.accounts.map((a) => ipc.syncSent(a.id)));
    await list();
    await refreshUnread();
  } finally {
    sentBusy = false;
    mail.sentLoading = false;
  }
}

let spamBusy = false;
export const spamState = $state({ loading: false, learned: 0 });
export async function enterSpam(stillShown: () => boolean) {
  if (!mail.desktop || spamBusy) return;
  spamBusy = true;
  spamState.loading = true;
  mail.limits.spam = LIMIT_STEP.spam;
  held.spam = true;
  const list = () => readList('spam', 'SPAM', null, mail.limits.spam, (ids) => {
      mail.spam = ids;
    });
  try {
    await list();
    await Promise.allSettled(
      mail.accounts.map(async (a) => {
        await ipc.syncSpam(a.id).catch(() => {});
        if (stillShown()) await list();
      }),
    );
    spamState.learned = Number(await ipc.spamFeedbackCount()) || 0;
    await refreshSpamCount();
  } catch (e) {
    console.error('spam counts:', e);
  } finally {
    spamBusy = false;
    spamState.loading = false;
  }
}

export const loadMoreState = $state({ busy: false });
// Raises the limit of the list shown and lists it again.
export async function loadMore(view: string) {
  if (!mail.desktop || loadMoreState.busy) return;
  loadMoreState.busy = true;
  try {
    if (mail.folder) {
      mail.limits.folder += LIMIT_STEP.folder;
      const f = mail.folder;
      await readList('folder', f.folder, f.accountId, mail.limits.folder, (ids) => {
        f.rows = ids;
      });
    } else if (view === 'sent' || view === 'spam') {
      const key = view;
      mail.limits[key] += LIMIT_STEP[key];
      await readList(key, key.toUpperCase(), null, mail.limits[key], (ids) => {
        mail[key] = ids;
      });
    } else {
      mail.limits.inbox += LIMIT_STEP.inbox;
      await readList('inbox', 'INBOX', null, mail.limits.inbox, (ids) => {
        mail.inbox = ids;
      });
    }
  } finally {
    loadMoreState.busy = false;
  }
}

// The list limit that applies to what is shown, for the "Load more" rule.
export function currentLimit(view: string): number {
  if (mail.folder) return mail.limits.folder;
  if (view === 'sent') return mail.limits.sent;
  if (view === 'spam') return mail.limits.spam;
  return mail.limits.inbox;
}
