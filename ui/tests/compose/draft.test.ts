// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { realClock } from '../../src/shared/clock';
import type { AttachmentInput, DraftInput } from '../../src/compose/rules';
import { createDraftKeeper, type DraftChanges } from '../../src/compose/draft';

type Att = AttachmentInput;
const file = (name: string): Att => ({ filename: name, mime: 'text/plain', data_b64: `${name}-data` });

function rig(
  opts: { content?: boolean; saveFails?: boolean; slowSave?: boolean; id?: number | null; stored?: Att[] } = {},
) {
  const saves: (number | null)[] = [];
  const changes: DraftChanges[] = [];
  const staged: string[] = [];
  const deletes: number[] = [];
  let content = opts.content ?? true;
  let fail = opts.saveFails ?? false;
  let release: (() => void) | null = null;
  const draft: DraftInput = { id: null, account_id: 1, to: 'b@x.test', cc: null, bcc: null, subject: 's', body: 'b', html: '<p>b</p>', in_reply_to: null, attachments: [] };
  const keeper = createDraftKeeper(
    {
      clock: realClock,
      desktop: true,
      hasContent: () => content,
      current: () => ({ ...draft, attachments: [...draft.attachments] }),
      saveChanges: async (c) => {
        saves.push(c.id);
        changes.push(c);
        if (opts.slowSave) await new Promise<void>((r) => (release = r));
        if (fail) throw new Error('disk full');
        return 41;
      },
      stageAttachment: async (a) => {
        staged.push(a.filename);
        return 100 + staged.length;
      },
      deleteDraft: async (id) => void deletes.push(id),
      draftsChanged: vi.fn(),
      log: () => {},
    },
    opts.id ?? null,
    opts.stored ?? null,
  );
  return {
    keeper,
    saves,
    changes,
    staged,
    deletes,
    draft,
    setContent: (c: boolean) => (content = c),
    setFail: (f: boolean) => (fail = f),
    release: () => release?.(),
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('autosave', () => {
  it('saves once per pause, keeping the id it got', async () => {
    const r = rig();
    for (let i = 0; i < 5; i++) {
      r.keeper.changed();
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(r.saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(700);
    expect(r.saves).toEqual([null]);
    r.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    expect(r.saves).toEqual([null, 41]);
    expect(r.keeper.saved).toBe(true);
  });

  it('saves what changed during a save once it ends, and nothing without content', async () => {
    const r = rig({ slowSave: true });
    r.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    r.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    r.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    expect(r.saves).toEqual([null]);
    r.release();
    await vi.advanceTimersByTimeAsync(0);
    // The changes whose pauses came while the first save was on its way: one save, at once.
    expect(r.saves).toEqual([null, 41]);
    r.release();
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.saves).toEqual([null, 41]);
    // Also after a failed save.
    const f = rig({ slowSave: true, saveFails: true });
    f.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    f.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    f.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(f.saves).toEqual([null, null]);
    // Handing over while a save came due drops it.
    const h = rig({ slowSave: true });
    h.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    h.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    const id = h.keeper.handOver();
    h.release();
    expect(await id).toBe(41);
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.saves).toEqual([null]);
    const e = rig({ content: false });
    e.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    expect(e.saves).toEqual([]);
  });
});

describe('save and close', () => {
  it.each([
    ['content is saved', { content: true }, { close: true }, [null], []],
    ['no content drops the stored draft', { content: false, id: 7 }, { close: true }, [], [7]],
    ['a failed save keeps the window open', { saveFails: true }, { close: false, error: "Couldn't save the draft — disk full" }, [null], []],
  ])('%s', async (_n, opts, want, saves, deletes) => {
    const r = rig(opts);
    expect(await r.keeper.saveAndClose()).toEqual(want);
    expect(r.saves).toEqual(saves);
    expect(r.deletes).toEqual(deletes);
  });

  it('a pending autosave is stopped', async () => {
    const r = rig();
    r.keeper.changed();
    await r.keeper.saveAndClose();
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.saves).toEqual([null]);
  });
});

describe('handing over to Send or Schedule', () => {
  it.each([
    ['a first save on its way: its new id', { slowSave: true }, 41],
    ['a first save that fails on its way: no draft', { slowSave: true, saveFails: true }, null],
    ['an update on its way: the same id', { slowSave: true, id: 7 }, 41],
  ])('%s', async (_n, opts, want) => {
    const r = rig(opts);
    r.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    expect(r.saves).toHaveLength(1);
    let got: number | null | undefined;
    const p = r.keeper.handOver().then((id) => (got = id));
    await vi.advanceTimersByTimeAsync(0);
    expect(got).toBeUndefined();
    r.release();
    await p;
    expect(got).toBe(want);
  });

  it('saves nothing after it, whatever changes', async () => {
    const r = rig();
    r.keeper.changed();
    expect(await r.keeper.handOver()).toBeNull();
    r.keeper.changed();
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.saves).toEqual([]);
  });
});

