// Recall: the stored memories and messages that matter for a text, by vector similarity when
// embeddings are available and by keyword overlap otherwise. Never fails: trouble degrades to
// keyword recall or nothing.
import type { Ipc } from './embeddings';
import type { MemoryDto } from '../shared/contract';
import type { MessageDto } from '../shared/mailrecords';

export const QUERY_LIMIT = 2000;

const STOP = new Set([
  'the', 'and', 'for', 'you', 'your', 'with', 'that', 'this', 'have', 'has', 'are', 'our', 'from', 'will',
  'not', 'was', 'were', 'they', 'them', 'their', 'about', 'into', 'out', 'can', 'could', 'would', 'should',
  're', 'fwd', 'been',
]);

export function queryWords(query: string): string[] {
  return query
    .toLowerCase()
    .replace(/[^a-z0-9@. ]/g, ' ')
    .split(/\s+/)
    .filter((w) => w.length > 3 && !STOP.has(w));
}

// Each query word found in the memory scores 1; a subject whose first word is a query word
// scores 2 more. Ties keep the stored order.
export function keywordRecall(memories: readonly MemoryDto[], query: string, k: number): MemoryDto[] {
  const words = queryWords(query);
  if (words.length === 0) return [];
  const wordSet = new Set(words);
  return memories
    .map((m, i) => {
      const hay = `${m.subject ?? ''} ${m.text ?? ''}`.toLowerCase();
      let score = words.filter((w) => hay.includes(w)).length;
      const first = (m.subject ?? '').trim().toLowerCase().split(/\s+/)[0] ?? '';
      if (first !== '' && wordSet.has(first)) score += 2;
      return { m, i, score };
    })
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.i - b.i)
    .slice(0, k)
    .map((s) => s.m);
}

async function embedQuery(ipc: Ipc, provider: string, query: string): Promise<number[] | null> {
  const [v] = await ipc.aiEmbed(provider, [query.slice(0, QUERY_LIMIT)]);
  return v && v.length > 0 ? v : null;
}

export async function recallMemories(ipc: Ipc, provider: string, query: string, k = 6): Promise<MemoryDto[]> {
  let all: MemoryDto[];
  try {
    all = (await ipc.listMemories()) as MemoryDto[];
  } catch {
    return [];
  }
  if (!Array.isArray(all) || all.length === 0) return [];
  try {
    const v = await embedQuery(ipc, provider, query);
    if (v) {
      const hits = (await ipc.searchMemories(v, k)) as MemoryDto[];
      if (Array.isArray(hits) && hits.length > 0) return hits;
    }
  } catch {
    // Embeddings unavailable: the keywords still find something.
  }
  return keywordRecall(all, query, k);
}

export async function searchByMeaning(ipc: Ipc, provider: string, query: string, k = 8): Promise<MessageDto[]> {
  try {
    const v = await embedQuery(ipc, provider, query);
    if (!v) return [];
    return await ipc.searchMessagesVector(v, k);
  } catch {
    return [];
  }
}

// A memory as the drafting prompts and the memory indicator show it.
export function memoryLine(m: Pick<MemoryDto, 'subject' | 'text'>): string {
  const subject = (m.subject ?? '').trim();
  return subject !== '' ? `${subject}: ${m.text}` : m.text;
}
