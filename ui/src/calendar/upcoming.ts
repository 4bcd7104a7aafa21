// The Upcoming panel's groups: the events under their local date, the dates in order and each
// date's events in the order listed.
import { shownSpan, type EventDto } from './event';
import { startOfDay } from './range';
import { shortDay, timeLabel } from './format';

// Rows of the panel drawn per turn of the page's thread.
export const UPCOMING_SLICE = 60;

// One group a date even when the list is not in the order of the shown dates: listed by start,
// an all-day event west of Greenwich comes among the evening before (stored at 00:00 UTC).
// An event still running that began before `today` is under today, not weeks back; one over
// before today began is not coming up (the list is asked from a day back and answers every
// event that overlaps that), while today's stay, the day's agenda whole.
export function groupByDay(events: EventDto[], today?: Date): { day: Date; events: EventDto[] }[] {
  const first = today ? startOfDay(today).getTime() : -Infinity;
  const byDay = new Map<number, { day: Date; events: EventDto[] }>();
  for (const ev of events) {
    const [start, end] = shownSpan(ev);
    if (end * 1000 <= first) continue;
    let day = startOfDay(new Date(start * 1000));
    if (day.getTime() < first && end * 1000 > first) day = new Date(first);
    const group = byDay.get(day.getTime());
    if (group) group.events.push(ev);
    else byDay.set(day.getTime(), { day, events: [ev] });
  }
  return [...byDay.values()].sort((a, b) => a.day.getTime() - b.day.getTime());
}

// An event's time under its date: "All day", its start, or for one that began on an earlier
// date, when it ends ("until 07:00 PM" that day, "until Tue, Dec 8" later).
export function upcomingWhen(ev: EventDto, day: Date): string {
  const [start, end] = shownSpan(ev);
  const from = startOfDay(day).getTime() / 1000;
  if (start >= from) return ev.all_day ? 'All day' : timeLabel(ev.start_ts);
  const next = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).getTime() / 1000;
  if (end > next) return `until ${shortDay(new Date((ev.all_day ? end - 1 : end) * 1000))}`;
  return ev.all_day ? 'All day' : `until ${timeLabel(ev.end_ts)}`;
}
