// The application's side of what the command bar opens in the compose window, always with
// the assistant drafting it: a reply (the message read again, the answered message beside
// the draft, the send time preset for scheduling) or a new message to a person found by name.
import type { ComposeWork, Person, Prefill } from '../shared/prefill';
import type { MessageDto } from '../mail';
import { FOLLOWUP_INSTRUCTION } from '../opportunities';

export interface ReplyOpening {
  work: ComposeWork;
  showOriginal: boolean;
  scheduleAt?: number;
}

export interface BarReplyDeps {
  read(id: number): Promise<MessageDto | null>;
  // The copy the lists hold, for when the read fails.
  cached(id: number): MessageDto | undefined;
  // False when the window did not open (it already holds a message).
  openReply(m: MessageDto, opening: ReplyOpening): Promise<boolean>;
}

export function barReplyInstruction(instruction: string, followup: boolean): string {
  const said = instruction.trim();
  if (!followup) return said;
  return said ? `${FOLLOWUP_INSTRUCTION} The user adds: ${said}` : FOLLOWUP_INSTRUCTION;
}

export async function openBarReply(
  deps: BarReplyDeps,
  id: number,
  instruction: string,
  followup: boolean,
  scheduleAt: number | null,
): Promise<boolean> {
  const m = (await deps.read(id).catch(() => null)) ?? deps.cached(id);
  if (!m) return false;
  const opening: ReplyOpening = {
    work: { kind: 'autoReply', instruction: barReplyInstruction(instruction, followup) },
    showOriginal: true,
    ...(scheduleAt !== null ? { scheduleAt } : {}),
  };
  return deps.openReply(m, opening);
}

export interface PersonHit {
  name: string;
  email: string;
}

export const CHOICE_LIMIT = 6;

const entryOf = (p: PersonHit) => (p.name.trim() === '' || p.name.trim() === p.email ? p.email : `${p.name} <${p.email}>`);

// The To field for the bar's `to` text: an address as given; a name through the people the
// user has mail with (`hits`, null when the look-up failed): one match fills To for the user to
// confirm, several are offered as choices, none leaves To empty and says so.
export function barRecipient(to: string, hits: readonly PersonHit[] | null): Prefill {
  const text = to.trim();
  if (text === '') return {};
  if (text.includes('@')) return { to: text };
  const needle = text.toLowerCase();
  const seen = new Set<string>();
  const matches: Person[] = [];
  for (const h of hits ?? []) {
    const address = (h.email ?? '').trim();
    const key = address.toLowerCase();
    if (address === '' || seen.has(key)) continue;
    if (!(h.name ?? '').toLowerCase().includes(needle) && !key.includes(needle)) continue;
    seen.add(key);
    matches.push({ name: (h.name ?? '').trim(), email: address });
  }
  if (matches.length === 1) return { to: entryOf(matches[0]!), resolvedRecipients: matches };
  if (matches.length > 1) return { recipientChoices: matches.slice(0, CHOICE_LIMIT), choiceName: text };
  return { unresolvedName: text };
}

export interface BarComposeDeps {
  people(query: string, limit: number): Promise<PersonHit[]>;
  openNew(more: Prefill): Promise<void>;
}

export async function openBarCompose(deps: BarComposeDeps, to: string, subject: string, instruction: string): Promise<void> {
  const text = to.trim();
  const hits = text === '' || text.includes('@') ? [] : await deps.people(text, 8).catch(() => null);
  await deps.openNew({
    ...barRecipient(text, Array.isArray(hits) ? hits : null),
    ...(subject.trim() ? { subject: subject.trim() } : {}),
    work: { kind: 'autoCompose', instruction },
  });
}
