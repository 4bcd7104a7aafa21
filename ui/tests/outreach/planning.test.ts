// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  agentGrade,
  countryUtcOffset,
  dailyAllowance,
  fillMergeTokens,
  gradeBreakdown,
  gradeStars,
  gradeWord,
  hasAgentResearch,
  leadLocalSendTime,
  sendingPace,
  sentLast24h,
  touchesFromTemplates,
  touchSendTimes,
  type SequenceDto,
  type TouchDto,
} from '../../src/outreach/planning';

const utc = (s: string) => Date.parse(s.endsWith('Z') ? s : `${s}Z`);
const iso = (ms: number | null) => (ms === null ? null : new Date(ms).toISOString().slice(0, 16));

describe('country offsets', () => {
  it.each([
    ['France', 1],
    ['  GERMANY ', 1],
    ["Côte d'Ivoire", 0],
    ['United States of America', -5],
    ['UNITED STATES OF AMERICA', -5],
    ['Russian Federation', 3],
    ['India', 5.5],
    ['Leeds, UK', 0],
    ['Dubai, UAE', 4],
    ['Austin (US)', -5],
    ['usa', -5],
    // Short keys inside longer words are not those countries.
    ['Belarus', null],
    ['Mauritius', null],
    ['Cyprus', 2],
    ['Ukraine', 2],
    ['Northern Ireland', 0],
    ['South Korea', 9],
    ['', null],
    [null, null],
    ['Atlantis', null],
  ])('%s reads as %s', (country, offset) => {
    expect(countryUtcOffset(country)).toBe(offset);
  });
});

describe('the lead-local send time', () => {
  it.each([
    // Paris: a Friday 17:30 plan waits for Monday 09:00 local, 08:00 UTC.
    ['France', '2026-03-06T16:30', '2026-03-09T08:00'],
    // Before the window on a Tuesday: 09:00 that day.
    ['France', '2026-03-03T06:00', '2026-03-03T08:00'],
    // Inside the window: as planned.
    ['France', '2026-03-04T09:00', '2026-03-04T09:00'],
    // India's half hour: 09:00 local is 03:30 UTC.
    ['India', '2026-03-03T00:00', '2026-03-03T03:30'],
    ["Côte d'Ivoire", '2026-03-07T10:00', '2026-03-09T09:00'],
    ['Leeds, UK', '2026-03-03T16:10', '2026-03-04T09:00'],
    // At −5 a Monday 03:00 UTC is still Sunday evening: Monday 09:00 there.
    ['United States', '2026-03-09T03:00', '2026-03-09T14:00'],
    ['Belarus', '2026-03-06T16:30', null],
    ['', '2026-03-06T16:30', null],
  ])('%s, planned %s → %s', (country, planned, expected) => {
    expect(iso(leadLocalSendTime(country, utc(planned)))).toBe(expected);
  });
});

describe('touch send times', () => {
  const touches = [
    { step: 3, day_offset: 8 },
    { step: 1, day_offset: 1 },
    { step: 4, day_offset: 13 },
    { step: 2, day_offset: 4 },
  ];
  const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
  const saved = env.TZ;
  beforeAll(() => {
    env.TZ = 'Asia/Tokyo';
  });
  afterAll(() => {
    env.TZ = saved;
  });

  it('plans a known country in its window, in step order', () => {
    const now = utc('2026-03-06T16:30'); // Friday 17:30 in Paris
    expect(touchSendTimes(touches, 'France', now).map((s) => iso(s * 1000))).toEqual([
      '2026-03-09T08:00',
      '2026-03-10T08:00',
      '2026-03-16T08:00',
      '2026-03-19T08:00',
    ]);
  });

  it('without a known country sends step 1 now and the rest at 09:00 on this computer, past weekends', () => {
    // Friday 2026-03-06 12:00 in Tokyo.
    const now = utc('2026-03-06T03:00') + 1234;
    const got = touchSendTimes(touches, 'Belarus', now).map((s) => s * 1000);
    expect(got[0]).toBe(now - 234);
    // +3 days is Monday the 9th; +7 Friday the 13th; +12 Wednesday the 18th: 09:00 Tokyo = 00:00 UTC.
    expect(got.slice(1).map(iso)).toEqual(['2026-03-09T00:00', '2026-03-13T00:00', '2026-03-18T00:00']);
    // A plan landing on a Saturday moves to Monday.
    const sat = touchSendTimes([{ step: 2, day_offset: 2 }], null, now).map((s) => iso(s * 1000));
    expect(sat).toEqual(['2026-03-09T00:00']);
  });
});

const touch = (over: Partial<TouchDto>): TouchDto => ({
  id: 1,
  step: 1,
  day_offset: 1,
  subject: '',
  body: '',
  status: 'sent',
  send_at: null,
  sent_at: null,
  ...over,
});
const seq = (touches: TouchDto[]): SequenceDto => ({
  id: 1,
  lead_id: 1,
  lead_name: '',
  lead_email: 'a@b.example',
  lead_company: '',
  pathway: 'general',
  status: 'active',
  created_at: 0,
  touches,
  bounce_kind: null,
  outcome: null,
  held: null,
});

