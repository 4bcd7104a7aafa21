// The mail lists' pure rules: rows, date labels, conversations, category chips, split
// groups and folder names.
import { accountColor } from '../shared/accountcolor';
import type { MessageDto } from '../shared/mailrecords';

export type { MessageDto };

export interface ListRow {
  id: number;
  name: string;
  sub: string;
  initials: string;
  time: string;
  at: number;
  subject: string;
  preview?: string;
  dot: string;
  subDot: string;
  read: boolean;
  flagged: boolean;
  tag: { style: 'muted' | 'needs'; text: string };
  body: string;
  threadCount?: number;
  threadUnread?: number;
}

export const msgKey = (m: Pick<MessageDto, 'account_id' | 'folder' | 'uid'>) =>
  `${m.account_id}:${m.folder}:${m.uid}`;

// Short date label of a Unix-seconds time: the time today, the weekday within a week,
// else month and day. Lists label thousands of rows at once: formatters are made once per
// kind, locale and zone, and today's date is worked out once per `now`.
const formatters = new Map<string, Intl.DateTimeFormat>();
const KINDS = {
  day: { year: 'numeric', month: '2-digit', day: '2-digit' },
  time: { hour: 'numeric', minute: '2-digit' },
  weekday: { weekday: 'short' },
  date: { month: 'short', day: 'numeric' },
} as const satisfies Record<string, Intl.DateTimeFormatOptions>;
function fmt(
  kind: keyof typeof KINDS,
  locale: string | undefined,
  timeZone: string | undefined,
): Intl.DateTimeFormat {
  const key = `${kind}|${locale ?? ''}|${timeZone ?? ''}`;
  let f = formatters.get(key);
  if (!f) formatters.set(key, (f = new Intl.DateTimeFormat(locale, { timeZone, ...KINDS[kind] })));
  return f;
}

let today = { at: NaN, zone: '' as string | undefined, label: '' };
function todayOf(now: Date, timeZone: string | undefined): string {
  if (today.at !== now.getTime() || today.zone !== timeZone) {
    today = { at: now.getTime(), zone: timeZone, label: fmt('day', 'en-CA', timeZone).format(now) };
  }
  return today.label;
}

export function dateLabel(
  ts: number | null | undefined,
  now: Date = new Date(),
  timeZone?: string,
  locale?: string,
): string {
  if (!ts) return '';
  const d = new Date(ts * 1000);
  if (fmt('day', 'en-CA', timeZone).format(d) === todayOf(now, timeZone)) {
    return fmt('time', locale, timeZone).format(d);
  }
  if (now.getTime() - d.getTime() < 7 * 86_400_000) {
    return fmt('weekday', locale, timeZone).format(d);
  }
  return fmt('date', locale, timeZone).format(d);
}

function initialsOf(name: string): string {
  const ini = name
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => Array.from(w)[0]!.toUpperCase())
    .join('');
  return ini || '·';
}

export function toListRow(
  m: MessageDto,
  accountIds: number[],
  now: Date = new Date(),
  timeZone?: string,
): ListRow {
  const name = m.name || m.from_addr || '';
  const idx = accountIds.indexOf(m.account_id);
  const colour = accountColor(idx < 0 ? 0 : idx);
  return {
    id: m.id,
    name,
    sub: m.from_addr ?? '',
    initials: initialsOf(m.name ?? ''),
    time: dateLabel(m.date_ts, now, timeZone),
    at: m.date_ts ?? 0,
    subject: m.subject || '(no subject)',
    preview: m.snippet || undefined,
    dot: colour,
    subDot: colour,
    read: m.seen,
    flagged: m.flagged,
    tag: m.answered ? { style: 'muted', text: 'Replied' } : { style: 'needs', text: 'Needs reply' },
    body: m.body_html || m.body_text || '',
  };
}

const PREFIX = /^(\s*(re|fwd|fw|aw|wg|tr|sv|antw|vs)\s*:)+/i;

// The conversation a subject belongs to; empty for one made only of prefixes.
export function conversationKey(subject: string): string {
  if (subject === '(no subject)') return subject;
  return subject.replace(PREFIX, '').replace(/\s+/g, ' ').trim().toLowerCase();
}

