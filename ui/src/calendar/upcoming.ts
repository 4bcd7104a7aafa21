// The Upcoming panel's groups: the events under their local date, in the order listed.
import { shownSpan, type EventDto } from './event';
import { startOfDay } from './range';

// Rows of the panel drawn per turn of the page's thread.
export const UPCOMING_SLICE = 60;

export function groupByDay(events: EventDto[]): { day: Date; events: EventDto[] }[] {
  const out: { day: Date; events: EventDto[] }[] = [];
  for (const ev of events) {
    const day = startOfDay(new Date(shownSpan(ev)[0] * 1000));
    const last = out[out.length - 1];
    if (last && last.day.getTime() === day.getTime()) last.events.push(ev);
    else out.push({ day, events: [ev] });
  }
  return out;
}
