// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  createDebounce,
  fyiHeader,
  isNoReplySender,
  nothingNeedsAction,
  prepareButton,
  prepareCandidates,
  triageButton,
  triageDue,
  triageOrder,
  triageSplit,
  type PrepareRow,
} from '../../src/todos/strip';
import type { Clock } from '../../src/shared/clock';

describe('senders nobody answers', () => {
  it.each([
    ['noreply@shop.example', '', true],
    ['no-reply@shop.example', '', true],
    ['NoReply@Shop.example', '', true],
    ['do-not-reply@bank.example', '', true],
    ['donotreply@bank.example', '', true],
    ['donot-reply@bank.example', '', true],
    ['not_monitored@corp.example', '', true],
    ['not.monitored@corp.example', '', true],
    ['notmonitored@corp.example', '', true],
    ['mailer-daemon@mx.example', '', true],
    ['MAILERDAEMON@mx.example', '', true],
    ['notifications@github.example', '', true],
    ['news@paper.example', 'The Newsletter', true],
    ['bounces+123@mailchimp.example', '', true],
    ['x@em.sendgrid.example', '', true],
    ['update@app.example', '', true],
    ['updates@app.example', '', true],
    ['robot@app.example', 'Automated Reports', true],
    ['postmaster@mx.example', '', true],
    ['ann@list.example', 'Ann Berg via Sales', true],
    ['ann@example.com', 'Ann Berg', false],
    ['reply-desk@example.com', 'Help desk', false],
    ['updater@example.com', 'Uma Dater', false],
    ['olivia@example.com', 'Olivia Vialle', false],
    ['silvia@example.com', 'Silvia Ruiz', false],
  ])('%s "%s" → %s', (address, name, skipped) => expect(isNoReplySender(address, name)).toBe(skipped));

  it('stays linear on a long run of near-matches', () => {
    const text = 'no-no-no-'.repeat(50_000);
    expect(isNoReplySender(text, text)).toBe(false);
  });
});

const row = (n: number, over: Partial<PrepareRow> = {}): PrepareRow => ({
  key: `1:INBOX:${n}`,
  address: `person${n}@example.com`,
  name: `Person ${n}`,
  kind: null,
  ...over,
});

describe('prepared-reply candidates', () => {
  it('leaves out prepared, machine-sent, receipt, bill, summary and invitation rows, in list order', () => {
    const rows = [
      row(1),
      row(2, { address: 'noreply@shop.example' }),
      row(3, { kind: 'Receipt' }),
      row(4, { kind: 'Billing' }),
      row(5, { kind: 'Summary' }),
      row(6, { kind: 'Invite' }),
      row(7, { kind: 'Price request' }),
      row(8, { kind: 'Purchase order' }),
      row(9),
    ];
    const prepared = new Set(['1:INBOX:9']);
    expect(prepareCandidates(rows, (k) => prepared.has(k)).map((r) => r.key)).toEqual([
      '1:INBOX:1',
      '1:INBOX:7',
      '1:INBOX:8',
    ]);
  });
});

describe('the strip buttons', () => {
  it.each([
    [0, false, null, '✦ Prepare replies', true],
    [3, false, null, '✦ Prepare replies (3)', false],
    [9, false, null, '✦ Prepare replies (6)', false],
    [9, true, null, 'Preparing…', true],
    [9, true, [2, 6] as const, 'Preparing 2/6…', true],
  ])('%i candidates, preparing %s, progress %j → "%s", disabled %s', (n, preparing, progress, text, disabled) => {
    const b = prepareButton(n, preparing, progress, 'Iris');
    expect(b).toMatchObject({ text, disabled });
    expect(b.title).toBe(
      'Let Iris prepare replies to your action to-dos so a draft is waiting when you open them. You review, edit and send every one — nothing is ever sent automatically.',
    );
  });

  it.each([
    [false, '✦ Auto-triage'],
    [true, 'Auto-triage on'],
  ])('triage on %s → "%s", pressed when on', (on, text) => {
    expect(triageButton(on, 'Iris')).toMatchObject({ text, pressed: on });
    expect(triageButton(on, 'Iris').title).toBe(
      'Let Iris sort your to-dos — what needs action first, FYI (receipts, newsletters, senders you usually skip) collapsed below. Learns from what you skip and reply to. Nothing is hidden or sent.',
    );
  });
});

describe('the triage split', () => {
  it('puts unlabelled and "todo" rows first, "fyi" rows in the group below', () => {
    const labels = new Map([
      [1, 'fyi'],
      [2, 'todo'],
      [4, 'fyi'],
    ]);
    expect(triageSplit([1, 2, 3, 4], (id) => labels.get(id))).toEqual({ action: [2, 3], fyi: [1, 4] });
    const fyi = (id: number) => labels.get(id) === 'fyi';
    expect(triageOrder([1, 2, 3, 4], fyi, false)).toEqual([2, 3]);
    expect(triageOrder([1, 2, 3, 4], fyi, true)).toEqual([2, 3, 1, 4]);
  });

  it('every to-do FYI: no action rows, the line and a closed header', () => {
    const { action, fyi } = triageSplit([1, 2, 3], () => 'fyi');
    expect(action).toEqual([]);
    expect(nothingNeedsAction(fyi.length)).toBe('Nothing needs action — 3 FYI below.');
    expect(fyiHeader(fyi.length, false, 'Iris')).toEqual({
      text: '✦ 3 FYI you can skip',
      chevron: '▸',
      title: 'Iris thinks these are FYI — receipts, newsletters and senders you usually skip. Click to show.',
    });
    expect(fyiHeader(3, true, 'Iris')).toMatchObject({ chevron: '▾', title: expect.stringMatching(/Click to hide\.$/) });
  });
});

describe('triage runs', () => {
  const w = (shown: boolean, on: boolean, inboxRows: number) => ({ shown, on, inboxRows });
  it.each([
    ['the view opens with triage on', w(false, true, 5), w(true, true, 5), true],
    ['the first look at the view', null, w(true, true, 5), true],
    ['triage switched on in the view', w(true, false, 5), w(true, true, 5), true],
    ['the inbox grew', w(true, true, 5), w(true, true, 6), true],
    ['nothing changed', w(true, true, 5), w(true, true, 5), false],
    ['triage off', w(true, false, 5), w(true, false, 6), false],
    ['another view', w(false, true, 5), w(false, true, 6), false],
  ])('%s → due %s', (_what, before, now, due) => expect(triageDue(before, now)).toBe(due));

  it('runs 200 ms after the last schedule, a newer one replacing the pending one', () => {
    vi.useFakeTimers();
    try {
      const clock: Clock = {
        now: () => Date.now(),
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        setInterval: (fn, ms) => setInterval(fn, ms),
        clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
      };
      const run = vi.fn();
      const d = createDebounce(clock, 200, run);
      d.schedule();
      vi.advanceTimersByTime(150);
      d.schedule();
      vi.advanceTimersByTime(150);
      expect(run).not.toHaveBeenCalled();
      vi.advanceTimersByTime(50);
      expect(run).toHaveBeenCalledTimes(1);
      d.schedule();
      d.cancel();
      vi.advanceTimersByTime(500);
      expect(run).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
