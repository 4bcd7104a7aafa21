import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mail, messages } from '../../src/mail/mail.svelte';
import {
  archive,
  bulkAction,
  bulkMarkRead,
  commandBarRequest,
  doAction,
  hideFromTodo,
  hideFromTodoBulk,
  restoreToTodo,
  saveToNotes,
  snooze,
  spamBulk,
} from '../../src/mail/mailactions.svelte';
import { toastState, closeToast } from '../../src/shared/toast.svelte';
import type { MessageDto } from '../../src/mail/lists';
import { message, reloadReads } from '../shared/support';
import { usePaneSource } from '../../src/mail/pane';
import { shownMessage, shownRows } from '../../src/mail/listview.svelte';

const msg = message;

type Answer = (args: Record<string, unknown>) => unknown;
let calls: [string, Record<string, unknown>][] = [];
let inFlight = 0;
let most = 0;
function bridge(answers: Record<string, Answer>) {
  window.__QUORDESK__ = {
    invoke: async (cmd, args = {}) => {
      calls.push([cmd, args]);
      const counted = cmd === 'delete_message';
      if (counted) most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 0));
      if (counted) inFlight--;
      const a = answers[cmd];
      if (!a) throw `not implemented yet: ${cmd}`;
      return a(args);
    },
    listen: () => Promise.resolve(() => {}),
  };
  mail.desktop = true;
}

const base: Record<string, Answer> = {
  account_stats: () => [],
  client_log: () => null,
  count_inbox_unread: () => 0,
  folder_counts: () => [],
  get_setting: () => null,
  list_accounts: () => [{ id: 1, name: 'A', email: 'a@example.com', unread: 0 }],
  list_messages: () => [...messages.all().values()],
};

beforeEach(() => {
  calls = [];
  most = 0;
  messages.replace(new Map([1, 2, 3].map((i) => [i, msg(i)])));
  mail.inbox = [1, 2, 3];
  mail.multi = [];
  closeToast();
});
afterEach(() => {
  delete window.__QUORDESK__;
  mail.desktop = false;
});

const logs = () => calls.filter(([c]) => c === 'client_log').map(([, a]) => a.msg);
// The command bar's "this" as the request was typed: the cached message's id and key.
const open = (id: number) => ({ id, key: `1:INBOX:${100 + id}` });

