// The event and calendar records as the calendar commands answer them, and the rules that
// read them.
import type { CalendarDto, EventDto } from '../shared/contract';

export type { CalendarDto, EventDto };

export const DAY_S = 86_400;

export const isLocalCalendar = (url: string) => url.startsWith('durideda://');

// Only these are on Google: a local calendar's event is moved with the local command alone.
export const isGoogleEvent = (ev: Pick<EventDto, 'cal_url' | 'uid'>) =>
  !!ev.cal_url && !isLocalCalendar(ev.cal_url) && !!ev.uid;

// One occurrence of a series shares the series' row: rows are told apart by row and start.
export const eventKey = (ev: Pick<EventDto, 'id' | 'start_ts'>) => `${ev.id}@${ev.start_ts}`;

// A series is stored once: one of its occurrences cannot be moved or changed on its own.
export const isOccurrence = (ev: Partial<Pick<EventDto, 'recurring'>>) => ev.recurring === true;

const OCCURRENCE_NOTE =
  'Read-only: this is one occurrence of a repeating event. QuorDesk keeps the series as a whole and cannot move or change a single occurrence — change it in the calendar the series comes from.';

// Calendars that a synchronisation writes over, and where their events are changed instead:
// a change made here would be put back by the next one, so it is not offered. Nothing is ever
// written back to a CalDAV server.
export function readOnlyNote(ev: Pick<EventDto, 'cal_url' | 'calendar'> & Partial<Pick<EventDto, 'recurring'>>): string | null {
  return calendarNote(ev) ?? (isOccurrence(ev) ? OCCURRENCE_NOTE : null);
}

function calendarNote(ev: Pick<EventDto, 'cal_url' | 'calendar'>): string | null {
  const url = ev.cal_url.toLowerCase();
  if (url.startsWith('durideda://caldav/')) {
    const where = ev.calendar ? `your mail server's calendar “${ev.calendar}”` : "your mail server's calendar";
    return `Read-only: this event comes from ${where}. Change it there — QuorDesk only reads that calendar, and its next sync would undo a change made here.`;
  }
  if (url.startsWith('durideda://invites/')) {
    return 'Read-only: this event comes from an invitation in your mail. Its organiser changes it — the next scan of your mail would undo a change made here.';
  }
  if (url === 'durideda://gtasks') {
    return 'Read-only: this is a task from Google Tasks. Change it in Google Tasks — the next sync would undo a change made here.';
  }
  return null;
}

// What removing an event here does, said on its button. Google's events and the program's own
// imports are deleted. An event a synchronisation brings from a server that is only read
// (CalDAV, invitations in the mail) stays there, so it is hidden here until hidden events are
// shown again; a Google task is not kept out: it comes back with the next sync.
export interface Removal {
  label: string;
  confirm: string;
  done: string;
  note: string | null;
}

// A series goes as a whole: its button says so.
export function removalOf(calUrl: string, series = false): Removal {
  const r = calendarRemoval(calUrl);
  if (!series) return r;
  const all = 'Every occurrence of this repeating event goes with it.';
  return { ...r, note: r.note ? `${r.note} ${all}` : all };
}

function calendarRemoval(calUrl: string): Removal {
  const url = calUrl.toLowerCase();
  if (url.startsWith('durideda://caldav/') || url.startsWith('durideda://invites/'))
    return {
      label: 'Hide here',
      confirm: 'Confirm hide',
      done: 'Event hidden here',
      note: 'Hides it in QuorDesk only — it stays on the server. Calendars ▾ → Show hidden events brings it back.',
    };
  if (url === 'durideda://gtasks')
    return {
      label: 'Hide until the next sync',
      confirm: 'Confirm hide',
      done: 'Task hidden until the next sync',
      note: 'Hides it here until the next sync — the task stays open in Google Tasks.',
    };
  return { label: 'Delete', confirm: 'Confirm delete', done: 'Event deleted', note: null };
}

// An all-day event stands for a date. Google's and the editor's are stored at 00:00 UTC of it,
// those read from iCalendar text (invitations, CalDAV, imported files) at local midnight; on
// screen either covers that date in the computer's zone, which for the first kind is the day
// before west of Greenwich and for the second the day before east of it. Local midnight falls
// on a multiple of a day only where the zone is then at UTC, so the two never mix up.
function allDayStart(ts: number): number {
  const d = new Date(ts * 1000);
  if (ts % DAY_S !== 0) return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 1000;
  return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()).getTime() / 1000;
}

export function shownSpan(ev: Pick<EventDto, 'start_ts' | 'end_ts' | 'all_day'>): [number, number] {
  if (!ev.all_day) return [ev.start_ts, ev.end_ts];
  return [allDayStart(ev.start_ts), allDayStart(ev.end_ts)];
}

// Drawn among the all-day events: those, and a timed event of a day or longer, which as a
// block would fill every column it runs through and push the day's meetings aside.
export const drawnAllDay = (ev: Pick<EventDto, 'start_ts' | 'end_ts' | 'all_day'>) =>
  ev.all_day || ev.end_ts - ev.start_ts >= DAY_S;

function sameRecord(a: EventDto, b: EventDto): boolean {
  const keys = Object.keys(b) as (keyof EventDto)[];
  return keys.length === Object.keys(a).length && keys.every((k) => a[k] === b[k]);
}

// A new answer with each record that did not change kept as the object already shown, and the
// shown list itself when nothing changed: the grids and the panel then redraw only what did.
export function keepUnchanged(shown: EventDto[], next: EventDto[]): EventDto[] {
  if (shown.length === 0) return next;
  const byKey = new Map(shown.map((e) => [eventKey(e), e]));
  let same = shown.length === next.length;
  const out = next.map((e, i) => {
    const old = byKey.get(eventKey(e));
    if (old === undefined || !sameRecord(old, e)) {
      same = false;
      return e;
    }
    if (shown[i] !== old) same = false;
    return old;
  });
  return same ? shown : out;
}
