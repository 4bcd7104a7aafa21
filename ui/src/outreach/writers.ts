// The outreach writers: prompts for the model and the cleaning of what it answers.
import { askModel, type WriterModel } from '../ai/model';
import { fillMergeTokens, hasAgentResearch, type LeadDto, type SequenceDto, type TouchInput } from './planning';

export const BANNED_WORDS =
  'premium, quality, finest, best, passion, passionate, state-of-the-art, cutting-edge, latest technology, world-class, leading, innovative, solutions, unique, exceptional, exquisite, journey, experience, proud, delighted, excited to';

export type { WriterModel };

export interface RouteInfo {
  key?: string;
  label: string;
  description: string;
}

export interface WriterVoice {
  business: string;
  sender: string;
  style: string;
  booking: string;
}

// Trims, drops a code fence, keeps the outermost [...] and parses it; throws the parser's error.
export function cleanAnswer(text: string): unknown {
  let t = text.trim();
  t = t.replace(/^```(?:json)?/i, '').replace(/```$/, '').trim();
  const open = t.indexOf('[');
  const close = t.lastIndexOf(']');
  if (open >= 0 && close > open) t = t.slice(open, close + 1);
  return JSON.parse(t);
}

const quoted = (s: string) => `"""\n${s}\n"""`;
const routeLine = (r: RouteInfo) => `${r.label}${r.description.trim() ? ` — ${r.description.trim()}` : ''}`;

export function routeWriterPrompt(route: RouteInfo, v: WriterVoice) {
  const sender = v.sender.trim() || 'the user';
  const booking = v.booking.trim();
  const rules = [
    '- Day 1 introduces; day 4 adds ONE reason to care; day 8 makes it easy to reply; day 13 politely lets go.',
    '- Use the placeholders {{first_name}} and {{company}} — open with "Dear {{first_name}}," exactly.',
    "- End with a closing line then the sender's first name. NO signature block, no title, no phone.",
    '- Short paragraphs, plain prose, NO markdown, no bullet points, no emoji.',
    '- WARM and HUMAN. Write the way a friendly, confident person actually writes to someone they respect. Contractions are good. Sound genuinely interested, not like a template.',
    '- NEVER use a dash as punctuation. No em-dash (—) and no en-dash (–). Use a comma, a full stop, or "and" instead. (A hyphenated word like "first-class" is fine; a dash mid-sentence is not.) A dash is a tell that a machine wrote it.',
    '- Never quote a price.',
    '- THE BUSINESS DESCRIPTION BELOW IS A FACT SOURCE, NOT COPY. It is probably written in marketing language. NEVER reuse its phrasing, its adjectives or its rhythm. Read it, extract only what is FACTUALLY TRUE (what they make, who they serve, where they are, what is genuinely different), then write from scratch in plain human words.',
    `- BANNED WORDS, and anything like them: ${BANNED_WORDS}. If an adjective cannot be checked by the reader, delete it. Say the fact, not the boast.`,
    '- Do NOT recite what the business is or does at length. Nobody reads a brochure from a stranger. ONE sentence on who you are, maximum.',
    "- Lead with THEM, not with you. Day 1 must open on something about their business or their market, and only then say who you are and why you're writing.",
    '- LENGTH IS A HARD RULE: day 1 is 90 words or fewer. Days 4, 8 and 13 are 70 words or fewer. A short honest email gets answered; a long polished one gets deleted.',
    '- ONE point per email. Not three. If you have two reasons, pick the better one.',
    "- Write ONLY what the business below actually does. Invent no awards, certifications, figures, claims or products that aren't stated. If you don't know something, leave it out.",
    booking
      ? `- The booking link is exactly: ${booking} — write that URL out in full, verbatim, when you invite them to talk. Never write a placeholder like [Calendar Link] or [link].`
      : '- There is NO booking link available. Do not invent one, do not write "[Calendar Link]", "[link]", "[schedule here]" or any bracketed stand-in, and do not link anywhere. Ask them to reply instead.',
    '- The ONLY placeholders that may appear anywhere are {{first_name}} and {{company}}. Any other bracketed or templated text is a bug.',
    '- Do not sound like a marketer. Sound like a person who wants a useful conversation.',
  ];
  let system =
    `You write cold-outreach email sequences for ${sender}, in THEIR voice. Produce a 4-touch sequence for ONE route to market. Return ONLY a minified JSON array — no prose, no code fences — of exactly 4 objects: {"step":1-4,"day_offset":<1|4|8|13>,"subject":"<short, lowercase-ish, human>","body":"<the email>"}\nRULES:\n` +
    rules.join('\n');
  if (v.style.trim()) system += `\n\n${v.style.trim()}`;
  const user =
    `THE BUSINESS — facts only, do NOT copy its wording or tone:\n${quoted(v.business.trim())}\n\n` +
    `THE ROUTE TO MARKET this sequence is for: ${routeLine(route)}\n\n` +
    'Write the 4 touches. Short, plain, about them, one point each.';
  return { system, user };
}

