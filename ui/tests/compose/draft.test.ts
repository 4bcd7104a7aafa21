import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { realClock } from '../../src/shared/clock';
import type { DraftInput } from '../../src/compose/rules';
import { createDraftKeeper } from '../../src/compose/draft';

function rig(opts: { content?: boolean; saveFails?: boolean; slowSave?: boolean; id?: number | null } = {}) {
  const saves: (number | null)[] = [];
  const deletes: number[] = [];
  let content = opts.content ?? true;
  let release: (() => void) | null = null;
  const keeper = createDraftKeeper(
    {
      clock: realClock,
      desktop: true,
      hasContent: () => content,
      current: () => ({ subject: 's' }) as DraftInput,
      saveDraft: async (d) => {
        saves.push(d.id);
        if (opts.slowSave) await new Promise<void>((r) => (release = r));
        if (opts.saveFails) throw new Error('disk full');
        return 41;
      },
      deleteDraft: async (id) => void deletes.push(id),
      draftsChanged: vi.fn(),
      log: () => {},
    },
    opts.id ?? null,
  );
  return {
    keeper,
    saves,
    deletes,
    setContent: (c: boolean) => (content = c),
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

  it('skips while a save is in flight and when there is no content', async () => {
    const r = rig({ slowSave: true });
    r.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    r.keeper.changed();
    await vi.advanceTimersByTimeAsync(1200);
    expect(r.saves).toEqual([null]);
    r.release();
    await vi.advanceTimersByTimeAsync(0);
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
