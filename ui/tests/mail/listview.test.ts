// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { mail, messages } from '../../src/mail/mail.svelte';
import { bulkIds, listUi, shownMessage, shownRows, type RowMemo } from '../../src/mail/listview.svelte';
import { message } from '../shared/support';

const acct = (id: number) => ({ id, name: `a${id}`, email: `a${id}@x.test`, unread: 0 });
const NOW = new Date('2026-03-10T12:00:30Z');

afterEach(() => {
  messages.replace(new Map());
  mail.inbox = [];
  mail.accounts = [];
  mail.multi = [];
  listUi.threading = false;
});

describe('what a bulk action acts on', () => {
  it('takes the chosen rows, or with conversations grouped every message each row stands for', () => {
    mail.accounts = [acct(1)];
    const subjects = ['Re: Pallets', 'Lunch', 'Pallets', 'RE: pallets'];
    messages.replace(new Map(subjects.map((subject, i) => [i + 1, message(i + 1, { subject })])));
    mail.inbox = [1, 2, 3, 4];
    mail.multi = [1];
    expect(bulkIds('mail')).toEqual([1]);
    listUi.threading = true;
    expect(shownRows('mail', NOW).map((r) => [r.id, r.threadCount])).toEqual([
      [1, 3],
      [2, 1],
    ]);
    expect(bulkIds('mail')).toEqual([1, 3, 4]);
    // Narrowed to one account: the conversation as the list holds it.
    messages.patch(4, { account_id: 2 });
    mail.accountFilter = 1;
    expect(bulkIds('mail')).toEqual([1, 3]);
    mail.accountFilter = null;
  });
});

describe('shownRows with kept rows', () => {
  it('keeps a row while its record, the accounts and the minute stay, and builds it again when one changes', () => {
    mail.accounts = [acct(1), acct(2)];
    messages.replace(new Map([1, 2, 3].map((id) => [id, message(id, { account_id: id === 3 ? 2 : 1, date_ts: 1_773_100_000 + id })])));
    mail.inbox = [3, 2, 1];
    const memo: RowMemo = new WeakMap();
    const first = shownRows('mail', NOW, memo);
    expect(first.map((r) => r.id)).toEqual([3, 2, 1]);

    const again = shownRows('mail', new Date(NOW.getTime() + 20_000), memo);
    again.forEach((r, i) => expect(r).toBe(first[i]));

    messages.patch(2, { seen: true });
    const patched = shownRows('mail', NOW, memo);
    expect(patched[1]).not.toBe(first[1]);
    expect(patched[1]!.read).toBe(true);
    expect(patched[0]).toBe(first[0]);

    mail.accounts = [acct(2), acct(1)];
    const reordered = shownRows('mail', NOW, memo);
    expect(reordered[0]!.dot).toBe(first[2]!.dot);
    expect(reordered[0]).not.toBe(first[0]);

    const nextMinute = shownRows('mail', new Date(NOW.getTime() + 60_000), memo);
    expect(nextMinute[0]).not.toBe(reordered[0]);
    expect(nextMinute[0]).toEqual(reordered[0]);
  });
});

// What "this" is: the keys, the menus and the command bar act on the message the reading pane
// shows, never on a selection the list no longer shows.
describe('the message the reading pane shows', () => {
  const subjects: Record<number, string> = {
    1: 'Newsletter',
    2: 'Pallet labels',
    3: 'Re: Crates',
    4: 'Crates',
    5: 'Lunch',
  };
  it.each([
    ['the selection, listed', [1, 2], 2, false, 2],
    // Only the user moves the pane: a message the list no longer shows stays while held.
    ['the selection the list no longer shows, still held', [1, 4], 2, false, 2],
    ['the first row with nothing selected', [4, 1], null, false, 4],
    ['the selection over an empty list, still held', [], 2, false, 2],
    ['none over an empty list with nothing selected', [], null, false, null],
    ['the first row when the selection is held nowhere', [1, 4], 9, false, 1],
    ['a message of a grouped conversation that another row shows', [3, 1], 4, true, 4],
    ['a held message with conversations not grouped', [3, 1], 4, false, 4],
    // Let go of by the store: no other message until the user picks one.
    ['none when the selection left the store', [1, 4], 2, false, null, 2],
    ['none when it left a grouped list too', [3, 1], 5, true, null, 5],
    ['the selection when it came back', [1, 2], 2, false, 2, 2],
    ['the one the user picked after another left', [1, 4], 3, false, 3, 2],
  ] as const)('%s', (_name, ids, selected, threading, want, gone: number | null = null) => {
    messages.replace(new Map(Object.entries(subjects).map(([id, subject]) => [Number(id), message(Number(id), { subject })])));
    listUi.threading = threading;
    mail.gone = gone;
    const rows = ids.map((id) => ({ id, subject: subjects[id]! }));
    expect(shownMessage(rows, selected)).toBe(want);
    mail.gone = null;
  });
});
