import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { confirmText, iconOf, imageUrls, isDisguised, riskOf, sizeText } from '../src/lib/attachments';
import { aiUnavailableMessage } from '../src/lib/ai';
import { summarize, summaryFollows, summaryState } from '../src/lib/summary.svelte';
import {
  closeSearch,
  deepSearch,
  emptyFilters,
  passesFilters,
  progressText,
  searchFolderName,
  searchState,
  typed,
  DEEP_FAILED,
  type Filters,
} from '../src/lib/search.svelte';
import { messages } from '../src/lib/mail.svelte';
import '../src/lib/events';
import type { MessageDto } from '../src/lib/lists';
import { fakeBridge, message, type Answer, type Call, type Listeners } from './support';

const msg = (id: number, over: Partial<MessageDto> = {}): MessageDto =>
  message(id, { message_id: null, name: 'Ann Lee', snippet: 'hello', body_text: 'Body', ...over });

describe('attachment risks', () => {
  it.each([
    ['invoice.pdf.exe', 'high', true],
    ['report.exe', 'high', false],
    ['site.html', 'medium', false],
    ['tool.AppImage', 'high', false],
    ['x.desktop', 'high', false],
    ['setup.py', 'high', false],
    ['app.flatpakref', 'high', false],
    ['photo.JPG', 'none', false],
    ['archive.tar.gz', 'medium', false],
    ['notes', 'none', false],
  ] as const)('%s is %s', (name, risk, disguised) => {
    expect(riskOf(name)).toBe(risk);
    expect(isDisguised(name)).toBe(disguised);
  });

  it('asks differently for a disguised file, a program and an archive', () => {
    expect(confirmText('invoice.pdf.exe', 'Tolvin')).toContain('is disguised: it looks like a document');
    expect(confirmText('report.exe', 'Tolvin')).toContain('is a program/script that can RUN CODE');
    expect(confirmText('a.zip', 'Tolvin')).toMatch(/^⚠ Tolvin security check\n\n/);
    expect(confirmText('photo.jpg', 'Tolvin')).toBeNull();
  });

  it.each([
    [0, '1 KB'],
    [1536, '2 KB'],
    [1_000_000, '977 KB'],
    [1_000_001, '1.0 MB'],
    [25_400_000, '25.4 MB'],
  ])('size %i → %s', (b, t) => expect(sizeText(b)).toBe(t));

  it('icons by risk, then type', () => {
    expect(iconOf({ filename: 'a.exe', mime: 'image/png' })).toBe('⛔');
    expect(iconOf({ filename: 'a.png', mime: 'image/png' })).toBe('🖼');
    expect(iconOf({ filename: 'a.pdf', mime: 'application/pdf' })).toBe('📕');
    expect(iconOf({ filename: 'a.xlsx', mime: 'application/vnd.ms-excel' })).toBe('📊');
  });

  it('shows image-only messages as data URLs with a safe type', () => {
    expect(
      imageUrls([
        { filename: 'a.PNG', mime: 'application/octet-stream', size: 1, data_b64: 'AA' },
        { filename: 'b', mime: 'image/gif', size: 1, data_b64: 'BB' },
        { filename: 'c.txt', mime: 'text/plain', size: 1, data_b64: 'CC' },
        { filename: 'd.png', mime: 'image/png"onload', size: 1, data_b64: 'DD' },
      ]),
    ).toEqual(['data:image/png;base64,AA', 'data:image/gif;base64,BB', 'data:image/png;base64,DD']);
  });
});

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

  it.each([
    ['INBOX', 'Inbox'],
    ['Posteingang', 'Inbox'],
    ['Gesendete Elemente', 'Sent'],
    ['[Gmail]/Sent Mail', 'Sent'],
    ['[Gmail]/All Mail', 'All mail'],
    ['Archives', 'Archive'],
    ['[Gmail]/Starred', 'Starred'],
    ['INBOX.Projects', 'Projects'],
  ])('folder %s → %s', (n, d) => expect(searchFolderName(n)).toBe(d));

  it('progress texts', () => {
    expect(progressText({ done: true, total: 1 })).toBe('Found 1 match across all mailboxes.');
    expect(progressText({ done: true, total: 0 })).toBe('No matches found across your mailboxes.');
    expect(progressText({ account: 'Work', folder: 'INBOX.Old', total: 3 })).toBe('Searching Work · Old… 3 found so far');
    expect(progressText({ folder: 'INBOX', total: 0 })).toBe('Searching Inbox… 0 found so far');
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
    answers.search_server = () => new Promise<void>((r) => (finish = r));
    typed('acme');
    await vi.advanceTimersByTimeAsync(200);
    calls.length = 0;
    const run = deepSearch();
    for (let i = 0; i < 50 && listeners.get('search-hits')?.size !== 1; i++) await vi.advanceTimersByTimeAsync(0);
    expect(listeners.get('search-hits')?.size).toBe(1);
    for (const h of listeners.get('search-progress')!) h({ account: 'Work', folder: 'INBOX', total: 2 });
    expect(searchState.status).toBe('Searching Work · Inbox… 2 found so far');
    for (const h of listeners.get('search-hits')!) h({ total: 2 });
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

  it('a failing deep search says so and stops listening', async () => {
    typed('acme');
    await deepSearch();
    expect(searchState.status).toBe(DEEP_FAILED);
    expect([...listeners.values()].every((s) => s.size === 0)).toBe(true);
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

describe('summary', () => {
  const deps = (over: Record<string, unknown> = {}) => {
    let selected = 5;
    const errors: string[] = [];
    return {
      errors,
      select: (id: number) => (selected = id),
      d: {
        agent: 'Tolvin',
        fullName: '',
        provider: 'relay',
        model: 'm1',
        selected: () => selected,
        get: (id: number) => (id === 5 ? msg(5, { body_text: 'Meet on Friday at 10.' }) : undefined),
        fetchBody: async () => {},
        conversation: () => [],
        onError: (t: string) => errors.push(t),
        ...over,
      },
    };
  };

  it('shows the trimmed answer, sent with the reader placeholder and the thread', async () => {
    const seen: unknown[] = [];
    const { d } = deps({ chat: async (r: unknown) => (seen.push(r), { text: '  • Latest: meet Friday \n' }) });
    await summarize(5, d);
    expect(summaryState.forId).toBe(5);
    expect(summaryState.text).toBe('• Latest: meet Friday');
    const req = seen[0] as { feature: string; temperature: number; maxTokens: number; messages: { content: string }[] };
    expect(req).toMatchObject({ feature: 'summary', temperature: 0.2, maxTokens: 900, provider: 'relay' });
    expect(req.messages[0]!.content).toContain("You are Tolvin, the reader's email assistant.");
    expect(req.messages[1]!.content).toContain('Meet on Friday at 10.');
  });

  it('a failure hides the card and shows the provider-unavailable sentence', async () => {
    const { d, errors } = deps({ chat: async () => Promise.reject('not implemented yet: ai_chat') });
    await summarize(5, d);
    expect(summaryState.forId).toBeNull();
    expect(errors).toEqual([aiUnavailableMessage('relay', 'Tolvin')]);
  });

  it('an answer after the user moved on is dropped', async () => {
    let answer!: (v: { text: string }) => void;
    const { d, select } = deps({ chat: () => new Promise((r) => (answer = r)) });
    const run = summarize(5, d);
    await Promise.resolve();
    select(6);
    summaryFollows(6);
    answer({ text: 'late' });
    await run;
    expect(summaryState.forId).toBeNull();
    expect(summaryState.text).toBe('');
  });

  it.each([
    ['relay', true, "Q couldn't reach the AI just now — check your connection, or confirm your plan is active above."],
    ['relay', false, "Q couldn't reach the AI just now — check your connection, or open Q's page to confirm your plan is active."],
    ['openai', true, 'Add your API key above first.'],
    ['openai', false, 'Add your API key on the Q page first.'],
  ] as const)('unavailable text for %s (assistant page %s)', (p, page, t) => {
    expect(aiUnavailableMessage(p, 'Q', page)).toBe(t);
  });
});