const DAYS = [1, 4, 8, 13];
const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export async function writeRouteSequence(m: WriterModel, route: RouteInfo, v: WriterVoice): Promise<TouchInput[]> {
  const { system, user } = routeWriterPrompt(route, v);
  const answer = await askModel(m, 'outreach-write', { system, user }, { temperature: 0.4, maxTokens: 4000 });
  const parsed = cleanAnswer(answer);
  if (!Array.isArray(parsed) || parsed.length === 0) throw new Error("Tolvin didn't return a sequence — try again.");
  return parsed.slice(0, 4).map((raw, i) => {
    const item = (raw ?? {}) as Record<string, unknown>;
    const day = typeof item.day_offset === 'number' && item.day_offset !== 0 ? item.day_offset : (DAYS[i] ?? 1);
    return { step: i + 1, day_offset: day, subject: text(item.subject), body: text(item.body) };
  });
}

// The research agent's qualification as lines the model can read, or empty.
export function qualificationChecklist(raw: string): string {
  if (!raw.trim()) return '';
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return '';
  }
  if (Array.isArray(v) && v.some((e) => e && typeof e === 'object' && !Array.isArray(e) && 'criterion' in e)) {
    const lines: string[] = [];
    for (const e of v.filter((x) => x && typeof x === 'object' && !Array.isArray(x)).slice(0, 12)) {
      const o = e as Record<string, unknown>;
      const status = typeof o.status === 'string' && o.status ? o.status.toUpperCase() : 'UNKNOWN';
      let line = `- [${status}] ${String(o.criterion ?? '').trim()}`;
      const note = typeof o.note === 'string' ? o.note.trim() : '';
      if (note) line += `\n    evidence: ${note}`;
      lines.push(line);
    }
    return lines.join('\n');
  }
  const lines: string[] = [];
  const walk = (x: unknown, path: string[]) => {
    if (lines.length >= 20 || x === null || x === undefined) return;
    if (Array.isArray(x)) return x.forEach((e) => walk(e, path));
    if (typeof x === 'object') return Object.entries(x as object).forEach(([k, e]) => walk(e, [...path, k]));
    const s = String(x).trim();
    if (s) lines.push(path.length ? `${path.join(' / ')}: ${s}` : s);
  };
  walk(v, []);
  return lines.slice(0, 20).join('\n');
}

export type Cadence = { step: number; day_offset: number }[];
type ResearchedLead = Pick<LeadDto, 'name' | 'company' | 'agent_draft' | 'agent_fit' | 'agent_qualification'>;

