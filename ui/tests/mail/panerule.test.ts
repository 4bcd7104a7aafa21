// Where the reading pane stands after the store changed under it or the user removed its
// message, in every list: the message the user opened stays while the store holds it, whichever
// list it leaves; only one the store let go of (or a removal answered "gone") leaves the pane
// saying so; the user's own removal moves it to the row that followed. "#" acts on what the
// pane shows, and on nothing when it shows none.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { enterSent, enterSpam, loadInboxes, mail, messages, openFolder } from '../../src/mail/mail.svelte';
import { doAction, hideFromTodo, bulkAction } from '../../src/mail/mailactions.svelte';
import { listUi, notePlace, shownMessage, shownRows, stepSelection } from '../../src/mail/listview.svelte';
import { usePaneSource } from '../../src/mail/pane';
import { keyAction } from '../../src/shell/keys';
import { closeSearch, emptyFilters, searchNow, searchState } from '../../src/search/search.svelte';
import { GONE_ELSEWHERE_MARK } from '../../src/shared/contract';
import type { MessageDto } from '../../src/mail/lists';
import { fakeBridge, message, reloadReads } from '../shared/support';

// The store, as the back end holds it: id → message.
let store = new Map<number, MessageDto>();
// Whether the server answers the next delete with "no longer there".
let goneOnServer = false;
// The reading pane, drawn while an answer is on its way: it opens (selects) what it shows.
let paneDraws = () => {};

const newestFirst = (a: MessageDto, b: MessageDto) => (b.date_ts ?? 0) - (a.date_ts ?? 0);
const inFolder = (folder: string) => [...store.values()].filter((m) => m.folder === folder).sort(newestFirst);
const gone = (id: number) => {
  throw `${GONE_ELSEWHERE_MARK}“Subject ${id}” is no longer in Inbox on the server — it was moved or deleted elsewhere`;
};

function backEnd() {
  fakeBridge({
    ...reloadReads,
    get_setting: () => null,
    list_accounts: () => [{ id: 1, name: 'Work', email: 'w@example.com', unread: 0 }],
    client_log: () => null,
    sync_account: () => 0,
    sync_sent: () => 0,
    sync_spam: () => 0,
    spam_feedback_count: () => 0,
    list_messages: (a) => inFolder(String(a.folder)).slice(0, Number(a.limit)),
    list_todos: (a) =>
      inFolder('INBOX')
        .filter((m) => !m.seen)
        .slice(0, Number(a.limit)),
    search_messages: (a) =>
      [...store.values()]
        .filter((m) => m.subject?.toLowerCase().includes(String(a.query).toLowerCase()))
        .sort(newestFirst)
        .slice(0, Number(a.limit)),
    get_message: (a) => store.get(Number(a.id)) ?? gone(Number(a.id)),
    delete_message: (a) => {
      paneDraws();
      const m = [...store.values()].find((x) => x.folder === a.folder && x.uid === a.uid);
      if (!m || goneOnServer) {
        if (m) store.delete(m.id);
        return gone(m?.id ?? 0);
      }
      store.set(m.id, { ...m, folder: 'Trash' });
      return null;
    },
    hide_from_todo: () => null,
    delete_bulk: (a) => {
      for (const r of a.refs as { folder: string; uid: number }[]) {
        const m = [...store.values()].find((x) => x.folder === r.folder && x.uid === r.uid);
        if (m) store.set(m.id, { ...m, folder: 'Trash' });
      }
      return { done: (a.refs as unknown[]).length, failed: [] };
    },
  });
}

// Each list: the view the shell shows, the folder its messages lie in, and how the user opens it.
const VIEWS = {
  inbox: { view: 'mail', folder: 'INBOX', open: async () => {} },
  'to-dos': { view: 'todos', folder: 'INBOX', open: async () => {} },
  'Unread filter': {
    view: 'mail',
    folder: 'INBOX',
    open: async () => {
      searchState.filters.unread = true;
    },
  },
  folder: { view: 'mail', folder: 'Archive', open: () => openFolder(1, 'Archive', 'Archive') },
  Sent: { view: 'sent', folder: 'SENT', open: () => enterSent() },
  Spam: { view: 'spam', folder: 'SPAM', open: () => enterSpam(() => true) },
  search: { view: 'mail', folder: 'INBOX', open: () => searchNow('quote') },
} as const;
type ViewName = keyof typeof VIEWS;

// A (newest), S (the one the user opens), B (the row after it), C.
const A = 1;
const S = 2;
const B = 3;
const C = 4;
// More mail than any list holds (the to-dos read 2,000 at most).
const FLOOD = 2000;

function seed(folder: string) {
  store = new Map(
    [A, S, B, C].map((id) => [id, message(id, { folder, subject: `Quote ${id}`, date_ts: 10_000 - id * 100 })]),
  );
}

// What happened to S, done to the store or by the user; the lists are then read again as a
// round's word on the store reads them.
const CHANGES = {
  'read elsewhere': async () => {
    store.set(S, { ...store.get(S)!, seen: true });
    await loadInboxes(false);
  },
  'left the store': async () => {
    store.delete(S);
    await loadInboxes(false);
  },
  'pushed past the limit': async () => {
    const folder = store.get(S)!.folder;
    for (let i = 0; i < FLOOD; i++) {
      const id = 1000 + i;
      store.set(id, message(id, { folder, subject: `Quote new ${i}`, date_ts: 20_000 + i }));
    }
    await loadInboxes(false);
  },
  'a delete answered gone': async () => {
    goneOnServer = true;
    await doAction(S, 'delete');
  },
  'a delete done': async () => {
    await doAction(S, 'delete');
  },
} as const;
type ChangeName = keyof typeof CHANGES;

