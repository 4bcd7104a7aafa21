// @vitest-environment node
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { initialLoad } from '../../src/shell/startup';
import { realClock } from '../../src/shared/clock';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function run(answers: boolean[]) {
  const log: string[] = [];
  const reloads: boolean[] = [];
  let i = 0;
  const done = initialLoad(
    async (sync) => {
      reloads.push(sync);
      return sync ? true : (answers[i++] ?? false);
    },
    (l) => void log.push(l),
    true,
    realClock,
  );
  await vi.advanceTimersByTimeAsync(20_000);
  return { result: await done, log, reloads };
}

it('retries every 400 ms until the back end answers, then reloads with synchronisation', async () => {
  const r = await run([false, false, true]);
  expect(r.result).toBe(3);
  expect(r.log).toEqual([
    'initialLoad attempt 1',
    'initialLoad attempt 2',
    'initialLoad attempt 3',
    'initialLoad ok on attempt 3',
  ]);
  expect(r.reloads).toEqual([false, false, false, true]);
});

it('gives up after twelve tries', async () => {
  const r = await run([]);
  expect(r.result).toBeNull();
  expect(r.log).toHaveLength(13);
  expect(r.log[11]).toBe('initialLoad attempt 12');
  expect(r.log[12]).toBe('initialLoad gave up after 12 attempts');
  expect(r.reloads.every((s) => !s)).toBe(true);
});

it('waits 400 ms between tries', async () => {
  const log: string[] = [];
  void initialLoad(async () => false, (l) => void log.push(l), true, realClock);
  await vi.advanceTimersByTimeAsync(0);
  expect(log).toEqual(['initialLoad attempt 1']);
  await vi.advanceTimersByTimeAsync(399);
  expect(log).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(1);
  expect(log).toEqual(['initialLoad attempt 1', 'initialLoad attempt 2']);
});

it('outside the program loads once and logs nothing', async () => {
  const log: string[] = [];
  const reload = vi.fn(async () => true);
  expect(await initialLoad(reload, (l) => void log.push(l), false, realClock)).toBe(1);
  expect(reload).toHaveBeenCalledTimes(1);
  expect(log).toEqual([]);
});
