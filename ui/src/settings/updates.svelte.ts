// Update check, install and the seen marker, shared by the badge and the Updates card.
import * as ipc from '../shared/ipc';
import { stripErrorPrefix } from '../shared/text';
import { showToast } from '../shared/toast.svelte';
import type { ReleaseNote } from '../shared/contract';

export const updates = $state({
  info: null as ReleaseNote | null,
  checkedAt: 0,
  error: '',
  checking: false,
  installing: false,
  seenVersion: '',
  currentVersion: '',
});

export async function checkForUpdates(userAsked = false): Promise<void> {
  if (!ipc.isDesktop() || updates.checking) return;
  updates.checking = true;
  try {
    const r = await ipc.checkUpdate();
    updates.info = r?.version ? r : null;
    updates.checkedAt = Date.now();
    updates.error = '';
    if (userAsked && !updates.info) {
      showToast('ok', `You're on the latest version (${updates.currentVersion}).`);
    }
  } catch (e) {
    updates.error = stripErrorPrefix(e);
    if (userAsked) showToast('err', "Couldn't check for updates just now.");
  } finally {
    updates.checking = false;
  }
}

export async function installUpdate(): Promise<void> {
  if (updates.installing || !updates.info) return;
  updates.installing = true;
  showToast('ok', "Downloading the update — the app will restart when it's ready.");
  try {
    await ipc.installUpdate();
  } catch (e) {
    showToast('err', `Couldn't install the update — ${stripErrorPrefix(e)}`);
  } finally {
    updates.installing = false;
  }
}

// The Updates heading was seen: remember the shown version once.
export function markUpdateSeen(): void {
  const v = updates.info?.version;
  if (!v || v === updates.seenVersion) return;
  updates.seenVersion = v;
  if (ipc.isDesktop()) {
    ipc.setSetting('update_seen_version', v).catch((e) => console.error('update_seen_version:', e));
  }
}
