// The fact gate: every address, link, telephone number, price, percentage and figure in an
// assistant draft that none of its sources hold. A pure text check, no model call.
//
// Every pattern runs in linear time: a greedy run may only start where the run itself starts
// (the look-behinds), so a long stretch of digits and punctuation is scanned once, not once per
// position. Minimum lengths are spelt as a fixed count and a star: the engine backs a counted
// open loop off one saved state per character, a plain star it does not. Around the patterns
// the work per match is bounded too: a repeated match is answered once, a match's digits are
// taken once, and the list stops growing at its limit.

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

// Built by hand into buffers: a regex replace makes a match object for every character it
// drops, and a long run of figures drops half of them.
const utf8 = new TextDecoder();
const utf16 = new TextDecoder('utf-16le');

function digitsOf(s: string): string {
  const out = new Uint8Array(s.length);
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 48 && c <= 57) out[n++] = c;
  }
  return utf8.decode(out.subarray(0, n));
}

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
const SURROGATE = /[\ud800-\udfff]/;
const BLANKS = /\s/;

// UTF-16 text from code units. The decoder is many times faster than building the string
// from char codes but turns a lone surrogate into U+FFFD, so it only takes text with none.
function textOf(units: Uint16Array, n: number, surrogates: boolean): string {
  if (LITTLE_ENDIAN && !surrogates) return utf16.decode(new Uint8Array(units.buffer, 0, n * 2));
  const parts: string[] = [];
  const chunk: number[] = [];
  for (let i = 0; i < n; i += 8192) {
    chunk.length = Math.min(8192, n - i);
    for (let j = 0; j < chunk.length; j++) chunk[j] = units[i + j]!;
    parts.push(String.fromCharCode(...chunk));
  }
  return parts.join('');
}

// The characters `\s` matches.
function isBlank(c: number): boolean {
  if (c < 0x80) return c === 32 || (c >= 9 && c <= 13);
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

// Lower case without white space: the form keys and the compact source are compared in.
function compactOf(s: string): string {
  if (!BLANKS.test(s)) return s.toLowerCase();
  const out = new Uint16Array(s.length);
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (!isBlank(c)) out[n++] = c;
  }
  return textOf(out, n, SURROGATE.test(s)).toLowerCase();
}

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
  while (a < b && (LEAD.has(s[a]!) || BLANKS.test(s[a]!))) a++;
  while (b > a && (TRAIL.has(s[b - 1]!) || BLANKS.test(s[b - 1]!))) b--;
  return a === 0 && b === s.length ? s : s.slice(a, b);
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

// `digits` is the match's digits when the caller has them already.
// `digits` and `compact` are the match's digits and compact form when the caller has them.
export function isSupported(
  kind: FindingKind,
  match: string,
  idx: SourceIndex,
  digits = digitsOf(match),
  compact?: string,
): boolean {
  if (kind === 'url') return idx.links.includes(normaliseLink(match));
  if (kind === 'email') return idx.text.includes(match.toLowerCase());
  if (digits === '') return true;
  if (kind === 'phone') return phoneSupported(digits, idx);
  return idx.numbers.has(digits) || idx.compact.includes(compact ?? compactOf(match));
}

const MAY_HOLD_FACTS = /\d|@|https?:\/\/|www\./i;

export function detectUnsupported(draft: string, sources: readonly string[], limit = FINDING_LIMIT): Finding[] {
  if (draft === '' || !MAY_HOLD_FACTS.test(draft)) return [];
  const idx = buildSourceIndex(sources);
  // Later patterns must not see an earlier match's characters (a phone number's digits are
  // not figures again); blanks keep every other offset in place.
  const units = new Uint16Array(draft.length);
  for (let i = 0; i < draft.length; i++) units[i] = draft.charCodeAt(i);
  const surrogates = SURROGATE.test(draft);
  let text = draft;
  const seen = new Set<string>();
  const high: Finding[] = [];
  const low: Finding[] = [];
  for (const p of PATTERNS) {
    // Findings come high first and are cut to the limit, so once the list is full no later
    // match can change it.
    if (high.length >= limit || (p.severity === 'low' && high.length + low.length >= limit)) break;
    const out = p.severity === 'high' ? high : low;
    // A repeated match has the answer its first occurrence had; long drafts of figures repeat
    // the same few texts thousands of times.
    const handled = new Map<string, boolean>();
    let blanked = false;
    const re = p.re;
    re.lastIndex = 0;
    for (let m = re.exec(text); m !== null; m = re.exec(text)) {
      const raw = m[0];
      if (raw === '') {
        re.lastIndex++;
        continue;
      }
      const kept = handled.get(raw);
      if (kept !== undefined) {
        if (kept) {
          units.fill(32, m.index, m.index + raw.length);
          blanked = true;
        }
        continue;
      }
      // Trimming takes no digit, so the raw match's digits are the trimmed one's.
      const digits = p.kind === 'email' || p.kind === 'url' ? '' : digitsOf(raw);
      const keep = p.kind !== 'phone' || digits.length >= 8;
      handled.set(raw, keep);
      if (!keep) continue;
      units.fill(32, m.index, m.index + raw.length);
      blanked = true;
      const t = trimMatch(raw);
      if (t === '') continue;
      const compact = compactOf(t);
      const key = `${p.kind}:${compact}`;
      if (seen.has(key) || isSupported(p.kind, t, idx, digits, compact)) continue;
      seen.add(key);
      out.push({ kind: p.kind, text: t, severity: p.severity });
      if (high.length >= limit || (p.severity === 'low' && high.length + low.length >= limit)) break;
    }
    if (blanked && p !== PATTERNS[PATTERNS.length - 1]) text = textOf(units, units.length, surrogates);
  }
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
