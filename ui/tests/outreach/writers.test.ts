import { describe, expect, it } from 'vitest';
import {
  cleanAnswer,
  companyWriterPrompt,
  handoffInstruction,
  qualificationChecklist,
  routeWriterPrompt,
  writeCompanySequence,
  writeRouteSequence,
  type WriterModel,
} from '../../src/outreach/writers';
import type { ChatRequest } from '../../src/assistant/ai';

const voice = { business: '  We press olive oil in Crete.  ', sender: 'Maria Papadaki', style: '', booking: '' };
const route = { label: 'Delis', description: 'independent fine-food shops' };
function model(answer: string | Error) {
  const seen: ChatRequest[] = [];
  const m: WriterModel = {
    provider: 'openai',
    model: 'gpt',
    chat: async (req) => {
      seen.push(req);
      if (answer instanceof Error) throw answer;
      return { text: answer };
    },
  };
  return { m, seen };
}
const items = (n: number, over: (i: number) => Record<string, unknown> = () => ({})) =>
  JSON.stringify(Array.from({ length: n }, (_, i) => ({ subject: ` s${i + 1} `, body: `Dear {{first_name}}, b${i + 1}`, ...over(i) })));

describe('answer cleaning', () => {
  it.each([
    ['```json\n[1,2]\n```', [1, 2]],
    ['```JSON [3] ```', [3]],
    ['Here you go: [{"a":1}] hope it helps', [{ a: 1 }]],
    ['  {"a": 2} ', { a: 2 }],
  ])('%s', (text, value) => expect(cleanAnswer(text)).toEqual(value));
  it('throws the parser’s error on prose', () => expect(() => cleanAnswer('no idea')).toThrow(SyntaxError));
});

describe('the route writer', () => {
  it.each([
    ['six items keep four, numbered by position', items(6), [1, 4, 8, 13]],
    ['a day of its own is kept', items(3, (i) => ({ day_offset: [2, 0, 9][i] })), [2, 4, 9]],
    ['a fenced answer', '```json\n' + items(4, (i) => ({ day_offset: i + 1 })) + '\n```', [1, 2, 3, 4]],
  ])('%s', async (_n, answer, days) => {
    const { m, seen } = model(answer);
    const got = await writeRouteSequence(m, route, voice);
    expect(got.map((t) => t.day_offset)).toEqual(days);
    expect(got.map((t) => t.step)).toEqual(days.map((_, i) => i + 1));
    expect(got[0]).toMatchObject({ subject: 's1', body: 'Dear {{first_name}}, b1' });
    expect(seen[0]).toMatchObject({ feature: 'outreach-write', temperature: 0.4, maxTokens: 4000 });
  });

  it.each([
    ['[]', "Tolvin didn't return a sequence — try again."],
    ['{"step":1}', "Tolvin didn't return a sequence — try again."],
  ])('refuses %s', async (answer, message) => {
    await expect(writeRouteSequence(model(answer).m, route, voice)).rejects.toThrow(message);
  });

  it('writes the booking rule one way or the other', () => {
    expect(routeWriterPrompt(route, voice).system).toContain('There is NO booking link available.');
    const withLink = routeWriterPrompt(route, { ...voice, booking: ' https://cal.example/maria ' });
    expect(withLink.system).toContain('The booking link is exactly: https://cal.example/maria — write');
    expect(withLink.user).toContain('THE ROUTE TO MARKET this sequence is for: Delis — independent fine-food shops');
    expect(withLink.user).toContain('"""\nWe press olive oil in Crete.\n"""');
  });
});

describe('the per-company writer', () => {
  const lead = { name: 'Anna Berg', company: 'Berg Deli', agent_draft: '', agent_fit: 'Lists a dedicated oils shelf', agent_qualification: '' };
  const cadence = [
    { step: 1, day_offset: 1 },
    { step: 2, day_offset: 4 },
    { step: 3, day_offset: 8 },
  ];

  it('fills the merge tokens into each touch of the cadence', async () => {
    const { m, seen } = model(items(3));
    const got = await writeCompanySequence(m, lead, cadence, route, voice);
    expect(got).toEqual([
      { step: 1, day_offset: 1, subject: 's1', body: 'Dear Anna, b1' },
      { step: 2, day_offset: 4, subject: 's2', body: 'Dear Anna, b2' },
      { step: 3, day_offset: 8, subject: 's3', body: 'Dear Anna, b3' },
    ]);
    expect(seen[0]!.feature).toBe('outreach');
  });

  it.each([
    ['too few items', items(2)],
    ['an empty subject', items(3, (i) => (i === 1 ? { subject: '  ' } : {}))],
    ['prose', 'Sorry, I cannot help with that.'],
    ['a failing request', new Error('401 Unauthorized')],
  ])('gives none for %s, so the templates are used', async (_n, answer) => {
    expect(await writeCompanySequence(model(answer).m, lead, cadence, route, voice)).toBeNull();
  });

  it('never asks without research or a cadence', async () => {
    const { m, seen } = model(items(3));
    expect(await writeCompanySequence(m, { ...lead, agent_fit: ' ' }, cadence, route, voice)).toBeNull();
    expect(await writeCompanySequence(m, lead, [], route, voice)).toBeNull();
    expect(seen).toHaveLength(0);
  });

  it('puts each piece of research under its heading', () => {
    const q = JSON.stringify([{ criterion: ' Sells oils ', status: 'met', note: 'shop page' }, { criterion: 'Over 3 shops' }]);
    const p = companyWriterPrompt({ ...lead, agent_draft: 'Hi!', agent_qualification: q }, 4, route, { ...voice, business: '' });
    expect(p.system).toContain("in Maria Papadaki's voice");
    expect(p.user).toContain('"""\n(not described)\n"""');
    expect(p.user).toContain('RESEARCH — why they are a fit:\n"""\nLists a dedicated oils shelf\n"""');
    expect(p.user).toContain('- [MET] Sells oils\n    evidence: shop page\n- [UNKNOWN] Over 3 shops');
    expect(p.user.endsWith('Write the 4 emails, specific to this company, one point each.')).toBe(true);
  });
});

describe('qualification checklists', () => {
  it.each([
    ['', ''],
    ['not json', ''],
    [JSON.stringify({ size: { shops: 4, online: true }, tags: ['deli', ' '] }), 'size / shops: 4\nsize / online: true\ntags: deli'],
    [
      JSON.stringify(Array.from({ length: 15 }, (_, i) => ({ criterion: `c${i}`, status: 'unmet' }))),
      Array.from({ length: 12 }, (_, i) => `- [UNMET] c${i}`).join('\n'),
    ],
  ])('%s', (raw, lines) => expect(qualificationChecklist(raw)).toBe(lines));
});

describe('the hand-off instruction', () => {
  it('names the route and never a price', () => {
    const s = handoffInstruction('', '', 'Olive oil', { label: 'Delis', description: '' }, 'https://cal.example');
    expect(s.startsWith('This is a REPLY from this prospect')).toBe(true);
    expect(s).toContain('I am the owner of this mailbox');
    expect(s).toContain('They came in on the Delis route. Follow what that route calls for');
    expect(s).toContain('CRITICAL: do NOT quote a price');
  });
});
