// The Upcoming panel's groups: the events under their local date, the dates in order and each
// date's events in the order listed.
import { shownSpan, type EventDto } from './event';
import { startOfDay } from './range';

// Rows of the panel drawn per turn of the page's thread.
export const UPCOMING_SLICE = 60;

// One group a date even when the list is not in the order of the shown dates: listed by start,
// an all-day event west of Greenwich comes among the evening before (stored at 00:00 UTC).
export function groupByDay(events: EventDto[]): { day: Date; events: EventDto[] }[] {
  const byDay = new Map<number, { day: Date; events: EventDto[] }>();
  for (const ev of events) {
    const day = startOfDay(new Date(shownSpan(ev)[0] * 1000));
    const group = byDay.get(day.getTime());
    if (group) group.events.push(ev);
    else byDay.set(day.getTime(), { day, events: [ev] });
  }
  return [...byDay.values()].sort((a, b) => a.day.getTime() - b.day.getTime());
}
