import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  closeSearch,
  deepSearch,
  emptyFilters,
  passesFilters,
  progressText,
  doneText,
  searchFolderName,
  searchNow,
  searchState,
  typed,
  DEEP_FAILED,
  type Filters,
} from '../../src/search/search.svelte';
import { messages } from '../../src/mail/mail.svelte';
import '../../src/shared/events';
import type { MessageDto } from '../../src/mail/lists';
import { takeConsoleErrors } from '../shared/console_errors';
import { fakeBridge, message, type Answer, type Call, type Listeners } from '../shared/support';

const msg = (id: number, over: Partial<MessageDto> = {}): MessageDto =>
  message(id, { name: 'Ann Lee', snippet: 'hello', body_text: 'Body', ...over });

describe('filters', () => {
  const now = 1_800_000_000;
  const f = (over: Partial<Filters>) => ({ ...emptyFilters(), ...over });
  it.each([
    [{ when: 'o30' }, { date_ts: 0 }, true],
    [{ when: '7d' }, { date_ts: 0 }, false],
    [{ when: '7d' }, { date_ts: now - 3 * 86_400 }, true],
    [{ when: '24h' }, { date_ts: now - 2 * 86_400 }, false],
    [{ when: 'o90' }, { date_ts: now - 60 * 86_400 }, false],
    [{ unread: true }, { seen: true }, false],
    [{ star: true }, { flagged: true }, true],
    [{ needsReply: true }, { answered: true }, false],
    [{ attach: true }, { has_attach: true }, true],
    [{ account: 2 }, { account_id: 1 }, false],
    [{ person: '  LEE ' }, {}, true],
    [{ person: 'bob@x' }, { to_addrs: 'Bob@X.org' }, true],
    [{ person: 'carol' }, {}, false],
  ] as const)('%o on %o → %s', (filters, m, pass) => {
    expect(passesFilters(msg(1, m as Partial<MessageDto>), f(filters as Partial<Filters>), now)).toBe(pass);
  });

  // Inbox, Sent and Spam come from the back end's key for the folder; its name alone never
  // makes a folder Sent.
  it.each([
    ['INBOX', 'INBOX', 'Inbox'],
    ['Gesendete Elemente', 'SENT', 'Sent'],
    ['[Gmail]/Sent Mail', 'SENT', 'Sent'],
    ['Junk-E-Mail', 'SPAM', 'Spam'],
    ['Sentry', 'Sentry', 'Sentry'],
    ['Quotes sent', 'Quotes sent', 'Quotes sent'],
    ['INBOX.Sent', 'INBOX.Sent', 'Sent'],
    ['Presentations', 'Presentations', 'Presentations'],
    ['[Gmail]/All Mail', '[Gmail]/All Mail', 'All mail'],
    ['Archives', 'Archives', 'Archive'],
    ['[Gmail]/Starred', '[Gmail]/Starred', 'Starred'],
    ['INBOX.Projects', 'INBOX.Projects', 'Projects'],
    ['INBOX', null, 'Inbox'],
  ])('folder %s (key %s) → %s', (n, k, d) => expect(searchFolderName(n, k)).toBe(d));

  it('progress texts', () => {
    expect(progressText({ account: 'Work', folder: 'INBOX.Old', key: 'INBOX.Old', total: 3 })).toBe('Searching Work · Old… 3 found so far');
    expect(progressText({ folder: 'INBOX', key: 'INBOX', total: 0 })).toBe('Searching Inbox… 0 found so far');
    expect(progressText({ account: 'Work', folder: 'Gesendete Elemente', key: 'SENT', total: 2 })).toBe('Searching Work · Sent… 2 found so far');
    expect(progressText({ account: 'Work', folder: 'Sentry', key: 'Sentry', total: 2 })).toBe('Searching Work · Sentry… 2 found so far');
  });

  it.each([
    [0, 'No matches found across your mailboxes.'],
    [1, 'Found 1 match across all mailboxes.'],
    [1200, 'Found 1,200 matches across all mailboxes.'],
  ])('the closing line with %i rows listed', (listed, text) => {
    expect(doneText(listed)).toBe(text);
  });
});

