import { describe, expect, it } from 'vitest';
import {
  agentNameFromInput,
  agentNameFromSetting,
  groupMemories,
  indexPercent,
  memoryEditText,
  parseMemoryEdit,
  type MemoryDto,
} from '../../src/assistant/panel';
import { embedMessageBatch, embedPendingMemories, runFullIndex } from '../../src/ai/embeddings';
import { takeConsoleErrors } from '../shared/console_errors';
import { ipcOver } from '../shared/support';

describe('assistant name', () => {
  it.each([
    [null, 'QDesk', false],
    ['', 'QDesk', false],
    ['  ', 'QDesk', false],
    ['Quor Desk', 'QDesk', true],
    [' quordesk ', 'QDesk', true],
    ['TOLVIN', 'QDesk', true],
    [' Ada ', 'Ada', false],
  ])('stored %j is used as %s (rewrite %s)', (stored, name, rewrite) => {
    expect(agentNameFromSetting(stored)).toEqual({ name, rewrite });
  });
  it.each([
    ['', 'QDesk'],
    ['   ', 'QDesk'],
    [' Ada ', 'Ada'],
  ])('input %j is stored as %s', (input, stored) => expect(agentNameFromInput(input)).toBe(stored));
});

describe('index percentage', () => {
  it.each([
    [null, 0],
    [[0, 0], 0],
    [[5, 0], 100],
    [[1, 3], 33],
    [[2, 3], 67],
    [[10, 10], 100],
  ] as const)('%j → %d', (pair, pct) => expect(indexPercent(pair as [number, number] | null)).toBe(pct));
});

describe('editing a memory', () => {
  const long = 'x'.repeat(40);
  it.each([
    ['Acme Foods: buys 20 pallets a month', 'old', 'Acme Foods', 'buys 20 pallets a month'],
    [`${long}: after`, 'old', 'old', `${long}: after`],
    [`${'y'.repeat(39)}: after`, 'old', 'y'.repeat(39), 'after'],
    [':starts with a colon', 'old', 'old', ':starts with a colon'],
    ['no colon at all', 'old', 'old', 'no colon at all'],
    ['  Acme :  spaced  ', 'old', 'Acme', 'spaced'],
  ])('%j', (input, old, subject, text) => {
    expect(parseMemoryEdit(input, old)).toEqual({ subject, text });
  });
  it('a blank edit cancels', () => expect(parseMemoryEdit('  ', 'old')).toBeNull());
  it('starts from subject and text', () => {
    expect(memoryEditText({ subject: 'Acme', text: 'a buyer' })).toBe('Acme: a buyer');
    expect(memoryEditText({ subject: '', text: 'a buyer' })).toBe('a buyer');
  });
});

describe('memory groups', () => {
  const m = (id: number, category: string, source: string): MemoryDto => ({ id, category, subject: '', text: `t${id}`, source });
  it('puts taught facts first, then categories in order, others last, empty groups out', () => {
    const groups = groupMemories([
      m(1, 'price', 'sent-mail'),
      m(2, 'contact', 'you'),
      m(3, 'weird', 'sent-mail'),
      m(4, 'contact', 'sent-mail'),
      m(5, 'fact', 'manual'),
      m(6, 'you', 'sent-mail'),
    ]);
    expect(groups.map((g) => [g.label, g.items.map((i) => i.id)])).toEqual([
      ['Taught by you', [2, 5]],
      ['People', [4]],
      ['Prices & terms', [1]],
      ['Other facts', [3, 6]],
    ]);
  });
});

