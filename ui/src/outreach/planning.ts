// What each outreach touch says and when it goes out: the back end only stores and sends.
import { COUNTRY_OFFSETS } from './countries';
import type { LeadDto, OutreachTemplateDto, SequenceDto, TouchDto } from '../shared/contract';

export type { LeadDto, OutreachTemplateDto, SequenceDto, TouchDto };

export interface TouchInput {
  step: number;
  day_offset: number;
  subject: string;
  body: string;
}

export interface AgentCounts {
  contacted: number;
  replied: number;
  meetings: number;
}

export const SEND_WINDOW_START = 9;
export const SEND_WINDOW_END = 16;
const DAY_MS = 86_400_000;
const DAY_S = 86_400;

type MergeLead = Pick<LeadDto, 'name' | 'company'>;

export function fillMergeTokens(text: string, lead: MergeLead): string {
  const first = (lead.name ?? '').trim().split(/\s+/)[0] ?? '';
  const company = (lead.company ?? '').trim();
  return text
    .split('Dear {{first_name}},')
    .join(first ? `Dear ${first},` : 'Hello,')
    .split('{{first_name}}')
    .join(first || 'there')
    .split('{{company}}')
    .join(company || 'your business');
}

export function touchesFromTemplates(route: string, lead: MergeLead, templates: OutreachTemplateDto[]): TouchInput[] {
  return templates
    .filter((t) => t.pathway_key === route)
    .sort((a, b) => a.step - b.step)
    .map((t) => ({
      step: t.step,
      day_offset: t.day_offset,
      subject: fillMergeTokens(t.subject, lead),
      body: fillMergeTokens(t.body, lead),
    }));
}

export function hasAgentResearch(lead: Pick<LeadDto, 'agent_draft' | 'agent_fit' | 'agent_qualification'>): boolean {
  return [lead.agent_draft, lead.agent_fit, lead.agent_qualification].some((t) => (t ?? '').trim() !== '');
}

const normalise = (s: string) =>
  s
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .trim();

const isLetter = (ch: string | undefined) => ch !== undefined && /\p{L}/u.test(ch);

// Short keys ("us", "uk", "uae", "usa") sit inside many names ("Belarus", "Mauritius"), so
// they count only as whole words.
function containsKey(text: string, key: string): boolean {
  if (key.length > 3) return text.includes(key);
  for (let at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1)) {
    if (!isLetter(text[at - 1]) && !isLetter(text[at + key.length])) return true;
  }
  return false;
}

export function countryUtcOffset(country: string | null | undefined): number | null {
  if (!country) return null;
  const text = normalise(country);
  if (!text) return null;
  let best: readonly [string, number] | null = null;
  for (const entry of COUNTRY_OFFSETS) {
    if (entry[0] === text) return entry[1];
    if (containsKey(text, entry[0]) && (!best || entry[0].length > best[0].length)) best = entry;
  }
  return best ? best[1] : null;
}

export function leadLocalSendTime(country: string | null | undefined, t: number): number | null {
  const offset = countryUtcOffset(country);
  if (offset === null) return null;
  const f = offset * 3_600_000;
  for (let p = 0; p <= 7; p++) {
    const local = new Date(t + p * DAY_MS + f);
    const weekday = local.getUTCDay();
    if (weekday === 0 || weekday === 6) continue;
    const hour = local.getUTCHours();
    if (p === 0 && hour >= SEND_WINDOW_START && hour < SEND_WINDOW_END) return t;
    if (p === 0 && hour >= SEND_WINDOW_END) continue;
    const candidate =
      Date.UTC(local.getUTCFullYear(), local.getUTCMonth(), local.getUTCDate(), SEND_WINDOW_START) - f;
    if (candidate >= t) return candidate;
  }
  return null;
}

// 09:00 on this computer's clock on the planned date, past a weekend.
function localMorning(planned: number): number {
  const d = new Date(planned);
  d.setHours(SEND_WINDOW_START, 0, 0, 0);
  while (d.getDay() === 0 || d.getDay() === 6) d.setDate(d.getDate() + 1);
  return d.getTime();
}

