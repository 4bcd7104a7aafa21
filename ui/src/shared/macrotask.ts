// Resolves after the tasks already queued have run: how sliced work gives the page's thread
// back (a message port is not throttled the way a 0 ms timer is).
export function macrotask(): Promise<void> {
  return new Promise((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      ch.port1.close();
      resolve();
    };
    ch.port2.postMessage(null);
  });
}

// A value handed on in the next task: a list of thousands is parsed in the task its answer
// arrives in, and a screen that takes it one task later never holds the window for the parse
// and the redraw it causes together.
export const nextTask = <T>(v: T): Promise<T> => macrotask().then(() => v);

// A check for sliced work: `await slice()` where the work may stop gives the thread back
// through `pause` once `sliceMs` have passed since the slice began.
export function timeSlices(sliceMs: number, pause: () => Promise<void>): () => Promise<void> {
  let start = performance.now();
  return async () => {
    if (performance.now() - start < sliceMs) return;
    await pause();
    start = performance.now();
  };
}
