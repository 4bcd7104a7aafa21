// Drafting e-mail in the user's voice: the model requests for a reply to a thread and for the
// compose window's drafts, everything that goes into them, and the cut after the closing line.
import type { ChatFn, ChatTurn } from './ai';
import { modelFor } from './ai';
import type { Ipc } from './embeddings';
import type { VoiceExample, VoiceProfile } from './profile';
import type { MemoryDto } from '../shared/contract';
import { memoryLine, recallMemories } from './recall';

export const MAX_DRAFT_TOKENS = 6000;
export const RECALL_K = 6;

export function displaySender(senderName: string): string {
  const n = senderName.trim();
  return n !== '' ? n : 'the user';
}

export function baseText(agentName: string, senderName: string): string {
  return `You are ${agentName}, ${displaySender(senderName)}'s email assistant. Write in their voice — clear, warm, professional. Return ONLY the email body: no subject line, no preamble. Write plain prose in short paragraphs — do NOT use markdown (no **bold**, no ## headers, no bullet/asterisk symbols). Reply in the same language as the original email. Write the COMPLETE reply, not a partial one.`;
}

export const SIGNATURE_PARAGRAPH =
  'CRITICAL — DO NOT WRITE A SIGNATURE. End the email with ONLY a short closing line matching the language and tone (e.g. "Best regards," / "Warm regards," / "Cordialement,") and then STOP immediately. Never write the sender\'s name, never write placeholder fields such as [Your Title], [Votre Titre], [Company], [Phone], [Email], and never write any company name, job title, phone, WhatsApp, website, email or postal address after the closing line. A full signature is automatically appended below your reply, so anything you add there would be a duplicate.';

export const POINTS_PARAGRAPH =
  "WHEN I GIVE YOU POINTS TO MAKE, they are the substance of the email: express EVERY one of them, fully and naturally, in my voice — a real message that covers all my points, NEVER a generic acknowledgement or a one-line acceptance. Use the thread only as background for tone and context; do NOT let it override what I told you to say. NEVER invent facts, dates, times, names, figures, meetings, proposals or commitments that are not in the thread or in my points — if a detail isn't given, leave it out rather than guessing (e.g. do not confirm a date I did not mention).";

export const GROUNDING_BLOCK = `GROUNDING — THESE OVERRIDE EVERY STYLE RULE ABOVE. This email goes to a real business contact over the user's own name, and a wrong fact costs them the relationship.
- INVENT NOTHING. No figure, quantity, date, time, deadline, capacity, certification, award, mutual contact or product line unless it appears in the thread, in the user's points, or in the remembered facts. If a detail is missing, leave it out or say you will confirm it separately. A shorter, plainer email is always better than a guessed detail.
- PRICES ARE A RED LINE. Never quote, confirm, estimate, imply or negotiate a price, rate, unit cost, discount or payment term unless that exact figure is already in the thread or in the remembered facts. If they are ASKING for a price you do not have, say the price will follow separately. Never produce a number to fill the gap.
- NEVER write a phone number, WhatsApp number, link, booking URL, website or email address that is not already in the thread or in the remembered facts. No invented calendar or blog links, and no bracketed stand-in like [link] or [phone].
- MAKE NO COMMITMENT the user has not made: no meetings, delivery dates, lead times, volumes, samples, exclusivity or terms unless they are stated in the thread or in the user's points.
- The remembered facts are a source of truth, not decoration: if one of them contradicts what you were about to write, the remembered fact wins.`;

export const REPLY_EXAMPLES_HEADER =
  "Examples of the user's real emails — match this voice (signatures removed; do not add one):";
export const COMPOSE_EXAMPLES_HEADER = "Examples of the user's real emails — match this voice:";
export const REPLY_MEMORY_HEADER =
  'RELEVANT THINGS YOU KNOW (draw on these naturally where they help; never dump them):';
export const composeMemoryHeader = (senderName: string) =>
  `RELEVANT THINGS YOU KNOW (from ${displaySender(senderName)}'s memory — draw on these naturally where they help; never dump them verbatim or force them in):`;
