// @vitest-environment node
// All-day events and Google tasks in zones on both sides of Greenwich: the computer's zone is
// set per case, and each case first checks that it took.
import { afterAll, beforeEach, describe, expect, it } from 'vitest';
import { groupByDay } from '../../src/calendar/upcoming';
import { allDayEvents } from '../../src/calendar/layout';
import { eventsByDay } from '../../src/calendar/range';
import type { EventDto } from '../../src/calendar/event';

const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const startZone = env.TZ;
afterAll(() => {
  if (startZone === undefined) delete env.TZ;
  else env.TZ = startZone;
});

function ev(id: number, start: number, end: number, over: Partial<EventDto> = {}): EventDto {
  return {
    id, summary: `E${id}`, start_ts: start, end_ts: end, location: '', calendar: 'Work', all_day: false,
    color: '#039BE5', account_id: null, uid: `u${id}`, cal_url: 'primary', description: '', meet_url: '', event_color: '', recurring: false, ...over,
  };
}
const local = (m: number, d: number, h = 0) => new Date(2026, m - 1, d, h).getTime() / 1000;
const utc = (m: number, d: number) => Date.UTC(2026, m - 1, d) / 1000;
const dateOf = (d: Date) => `${d.getMonth() + 1}/${d.getDate()}`;
// The week of 4 May 2026, Monday to Sunday.
const week = () => Array.from({ length: 7 }, (_, i) => new Date(2026, 4, 4 + i));

// How each source stores an all-day event of 5 May: Google and the editor at 00:00 UTC of the
// date, iCalendar text (invitations, CalDAV, imported files) at local midnight.
const stored = {
  google: () => ev(1, utc(5, 5), utc(5, 6), { all_day: true }),
  ics: () => ev(1, local(5, 5), local(5, 6), { all_day: true, cal_url: 'durideda://caldav/1/work' }),
  task: () => ev(1, utc(5, 5), utc(5, 6), { all_day: true, cal_url: 'durideda://gtasks', summary: '◻ Call back' }),
};

describe.each([
  ['America/New_York', 240],
  ['Pacific/Honolulu', 600],
  ['UTC', 0],
  ['Europe/Berlin', -120],
  ['Asia/Tokyo', -540],
])('in %s', (zone, offset) => {
  beforeEach(() => {
    env.TZ = zone;
    expect(new Date(2026, 4, 5).getTimezoneOffset()).toBe(offset);
  });

  it.each(['google', 'ics', 'task'] as const)('a %s all-day event is listed in Upcoming under its own date', (kind) => {
    // As the store lists them, by start.
    const list = [
      ev(2, local(5, 4, 18), local(5, 4, 19)),
      stored[kind](),
      ev(3, local(5, 4, 22), local(5, 4, 23)),
      ev(4, local(5, 5, 9), local(5, 5, 10)),
    ].sort((a, b) => a.start_ts - b.start_ts);
    const groups = groupByDay(list).map((g) => [dateOf(g.day), g.events.map((e) => e.id).sort()]);
    expect(groups).toEqual([['5/4', [2, 3]], ['5/5', [1, 4]]]);
  });

  it.each(['google', 'ics', 'task'] as const)('a %s all-day event is drawn on exactly one day', (kind) => {
    const days = week();
    const e = stored[kind]();
    expect(allDayEvents([e], days).map((l) => l.length)).toEqual([0, 1, 0, 0, 0, 0, 0]);
    expect(eventsByDay([e], days).map((l) => l.length)).toEqual([0, 1, 0, 0, 0, 0, 0]);
  });
});
