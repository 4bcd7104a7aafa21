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