// The rows grouped by conversation, each group in list order and the groups in the order of
// their first rows; a row whose subject is only prefixes is a group of its own.
function conversationGroups<T extends Pick<ListRow, 'subject'>>(rows: T[]): T[][] {
  const groups = new Map<string, T[]>();
  const out: T[][] = [];
  for (const r of rows) {
    const key = conversationKey(r.subject);
    const g = key === '' ? undefined : groups.get(key);
    if (g) {
      g.push(r);
      continue;
    }
    const fresh = [r];
    if (key !== '') groups.set(key, fresh);
    out.push(fresh);
  }
  return out;
}

// The first row of each conversation stands for it, with its count and unread count.
export function threadRows(rows: ListRow[]): ListRow[] {
  return conversationGroups(rows).map((g) => ({
    ...g[0]!,
    threadCount: g.length,
    threadUnread: g.filter((r) => !r.read).length,
  }));
}

// The messages chosen rows stand for with conversations grouped: every row (before grouping)
// of a chosen row's conversation, in the order chosen; a row whose subject is only prefixes,
// or that the list does not hold, stands for itself.
export function conversationMembers(rows: Pick<ListRow, 'id' | 'subject'>[], chosen: number[]): number[] {
  const groupOf = new Map<number, number[]>();
  for (const g of conversationGroups(rows)) {
    const ids = g.map((r) => r.id);
    for (const id of ids) groupOf.set(id, ids);
  }
  const out: number[] = [];
  const taken = new Set<number>();
  for (const id of chosen) {
    for (const m of groupOf.get(id) ?? [id]) {
      if (taken.has(m)) continue;
      taken.add(m);
      out.push(m);
    }
  }
  return out;
}

export type ChipClass = 'price' | 'po' | 'muted' | 'alert';
export interface Chip {
  emoji: string;
  label: string;
  cls: ChipClass;
}

const localPart = (addr: string) => addr.toLowerCase().split('@')[0] ?? '';
const endsWithWord = (s: string, words: string[]) =>
  words.some((w) => new RegExp(`(^|[^a-z0-9])${w}$`).test(s));
const has = (t: string, needles: string[]) => needles.some((n) => t.includes(n));

// The price test and the stored verdicts belong to the to-dos screen; until it fills this
// hook the price rule never holds.
export type PriceRule = (subject: string, preview: string, key: string) => boolean;

// The to-dos' triage as the list shows it: action rows first, the FYI rows below a header.
export interface TriageGroups {
  isFyi: (r: ListRow) => boolean;
  header: (n: number, open: boolean) => { text: string; chevron: string; title: string };
  nothing: (n: number) => string;
  open: boolean;
  toggle: () => void;
}
export const noPriceRule: PriceRule = () => false;

export function categoryChip(
  row: Pick<ListRow, 'subject' | 'preview' | 'sub'>,
  key = '',
  priceRule: PriceRule = noPriceRule,
): Chip | null {
  const subject = row.subject.toLowerCase();
  const t = `${subject} ${(row.preview ?? '').toLowerCase()}`;
  const lp = localPart(row.sub);
  if (priceRule(row.subject, row.preview ?? '', key)) {
    return { emoji: '💰', label: 'Price request', cls: 'price' };
  }
  if (
    has(t, ['purchase order', 'new order', 'order confirmation', 'order #', 'bon de commande']) ||
    /(^|[^\p{L}\p{N}])commande($|[^\p{L}\p{N}])/u.test(t) ||
    /(^|[^a-z0-9])p\.?o\.?($|[^a-z0-9])/.test(subject)
  ) {
    return { emoji: '📦', label: 'Purchase order', cls: 'po' };
  }
  if (
    has(t, [
      'receipt',
      'reçu',
      'payment received',
      'you paid',
      'thanks for your payment',
      'thanks for your purchase',
    ])
  ) {
    return { emoji: '🧾', label: 'Receipt', cls: 'muted' };
  }
  if (
    has(t, [
      'invoice',
      'billing',
      'facture',
      'statement',
      'subscription',
      'renewal',
      'autorenew',
      'auto-renew',
      'past due',
      'payment due',
    ]) ||
    endsWithWord(lp, ['billing', 'invoice'])
  ) {
    return { emoji: '💳', label: 'Billing', cls: 'muted' };
  }
  if (
    has(t, ['security alert', 'verify your', 'suspicious', 'unusual activity']) ||
    /unusual sign-?in/.test(t) ||
    /password (reset|changed)/.test(t) ||
    /account (suspended|locked)/.test(t) ||
    endsWithWord(lp, ['security', 'alert', 'alerts'])
  ) {
    return { emoji: '⚠️', label: 'Alert', cls: 'alert' };
  }
  if (
    has(t, [
      'newsletter',
      'digest',
      'weekly',
      'roundup',
      'recap',
      'in case you missed',
      'this week in',
      'new post',
    ])
  ) {
    return { emoji: '📰', label: 'Summary', cls: 'muted' };
  }
  if (has(t, ['invitation', 'invited you', 'calendar invite', 'rsvp', 'webinar'])) {
    return { emoji: '📅', label: 'Invite', cls: 'muted' };
  }
  return null;
}

