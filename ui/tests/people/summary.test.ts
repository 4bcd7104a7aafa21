// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { relationshipSummary, type SummaryFacts } from '../../src/people/summary';
import type { ChatRequest } from '../../src/ai/ai';
import { takeConsoleErrors } from '../shared/console_errors';

const facts: SummaryFacts = {
  name: 'Ann',
  email: 'ann@example.com',
  user: '',
  ownAddresses: ['me@example.com'],
  provider: 'openai',
  model: 'm',
  localDate: (ts) => `D${ts}`,
};

describe('relationshipSummary', () => {
  it.each([
    ['no results', async () => []],
    ['a failed search', async () => Promise.reject(new Error('locked'))],
  ])('%s: no model call', async (what, search) => {
    const errors = takeConsoleErrors();
    const chat = vi.fn();
    await expect(relationshipSummary(facts, { search, get: vi.fn(), chat })).resolves.toBeNull();
    expect(chat).not.toHaveBeenCalled();
    expect(errors).toEqual(what === 'a failed search' ? ['search_messages: Error: locked'] : []);
  });

  it('reads the first six, a failed fetch keeps its snippet, and asks for a short answer', async () => {
    const found = Array.from({ length: 16 }, (_, i) => ({
      id: i + 1,
      from_addr: i === 0 ? 'me@example.com' : 'ann@example.com',
      subject: `S${i + 1}`,
      date_ts: i + 1,
      snippet: `snip${i + 1}`,
    }));
    const get = vi.fn(async (id: number) => {
      if (id === 2) throw new Error('gone');
      return { body_text: `body${id}` };
    });
    let req: ChatRequest | null = null;
    const chat = vi.fn(async (r: ChatRequest) => ((req = r), { text: '  • one\n• two \n' }));
    const search = vi.fn(async () => found);
    await expect(relationshipSummary(facts, { search, get, chat })).resolves.toBe('• one\n• two');
    expect(search).toHaveBeenCalledWith('ann@example.com', 16);
    expect(get.mock.calls.map((c) => c[0])).toEqual([1, 2, 3, 4, 5, 6]);
    expect(req).toMatchObject({ feature: 'catchup', temperature: 0.2, maxTokens: 450, provider: 'openai' });
    const user = req!.messages[1]!.content;
    expect(user.startsWith('You wrote · D1 · S1\nbody1\n\n---\n\nAnn wrote · D2 · S2\nsnip2')).toBe(true);
    expect(user).not.toContain('S7');
    expect(req!.messages[0]!.content).toContain("Summarise the user's relationship with Ann <ann@example.com>");
  });

  it('a model failure reaches the caller', async () => {
    const chat = vi.fn(async () => Promise.reject(new Error('no key')));
    await expect(
      relationshipSummary(facts, { search: async () => [{ id: 1 }], get: async () => ({}), chat }),
    ).rejects.toThrow('no key');
  });
});
