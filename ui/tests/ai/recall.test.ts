import { describe, expect, it } from 'vitest';
import { keywordRecall, recallMemories, searchByMeaning } from '../../src/ai/recall';
import type { MemoryDto } from '../../src/shared/contract';
import { ipcOver } from '../shared/support';

const m = (id: number, subject: string, text: string): MemoryDto => ({ id, category: 'fact', subject, text, source: 'sent' });

describe('keyword recall', () => {
  const stored = [m(1, 'Shipping', 'Acme ships pallets weekly'), m(2, 'Acme Corp', 'prefers invoices by mail'), m(3, '', 'the office opens at nine')];
  it.each([
    ['a company first in a subject ranks first', 'question from acme about pallets', [2, 1]],
    ['short and stop words find nothing', 'the and for you', []],
    ['punctuation splits words', 'INVOICES!!! (office)', [2, 3]],
    ['k cuts the list', 'acme pallets invoices office', [2, 1]],
  ])('%s', (_what, query, ids) => {
    expect(keywordRecall(stored, query, 2).map((x) => x.id)).toEqual(ids);
  });
});

describe('recall through the back end', () => {
  it.each([
    ['no memories: no embedding request', [], () => [[1]], () => [m(9, 'x', 'y')], [], ['list_memories']],
    ['vector hits are the answer', [m(1, 'a', 'b')], () => [[0.1, 0.2]], () => [m(5, 'v', 'hit')], [5], ['list_memories', 'ai_embed', 'search_memories']],
    ['no vector falls back to keywords', [m(1, 'Acme', 'b')], () => [[]], () => [], [1], ['list_memories', 'ai_embed']],
    ['a failed embedding falls back to keywords', [m(1, 'Acme', 'b')], () => { throw new Error('no key'); }, () => [], [1], ['list_memories', 'ai_embed']],
    ['no vector hits fall back to keywords', [m(1, 'Acme', 'b')], () => [[1]], () => [], [1], ['list_memories', 'ai_embed', 'search_memories']],
  ])('%s', async (_what, all, embed, search, ids, calls) => {
    const seen: string[] = [];
    const invoke = (async (cmd: string) => {
      seen.push(cmd);
      if (cmd === 'list_memories') return all;
      if (cmd === 'ai_embed') return embed();
      return search();
    }) as never;
    expect((await recallMemories(ipcOver(invoke), 'openai', 'about acme', 6)).map((x) => x.id)).toEqual(ids);
    expect(seen).toEqual(calls);
  });

  it('a failed memory list gives nothing', async () => {
    const invoke = (async () => { throw new Error('db'); }) as never;
    expect(await recallMemories(ipcOver(invoke), 'openai', 'acme')).toEqual([]);
  });

  it('search by meaning embeds the first 2,000 characters and degrades to nothing', async () => {
    const args: unknown[] = [];
    const invoke = (async (cmd: string, a: unknown) => {
      args.push(a);
      if (cmd === 'ai_embed') return [[1, 2]];
      throw new Error('no vector table');
    }) as never;
    expect(await searchByMeaning(ipcOver(invoke), 'openai', 'x'.repeat(2500), 8)).toEqual([]);
    expect(args[0]).toEqual({ provider: 'openai', texts: ['x'.repeat(2000)] });
  });
});
