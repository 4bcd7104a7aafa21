// The assistant's switches as the shell loaded them, and the full indexing run, which
// outlives the page that starts it.
import * as ipc from '../shared/ipc';
import { showToast } from '../shared/toast.svelte';
import { aiUnavailableMessage, isReady } from '../ai/ai';
import { embedPendingMemories, runFullIndex } from '../ai/embeddings';

export const assistant = $state({
  selfCritique: false,
  triageOn: false,
  autoPrepare: false,
  indexing: false,
  indexProgress: null as [number, number] | null,
});

export const settingOn = (v: string | null) => v === '1';

export function saveSwitch(key: 'triage_enabled' | 'tolvin_autoprepare', on: boolean): void {
  if (key === 'triage_enabled') assistant.triageOn = on;
  else assistant.autoPrepare = on;
  ipc.setSetting(key, on ? '1' : '0').catch((e) => console.error(`${key}:`, e));
}

export function loadIndexProgress(): void {
  ipc.embeddingProgress().then(
    (p) => (assistant.indexProgress = p),
    (e) => console.error('embedding_progress:', e),
  );
}

// Starts the run, or stops it after the batch in progress.
export async function toggleIndexing(provider: string, agentName: string): Promise<void> {
  if (assistant.indexing) {
    assistant.indexing = false;
    return;
  }
  if (!(await isReady(provider))) {
    showToast('err', aiUnavailableMessage(provider, agentName));
    return;
  }
  assistant.indexing = true;
  try {
    await runFullIndex(
      ipc,
      provider,
      () => !assistant.indexing,
      (p) => (assistant.indexProgress = p),
    );
  } catch (e) {
    console.error('indexing:', e);
  } finally {
    assistant.indexing = false;
  }
}

// A fact the user told the command bar: kept as theirs, then embedded in the background.
export async function rememberFact(provider: string, subject: string, fact: string): Promise<boolean> {
  try {
    await ipc.saveMemories([{ category: 'fact', subject, text: fact, source: 'you' }]);
  } catch (e) {
    console.error('save_memories:', e);
    return false;
  }
  void isReady(provider).then((ready) => {
    if (ready) void embedPendingMemories(ipc, provider);
  });
  return true;
}
