// The event editor's record and its rules: the form for a new or an existing event, its
// times and kept duration, overlaps, the save's checks and the Maps link.
import { colorIdOf } from './colors';
import { DAY_S, drawnAllDay, isGoogleEvent, isOccurrence, readOnlyNote, shownSpan, type CalendarDto, type EventDto } from './event';
import { isoDate, parseIsoDate } from './range';

export interface EditorForm {
  calendarId: string;
  // The event's calendar as the user knows it (an address such as durideda://imported is no name).
  calendarName: string;
  summary: string;
  date: string;
  // The last date an event of several days covers; empty for one of a single day.
  endDate: string;
  start: string;
  end: string;
  allDay: boolean;
  attendees: string[];
  location: string;
  description: string;
  addMeet: boolean;
  editing: boolean;
  eventId: string;
  calUrl: string;
  meetUrl: string;
  wasAllDay: boolean;
  colorId: string;
  rowId: number | null;
  // Minutes the end keeps after the start when the start changes.
  duration: number;
  // Only a Google event's fields can be saved; a local one moves its times alone.
  google: boolean;
  // Why nothing of it can be changed here, and where to: a synchronised calendar's event,
  // or one occurrence of a series.
  readOnly: string | null;
  // One occurrence of a series: removing it removes the series.
  series: boolean;
}

const LAST_MIN = 23 * 60 + 59;
const pad = (n: number) => String(n).padStart(2, '0');
export const hhmm = (min: number) => `${pad(Math.floor(min / 60))}:${pad(min % 60)}`;

