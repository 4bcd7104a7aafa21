import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  dropMessage,
  enterSent,
  listsChanged,
  loadInboxes,
  loadMore,
  mail,
  messages,
  openFolder,
  refreshLists,
  relist,
  SETTLE_MS,
  takeInboxUpdate,
} from '../../src/mail/mail.svelte';
import type { MessageDto } from '../../src/mail/lists';
import { fakeBridge, message, reloadReads, type Call } from '../shared/support';
import { GONE_ELSEWHERE_MARK } from '../../src/shared/contract';
import { shownMessage, shownRows } from '../../src/mail/listview.svelte';
import { closeSearch, doneText, searchNow, searchState } from '../../src/search/search.svelte';
import { closeToast, toastState } from '../../src/shared/toast.svelte';

const withBody = (id: number, text: string) => message(id, { body_text: text });

describe('the lists come without bodies', () => {
  let calls: Call[] = [];
  let inbox: MessageDto[] = [];
  let todos: MessageDto[] = [];

  beforeEach(() => {
    calls = fakeBridge({
      get_setting: () => null,
      list_accounts: () => [{ id: 1, name: 'A', email: 'a@example.com', unread: 0 }],
      list_messages: () => inbox,
      list_todos: () => todos,
      ...reloadReads,
      sync_account: () => 0,
      sync_sent: () => 0,
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    delete window.__QUORDESK__;
    vi.restoreAllMocks();
  });

  it('asks for the inbox and the to-dos without bodies', async () => {
    inbox = [message(4)];
    todos = [message(1)];
    messages.replace(new Map());
    mail.todosWhole = true;
    expect(await loadInboxes(false)).toBe(true);
    expect(calls.find(([c]) => c === 'list_todos')?.[1]).toEqual({ limit: 2000, withBodies: false });
    expect(calls.find(([c]) => c === 'list_messages')?.[1]).toMatchObject({ folder: 'INBOX', withBodies: false });
    expect(mail.todos).toEqual([1]);
    expect(mail.inbox).toEqual([4]);
  });

  // 1 is in the inbox and the to-dos and was opened before the reload, 2 is a to-do opened
  // before, 4 an inbox row opened before, 3 was never opened.
  it.each([
    ['an inbox row and to-do opened before the reload keeps its body', 1, 'opened 1'],
    ['a to-do opened before the reload keeps its body', 2, 'opened 2'],
    ['an inbox row opened before the reload keeps its body', 4, 'opened 4'],
    ['a row never opened has none until it is opened', 3, null],
  ])('%s', async (_name, id, body) => {
    inbox = [message(1, { subject: 'new' }), message(4, { seen: true })];
    todos = [message(1, { subject: 'new' }), message(2, { flagged: true }), message(3)];
    messages.replace(new Map([1, 2, 4].map((i) => [i, withBody(i, `opened ${i}`)])));
    expect(await loadInboxes(false)).toBe(true);
    const got = messages.get(id)!;
    expect(got.body_text).toBe(body);
    // the rest of the row is the fresh answer's
    const fresh = [...inbox, ...todos].find((m) => m.id === id)!;
    expect(got).toEqual({ ...fresh, body_text: body, body_html: null });
  });

  it.each([
    ['a folder', () => openFolder(1, 'Archive', 'Archive')],
    ['the sent list', () => enterSent()],
  ])('%s asks without bodies and keeps a body already read', async (_name, open) => {
    inbox = [message(7, { subject: 'fresh' }), message(8)];
    messages.replace(new Map([[7, withBody(7, 'opened 7')]]));
    mail.desktop = true;
    await open();
    const asked = calls.filter(([c]) => c === 'list_messages').map(([, a]) => a);
    expect(asked.length).toBeGreaterThan(0);
    for (const a of asked) expect(a).toMatchObject({ withBodies: false });
    expect(messages.get(7)).toEqual({ ...inbox[0], body_text: 'opened 7', body_html: null });
    expect(messages.get(8)?.body_text).toBeNull();
  });
});

// A reload never moves the selection to a message of another list, nor the pane to another
// message: a selection still held stays (a Spam or Sent message, a to-do beyond the inbox's
// page); one a synchronisation took from the list on screen stays the selection, and the pane
// says it left and shows none; one the user removed lets the pane go on to the first row.
describe('the selection across a reload', () => {
  const archive = [message(7, { folder: 'Archive' }), message(8, { folder: 'Archive' })];
  let archived = archive;
  beforeEach(() => {
    archived = archive;
    mail.folder = null;
    mail.accountFilter = null;
    fakeBridge({
      get_setting: () => null,
      list_accounts: () => [{ id: 1, name: 'A', email: 'a@example.com', unread: 0 }],
      list_messages: (a) =>
        a.folder === 'Archive'
          ? archived
          : a.folder === 'SPAM'
            ? mail.spam.map((id) => message(id, { folder: 'SPAM' }))
            : [message(1, { subject: 'Pallet labels', seen: true }), message(2)],
      list_todos: () => [message(2)],
      ...reloadReads,
      sync_account: () => 0,
      // The store holds the Spam message and the folder's second; the others are gone.
      get_message: (a) => {
        if (a.id === 7 && archived.length === 2) return archive[0]!;
        if (mail.spam.includes(Number(a.id))) return message(Number(a.id), { folder: 'SPAM' });
        throw `${GONE_ELSEWHERE_MARK}This message was moved or deleted on another device`;
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    mail.desktop = true;
  });
  afterEach(() => {
    delete window.__QUORDESK__;
    vi.restoreAllMocks();
    mail.spam = [];
    mail.inbox = [];
    mail.todos = [];
    mail.folder = null;
    mail.gone = null;
    mail.selected = null;
  });

  const shown = () => shownMessage(shownRows('mail'), mail.selected);

  it.each([
    ['an inbox message stays selected', 2, [], [1, 2], false, 2],
    // Over the inbox list as it stands (no move of the user's): the message stays open.
    ['a Spam message still listed there stays selected', 7, [7], [1, 2], false, 7],
    ['an inbox message another device moved: the pane shows none', 9, [], [9, 1, 2], false, null],
    ['a to-do another device deleted: the pane shows none', 9, [], [1, 2], true, null],
  ] as const)('%s', async (_name, selected, spam, inbox, todo, pane) => {
    messages.replace(new Map([selected, ...spam, ...inbox].map((id) => [id, message(id, { folder: spam.length ? 'SPAM' : 'INBOX' })])));
    mail.spam = [...spam];
    mail.inbox = [...inbox];
    mail.todos = todo ? [selected] : [];
    mail.selected = selected;
    expect(await loadInboxes(false)).toBe(true);
    expect(mail.selected).toBe(selected);
    expect(mail.gone).toBe(pane === null ? selected : null);
    expect(shown()).toBe(pane);
  });

  it('a message the user removed is not asked for again', async () => {
    messages.replace(new Map([9, 1, 2].map((id) => [id, message(id)])));
    mail.inbox = [9, 1, 2];
    mail.selected = 1;
    dropMessage(9);
    expect(await loadInboxes(false)).toBe(true);
    expect(mail.gone).toBeNull();
    expect(shown()).toBe(1);
  });

  it.each([
    ['the folder read again after a synchronisation', () => relist()],
    ['more of the folder', () => loadMore('mail')],
  ])('a folder message another device moved leaves the pane saying so: %s', async (_name, read) => {
    messages.replace(new Map(archive.map((m) => [m.id, m])));
    mail.folder = { accountId: 1, folder: 'Archive', label: 'Archive', loading: false, rows: [7, 8] };
    mail.selected = 7;
    archived = [archive[1]!];
    await read();
    expect(mail.folder.rows).toEqual([8]);
    expect(mail.gone).toBe(7);
    expect(shown()).toBeNull();
  });
});

// The sidebar's state follows each account's latest synchronisation, the background's too.
describe("the background synchronisation's word on each account", () => {
  afterEach(() => {
    mail.statuses = {};
  });
  it('takes each outcome and says whether the lists changed', () => {
    mail.statuses = { 1: { ok: false, message: 'imap error: Connection refused' }, 2: { ok: true, message: 'Synced 3 messages.' } };
    const changed = takeInboxUpdate({
      changed: true,
      accounts: [
        { account_id: 1, ok: true, count: 2, error: '' },
        { account_id: 2, ok: false, count: 0, error: 'imap error: Connection refused' },
      ],
      folders: [],
    });
    expect(changed).toBe(true);
    expect(mail.statuses).toEqual({
      1: { ok: true, message: 'Synced 2 messages.' },
      2: { ok: false, message: 'imap error: Connection refused' },
    });
    // A round with nothing new keeps the lists as they are; a deep synchronisation's word
    // names no account.
    expect(takeInboxUpdate({ changed: false, accounts: [{ account_id: 2, ok: true, count: 0, error: '' }], folders: [] })).toBe(
      false,
    );
    expect(mail.statuses[2]).toEqual({ ok: true, message: 'Synced 0 messages.' });
    expect(takeInboxUpdate({ changed: true, accounts: [], folders: [] })).toBe(true);
    // A synchronisation of one folder names it, and names no account.
    expect(takeInboxUpdate({ changed: false, accounts: [], folders: [{ account_id: 1, folder: 'Archive', gone: false }] })).toBe(true);
    expect(Object.keys(mail.statuses)).toEqual(['1', '2']);
  });
});

// A search open while the background synchronisation brings new mail: the reload of the lists
// keeps every hit the search listed, also those of other folders (one's own sent reply), so the
// rows and the line that counted them still agree.
describe('a search open through a reload', () => {
  afterEach(() => {
    closeSearch();
    delete window.__QUORDESK__;
    vi.restoreAllMocks();
  });

  it('keeps the hits of other folders listed', async () => {
    const inbox = [1, 2, 3, 4, 5, 6].map((i) => message(i, { subject: `Pallets ${i}` }));
    const reply = message(9, { folder: 'SENT', subject: 'Re: Pallets 1' });
    let arrived: MessageDto[] = [];
    fakeBridge({
      get_setting: () => null,
      list_accounts: () => [{ id: 1, name: 'A', email: 'a@example.com', unread: 0 }],
      list_messages: () => [...arrived, ...inbox],
      list_todos: () => [],
      search_messages: () => [...inbox, reply],
      ...reloadReads,
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    messages.replace(new Map());
    mail.folder = null;
    mail.sent = [];
    mail.spam = [];
    expect(await loadInboxes(false)).toBe(true);
    await searchNow('pallets');
    const line = doneText(searchState.results!.length);
    expect(line).toBe('Found 7 matches across all mailboxes.');
    expect(shownRows('mail').map((r) => r.id)).toEqual([1, 2, 3, 4, 5, 6, 9]);

    arrived = [message(10, { subject: 'Crate delivery' })];
    expect(await loadInboxes(false)).toBe(true);
    expect(shownRows('mail').map((r) => r.id)).toEqual([1, 2, 3, 4, 5, 6, 9]);
    expect(doneText(shownRows('mail').length)).toBe(line);

    // A hit taken off the lists leaves the rows and the closing line together, and comes back
    // to both when the server refused its move.
    searchState.status = line;
    const putBack = dropMessage(9);
    expect(shownRows('mail').map((r) => r.id)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(searchState.status).toBe('Found 6 matches across all mailboxes.');
    putBack();
    expect(shownRows('mail').map((r) => r.id)).toEqual([1, 2, 3, 4, 5, 6, 9]);
    expect(searchState.status).toBe(line);
  });
});

// What a synchronisation took out of the store (mail expunged, moved or emptied on another
// device) leaves every list held, whichever the screen shows: the rows go from the store's
// answer, never carried over from before.
describe('every list held reads the store again', () => {
  let store: Record<string, MessageDto[]>;
  let found: MessageDto[];
  let calls: Call[];
  let todosAnswered: Promise<void>;
  // A folder whose synchronisation the back end refuses, and its words.
  let refused: { folder: string; text: string } | null;
  beforeEach(() => {
    todosAnswered = Promise.resolve();
    refused = null;
    store = {
      INBOX: [message(1), message(2)],
      Archive: [11, 12, 13].map((id) => message(id, { folder: 'Archive' })),
      SENT: [message(21, { folder: 'SENT' })],
      SPAM: [message(31, { folder: 'SPAM' })],
    };
    found = [message(2), message(12, { folder: 'Archive' })];
    calls = fakeBridge({
      get_setting: () => null,
      list_accounts: () => [{ id: 1, name: 'A', email: 'a@example.com', unread: 0 }],
      list_messages: (a) => {
        const rows = store[a.folder as string];
        if (!rows) throw 'database error: disk I/O error';
        return rows;
      },
      list_todos: async () => {
        const rows = store.INBOX!.filter((m) => !m.seen);
        await todosAnswered;
        return rows;
      },
      search_messages: () => found,
      sync_account: (a) => {
        if (refused && a.folder === refused.folder) throw refused.text;
        return 0;
      },
      sync_sent: () => 0,
      sync_spam: () => 0,
      ...reloadReads,
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    messages.replace(new Map());
    mail.folder = null;
    mail.sent = [];
    mail.spam = [];
    mail.multi = [];
  });
  afterEach(() => {
    closeSearch();
    mail.folder = null;
    mail.sent = [];
    mail.spam = [];
    mail.multi = [];
    delete window.__QUORDESK__;
    vi.restoreAllMocks();
  });

  async function hold() {
    expect(await loadInboxes(false)).toBe(true);
    await openFolder(1, 'Archive', 'Archive');
    await enterSent();
    mail.spam = [31];
    await searchNow('pallets');
    searchState.status = doneText(searchState.results!.length);
    mail.multi = [1, 11, 12, 13, 21];
  }

  it.each([
    {
      name: 'a folder emptied elsewhere',
      change: () => {
        store.Archive = [];
        found = [message(2)];
      },
      folder: [],
      results: [2],
      status: 'Found 1 match across all mailboxes.',
      multi: [1, 21],
    },
    {
      name: 'a message expunged from the inbox, a search hit among them',
      change: () => {
        store.INBOX = [message(1)];
        found = [message(12, { folder: 'Archive' })];
      },
      folder: [11, 12, 13],
      results: [12],
      status: 'Found 1 match across all mailboxes.',
      multi: [1, 11, 12, 13, 21],
    },
    {
      name: 'sent and spam mail gone',
      change: () => {
        store.SENT = [];
        store.SPAM = [];
      },
      folder: [11, 12, 13],
      sent: [],
      spam: [],
      multi: [1, 11, 12, 13],
    },
    {
      name: 'a folder whose read failed',
      change: () => delete store.Archive,
      folder: [11, 12, 13],
      multi: [1, 11, 12, 13, 21],
    },
  ])('$name', async ({ change, folder, results = [2, 12], status = 'Found 2 matches across all mailboxes.', sent = [21], spam = [31], multi }) => {
    await hold();
    change();
    expect(await loadInboxes(false)).toBe(true);
    expect(mail.folder?.rows).toEqual(folder);
    expect(mail.sent).toEqual(sent);
    expect(mail.spam).toEqual(spam);
    expect(searchState.results).toEqual(results);
    expect(searchState.status).toBe(status);
    expect(shownRows('mail').map((r) => r.id)).toEqual(results);
    // The bulk bar counts only ticked rows some list still holds.
    expect(mail.multi).toEqual(multi);
    for (const id of [...mail.folder!.rows, ...mail.sent, ...mail.spam, ...results]) expect(messages.get(id)).toBeDefined();
  });

  it.each([
    { view: 'mail', folder: true, syncs: [['sync_account', 'INBOX'], ['sync_account', 'Archive']] },
    { view: 'mail', folder: false, syncs: [['sync_account', 'INBOX']] },
    { view: 'sent', folder: false, syncs: [['sync_account', 'INBOX'], ['sync_sent', undefined]] },
    { view: 'spam', folder: false, syncs: [['sync_account', 'INBOX'], ['sync_spam', undefined]] },
  ])('the refresh button in $view (folder open: $folder) synchronises what is shown, then reads it', async ({ view, folder, syncs }) => {
    expect(await loadInboxes(false)).toBe(true);
    if (folder) await openFolder(1, 'Archive', 'Archive');
    mail.spam = [31];
    store.Archive = [];
    calls.length = 0;
    expect(await refreshLists(view)).toBe(true);
    const synced = calls.filter(([c]) => c.startsWith('sync_')).map(([c, a]) => [c, a.folder]);
    expect(synced).toEqual(expect.arrayContaining(syncs));
    expect(synced.length).toBe(syncs.length);
    // Every synchronisation was answered before the lists were read.
    const lastSync = Math.max(...calls.map(([c], i) => (c.startsWith('sync_') ? i : -1)));
    expect(calls.findIndex(([c]) => c === 'list_messages')).toBeGreaterThan(lastSync);
    if (folder) expect(mail.folder?.rows).toEqual([]);
  });

  it.each([
    { how: 'opened', act: () => openFolder(1, 'Clients', 'Clients') },
    {
      how: 'refreshed',
      act: async () => {
        await openFolder(1, 'Clients', 'Clients');
        closeToast();
        calls.length = 0;
        await refreshLists('mail');
      },
    },
  ])('a folder its server no longer has, $how, says so and the folders are listed again', async ({ act }) => {
    const gone = "The folder “Clients” no longer exists on A's server — renamed or deleted elsewhere";
    expect(await loadInboxes(false)).toBe(true);
    store.Clients = [message(41, { folder: 'Clients' })];
    refused = { folder: 'Clients', text: gone };
    calls.length = 0;
    await act();
    expect(toastState.current).toEqual({ kind: 'err', text: gone, action: undefined });
    await vi.waitFor(() => expect(calls.some(([c, a]) => c === 'folder_counts' && a.accountId === 1)).toBe(true));
  });

  // A reload's reads go out together and are taken when the slowest answers: a folder read
  // on its own meanwhile (opened, more rows) must not be covered by the reload's older rows.
  it('a reload answering after a newer read of the folder leaves the folder its newer rows', async () => {
    await hold();
    store.Archive = [];
    let answerTodos = () => {};
    todosAnswered = new Promise((r) => (answerTodos = r));
    const reload = loadInboxes(false);
    await vi.waitFor(() => expect(calls.filter(([c]) => c === 'list_todos').length).toBe(2));
    store.Archive = [11, 12, 13, 14].map((id) => message(id, { folder: 'Archive' }));
    store.INBOX = [message(1, { seen: true }), message(2)];
    await loadMore('mail');
    expect(mail.folder?.rows).toEqual([11, 12, 13, 14]);
    answerTodos();
    expect(await reload).toBe(true);
    expect(mail.folder?.rows).toEqual([11, 12, 13, 14]);
    expect(messages.get(14)).toBeDefined();
    // The lists no later read has shown take the reload's answer.
    expect(mail.inbox).toEqual([1, 2]);
    expect(mail.todos).toEqual([1, 2]);
  });

  it('a burst of changes reads the lists once, and once more for a change while they are read', async () => {
    expect(await loadInboxes(false)).toBe(true);
    vi.useFakeTimers();
    try {
      calls.length = 0;
      const reads = () => calls.filter(([c]) => c === 'list_accounts').length;
      for (let i = 0; i < 5; i++) listsChanged();
      await vi.advanceTimersByTimeAsync(SETTLE_MS - 1);
      expect(reads()).toBe(0);
      listsChanged();
      await vi.advanceTimersByTimeAsync(1);
      expect(reads()).toBe(1);
      // While that read runs the store changes again.
      listsChanged();
      await vi.advanceTimersByTimeAsync(5 * SETTLE_MS);
      expect(reads()).toBe(2);
      await vi.advanceTimersByTimeAsync(5 * SETTLE_MS);
      expect(reads()).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
