// Whether outreach is sending, by the back end's one rule (a sequence active, outreach not
// paused, its sending inbox connected): the sidebar flags Outreach "Live" only then. Read again
// after whatever may change it; the latest answer wins.
import * as ipc from './ipc';

export const outreachLive = $state({ live: false });

let asked = 0;

export async function refreshOutreachLive(): Promise<void> {
  const n = ++asked;
  try {
    const live = await ipc.outreachLive();
    if (n === asked) outreachLive.live = live === true;
  } catch (e) {
    console.error('outreach_live:', e);
  }
}