describe('single actions', () => {
  it('rolls a read back with its toast when mark_read fails', async () => {
    mail.accounts = [{ id: 1, name: 'Studio', email: 's@example.com', unread: 0 }];
    // Set once the command's answer is pending (the bridge answers a turn after it records the call).
    let refuse = null as ((e: string) => void) | null;
    bridge({ ...base, mark_read: () => new Promise((_, reject) => (refuse = reject)) });
    const p = doAction(1, 'read');
    await vi.waitFor(() => expect(refuse).not.toBeNull(), { timeout: 10_000 });
    expect(messages.get(1)!.seen).toBe(true);
    refuse!('IMAP down');
    await p;
    expect(messages.get(1)!.seen).toBe(false);
    expect(toastState.current).toMatchObject({
      kind: 'err',
      text: "Couldn't mark that as read — Studio didn't take it: IMAP down",
    });
    expect(logs()).toContain('markRead failed id=1: IMAP down');
    mail.accounts = [];
  });

  // A star the server refused is put back, and the toast says which account refused and why.
  it.each([
    ['star', false, "Couldn't star that — Studio didn't take it: imap error: Connection refused"],
    ['unstar', true, "Couldn't remove the star — Studio didn't take it: imap error: Connection refused"],
  ] as const)('rolls a refused %s back and names the account', async (action, before, text) => {
    mail.accounts = [{ id: 1, name: 'Studio', email: 's@example.com', unread: 0 }];
    messages.patch(2, { flagged: before });
    bridge({ ...base, set_flagged: () => { throw 'imap error: Connection refused'; } });
    await doAction(2, action);
    expect(messages.get(2)!.flagged).toBe(before);
    expect(toastState.current).toMatchObject({ kind: 'err', text });
    expect(logs()).toContain('setFlagged failed id=2: imap error: Connection refused');
    mail.accounts = [];
  });

  // A removal shows at once and the pane goes on to the next row; refused, the row and the pane
  // come back and the lists are read again from the store: a message the server still has
  // stays, one the back end found gone from the server (and let go of) leaves, and the pane
  // says so rather than showing the next row.
  it.each([
    ['delete', 'delete_message', "Couldn't delete that — Studio didn't take it: imap error: Connection refused", true],
    ['spam', 'mark_spam', "Couldn't move that to Spam — Studio didn't take it: imap error: Connection refused", true],
    // Gone elsewhere: the back end's words as they came, and the row does not come back.
    ['delete', 'delete_message', '\u2060“Hello” is no longer in Inbox on the server — it was moved or deleted elsewhere', false],
  ] as const)('puts a refused %s (%s) back as the store holds it', async (action, cmd, text, kept) => {
    mail.accounts = [{ id: 1, name: 'Studio', email: 's@example.com', unread: 0 }];
    const error = kept ? text.slice(text.indexOf(': ') + 2) : text;
    // Set once the command's answer is pending (the bridge answers a turn after it records the call).
    let refuse = null as ((e: string) => void) | null;
    const stored = [1, 2, 3].filter((i) => kept || i !== 2).map((i) => msg(i));
    bridge({
      ...base,
      ...reloadReads,
      list_accounts: () => mail.accounts,
      list_messages: () => stored,
      list_todos: () => [],
      [cmd]: () => new Promise((_, reject) => (refuse = reject)),
    });
    const shown = () => shownMessage(shownRows('mail'), mail.selected);
    usePaneSource({ rows: () => shownRows('mail'), shown });
    mail.selected = 2;
    const p = doAction(2, action);
    await vi.waitFor(() => expect(refuse).not.toBeNull(), { timeout: 10_000 });
    expect(mail.inbox).toEqual([1, 3]);
    expect(shown()).toBe(3);
    refuse!(error);
    expect(await p).toEqual({ ok: false, text });
    expect(mail.inbox).toEqual(kept ? [1, 2, 3] : [1, 3]);
    expect(mail.selected).toBe(2);
    expect(shown()).toBe(kept ? 2 : null);
    mail.gone = null;
    expect(messages.get(2) !== undefined).toBe(kept);
    expect(toastState.current).toMatchObject({ kind: 'err', text });
    expect(calls.some(([c]) => c === 'record_spam_feedback')).toBe(false);
    mail.accounts = [];
  });

  // Archive and snooze change nothing before the answer; refused, they say it, and the lists
  // follow the store.
  it.each([
    ['archive', 'archive_message', "Couldn't archive that — Studio didn't take it: imap error: timed out"],
    ['snooze', 'snooze_message', "Couldn't snooze that (Studio) — imap error: timed out"],
  ] as const)('says a refused %s with its account', async (what, cmd, text) => {
    mail.accounts = [{ id: 1, name: 'Studio', email: 's@example.com', unread: 0 }];
    bridge({
      ...base,
      ...reloadReads,
      list_messages: () => [1, 2, 3].map((i) => msg(i)),
      list_todos: () => [],
      [cmd]: () => {
        throw 'imap error: timed out';
      },
    });
    const m = messages.get(2)!;
    const out = what === 'archive' ? await archive(m) : await snooze(m, new Date(2030, 0, 1));
    expect(out).toEqual({ ok: false, text });
    expect(mail.inbox).toEqual([1, 2, 3]);
    expect(toastState.current).toMatchObject({ kind: 'err', text });
    mail.accounts = [];
  });

  it('skips a message it cannot resolve', async () => {
    bridge({
      ...base,
      get_message: () => {
        throw 'Query returned no rows';
      },
    });
    await doAction(99, 'read');
    expect(logs()).toContain('doAction read id=99: message not found (skipped)');
  });
});