export function minutesOf(t: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(t.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const mi = Number(m[2]);
  return h < 24 && mi < 60 ? h * 60 + mi : null;
}

export function newForm(day: Date, hour: number, calendars: CalendarDto[]): EditorForm {
  const h = Math.max(0, Math.min(23, Math.floor(hour)));
  return {
    calendarId: calendars[0]?.url ?? '',
    calendarName: calendars[0]?.name ?? '',
    summary: '',
    date: isoDate(day),
    endDate: '',
    start: hhmm(h * 60),
    end: hhmm(Math.min(h + 1, 23) * 60),
    allDay: false,
    attendees: [],
    location: '',
    description: '',
    addMeet: false,
    editing: false,
    eventId: '',
    calUrl: '',
    meetUrl: '',
    wasAllDay: false,
    colorId: '',
    rowId: null,
    duration: 60,
    google: true,
    readOnly: null,
    series: false,
  };
}

export function editForm(ev: EventDto, calendars: CalendarDto[]): EditorForm {
  const [start, end] = shownSpan(ev);
  const s = new Date(start * 1000);
  const e = new Date(ev.end_ts * 1000);
  // An all-day event's shown end is the day after its last; a timed one's is its own date.
  const last = isoDate(new Date((ev.all_day ? Math.max(end - DAY_S, start) : Math.max(end, start)) * 1000));
  return {
    calendarId: ev.cal_url || calendars[0]?.url || '',
    calendarName: ev.calendar || calendars.find((c) => c.url === ev.cal_url)?.name || '',
    summary: ev.summary,
    date: isoDate(s),
    endDate: last === isoDate(s) ? '' : last,
    start: ev.all_day ? '09:00' : hhmm(s.getHours() * 60 + s.getMinutes()),
    end: ev.all_day ? '10:00' : hhmm(e.getHours() * 60 + e.getMinutes()),
    allDay: ev.all_day,
    attendees: [],
    location: ev.location,
    description: ev.description,
    addMeet: !!ev.meet_url,
    editing: true,
    eventId: ev.uid,
    calUrl: ev.cal_url,
    meetUrl: ev.meet_url,
    wasAllDay: ev.all_day,
    colorId: colorIdOf(ev.event_color),
    rowId: ev.id,
    duration: Math.max(15, Math.round((ev.end_ts - ev.start_ts) / 60)),
    google: isGoogleEvent(ev),
    readOnly: readOnlyNote(ev),
    series: isOccurrence(ev),
  };
}

// A new start moves the end by the kept duration, never past 23:59; an event of several days
// keeps its end where it is.
export function withStart(form: EditorForm, start: string): EditorForm {
  const s = minutesOf(start);
  if (s === null || form.endDate) return { ...form, start };
  return { ...form, start, end: hhmm(Math.min(s + form.duration, LAST_MIN)) };
}

// A new end after the start becomes the kept duration.
export function withEnd(form: EditorForm, end: string): EditorForm {
  if (form.endDate) return { ...form, end };
  const s = minutesOf(form.start);
  const e = minutesOf(end);
  const d = s !== null && e !== null ? e - s : 0;
  return d > 0 ? { ...form, end, duration: d } : { ...form, end };
}

const START_WHOLE = 'Enter a complete start time (hours and minutes).';
const END_WHOLE = 'Enter a complete end time (hours and minutes).';
const END_AFTER = 'End time must be after the start time.';
const END_DATE = 'Pick an end date.';
const END_DATE_AFTER = 'The end date must not be before the start date.';

export type Times = { ok: true; startTs: number; endTs: number } | { ok: false; error: string };

export function formTimes(
  form: Pick<EditorForm, 'date' | 'start' | 'end' | 'allDay'> & Partial<Pick<EditorForm, 'endDate'>>,
): Times {
  const day = parseIsoDate(form.date);
  const last = form.endDate ? parseIsoDate(form.endDate) : day;
  if (!day) return { ok: false, error: 'Pick a date.' };
  if (!last) return { ok: false, error: END_DATE };
  if (last < day) return { ok: false, error: END_DATE_AFTER };
  if (form.allDay) {
    const utc = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 1000;
    return { ok: true, startTs: utc(day), endTs: utc(last) + DAY_S };
  }
  const s = minutesOf(form.start);
  const e = minutesOf(form.end);
  if (s === null) return { ok: false, error: START_WHOLE };
  if (e === null) return { ok: false, error: END_WHOLE };
  const at = (d: Date, m: number) =>
    new Date(d.getFullYear(), d.getMonth(), d.getDate(), Math.floor(m / 60), m % 60).getTime() / 1000;
  const startTs = at(day, s);
  const endTs = at(last, e);
  if (endTs <= startTs) return { ok: false, error: END_AFTER };
  return { ok: true, startTs, endTs };
}

// The start date moved: an event of several days keeps its length in days.
export function withDate(form: EditorForm, date: string): EditorForm {
  const was = parseIsoDate(form.date);
  const now = parseIsoDate(date);
  const last = form.endDate ? parseIsoDate(form.endDate) : null;
  if (!was || !now || !last) return { ...form, date };
  const moved = new Date(last.getFullYear(), last.getMonth(), last.getDate() + Math.round((now.getTime() - was.getTime()) / 86_400_000));
  return { ...form, date, endDate: isoDate(moved) };
}

// What a date or time field holds as the engine has it: a field showing part of a time ("--:30")
// has no value, and may say its input is bad.
export interface FieldState {
  value: string;
  badInput: boolean;
}

export type TimeField = 'date' | 'endDate' | 'start' | 'end';

// The first of the shown fields that cannot be booked as it stands, and why; null when the
// date and times are whole and the end is after the start. The form's own copy may lag behind a
// field the engine changed without an input event, so the fields themselves are read.
export function fieldsProblem(
  date: FieldState,
  times: { start: FieldState; end: FieldState } | null,
  endDate: FieldState | null = null,
): { field: TimeField; error: string } | null {
  const day = date.badInput ? null : parseIsoDate(date.value);
  if (!day) return { field: 'date', error: 'Pick a date.' };
  const last = endDate ? (endDate.badInput ? null : parseIsoDate(endDate.value)) : day;
  if (!last) return { field: 'endDate', error: END_DATE };
  if (last < day) return { field: 'endDate', error: END_DATE_AFTER };
  if (!times) return null;
  const s = times.start.badInput ? null : minutesOf(times.start.value);
  if (s === null) return { field: 'start', error: START_WHOLE };
  const e = times.end.badInput ? null : minutesOf(times.end.value);
  if (e === null) return { field: 'end', error: END_WHOLE };
  if (last.getTime() === day.getTime() && e <= s) return { field: 'end', error: END_AFTER };
  return null;
}

// Timed events of the shown range, other than this one (any meeting of its series), that the
// form's span overlaps; a day-long one is a background to the day, not a clash.
export function overlapping(form: EditorForm, events: EventDto[]): string[] {
  if (form.allDay) return [];
  const t = formTimes(form);
  if (!t.ok) return [];
  return events
    .filter((ev) => !drawnAllDay(ev) && ev.id !== form.rowId && ev.start_ts < t.endTs && ev.end_ts > t.startTs)
    .map((ev) => ev.summary);
}

export function saveProblem(form: EditorForm): string | null {
  if (!form.summary.trim()) return 'Give the event a title.';
  const t = formTimes(form);
  if (!t.ok) return t.error;
  if (!form.editing && !form.calendarId) return 'Pick a calendar.';
  return null;
}

export function mapsLink(location: string): string | null {
  const loc = location.trim();
  if (!loc || /^https?:\/\//i.test(loc)) return null;
  return `https://www.google.com/maps/search/?api=1&query=${encodeURIComponent(loc)}`;
}
