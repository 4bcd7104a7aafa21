// How the calendar writes times and dates; the formatters are made once, as a screen of
// thousands of events asks for a label per event.
import { shownSpan, type EventDto } from './event';

const time = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
const weekday = new Intl.DateTimeFormat('en-US', { weekday: 'short' });
const longDay = new Intl.DateTimeFormat('en-US', { weekday: 'long', month: 'long', day: 'numeric' });
const shortDate = new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short', day: 'numeric' });

export const timeLabel = (ts: number) => time.format(new Date(ts * 1000));

export const hourLabel = (h: number) => (h === 0 ? '' : time.format(new Date(2000, 0, 1, h)));

export const dayHead = (d: Date) => `${weekday.format(d)} ${d.getDate()}`;

export const upcomingDay = (d: Date) => longDay.format(d);

export const shortDay = (d: Date) => shortDate.format(d);

// An event's whole span, for a title: "Fri, Dec 4, 10:00 AM – Tue, Dec 8, 07:00 PM"; for an
// all-day event its first and last date.
export function spanLabel(ev: Pick<EventDto, 'start_ts' | 'end_ts' | 'all_day'>): string {
  const [start, end] = shownSpan(ev);
  if (ev.all_day) {
    const a = shortDay(new Date(start * 1000));
    const b = shortDay(new Date(Math.max(end - 1, start) * 1000));
    return a === b ? a : `${a} – ${b}`;
  }
  const at = (ts: number) => `${shortDay(new Date(ts * 1000))}, ${timeLabel(ts)}`;
  return `${at(start)} – ${at(end)}`;
}
