// Voice learning: a sample of the user's sent mail and their edits to earlier drafts become
// a voice profile. The model's reply is parsed leniently, since models often wrap or break
// the JSON they were asked for.
import { modelFor, type ChatFn } from './ai';
import type { Ipc } from './embeddings';
import type { VoiceExample, VoiceProfile } from './profile';
import type { SentSample } from '../shared/contract';

export type { SentSample };

export interface CorrectionDto {
  kind: string;
  prompt: string;
  draft: string;
  final_text: string;
}

export interface LearnDeps {
  ipc: Ipc;
  chat: ChatFn;
  now: () => number;
}

export const NOT_ENOUGH_MAIL = 'Not enough sent mail to learn from yet.';
export const MIN_SAMPLES = 3;

export const VOICE_SAMPLE_LIMIT = 250;
export const VOICE_MATERIAL_CHARS = 32_000;
export const CORRECTIONS_LIMIT = 15;
const CORRECTION_CHARS = 500;
const CORRECTIONS_CHARS = 5_000;
export const MAX_EXAMPLES = 8;
const EXAMPLE_BODY_CHARS = 700;
const SALVAGED_STYLE_CHARS = 500;

export function sampleText(samples: readonly SentSample[]): string {
  return samples.map((s) => `To: ${s.to_addr}\nSubject: ${s.subject}\n${s.body}`).join('\n\n---\n\n');
}

export const CORRECTIONS_INTRO =
  'ALSO — these are cases where the assistant drafted a reply and the user EDITED it before sending. What they changed reveals their true preferences; weight these heavily and capture the pattern in the guidelines:';

// Empty without corrections; else the block that follows the material in the user turn.
export function correctionsBlock(corrections: readonly CorrectionDto[]): string {
  if (corrections.length === 0) return '';
  const pairs = corrections
    .map(
      (c) =>
        `Assistant drafted: "${(c.draft ?? '').slice(0, CORRECTION_CHARS)}"\nUser sent instead: "${(c.final_text ?? '').slice(0, CORRECTION_CHARS)}"`,
    )
    .join('\n\n---\n\n');
  return `\n\n${CORRECTIONS_INTRO}\n\n${pairs.slice(0, CORRECTIONS_CHARS)}`;
}

export const VOICE_SYSTEM =
  "You analyze a person's sent emails (and edits they made to a draft assistant's replies) and produce a concise JSON profile of their writing voice. Output ONLY valid minified JSON on a single line — no prose, no code fences, no literal newlines inside string values.";

export const VOICE_PROMPT =
  'Analyze the material below and return JSON with keys: "style" (2-3 sentences on their tone/voice), "greeting" (how they usually open), "sign_off" (how they usually close), "guidelines" (array of 4-8 short do/don\'t rules capturing their style — include any preferences revealed by their edits). Emails:';

export interface VoiceFields {
  style: string;
  greeting: string;
  sign_off: string;
  guidelines: string[];
}

export type VoiceParse = { fields: VoiceFields; via: 'json' | 'flattened' | 'salvage' };

const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

function fieldsOf(o: Record<string, unknown>): VoiceFields {
  return {
    style: text(o.style),
    greeting: text(o.greeting),
    sign_off: text(o.sign_off),
    guidelines: Array.isArray(o.guidelines) ? o.guidelines.map(text).filter((g) => g !== '') : [],
  };
}

