// One turn of the command bar: the router picks an action, and the bar carries it out with
// the application's own operations. Everything it reaches is injected, so tests drive it.
import type { MessageDto } from '../mail';
import { searchByMeaning } from '../ai/recall';
import { messageText } from '../mail';
import { modelFor, type ChatFn, type ChatTurn } from '../ai/ai';
import {
  askedSendTime,
  consentQuestion,
  keywords,
  navigationView,
  parseRouterReply,
  parseSendTime,
  type RouterAction,
} from './commandbar';
import type { Ipc } from '../ai/embeddings';

export interface BarContext {
  provider: string;
  model: string;
  agentName: string;
  senderName: string;
  contextText: string;
  screenLabel: string;
  // The message the pane showed when the request was typed, by id and by its key: what a
  // request on "this" acts on, whatever the pane shows by the time it runs.
  openMessageId: number | null;
  openMessageKey: string;
  // Whether the pane, showing nothing, says its message left by a synchronisation.
  openMessageLeft: boolean;
}

export interface BarCallbacks {
  onCompose(to: string, subject: string, instruction: string): void;
  onReplyTo(messageId: number, instruction: string, followup: boolean, scheduleAt: number | null): Promise<boolean>;
  onManage(op: string, scheduleAt: number | null, open: { id: number; key: string }): Promise<{ ok: boolean; msg: string }>;
  onNavigate(view: string): void;
  onRemember(subject: string, fact: string): Promise<boolean>;
}

export interface BarDeps {
  ipc: Ipc;
  chat: ChatFn;
  now: () => number;
  status: (text: string) => void;
  callbacks: BarCallbacks;
}

export interface Turn {
  role: 'user' | 'assistant';
  text: string;
}

// A reply, or a question whose button runs the action only when clicked.
export interface Outcome {
  text: string;
  confirm?: { label: string; run: () => Promise<string> };
}

const HISTORY = 8;