export function touchSendTimes(
  touches: Pick<TouchDto, 'step' | 'day_offset'>[],
  country: string | null | undefined,
  now: number,
): number[] {
  return [...touches]
    .sort((a, b) => a.step - b.step)
    .map((t) => {
      const days = t.step === 1 ? 0 : t.day_offset - 1;
      const planned = now + days * DAY_MS;
      const inWindow = leadLocalSendTime(country, planned);
      const at = inWindow ?? (t.step === 1 ? now : localMorning(planned));
      return Math.floor(at / 1000);
    });
}

export const dailyAllowance = (sequences: SequenceDto[], cap: number, now: number): number =>
  sendingPace(sequences, cap, now).allowance;

export const sentLast24h = (sequences: SequenceDto[], now: number): number => sendingPace(sequences, Infinity, now).used;

export interface SendingPace {
  // What may go out in any 24 hours: the smaller of the cap and the warm-up ramp.
  allowance: number;
  // Which of the two sets it; the cap when they are equal.
  by: 'cap' | 'warm-up';
  used: number;
  // When the allowance is used up: the first time another touch may go (Unix seconds), as a
  // send turns 24 hours old or the ramp takes its next step. Null while sends may go.
  heldUntil: number | null;
}

// The worker's budget as the page can know it: the cap, the ramp from the first send, and the
// sends of the last 24 hours, in one pass (no spread: a year of touches is more arguments
// than a call takes).
export function sendingPace(sequences: SequenceDto[], cap: number, now: number): SendingPace {
  const nowS = Math.floor(now / 1000);
  let first: number | null = null;
  const recent: number[] = [];
  for (const s of sequences)
    for (const t of s.touches) {
      if (t.status !== 'sent' || t.sent_at == null) continue;
      if (first === null || t.sent_at < first) first = t.sent_at;
      if (t.sent_at >= nowS - DAY_S) recent.push(t.sent_at);
    }
  const days = first === null ? 0 : Math.max(0, Math.floor((nowS - first) / DAY_S));
  const ramp = 15 + 5 * days;
  const allowance = Math.min(cap, ramp);
  const by = ramp < cap ? 'warm-up' : 'cap';
  const used = recent.length;
  if (used < allowance) return { allowance, by, used, heldUntil: null };
  recent.sort((a, b) => a - b);
  let heldUntil = recent[used - allowance]! + DAY_S;
  if (by === 'warm-up' && first !== null && used < Math.min(cap, ramp + 5))
    heldUntil = Math.min(heldUntil, first + (days + 1) * DAY_S);
  return { allowance, by, used, heldUntil };
}

export const GRADE_MIN_CONTACTED = 5;
export const REPLY_BENCHMARK = 0.12;
export const MEETING_BENCHMARK = 0.04;
export const REPLY_POINTS = 6;
export const MEETING_POINTS = 4;

export interface AgentGrade {
  score: number | null;
  replyRate: number;
  meetingRate: number;
  enough: boolean;
}

export function agentGrade(c: AgentCounts): AgentGrade {
  const enough = c.contacted >= GRADE_MIN_CONTACTED;
  const replyRate = c.contacted > 0 ? c.replied / c.contacted : 0;
  const meetingRate = c.contacted > 0 ? c.meetings / c.contacted : 0;
  if (!enough) return { score: null, replyRate, meetingRate, enough };
  const points =
    REPLY_POINTS * Math.min(1, replyRate / REPLY_BENCHMARK) + MEETING_POINTS * Math.min(1, meetingRate / MEETING_BENCHMARK);
  const score = Math.round(Math.min(10, Math.max(0, points)) * 10) / 10;
  return { score, replyRate, meetingRate, enough };
}

export function gradeBreakdown(c: AgentCounts) {
  const { replyRate, meetingRate } = agentGrade(c);
  return {
    replyPoints: REPLY_POINTS * Math.min(1, replyRate / REPLY_BENCHMARK),
    meetingPoints: MEETING_POINTS * Math.min(1, meetingRate / MEETING_BENCHMARK),
    repliesToBenchmark: Math.max(0, Math.ceil(REPLY_BENCHMARK * c.contacted) - c.replied),
    meetingsToBenchmark: Math.max(0, Math.ceil(MEETING_BENCHMARK * c.contacted) - c.meetings),
  };
}

export const gradeStars = (score: number | null): number | null => (score === null ? null : Math.round(score) / 2);

export function gradeWord(score: number | null): string {
  if (score === null) return 'ungraded';
  return score >= 7 ? 'strong' : score >= 4 ? 'fair' : 'weak';
}
