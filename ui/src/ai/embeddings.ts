// Embedding the stored texts the assistant recalls from: memories after each change and
// messages in batches. Never fails: trouble counts as nothing embedded.
export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export const MESSAGE_TEXT_LIMIT = 2000;

type QueueRow = [number, string];

async function embedQueue(
  invoke: Invoke,
  provider: string,
  rows: QueueRow[],
  store: string,
  cut: number | null,
): Promise<number> {
  if (rows.length === 0) return 0;
  let vectors: number[][];
  try {
    vectors = await invoke<number[][]>('ai_embed', {
      provider,
      texts: rows.map(([, text]) => (cut === null ? text : text.slice(0, cut))),
    });
  } catch (e) {
    console.error('ai_embed:', e);
    return 0;
  }
  if (!Array.isArray(vectors)) return 0;
  let stored = 0;
  const pairs = rows.slice(0, vectors.length).map((row, i) => [row[0], vectors[i]] as const);
  for (const [id, vector] of pairs) {
    try {
      await invoke(store, { id, vector });
      stored++;
    } catch (e) {
      // One row that cannot be stored leaves the others.
      console.error(`${store}:`, e);
    }
  }
  return stored;
}

async function queue(invoke: Invoke, cmd: string, args?: Record<string, unknown>): Promise<QueueRow[]> {
  try {
    const rows = await invoke<QueueRow[]>(cmd, args);
    return Array.isArray(rows) ? rows : [];
  } catch (e) {
    console.error(`${cmd}:`, e);
    return [];
  }
}

export async function embedPendingMemories(invoke: Invoke, provider: string): Promise<number> {
  const rows = await queue(invoke, 'memories_needing_embedding');
  return embedQueue(invoke, provider, rows, 'set_memory_embedding', null);
}

export async function embedMessageBatch(invoke: Invoke, provider: string, batch = 64): Promise<number> {
  const rows = await queue(invoke, 'messages_needing_embedding', { limit: batch });
  return embedQueue(invoke, provider, rows, 'set_message_embedding', MESSAGE_TEXT_LIMIT);
}

export const FULL_INDEX_BATCH = 100;
export const FULL_INDEX_MAX_BATCHES = 8000;

// The full indexing run: batches until one embeds nothing, the run is stopped, or the cap;
// the progress pair is read again after each batch. The batch in progress always completes.
export async function runFullIndex(
  invoke: Invoke,
  provider: string,
  stopped: () => boolean,
  onProgress: (pair: [number, number]) => void,
): Promise<void> {
  for (let i = 0; i < FULL_INDEX_MAX_BATCHES && !stopped(); i++) {
    const n = await embedMessageBatch(invoke, provider, FULL_INDEX_BATCH);
    try {
      const pair = await invoke<[number, number]>('embedding_progress');
      if (Array.isArray(pair)) onProgress(pair);
    } catch (e) {
      console.error('embedding_progress:', e);
    }
    if (n === 0) return;
  }
}
