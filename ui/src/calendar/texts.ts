// The texts the "Calendars" menu and the editor show for what the commands answered.
import { plural } from '../shared/text';
import type { CalendarMiss, CalendarSyncOutcome } from '../shared/contract';

export interface Notice {
  kind: 'ok' | 'err';
  text: string;
  ms: number;
}

// One inbox's answer, with the name the user knows it by.
export type Outcome = { account?: string } & ({ ok: CalendarSyncOutcome } | { err: string });

const SAID_MAX = 200;

// The server's own words: what follows the first ": " of the error, whole, or when very long
// cut at a blank and marked so.
export function saidPart(error: string): string {
  const i = error.indexOf(': ');
  const tail = Array.from((i < 0 ? error : error.slice(i + 2)).trim());
  if (tail.length <= SAID_MAX) return tail.join('');
  const head = tail.slice(0, SAID_MAX).join('');
  const blank = head.lastIndexOf(' ');
  return `${(blank > 0 ? head.slice(0, blank) : head).trimEnd()}…`;
}

// The back end's words without the kind of error it names first ("calendar error: ").
const reasonOf = (error: string) => error.replace(/^[a-z]+ error: /, '').trim();

const timedOut = (error: string) => /timed? ?out|took longer than|didn't answer in time/i.test(error);

// The server answered but holds no calendars for this login: only then is the address the
// user gave (or none) the thing to mend.
const noCalendarServer = (error: string) =>
  /no principal returned|no CalDAV server reachable|HTTP (404|405|501)\b|not a WebDAV multistatus/.test(error);

// An inbox without a CalDAV address whose mail host and domain hold no calendar server: what
// those hosts answered (often a certificate made for mail) is for the log, not the user.
const noAddress = (error: string) => /no CalDAV address is set for this inbox/.test(error);

// Why one inbox's calendars were not synced, in the user's words.
export function inboxFailureText(account: string | undefined, error: string): string {
  const who = account || 'This inbox';
  const said = saidPart(reasonOf(error));
  const tail = said ? ` (server said: ${said}).` : '.';
  if (noAddress(error))
    return `${who}: no calendar address is set, and its mail server has no calendar. If this inbox has one, add its CalDAV URL in Settings → Accounts → Edit.`;
  if (isLoginRefusal(error))
    return `${who}: the server refused the calendar login. Some hosts (All-Inkl, Strato) need a separate CalDAV username and password — set them in Settings → Accounts → Edit${tail}`;
  if (timedOut(error)) return `${account ? `${account}'s` : "This inbox's"} calendar server didn't answer in time.`;
  if (noCalendarServer(error))
    return `${who}: no calendars found. Add its CalDAV URL in Settings → Accounts → Edit${tail}`;
  return `${account ? `${account}'s` : "This inbox's"} calendars couldn't be synced: ${reasonOf(error) || 'no reason given'}.`;
}

export const isLoginRefusal = (error: string) =>
  /(^|[^0-9A-Za-z])(401|403)(?![0-9A-Za-z])/.test(error) || /unauthoriz|forbidden/i.test(error);

// The calendars a synchronisation left out, as the back end named them: "Orders didn't
// answer", "Team was read only in part", "Work was cut short (…)".
export function missedText(missed: CalendarMiss[]): string {
  return missed
    .map((m) => {
      if (m.kind === 'partial') return `${m.calendar} was read only in part`;
      if (m.kind === 'cut') return `${m.calendar} was cut short (${m.reason})`;
      return `${m.calendar} didn't answer`;
    })
    .join(' · ');
}

// Google's calendars not read whole, for the error bar; empty when every one was.
export function googleMissedText(outcome: CalendarSyncOutcome): string {
  if (outcome.missed.length === 0) return '';
  const said = outcome.missed.map((m) =>
    m.kind === 'cut' ? missedText([m]) : `${missedText([m])} (${saidPart(m.reason)})`,
  );
  return `Not every Google calendar was synced: ${said.join(' · ')}.`;
}

// Why Google's calendars were not synced at all, for the error bar.
export function googleFailureText(error: string): string {
  if (timedOut(error)) return "Google Calendar didn't answer in time.";
  return `Google Calendar couldn't be synced: ${reasonOf(error) || 'no reason given'}.`;
}

// A synchronisation that left a calendar or an inbox out says so, and then without the ✓.
export function caldavNotice(outcomes: Outcome[]): Notice {
  const done = outcomes.filter((o): o is { ok: CalendarSyncOutcome } => 'ok' in o);
  const failed = outcomes.filter((o): o is { account?: string; err: string } => 'err' in o);
  if (done.length > 0) {
    const n = done.reduce((s, o) => s + o.ok.written, 0);
    const missed = missedText(done.flatMap((o) => o.ok.missed));
    // An inbox whose name is known is said with why; the others are counted.
    const named = failed.filter((o) => o.account).map((o) => inboxFailureText(o.account, o.err).replace(/\.$/, ''));
    const unnamed = failed.length - named.length;
    const left = [missed, ...named, unnamed > 0 ? `${unnamed} didn't answer` : ''].filter(Boolean);
    const tail = left.length > 0 ? ` · ${left.join(' · ')}` : ' ✓';
    return {
      kind: 'ok',
      text: `Synced ${plural(n, 'event')} from ${plural(done.length, 'inbox calendar')}${tail}`,
      ms: left.length > 0 ? 9000 : 6000,
    };
  }
  if (outcomes.length === 0)
    return { kind: 'err', text: "No calendars found. Add each inbox's CalDAV URL in Settings → Accounts → Edit.", ms: 9000 };
  const text = outcomes.map((o) => ('err' in o ? inboxFailureText(o.account, o.err) : '')).join(' ');
  return { kind: 'err', text, ms: 9000 };
}

// What a scheduled synchronisation of the inbox calendars has to say: the calendars it left
// out, and the inboxes that failed among those known to have calendars (an inbox without a
// calendar server fails on every run and says nothing). Empty when all went well.
export function scheduledInboxText(outcomes: (Outcome & { known: boolean })[]): string {
  return outcomes
    .map((o) => {
      if ('err' in o) return o.known ? inboxFailureText(o.account, o.err) : '';
      const missed = missedText(o.ok.missed);
      return missed ? `${o.account ? `${o.account}: ` : ''}${missed}.` : '';
    })
    .filter(Boolean)
    .join(' ');
}

export const unhiddenText = (n: number) => (n === 0 ? 'No hidden events.' : `Showing ${plural(n, 'hidden event')} again ✓`);

export const invitesText = (n: number) =>
  n === 0 ? 'No new email invites found.' : `Added ${plural(n, 'invite')} from your email ✓`;

export const thunderbirdText = (n: number) => `Imported ${plural(n, 'event')} from Thunderbird ✓`;

export const icsText = (n: number, file: string) => `Imported ${plural(n, 'event')} from ${file} ✓`;

export const pushQuestion = (n: number) =>
  `Push ${plural(n, 'local event')} into your Google Calendar? They'll show on your phone. Events already on Google are skipped, and this won't create duplicates if you run it again.`;

export const pushedText = (m: number) => `Pushed ${plural(m, 'event')} to Google ✓ — check your phone`;

export const overlapText = (summaries: string[]) =>
  `⚠ Overlaps ${plural(summaries.length, 'event')}: ${summaries.join(', ')}`;

export const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));