function parseObject(s: string): Record<string, unknown> | null {
  try {
    const v: unknown = JSON.parse(s);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// A JSON string body: runs of plain characters or escapes, so a failed match costs linear time.
const STRING_BODY = '((?:[^"\\\\]|\\\\[\\s\\S])*)"';
const QUOTED = new RegExp(`"${STRING_BODY}`, 'g');

function unescape(s: string): string {
  return s.replace(/\\"/g, '"').replace(/\\n/g, ' ').trim();
}

// The first quoted string written after the key (`"key": "…"`).
function salvageValue(cleaned: string, key: string): string | null {
  const m = new RegExp(`"${key}"\\s*:\\s*"${STRING_BODY}`).exec(cleaned);
  return m ? unescape(m[1] ?? '') : null;
}

// Every quoted string in the first bracketed list after the key; a list cut off by the end
// of the reply runs to the end.
function salvageList(cleaned: string, key: string): string[] {
  const at = cleaned.indexOf(`"${key}"`);
  if (at < 0) return [];
  const open = cleaned.indexOf('[', at);
  if (open < 0) return [];
  let end = cleaned.length;
  let inString = false;
  for (let i = open + 1; i < cleaned.length; i++) {
    const c = cleaned[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === ']') {
      end = i;
      break;
    }
  }
  return [...cleaned.slice(open + 1, end).matchAll(QUOTED)].map((m) => unescape(m[1] ?? '')).filter((g) => g !== '');
}

export function cleanVoiceReply(reply: string): string {
  const t = reply
    .replace(/```json/gi, '')
    .replace(/```/g, '')
    .trim();
  const first = t.indexOf('{');
  const last = t.lastIndexOf('}');
  return first >= 0 && last > first ? t.slice(first, last + 1) : t;
}

// Strict JSON, then JSON with its line breaks and tabs flattened, then salvage: a reply that
// is not JSON at all still yields a style.
export function parseVoiceReply(reply: string): VoiceParse {
  const cleaned = cleanVoiceReply(reply);
  const strict = parseObject(cleaned);
  if (strict) return { fields: fieldsOf(strict), via: 'json' };
  const flat = parseObject(cleaned.replace(/[\n\r\t]+/g, ' '));
  if (flat) return { fields: fieldsOf(flat), via: 'flattened' };
  const style =
    salvageValue(cleaned, 'style') ??
    cleaned
      .replace(/[{}[\]"]/g, ' ')
      .replace(/\s+/g, ' ')
      .trim()
      .slice(0, SALVAGED_STYLE_CHARS);
  return {
    fields: {
      style,
      greeting: salvageValue(cleaned, 'greeting') ?? '',
      sign_off: salvageValue(cleaned, 'sign_off') ?? '',
      guidelines: salvageList(cleaned, 'guidelines'),
    },
    via: 'salvage',
  };
}

// One example per recipient, longest mails first.
export function voiceExamples(samples: readonly SentSample[]): VoiceExample[] {
  const seen = new Set<string>();
  const out: VoiceExample[] = [];
  const longest = [...samples].sort((a, b) => b.body.length - a.body.length);
  for (const s of longest) {
    if (out.length >= MAX_EXAMPLES) break;
    const key = s.to_addr.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ to: s.to_addr, subject: s.subject, body: s.body.slice(0, EXAMPLE_BODY_CHARS) });
  }
  return out;
}

export async function sentSample(ipc: Ipc, limit: number, random: boolean): Promise<SentSample[]> {
  const samples = await ipc.tolvinSentSample(limit, random);
  if (samples.length < MIN_SAMPLES) throw new Error(NOT_ENOUGH_MAIL);
  return samples;
}

async function corrections(ipc: Ipc): Promise<CorrectionDto[]> {
  try {
    const rows = (await ipc.tolvinCorrections(CORRECTIONS_LIMIT)) as CorrectionDto[];
    return Array.isArray(rows) ? rows : [];
  } catch (e) {
    console.error('tolvin_corrections:', e);
    return [];
  }
}

export async function learnVoice(deps: LearnDeps, provider: string, model: string): Promise<VoiceProfile> {
  const samples = await sentSample(deps.ipc, VOICE_SAMPLE_LIMIT, false);
  const material = sampleText(samples).slice(0, VOICE_MATERIAL_CHARS);
  const edits = await corrections(deps.ipc);
  const reply = await deps.chat({
    provider,
    model: modelFor(provider, model),
    feature: 'voice-learn',
    maxTokens: 4096,
    messages: [
      { role: 'system', content: VOICE_SYSTEM },
      { role: 'user', content: `${VOICE_PROMPT}\n\n${material}${correctionsBlock(edits)}` },
    ],
  });
  return {
    ...parseVoiceReply(reply.text ?? '').fields,
    examples: voiceExamples(samples),
    count: samples.length,
    corrections: edits.length,
    trained_at: deps.now(),
  };
}
