// Fact extraction: another sample of sent mail becomes short durable facts (memories).
import { modelFor } from '../ai/ai';
import { embedPendingMemories } from '../ai/embeddings';
import { sampleText, sentSample, type LearnDeps } from '../ai/voice';

export interface MemoryIn {
  category: string;
  subject: string;
  text: string;
  source: string;
}

export const NO_FACTS = "Tolvin couldn't find facts to keep this time — try again.";

export const FACTS_SAMPLE_LIMIT = 120;
export const FACTS_MATERIAL_CHARS = 28_000;
const CATEGORY_CHARS = 20;
const SUBJECT_CHARS = 200;
const TEXT_CHARS = 500;

export const FACTS_SYSTEM =
  'You extract DURABLE, REUSABLE facts from a person\'s sent emails to build a long-term memory for their assistant. Capture only things worth remembering across future conversations: who a contact/company is and what they do, prices/terms/quantities quoted, agreements and commitments made, and the sender\'s stated preferences or standing instructions. IGNORE one-off pleasantries, greetings, and anything not reusable later. Be concise and specific. Output ONLY a JSON array (no prose, no code fences) of objects with keys: "category" (one of: contact, company, preference, commitment, price, fact), "subject" (the person/company/topic it is about), "text" (the fact in one sentence). 8-25 items.';

export const FACTS_PROMPT = 'Extract memory from these sent emails:';

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

function parse(s: string): unknown {
  try {
    return JSON.parse(s);
  } catch {
    return undefined;
  }
}

// The reply's list of objects; a reply that is no list gives every innermost brace pair that
// parses as an object.
export function parseFactList(reply: string): Obj[] {
  let t = reply
    .trim()
    .replace(/^```(?:json)?/i, '')
    .replace(/```$/, '')
    .trim();
  const first = t.indexOf('[');
  const last = t.lastIndexOf(']');
  if (first >= 0 && last > first) t = t.slice(first, last + 1);
  const list = parse(t);
  if (Array.isArray(list)) return list.filter(isObject);
  return [...reply.matchAll(/\{[^{}]*\}/g)].map((m) => parse(m[0])).filter(isObject);
}

const asText = (v: unknown): string =>
  typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '';

// Cut by characters, never through a surrogate pair.
const cut = (s: string, n: number) => (s.length <= n ? s : Array.from(s).slice(0, n).join(''));

export function normaliseCategory(v: unknown): string {
  const raw = v === undefined || v === null ? 'fact' : asText(v);
  return (
    raw
      .toLowerCase()
      .replace(/[^a-z]/g, '')
      .slice(0, CATEGORY_CHARS) || 'fact'
  );
}

// A fact as it is stored, or null when it says nothing.
export function normaliseFact(o: Obj): MemoryIn | null {
  const text = cut(asText(o.text).trim(), TEXT_CHARS);
  if (text === '') return null;
  return {
    category: normaliseCategory(o.category),
    subject: cut(asText(o.subject).trim(), SUBJECT_CHARS),
    text,
    source: 'sent-mail',
  };
}

export async function extractFacts(deps: LearnDeps, provider: string, model: string): Promise<MemoryIn[]> {
  const samples = await sentSample(deps.ipc, FACTS_SAMPLE_LIMIT, true);
  const material = sampleText(samples).slice(0, FACTS_MATERIAL_CHARS);
  const reply = await deps.chat({
    provider,
    model: modelFor(provider, model),
    feature: 'memory-extract',
    maxTokens: 8000,
    messages: [
      { role: 'system', content: FACTS_SYSTEM },
      { role: 'user', content: `${FACTS_PROMPT}\n\n${material}` },
    ],
  });
  const facts = parseFactList(reply.text ?? '')
    .map(normaliseFact)
    .filter((f): f is MemoryIn => f !== null);
  if (facts.length === 0) throw new Error(NO_FACTS);
  return facts;
}

// Stores the facts and starts embedding the new ones without waiting; answers how many were new.
export async function keepFacts(deps: LearnDeps, provider: string, facts: MemoryIn[]): Promise<number> {
  const added = Number(await deps.ipc.saveMemories(facts)) || 0;
  if (added > 0) void embedPendingMemories(deps.ipc, provider);
  return added;
}
