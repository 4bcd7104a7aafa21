// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  cleanAnswer,
  companyWriterPrompt,
  bounceKindText,
  bounceText,
  handoffInstruction,
  parseReview,
  pipelinePrompt,
  qualificationChecklist,
  reviewPipeline,
  stylePreamble,
  routeWriterPrompt,
  writeCompanySequence,
  writeRouteSequence,
  type WriterModel,
} from '../../src/outreach/writers';
import type { ChatRequest } from '../../src/ai/ai';
import type { SequenceDto, TouchDto } from '../../src/outreach/planning';
import { takeConsoleErrors } from '../shared/console_errors';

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
    const errors = takeConsoleErrors();
    expect(await writeCompanySequence(model(answer).m, lead, cadence, route, voice)).toBeNull();
    // Only the failed request is worth a line in the log.
    expect(errors).toEqual(answer instanceof Error ? ['outreach writer: Error: 401 Unauthorized'] : []);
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

describe('the style preamble', () => {
  it.each([
    { profile: null, want: '' },
    { profile: {}, want: '' },
    { profile: { style: '  Short and dry. ', guidelines: [] }, want: "The user's writing style: Short and dry." },
    {
      profile: { style: 'Warm.', guidelines: [' no exclamation marks ', '', 7, 'first names'] },
      want: "The user's writing style: Warm.\nStyle rules: no exclamation marks; first names",
    },
    { profile: { style: 42, guidelines: 'not a list' }, want: '' },
  ])('$profile', ({ profile, want }) => expect(stylePreamble(profile as never)).toBe(want));

  it('follows the route writer’s rules after a blank line', () => {
    const { system } = routeWriterPrompt(route, { ...voice, style: stylePreamble({ style: 'Warm.' }) });
    expect(system.endsWith("\n\nThe user's writing style: Warm.")).toBe(true);
  });
});

const touch = (step: number, status: string, at: number | null): TouchDto => ({
  id: step,
  step,
  day_offset: step,
  subject: '',
  body: '',
  status,
  send_at: status === 'scheduled' ? at : null,
  sent_at: status === 'sent' ? at : null,
});
const sequence = (lead_id: number, status: string, touches: TouchDto[], name = ''): SequenceDto => ({
  id: lead_id * 10,
  lead_id,
  lead_name: name,
  lead_email: `l${lead_id}@x.example`,
  lead_company: '',
  pathway: 'delis',
  status,
  created_at: 0,
  touches,
  bounce_kind: null,
  outcome: null,
  held: null,
});
const DAY = 86_400;
const NOW_MS = 1_800_000_000_000;

describe('the pipeline review', () => {
  const seqs = [
    sequence(1, 'replied', [touch(1, 'sent', NOW_MS / 1000 - 3 * DAY - 60), touch(2, 'stopped', null)], 'Anna Berg'),
    sequence(2, 'active', [touch(1, 'sent', NOW_MS / 1000 - DAY), touch(2, 'scheduled', NOW_MS / 1000 + 2 * DAY)]),
    sequence(3, 'draft', [touch(1, 'pending', null)]),
  ];

  it('describes each sequence on one line', () => {
    const { user } = pipelinePrompt(seqs, 'Tolvin', '', '', NOW_MS, (u) => `D${u}`);
    expect(user.split('\n')).toEqual([
      'CURRENT PIPELINE:',
      'lead_id=1 · name=Anna Berg · company=(unknown) · pathway=delis · sequence_status=replied · touches_sent=1/4 · days_since_last_touch=3 · next_touch=none',
      `lead_id=2 · name=(unknown) · company=(unknown) · pathway=delis · sequence_status=active · touches_sent=1/4 · days_since_last_touch=1 · next_touch_due=D${NOW_MS / 1000 + 2 * DAY}`,
      'lead_id=3 · name=(unknown) · company=(unknown) · pathway=delis · sequence_status=draft · touches_sent=0/4 · last_touch=never · next_touch=none',
    ]);
  });

  it.each([
    { why: 'kept', answer: '[{"lead_id":1,"action":"draft_handoff","why":" asked for prices "}]', want: [{ leadId: 1, action: 'draft_handoff', why: 'asked for prices' }] },
    { why: 'a lead not loaded is dropped', answer: '[{"lead_id":9,"action":"stop","why":"x"}]', want: [] },
    { why: 'wait is dropped', answer: '[{"lead_id":2,"action":"wait","why":"x"}]', want: [] },
    { why: 'an unknown action counts as wait', answer: '[{"lead_id":3,"action":"launch","why":"x"}]', want: [] },
    { why: 'an id as text still names the lead', answer: 'Here:\n```json\n[{"lead_id":"3","action":"start"}]\n```', want: [{ leadId: 3, action: 'start', why: '' }] },
    { why: 'not a list', answer: '{"lead_id":1}', want: [] },
  ])('$why', ({ answer, want }) => expect(parseReview(answer, seqs)).toEqual(want));

  it('asks at temperature 0 and lets an unreadable answer fail', async () => {
    const { m, seen } = model('I cannot help with that');
    await expect(reviewPipeline(m, seqs, 'Tolvin', 'Maria', '', NOW_MS, String)).rejects.toThrow(SyntaxError);
    expect(seen[0]).toMatchObject({ feature: 'pipeline-review', temperature: 0, maxTokens: 1500 });
    expect(seen[0]!.messages[0]!.content).toMatch(/^You are Tolvin, Maria's sales director\. You have NOT been told what Maria sells/);
  });
});

describe('the bounce', () => {
  it.each([
    { m: { body_text: ' 550 no such user ', snippet: 's', subject: 'x' }, want: '550 no such user' },
    { m: { body_text: '  ', snippet: 'snippet only', subject: 'x' }, want: 'snippet only' },
    { m: { subject: 'Undeliverable' }, want: 'Undeliverable' },
    { m: {}, want: '' },
    { m: { body_text: 'x'.repeat(5000) }, want: 'x'.repeat(3000) },
  ])('its text: $want', ({ m, want }) => expect(bounceText(m)).toBe(want));

  it.each([
    ['hard', "The mailbox doesn't exist."],
    ['soft', 'Temporary — mailbox full or the server deferred it.'],
    ['unknown', 'Bounced — cause unclear.'],
    [null, 'Bounced — cause unclear.'],
  ])('kind %s', (kind, want) => expect(bounceKindText(kind)).toBe(want));
});