describe('the daily figures', () => {
  const now = 1_800_000_000_000;
  const nowS = now / 1000;
  it.each([
    ['nothing sent', [], 40, 15, 0],
    ['a low cap', [], 10, 10, 0],
    ['first send exactly one day ago', [nowS - 86_400], 40, 20, 1],
    ['first send a second short of a day', [nowS - 86_399], 40, 15, 1],
    ['ten days of sending, capped', [nowS - 10 * 86_400, nowS - 86_401, nowS - 5], 40, 40, 1],
    ['ten days of sending, a high cap', [nowS - 10 * 86_400], 500, 65, 0],
    // More sends than a call takes arguments.
    ['a year of sends', Array.from({ length: 300_000 }, (_, i) => nowS - 365 * 86_400 + i * 105), 500, 500, 480],
  ])('%s', (_name, sentAts, cap, allowance, last24) => {
    const seqs = [seq(sentAts.map((s) => touch({ sent_at: s }))), seq([touch({ status: 'scheduled', send_at: nowS })])];
    expect(dailyAllowance(seqs, cap, now)).toBe(allowance);
    expect(sentLast24h(seqs, now)).toBe(last24);
  });
});

describe('what holds the sends', () => {
  const nowS = 1_800_000_000;
  const DAY = 86_400;
  it.each([
    // On the first day the ramp allows 15: the ramp holds a cap of 40, the cap holds a cap of 10.
    ['the warm-up holds', [nowS - 3600], 40, { allowance: 15, by: 'warm-up', used: 1, heldUntil: null }],
    ['the cap holds', [nowS - 3600], 10, { allowance: 10, by: 'cap', used: 1, heldUntil: null }],
    ['cap and ramp equal: the cap', [nowS - 3600], 15, { allowance: 15, by: 'cap', used: 1, heldUntil: null }],
    // A cap of 2 used up: the older send turns a day old first.
    ['the cap used up', [nowS - 7200, nowS - 600, nowS - 8 * DAY], 2, { by: 'cap', used: 2, heldUntil: nowS - 7200 + DAY }],
    // Day 1 allows 20, all sent an hour ago; the ramp steps to 25 at two days after the first send.
    [
      'the warm-up used up, its next step first',
      [...Array.from({ length: 20 }, () => nowS - 3600), nowS - 2 * DAY + 600],
      40,
      { allowance: 20, by: 'warm-up', used: 20, heldUntil: nowS + 600 },
    ],
  ])('%s', (_name, sentAts, cap, want) => {
    const seqs = [seq(sentAts.map((s) => touch({ sent_at: s })))];
    expect(sendingPace(seqs, cap, nowS * 1000)).toMatchObject(want);
  });
});

describe('merge tokens and template touches', () => {
  it.each([
    [{ name: '  Anna  Berg ', company: ' Berg Oils ' }, 'Dear Anna, hi Anna at Berg Oils'],
    [{ name: '', company: '' }, 'Hello, hi there at your business'],
  ])('%o', (lead, expected) => {
    expect(fillMergeTokens('Dear {{first_name}}, hi {{first_name}} at {{company}}', lead)).toBe(expected);
  });

  it('takes the route’s touches in step order and fills them', () => {
    const t = (step: number, key = 'eu') => ({ pathway_key: key, step, day_offset: step * 3, subject: `{{company}} ${step}`, body: 'Dear {{first_name}},' });
    const got = touchesFromTemplates('eu', { name: 'Jo', company: 'Acme' }, [t(2), t(1), t(1, 'us')]);
    expect(got).toEqual([
      { step: 1, day_offset: 3, subject: 'Acme 1', body: 'Dear Jo,' },
      { step: 2, day_offset: 6, subject: 'Acme 2', body: 'Dear Jo,' },
    ]);
    expect(touchesFromTemplates('asia', { name: 'Jo', company: 'Acme' }, [t(1)])).toEqual([]);
  });

  it('sees research only in non-blank text', () => {
    expect(hasAgentResearch({ agent_draft: ' ', agent_fit: '', agent_qualification: '\n' })).toBe(false);
    expect(hasAgentResearch({ agent_draft: '', agent_fit: 'sells oils', agent_qualification: '' })).toBe(true);
  });
});

describe('agent grades', () => {
  it.each([
    [{ contacted: 4, replied: 4, meetings: 4 }, null, null, 'ungraded'],
    [{ contacted: 50, replied: 6, meetings: 2 }, 10, 5, 'strong'],
    [{ contacted: 50, replied: 3, meetings: 0 }, 3, 1.5, 'weak'],
    [{ contacted: 50, replied: 3, meetings: 1 }, 5, 2.5, 'fair'],
    [{ contacted: 100, replied: 50, meetings: 20 }, 10, 5, 'strong'],
    [{ contacted: 0, replied: 0, meetings: 0 }, null, null, 'ungraded'],
  ])('%o → %s', (counts, score, stars, word) => {
    const g = agentGrade(counts);
    expect(g.score).toBe(score);
    expect(gradeStars(g.score)).toBe(stars);
    expect(gradeWord(g.score)).toBe(word);
  });

  it('says how far each half is from full marks', () => {
    expect(gradeBreakdown({ contacted: 50, replied: 3, meetings: 0 })).toEqual({
      replyPoints: 3,
      meetingPoints: 0,
      repliesToBenchmark: 3,
      meetingsToBenchmark: 2,
    });
  });
});