describe('to-do marks', () => {
  it('say a refused mark with its account, and the bulk bar hides only what the store took', async () => {
    mail.accounts = [{ id: 1, name: 'Studio', email: 's@example.com', unread: 0 }];
    mail.hidden = [];
    bridge({
      ...base,
      hide_from_todo: (a) => {
        if (a.uid === 102) throw 'database is locked';
        return null;
      },
      unhide_from_todo: () => {
        throw 'database is locked';
      },
    });
    expect(await hideFromTodo(messages.get(2)!)).toEqual({
      ok: false,
      text: "Couldn't take that off your to-dos (Studio) — database is locked",
    });
    expect(mail.hidden).toEqual([]);
    expect(toastState.current?.kind).toBe('err');

    await hideFromTodoBulk([1, 2, 3]);
    expect(mail.hidden).toEqual(['1:INBOX:101', '1:INBOX:103']);
    expect(toastState.current).toMatchObject({
      kind: 'err',
      text: 'Took 2 of 3 off your to-dos — Studio didn\'t take 1 — database is locked',
    });

    expect(await restoreToTodo(messages.get(1)!)).toEqual({
      ok: false,
      text: "Couldn't put that back on your to-dos (Studio) — database is locked",
    });
    expect(mail.hidden).toContain('1:INBOX:101');
    mail.hidden = [];
    mail.accounts = [];
  });
});