export function companyWriterPrompt(lead: ResearchedLead, n: number, route: RouteInfo, v: WriterVoice) {
  const sender = v.sender.trim() || 'the sender';
  const booking = v.booking.trim();
  const rules = [
    '- Each email has a job: the first introduces, the second gives ONE reason to care, the third makes replying easy, the last politely lets go. Never repeat the same point twice across them.',
    '- THIS SEQUENCE IS FOR THIS COMPANY ALONE. Build it on what is actually true about THEM, from the RESEARCH below. The first email must open on something real and checkable about their business, not about you. If two companies would both accept the same sentence, it is too generic, rewrite it.',
    '- Spread the research ACROSS the emails. Do not cram every detail into the first one and then have nothing left to say.',
    '- FACTS ABOUT THEM come only from the RESEARCH. FACTS ABOUT YOUR OWN BUSINESS come only from THE BUSINESS section. The research was gathered by another system and may assert things about your business it never verified: NEVER repeat a certification, accreditation, facility, shelf life, stock position or figure about your own business unless THE BUSINESS states it.',
    '- QUALIFICATION STATUS IS NOT DECORATION. Write from criteria marked MET. Never assert anything marked UNKNOWN as if it were established. Never write as though an UNMET criterion were true (for example, do not address a national distributor as a small independent). Getting this wrong is visible to the reader and ends the conversation.',
    "- THE AGENT'S DRAFT OPENER IS A FACT SOURCE, NOT COPY. Never reuse its sentences, phrasing or rhythm. Read it for facts, then write from scratch in the sender's voice.",
    '- Invent NOTHING. No figures, awards, certifications, mutual contacts, events or product lines that are not stated. If the research is thin, write a shorter and plainer email rather than guessing. A wrong fact about their business is far worse than a plain one.',
    '- Do not flatter. "You list a dedicated oils section" reads like someone who looked; "your wonderful reputation" reads like a mail-merge.',
    '- Use the placeholders {{first_name}} and {{company}} — open with "Dear {{first_name}}," exactly. They are the ONLY placeholders allowed; any other bracketed text is a bug.',
    "- End with a closing line then the sender's first name. NO signature block, title or phone.",
    '- Short paragraphs, plain prose, NO markdown, no bullets, no emoji. Contractions are good.',
    '- LENGTH IS A HARD RULE: the first email is 90 words or fewer, the rest 70 or fewer.',
    '- ONE point per email. Not three.',
    '- Do NOT recite what your business is at length. ONE sentence on who you are, maximum.',
    '- NEVER use a dash as punctuation. No em-dash (—), no en-dash (–). Use a comma, a full stop or "and". A dash is a tell that a machine wrote it.',
    '- Never quote a price.',
    `- BANNED WORDS, and anything like them: ${BANNED_WORDS}. If an adjective cannot be checked by the reader, delete it. Say the fact, not the boast.`,
    booking
      ? `- The booking link is exactly: ${booking} — write that URL verbatim when you invite them to talk. Never a placeholder like [Calendar Link].`
      : '- There is NO booking link. Do not invent one or write any bracketed stand-in. Ask them to reply instead.',
  ];
  let system =
    `You write a ${n}-touch cold-outreach sequence for ONE specific company, in ${sender}'s voice. Return ONLY a minified JSON array — no prose, no code fences — of exactly ${n} objects: {"step":<n>,"subject":"<short, human>","body":"<the email>"}\nRULES:\n` +
    rules.join('\n');
  if (v.style.trim()) system += `\n\n${v.style.trim()}`;
  let user =
    `THE BUSINESS you are writing on behalf of — facts only, do NOT copy its wording or tone:\n${quoted(v.business.trim() || '(not described)')}\n\n` +
    `THE COMPANY you are writing TO: ${lead.company.trim() || '(name not recorded)'}\n` +
    `Their route to market: ${routeLine(route)}\n\n`;
  if (lead.agent_fit.trim()) user += `RESEARCH — why they are a fit:\n${quoted(lead.agent_fit.trim())}\n\n`;
  const checklist = qualificationChecklist(lead.agent_qualification);
  if (checklist) user += `RESEARCH — qualification checklist (mind the MET/UNMET/UNKNOWN):\n${checklist}\n\n`;
  if (lead.agent_draft.trim())
    user += `RESEARCH — another system's draft opener. FACTS ONLY, do NOT copy its wording or tone, and do not repeat its claims about YOUR business unless THE BUSINESS above states them:\n${quoted(lead.agent_draft.trim())}\n\n`;
  user += `Write the ${n} emails, specific to this company, one point each.`;
  return { system, user };
}

// Touches for this one company, or none; it never fails its caller, who then uses the templates.
export async function writeCompanySequence(
  m: WriterModel,
  lead: ResearchedLead,
  cadence: Cadence,
  route: RouteInfo,
  v: WriterVoice,
  feature: 'outreach' | 'wizard' = 'outreach',
): Promise<TouchInput[] | null> {
  if (cadence.length === 0 || !hasAgentResearch(lead)) return null;
  try {
    const { system, user } = companyWriterPrompt(lead, cadence.length, route, v);
    const answer = await askModel(m, feature, { system, user }, { temperature: 0.4, maxTokens: 4000 });
    let parsed: unknown;
    try {
      parsed = cleanAnswer(answer);
    } catch {
      return null;
    }
    if (!Array.isArray(parsed) || parsed.length < cadence.length) return null;
    const out: TouchInput[] = [];
    for (const [i, c] of cadence.entries()) {
      const item = (parsed[i] ?? {}) as Record<string, unknown>;
      const subject = text(item.subject);
      const body = text(item.body);
      if (!subject || !body) return null;
      out.push({
        step: c.step,
        day_offset: c.day_offset,
        subject: fillMergeTokens(subject, lead),
        body: fillMergeTokens(body, lead),
      });
    }
    return out;
  } catch (e) {
    console.error('outreach writer:', e);
    return null;
  }
}