export const OWN_DETAILS_HEADER =
  "THE USER'S OWN DETAILS — these are verified and always available to you. Use them EXACTLY as written whenever they are relevant, and never write a variant, an abbreviation or a substitute of any of them:";

// Lookahead instead of \b so phrases ending in an accented letter still end at a word end.
const WORD_END = '(?![\\p{L}\\p{N}_])';
const SIGNATURE_START = new RegExp(
  `^\\s*(?:best regards|warm regards|kind regards|regards|cordialement|bien à vous|bien a vous|sincerely|sincèrement|thanks|thank you|cheers|merci|à bientôt|a bientot|talk soon)${WORD_END}`,
  'iu',
);
const CLOSING_LINE = new RegExp(
  `^\\s*(?:best|best regards|warm regards|warmly|kind regards|regards|cordialement|bien à vous|bien a vous|cordially|sincerely|sincèrement|yours sincerely|yours truly|respectfully|thanks|thanks again|thank you|cheers|merci|merci beaucoup|à bientôt|a bientot|talk soon|all the best)[ \\t]*[,!.]?[ \\t]*$`,
  'iu',
);

// An example body up to its sign-off, so the model never sees a signature to copy.
export function stripExampleSignature(body: string): string {
  const lines = body.split(/\r?\n/);
  const at = lines.findIndex((l) => SIGNATURE_START.test(l));
  return (at === -1 ? lines : lines.slice(0, at)).join('\n').trim();
}

// Examples written to one of the recipients (either containing the other), else all; three.
export function chooseExamples(examples: readonly VoiceExample[], recipients: readonly string[]): VoiceExample[] {
  const rs = recipients.map((r) => r.trim().toLowerCase()).filter((r) => r !== '');
  const matching = examples.filter((e) => {
    const to = (e.to ?? '').toLowerCase();
    return to !== '' && rs.some((r) => to.includes(r) || r.includes(to));
  });
  return (matching.length > 0 ? matching : [...examples]).slice(0, 3);
}

export type DraftForm = 'reply' | 'compose';

export function voiceBlock(profile: VoiceProfile | null, recipients: readonly string[], form: DraftForm): string {
  if (!profile) return '';
  const lines: string[] = [];
  if (profile.style) lines.push(`The user's writing style: ${profile.style}`);
  if (profile.greeting) lines.push(`Typical greeting: ${profile.greeting}`);
  if (form === 'compose' && profile.sign_off) lines.push(`Typical sign-off: ${profile.sign_off}`);
  const rules = Array.isArray(profile.guidelines) ? profile.guidelines : [];
  if (rules.length > 0) lines.push(`Style rules: ${rules.join('; ')}`);
  let out = lines.length > 0 ? `\n\n${lines.join('\n')}` : '';
  const examples = chooseExamples(Array.isArray(profile.examples) ? profile.examples : [], recipients);
  if (examples.length > 0) {
    const header = form === 'reply' ? REPLY_EXAMPLES_HEADER : COMPOSE_EXAMPLES_HEADER;
    const bodies = examples.map((e) => {
      const body = form === 'reply' ? stripExampleSignature(e.body ?? '') : (e.body ?? '');
      return `"""${body}"""`;
    });
    out += `\n\n${header}\n${bodies.join('\n---\n')}`;
  }
  return out;
}

export function memoryBlock(memories: readonly MemoryDto[], header: string): string {
  if (memories.length === 0) return '';
  return `\n\n${header}\n${memories.map((m) => `- ${memoryLine(m)}`).join('\n')}`;
}

export function ownDetailsBlock(knownFacts: string): string {
  const facts = knownFacts.trim();
  return facts === '' ? '' : `\n\n${OWN_DETAILS_HEADER}\n${facts}`;
}

// Everything after the last line that is only a closing phrase goes: the compose window
// appends the user's real signature.
export function cutAfterClosing(text: string): string {
  const lines = text.split(/\r?\n/);
  for (let i = lines.length - 1; i >= 0; i--) {
    if (CLOSING_LINE.test(lines[i] ?? '')) return lines.slice(0, i + 1).join('\n').trim();
  }
  return text.trim();
}