export type SplitGroup = 'price' | 'po' | 'alert' | 'reply' | 'other' | 'fyi';
export const SPLIT_HEADINGS: [SplitGroup, string][] = [
  ['price', '💰 Price & opportunities'],
  ['po', '📦 Orders'],
  ['alert', '⚠️ Alerts'],
  ['reply', '✦ Needs reply'],
  ['other', 'Everything else'],
  ['fyi', '🧾 Receipts & updates'],
];

export function splitGroupOf(chip: Chip | null, answered: boolean): SplitGroup {
  if (chip) return chip.cls === 'muted' ? 'fyi' : chip.cls;
  return answered ? 'other' : 'reply';
}

// Rows grouped in the fixed order; empty groups are left out.
export function splitGroups<T>(
  rows: T[],
  groupOf: (r: T) => SplitGroup,
): { group: SplitGroup; heading: string; rows: T[] }[] {
  return SPLIT_HEADINGS.map(([group, heading]) => ({
    group,
    heading,
    rows: rows.filter((r) => groupOf(r) === group),
  })).filter((g) => g.rows.length > 0);
}

// A role's name belongs to the one folder that has the role: the key the back end files it
// under (Inbox, Sent, Spam: its one rule of the account's roles), or for Drafts and Trash the
// listing kind. Any other folder keeps its own name, whatever words or marks it holds
// ("Entwürfe Ökonomie", "Presentations", "Archive/Sent 2025").
const ROLE_BY_KIND = new Map([['inbox', 'Inbox'], ['drafts', 'Drafts'], ['trash', 'Trash']]);
const ROLE_BY_KEY = new Map([['INBOX', 'Inbox'], ['SENT', 'Sent'], ['SPAM', 'Spam']]);

function folderRole(name: string, kind?: string | null, key?: string | null): string | null {
  const role = ROLE_BY_KEY.get(key ?? '') ?? ROLE_BY_KIND.get((kind ?? '').toLowerCase());
  if (role) return role;
  return name.toUpperCase() === 'INBOX' ? 'Inbox' : null;
}

export function folderDisplayName(name: string, kind?: string | null, key?: string | null): string {
  return folderRole(name, kind, key) ?? name.replace(/^\[Gmail\]\//, '').replace(/^INBOX[./]/, '');
}

// The names of one account's tree. A plain folder may read like another's role ("Sent" beside
// the server's Sent folder "Gesendete Elemente", from a mailbox moved between providers): the
// folder shown by its role then also says its server name, so the two never read alike.
export function folderLabels(folders: readonly { name: string; kind?: string | null; key?: string | null }[]): string[] {
  const shown = folders.map((f) => folderDisplayName(f.name, f.kind, f.key));
  const plain = folders.map((f) => folderDisplayName(f.name));
  return shown.map((label, i) =>
    label !== plain[i] && shown.some((other, j) => j !== i && other === label) ? `${label} (${plain[i]})` : label,
  );
}

// The tree in the order of a mail client, whatever order the server lists its folders in
// (Dovecot: the order they were made in, the inbox often last): the inbox, the folders of a
// role, then the others by their shown name.
const ROLE_ORDER = ['Inbox', 'Drafts', 'Sent', 'Spam', 'Trash'];

export function folderTreeOrder<F extends { name: string; kind?: string | null; key?: string | null }>(
  folders: readonly F[],
): { folder: F; label: string }[] {
  const labels = folderLabels(folders);
  const rank = (f: F) => {
    const role = folderRole(f.name, f.kind, f.key);
    return role === null ? ROLE_ORDER.length : ROLE_ORDER.indexOf(role);
  };
  return folders
    .map((folder, i) => ({ folder, label: labels[i] ?? folder.name, rank: rank(folder) }))
    .sort((a, b) => a.rank - b.rank || a.label.localeCompare(b.label, undefined, { numeric: true, sensitivity: 'base' }))
    .map(({ folder, label }) => ({ folder, label }));
}