// What the pane then shows, and what "#" deletes: S itself, B after it, or nothing.
const STAYS = { pane: S, hash: S };
const NOTICE = { pane: null, hash: null };
const NEXT = { pane: B, hash: B };
const OUTCOME: Record<ChangeName, typeof STAYS | typeof NOTICE | typeof NEXT> = {
  'read elsewhere': STAYS,
  'left the store': NOTICE,
  'pushed past the limit': STAYS,
  'a delete answered gone': NOTICE,
  'a delete done': NEXT,
};

const cases = (Object.keys(VIEWS) as ViewName[]).flatMap((v) =>
  (Object.keys(CHANGES) as ChangeName[]).map((c) => [v, c] as const),
);

describe('the pane after its message changed', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    goneOnServer = false;
    mail.desktop = true;
    backEnd();
  });
  afterEach(() => {
    paneDraws = () => {};
    vi.restoreAllMocks();
    delete window.__QUORDESK__;
    closeSearch();
    searchState.filters = emptyFilters();
    mail.folder = null;
    mail.accountFilter = null;
    mail.selected = null;
    mail.gone = null;
    mail.sent = [];
    mail.spam = [];
    mail.multi = [];
    mail.hidden = [];
    mail.limits = { inbox: 200, folder: 500, sent: 200, spam: 300 };
    mail.todosWhole = false;
  });

  it.each(cases)('%s, S %s', async (viewName, change) => {
    const { view, folder, open } = VIEWS[viewName];
    seed(folder);
    const rows = () => shownRows(view);
    const shown = () => shownMessage(rows(), mail.selected);
    usePaneSource({ rows, shown });
    paneDraws = () => (mail.selected = shown());
    await loadInboxes(false);
    await open();
    expect(rows().map((r) => r.id)).toEqual([A, S, B, C]);
    // The user opens S.
    mail.selected = S;
    notePlace(rows(), shown());

    await CHANGES[change]();

    const want = OUTCOME[change];
    expect(shown()).toBe(want.pane);
    expect(keyAction('#', rows(), mail.selected, (id) => messages.get(id))?.id ?? null).toBe(want.hash);
    // The newest row is never what the pane took on its own.
    expect(shown()).not.toBe(A);
  });

  // j steps from where the message stood when the list no longer shows it: new mail at the
  // top is not where it goes.
  it('j and k from a to-do read elsewhere step from its place', async () => {
    seed('INBOX');
    const rows = () => shownRows('todos');
    await loadInboxes(false);
    mail.selected = S;
    notePlace(rows(), S);
    store.set(S, { ...store.get(S)!, seen: true });
    store.set(9, message(9, { subject: 'New', date_ts: 50_000 }));
    await loadInboxes(false);
    expect(rows().map((r) => r.id)).toEqual([9, A, B, C]);
    expect(shownMessage(rows(), mail.selected)).toBe(S);
    expect(stepSelection(rows(), mail.selected, 1)).toBe(B);
    expect(stepSelection(rows(), mail.selected, -1)).toBe(A);
  });

  it.each([
    // Off the to-dos it leaves the list shown; in the inbox it stays listed, and so in the pane.
    ['todos', B],
    ['mail', S],
  ])('taking the shown message off the to-dos in %s leaves the pane on %s', async (view, want) => {
    seed('INBOX');
    const rows = () => shownRows(view);
    const shown = () => shownMessage(rows(), mail.selected);
    usePaneSource({ rows, shown });
    await loadInboxes(false);
    mail.selected = S;
    await hideFromTodo(store.get(S)!, false);
    expect(shown()).toBe(want);
  });

  it.each([
    ['a bulk delete of the shown row and the one after it: past both', S, () => bulkAction('delete', 'mail', [S, B]), C],
    ['the last row deleted: the one before it', C, () => doAction(C, 'delete'), B],
  ] as const)('%s', async (_name, open, remove, want) => {
    seed('INBOX');
    const rows = () => shownRows('mail');
    const shown = () => shownMessage(rows(), mail.selected);
    usePaneSource({ rows, shown });
    await loadInboxes(false);
    mail.selected = open;
    await remove();
    expect(rows().map((r) => r.id)).not.toContain(open);
    expect(shown()).toBe(want);
  });

  it('with conversations grouped, the conversation after the removed one', async () => {
    seed('INBOX');
    store.set(5, message(5, { subject: 'Re: Quote 3', date_ts: 5000 }));
    listUi.threading = true;
    try {
      const rows = () => shownRows('mail');
      const shown = () => shownMessage(rows(), mail.selected);
      usePaneSource({ rows, shown });
      await loadInboxes(false);
      expect(rows().map((r) => r.id)).toEqual([A, S, B, C]);
      mail.selected = S;
      await doAction(S, 'delete');
      expect(shown()).toBe(B);
    } finally {
      listUi.threading = false;
    }
  });
});