describe('bulk actions', () => {
  it('sends one reference per message, in the names the back end reads', async () => {
    const ids = [...Array(10).keys()].map((i) => i + 1);
    messages.replace(new Map(ids.map((i) => [i, msg(i)])));
    mail.multi = ids;
    bridge({ ...base, mark_read_bulk: () => ({ done: 10, failed: [] }) });
    await bulkMarkRead(true);
    expect(toastState.current).toBeNull();
    expect(ids.every((i) => messages.get(i)!.seen)).toBe(true);
    expect(mail.multi).toEqual([]);
    const refs = calls.find(([c]) => c === 'mark_read_bulk')![1].refs as Record<string, unknown>[];
    expect(refs).toHaveLength(10);
    for (const [i, r] of refs.entries()) {
      const m = messages.get(ids[i]!)!;
      expect(r).toEqual({ account_id: m.account_id, folder: m.folder, uid: m.uid });
    }
  });

  // What an account's server refused is shown as that server still has it, and said per
  // account; the others stay as marked.
  it.each([
    [
      'one account refused',
      true,
      [{ account_id: 2, folder: 'INBOX', uids: [102, 104], error: 'imap error: connection refused' }],
      [true, false, true, false],
      'Marked 2 of 4 as read — Studio didn\'t take 2 — imap error: connection refused',
    ],
    [
      'both refused',
      false,
      [
        { account_id: 1, folder: 'INBOX', uids: [101, 103], error: 'imap error: timed out' },
        { account_id: 2, folder: 'INBOX', uids: [102, 104], error: 'imap error: connection refused' },
      ],
      [true, false, true, false],
      "Couldn't mark them as unread — A didn't take 2 — imap error: timed out; Studio didn't take 2 — imap error: connection refused",
    ],
    // Expunged on the phone: not done, whatever the page had asked.
    [
      'two gone elsewhere',
      true,
      [{ account_id: 2, folder: 'INBOX', uids: [102, 104], error: 'no longer in Inbox on the server — moved or deleted elsewhere', kind: 'gone' }],
      [true, true, true, true],
      'Marked 2 of 4 as read — Studio: 2 no longer in Inbox on the server — moved or deleted elsewhere',
    ],
    [
      'all gone elsewhere, with a refusal',
      false,
      [
        { account_id: 1, folder: 'INBOX', uids: [101, 103], error: 'no longer in Inbox on the server — moved or deleted elsewhere', kind: 'gone' },
        { account_id: 2, folder: 'INBOX', uids: [102, 104], error: "Studio's mail server refused it (down)", kind: '' },
      ],
      [false, false, false, false],
      "Couldn't mark them as unread — A: 2 no longer in Inbox on the server — moved or deleted elsewhere; Studio didn't take 2 — Studio's mail server refused it (down)",
    ],
  ])('%s', async (_n, seen, failed, after, text) => {
    // 1 and 3 on account A, read already; 2 and 4 on Studio, unread.
    messages.replace(
      new Map([1, 2, 3, 4].map((i) => [i, msg(i, { account_id: i % 2 ? 1 : 2, seen: i % 2 === 1 })])),
    );
    mail.accounts = [
      { id: 1, name: 'A', email: 'a@example.com', unread: 0 },
      { id: 2, name: 'Studio', email: 's@example.com', unread: 2 },
    ];
    mail.multi = [1, 2, 3, 4];
    bridge({ ...base, mark_read_bulk: () => ({ done: 4 - failed.length * 2, failed }) });
    await bulkMarkRead(seen);
    expect([1, 2, 3, 4].map((i) => messages.get(i)!.seen)).toEqual(after);
    expect(toastState.current).toMatchObject({ kind: 'err', text });
    expect(logs().some((l) => String(l).startsWith('bulkMarkRead refused'))).toBe(true);
    mail.accounts = [];
  });

  it('puts every state back when the bulk read fails', async () => {
    mail.multi = [1, 2];
    messages.patch(2, { seen: true });
    bridge({ ...base, mark_read_bulk: () => { throw 'down'; } });
    await bulkMarkRead(false);
    expect([messages.get(1)!.seen, messages.get(2)!.seen]).toEqual([false, true]);
    expect(toastState.current?.text).toBe(
      "Couldn't mark them as unread — give it a moment and try again.",
    );
    expect(logs()).toContain('bulkMarkRead FAILED verb=unread n=2: down');
  });

  // Delete and Spam over two accounts: one bulk command, what each account's server took
  // leaves the lists, what it refused stays shown and is named per account; spam teaches only
  // from what went.
  interface BulkCase {
    name: string;
    action: 'spam' | 'delete';
    failed: { account_id: number; folder: string; uids: number[]; error: string }[];
    left: number[];
    text: string | null;
  }
  it.each<BulkCase>([
    {
      name: 'delete, every account took its part',
      action: 'delete',
      failed: [],
      left: [],
      text: null,
    },
    {
      name: 'delete, one account refused',
      action: 'delete',
      failed: [{ account_id: 2, folder: 'INBOX', uids: [102], error: 'imap error: Connection refused' }],
      left: [2],
      text: "Deleted 2 of 3 — Studio didn't take 1 — imap error: Connection refused",
    },
    {
      name: 'spam, one account refused',
      action: 'spam',
      failed: [{ account_id: 2, folder: 'INBOX', uids: [102], error: 'imap error: Connection refused' }],
      left: [2],
      text: "Marked 2 of 3 as spam — Studio didn't take 1 — imap error: Connection refused",
    },
    {
      name: 'spam, every account refused',
      action: 'spam',
      failed: [
        { account_id: 1, folder: 'INBOX', uids: [101, 103], error: 'imap error: timed out' },
        { account_id: 2, folder: 'INBOX', uids: [102], error: 'imap error: Connection refused' },
      ],
      left: [1, 2, 3],
      text: "Couldn't mark them as spam — A didn't take 2 — imap error: timed out; Studio didn't take 1 — imap error: Connection refused",
    },
  ])('$name', async (c) => {
    // 1 and 3 on account A, 2 on Studio.
    messages.replace(new Map([1, 2, 3].map((i) => [i, msg(i, { account_id: i === 2 ? 2 : 1 })])));
    mail.accounts = [
      { id: 1, name: 'A', email: 'a@example.com', unread: 0 },
      { id: 2, name: 'Studio', email: 's@example.com', unread: 0 },
    ];
    mail.multi = [1, 2, 3];
    const outcome = () => ({ done: 3 - c.failed.reduce((n, f) => n + f.uids.length, 0), failed: c.failed });
    const kept = () => [...messages.all().values()].filter((m) => c.left.includes(m.id));
    bridge({
      ...base,
      ...reloadReads,
      list_messages: () => kept(),
      list_todos: () => [],
      list_auto_drafts: () => [],
      delete_bulk: outcome,
      mark_spam_bulk: outcome,
      record_spam_feedback: () => null,
      spam_feedback_count: () => 0,
    });
    await bulkAction(c.action, 'mail');
    const bulk = calls.filter(([n]) => n.endsWith('_bulk'));
    expect(bulk.map(([n]) => n)).toEqual([c.action === 'spam' ? 'mark_spam_bulk' : 'delete_bulk']);
    expect(bulk[0]![1].refs).toEqual([1, 2, 3].map((i) => ({ account_id: i === 2 ? 2 : 1, folder: 'INBOX', uid: 100 + i })));
    expect(calls.some(([n]) => n === 'delete_message' || n === 'mark_spam')).toBe(false);
    expect(mail.inbox).toEqual(c.left);
    expect(mail.multi).toEqual([]);
    const taught = calls.filter(([n]) => n === 'record_spam_feedback').map(([, a]) => a.uid);
    expect(taught).toEqual(c.action === 'spam' ? [101, 102, 103].filter((u) => !c.left.includes(u - 100)) : []);
    if (c.text) expect(toastState.current).toMatchObject({ kind: 'err', text: c.text });
    else expect(toastState.current).toBeNull();
    expect(logs()).toEqual(expect.arrayContaining([`bulk ${c.action} n=3 screen=mail`, `bulk ${c.action} done`]));
    mail.accounts = [];
  });
});

