import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadInboxes, mail, messages } from '../../src/mail/mail.svelte';
import type { MessageDto } from '../../src/mail/lists';
import { fakeBridge, message, type Call } from '../shared/support';

const withBody = (id: number, text: string) => message(id, { body_text: text });

describe('loadInboxes: the to-dos come without bodies', () => {
  let calls: Call[] = [];
  let inbox: MessageDto[] = [];
  let todos: MessageDto[] = [];

  beforeEach(() => {
    calls = fakeBridge({
      get_setting: () => null,
      list_accounts: () => [{ id: 1, name: 'A', email: 'a@example.com', unread: 0 }],
      list_messages: () => inbox,
      list_todos: () => todos,
      list_auto_drafts: () => [],
      count_inbox_unread: () => 0,
      folder_counts: () => [],
      account_stats: () => [],
      contacts: () => [],
      list_signatures: () => [],
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    delete window.__QUORDESK__;
    vi.restoreAllMocks();
  });

  it('asks for the to-dos without bodies', async () => {
    inbox = [];
    todos = [message(1)];
    messages.replace(new Map());
    expect(await loadInboxes(false)).toBe(true);
    expect(calls.find(([c]) => c === 'list_todos')?.[1]).toEqual({ limit: 2000, withBodies: false });
    expect(mail.todos).toEqual([1]);
  });

  // to-do 1 is also in the inbox (which brings bodies), 2 was opened before the reload,
  // 3 was never opened.
  it.each([
    ['a to-do the inbox lists takes the inbox row body', 1, 'inbox body'],
    ['a to-do opened before the reload keeps the body it read', 2, 'opened body'],
    ['a to-do never opened has none until it is opened', 3, null],
  ])('%s', async (_name, id, body) => {
    inbox = [withBody(1, 'inbox body')];
    todos = [message(1, { subject: 'new' }), message(2, { flagged: true }), message(3)];
    messages.replace(new Map([[2, withBody(2, 'opened body')]]));
    expect(await loadInboxes(false)).toBe(true);
    const got = messages.get(id)!;
    expect(got.body_text).toBe(body);
    // the rest of the row is the fresh answer's
    expect(got).toEqual({ ...todos.find((m) => m.id === id)!, body_text: body, body_html: null });
  });
});
