// The opportunity scan's prompt and the reading of its answer.
import type { MessageDto } from '../mail';
import { businessBlock } from '../outreach';

export { businessBlock };

export interface Opportunity {
  name: string;
  email: string;
  why: string;
  action: string;
  priority: string;
  msgId: number | null;
}

export const SCAN_DAYS = 10;
export const SCAN_LIMIT = 120;
export const CATCHUP_DAYS = 14;
export const CATCHUP_LIMIT = 300;
export const SNOOZE_DAYS = 14;
const SNIPPET = 180;
const PROMPT_TEXT = 9500;

export function scanPrompt(
  messages: MessageDto[],
  assistant: string,
  fullName: string,
  description: string,
  localDate: (unix: number) => string,
) {
  const user = fullName.trim() || 'the user';
  const system =
    `You are ${assistant}, ${user}'s sales assistant.\n` +
    businessBlock(user, description) +
    `Below are conversations ${user} was PART OF (they replied) that then went quiet — real relationships worth reviving. Pick the ones with genuine COMMERCIAL value worth re-engaging for a sale: a prospect, a buyer/distributor/importer/retailer, a quote in progress, or a past client who could reorder. Skip purely personal, administrative, supplier, or non-commercial threads. Order by revenue potential. Return ONLY a JSON array, best first, max 12: [{"id": <the id number>, "name": "", "email": "", "why": "one line — who they are and the commercial angle", "action": "the single best next step to move it toward a sale", "priority": "high|medium|low"}]. If none are commercial, return []. JSON only, no prose.`;
  const lines = messages
    .map(
      (m) =>
        `[id ${m.id}] ${m.name || m.from_addr || ''} <${m.from_addr ?? ''}> · last activity ${localDate(m.date_ts ?? 0)} · Subject: ${m.subject ?? ''} · ${(m.snippet ?? '').slice(0, SNIPPET)}`,
    )
    .join('\n');
  return { system, user: lines.slice(0, PROMPT_TEXT) };
}

// A fenced or bare JSON array of picks; anything else reads as none.
export function parseOpportunities(text: string): Opportunity[] {
  const t = text
    .trim()
    .replace(/^```(?:json)?/i, '')
    .replace(/```$/, '')
    .trim();
  let v: unknown;
  try {
    v = JSON.parse(t);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  const out: Opportunity[] = [];
  for (const raw of v) {
    if (!raw || typeof raw !== 'object') continue;
    const o = raw as Record<string, unknown>;
    const email = typeof o.email === 'string' ? o.email.trim() : '';
    if (!email && o.id == null) continue;
    const id = Number(o.id);
    out.push({
      name: typeof o.name === 'string' ? o.name : '',
      email,
      why: typeof o.why === 'string' ? o.why : '',
      action: typeof o.action === 'string' ? o.action : '',
      priority: typeof o.priority === 'string' && o.priority ? o.priority.toLowerCase() : 'medium',
      msgId: Number.isFinite(id) && o.id != null ? id : null,
    });
  }
  return out;
}

export const scanFailure = (error: string) =>
  /api key|credential|unauthor|401|403/i.test(error) ? null : `Couldn't scan for opportunities. ${error}`;

export const reengageInstruction = (action: string) =>
  `This is a warm RE-ENGAGEMENT of a dormant sales opportunity. Context/goal: ${action.trim() || 'revive the conversation and move it toward a deal'}. Write a short, warm, personal note that references our previous exchange, adds a reason to talk now (fresh harvest / availability / a relevant update), and invites a quick reply — low-pressure, genuine, not salesy.`;

export { FOLLOWUP_INSTRUCTION } from './followup';
