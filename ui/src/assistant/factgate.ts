// The fact gate: every address, link, telephone number, price, percentage and figure in an
// assistant draft that none of its sources hold. A pure text check, no model call.
//
// Every pattern runs in linear time: a greedy run may only start where the run itself starts
// (the look-behinds), so a long stretch of digits and punctuation is scanned once, not once per
// position. Minimum lengths are spelt as a fixed count and a star: the engine backs a counted
// open loop off one saved state per character, a plain star it does not.

export type FindingKind = 'email' | 'url' | 'phone' | 'price' | 'percent' | 'number';
export type Severity = 'high' | 'low';

export interface Finding {
  kind: FindingKind;
  text: string;
  severity: Severity;
}

export const FINDING_LIMIT = 12;

const CURRENCY_WORDS =
  'eur|usd|gbp|chf|tnd|dt|mad|dzd|sek|nok|dkk|dinars|dinar|euros|euro|dollars|dollar|pounds|pound|cents|cent';
const ENDINGS =
  'com|net|org|io|co|ai|app|dev|shop|store|info|biz|eu|uk|fr|de|es|it|tn|ma|dz|nl|be|ch|se|dk|pt|pl|us|ca|me';
const LINK_TAIL = `[^\\s<>"'()\\[\\]]`;

interface Pattern {
  kind: FindingKind;
  severity: Severity;
  re: RegExp;
}

const PATTERNS: readonly Pattern[] = [
  { kind: 'email', severity: 'high', re: /(?<![a-z0-9._%+-])[a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,}/gi },
  {
    kind: 'url',
    severity: 'high',
    re: new RegExp(
      `(?:https?:\\/\\/|www\\.)${LINK_TAIL}*` +
        `|(?<![a-z0-9]-*)(?<![a-z0-9]\\.)(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\\.)+(?:${ENDINGS})\\b(?:\\/${LINK_TAIL}*)?`,
      'gi',
    ),
  },
  {
    kind: 'phone',
    severity: 'high',
    re: /(?:\+|\b00)\d[\d\s().-]{5}[\d\s().-]*\d|\b\d[\d\s().-]{6}[\d\s().-]*\d\b/gi,
  },
  {
    kind: 'price',
    severity: 'high',
    re: new RegExp(
      `[€$£¥] ?\\d[\\d., ]*\\d|[€$£¥] ?\\d` +
        `|\\b(?:${CURRENCY_WORDS}) ?\\d[\\d.,]*` +
        `|\\b(?<![\\d.,])\\d[\\d.,]* ?(?:[€$£¥]|(?:${CURRENCY_WORDS})\\b)`,
      'gi',
    ),
  },
  { kind: 'percent', severity: 'low', re: /(?<![\d.,])\d[\d.,]* ?%/gi },
  { kind: 'number', severity: 'low', re: /\b\d{1,4}[/.-]\d{1,2}[/.-]\d{2,4}\b/gi },
  { kind: 'number', severity: 'low', re: /\b\d{1,2}[:h]\d{2}\b/gi },
  { kind: 'number', severity: 'low', re: /(?<![\d.,])\d[\d.,]*/gi },
];

export interface SourceIndex {
  text: string;
  compact: string;
  links: string;
  numbers: Set<string>;
  digitRuns: string[];
}

const digitsOf = (s: string) => s.replace(/\D/g, '');

export function buildSourceIndex(sources: readonly string[]): SourceIndex {
  const text = sources
    .filter((s) => s !== '')
    .join('\n')
    .toLowerCase();
  const numbers = new Set<string>();
  for (const m of text.matchAll(/\d+(?:[.,\s]\d+)*/g)) {
    numbers.add(digitsOf(m[0]));
    for (const run of m[0].matchAll(/\d+/g)) numbers.add(run[0]);
  }
  const digitRuns: string[] = [];
  for (const m of text.matchAll(/[+\d][\d\s().-]{5}[\d\s().-]*\d/g)) {
    const d = digitsOf(m[0]);
    if (d.length >= 6) digitRuns.push(d);
  }
  return {
    text,
    compact: text.replace(/\s+/g, ''),
    links: text.replace(/https?:\/\/|www\./g, ''),
    numbers,
    digitRuns,
  };
}

const LEAD = new Set([' ', '\t', '\n', '\r', '\f', '\v', '(', '"', "'", '<']);
const TRAIL = new Set([' ', '\t', '\n', '\r', '\f', '\v', ')', '.', ',', ';', ':', '!', '?', '"', "'", '>']);

