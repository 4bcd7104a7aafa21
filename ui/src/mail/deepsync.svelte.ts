// Deep synchronisation, started from the assistant page: progress is subscribed only
// while it runs.
import * as ipc from '../shared/ipc';
import { loadInboxes } from './mail.svelte';

export const deepSyncState = $state({ running: false, status: '' });

export async function runDeepSync(): Promise<void> {
  if (!ipc.isDesktop() || deepSyncState.running) return;
  deepSyncState.running = true;
  deepSyncState.status = 'Starting deep sync…';
  let unlisten: ipc.Unlisten | null = null;
  let failed = false;
  try {
    unlisten = await ipc.onDeepSyncProgress((p) => {
      deepSyncState.status = p.done
        ? 'Finishing up…'
        : `Syncing ${String(p.account ?? '')} · ${String(p.folder ?? '')} (${String(p.index ?? '')}/${String(p.total ?? '')})…`;
    });
    const n = Number(await ipc.deepSync());
    deepSyncState.status = `Done — ${n.toLocaleString()} messages mirrored locally.`;
    void loadInboxes(false);
  } catch (e) {
    failed = true;
    deepSyncState.status = `Deep sync failed: ${e instanceof Error ? e.message : String(e)}`;
  } finally {
    unlisten?.();
    deepSyncState.running = false;
    // A failure names what was not stored: it stays until the next run.
    if (!failed) {
      setTimeout(() => {
        if (!deepSyncState.running) deepSyncState.status = '';
      }, 4000);
    }
  }
}