describe('command-bar requests', () => {
  it.each([
    ['delete', { ok: true, msg: 'Moved “Subject 1” to Trash.' }],
    ['archive', { ok: true, msg: 'Archived “Subject 1”.' }],
    ['spam', { ok: true, msg: 'Marked “Subject 1” as spam — QDesk will remember.' }],
    ['read', { ok: true, msg: 'Marked “Subject 1” as read.' }],
    ['unstar', { ok: true, msg: 'Removed the star from “Subject 1”.' }],
    ['nottodo', { ok: true, msg: 'Took “Subject 1” off your to-dos — it stays unread in the inbox.' }],
    [
      'dance',
      {
        ok: false,
        msg: 'I can delete, snooze, star, mark read/unread, flag as spam, or take it off your to-dos — which one?',
      },
    ],
  ])('%s', async (op, answer) => {
    bridge({
      ...base,
      ...reloadReads,
      delete_message: () => null,
      archive_message: () => null,
      mark_spam: () => null,
      mark_read: () => null,
      set_flagged: () => null,
      hide_from_todo: () => null,
    });
    expect(await commandBarRequest({ op }, open(1), 'QDesk')).toEqual(answer);
  });

  it('needs an open message, and snoozes until tomorrow 08:00 by default', async () => {
    bridge({ ...base, snooze_message: () => null });
    expect(await commandBarRequest({ op: 'read' }, null, 'QDesk')).toEqual({
      ok: false,
      msg: 'Open an email first, then tell me what to do with it.',
    });
    const now = new Date(2026, 11, 14, 15, 0);
    const r = await commandBarRequest({ op: 'snooze' }, open(1), 'QDesk', () => now);
    expect(r.ok).toBe(true);
    const until = calls.find(([c]) => c === 'snooze_message')![1].untilTs;
    expect(until).toBe(new Date(2026, 11, 15, 8, 0).getTime() / 1000);
  });

  // "This" is the message shown when the request was typed. One that has left by the time it
  // runs (another device moved or deleted it, or its id now names another message) is not
  // acted on, nor is any other: the answer says it is no longer there.
  it.each([
    ['gone from the cache and the store', () => messages.remove(1), () => {
      throw 'database error: Query returned no rows';
    }],
    ['gone from the cache, the server says so when its body is read', () => messages.remove(1), () => {
      throw 'imap error: message uid 101 not found in INBOX';
    }],
    ['its id now names another message', () => messages.set(msg(1, { uid: 555, subject: 'AIN-001 note' })), () => null],
  ])('the message left before the request ran: %s', async (_name, leave, read) => {
    bridge({ ...base, ...reloadReads, get_message: read, list_todos: () => [], delete_message: () => null, archive_message: () => null });
    const typed = open(1);
    leave();
    for (const op of ['delete', 'archive', 'spam', 'star']) {
      expect(await commandBarRequest({ op }, typed, 'QDesk')).toEqual({
        ok: false,
        msg: "That message is no longer there — it was moved or deleted on another device. I didn't touch anything.",
      });
    }
    const acted = calls.filter(([c]) => !['get_message', 'client_log'].includes(c));
    expect(acted).toEqual([]);
    expect(mail.inbox).toEqual([1, 2, 3]);
  });

  // The bar's answer is the back end's: a refusal says the account and the reason (no toast
  // beside it says otherwise), and what the bar changed at once is put back.
  it.each([
    ['star', 'set_flagged', "Couldn't star that — Studio didn't take it: imap error: Connection refused"],
    ['delete', 'delete_message', "Couldn't delete that — Studio didn't take it: imap error: Connection refused"],
    ['spam', 'mark_spam', "Couldn't move that to Spam — Studio didn't take it: imap error: Connection refused"],
    ['archive', 'archive_message', "Couldn't archive that — Studio didn't take it: imap error: Connection refused"],
    ['read', 'mark_read', "Couldn't mark that as read — Studio didn't take it: imap error: Connection refused"],
    ['nottodo', 'hide_from_todo', "Couldn't take that off your to-dos (Studio) — imap error: Connection refused"],
    ['snooze', 'snooze_message', "Couldn't snooze that (Studio) — imap error: Connection refused"],
  ])('answers a refused %s with the account and the reason', async (op, cmd, text) => {
    mail.accounts = [{ id: 1, name: 'Studio', email: 's@example.com', unread: 0 }];
    mail.hidden = [];
    bridge({
      ...base,
      ...reloadReads,
      list_accounts: () => mail.accounts,
      list_messages: () => [1, 2, 3].map((i) => msg(i)),
      list_todos: () => [],
      [cmd]: () => {
        throw 'imap error: Connection refused';
      },
    });
    expect(await commandBarRequest({ op }, open(2), 'QDesk')).toEqual({ ok: false, msg: text });
    expect(mail.inbox).toEqual([1, 2, 3]);
    expect(messages.get(2)).toMatchObject({ flagged: false, seen: false });
    expect(mail.hidden).toEqual([]);
    expect(toastState.current).toBeNull();
    mail.accounts = [];
  });
});