const quoted = (s: string) => `"""${s}"""`;

export interface ReplyDraftRequest {
  provider: string;
  model: string;
  senderName: string;
  agentName: string;
  profile: VoiceProfile | null;
  threadText: string;
  toList: string[];
  selfCritique: boolean;
  knownFacts: string;
}

export interface DraftDeps {
  chat: ChatFn;
  ipc: Ipc;
}

export function replySystemPrompt(req: ReplyDraftRequest, memories: readonly MemoryDto[]): string {
  return (
    `${baseText(req.agentName, req.senderName)}\n\n${SIGNATURE_PARAGRAPH}` +
    voiceBlock(req.profile, req.toList, 'reply') +
    memoryBlock(memories, REPLY_MEMORY_HEADER) +
    ownDetailsBlock(req.knownFacts) +
    `\n\n${GROUNDING_BLOCK}`
  );
}

export function replyUserTurn(toList: readonly string[], threadText: string): string {
  let t = 'Draft a reply to the email thread below';
  if (toList.length > 0) t += ` (I'm replying to ${toList.join(', ')})`;
  t += '.\n\n';
  if (threadText !== '') t += `--- Original thread ---\n${threadText}\n--- End thread ---\n\n`;
  return `${t}Write the full reply.`;
}

export function recallQuery(parts: readonly string[]): string {
  return parts.join(' ');
}

const replyText = (r: { text?: unknown } | null | undefined) => (typeof r?.text === 'string' ? r.text.trim() : '');

export interface CritiqueRequest {
  provider: string;
  model: string;
  draft: string;
  profile: VoiceProfile | null;
  senderName: string;
}

export function critiqueSystemPrompt(profile: VoiceProfile | null, senderName: string): string {
  let s = `You are ${displaySender(senderName)}'s editor. Rewrite an email draft so it sounds exactly like them.`;
  if (profile?.style) s += ` My writing style: ${profile.style}.`;
  const rules = Array.isArray(profile?.guidelines) ? profile.guidelines : [];
  if (rules.length > 0) s += ` Rules: ${rules.join('; ')}.`;
  return (
    s +
    ' CHANGE THE WORDING ONLY: keep every fact exactly as written and do not add or alter a single figure, price, date, time, quantity, name, phone number, link or commitment. If the draft does not state something, neither do you. Return the COMPLETE improved email body in plain prose (no markdown) — no commentary.'
  );
}

// A second pass in the user's voice; any trouble keeps the first draft.
export async function selfCritique(chat: ChatFn, req: CritiqueRequest): Promise<string> {
  try {
    const r = await chat({
      provider: req.provider,
      model: modelFor(req.provider, req.model),
      feature: 'critique',
      maxTokens: MAX_DRAFT_TOKENS,
      messages: [
        { role: 'system', content: critiqueSystemPrompt(req.profile, req.senderName) },
        {
          role: 'user',
          content: `Improve this so it sounds like me; fix anything off-voice, keep it complete:\n\n${quoted(req.draft)}`,
        },
      ],
    });
    const t = replyText(r);
    return t !== '' ? t : req.draft;
  } catch {
    return req.draft;
  }
}

// A first draft made final: the second pass when the user asked for it, then cut after the
// closing.
async function finishDraft(
  chat: ChatFn,
  req: Omit<CritiqueRequest, 'draft'> & { selfCritique: boolean },
  text: string,
): Promise<string> {
  const { provider, model, profile, senderName } = req;
  const edited =
    req.selfCritique && text !== '' ? await selfCritique(chat, { provider, model, draft: text, profile, senderName }) : text;
  return cutAfterClosing(edited);
}

