import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterSend, markCachedAnswered, settledBySend, type SentInfo } from '../../src/mail/aftersend';
import { mail, messages } from '../../src/mail/mail.svelte';
import type { MessageDto } from '../../src/mail/lists';
import { message } from '../shared/support';

const msg = message;

const ref = { account_id: 1, folder: 'INBOX', uid: 101 };

describe('settledBySend', () => {
  const info: SentInfo = { replyTo: ref, sentTo: new Set(['bob@example.com']) };
  it.each([
    ['the answered message itself', ref, [], true],
    ['the same UID in another folder', { ...ref, folder: 'SENT' }, [], false],
    ['a sender written to, in angle brackets and capitals', { ...ref, uid: 7 }, ['Bob <BOB@example.com> '], true],
    ['one of several recipients written to', { ...ref, uid: 7 }, ['x@example.com', 'bob@example.com'], true],
    ['nobody written to', { ...ref, uid: 7 }, ['carol@example.com'], false],
  ])('%s', (_name, entry, addresses, settled) => {
    expect(settledBySend(entry, addresses, info)).toBe(settled);
  });
  it('without a reply target only the addresses count', () => {
    expect(settledBySend(ref, [], { replyTo: null, sentTo: new Set(['bob@example.com']) })).toBe(false);
  });
});

describe('afterSend', () => {
  let calls: string[] = [];
  beforeEach(() => {
    calls = [];
    window.__QUORDESK__ = {
      invoke: async (cmd) => {
        calls.push(cmd);
        if (cmd === 'list_accounts') return [{ id: 1, name: 'A', email: 'a@example.com', unread: 0 }];
        if (cmd === 'list_messages') return [msg(1), msg(2)];
        if (cmd === 'list_auto_drafts') return [{ account_id: 1, folder: 'INBOX', uid: 102 }];
        if (cmd === 'count_inbox_unread') return 1;
        if (cmd === 'delete_auto_draft' || cmd === 'get_setting' || cmd === 'client_log') return null;
        if (cmd === 'list_todos') return [];
        throw new Error(`not implemented yet: ${cmd}`);
      },
      listen: () => Promise.resolve(() => {}),
    };
    messages.replace(new Map([1, 2].map((i) => [i, msg(i)])));
    mail.autoDrafts = { '1:INBOX:101': { draft_text: 'a' }, '1:INBOX:102': { draft_text: 'b' } };
    // The reload's side reads this fake leaves unanswered only log.
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    delete window.__QUORDESK__;
    vi.restoreAllMocks();
  });

  it('a reply drops its prepared reply, prunes both lists and leaves the answered rows read', async () => {
    const prune = { followups: vi.fn(), opportunities: vi.fn() };
    const info = { replyTo: ref, sentTo: new Set(['ann@example.com']) };
    const drops: string[] = [];
    const invoke = window.__QUORDESK__!.invoke;
    window.__QUORDESK__!.invoke = (cmd, args) => {
      if (cmd === 'delete_auto_draft') drops.push(JSON.stringify(args));
      return invoke(cmd, args);
    };
    await afterSend(info, prune);
    expect(drops).toEqual([JSON.stringify({ accountId: 1, folder: 'INBOX', uid: 101 })]);
    expect(prune.followups).toHaveBeenCalledWith(info);
    expect(prune.opportunities).toHaveBeenCalledWith(info);
    // The reload listed the message unread again; the reply target stays read.
    expect(messages.get(1)?.seen).toBe(true);
    expect(messages.get(2)?.seen).toBe(false);
    expect(mail.unread).toBe(1);
    expect(calls).toContain('count_inbox_unread');
  });

  it('a new message to nobody in particular prunes no follow-ups and drops no prepared reply', async () => {
    const prune = { followups: vi.fn(), opportunities: vi.fn() };
    await afterSend({ replyTo: null, sentTo: new Set() }, prune);
    expect(prune.followups).not.toHaveBeenCalled();
    expect(calls).not.toContain('delete_auto_draft');
  });

  it('a refused prepared-reply delete keeps the reply and still reloads', async () => {
    const invoke = window.__QUORDESK__!.invoke;
    window.__QUORDESK__!.invoke = (cmd, args) =>
      cmd === 'delete_auto_draft' ? Promise.reject(new Error('database error: busy')) : invoke(cmd, args);
    const prune = { followups: vi.fn(), opportunities: vi.fn() };
    await afterSend({ replyTo: { ...ref, uid: 102 }, sentTo: new Set() }, prune);
    expect(mail.autoDrafts['1:INBOX:102']).toBeDefined();
    expect(calls).toContain('list_messages');
  });
});

it('the answered mark reaches every cached copy', () => {
  messages.replace(
    new Map([
      [1, msg(1)],
      [9, msg(9, { uid: 101 })],
      [2, msg(2)],
    ]),
  );
  markCachedAnswered(ref);
  expect([1, 9, 2].map((id) => [messages.get(id)?.answered, messages.get(id)?.seen])).toEqual([
    [true, true],
    [true, true],
    [false, false],
  ]);
});