let calls: Call[] = [];
let listeners: Listeners;
let answers: Record<string, Answer>;
beforeEach(() => {
  listeners = new Map();
  answers = {};
  calls = fakeBridge(answers, listeners);
});
afterEach(() => {
  delete window.__QUORDESK__;
  closeSearch();
  vi.useRealTimers();
});
const searches = () => calls.filter(([c]) => c === 'search_messages').map(([, a]) => a.query);

describe('search', () => {
  it('sends one local search 200 ms after the last key', async () => {
    vi.useFakeTimers();
    answers.search_messages = () => [msg(7)];
    for (const q of ['a', 'ac', 'acm', 'acme']) {
      typed(q);
      await vi.advanceTimersByTimeAsync(120);
    }
    expect(searches()).toEqual([]);
    await vi.advanceTimersByTimeAsync(80);
    expect(searches()).toEqual(['acme']);
    expect(searchState.results).toEqual([7]);
    expect(messages.get(7)?.subject).toBe('Subject 7');
  });

  it('a query changed mid deep search stops the hits from searching the old one', async () => {
    vi.useFakeTimers();
    answers.search_messages = () => [];
    let finish!: () => void;
    answers.search_server = () => new Promise<number>((r) => (finish = () => r(2)));
    typed('acme');
    await vi.advanceTimersByTimeAsync(200);
    calls.length = 0;
    const run = deepSearch();
    for (let i = 0; i < 50 && listeners.get('search-hits')?.size !== 1; i++) await vi.advanceTimersByTimeAsync(0);
    expect(listeners.get('search-hits')?.size).toBe(1);
    for (const h of listeners.get('search-progress')!) h({ account: 'Work', folder: 'INBOX', total: 2 });
    expect(searchState.status).toBe('Searching Work · Inbox… 2 found so far');
    for (const h of listeners.get('search-hits')!) h({ total: 2, ids: [5, 6] });
    typed('acme corp');
    expect(searchState.status).not.toBe(''); // a running deep search keeps its status
    await vi.advanceTimersByTimeAsync(400);
    expect(searches()).toEqual(['acme corp']); // the debounced keystroke only
    finish();
    await run;
    expect(searches()).toEqual(['acme corp', 'acme corp']);
    expect(listeners.get('search-hits')!.size).toBe(0);
    expect(listeners.get('search-progress')!.size).toBe(0);
    expect(searchState.deep).toBe(false);
  });

  // The servers' hits are rows whatever text the store holds of them, and the closing line
  // counts the rows listed, never the servers' tally beside fewer rows.
  it.each([
    {
      name: 'hits whose bodies are not stored here',
      local: [3, 4],
      events: [{ total: 2, ids: [3, 9] }, { total: 6, ids: [10, 11, 12, 13] }],
      listed: [3, 4, 9, 10, 11, 12, 13],
      status: 'Found 7 matches across all mailboxes.',
    },
    {
      name: 'nothing more on the servers',
      local: [3, 4],
      events: [],
      listed: [3, 4],
      status: 'Found 2 matches across all mailboxes.',
    },
    { name: 'nothing anywhere', local: [], events: [], listed: [], status: 'No matches found across your mailboxes.' },
    {
      name: 'only on the servers',
      local: [],
      events: [{ total: 1, ids: [20] }],
      listed: [20],
      status: 'Found 1 match across all mailboxes.',
    },
  ])('$name: every row counted is listed', async ({ local, events, listed, status }) => {
    // The store answers its own matches and the rows it is asked to list with them.
    answers.search_messages = (a) => {
      const ids = new Set([...local, ...((a.hitIds as number[] | undefined) ?? [])]);
      return [...ids].map((id) => msg(id));
    };
    answers.search_server = () => {
      for (const e of events) for (const h of listeners.get('search-hits')!) h(e);
      for (const h of listeners.get('search-progress')!) h({ done: true, total: events.at(-1)?.total ?? 0 });
      return events.at(-1)?.total ?? 0;
    };
    searchState.query = '"ocean blue"';
    await deepSearch();
    expect(searchState.results).toEqual(listed);
    expect(searchState.status).toBe(status);
    // Typed again, the same query still lists the servers' hits; another one does not.
    calls.length = 0;
    await searchNow('"ocean blue"');
    expect(searchState.results).toEqual(listed);
    await searchNow('ocean');
    expect(searchState.results).toEqual(local);
    const hitIds = events.flatMap((e) => e.ids);
    expect(calls.map(([, a]) => a.hitIds)).toEqual([hitIds.length ? hitIds : undefined, undefined]);
  });

  // A query pasted and Enter at once: the keystroke's search, due 200 ms after the paste or
  // already on its way, never lists its rows over the deep search's, and the closing line
  // counts the rows listed. One on its way answers while the servers are searched, or after.
  it.each([
    { name: 'the servers answer within the keystroke wait', serverMs: 50, keystroke: 'due' },
    { name: 'the servers answer after it', serverMs: 600, keystroke: 'due' },
    { name: 'the keystroke search answers after the deep search', serverMs: 50, keystroke: 'answers after' },
    { name: 'the keystroke search answers while the servers search', serverMs: 600, keystroke: 'answers during' },
  ] as const)('pasted and Enter at once, $name: the servers’ hits are listed', async ({ serverMs, keystroke }) => {
    vi.useFakeTimers();
    const asked = keystroke !== 'due';
    // Before the deep search the store holds one match; it writes four more.
    let stored = [3];
    let answerKeystroke!: () => void;
    answers.search_messages = (a) => {
      const rows = [...new Set([...stored, ...((a.hitIds as number[] | undefined) ?? [])])].map((id) => msg(id));
      if (stored.length === 1 && asked) return new Promise((r) => (answerKeystroke = () => r(rows)));
      return rows;
    };
    answers.search_server = () =>
      new Promise((r) =>
        setTimeout(() => {
          stored = [3, 4, 5, 6, 7];
          for (const h of listeners.get('search-hits')!) h({ total: 4, ids: [4, 5, 6, 7] });
          for (const h of listeners.get('search-progress')!) h({ done: true, total: 4 });
          r(4);
        }, serverMs),
      );
    typed('"ocean blue"');
    if (asked) {
      await vi.advanceTimersByTimeAsync(200);
      expect(searches()).toEqual(['"ocean blue"']);
    }
    const run = deepSearch();
    if (serverMs > 300) {
      await vi.advanceTimersByTimeAsync(100);
      if (keystroke === 'answers during') answerKeystroke();
      await vi.advanceTimersByTimeAsync(200);
      // Past the keystroke wait, the servers still searching: nothing listed but the deep
      // search's rows.
      expect(searchState.results).toBeNull();
    }
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    if (keystroke === 'answers after') answerKeystroke();
    await vi.advanceTimersByTimeAsync(1000);
    expect(searchState.results).toEqual([3, 4, 5, 6, 7]);
    expect(searchState.status).toBe('Found 5 matches across all mailboxes.');
    // After Enter only the deep search's final search ran.
    expect(searches().filter((q) => q === '"ocean blue"').length).toBe(asked ? 2 : 1);
  });

  it('a closing line follows the rows listed when a later search lists others', async () => {
    answers.search_messages = () => [msg(1), msg(2)];
    answers.search_server = () => 0;
    searchState.query = 'glaze';
    await deepSearch();
    expect(searchState.status).toBe('Found 2 matches across all mailboxes.');
    answers.search_messages = () => [msg(1)];
    await searchNow('glaze');
    expect(searchState.results).toEqual([1]);
    expect(searchState.status).toBe('Found 1 match across all mailboxes.');
  });

  it('a failing deep search says so and stops listening', async () => {
    const errors = takeConsoleErrors();
    typed('acme');
    await deepSearch();
    expect(searchState.status).toBe(DEEP_FAILED);
    expect([...listeners.values()].every((s) => s.size === 0)).toBe(true);
    expect(errors).toEqual(['search_server: not implemented yet: search_server']);
  });

  it('closing resets the query, the results and every filter', () => {
    searchState.open = true;
    searchState.results = [1];
    searchState.filters.unread = true;
    searchState.filters.person = 'ann';
    closeSearch();
    expect(searchState.open).toBe(false);
    expect(searchState.results).toBeNull();
    expect(searchState.filters).toEqual(emptyFilters());
  });
});