export function handoffInstruction(
  who: string,
  me: string,
  business: string,
  route: RouteInfo | null,
  booking: string,
): string {
  let s = `This is a REPLY from ${who.trim() || 'this prospect'} — a prospect who answered my cold outreach sequence. I am ${me.trim() || 'the owner of this mailbox'} and I am now taking this over personally. Read their reply and respond to what they ACTUALLY said — answer their question first, warmly and briefly, in my voice. Do not re-pitch. `;
  if (business.trim())
    s += `\nMY BUSINESS (everything you may claim about us — invent nothing beyond it):\n${quoted(business.trim())}\n`;
  s += route
    ? `They came in on the ${route.label} route.${route.description.trim() ? ` That route: ${route.description.trim()}` : ''} Follow what that route calls for, then invite them to a short call — booking link: ${booking}. `
    : `Work out which route fits them, ask the one question that would settle it, and invite them to a short call — booking link: ${booking}. `;
  return (
    s +
    "CRITICAL: do NOT quote a price, a rate, or any number, and do not commit to terms — not even a range. If they asked about price, say I'd rather understand their volumes, format and market first, that a short call is the quickest way to get them a real answer, and point them to the booking link."
  );
}

// What the user sells, for the prompts that judge commercial relevance.
export function businessBlock(user: string, description: string): string {
  const desc = description.trim();
  return desc
    ? `THE BUSINESS — what ${user} sells, in their own words. Judge commercial relevance ONLY against this, and treat an enquiry for something outside it as NOT an opportunity:\n"""\n${desc}\n"""\n`
    : `You have NOT been told what ${user} sells. Do not assume an industry, product or country. Judge commercial relevance from each conversation on its own terms.\n`;
}

// The sequence writers' note on the user's voice, from the learned profile; empty without one.
// The greeting and the sign-off are left out: the touches fix both.
export function stylePreamble(profile: { style?: unknown; guidelines?: unknown } | null): string {
  if (!profile) return '';
  const lines: string[] = [];
  const style = typeof profile.style === 'string' ? profile.style.trim() : '';
  if (style) lines.push(`The user's writing style: ${style}`);
  const rules = Array.isArray(profile.guidelines)
    ? profile.guidelines.filter((g): g is string => typeof g === 'string').map((g) => g.trim()).filter(Boolean)
    : [];
  if (rules.length > 0) lines.push(`Style rules: ${rules.join('; ')}`);
  return lines.join('\n');
}

export type ReviewAction = 'draft_handoff' | 'start' | 'wait' | 'stop' | 'escalate';
export interface Recommendation {
  leadId: number;
  action: ReviewAction;
  why: string;
}
export const REVIEW_LABELS: Record<ReviewAction, string> = {
  draft_handoff: 'Reply now',
  start: 'Start sequence',
  wait: 'Leave it',
  stop: 'Stop',
  escalate: 'Needs you',
};

const DAY_S = 86_400;

