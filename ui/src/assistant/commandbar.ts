// The command bar's pure rules: keywords, the send time in the user's words, the router's
// reply, and which actions need the user's own say-so before they run.

const KEYWORD_STOP = new Set(
  (
    "what whats what's did does do send sent me the a an from about is are was were of to for latest " +
    'email emails mail reply replied reply? say said tell show find my on in with he she they this that ' +
    'get got any new recent last please can you tolvin and or re how should i advice advise respond ' +
    "answer when who where which their today todays today's tomorrow yesterday anything something " +
    'everything came come coming stuff pending need needs attention action actions pressing us'
  ).split(' '),
);

export function keywords(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}_\s@.'-]/gu, ' ')
    .split(/\s+/)
    .filter((w) => w.length > 1 && !KEYWORD_STOP.has(w))
    .join(' ');
}

const WEEKDAYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];

// The time of day the words name, as hours and minutes, or null.
function timeOfDay(t: string): [number, number] | null {
  const ampm = /(?:^|[^\d:])(\d{1,2})(?::(\d{2}))?\s*(am|pm)\b/.exec(t);
  if (ampm) {
    let h = Number(ampm[1]);
    const m = ampm[2] ? Number(ampm[2]) : 0;
    if (h > 12 || m > 59) return null;
    if (ampm[3] === 'pm' && h < 12) h += 12;
    if (ampm[3] === 'am' && h === 12) h = 0;
    return [h, m];
  }
  const at = /\bat\s+(\d{1,2}):(\d{2})\b/.exec(t);
  if (at) {
    const h = Number(at[1]);
    const m = Number(at[2]);
    return h < 24 && m < 60 ? [h, m] : null;
  }
  return null;
}

function at(base: Date, dayOffset: number, [h, m]: [number, number]): number {
  const d = new Date(base.getFullYear(), base.getMonth(), base.getDate() + dayOffset, h, m, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

// The send time the user's own words give, in Unix seconds, or null. Local time through Date.
export function parseSendTime(text: string, nowMs: number): number | null {
  const t = text.toLowerCase();
  const now = new Date(nowMs);
  const tod = timeOfDay(t);
  const time = tod ?? [9, 0];
  if (/\b(?:tonight|this evening)\b/.test(t)) {
    const evening = at(now, 0, tod ?? [18, 0]);
    if (evening * 1000 > nowMs) return evening;
  }
  if (/\btomorrow\b/.test(t)) return at(now, 1, time);
  for (let i = 0; i < 7; i++) {
    if (new RegExp(`\\b${WEEKDAYS[i]}\\b`).test(t)) {
      const ahead = (i - now.getDay() + 7) % 7 || 7;
      return at(now, ahead, time);
    }
  }
  const inDays = /\bin\s+(\d{1,3})\s+days?\b/.exec(t);
  if (inDays) return at(now, Number(inDays[1]), time);
  const inHours = /\bin\s+(\d{1,3})\s+hours?\b/.exec(t);
  if (inHours) return Math.floor(nowMs / 1000) + Number(inHours[1]) * 3600;
  if (/\bnext\s+week\b/.test(t)) {
    const ahead = (1 - now.getDay() + 7) % 7 || 7;
    return at(now, ahead, time);
  }
  return null;
}

// A send time the user asks for in so many words ("send it Monday", "schedule it for
// tomorrow at 9am"), in Unix seconds, or null. A day named in what the message is to say
// ("tell her we ship on Monday") is no send time.
const ASKS_SEND =
  /\b(?:send|schedule|deliver)\b(?:\s+(?:it|this|that|them|the\s+(?:reply|email|e-mail|message|mail|answer|draft|follow-?up)))?(?:\s+out)?((?:\s+(?:on|at|for|by|in|next|this|tomorrow|tonight|monday|tuesday|wednesday|thursday|friday|saturday|sunday)\b)[^,;!?\n]*)/gi;
const SAYS = /\b(?:and|saying|say|says|telling|tell|that|with|to)\b|\.\s/i;

export function askedSendTime(text: string, nowMs: number): number | null {
  for (const m of text.matchAll(ASKS_SEND)) {
    const when = m[1]!.split(SAYS)[0]!;
    const at = parseSendTime(when, nowMs);
    if (at !== null) return at;
  }
  return null;
}

export interface RouterAction {
  action: string;
  [k: string]: unknown;
}

// The router's reply as an action; a reply that is no JSON object is a question about mail.
export function parseRouterReply(reply: string, message: string): RouterAction {
  const cleaned = reply
    .trim()
    .replace(/^```(?:json)?/i, '')
    .replace(/```$/, '')
    .trim();
  try {
    const v = JSON.parse(cleaned);
    if (v && typeof v === 'object' && !Array.isArray(v) && typeof v.action === 'string') {
      const action = v.action === 'search' ? 'ask' : v.action;
      return { ...v, action } as RouterAction;
    }
  } catch {
    // fall through to a question
  }
  return { action: 'ask', query: keywords(message) };
}

// Actions that change mail or what the assistant trusts, with the words the user's own
// message must hold for them to run without asking.
const CONSENT: Record<string, { words: RegExp; ask: string }> = {
  delete: { words: /\b(?:delet\w*|trash\w*)\b/, ask: 'delete this email' },
  archive: { words: /\barchiv\w*\b/, ask: 'archive this email' },
  spam: { words: /\b(?:spam\w*|junk\w*)\b/, ask: 'mark this email as spam' },
  snooze: { words: /\bsnooz\w*\b/, ask: 'snooze this email' },
  nottodo: { words: /\bto-?dos?\b/, ask: 'take this email off your to-dos' },
  remember: { words: /\b(?:remember\w*|note|keep in mind)\b/, ask: 'remember this' },
};

// The key of the consent rule an action falls under, or null when it runs freely.
export function consentKey(action: RouterAction): string | null {
  if (action.action === 'remember') return 'remember';
  if (action.action === 'manage') {
    const op = String(action.op ?? '').toLowerCase();
    return Object.hasOwn(CONSENT, op) ? op : null;
  }
  return null;
}

// The question to ask before the action runs, or null when the user's own latest message
// names it. The open mail reaches the router too, so its words never count as the user's.
export function consentQuestion(action: RouterAction, userMessage: string): string | null {
  const key = consentKey(action);
  if (key === null) return null;
  const rule = CONSENT[key]!;
  if (rule.words.test(userMessage.toLowerCase())) return null;
  const what =
    key === 'remember' && typeof action.fact === 'string' && action.fact.trim()
      ? `remember that ${action.fact.trim().replace(/[.!]+$/, '')}`
      : rule.ask;
  return `Do you want me to ${what}?`;
}

const NAVIGATION: Record<string, string> = {
  inbox: 'mail',
  mail: 'mail',
  todos: 'todos',
  'to-dos': 'todos',
  sent: 'sent',
  drafts: 'drafts',
  calendar: 'cal',
  cal: 'cal',
  people: 'people',
  contacts: 'people',
  notes: 'notes',
  automations: 'auto',
  rules: 'auto',
  tolvin: 'tolvin',
};

export function navigationView(screen: string): string | null {
  const k = screen.trim().toLowerCase();
  return Object.hasOwn(NAVIGATION, k) ? NAVIGATION[k]! : null;
}

// "Error: x" shown as "x".
export const sorry = (e: unknown) =>
  `Sorry — ${(e instanceof Error ? e.message : String(e)).replace(/^Error: /, '')}`;
