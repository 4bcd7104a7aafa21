// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { realClock } from '../../src/shared/clock';
import type { SendInput } from '../../src/compose/rules';
import { createSender, type Reopen, type SendDeps } from '../../src/compose/send';

const input = (subject = 's', extra: Partial<SendInput> = {}): SendInput => ({
  account_id: 1,
  to: 'Ann <ann@x.org>',
  cc: 'c@x.org',
  bcc: null,
  subject,
  body: 'hello',
  html: '<p>hello</p>',
  in_reply_to: null,
  attachments: [{ filename: 'a.txt', mime: 'text/plain', data_b64: 'aGk=' }],
  ...extra,
});

function rig(opts: { windowBusy?: boolean; failSends?: number[]; failSchedules?: number[]; confirm?: boolean } = {}) {
  const log: string[] = [];
  const sent: SendInput[] = [];
  const scheduled: [SendInput, number][] = [];
  const reopened: Reopen[] = [];
  const toasts: [string, string][] = [];
  const pendingTexts: (string | null)[] = [];
  const drafts: { id: number | null; subject: string }[] = [];
  const deleted: number[] = [];
  let undoButton: (() => void) | null = null;
  let sendCount = 0;
  let schedCount = 0;
  const deps: SendDeps = {
    clock: realClock,
    sendMessage: vi.fn(async (i: SendInput) => {
      sendCount += 1;
      if (opts.failSends?.includes(sendCount)) throw new Error('smtp down');
      sent.push(i);
    }),
    scheduleMessage: vi.fn(async (i: SendInput, at: number) => {
      schedCount += 1;
      if (opts.failSchedules?.includes(schedCount)) throw new Error('store busy');
      scheduled.push([i, at]);
    }),
    saveDraft: vi.fn(async (d) => {
      drafts.push({ id: d.id, subject: d.subject });
      return d.id ?? 77;
    }),
    deleteDraft: vi.fn(async (id: number) => {
      deleted.push(id);
    }),
    finalizeTolvinDraft: vi.fn(async () => {}),
    markAnswered: vi.fn(async () => {}),
    markRead: vi.fn(async () => {}),
    reopen: (r) => {
      if (opts.windowBusy) return false;
      reopened.push(r);
      return true;
    },
    toast: (kind, text) => toasts.push([kind, text]),
    pending: (text, undo) => {
      pendingTexts.push(text);
      undoButton = undo ? undo.run : text === null ? null : undoButton;
    },
    confirm: vi.fn(async () => opts.confirm ?? true),
    log: (m) => log.push(m),
    draftsChanged: vi.fn(),
    scheduledChanged: vi.fn(),
    afterSend: vi.fn(),
  };
  const sender = createSender(deps);
  return {
    deps, sender, sent, scheduled, reopened, toasts, pendingTexts, drafts, deleted, log,
    undo: () => undoButton?.(),
    get undoShown() { return undoButton !== null; },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('undo window', () => {
  it('undo within 6 s sends nothing and reopens with the attachments and draft', async () => {
    const r = rig();
    await r.sender.submit(input(), { tolvinDraftId: 5, inserted: true }, null, 9, null);
    expect(r.pendingTexts).toEqual(['Sending…']);
    await vi.advanceTimersByTimeAsync(5900);
    r.undo();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(r.sent).toEqual([]);
    expect(r.reopened).toHaveLength(1);
    expect(r.reopened[0]!.input.attachments[0]!.filename).toBe('a.txt');
    expect(r.reopened[0]!).toMatchObject({ tolvinDraftId: 5, draftId: 9 });
    expect(r.undoShown).toBe(false);
  });

  it('after 6 s one send goes, the draft is deleted and the reply is marked', async () => {
    const r = rig();
    const ref = { account_id: 1, folder: 'INBOX', uid: 4 };
    await r.sender.submit(input('Re: x', { in_reply_to: '<m@x>' }), { tolvinDraftId: 5, inserted: false }, null, 9, ref);
    await vi.advanceTimersByTimeAsync(5999);
    expect(r.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.sent).toHaveLength(1);
    expect(r.toasts).toContainEqual(['ok', 'Message sent ✓']);
    expect(r.deleted).toEqual([9]);
    expect(r.deps.finalizeTolvinDraft).toHaveBeenCalledWith(5, 'hello', false);
    expect(r.deps.markAnswered).toHaveBeenCalledWith(ref);
    expect(r.deps.markRead).toHaveBeenCalledWith(ref);
    expect(r.undoShown).toBe(false);
    r.undo();
    expect(r.reopened).toEqual([]);
  });

  it('a reply target is ignored when the input carries no In-Reply-To', async () => {
    const r = rig();
    await r.sender.submit(input(), null, null, null, { account_id: 1, folder: 'INBOX', uid: 4 });
    await vi.advanceTimersByTimeAsync(6000);
    expect(r.deps.markAnswered).not.toHaveBeenCalled();
  });

  it('a second submit sends the first at once and starts its own window', async () => {
    const r = rig();
    await r.sender.submit(input('first'), null, null, null, null);
    await vi.advanceTimersByTimeAsync(2000);
    await r.sender.submit(input('second'), null, null, null, null);
    expect(r.sent.map((i) => i.subject)).toEqual(['first']);
    await vi.advanceTimersByTimeAsync(5999);
    expect(r.sent.map((i) => i.subject)).toEqual(['first']);
    r.undo();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(r.sent.map((i) => i.subject)).toEqual(['first']);
    expect(r.reopened.map((x) => x.input.subject)).toEqual(['second']);
  });

  it('a failed send reopens with everything', async () => {
    const r = rig({ failSends: [1] });
    await r.sender.submit(input(), { tolvinDraftId: 5, inserted: true }, null, 9, null);
    await vi.advanceTimersByTimeAsync(6000);
    expect(r.toasts).toEqual([['err', 'Send failed — reopened your draft']]);
    expect(r.reopened[0]).toEqual({ input: input(), tolvinDraftId: 5, draftId: 9 });
    expect(r.deleted).toEqual([]);
  });
});

describe('individual sends', () => {
  const people = ['a@x.org', 'B <b@x.org>', 'c@x.org'];
  it.each([
    ['all go', [], 'ok', 'Sent 3 of 3 individual emails ✓', [9]],
    ['the second fails', [2], 'err', 'Sent 2 of 3 individual emails — some failed', [9]],
    ['none go', [1, 2, 3], 'err', 'Sent 0 of 3 individual emails — some failed', []],
  ])('%s', async (_n, fail, kind, text, deleted) => {
    const r = rig({ failSends: fail });
    await r.sender.submit(input('s', { in_reply_to: '<m@x>' }), null, people, 9, null);
    expect(r.deps.confirm).toHaveBeenCalledWith(
      "Send this message individually to 3 people? Each gets their own copy. This can't be undone.",
    );
    for (const i of r.sent) expect(i).toMatchObject({ cc: null, bcc: null, in_reply_to: null });
    expect(r.toasts).toEqual([[kind, text]]);
    expect(r.deleted).toEqual(deleted);
    expect(r.pendingTexts[0]).toBe('Sending 0/3…');
  });

  it('"no" reopens with the individual list', async () => {
    const r = rig({ confirm: false });
    await r.sender.submit(input(), null, ['a@x.org'], 9, null);
    expect(r.sent).toEqual([]);
    expect(r.reopened[0]).toMatchObject({ individualTo: ['a@x.org'], draftId: 9 });
  });
});

describe('scheduling', () => {
  it('an individual schedule stores one row per recipient', async () => {
    const r = rig();
    await r.sender.schedule(input(), 1_900_000_000, null, 9, ['a@x.org', 'b@x.org', 'c@x.org']);
    expect(r.scheduled.map(([i, at]) => [i.to, i.cc, i.bcc, at])).toEqual([
      ['a@x.org', null, null, 1_900_000_000],
      ['b@x.org', null, null, 1_900_000_000],
      ['c@x.org', null, null, 1_900_000_000],
    ]);
    expect(r.deleted).toEqual([9]);
    expect(r.toasts[0]![1]).toMatch(/^Scheduled for /);
  });

  it('a failure part-way reopens with the recipients not yet scheduled', async () => {
    const r = rig({ failSchedules: [2] });
    await r.sender.schedule(input(), 1_900_000_000, null, 9, ['a@x.org', 'b@x.org', 'c@x.org']);
    expect(r.scheduled).toHaveLength(1);
    expect(r.reopened[0]).toMatchObject({ individualTo: ['b@x.org', 'c@x.org'], draftId: 9 });
    expect(r.toasts).toEqual([['err', "Couldn't schedule — reopened your draft"]]);
    expect(r.deleted).toEqual([]);
  });
});

describe('a reopen meeting a busy window keeps the message as a draft', () => {
  it.each([
    ['a failed send', 'Send failed — saved to Drafts'],
    ['a failed schedule', "Couldn't schedule — saved to Drafts"],
    ['an undo', 'Not sent — saved to Drafts'],
  ])('%s', async (what, text) => {
    const r = rig({ windowBusy: true, failSends: [1], failSchedules: [1] });
    if (what === 'a failed schedule') {
      await r.sender.schedule(input('kept'), 1_900_000_000, null, 9);
    } else {
      await r.sender.submit(input('kept'), null, null, 9, null);
      if (what === 'an undo') r.undo();
      await vi.advanceTimersByTimeAsync(6000);
    }
    expect(r.drafts).toEqual([{ id: 9, subject: 'kept' }]);
    expect(r.toasts).toEqual([['err', text]]);
    expect(r.reopened).toEqual([]);
  });
});