describe('what a save carries', () => {
  const saveNow = async (r: ReturnType<typeof rig>) => {
    r.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
  };

  it('sends a file once, when added, and names it afterwards', async () => {
    const r = rig();
    const a = file('a.pdf');
    r.draft.attachments.push(a);
    r.keeper.attachmentAdded(a);
    expect(r.staged).toEqual(['a.pdf']);
    await saveNow(r);
    expect(r.changes[0]).toMatchObject({ id: null, body: 'b', html: '<p>b</p>', attachments: [{ upload: 101 }], kept: [] });

    // Only the subject changed: the body, the HTML and the file stay as stored.
    r.draft.subject = 'new';
    await saveNow(r);
    expect(r.changes[1]).toMatchObject({ id: 41, subject: 'new', body: '', html: null, attachments: [], kept: ['body', 'html', 'attachments'] });

    // A second file: the first is kept by its place, the second sent once.
    const b = file('b.csv');
    r.draft.attachments.push(b);
    r.keeper.attachmentAdded(b);
    r.draft.body = 'b2';
    await saveNow(r);
    expect(r.changes[2]).toMatchObject({ body: 'b2', attachments: [{ keep: 0 }, { upload: 102 }], kept: ['html'] });

    // The first removed: the second is kept from its new place in the row.
    r.draft.attachments.shift();
    await saveNow(r);
    expect(r.changes[3]).toMatchObject({ attachments: [{ keep: 1 }], kept: ['body', 'html'] });
    expect(r.staged).toEqual(['a.pdf', 'b.csv']);
  });

  it('sends a file it was never told about (a forward) on the save that needs it', async () => {
    const r = rig();
    r.draft.attachments.push(file('fwd.eml'));
    await saveNow(r);
    expect(r.staged).toEqual(['fwd.eml']);
    expect(r.changes[0]!.attachments).toEqual([{ upload: 101 }]);
  });

  it('keeps the files of a draft opened from the list', async () => {
    const stored = [file('a'), file('b')];
    const r = rig({ id: 9, stored });
    r.draft.attachments.push(...stored.map((a) => ({ ...a })));
    await saveNow(r);
    // The text is not known yet; the files are.
    expect(r.changes[0]).toMatchObject({ id: 9, body: 'b', attachments: [], kept: ['attachments'] });
    expect(r.staged).toEqual([]);
  });

  it('carries everything again after a failed save', async () => {
    const r = rig();
    const a = file('a');
    r.draft.attachments.push(a);
    r.keeper.attachmentAdded(a);
    await saveNow(r);
    r.setFail(true);
    r.draft.subject = 'x';
    await saveNow(r);
    r.setFail(false);
    r.draft.subject = 'y';
    await saveNow(r);
    expect(r.changes[2]).toMatchObject({ id: 41, body: 'b', html: '<p>b</p>', kept: [] });
    // The file is sent again, in case the failed save took it.
    expect(r.changes[2]!.attachments).toEqual([{ upload: 102 }]);
  });
});