export function nowSentence(nowMs: number): string {
  const d = new Date(nowMs);
  const date = d.toLocaleDateString('en-GB', { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
  const time = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  return `Right now it is ${date}, ${time}.`;
}

export function routerPrompt(ctx: BarContext, nowMs: number): string {
  const open = ctx.contextText ? ctx.contextText.slice(0, 1200) : 'none';
  return `You are ${ctx.agentName}, the assistant inside ${ctx.senderName}'s email app DuriDeda. You CAN read their whole mailbox. Decide the SINGLE best action for the user's latest message and reply with ONLY minified JSON — no prose. One of:
{"action":"ask","query":"<names/keywords to find the relevant emails>"}
{"action":"reply","to":"<the person's name or email>","instruction":"<what to say in the reply>"}
{"action":"followup","to":"<the person's name or email>","instruction":"<optional extra detail>"}
{"action":"compose","to":"<email or name, optional>","subject":"<optional>","instruction":"<what to say>"}
{"action":"manage","op":"<delete|archive|snooze|read|unread|star|unstar|spam|nottodo>"}
{"action":"remember","subject":"<short topic>","fact":"<the durable fact to keep, one sentence>"}
{"action":"navigate","screen":"<inbox|todos|sent|drafts|calendar|people|notes|automations|tolvin>"}
{"action":"summarize"}
{"action":"answer","answer":"<a direct answer>"}
DEFAULT to "ask" — use it for ANYTHING about their email, people, or conversations: "what did X send", "context of my conversation with X", "did X reply", "she sent me something didn't she", "find/show me X", "when is my meeting with X". NEVER tell the user to search themselves — YOU read the mail and answer. Resolve pronouns (she/he/it/that) from the conversation into the person's name for the query. Use "reply" when the user tells you to answer/respond to someone — "reply to Maria confirming Friday", "respond to Tom that the price is 4200", "tell Priya yes" — put the person in "to" and what to say in "instruction"; Tolvin finds that person's latest email and drafts a threaded reply. If an email is OPEN and the user says "reply …" / "respond …" / "answer …" WITHOUT naming a different person, leave "to" EMPTY — Tolvin will reply to the open thread. A time like "tomorrow", "next Tuesday", "next week" may be included — keep it in the instruction; Tolvin parses it to schedule the send. Use "remember" when the user tells you to REMEMBER / note / keep in mind a durable fact, rule, preference, price, quantity, MOQ, or who a person/company is — e.g. "remember our MOQ for private label is 3 pallets per SKU", "note that Northwind Traders is a supplier not a customer", "keep in mind I prefer short replies". Put a short topic in "subject" and the fact (self-contained, one sentence) in "fact". Use "followup" for "follow up with X", "chase X", "nudge X about the quote". Use "manage" to ACT ON THE OPEN email: "delete this", "archive this", "snooze this until tomorrow", "mark this read", "star this", "this is spam", "not a to-do" → set "op" accordingly. Only when an email is open. Use "compose" for a brand-NEW email that STARTS a message rather than answering one they received: "email Maria", "send her an email saying hello", "write to Tom", "drop Priya a note", "introduce myself to …". Put the person in "to" — a NAME or, if the user gave one, their exact email address (e.g. "her email is priya@example.com" → "to":"priya@example.com"). Prefer "compose" over "reply" whenever the user says send/email/write to someone and isn't answering a specific message they got. "navigate" ONLY to open a section; "summarize" ONLY for the open email; "answer" ONLY for small talk or things clearly not in their mail. One action only.
${nowSentence(nowMs)} Currently open email/thread: ${open}. Current screen: ${ctx.screenLabel}.`;
}

const history = (turns: Turn[]): ChatTurn[] =>
  turns.slice(-HISTORY).map((t) => ({ role: t.role, content: t.text }));

export interface BarEvent {
  summary: string;
  start_ts: number;
  end_ts: number;
  all_day: boolean;
  location: string;
}

const DAY_FORMAT: Intl.DateTimeFormatOptions = { weekday: 'short', month: 'short', day: 'numeric' };
const TIME_FORMAT: Intl.DateTimeFormatOptions = { ...DAY_FORMAT, hour: '2-digit', minute: '2-digit' };

// When an event takes place, as the model is told it: an event over several days with both
// its ends, so one that began before today is not taken for one that is over.
export function eventWhen(e: Pick<BarEvent, 'start_ts' | 'end_ts' | 'all_day'>): string {
  const start = new Date(e.start_ts * 1000);
  if (e.all_day) {
    // An all-day event ends at the start of the day after its last.
    const last = new Date(Math.max(e.start_ts, e.end_ts - 1) * 1000);
    const first = start.toLocaleDateString('en-GB', DAY_FORMAT);
    const until = last.toLocaleDateString('en-GB', DAY_FORMAT);
    return first === until ? `${first} (all day)` : `${first} – ${until} (all day)`;
  }
  const end = new Date(Math.max(e.start_ts, e.end_ts) * 1000);
  const from = start.toLocaleString('en-GB', TIME_FORMAT);
  if (start.toDateString() === end.toDateString()) return from;
  return `${from} – ${end.toLocaleString('en-GB', TIME_FORMAT)}`;
}

const BRIEF_WORDS = /\b(?:brief|my day|priorit|focus|catch me up|start my day|game ?plan)/i;
const BRIEF_ORDER = [/\bwhat\b/gi, /\bneeds?\b/gi, /\b(?:attention|doing|handle|tackle)\b/gi, /\b(?:today|now|first)\b/gi];

// Each pattern found after the previous one, scanning forward only.
function inOrder(text: string, patterns: RegExp[]): boolean {
  let from = 0;
  for (const p of patterns) {
    p.lastIndex = from;
    const m = p.exec(text);
    if (!m) return false;
    from = m.index + m[0].length;
  }
  return true;
}

export const isBrief = (message: string) => BRIEF_WORDS.test(message) || inOrder(message, BRIEF_ORDER);
const LAST_WORD = /\b(?:last|latest|recent|recently)\b/i;
const LAST_STEM = /\b(?:hear|heard|email|message|mail|spoke|speak|talk|wrote|conversation|exchange|contact|reach)/i;
const LAST_LINK = /\b(?:from|with|to)\b/i;
const ATTACH =
  /\b(?:attach|attachment|pdf|document|doc|file|invoice|contract|quote|quotation|spreadsheet|excel|slides?|deck|cv|resume|proposal)\b/i;
const OPERATORS = /\b(?:from|to|subject|cc|bcc|has|is|in|after|before|label):|"/gi;

export const NOTHING_FOUND =
  "I couldn't find anything about that in your synced mail. If it's in an inbox I haven't fully pulled yet, open that inbox once and ask me again.";

function whenText(ts: number | null): string {
  if (!ts) return '';
  const d = new Date(ts * 1000);
  return d.toLocaleString('en-GB', { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

async function quiet<T>(p: Promise<T>, fallback: T): Promise<T> {
  try {
    return await p;
  } catch {
    return fallback;
  }
}

async function ask(deps: BarDeps, ctx: BarContext, turns: Turn[], message: string, query: string): Promise<string> {
  const { ipc } = deps;
  const brief = isBrief(message);
  const lastExchange = !brief && LAST_WORD.test(message) && LAST_STEM.test(message) && LAST_LINK.test(message);
  const clean = query.replace(OPERATORS, ' ').replace(/\s+/g, ' ').trim();
  const mk = keywords(message);
  const recent = turns.slice(-5).map((t) => keywords(t.text)).join(' ');
  const terms: string[] = [];
  const add = (t: string) => t && !terms.includes(t) && terms.push(t);
  if (clean && clean.split(' ').length <= 4) add(clean);
  add(mk);
  for (const w of mk.split(' ')) if (w.length > 2) add(`${w} ${recent}`.trim());
  add(clean);

  deps.status('Searching your mailboxes…');
  const [meaning, newest] = await Promise.all([
    searchByMeaning(ipc, ctx.provider, message, 6),
    quiet(ipc.listMessages('INBOX', null, 40, false) as Promise<MessageDto[]>, [] as MessageDto[]),
  ]);
  let keywordHits: MessageDto[] = [];
  for (const term of terms.slice(0, 10)) {
    const hits = await quiet(ipc.searchMessages(term, 12) as Promise<MessageDto[]>, [] as MessageDto[]);
    if (Array.isArray(hits) && hits.length > 0) {
      keywordHits = hits;
      break;
    }
  }
  const order = lastExchange ? [keywordHits, meaning, newest] : [meaning, keywordHits, newest];
  const seen = new Set<number>();
  const candidates: MessageDto[] = [];
  for (const list of order) for (const m of Array.isArray(list) ? list : []) if (!seen.has(m.id) && seen.add(m.id)) candidates.push(m);
  if (candidates.length === 0) return NOTHING_FOUND;

  const top = candidates.slice(0, 5);
  deps.status(`Reading ${top.length} ${top.length === 1 ? 'email' : 'emails'}…`);
  const full = await Promise.all(top.map((m) => quiet(ipc.getMessage(m.id), m)));
  deps.status('Reading your mail, calendar & to-dos…');
  const attachments = new Map<number, string>();
  if (ATTACH.test(message)) {
    for (const m of full.filter((x) => x.has_attach).slice(0, 2)) {
      const text = await quiet(ipc.readAttachmentText(m.account_id, m.folder, m.uid), '');
      if (typeof text === 'string' && text.trim()) attachments.set(m.id, text.trim().slice(0, 6000));
    }
  }
  const emails = full
    .map((m, i) => {
      const att = attachments.get(m.id);
      return `Email ${i + 1} — From: ${m.name || m.from_addr || ''} · ${whenText(m.date_ts)} · Subject: ${m.subject ?? ''}\n${messageText(m).slice(0, 1300)}${att ? `\n[Attachment contents]\n${att}` : ''}`;
    })
    .join('\n\n---\n\n');
  const timeline = (Array.isArray(newest) ? newest : [])
    .slice(0, 25)
    .map((m) => `• ${whenText(m.date_ts)} — ${m.name || m.from_addr || ''}: ${m.subject ?? ''}`)
    .join('\n');
  const nowS = Math.floor(deps.now() / 1000);
  const events = await quiet(ipc.listEvents(nowS - 3 * 3600, nowS + 14 * 86400) as Promise<BarEvent[]>, [] as BarEvent[]);
  const calendar =
    Array.isArray(events) && events.length > 0
      ? `UPCOMING CALENDAR (next 14 days):\n${events
          .slice(0, 20)
          .map((e) => `• ${eventWhen(e)} — ${e.summary}${e.location ? ` @ ${e.location}` : ''}`)
          .join('\n')}`
      : '';
  const todos = await quiet(ipc.listTodos(300, false) as Promise<MessageDto[]>, [] as MessageDto[]);
  const todoText =
    Array.isArray(todos) && todos.length > 0
      ? `OPEN TO-DOS (${todos.length} emails ${ctx.senderName} is tracking as unread work; a few newest):\n${todos
          .slice(0, 8)
          .map((m) => `• ${m.name || m.from_addr || ''}: ${m.subject ?? ''}`)
          .join('\n')}`
      : '';
  let context = `EMAILS (most relevant, full text):\n${emails}`;
  if (timeline) context += `\n\n---\nRECENT INBOX (newest first, all senders):\n${timeline}`;
  if (calendar) context += `\n\n---\n${calendar}`;
  if (todoText) context += `\n\n---\n${todoText}`;

  deps.status('Writing your answer…');
  const now = nowSentence(deps.now());
  const { agentName: a, senderName: s } = ctx;
  const system = brief
    ? `You are ${a}, ${s}'s chief of staff. ${now} From everything below (recent emails, the recent-inbox timeline, upcoming calendar, and open to-dos), give a crisp daily brief. Use EXACTLY these section labels, each followed by short "• " bullets, and OMIT any section that's empty:\nNeeds a reply:\nOn your calendar:\nTo-dos:\nHeads-up:\nThen a final section "Top 3 for today:" with the three highest-leverage actions ${s} should take. Be specific — names, subjects, times. Keep it scannable. Plain text, only "• " bullets and those labels, no other markdown.`
    : lastExchange
      ? `You are ${a}, ${s}'s email assistant. ${now} The user is asking about their most recent exchange with a specific person or company. Find that contact's LATEST email in the material below and answer in this exact shape, each label on its own line:\nWhen: <the date and time of their latest message>\nWhat it was about: <2 to 4 sentences summarising the ACTUAL content — the topic, plus any request, question, quote or commitment in it>\nNeeds a reply: <yes, and what they're waiting on / no, already handled>\nUse the real body text, not just the subject line. NEVER answer with only a date — the summary IS the point of the question. If you genuinely can't find any email from that person in the material, say so plainly. Plain text, no markdown symbols.`
      : `You are ${a}, ${s}'s email + calendar assistant. ${now} You can see below: the most relevant emails (full text), a timeline of recent inbox mail, ${s}'s upcoming CALENDAR, and their open TO-DOS. Each email/event shows its EXACT date and time — use those to reason about "today", "this morning", "the 11:11 one", "this week", "latest", "yesterday". Never guess or infer the date from a subject line; trust the timestamp. Help ${s} stay on top of commitments and push work forward — when asked what needs attention, weigh unanswered emails, upcoming events, and to-dos together. Be specific — name senders, subjects, dates/times, events. ALWAYS answer with substance, never a bare date: when asked about the last/latest email or conversation with someone (e.g. "when did I last hear from X", "my last conversation with X"), say BOTH when it was AND what it was about — a one or two sentence summary of the topic, any request or commitment in it, and whether it still needs a reply. A date with no context is not an acceptable answer. Only say you can't find something if it's truly absent from everything below. Plain text, no markdown symbols.`;
  const reply = await deps.chat({
    feature: 'ask',
    provider: ctx.provider,
    model: modelFor(ctx.provider, ctx.model),
    temperature: 0.2,
    maxTokens: brief ? 900 : 700,
    messages: [
      { role: 'system', content: system },
      ...history(turns),
      { role: 'user', content: `(Context for "${message}":)\n${context}` },
    ],
  });
  return reply.text.trim() || "I found the emails but couldn't summarise them.";
}

const REFUSAL =
  /couldn'?t find|don'?t have|do not have|no emails|provided context|access to your (?:mail|inbox|email)|i don'?t know/i;
const MAILISH = /\b(?:sent|email|reply|replied|wrote|from|conversation|attach|invoice|quote|order|meeting|deal|contract)\b/i;

async function manage(deps: BarDeps, ctx: BarContext, op: string, message: string): Promise<string> {
  if (ctx.openMessageId === null) {
    if (ctx.openMessageLeft) {
      return 'The message you had open was moved or deleted on another device, so nothing is open to act on — open another email first.';
    }
    return 'Open an email first, then tell me what to do with it — delete, snooze, star, mark read, flag spam, or take it off your to-dos.';
  }
  deps.status('Working on it…');
  const at = op === 'snooze' ? parseSendTime(message, deps.now()) : null;
  return (await deps.callbacks.onManage(op, at, { id: ctx.openMessageId, key: ctx.openMessageKey })).msg;
}

async function remember(deps: BarDeps, action: RouterAction): Promise<string> {
  const fact = String(action.fact ?? action.text ?? '').trim();
  if (!fact) return "Tell me what you'd like me to remember and I'll keep it.";
  const subject = String(action.subject ?? '').trim();
  deps.status('Saving that to memory…');
  const ok = await deps.callbacks.onRemember(subject, fact).catch(() => false);
  if (!ok) return "I couldn't save that just now — try again in a moment.";
  return `Got it — I'll remember that${subject ? ` (${subject})` : ''}: ${fact}\n\nYou can see and edit it any time on my page under "What I remember".`;
}

// Carries out the router's action; an action that changes mail or memory on words the user
// did not say waits for a click.
async function act(deps: BarDeps, ctx: BarContext, turns: Turn[], message: string, action: RouterAction): Promise<Outcome> {
  const question = consentQuestion(action, message);
  if (question !== null) {
    const run =
      action.action === 'remember'
        ? () => remember(deps, action)
        : () => manage(deps, ctx, String(action.op).toLowerCase(), message);
    return { text: question, confirm: { label: 'Yes, do it', run } };
  }
  switch (action.action) {
    case 'ask':
      return { text: await ask(deps, ctx, turns, message, String(action.query ?? keywords(message))) };
    case 'manage':
      return { text: await manage(deps, ctx, String(action.op ?? '').toLowerCase(), message) };
    case 'remember':
      return { text: await remember(deps, action) };
    case 'navigate': {
      const screen = String(action.screen ?? '');
      const view = navigationView(screen);
      if (view === null) return { text: "I couldn't tell which section you meant." };
      deps.callbacks.onNavigate(view);
      return { text: `Opened ${screen}.` };
    }
    case 'summarize': {
      if (!ctx.contextText) return { text: 'Open an email first, then ask me to summarise it.' };
      deps.status('Reading the thread…');
      const r = await deps.chat({
        feature: 'ask',
        provider: ctx.provider,
        model: modelFor(ctx.provider, ctx.model),
        temperature: 0.2,
        maxTokens: 400,
        messages: [
          {
            role: 'system',
            content: `Summarise this email thread for ${ctx.senderName} in 3–4 short points, then a one-line suggested next step. Plain text, no markdown symbols.`,
          },
          { role: 'user', content: ctx.contextText.slice(0, 6000) },
        ],
      });
      return { text: r.text.trim() };
    }
    case 'reply':
    case 'followup':
      return { text: await reply(deps, ctx, message, action) };
    case 'compose': {
      const to = String(action.to ?? '').trim();
      deps.callbacks.onCompose(to, String(action.subject ?? ''), String(action.instruction ?? '') || message);
      return {
        text: `I've opened a draft${to ? ` to ${to}` : ''} and I'm writing it in the compose panel — review it before it sends.`,
      };
    }
    default: {
      const answer = String(action.answer ?? '').trim();
      if ((answer === '' || REFUSAL.test(answer)) && (MAILISH.test(message) || keywords(message) !== '')) {
        return { text: await ask(deps, ctx, turns, message, keywords(message)) };
      }
      if (answer) return { text: answer };
      const r = await deps.chat({
        feature: 'ask',
        provider: ctx.provider,
        model: modelFor(ctx.provider, ctx.model),
        temperature: 0.3,
        maxTokens: 500,
        messages: [
          {
            role: 'system',
            content: `You are ${ctx.agentName}, ${ctx.senderName}'s email assistant. Continue the conversation helpfully and concisely. Plain text, no markdown symbols.`,
          },
          ...history(turns),
        ],
      });
      return { text: r.text.trim() || "I'm not sure how to help with that yet." };
    }
  }
}

// The person's thread: meaning hits, then keyword hits, matched on the sender.
async function findThread(deps: BarDeps, ctx: BarContext, person: string, message: string): Promise<MessageDto | null> {
  const meaning = await searchByMeaning(deps.ipc, ctx.provider, `${person} ${message}`, 8);
  const pk = keywords(person) || keywords(message);
  const terms: string[] = [];
  for (const t of [pk, ...pk.split(' ').filter((w) => w.length > 2)]) if (t && !terms.includes(t)) terms.push(t);
  let hits: MessageDto[] = [];
  for (const t of terms.slice(0, 6)) {
    const h = await quiet(deps.ipc.searchMessages(t, 12) as Promise<MessageDto[]>, [] as MessageDto[]);
    if (Array.isArray(h) && h.length > 0) {
      hits = h;
      break;
    }
  }
  const seen = new Set<number>();
  const all = [...meaning, ...hits].filter((m) => !seen.has(m.id) && seen.add(m.id));
  const address = /[^\s<>]+@[^\s<>]+/.exec(person)?.[0]?.toLowerCase();
  const words = person
    .toLowerCase()
    .replace(/[<>@.]/g, ' ')
    .split(/\s+/)
    .filter((w) => w.length >= 3 && !['the', 'com', 'net', 'org', 'www'].includes(w));
  const matches = all.filter((m) => {
    if (address) return (m.from_addr ?? '').toLowerCase() === address;
    const who = `${m.name ?? ''} ${m.from_addr ?? ''}`.toLowerCase();
    return words.some((w) => who.includes(w));
  });
  const outside = matches.filter((m) => m.folder !== 'SENT');
  const pool = outside.length > 0 ? outside : matches;
  return pool.reduce<MessageDto | null>((best, m) => (!best || (m.date_ts ?? 0) > (best.date_ts ?? 0) ? m : best), null);
}

async function reply(deps: BarDeps, ctx: BarContext, message: string, action: RouterAction): Promise<string> {
  const person = String(action.to ?? action.target ?? '').trim();
  const followup = action.action === 'followup';
  const at = askedSendTime(message, deps.now());
  const instruction = String(action.instruction ?? '').trim() || message;
  let target: { id: number; name: string } | null = null;
  if (!person && ctx.openMessageId !== null) target = { id: ctx.openMessageId, name: 'this thread' };
  else {
    deps.status(`Finding your thread with ${person || 'them'}…`);
    const m = await findThread(deps, ctx, person, message);
    if (!m) {
      deps.callbacks.onCompose(person, '', instruction);
      return `I couldn't find an existing thread from ${person} to reply to, so I've opened a NEW email to them — check the recipient at the top before you send. Nothing goes out until you send it.`;
    }
    target = { id: m.id, name: `${m.name || m.from_addr || ''} (re: "${m.subject ?? ''}")` };
  }
  deps.status('Opening the reply & drafting it…');
  const ok = await deps.callbacks.onReplyTo(target.id, instruction, followup, at).catch(() => false);
  if (!ok) {
    return `I found the email but couldn't open the reply — try opening it and using "Draft with ${ctx.agentName}".`;
  }
  const note = at
    ? ` I've pre-loaded a schedule-send for ${new Date(at * 1000).toLocaleString('en-GB', { weekday: 'short', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })} — open the clock in compose and hit Schedule to queue it.`
    : '';
  return `I've opened a ${followup ? 'follow-up' : 'reply'} to ${target.name} and I'm drafting it now — review and edit it before it sends.${note} Nothing goes out until you send it.`;
}

// One user message → the bar's answer.
export async function respond(deps: BarDeps, ctx: BarContext, turns: Turn[], message: string): Promise<Outcome> {
  const r = await deps.chat({
    feature: 'ask',
    provider: ctx.provider,
    model: modelFor(ctx.provider, ctx.model),
    temperature: 0,
    maxTokens: 400,
    messages: [{ role: 'system', content: routerPrompt(ctx, deps.now()) }, ...history(turns)],
  });
  return act(deps, ctx, turns, message, parseRouterReply(r.text, message));
}
