// The assistant page's pure rules: its figures, the name it keeps and how a memory is edited
// and grouped.

import type { MemoryDto } from '../shared/contract';

export type { MemoryDto };

export const DEFAULT_AGENT_NAME = 'QDesk';
const RETIRED_NAMES = ['tolvin', 'quordesk', 'quor desk'];

// The name the application uses for a stored `agent_name`, and whether the store needs
// "QDesk" written back (a retired name, not an empty one).
export function agentNameFromSetting(stored: string | null | undefined): { name: string; rewrite: boolean } {
  const t = (stored ?? '').trim();
  if (t === '') return { name: DEFAULT_AGENT_NAME, rewrite: false };
  if (RETIRED_NAMES.includes(t.toLowerCase())) return { name: DEFAULT_AGENT_NAME, rewrite: true };
  return { name: t, rewrite: false };
}

// The name stored when the field is left: blank becomes the default.
export function agentNameFromInput(input: string): string {
  return input.trim() || DEFAULT_AGENT_NAME;
}

export function indexPercent(progress: readonly [number, number] | null | undefined): number {
  if (!progress) return 0;
  const [embedded, total] = progress;
  return Math.min(100, Math.round((embedded / Math.max(1, total)) * 100));
}

// A memory being edited reads "{subject}: {text}" or the text alone.
export function memoryEditText(m: Pick<MemoryDto, 'subject' | 'text'>): string {
  return m.subject ? `${m.subject}: ${m.text}` : m.text;
}

// An edit's subject and text, or null for a blank edit (which cancels). A colon within the
// first 39 characters splits off a new subject; otherwise the subject stays.
export function parseMemoryEdit(input: string, oldSubject: string): { subject: string; text: string } | null {
  const t = input.trim();
  if (t === '') return null;
  const colon = t.indexOf(':');
  if (colon >= 1 && colon <= 39) {
    const text = t.slice(colon + 1).trim();
    if (text === '') return { subject: oldSubject, text: t };
    return { subject: t.slice(0, colon).trim(), text };
  }
  return { subject: oldSubject, text: t };
}

export interface MemoryGroup {
  key: string;
  emoji: string;
  label: string;
  items: MemoryDto[];
}

const CATEGORY_GROUPS: [string, string, string][] = [
  ['contact', '👤', 'People'],
  ['company', '🏢', 'Companies'],
  ['price', '💰', 'Prices & terms'],
  ['commitment', '📌', 'Commitments'],
  ['preference', '⚙️', 'Preferences'],
];

// Facts the user taught first, then by category; empty groups are left out.
export function groupMemories(memories: readonly MemoryDto[]): MemoryGroup[] {
  const groups: MemoryGroup[] = [
    { key: 'you', emoji: '✎', label: 'Taught by you', items: [] },
    ...CATEGORY_GROUPS.map(([key, emoji, label]) => ({ key, emoji, label, items: [] as MemoryDto[] })),
    { key: 'other', emoji: '📎', label: 'Other facts', items: [] },
  ];
  const byKey = new Map(groups.map((g) => [g.key, g]));
  const categories = new Set(CATEGORY_GROUPS.map(([key]) => key));
  for (const m of memories) {
    const key =
      m.source === 'you' || m.source === 'manual' ? 'you' : categories.has(m.category) ? m.category : 'other';
    byKey.get(key)!.items.push(m);
  }
  return groups.filter((g) => g.items.length > 0);
}

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export const factsLearnedText = (added: number, total: number) =>
  `Learned ${plural(added, 'new fact', 'new facts')} — ${total} remembered in total.`;

export const guidelinesText = (p: { guidelines?: readonly string[] } | null) => (p?.guidelines ?? []).join('\n');

// The profile after the user's edits of its style and guidelines; everything else stays.
export function editedProfile<P extends { style?: string; guidelines?: string[] }>(
  p: P,
  style: string,
  guidelines: string,
): P {
  return {
    ...p,
    style: style.trim(),
    guidelines: guidelines
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l !== ''),
  };
}
