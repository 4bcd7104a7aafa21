import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadInboxes, mail, messages, wholeTodos } from '../../src/mail/mail.svelte';
import { todoCount } from '../../src/mail/listview.svelte';
import type { MessageDto } from '../../src/mail/lists';
import {
  nearEnd,
  readsWhole,
  REST_MARGIN_PX,
  TODO_FIRST_PAGE,
  TODO_LIMIT,
  todoCountText,
  todoReadLimit,
} from '../../src/mail/todoset';
import { fakeBridge, message, reloadReads, settle, type Call } from '../shared/support';

describe('the to-do set rules', () => {
  it.each([
    ['nothing held yet: a first page', false, TODO_FIRST_PAGE],
    ['the whole set held before: the whole set', true, TODO_LIMIT],
  ])('a load asks for %s', (_name, whole, limit) => {
    expect(todoReadLimit(whole)).toBe(limit);
  });

  it.each([
    ['a page shorter than asked', TODO_FIRST_PAGE, 57, true],
    ['a page as long as asked', TODO_FIRST_PAGE, TODO_FIRST_PAGE, false],
    ['the whole set, full', TODO_LIMIT, TODO_LIMIT, true],
    ['the whole set, short', TODO_LIMIT, 3, true],
    ['no limit', -1, 5000, true],
    ['an empty page', TODO_FIRST_PAGE, 0, true],
  ])('%s holds every to-do: %s', (_name, asked, got, whole) => {
    expect(readsWhole(asked, got)).toBe(whole);
  });

  it.each([
    [1, true, 1, '1 to-do'],
    [1234, true, 1240, '1234 to-dos'],
    [200, false, 200, '200+ to-dos'],
    [0, false, 0, '0+ to-dos'],
    // The whole read stopped at its limit: more are unread than it brought.
    [TODO_LIMIT, true, TODO_LIMIT, '2,000+ to-dos'],
    [1990, true, TODO_LIMIT, '1,990+ to-dos'],
  ])('%i shown, whole %s, %i read: "%s"', (n, whole, held, text) => {
    expect(todoCountText(n, whole, held)).toBe(text);
  });

  it.each([
    ['at the top of a long list', 0, 600, 15_200, false],
    ['within the margin of the end', 15_200 - 600 - REST_MARGIN_PX, 600, 15_200, true],
    ['a list shorter than the margin', 0, 600, 1_000, true],
  ])('%s: near the end %s', (_name, top, viewport, height, near) => {
    expect(nearEnd(top, viewport, height)).toBe(near);
  });
});

