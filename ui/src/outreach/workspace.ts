// The outreach workspace's pure rules: what a lead and a sequence read as, the pasted-lead
// parser, the route key and the overview's figures.
import { contactColumns, headedName, namesWho, type ContactColumns } from '../shared/contact_columns';
import { csvRows, fieldText, fieldValue, type CsvField } from '../shared/csv';
import type { LeadDto, SendingPace, SequenceDto, TouchDto } from './planning';

export type Tab = 'overview' | 'leads' | 'flight' | 'replies' | 'playbook';

// "(s)", "y/ies" and "a/b" forms: the first for one, the second otherwise.
export const pl = (n: number, one: string, many: string) => (n === 1 ? one : many);

export const keyOf = (email: string) => email.trim().toLowerCase();

// Sequences by lower-cased lead address (the newest wins), so leads meet them without a scan.
export function sequencesByAddress(sequences: SequenceDto[]): Map<string, SequenceDto> {
  const m = new Map<string, SequenceDto>();
  for (const s of sequences) {
    const k = keyOf(s.lead_email);
    const had = m.get(k);
    if (!had || had.id < s.id) m.set(k, s);
  }
  return m;
}

export function leadsByAddress(leads: LeadDto[]): Map<string, LeadDto> {
  const m = new Map<string, LeadDto>();
  for (const l of leads) if (!m.has(keyOf(l.email))) m.set(keyOf(l.email), l);
  return m;
}

export type LeadState =
  | 'Bounced'
  | 'Interested'
  | 'Not interested'
  | 'Archived'
  | 'Replied'
  | 'Paused'
  | 'In sequence'
  | 'Drafted'
  | 'To review';

export function leadState(lead: LeadDto, seq: SequenceDto | undefined): LeadState {
  if (seq?.status === 'bounced') return 'Bounced';
  if (lead.outcome === 'interested') return 'Interested';
  if (lead.outcome === 'not_interested') return 'Not interested';
  if (lead.outcome === 'archived') return 'Archived';
  if (seq?.status === 'replied') return 'Replied';
  if (seq?.status === 'paused') return 'Paused';
  if (seq?.status === 'active' || lead.status === 'in_sequence') return 'In sequence';
  if (seq?.status === 'draft') return 'Drafted';
  return 'To review';
}

export type StateFilter = 'all' | 'review' | 'seq' | 'replied' | 'interested' | 'bounced';
export function stateMatches(filter: StateFilter, state: LeadState): boolean {
  switch (filter) {
    case 'all':
      return true;
    case 'review':
      return state === 'To review' || state === 'Drafted';
    case 'seq':
      return state === 'In sequence';
    case 'replied':
      return state === 'Replied' || state === 'Interested' || state === 'Not interested';
    case 'interested':
      return state === 'Interested';
    case 'bounced':
      return state === 'Bounced';
  }
}

const SEQUENCE_LABELS: Record<string, string> = {
  draft: 'Draft',
  active: 'Running',
  paused: 'Paused',
  replied: 'Replied — stopped',
  stopped: 'Stopped',
  done: 'Completed',
  bounced: 'Bounced — stopped',
};
export const sequenceLabel = (status: string) => SEQUENCE_LABELS[status] ?? status;

// What holds a due touch back when the day's allowance is used up, and when it may go.
function heldLabel(pace: Pick<SendingPace, 'allowance' | 'by'>, until: number, date: (unix: number) => string): string {
  return pace.by === 'cap'
    ? `Held by the daily cap of ${pace.allowance} — goes out after ${date(until)}`
    : `Held by the warm-up (${pace.allowance} a day for now) — goes out after ${date(until)}`;
}

// With `held` (the pace of a running sequence's sends, the time now and how to write the time
// it may go), a scheduled touch that is due while the allowance is used up says what holds it
// instead of a time gone by.
export function touchLabel(
  t: Pick<TouchDto, 'status' | 'send_at' | 'sent_at'>,
  date: (unix: number) => string,
  held?: { pace: SendingPace; nowUnix: number; when: (unix: number) => string },
): string {
  switch (t.status) {
    case 'sent':
      return t.sent_at != null ? `Sent ${date(t.sent_at)}` : 'Sent';
    case 'sending':
      return 'Sending…';
    case 'stopped':
      return 'Cancelled';
    case 'failed':
      return "Didn't send — will retry automatically";
    case 'scheduled':
      if (t.send_at != null && held?.pace.heldUntil != null && t.send_at <= held.nowUnix)
        return heldLabel(held.pace, held.pace.heldUntil, held.when);
      if (t.send_at != null) return `Scheduled ${date(t.send_at)}`;
      return 'Draft';
    default:
      return 'Draft';
  }
}

