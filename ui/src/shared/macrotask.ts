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