// A store of `n` to-dos, newest first; `list_todos` answers its first `limit`, or the answer
// of `hold` when a test holds the read of the whole set.
describe('the first load reads a page, then the rest', () => {
  let calls: Call[] = [];
  let store: MessageDto[] = [];
  let hold: ((rows: MessageDto[]) => void) | null = null;
  let holding = false;
  const todoReads = () => calls.filter(([c]) => c === 'list_todos').map(([, a]) => a);
  const storeOf = (n: number, from = 1) =>
    Array.from({ length: n }, (_, i) => message(from + i, { date_ts: 1_700_000_000 - i }));

  beforeEach(() => {
    holding = false;
    hold = null;
    calls = fakeBridge({
      get_setting: () => null,
      list_accounts: () => [{ id: 1, name: 'A', email: 'a@example.com', unread: 0 }],
      list_messages: () => [],
      list_todos: (a) => {
        const limit = Number(a.limit);
        const rows = limit < 0 ? store : store.slice(0, limit);
        if (limit === TODO_LIMIT && holding) {
          return new Promise<MessageDto[]>((resolve) => (hold = resolve));
        }
        return rows;
      },
      ...reloadReads,
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    // A frame paints at the next turn: the rest is read a few turns after the first page.
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0));
    messages.replace(new Map());
    mail.todos = [];
    mail.hidden = [];
    mail.todosWhole = false;
  });
  afterEach(() => {
    delete window.__QUORDESK__;
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it.each([
    ['fewer to-dos than a page: one read', 57, [TODO_FIRST_PAGE]],
    ['exactly a page: the rest is read to know', TODO_FIRST_PAGE, [TODO_FIRST_PAGE, TODO_LIMIT]],
    ['more than a page: the rest after the first rows', 450, [TODO_FIRST_PAGE, TODO_LIMIT]],
    ['more than the limit: the limit, as before', 2300, [TODO_FIRST_PAGE, TODO_LIMIT]],
  ])('%s', async (_name, n, limits) => {
    store = storeOf(n);
    expect(await loadInboxes(false)).toBe(true);
    // The first page is what the load waited for; no count is shown from it.
    const page = Math.min(n, TODO_FIRST_PAGE);
    expect(mail.todos).toEqual(store.slice(0, page).map((m) => m.id));
    expect(mail.todosWhole).toBe(n < TODO_FIRST_PAGE);
    expect(todoCount()).toBe(n < TODO_FIRST_PAGE ? n : 0);
    await settle();
    expect(todoReads()).toEqual(limits.map((limit) => ({ limit, withBodies: false })));
    const held = Math.min(n, TODO_LIMIT);
    expect(mail.todos).toEqual(store.slice(0, held).map((m) => m.id));
    expect(mail.todos.every((id) => messages.get(id) !== undefined)).toBe(true);
    expect(mail.todosWhole).toBe(true);
    expect(todoCount()).toBe(held);
  });

  it('a load after the whole set was read asks for it in one read', async () => {
    store = storeOf(450);
    await loadInboxes(false);
    await settle();
    calls.length = 0;
    store = storeOf(451, 0);
    await loadInboxes(false);
    expect(todoReads()).toEqual([{ limit: TODO_LIMIT, withBodies: false }]);
    expect(mail.todos).toHaveLength(451);
    expect(mail.todosWhole).toBe(true);
  });

  it('waiting for every to-do before the rest came reads it once and holds all of them', async () => {
    store = storeOf(450);
    await loadInboxes(false);
    expect(mail.todos).toHaveLength(TODO_FIRST_PAGE);
    await wholeTodos();
    expect(mail.todos).toHaveLength(450);
    await settle();
    expect(todoReads().filter((a) => a.limit === TODO_LIMIT)).toHaveLength(1);
  });

  it('the rest of an older load never replaces a newer one', async () => {
    store = storeOf(450);
    holding = true;
    await loadInboxes(false);
    await settle();
    const older = hold!;
    // To-do 1 is read elsewhere; a newer load starts before the first rest answers.
    store = storeOf(449, 2);
    await loadInboxes(false);
    await settle();
    const newer = hold!;
    older(storeOf(450));
    await settle();
    expect(mail.todos).not.toContain(1);
    expect(mail.todosWhole).toBe(false);
    newer(store);
    await settle();
    expect(mail.todos).toEqual(store.map((m) => m.id));
    expect(mail.todosWhole).toBe(true);
  });

  it('a failed rest keeps the first page, shows no count, and is read again when needed', async () => {
    store = storeOf(450);
    const bridge = window.__QUORDESK__!;
    const invoke = bridge.invoke;
    let fail = true;
    bridge.invoke = async (cmd, args = {}) => {
      if (cmd === 'list_todos' && args.limit === TODO_LIMIT && fail) {
        fail = false;
        throw 'database is locked';
      }
      return invoke(cmd, args);
    };
    await loadInboxes(false);
    await settle();
    expect(console.error).toHaveBeenCalledWith('list_todos:', 'database is locked');
    expect(mail.todos).toHaveLength(TODO_FIRST_PAGE);
    expect(mail.todosWhole).toBe(false);
    expect(todoCount()).toBe(0);
    await wholeTodos();
    expect(mail.todos).toHaveLength(450);
    expect(todoCount()).toBe(450);
  });
});