export const REJECTION_REASONS = [
  { key: 'not_a_fit', label: 'Not a fit', hint: 'wrong kind of business for us' },
  { key: 'wrong_contact', label: 'Wrong contact', hint: 'right company, wrong person or address' },
  { key: 'already_customer', label: 'Already a customer', hint: "they're in the client book" },
  { key: 'competitor', label: 'Competitor', hint: 'not a buyer' },
  { key: 'bad_data', label: 'Bad data', hint: "dead site, wrong details, doesn't exist" },
  { key: 'too_small', label: 'Too small', hint: 'not worth the touch' },
] as const;

export interface PastedLead {
  email: string;
  name: string;
  company: string;
}

const ADDRESS = /[^\s,;<>"]+@[^\s,;<>@."]+(?:\.[^\s,;<>@."]+)+/;

// The first address-like run in a field, lower-cased, without a sentence's trailing stop.
function addressIn(f: CsvField | undefined): string | null {
  const m = f ? ADDRESS.exec(fieldValue(f.raw)) : null;
  return m ? m[0].toLowerCase().replace(/[.,;]+$/, '') : null;
}

// A row without a header to go by: the first address, and the other fields as name and
// company.
function rowLead(row: CsvField[], email: string): PastedLead {
  const parts = row.map((f) => fieldText(f.raw)).filter((p) => p && !p.includes('@'));
  return { email, name: parts[0] ?? '', company: parts[1] ?? '' };
}

// A row under a header: the address in its e-mail columns (else anywhere in it), name and
// company from theirs.
function headedLead(row: CsvField[], cols: ContactColumns): PastedLead | null {
  const at = [...cols.emails, ...row.keys()].find((i) => addressIn(row[i]) !== null);
  if (at === undefined) return null;
  const email = addressIn(row[at])!;
  // Columns in a language not known here: read as a row without a header.
  if (!namesWho(cols)) return rowLead(row, email);
  const company = fieldText(row[cols.company]?.raw ?? '');
  if (cols.name >= 0 || cols.first >= 0 || cols.last >= 0) return { email, name: headedName(row, cols), company };
  // Only the name columns unknown: the text before the address names the lead, as the
  // contacts import reads it.
  const before = row.slice(0, at).filter((_, i) => i !== cols.company);
  return { email, name: before.map((f) => fieldText(f.raw)).filter(Boolean).join(' '), company };
}

const blankRow = (row: CsvField[]) => row.every((f) => !f.raw.trim());

// One lead per row of CSV (commas, semicolons or tabs between fields, quoted fields read
// without their quotes). A first row without addresses that names the columns, as an
// address-book export's does, says which field is what.
export function parsePastedLeads(text: string): PastedLead[] {
  const seen = new Set<string>();
  const out: PastedLead[] = [];
  let cols: ContactColumns | null = null;
  let first = true;
  for (const row of csvRows(text, ',;\t')) {
    if (blankRow(row)) continue;
    if (first) {
      first = false;
      if (!row.some((f) => addressIn(f))) cols = contactColumns(row);
      if (cols) continue;
    }
    let lead: PastedLead | null = null;
    if (cols) lead = headedLead(row, cols);
    else
      for (const f of row) {
        const email = addressIn(f);
        if (email) {
          lead = rowLead(row, email);
          break;
        }
      }
    if (!lead || seen.has(lead.email)) continue;
    seen.add(lead.email);
    out.push(lead);
  }
  return out;
}

export const routeKey = (name: string) =>
  name
    .toLowerCase()
    .replace(/\s+/g, '_')
    .replace(/[^a-z0-9_]/g, '');

export const clampCap = (raw: string | number): number | null => {
  const n = typeof raw === 'number' ? raw : Number(String(raw).trim());
  if (String(raw).trim() === '' || !Number.isFinite(n)) return null;
  return Math.min(500, Math.max(1, Math.round(n)));
};

// Leads that Draft all may write for.
export function draftable(lead: LeadDto): boolean {
  return (
    !['in_sequence', 'bounced', 'done', 'replied', 'stopped'].includes(lead.status) &&
    lead.replied_at == null &&
    lead.outcome !== 'not_interested' &&
    lead.outcome !== 'archived'
  );
}

// When the sequence's last touch went out, or null before any did.
export const lastSentAt = (s: SequenceDto | undefined): number | null => {
  let last: number | null = null;
  for (const t of s?.touches ?? []) if (t.sent_at != null && (last === null || t.sent_at > last)) last = t.sent_at;
  return last;
};

// The step of the last touch sent, or none.
function lastSentStep(s: SequenceDto): number | null {
  let best: TouchDto | null = null;
  for (const t of s.touches) if (t.sent_at != null && (!best || (t.sent_at ?? 0) >= (best.sent_at ?? 0))) best = t;
  return best ? best.step : null;
}

export interface StepRecord {
  step: number;
  day: number;
  sent: number;
  replied: number;
  // Sends that have had their time to be answered.
  judged: number;
  dead: boolean;
}

// A send has had its time to be answered once its sequence went on to a later touch (a reply
// after that belongs to the later one), or once it is as old as a conversation that has gone
// quiet (the Catch-up list's measure).
export const QUIET_AFTER_S = 14 * 86_400;

// Per step: sequences with a sent touch there, and replied sequences whose last sent step it
// was. A step is dead when 3 or more of its sends have had their time and none was answered.
export function stepRecords(sequences: SequenceDto[], nowUnix: number): Map<number, StepRecord> {
  const m = new Map<number, StepRecord>();
  const at = (step: number, day: number) => {
    let r = m.get(step);
    if (!r) m.set(step, (r = { step, day, sent: 0, replied: 0, judged: 0, dead: false }));
    return r;
  };
  for (const s of sequences) {
    const last = lastSentAt(s);
    for (const t of s.touches) {
      if (t.sent_at == null) continue;
      const r = at(t.step, t.day_offset);
      r.sent++;
      if (t.sent_at < (last ?? 0) || t.sent_at <= nowUnix - QUIET_AFTER_S) r.judged++;
    }
    if (s.status === 'replied') {
      const step = lastSentStep(s);
      if (step !== null) at(step, s.touches.find((t) => t.step === step)?.day_offset ?? step).replied++;
    }
  }
  for (const r of m.values()) r.dead = r.judged >= 3 && r.replied === 0;
  return m;
}

// The same, per route, in one pass over the sequences.
export function stepRecordsByRoute(sequences: SequenceDto[], nowUnix: number): Map<string, Map<number, StepRecord>> {
  const byRoute = new Map<string, SequenceDto[]>();
  for (const s of sequences) {
    const list = byRoute.get(s.pathway);
    if (list) list.push(s);
    else byRoute.set(s.pathway, [s]);
  }
  return new Map([...byRoute].map(([route, list]) => [route, stepRecords(list, nowUnix)]));
}

export interface Overview {
  leads: number;
  sent: number;
  bounced: number;
  hard: number;
  soft: number;
  unclassified: number;
  delivered: number;
  replied: number;
  interested: number;
  notInterested: number;
  archived: number;
  toDecide: number;
  replyRate: string;
  bounceRate: string;
  bouncePct: number;
  sent24h: number;
  bestTouch: string | null;
  deadTouches: string | null;
  bestRoute: string | null;
}

const pct = (n: number, of: number) => (of > 0 ? `${Math.round((n / of) * 100)}%` : '—');

export function overview(
  leads: LeadDto[],
  sequences: SequenceDto[],
  routeLabel: (key: string) => string,
  nowUnix: number,
): Overview {
  // One pass over the sequences and their touches: the tab reads thousands of each.
  let byAddress: Map<string, LeadDto> | null = null;
  const outcomeOf = (s: SequenceDto) =>
    s.outcome ?? (byAddress ??= leadsByAddress(leads)).get(keyOf(s.lead_email))?.outcome ?? null;
  let sent = 0,
    bounced = 0,
    hard = 0,
    soft = 0,
    replied = 0,
    interested = 0,
    notInterested = 0,
    archived = 0,
    toDecide = 0,
    sent24h = 0;
  const byRoute = new Map<string, number>();
  for (const s of sequences) {
    let anySent = false;
    for (const t of s.touches) {
      if (t.sent_at == null) continue;
      anySent = true;
      if (t.sent_at >= nowUnix - 86_400) sent24h++;
    }
    if (anySent) sent++;
    const outcome = outcomeOf(s);
    if (outcome === 'interested') interested++;
    else if (outcome === 'not_interested') notInterested++;
    else if (outcome === 'archived') archived++;
    if (s.status === 'bounced') {
      bounced++;
      if (s.bounce_kind === 'hard') hard++;
      else if (s.bounce_kind === 'soft') soft++;
    } else if (s.status === 'replied') {
      replied++;
      if (!outcome) toDecide++;
      byRoute.set(s.pathway, (byRoute.get(s.pathway) ?? 0) + 1);
    }
  }
  const steps = [...stepRecords(sequences, nowUnix).values()].sort((a, b) => a.step - b.step);
  const best = steps.reduce<StepRecord | null>((b, r) => (r.replied > 0 && (!b || r.replied > b.replied) ? r : b), null);
  const dead = steps.filter((r) => r.dead).map((r) => `Day ${r.day}`);
  let bestRoute: [string, number] | null = null;
  for (const e of byRoute) if (!bestRoute || e[1] > bestRoute[1]) bestRoute = e;
  return {
    leads: leads.length,
    sent,
    bounced,
    hard,
    soft,
    unclassified: bounced - hard - soft,
    delivered: Math.max(0, sent - bounced),
    replied,
    interested,
    notInterested,
    archived,
    toDecide,
    replyRate: pct(replied, sent),
    bounceRate: pct(bounced, sent),
    bouncePct: sent > 0 ? Math.round((bounced / sent) * 100) : 0,
    sent24h,
    bestTouch: best ? `Day ${best.day} earns most of your replies (${best.replied} of ${replied}).` : null,
    deadTouches:
      dead.length === 0
        ? null
        : dead.length === 1
          ? `${dead[0]} rarely lands — worth rewriting.`
          : `${dead.join(' and ')} rarely land — worth rewriting.`,
    bestRoute: bestRoute
      ? `${routeLabel(bestRoute[0])} replies best — ${bestRoute[1]} of your ${replied} replies came from that route.`
      : null,
  };
}

export interface NeedsYou {
  text: string;
  warn: boolean;
  tab?: Tab;
}

export function whatNeedsYou(
  o: Overview,
  leads: LeadDto[],
  opts: { used: number; cap: number; paused: boolean; nowUnix: number; by?: SendingPace['by'] },
): NeedsYou[] {
  const out: NeedsYou[] = [];
  if (o.toDecide > 0)
    out.push({ text: `${o.toDecide} ${pl(o.toDecide, 'reply', 'replies')} waiting on your decision`, warn: false, tab: 'replies' });
  if (o.interested > 0) out.push({ text: `${o.interested} interested — draft the hand-off`, warn: false, tab: 'replies' });
  const due = leads.filter((l) => l.follow_up_at != null && l.follow_up_at <= opts.nowUnix);
  if (due.length > 0) {
    const names = due.slice(0, 2).map((l) => l.company.trim() || l.email);
    out.push({ text: `Chase due: ${names.join(', ')}${due.length > 2 ? '…' : ''}`, warn: false, tab: 'replies' });
  }
  if (o.sent >= 10 && o.bouncePct >= 5)
    out.push({ text: `Bounce rate ${o.bounceRate} — those leads stopped automatically`, warn: true, tab: 'flight' });
  if (opts.used >= opts.cap)
    out.push({
      text:
        opts.by === 'warm-up'
          ? `${opts.used} of ${opts.cap} sends used while warming up — sequences resume tomorrow`
          : `${opts.used} of ${opts.cap} daily sends used — sequences resume tomorrow`,
      warn: false,
    });
  if (opts.paused) out.push({ text: 'Outreach is paused — nothing will send until you resume it', warn: true, tab: 'flight' });
  return out;
}

export const NOTHING_WAITING =
  '✓ Nothing waiting — every reply has a decision and sending is inside its limits.';

const NOT_INTERESTED = ['not interested', 'no thank', 'no thanks', 'unsubscribe', 'remove me', 'take me off', 'stop contacting', 'not a fit', 'pas intéressé', 'pas interesse', 'désabonner'];
const INTERESTED = ['interested', 'send me', 'pricing', 'price list', 'quote', 'sample', 'samples', 'call', 'meeting', 'happy to', 'tell me more', 'catalogue', 'catalog', 'moq', 'intéressé', 'interesse', 'échantillon', 'devis'];

export function replyIntent(subject: string, body: string): { outcome: 'interested' | 'not_interested'; phrase: string } | null {
  const text = `${subject} ${body}`.replace(/<[^>]*>/g, ' ').slice(0, 1200).toLowerCase();
  const no = NOT_INTERESTED.find((p) => text.includes(p));
  if (no) return { outcome: 'not_interested', phrase: no };
  const yes = INTERESTED.find((p) => text.includes(p));
  return yes ? { outcome: 'interested', phrase: yes } : null;
}

// The inbox a hand-off answers from: the chosen hand-off inbox when it is connected, else the
// one that received the reply, with the notice the user gets then.
export function handoffSender(
  handoff: string,
  accounts: { id: number; email: string }[],
  receivedBy: number,
): { accountId: number; notice: string | null } {
  const chosen = handoff.trim();
  if (!chosen)
    return {
      accountId: receivedBy,
      notice: 'No hand-off inbox chosen yet — drafting from the inbox that received the reply. Set one under Your outreach identity.',
    };
  const a = accounts.find((x) => keyOf(x.email) === keyOf(chosen));
  if (!a)
    return { accountId: receivedBy, notice: `${chosen} isn't connected — drafting from the inbox that received the reply instead.` };
  return { accountId: a.id, notice: null };
}