export function trimMatch(s: string): string {
  let a = 0;
  let b = s.length;
  while (a < b && (LEAD.has(s[a]!) || /\s/.test(s[a]!))) a++;
  while (b > a && (TRAIL.has(s[b - 1]!) || /\s/.test(s[b - 1]!))) b--;
  return s.slice(a, b);
}

function normaliseLink(s: string): string {
  return s
    .toLowerCase()
    .replace(/^https?:\/\//, '')
    .replace(/^www\./, '')
    .replace(/[).,;:!?]+$/, '')
    .replace(/\/+$/, '');
}

function phoneSupported(digits: string, idx: SourceIndex): boolean {
  const last7 = digits.length >= 7 ? digits.slice(-7) : null;
  for (const run of idx.digitRuns) {
    if (run.includes(digits)) return true;
    if (run.length >= 7 && digits.includes(run)) return true;
    if (last7 !== null && run.includes(last7)) return true;
  }
  return idx.numbers.has(digits);
}

export function isSupported(kind: FindingKind, match: string, idx: SourceIndex): boolean {
  if (kind === 'url') return idx.links.includes(normaliseLink(match));
  if (kind === 'email') return idx.text.includes(match.toLowerCase());
  const digits = digitsOf(match);
  if (digits === '') return true;
  if (kind === 'phone') return phoneSupported(digits, idx);
  return idx.numbers.has(digits) || idx.compact.includes(match.toLowerCase().replace(/\s+/g, ''));
}

// Later patterns must not see an earlier match's characters (a phone number's digits are
// not figures again); blanks keep every other offset in place.
function blankSpans(text: string, spans: readonly [number, number][]): string {
  if (spans.length === 0) return text;
  const parts: string[] = [];
  let at = 0;
  for (const [a, b] of spans) {
    parts.push(text.slice(at, a), ' '.repeat(b - a));
    at = b;
  }
  parts.push(text.slice(at));
  return parts.join('');
}

const MAY_HOLD_FACTS = /\d|@|https?:\/\/|www\./i;

export function detectUnsupported(draft: string, sources: readonly string[], limit = FINDING_LIMIT): Finding[] {
  if (draft === '' || !MAY_HOLD_FACTS.test(draft)) return [];
  const idx = buildSourceIndex(sources);
  let text = draft;
  const seen = new Set<string>();
  const found: Finding[] = [];
  for (const p of PATTERNS) {
    const spans: [number, number][] = [];
    p.re.lastIndex = 0;
    for (const m of text.matchAll(p.re)) {
      const raw = m[0];
      if (raw === '') continue;
      if (p.kind === 'phone' && digitsOf(raw).length < 8) continue;
      const at = m.index ?? 0;
      spans.push([at, at + raw.length]);
      const t = trimMatch(raw);
      if (t === '') continue;
      const key = `${p.kind}:${t.toLowerCase().replace(/\s+/g, '')}`;
      if (seen.has(key) || isSupported(p.kind, t, idx)) continue;
      seen.add(key);
      found.push({ kind: p.kind, text: t, severity: p.severity });
    }
    text = blankSpans(text, spans);
  }
  const high = found.filter((f) => f.severity === 'high');
  const low = found.filter((f) => f.severity === 'low');
  return [...high, ...low].slice(0, limit);
}

const KIND_NAMES: Record<FindingKind, string> = {
  price: 'a price',
  phone: 'a phone number',
  url: 'a link',
  email: 'an email address',
  percent: 'a percentage',
  number: 'a figure',
};

const KIND_LABELS: Record<FindingKind, string> = {
  price: 'price',
  phone: 'phone number',
  url: 'link',
  email: 'email address',
  percent: 'percentage',
  number: 'figure',
};

export function findingLabel(kind: FindingKind): string {
  return `${KIND_LABELS[kind]} — not in the thread or memory`;
}

export function summarySentence(findings: readonly Finding[]): string {
  if (findings.length === 0) return '';
  const kinds = [...new Set(findings.map((f) => f.kind))].map((k) => KIND_NAMES[k]);
  const named = kinds.length === 1 ? kinds[0] : `${kinds.slice(0, -1).join(', ')} and ${kinds[kinds.length - 1]}`;
  const verb = findings.length === 1 ? 'is' : 'are';
  return `This draft contains ${named} that ${verb} in neither the thread nor memory.`;
}

// The note under a draft's findings.
export function madeUpNote(agentName: string, findings: readonly Finding[]): string {
  return findings.length > 1
    ? `${agentName} may have made these up. Delete or correct them before this goes out.`
    : `${agentName} may have made this up. Delete or correct it before this goes out.`;
}
