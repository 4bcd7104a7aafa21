// The texts the "Calendars" menu and the editor show for what the commands answered.
import { plural } from '../shared/text';

export interface Notice {
  kind: 'ok' | 'err';
  text: string;
  ms: number;
}

export type Outcome = { ok: number } | { err: string };

const SAID_MAX = 90;

// The server's own words: what follows the first ": " of the error, cut short.
export function saidPart(error: string): string {
  const i = error.indexOf(': ');
  const tail = (i < 0 ? error : error.slice(i + 2)).trim();
  return Array.from(tail).slice(0, SAID_MAX).join('').trim();
}

export const isLoginRefusal = (error: string) =>
  /(^|[^0-9A-Za-z])(401|403)(?![0-9A-Za-z])/.test(error) || /unauthoriz|forbidden/i.test(error);

export function caldavNotice(outcomes: Outcome[]): Notice {
  const done = outcomes.filter((o): o is { ok: number } => 'ok' in o);
  const failed = outcomes.length - done.length;
  if (done.length > 0) {
    const n = done.reduce((s, o) => s + o.ok, 0);
    const f = failed > 0 ? ` · ${failed} didn't answer` : '';
    return {
      kind: 'ok',
      text: `Synced ${plural(n, 'event')} from ${plural(done.length, 'inbox calendar')}${f} ✓`,
      ms: 6000,
    };
  }
  const first = outcomes.find((o): o is { err: string } => 'err' in o)?.err ?? '';
  const said = saidPart(first);
  const tail = said ? ` (server said: ${said}).` : '.';
  const text = isLoginRefusal(first)
    ? `Your server refused the calendar login. Some hosts (All-Inkl, Strato) need a separate CalDAV username and password — set them in Settings → Accounts → Edit${tail}`
    : `No calendars found. Add each inbox's CalDAV URL in Settings → Accounts → Edit${tail}`;
  return { kind: 'err', text, ms: 9000 };
}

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
