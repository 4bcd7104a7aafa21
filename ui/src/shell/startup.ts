// The first load: the back end's store may not be open when the page first paints, so
// the reload is tried up to 12 times, 400 ms apart, each try in the debug log.
import { sleep, realClock, type Clock } from '../shared/clock';

export const INITIAL_LOAD_TRIES = 12;

export async function initialLoad(
  reload: (sync: boolean) => Promise<boolean>,
  log: (line: string) => Promise<void> | void,
  desktop: boolean,
  clock: Clock = realClock,
): Promise<number | null> {
  if (!desktop) {
    await reload(false);
    return 1;
  }
  // A try's log line is not waited for: the first try's reads go out before the start-up's
  // other commands, and the back end answers in turn.
  for (let n = 1; n <= INITIAL_LOAD_TRIES; n++) {
    void log(`initialLoad attempt ${n}`);
    if (await reload(false)) {
      await log(`initialLoad ok on attempt ${n}`);
      mark('qd:initial-load-ok', n);
      void reload(true);
      return n;
    }
    if (n < INITIAL_LOAD_TRIES) await sleep(400, clock);
  }
  await log(`initialLoad gave up after ${INITIAL_LOAD_TRIES} attempts`);
  return null;
}

// Marks the first frame painted after this call (the benchmarks read it): the next frame's
// callback runs before that frame paints, the one after it once it has.
export function markAfterPaint(name: string) {
  if (typeof requestAnimationFrame === 'undefined') return;
  requestAnimationFrame(() => requestAnimationFrame(() => mark(name, 0)));
}

// Marks the page's own milestones for the start-up benchmark; detail is the try number.
function mark(name: string, detail: number) {
  try {
    performance.mark(name, { detail });
  } catch {
    // marks are diagnostics only
  }
}