export function pipelinePrompt(
  sequences: SequenceDto[],
  assistant: string,
  fullName: string,
  business: string,
  nowMs: number,
  localDate: (unix: number) => string,
) {
  const user = fullName.trim() || 'the user';
  const system =
    `You are ${assistant}, ${user}'s sales director. ` +
    businessBlock(user, business) +
    'You run their cold-outreach pipeline. Given the CURRENT PIPELINE, decide the SINGLE best next action for each lead that needs one. Reply with ONLY a minified JSON array — no prose, no code fences. Each item: {"lead_id":<number>,"action":"<draft_handoff|start|wait|stop|escalate>","why":"<one short sentence>"}\n' +
    [
      'ACTIONS (choose exactly one per lead):',
      '- draft_handoff: they REPLIED (sequence_status=replied) — the user should answer them personally, now.',
      "- start: sequence_status=draft — it's written but not running; start it.",
      "- stop: it's a dead end (bounced, clearly uninterested, or finished with no reply and not worth more).",
      '- escalate: needs THE USER specifically — a price request or a client wanting to book a call at a set time.',
      "- wait: it's running and nothing is due — leave it alone.",
      'Prioritise leads that need action. OMIT leads whose only sensible action is "wait". Be decisive, and keep "why" to one short, concrete sentence a busy owner can act on.',
    ].join('\n');
  const lines = sequences.map((s) => {
    const sent = s.touches.filter((t) => t.status === 'sent');
    const last = Math.max(...sent.map((t) => t.sent_at ?? 0), 0);
    const next = s.touches
      .filter((t) => t.status === 'scheduled' && t.send_at != null)
      .sort((a, b) => (a.send_at ?? 0) - (b.send_at ?? 0))[0];
    return [
      `lead_id=${s.lead_id}`,
      `name=${s.lead_name.trim() || '(unknown)'}`,
      `company=${s.lead_company.trim() || '(unknown)'}`,
      `pathway=${s.pathway}`,
      `sequence_status=${s.status}`,
      `touches_sent=${sent.length}/4`,
      last > 0 ? `days_since_last_touch=${Math.floor((nowMs / 1000 - last) / DAY_S)}` : 'last_touch=never',
      next ? `next_touch_due=${localDate(next.send_at!)}` : 'next_touch=none',
    ].join(' · ');
  });
  return { system, user: `CURRENT PIPELINE:\n${lines.join('\n')}` };
}

// The recommendations for loaded leads that need something; throws when the answer does not parse.
export function parseReview(text: string, sequences: SequenceDto[]): Recommendation[] {
  const parsed = cleanAnswer(text);
  if (!Array.isArray(parsed)) return [];
  const loaded = new Set(sequences.map((s) => s.lead_id));
  const out: Recommendation[] = [];
  for (const raw of parsed) {
    if (!raw || typeof raw !== 'object') continue;
    const item = raw as Record<string, unknown>;
    const leadId = Number(item.lead_id);
    const action = (typeof item.action === 'string' && item.action in REVIEW_LABELS ? item.action : 'wait') as ReviewAction;
    if (!loaded.has(leadId) || action === 'wait') continue;
    out.push({ leadId, action, why: typeof item.why === 'string' ? item.why.trim() : '' });
  }
  return out;
}

export async function reviewPipeline(
  m: WriterModel,
  sequences: SequenceDto[],
  assistant: string,
  fullName: string,
  business: string,
  nowMs: number,
  localDate: (unix: number) => string,
): Promise<Recommendation[]> {
  const p = pipelinePrompt(sequences, assistant, fullName, business, nowMs, localDate);
  const answer = await askModel(m, 'pipeline-review', p, { temperature: 0, maxTokens: 1500 });
  return parseReview(answer, sequences);
}

export const BOUNCE_KINDS: Record<string, string> = {
  hard: "The mailbox doesn't exist.",
  soft: 'Temporary — mailbox full or the server deferred it.',
};
export const bounceKindText = (kind: string | null) => BOUNCE_KINDS[kind ?? ''] ?? 'Bounced — cause unclear.';

// The bounce's own words: its body text, else snippet, else subject, at most 3000 characters.
export const bounceText = (m: { body_text?: unknown; snippet?: unknown; subject?: unknown }) =>
  [m.body_text, m.snippet, m.subject].map((v) => (typeof v === 'string' ? v.trim() : '')).find(Boolean)?.slice(0, 3000) ?? '';

export function bouncePrompt(fullName: string, who: string, address: string, text: string) {
  const user = fullName.trim() || 'the user';
  return {
    system: `You read email bounce messages (delivery status notifications) for ${user} and explain them in plain English. At most 3 short sentences: (1) what the receiving server actually said, in ordinary words; (2) whether the address is PERMANENTLY dead or only temporarily unreachable; (3) the one action you recommend — remove this lead, or keep it and try later. Never invent a reason the message does not state; if it is genuinely unclear, say so and recommend keeping the lead. No markdown, no bullet points.`,
    user: `The lead is ${who} <${address}>.\n\nThe bounce message:\n${quoted(text)}`,
  };
}

export async function readBounce(m: WriterModel, fullName: string, who: string, address: string, text: string): Promise<string> {
  const p = bouncePrompt(fullName, who, address, text);
  const answer = await askModel(m, 'bounce-advice', p, { temperature: 0.1, maxTokens: 220 });
  return answer.trim();
}