// A fake back end for the embedding steps: the queue, the vectors and the stores it saw.
function fakeBackEnd(opts: { queue: [number, string][]; failStore?: number; failEmbed?: boolean; vectors?: number }) {
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const stored: number[] = [];
  const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args });
    switch (cmd) {
      case 'memories_needing_embedding':
      case 'messages_needing_embedding':
        return opts.queue;
      case 'ai_embed':
        if (opts.failEmbed) throw new Error('503 Service Unavailable');
        return (args!.texts as string[]).slice(0, opts.vectors ?? Infinity).map(() => [0.1, 0.2]);
      case 'set_memory_embedding':
      case 'set_message_embedding':
        if (args!.id === opts.failStore) throw new Error('database is locked');
        stored.push(args!.id as number);
        return null;
      default:
        throw new Error(`not implemented yet: ${cmd}`);
    }
  });
  return { ipc: ipcOver(invoke), calls, stored };
}

describe('embedding', () => {
  it('asks for no vectors when nothing is pending', async () => {
    const b = fakeBackEnd({ queue: [] });
    expect(await embedPendingMemories(b.ipc, 'openai')).toBe(0);
    expect(b.calls.map((c) => c.cmd)).toEqual(['memories_needing_embedding']);
  });

  it('skips a row whose store fails and counts the rest', async () => {
    const errors = takeConsoleErrors();
    const b = fakeBackEnd({ queue: [[1, 'a'], [2, 'b'], [3, 'c']], failStore: 2 });
    expect(await embedPendingMemories(b.ipc, 'openai')).toBe(2);
    expect(b.stored).toEqual([1, 3]);
    expect(errors).toEqual(['set_memory_embedding: Error: database is locked']);
  });

  it('pairs only as many rows as vectors came back', async () => {
    const b = fakeBackEnd({ queue: [[1, 'a'], [2, 'b']], vectors: 1 });
    expect(await embedMessageBatch(b.ipc, 'openai')).toBe(1);
  });

  it('cuts message texts to 2,000 characters in one request and asks for the batch size', async () => {
    const b = fakeBackEnd({ queue: [[7, 'z'.repeat(5000)]] });
    expect(await embedMessageBatch(b.ipc, 'openai', 64)).toBe(1);
    expect(b.calls[0]!.args).toEqual({ limit: 64 });
    const embed = b.calls.filter((c) => c.cmd === 'ai_embed');
    expect(embed).toHaveLength(1);
    expect((embed[0]!.args!.texts as string[])[0]).toHaveLength(2000);
  });

  it('a failed embedding request stores nothing', async () => {
    const errors = takeConsoleErrors();
    const b = fakeBackEnd({ queue: [[1, 'a']], failEmbed: true });
    expect(await embedMessageBatch(b.ipc, 'openai')).toBe(0);
    expect(b.stored).toEqual([]);
    expect(errors).toEqual(['ai_embed: Error: 503 Service Unavailable']);
  });

  it('the full run stops at a batch that embeds nothing, reading progress after each', async () => {
    let left = 250;
    const progress: [number, number][] = [];
    const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === 'messages_needing_embedding') {
        const n = Math.min(left, args!.limit as number);
        return Array.from({ length: n }, (_, i) => [i, 'x']);
      }
      if (cmd === 'ai_embed') return (args!.texts as string[]).map(() => [1]);
      if (cmd === 'set_message_embedding') return void left--;
      if (cmd === 'embedding_progress') return [250 - left, 250];
      throw new Error(cmd);
    });
    await runFullIndex(ipcOver(invoke), 'openai', () => false, (p) => progress.push(p));
    expect(progress).toEqual([
      [100, 250],
      [200, 250],
      [250, 250],
      [250, 250],
    ]);
  });

  it('the full run stops when asked, after the batch in progress', async () => {
    let batches = 0;
    let stop = false;
    const invoke = (async (cmd: string) => {
      if (cmd === 'messages_needing_embedding') {
        batches++;
        stop = true;
        return [[1, 'x']];
      }
      if (cmd === 'ai_embed') return [[1]];
      if (cmd === 'embedding_progress') return [1, 9];
      return null;
    });
    await runFullIndex(ipcOver(invoke), 'openai', () => stop, () => {});
    expect(batches).toBe(1);
  });
});
