// What the grid shows for a mode and an anchor date: the range to list, the heading, the
// month's cells, the days of the week or day grid, and which events touch a day.
import { drawnAllDay, shownSpan, type EventDto } from './event';

export type Mode = 'month' | 'week' | 'day';

const secs = (d: Date) => Math.floor(d.getTime() / 1000);
const at = (d: Date, days: number, h = 0, m = 0, s = 0) =>
  new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, h, m, s);

export const startOfDay = (d: Date) => at(d, 0);

export function mondayOf(d: Date): Date {
  return at(d, -((d.getDay() + 6) % 7));
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Local calendar days, so a week that crosses a clock change still ends at midnight. The
// store answers every event that overlaps it, whenever it began.
export function shownRange(mode: Mode, anchor: Date): { fromTs: number; toTs: number } {
  if (mode === 'month') {
    const first = new Date(anchor.getFullYear(), anchor.getMonth(), 1);
    const last = new Date(anchor.getFullYear(), anchor.getMonth() + 1, 0);
    return { fromTs: secs(at(first, -7)), toTs: secs(at(last, 7, 23, 59, 59)) };
  }
  const start = mode === 'week' ? mondayOf(anchor) : startOfDay(anchor);
  return { fromTs: secs(start), toTs: secs(at(start, mode === 'week' ? 7 : 1)) - 1 };
}

// Previous and Next; a month step keeps the day where the target month has it, else its last.
export function stepAnchor(mode: Mode, anchor: Date, dir: 1 | -1): Date {
  if (mode === 'month') {
    const y = anchor.getFullYear();
    const m = anchor.getMonth() + dir;
    const last = new Date(y, m + 1, 0).getDate();
    return new Date(y, m, Math.min(anchor.getDate(), last));
  }
  return at(anchor, mode === 'week' ? 7 * dir : dir);
}

export function heading(mode: Mode, anchor: Date, locale = 'en-US'): string {
  if (mode === 'month') return anchor.toLocaleDateString(locale, { month: 'long', year: 'numeric' });
  if (mode === 'day') {
    return anchor.toLocaleDateString(locale, { weekday: 'long', month: 'long', day: 'numeric' });
  }
  const mon = mondayOf(anchor);
  const sun = at(mon, 6);
  const a = mon.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
  const b = sun.toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' });
  return `${a} – ${b}`;
}

export const WEEKDAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'] as const;

// 42 days from the Monday on or before the 1st.
export function monthCells(anchor: Date): Date[] {
  const start = mondayOf(new Date(anchor.getFullYear(), anchor.getMonth(), 1));
  return Array.from({ length: 42 }, (_, i) => at(start, i));
}

// The days of the week or day grid.
export function gridDays(mode: 'week' | 'day', anchor: Date): Date[] {
  if (mode === 'day') return [startOfDay(anchor)];
  const mon = mondayOf(anchor);
  return Array.from({ length: 7 }, (_, i) => at(mon, i));
}

// A day's bounds in seconds: its midnight and the next.
export const dayRange = (day: Date): [number, number] => [secs(startOfDay(day)), secs(at(day, 1))];

// Whether an event is shown within [from, to): on every day it runs through, and one without
// length (or ending before it starts) on the day it starts.
export function spanTouches(ev: EventDto, from: number, to: number): boolean {
  const [start, end] = shownSpan(ev);
  return start < to && Math.max(end, start + 1) > from;
}

export function touchesDay(ev: EventDto, day: Date): boolean {
  const [from, to] = dayRange(day);
  return spanTouches(ev, from, to);
}

// A month cell's order: all-day (and day-long) first, then by start.
const cellOrder = (a: EventDto, b: EventDto) =>
  Number(drawnAllDay(b)) - Number(drawnAllDay(a)) || a.start_ts - b.start_ts;

// A month cell's events.
export function eventsOfDay(events: EventDto[], day: Date): EventDto[] {
  return events.filter((e) => touchesDay(e, day)).sort(cellOrder);
}

// Every cell's events at once, for consecutive days: the events are put in order once and each
// goes straight to the cells it touches, so a month of thousands of events costs one pass.
export function eventsByDay(events: EventDto[], days: Date[]): EventDto[][] {
  const froms = days.map((d) => secs(startOfDay(d)));
  const tos = days.map((d) => secs(at(d, 1)));
  const out: EventDto[][] = days.map(() => []);
  for (const ev of [...events].sort(cellOrder)) {
    const span = shownSpan(ev);
    const start = span[0];
    const last = Math.max(span[1], start + 1);
    // The first day that ends after the start.
    let lo = 0;
    let hi = tos.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tos[mid]! > start) hi = mid;
      else lo = mid + 1;
    }
    for (let i = lo; i < froms.length && froms[i]! < last; i++) out[i]!.push(ev);
  }
  return out;
}

export const MONTH_CELL_MAX = 3;

// The date input's value for a day, and the day of one.
export function isoDate(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export function parseIsoDate(s: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s.trim());
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getMonth() === Number(m[2]) - 1 && d.getDate() === Number(m[3]) ? d : null;
}
