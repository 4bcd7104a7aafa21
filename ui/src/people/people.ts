// The People screen's rules: initials, the count line, the import parser, the search's
// debounce and the relationship summary's texts.
import type { Clock } from '../shared/clock';
import type { ContactListDto, ListMemberDto, PersonDto } from '../shared/contract';

export type { ContactListDto, ListMemberDto, PersonDto };

const WORD = /[\p{L}\p{N}]+/gu;

function firstLetters(text: string): string {
  return (text.match(WORD) ?? [])
    .slice(0, 2)
    .map((w) => Array.from(w)[0]!.toUpperCase())
    .join('');
}

// The name's first two words, else the address's (its local part); else its first character.
// A person without a name arrives with the address in its place.
export function initials(name: string, email: string): string {
  const fromName = name.trim() === email.trim() ? '' : firstLetters(name);
  if (fromName) return fromName;
  const local = email.trim().split('@')[0] ?? '';
  const fromAddress = firstLetters(local);
  if (fromAddress) return fromAddress;
  const first = Array.from(email.trim())[0];
  return first ? first.toUpperCase() : '?';
}

// One formatter per locale: building one per row slows a list of hundreds.
const grouping = new Map<string, Intl.NumberFormat>();
function grouped(n: number, locale?: string): string {
  const key = locale ?? '';
  let f = grouping.get(key);
  if (!f) grouping.set(key, (f = new Intl.NumberFormat(locale)));
  return f.format(n);
}

export function countLine(count: number, dateText: string, locale?: string): string {
  const n = Number(count) || 0;
  return `${grouped(n, locale)} email${n === 1 ? '' : 's'} · last ${dateText}`;
}

export function peopleCountLabel(n: number): string {
  return `${n} ${n === 1 ? 'person' : 'people'}`;
}

export function emptyPeopleText(query: string): string {
  return query.trim() ? `No people found for “${query}”.` : 'No people found yet.';
}

export { parseImport, type ImportedList } from './contacts_import';

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// The import's outcome: what was added and, when some lines held no address, how many.
export function importedText(n: number, skipped = 0): string {
  const lines = plural(skipped, 'line', 'lines');
  if (n === 0) return `Nothing imported — ${lines} had no email address.`;
  const done = `Imported ${plural(n, 'contact', 'contacts')} ✓`;
  return skipped === 0 ? done : `${done} · skipped ${lines} with no email address`;
}

// Restarts on every call; `fn` runs once the calls stop for `ms`.
export function debounce<A extends unknown[]>(clock: Clock, ms: number, fn: (...args: A) => void) {
  let handle: unknown = null;
  const call = (...args: A) => {
    if (handle !== null) clock.clearTimeout(handle);
    handle = clock.setTimeout(() => {
      handle = null;
      fn(...args);
    }, ms);
  };
  call.cancel = () => {
    if (handle !== null) clock.clearTimeout(handle);
    handle = null;
  };
  return call;
}

// What the summary reads of one message.
export interface MailSample {
  from_addr?: string | null;
  subject?: string | null;
  date_ts?: number | null;
  body_text?: string | null;
  body_html?: string | null;
  snippet?: string | null;
}

export function plainTextOf(m: MailSample): string {
  if (m.body_text) return m.body_text;
  if (m.body_html) return m.body_html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
  return m.snippet ?? '';
}

export function relationshipMessage(
  mails: MailSample[],
  name: string,
  ownAddresses: string[],
  localDate: (ts: number) => string,
): string {
  const own = new Set(ownAddresses.map((a) => a.trim().toLowerCase()));
  return mails
    .map((m) => {
      const who = own.has((m.from_addr ?? '').trim().toLowerCase()) ? 'You wrote' : `${name} wrote`;
      const head = `${who} · ${m.date_ts ? localDate(m.date_ts) : ''} · ${m.subject ?? ''}`;
      return `${head}\n${plainTextOf(m).slice(0, 900)}`;
    })
    .join('\n\n---\n\n')
    .slice(0, 8000);
}

export function relationshipPrompt(user: string, name: string, email: string): string {
  return `Summarise ${user.trim() || 'the user'}'s relationship with ${name} <${email}> from these emails (drawn from across all their inboxes): who this person is / their company, what you two discuss, any OPEN or pending items needing a reply, and roughly when you last spoke. 4-6 short bullet points, each starting "• ". Plain text, no markdown other than the bullet.`;
}