describe('save to notes', () => {
  // A listed row carries no body; an opened one does.
  it.each([
    ['a row listed without its body reads it', msg(1, { snippet: 'short' }), 'stored body', 1],
    ['an opened row uses the body it holds', msg(1, { body_text: 'held body' }), 'held body', 0],
  ])('%s', async (_name, row, want, reads) => {
    const notes: Record<string, unknown>[] = [];
    bridge({
      ...base,
      joplin_connected: () => true,
      get_message: () => msg(1, { body_text: 'stored body' }),
      joplin_create_note: (a) => {
        notes.push(a);
        return 'n1';
      },
    });
    await saveToNotes(row as MessageDto, new Date(0));
    expect(notes).toHaveLength(1);
    expect(String(notes[0]!.body)).toContain(want);
    expect(String(notes[0]!.body)).not.toContain('short');
    expect(calls.filter(([c]) => c === 'get_message')).toHaveLength(reads);
  });
});

// Mail another client moved or deleted: the back end's answer is said as it came, and the row
// leaves the lists (the store no longer holds it), never put back or called done.
describe('mail gone from the server', () => {
  const gone = '\u2060“Hello” is no longer in Inbox on the server — it was moved or deleted elsewhere';
  const bulkGone = 'no longer in Inbox on the server — moved or deleted elsewhere';
  const refuse = () => {
    throw gone;
  };
  it.each([
    ['star', 'set_flagged'],
    ['read', 'mark_read'],
    ['delete', 'delete_message'],
    ['spam', 'mark_spam'],
  ] as const)('%s', async (action, command) => {
    bridge({ ...base, [command]: refuse });
    await doAction(2, action);
    expect(messages.get(2)).toBeUndefined();
    expect(mail.inbox).toEqual([1, 3]);
    expect(toastState.current).toMatchObject({ kind: 'err', text: gone });
  });

  it('a bulk delete drops those rows too and says how many went', async () => {
    mail.accounts = [{ id: 1, name: 'A', email: 'a@example.com', unread: 0 }];
    mail.multi = [1, 2, 3];
    bridge({
      ...base,
      delete_bulk: () => ({ done: 2, failed: [{ account_id: 1, folder: 'INBOX', uids: [102], error: bulkGone, kind: 'gone' }] }),
    });
    await bulkAction('delete', 'inbox');
    expect([1, 2, 3].map((i) => messages.get(i))).toEqual([undefined, undefined, undefined]);
    expect(toastState.current).toMatchObject({ kind: 'err', text: `Deleted 2 of 3 — A: 1 ${bulkGone}` });
    mail.accounts = [];
  });

  it('the Spam view drops them without teaching the filter', async () => {
    mail.accounts = [{ id: 1, name: 'A', email: 'a@example.com', unread: 0 }];
    mail.spam = [1, 2];
    const spamGone = bulkGone.replace('Inbox', 'Spam');
    bridge({
      ...base,
      move_to_inbox_bulk: () => ({
        done: 1,
        failed: [{ account_id: 1, folder: 'INBOX', uids: [102], error: spamGone, kind: 'gone' }],
      }),
      record_spam_feedback: () => null,
      spam_feedback_count: () => 1,
      spam_local_count: () => 0,
    });
    await spamBulk('not-spam', 'QDesk', [1, 2]);
    expect(mail.spam).toEqual([]);
    expect(calls.filter(([c]) => c === 'record_spam_feedback')).toHaveLength(1);
    expect(toastState.current?.text).toBe(`Moved 1 of 2 to inbox — A: 1 ${spamGone}`);
    mail.accounts = [];
  });

  it('snooze: refused, the row leaves instead of saying it was snoozed', async () => {
    bridge({ ...base, snooze_message: refuse });
    expect(await snooze(messages.get(2)!, new Date(Date.now() + 86_400_000))).toEqual({ ok: false, text: gone });
    expect(messages.get(2)).toBeUndefined();
    expect(mail.inbox).toEqual([1, 3]);
    expect(toastState.current).toMatchObject({ kind: 'err', text: gone });
  });

  it('archive from the pane and from the command bar', async () => {
    bridge({ ...base, archive_message: refuse });
    await archive(messages.get(2)!);
    expect(mail.inbox).toEqual([1, 3]);
    expect(toastState.current).toMatchObject({ kind: 'err', text: gone });
    expect(await commandBarRequest({ op: 'archive' }, open(1), 'QDesk')).toEqual({ ok: false, msg: gone });
    expect(mail.inbox).toEqual([3]);
  });
});
