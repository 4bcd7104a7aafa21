import { describe, expect, it, vi } from 'vitest';
import {
  NO_FACTS,
  extractFacts,
  keepFacts,
  normaliseFact,
  parseFactList,
} from '../../src/assistant/facts';
import { NOT_ENOUGH_MAIL } from '../../src/ai/voice';
import { backEnd, model, samples } from '../ai/fakes';

const a = { category: 'price', subject: 'Pallets', text: 'A pallet costs $400.' };
const b = { category: 'contact', subject: 'Sam', text: 'Sam buys for Harbour Foods.' };
const c = { category: 'commitment', subject: 'Ship', text: 'Ships on Fridays.' };

describe('parsing the fact reply', () => {
  it.each([
    ['a JSON list', JSON.stringify([a, b]), [a, b]],
    ['a fenced list', '```json\n' + JSON.stringify([a, b, c]) + '\n```', [a, b, c]],
    ['a list with prose around it', `Sure! ${JSON.stringify([a])} Let me know.`, [a]],
    ['a list keeping only its objects', JSON.stringify([a, 'loose text', 7, null, [b], c]), [a, c]],
    ['three objects in prose', `First: ${JSON.stringify(a)}. Then ${JSON.stringify(b)} and finally ${JSON.stringify(c)}!`, [a, b, c]],
    ['a broken list salvaged', `[${JSON.stringify(a)}, {"category": "x", "text": oops}, ${JSON.stringify(b)}`, [a, b]],
    ['nested braces skipped', '{"outer": {"category":"fact","text":"inner"}}', [{ category: 'fact', text: 'inner' }]],
    ['nothing usable', 'I could not find anything.', []],
  ])('%s', (_what, reply, facts) => {
    expect(parseFactList(reply)).toEqual(facts);
  });
});

describe('normalising a fact', () => {
  it.each([
    ['Price!', { category: 'Price!', subject: 'S', text: 'T' }, { category: 'price', subject: 'S', text: 'T' }],
    ['no category', { subject: 'S', text: 'T' }, { category: 'fact', subject: 'S', text: 'T' }],
    ['only symbols', { category: '123 !!', text: 'T' }, { category: 'fact', subject: '', text: 'T' }],
    ['a long category', { category: 'Supplier-Relationship-Details', text: 'T' }, { category: 'supplierrelationship', subject: '', text: 'T' }],
    ['numbers as text', { category: 'price', subject: 42, text: 400 }, { category: 'price', subject: '42', text: '400' }],
    ['long fields cut', { subject: 's'.repeat(300), text: 't'.repeat(600) }, { category: 'fact', subject: 's'.repeat(200), text: 't'.repeat(500) }],
    ['a cut never splits an emoji', { text: '😀'.repeat(501) }, { category: 'fact', subject: '', text: '😀'.repeat(500) }],
  ])('%s', (_what, raw, want) => {
    expect(normaliseFact(raw)).toEqual({ ...want, source: 'sent-mail' });
  });

  it.each([[{ text: '   ' }], [{ category: 'price', subject: 'S' }], [{ text: { nested: true } }]])(
    'drops a fact without text: %j',
    (raw) => {
      expect(normaliseFact(raw)).toBeNull();
    },
  );
});

describe('extract facts', () => {
  it('samples 120 random mails, asks for memory and normalises the answer', async () => {
    const be = backEnd({ tolvin_sent_sample: () => samples(4) });
    const m = model(() => JSON.stringify([{ ...a, category: 'Price!' }, { text: ' ' }, { subject: 'Sam', text: 'Buyer.' }]));
    const facts = await extractFacts({ ipc: be.ipc, chat: m.chat, now: () => 0 }, 'anthropic', '');
    expect(be.called('tolvin_sent_sample')[0]!.args).toEqual({ limit: 120, random: true });
    const req = m.requests[0]!;
    expect([req.feature, req.maxTokens, req.model]).toEqual(['memory-extract', 8000, 'claude-opus-4-8']);
    expect(req.messages[1]!.content.startsWith('Extract memory from these sent emails:\n\nTo: buyer0@example.com\n')).toBe(true);
    expect(facts).toEqual([
      { ...a, source: 'sent-mail' },
      { category: 'fact', subject: 'Sam', text: 'Buyer.', source: 'sent-mail' },
    ]);
  });

  it.each([
    ['too little sent mail', samples(2), '[]', NOT_ENOUGH_MAIL],
    ['a reply without facts', samples(3), 'Nothing worth keeping here.', NO_FACTS],
    ['a list of blank facts', samples(3), '[{"text":""}]', NO_FACTS],
  ])('fails on %s', async (_what, sent, reply, message) => {
    const be = backEnd({ tolvin_sent_sample: () => sent });
    const m = model(() => reply);
    await expect(extractFacts({ ipc: be.ipc, chat: m.chat, now: () => 0 }, 'openai', '')).rejects.toThrow(message);
  });

  it.each([
    ['new facts', 2, 1],
    ['only duplicates', 0, 0],
  ])('keeps %s and embeds pending memories only when some were new', async (_what, added, embedRuns) => {
    const be = backEnd({
      save_memories: () => added,
      memories_needing_embedding: () => [[7, 'Sam buys for Harbour Foods.']],
      ai_embed: () => [[0.1, 0.2]],
      set_memory_embedding: () => null,
    });
    const n = await keepFacts({ ipc: be.ipc, chat: vi.fn(), now: () => 0 }, 'openai', [{ ...a, source: 'sent-mail' }]);
    expect(n).toBe(added);
    await vi.waitFor(() => expect(be.called('memories_needing_embedding')).toHaveLength(embedRuns), { timeout: 10_000 });
    expect(be.called('save_memories')[0]!.args).toEqual({ items: [{ ...a, source: 'sent-mail' }] });
  });
});