// A reply to a thread without any input from the user. A failure of the main request reaches
// the caller; an empty model reply gives an empty draft.
export async function draftReply(req: ReplyDraftRequest, deps: DraftDeps): Promise<string> {
  const model = modelFor(req.provider, req.model);
  const memories = await recallMemories(
    deps.ipc,
    req.provider,
    recallQuery([req.toList.join(' '), req.threadText]),
    RECALL_K,
  );
  const messages: ChatTurn[] = [
    { role: 'system', content: replySystemPrompt(req, memories) },
    { role: 'user', content: replyUserTurn(req.toList, req.threadText) },
  ];
  const r = await deps.chat({ provider: req.provider, model, feature: 'draft', maxTokens: MAX_DRAFT_TOKENS, messages });
  return finishDraft(deps.chat, req, replyText(r));
}

// The compose window's draft on demand.
export interface ComposeDraftRequest {
  kind: DraftForm;
  provider: string;
  model: string;
  senderName: string;
  agentName: string;
  profile: VoiceProfile | null;
  to: string[];
  subject: string;
  threadText: string;
  points: string;
  started: string;
  selfCritique: boolean;
  knownFacts: string;
}

export function composeSystemPrompt(req: ComposeDraftRequest, memories: readonly MemoryDto[]): string {
  return (
    `${baseText(req.agentName, req.senderName)}\n\n${POINTS_PARAGRAPH}\n\n${SIGNATURE_PARAGRAPH}` +
    voiceBlock(req.profile, req.to, 'compose') +
    memoryBlock(memories, composeMemoryHeader(req.senderName)) +
    ownDetailsBlock(req.knownFacts) +
    `\n\n${GROUNDING_BLOCK}`
  );
}

export function composeUserTurn(req: Pick<ComposeDraftRequest, 'kind' | 'to' | 'subject' | 'threadText' | 'points' | 'started'>): string {
  const { to, subject, threadText, points, started } = req;
  if (req.kind === 'reply') {
    let t = 'I need to reply to the email thread below';
    if (to.length > 0) t += ` (I'm replying to ${to.join(', ')})`;
    t += '.\n\n';
    if (threadText !== '') t += `--- Original thread (background/context only) ---\n${threadText}\n--- End thread ---\n\n`;
    if (started !== '')
      t += `Here's what I've started writing — build on it and keep my wording where it works:\n${quoted(started)}\n\n`;
    if (points !== '') {
      t += `THE REPLY MUST CONVEY THESE POINTS — they are what I actually want to say. Cover every one of them, expanded into natural prose in my voice; do not omit any, and do not add meetings/dates/figures I didn't state:\n${quoted(points)}\n\nWrite the complete reply saying all of the above.`;
    } else {
      t += "Write the full reply, grounded in the thread. Don't invent details that aren't there.";
    }
    return t;
  }
  let t = 'Write an email';
  if (to.length > 0) t += ` to ${to.join(', ')}`;
  if (subject !== '') t += ` about "${subject}"`;
  t += '.\n\n';
  if (started !== '') t += `Here's what I've started — build on it:\n${quoted(started)}\n\n`;
  return `${t}THE EMAIL MUST CONVEY THESE POINTS — cover every one, in my voice, and invent nothing beyond them:\n${quoted(points !== '' ? points : '(use your judgement)')}`;
}

export interface ComposeDraftResult {
  draft: string;
  memories: MemoryDto[];
}

export async function composeDraft(req: ComposeDraftRequest, deps: DraftDeps): Promise<ComposeDraftResult> {
  const model = modelFor(req.provider, req.model);
  const memories = await recallMemories(
    deps.ipc,
    req.provider,
    recallQuery([req.to.join(' '), req.subject, req.threadText, req.points]),
    RECALL_K,
  );
  const r = await deps.chat({
    provider: req.provider,
    model,
    feature: 'compose',
    maxTokens: MAX_DRAFT_TOKENS,
    messages: [
      { role: 'system', content: composeSystemPrompt(req, memories) },
      { role: 'user', content: composeUserTurn(req) },
    ],
  });
  return { draft: await finishDraft(deps.chat, req, replyText(r)), memories };
}

// The draft as the draft box and the editor show it: escaped, line breaks as <br>.
export function draftHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;')
    .replace(/\r?\n/g, '<br>');
}
