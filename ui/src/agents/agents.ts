// The agents screen's pure rules: figures per agent from the local sequences, buyer states,
// the new-buyers count and the wizard's buyer poll.
import type { Clock } from '../shared/clock';
import { keyOf, lastSentAt, sequencesByAddress, type SequenceDto } from '../outreach';
import type { AgentCard, BuyerCard } from '../shared/contract';
export type { AgentCard, BuyerCard };

const STATUS: Record<string, string> = {
  draft: 'Draft',
  approved: 'Approved',
  activation_requested: 'Activating',
  active: 'Live',
  paused: 'Paused',
};
export const agentStatusLabel = (s: string) => STATUS[s] ?? s;

export interface AgentFigures {
  hard: number;
  soft: number;
  other: number;
  waiting: number;
  inSequence: number;
  sequences: SequenceDto[];
}

// Per agent, from a map of the local sequences by lower-cased address (no scan per lead).
export function agentFigures(agent: AgentCard, byAddress: Map<string, SequenceDto>): AgentFigures {
  const f: AgentFigures = { hard: 0, soft: 0, other: 0, waiting: 0, inSequence: 0, sequences: [] };
  for (const e of agent.emails) {
    const s = byAddress.get(keyOf(e));
    if (!s) continue;
    f.sequences.push(s);
    f.inSequence++;
    if (s.status === 'bounced') {
      if (s.bounce_kind === 'hard') f.hard++;
      else if (s.bounce_kind === 'soft') f.soft++;
      else f.other++;
    }
    if (s.status === 'replied' && !s.outcome) f.waiting++;
  }
  return f;
}

// Whether the card may say nothing has been sent to the agent's buyers: none is in a local
// sequence and the agent's own funnel counts no buyer contacted (a send from another desk, or
// a sequence since removed, still counts there), so the card never says "Sent 1" beside it.
export const nothingSent = (agent: Pick<AgentCard, 'contacted'>, f: AgentFigures | undefined) =>
  (!f || f.inSequence === 0) && !(agent.contacted > 0);

export const figuresByAgent = (agents: AgentCard[], sequences: SequenceDto[]) => {
  const byAddress = sequencesByAddress(sequences);
  return new Map(agents.map((a) => [a.id, agentFigures(a, byAddress)]));
};

const REPLIED_STAGES = ['replied', 'meeting', 'won'];

export function buyerStatus(b: BuyerCard, seq: SequenceDto | undefined): string {
  if (seq?.status === 'bounced') return 'Bounced';
  if (REPLIED_STAGES.includes(b.pipeline_stage)) return 'Replied';
  if (b.pipeline_stage === 'contacted') return 'Contacted';
  if (b.released) return 'Released';
  if (b.outreach_ready) return 'Cleared to send';
  if (b.contact_status !== 'verified') return 'No address';
  return 'Not cleared';
}

export type BuyerFilter = 'all' | 'replied' | 'contacted' | 'bounced' | 'cleared' | 'noaddress';
export function buyerMatches(f: BuyerFilter, b: BuyerCard, seq: SequenceDto | undefined): boolean {
  switch (f) {
    case 'all':
      return true;
    case 'replied':
      return REPLIED_STAGES.includes(b.pipeline_stage);
    case 'contacted':
      return b.pipeline_stage === 'contacted' || REPLIED_STAGES.includes(b.pipeline_stage);
    case 'bounced':
      return seq?.status === 'bounced';
    case 'cleared':
      return b.outreach_ready && !b.released;
    case 'noaddress':
      return b.contact_status !== 'verified';
  }
}

// What the screen announces after a load: the count to show, whether to store the total.
export function newBuyers(total: number, seen: number): { count: number; storeSeen: boolean } {
  if (seen === 0 && total > 0) return { count: 0, storeSeen: true };
  return { count: Math.max(0, total - seen), storeSeen: false };
}

export const splitList = (s: string) =>
  s
    .split(',')
    .map((x) => x.trim())
    .filter(Boolean);

// A buyer's last touch: the day its sequence last sent, or a dash when nothing went yet.
export function lastTouchLabel(s: SequenceDto | undefined, locale?: string): string {
  const at = lastSentAt(s);
  if (at === null) return '—';
  return new Date(at * 1000).toLocaleDateString(locale, { month: 'short', day: 'numeric' });
}

export function whereBuyerIs(s: SequenceDto): string {
  const m = s.touches.filter((t) => t.sent_at != null).length;
  if (s.status === 'replied') return `Touch ${m} → replied · sequence stopped`;
  if (s.status === 'bounced') return `Touch ${m} · bounced${s.bounce_kind ? ` (${s.bounce_kind})` : ''}`;
  if (s.status === 'paused') return `Touch ${m} · paused`;
  if (s.status === 'draft') return 'Drafted, not started';
  return m > 0 && m === s.touches.length ? `Touch ${m} sent · no reply` : `Touch ${m} sent · awaiting`;
}

// The wizard's buyer poll: one request in flight at a time, every `period` ms, until stopped.
export function startPoll(clock: Clock, period: number, load: () => Promise<void>): () => void {
  let stopped = false;
  let inFlight = false;
  const handle = clock.setInterval(() => {
    if (stopped || inFlight) return;
    inFlight = true;
    load()
      .catch(() => {})
      .finally(() => (inFlight = false));
  }, period);
  return () => {
    stopped = true;
    clock.clearInterval(handle);
  };
}
