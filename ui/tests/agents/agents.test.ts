// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { agentFigures, buyerMatches, buyerStatus, newBuyers, nothingSent, splitList, startPoll, type BuyerCard } from '../../src/agents/agents';
import { sequencesByAddress, type SequenceDto } from '../../src/outreach';
import type { Clock } from '../../src/shared/clock';

const buyer = (over: Partial<BuyerCard> = {}): BuyerCard => ({
  id: 'b1',
  company: 'Deli',
  country: 'FR',
  buyer_type: '',
  fit_reason: '',
  email: 'buy@deli.example',
  person: '',
  website: '',
  status: '',
  contact_status: 'verified',
  mailbox: '',
  outreach_ready: false,
  released: false,
  pipeline_stage: '',
  created_at: '',
  ...over,
});
const seq = (status: string, email = 'buy@deli.example', over: Partial<SequenceDto> = {}): SequenceDto => ({
  id: 1,
  lead_id: 1,
  lead_name: '',
  lead_email: email,
  lead_company: '',
  pathway: 'general',
  status,
  created_at: 0,
  touches: [],
  bounce_kind: null,
  outcome: null,
  held: null,
  ...over,
});

describe('buyers', () => {
  it.each([
    ['a local bounce beats the service’s stage', { pipeline_stage: 'contacted' }, 'bounced', 'Bounced'],
    ['meeting', { pipeline_stage: 'meeting' }, undefined, 'Replied'],
    ['contacted', { pipeline_stage: 'contacted' }, undefined, 'Contacted'],
    ['released', { released: true, outreach_ready: true }, undefined, 'Released'],
    ['cleared', { outreach_ready: true }, undefined, 'Cleared to send'],
    ['no verified address', { contact_status: 'unverified' }, undefined, 'No address'],
    ['otherwise', {}, undefined, 'Not cleared'],
  ])('%s', (_n, over, status, expected) => {
    expect(buyerStatus(buyer(over), status ? seq(status) : undefined)).toBe(expected);
  });

  it('filters by the same rules', () => {
    const b = buyer({ pipeline_stage: 'won', outreach_ready: true });
    expect(['all', 'replied', 'contacted', 'bounced', 'cleared', 'noaddress'].filter((f) => buyerMatches(f as never, b, undefined))).toEqual([
      'all',
      'replied',
      'contacted',
      'cleared',
    ]);
  });

  it('meets an agent’s addresses in any letter case', () => {
    const byAddress = sequencesByAddress([
      seq('bounced', 'A@x.example', { bounce_kind: 'hard' }),
      seq('bounced', 'b@x.example', { id: 2 }),
      seq('replied', 'c@x.example', { id: 3 }),
    ]);
    const f = agentFigures(
      { id: '1', name: '', status: '', markets: [], target: 0, found: 0, qualified: 0, contacted: 0, replied: 0, meetings: 0, emails: ['a@X.example', 'B@x.example', 'c@x.example', 'd@x.example'] },
      byAddress,
    );
    expect(f).toMatchObject({ hard: 1, soft: 0, other: 1, waiting: 1, inSequence: 3 });
  });
});

describe('the card’s sending line', () => {
  const figures = (inSequence: number) => ({ hard: 0, soft: 0, other: 0, waiting: 0, inSequence, sequences: [] });
  it.each([
    ['nothing in a sequence, nothing contacted', 0, figures(0), true],
    ['no figures yet, nothing contacted', 0, undefined, true],
    ['the funnel counts a buyer contacted', 1, figures(0), false],
    ['a buyer in a sequence', 0, figures(1), false],
  ] as const)('%s', (_n, contacted, f, want) => expect(nothingSent({ contacted }, f)).toBe(want));
});

describe('new buyers since the last look', () => {
  it.each([
    [120, 0, 0, true],
    [127, 120, 7, false],
    [100, 120, 0, false],
    [0, 0, 0, false],
  ])('found %i, seen %i', (total, seen, count, store) => {
    expect(newBuyers(total, seen)).toEqual({ count, storeSeen: store });
  });
  it('splits the wizard’s lists', () => expect(splitList(' France, ,Spain ,')).toEqual(['France', 'Spain']));
});

describe('the wizard’s buyer poll', () => {
  it('keeps one request in flight and stops for good', async () => {
    let tick: (() => void) | null = null;
    let cleared = false;
    const clock = {
      now: () => 0,
      setInterval: (fn: () => void) => ((tick = fn), 1),
      clearInterval: () => (cleared = true),
      setTimeout: () => 0,
      clearTimeout: () => {},
    } as Clock;
    let calls = 0;
    let finish: () => void = () => {};
    const stop = startPoll(clock, 4000, () => {
      calls++;
      return new Promise<void>((r) => (finish = r));
    });
    tick!();
    tick!();
    expect(calls).toBe(1);
    finish();
    await Promise.resolve();
    await Promise.resolve();
    tick!();
    expect(calls).toBe(2);
    stop();
    tick!();
    expect(calls).toBe(2);
    expect(cleared).toBe(true);
  });
});
