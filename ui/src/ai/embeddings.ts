// Embedding the stored texts the assistant recalls from: memories after each change and
// messages in batches. Never fails: trouble counts as nothing embedded.
import type * as IpcWrappers from '../shared/ipc';
import type { CommandAnswers } from '../shared/contract';

// The back end's calls as the assistant's parts are handed them (the wrappers of shared/ipc;
// the tests hand the same wrappers over a fake bridge).
export type Ipc = typeof IpcWrappers;

export const MESSAGE_TEXT_LIMIT = 2000;

type QueueRow = CommandAnswers['messages_needing_embedding'][number];

async function embedQueue(
  ipc: Ipc,
  provider: string,
  rows: QueueRow[],
  store: { name: string; save: (id: number, vector: number[]) => Promise<unknown> },
  cut: number | null,
): Promise<number> {
  if (rows.length === 0) return 0;
  let vectors: number[][];
  try {
    vectors = await ipc.aiEmbed(
      provider,
      rows.map(([, text]) => (cut === null ? text : text.slice(0, cut))),
    );
  } catch (e) {
    console.error('ai_embed:', e);
    return 0;
  }
  let stored = 0;
  const pairs = rows.slice(0, vectors.length).map((row, i) => [row[0], vectors[i]!] as const);
  for (const [id, vector] of pairs) {
    try {
      await store.save(id, vector);
      stored++;
    } catch (e) {
      // One row that cannot be stored leaves the others.
      console.error(`${store.name}:`, e);
    }
  }
  return stored;
}

async function queue(name: string, read: () => Promise<QueueRow[]>): Promise<QueueRow[]> {
  try {
    return await read();
  } catch (e) {
    console.error(`${name}:`, e);
    return [];
  }
}

export async function embedPendingMemories(ipc: Ipc, provider: string): Promise<number> {
  const rows = await queue('memories_needing_embedding', () => ipc.memoriesNeedingEmbedding());
  const store = { name: 'set_memory_embedding', save: ipc.setMemoryEmbedding };
  return embedQueue(ipc, provider, rows, store, null);
}

export async function embedMessageBatch(ipc: Ipc, provider: string, batch = 64): Promise<number> {
  const rows = await queue('messages_needing_embedding', () => ipc.messagesNeedingEmbedding(batch));
  const store = { name: 'set_message_embedding', save: ipc.setMessageEmbedding };
  return embedQueue(ipc, provider, rows, store, MESSAGE_TEXT_LIMIT);
}

export const FULL_INDEX_BATCH = 100;
export const FULL_INDEX_MAX_BATCHES = 8000;

// The full indexing run: batches until one embeds nothing, the run is stopped, or the cap;
// the progress pair is read again after each batch. The batch in progress always completes.
export async function runFullIndex(
  ipc: Ipc,
  provider: string,
  stopped: () => boolean,
  onProgress: (pair: [number, number]) => void,
): Promise<void> {
  for (let i = 0; i < FULL_INDEX_MAX_BATCHES && !stopped(); i++) {
    const n = await embedMessageBatch(ipc, provider, FULL_INDEX_BATCH);
    try {
      onProgress(await ipc.embeddingProgress());
    } catch (e) {
      console.error('embedding_progress:', e);
    }
    if (n === 0) return;
  }
}
