// @vitest-environment node
// Events of several days and the occurrences of a series: where the grids draw them, what
// they say on each day, and how the editor and a reload take them. Europe/Paris, whose clocks
// go forward on 29 March 2026.
// The page's formatters take the zone when its modules load: they are loaded after it is set.
import { describe, expect, it } from 'vitest';
import type { EventDto } from '../../src/calendar/event';
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Paris';
const { eventsByDay, gridDays, monthCells } = await import('../../src/calendar/range');
const { allDayEvents, bandTime, blockTime, columnsOf, layoutColumn } = await import('../../src/calendar/layout');
const { editForm, fieldsProblem, formTimes, overlapping, withDate, withStart } = await import('../../src/calendar/editor');
const { eventKey, keepUnchanged, readOnlyNote, removalOf } = await import('../../src/calendar/event');
const { spanLabel } = await import('../../src/calendar/format');
const { groupByDay, upcomingWhen } = await import('../../src/calendar/upcoming');

const local = (y: number, m: number, d: number, h = 0, mi = 0) => new Date(y, m - 1, d, h, mi).getTime() / 1000;
const utcDay = (y: number, m: number, d: number) => Date.UTC(y, m - 1, d) / 1000;
function ev(id: number, start: number, end: number, over: Partial<EventDto> = {}): EventDto {
  return {
    id, summary: `E${id}`, start_ts: start, end_ts: end, location: '', calendar: 'Work', all_day: false,
    color: '#039BE5', account_id: null, uid: `u${id}`, cal_url: 'primary', description: '', meet_url: '', event_color: '',
    recurring: false, ...over,
  };
}
const cals = [{ url: 'primary', name: 'Work', color: '#039BE5', account_id: null }];

// What the week grid draws of the events, day by day: "{day} band {label}" in the all-day row,
// "{day} block {label}" in the day's column.
function weekDrawing(events: EventDto[], anchor: Date): string[] {
  const days = gridDays('week', anchor);
  const out: string[] = [];
  const bands = allDayEvents(events, days);
  const columns = columnsOf(events, days);
  days.forEach((d, i) => {
    for (const e of bands[i]!) out.push(`${d.getDate()} band ${e.summary} ${bandTime(e, d)}`.trimEnd());
    for (const b of layoutColumn(columns[i]!, d)) out.push(`${d.getDate()} block ${b.ev.summary} ${blockTime(b)}`);
  });
  return out;
}

describe('events of several days in the week grid', () => {
  const may4 = new Date(2026, 4, 4); // a Monday
  const may11 = new Date(2026, 4, 11);
  const everyDay = (from: number, summary: string) => Array.from({ length: 7 }, (_, i) => `${from + i} band ${summary}`);
  it.each([
    ['begun the week before, ending on Tuesday', ev(1, local(2026, 4, 30, 9), local(2026, 5, 5, 17), { summary: 'Audit' }),
      ['4 band Audit', '5 band Audit until 05:00 PM'], []],
    ['a fair from Friday to Tuesday, in both weeks', ev(2, local(2026, 5, 8, 10), local(2026, 5, 12, 19), { summary: 'Fair' }),
      ['8 band Fair from 10:00 AM', '9 band Fair', '10 band Fair'], ['11 band Fair', '12 band Fair until 07:00 PM']],
    ['the same fair all day, read from a file (local midnights)', ev(3, local(2026, 5, 8), local(2026, 5, 13), { summary: 'Fair', all_day: true }),
      ['8 band Fair', '9 band Fair', '10 band Fair'], ['11 band Fair', '12 band Fair']],
    ['all day from Google (00:00 UTC)', ev(4, utcDay(2026, 5, 8), utcDay(2026, 5, 13), { summary: 'Fair', all_day: true }),
      ['8 band Fair', '9 band Fair', '10 band Fair'], ['11 band Fair', '12 band Fair']],
    ['120 days, begun 60 days back', ev(5, local(2026, 3, 8, 9), local(2026, 7, 6, 9), { summary: 'Season' }),
      everyDay(4, 'Season'), everyDay(11, 'Season')],
    ['22:00 to 02:00 two days later', ev(6, local(2026, 5, 4, 22), local(2026, 5, 6, 2), { summary: 'Shift' }),
      ['4 band Shift from 10:00 PM', '5 band Shift', '6 band Shift until 02:00 AM'], []],
    ['a day exactly, Sunday to Monday across the weeks', ev(7, local(2026, 5, 10, 12), local(2026, 5, 11, 12), { summary: 'Relay' }),
      ['10 band Relay from 12:00 PM'], ['11 band Relay until 12:00 PM']],
    ['under a day across midnight stays in the columns', ev(8, local(2026, 5, 10, 23), local(2026, 5, 11, 1), { summary: 'Night' }),
      ['10 block Night 11:00 PM'], ['11 block Night until 01:00 AM']],
  ] as const)('%s', (_n, e, first, second) => {
    expect(weekDrawing([e], may4)).toEqual(first);
    expect(weekDrawing([e], may11)).toEqual(second);
  });

  it('says no end time on a day a block runs through, as on the spring night of 23 hours', () => {
    // 23:30 on Saturday to 00:15 on Monday is under a day long, and covers all of Sunday.
    const e = ev(9, local(2026, 3, 28, 23, 30), local(2026, 3, 30, 0, 15), { summary: 'Watch' });
    expect(weekDrawing([e], new Date(2026, 2, 23))).toEqual(['28 block Watch 11:30 PM', '29 block Watch all day']);
    expect(weekDrawing([e], new Date(2026, 2, 30))).toEqual(['30 block Watch until 12:15 AM']);
  });

  it('puts a long event in the month cells of every day it covers, before the day\'s meetings', () => {
    const fair = ev(2, local(2026, 5, 8, 10), local(2026, 5, 12, 19), { summary: 'Fair' });
    const meeting = ev(10, local(2026, 5, 11, 9), local(2026, 5, 11, 10), { summary: 'Stand-up' });
    const cells = monthCells(new Date(2026, 4, 15));
    const drawn = eventsByDay([meeting, fair], cells)
      .map((list, i) => [cells[i]!.getDate(), list.map((e) => e.summary)] as const)
      .filter(([, list]) => list.length > 0);
    expect(drawn).toEqual([[8, ['Fair']], [9, ['Fair']], [10, ['Fair']], [11, ['Fair', 'Stand-up']], [12, ['Fair']]]);
  });

  it.each([
    ['timed', ev(2, local(2026, 5, 8, 10), local(2026, 5, 12, 19)), 'Fri, May 8, 10:00 AM – Tue, May 12, 07:00 PM'],
    ['all day over days', ev(4, utcDay(2026, 5, 8), utcDay(2026, 5, 13), { all_day: true }), 'Fri, May 8 – Tue, May 12'],
    ['all day, one day', ev(4, utcDay(2026, 5, 8), utcDay(2026, 5, 9), { all_day: true }), 'Fri, May 8'],
  ] as const)('a title gives the whole span: %s', (_n, e, want) => expect(spanLabel(e)).toBe(want));
});

describe('the occurrences of a series', () => {
  // Three weekly meetings as the store answers them: one row, each occurrence at its start.
  const at = (d: number, h = 9) => local(2026, 5, d, h);
  const series = [4, 11, 18].map((d) => ev(7, at(d), at(d, 10), { summary: 'Weekly', uid: 'weekly', recurring: true }));

  it('are drawn at each start, told apart by start where they share the row', () => {
    const days = gridDays('week', new Date(2026, 4, 11));
    const cols = columnsOf(series, days);
    expect(cols.map((c) => c.map(eventKey))).toEqual([[`7@${at(11)}`], [], [], [], [], [], []]);
    expect(new Set(series.map(eventKey)).size).toBe(3);
  });

  it('are kept as shown when a reload answers them again, and replaced one by one', () => {
    const copies = series.map((e) => ({ ...e }));
    expect(keepUnchanged(series, copies)).toBe(series);
    const moved = [copies[0]!, { ...copies[1]!, start_ts: at(12), end_ts: at(12, 10) }, copies[2]!];
    const got = keepUnchanged(series, moved);
    expect(got.map((e) => series.includes(e))).toEqual([true, false, true]);
  });

  it('cannot be moved or changed one by one, and removing one removes the series', () => {
    const note = readOnlyNote(series[0]!);
    expect(note).toMatch(/one occurrence of a repeating event/);
    // A synchronised calendar's own words come first.
    expect(readOnlyNote({ ...series[0]!, cal_url: 'durideda://caldav/1/x' })).toMatch(/mail server's calendar/);
    expect(readOnlyNote({ ...series[0]!, recurring: false })).toBeNull();
    const f = editForm(series[1]!, cals);
    expect([f.readOnly, f.series, f.date, f.start]).toEqual([note, true, '2026-05-11', '09:00']);
    expect(removalOf('durideda://imported', true).note).toBe('Every occurrence of this repeating event goes with it.');
    expect(removalOf('durideda://caldav/1/x', true).note).toMatch(/^Hides it in QuorDesk only.*Every occurrence of this repeating event goes with it\.$/);
    expect(removalOf('durideda://imported').note).toBeNull();
  });

  it('are not counted as overlapping a meeting of the same series', () => {
    const f = editForm(series[0]!, cals);
    expect(overlapping(f, [...series, ev(8, at(4, 9), at(4, 11), { summary: 'Review' })])).toEqual(['Review']);
  });
});

describe('the Upcoming panel', () => {
  const today = new Date(2026, 4, 11, 15);
  it.each([
    ['running since 60 days: under today, with its end', ev(5, local(2026, 3, 12, 9), local(2026, 7, 10, 9)), '5/11', 'until Fri, Jul 10'],
    ['a fair begun on Friday, ending tomorrow', ev(2, local(2026, 5, 8, 10), local(2026, 5, 12, 19)), '5/11', 'until Tue, May 12'],
    ['begun yesterday, ending tonight', ev(3, local(2026, 5, 10, 22), local(2026, 5, 11, 20)), '5/11', 'until 08:00 PM'],
    ['all day from Friday to Tuesday', ev(4, utcDay(2026, 5, 8), utcDay(2026, 5, 13), { all_day: true }), '5/11', 'until Tue, May 12'],
    ['later today', ev(7, local(2026, 5, 11, 16), local(2026, 5, 11, 17)), '5/11', '04:00 PM'],
    ['this morning\'s, over: the day\'s agenda stays whole', ev(9, local(2026, 5, 11, 9), local(2026, 5, 11, 10)), '5/11', '09:00 AM'],
    ['starting tomorrow for three days', ev(8, local(2026, 5, 12, 9), local(2026, 5, 15, 17)), '5/12', '09:00 AM'],
  ] as const)('%s', (_n, e, day, when) => {
    const [g] = groupByDay([e], today);
    expect(`${g!.day.getMonth() + 1}/${g!.day.getDate()}`).toBe(day);
    expect(upcomingWhen(e, g!.day)).toBe(when);
  });

  // The list is asked from a day back: what was over before today began is not coming up.
  it.each([
    ['yesterday\'s', ev(6, local(2026, 5, 10, 16), local(2026, 5, 10, 17))],
    ['yesterday\'s, ending at midnight', ev(11, local(2026, 5, 10, 22), local(2026, 5, 11))],
    ['yesterday\'s all-day', ev(12, utcDay(2026, 5, 10), utcDay(2026, 5, 11), { all_day: true })],
  ] as const)('leaves out an event over before today: %s', (_n, e) => {
    expect(groupByDay([e], today)).toEqual([]);
  });

  it('lists each occurrence of a series under its own date', () => {
    const weekly = [12, 19, 26].map((d) => ev(7, local(2026, 5, d, 9), local(2026, 5, d, 10), { recurring: true }));
    expect(groupByDay(weekly, today).map((g) => [g.day.getDate(), g.events.length])).toEqual([[12, 1], [19, 1], [26, 1]]);
  });
});

describe('the editor of an event of several days', () => {
  it.each([
    ['timed, Friday to Tuesday', ev(2, local(2026, 5, 8, 10), local(2026, 5, 12, 19)), ['2026-05-08', '2026-05-12', '10:00', '19:00']],
    ['across one midnight', ev(3, local(2026, 5, 4, 23), local(2026, 5, 5, 1)), ['2026-05-04', '2026-05-05', '23:00', '01:00']],
    ['ending at midnight', ev(3, local(2026, 5, 4, 22), local(2026, 5, 5)), ['2026-05-04', '2026-05-05', '22:00', '00:00']],
    ['all day from Google', ev(4, utcDay(2026, 5, 8), utcDay(2026, 5, 13), { all_day: true }), ['2026-05-08', '2026-05-12', '09:00', '10:00']],
    ['all day from a file', ev(4, local(2026, 5, 8), local(2026, 5, 13), { all_day: true, cal_url: 'durideda://imported' }), ['2026-05-08', '2026-05-12', '09:00', '10:00']],
    ['all day, one day', ev(4, utcDay(2026, 5, 8), utcDay(2026, 5, 9), { all_day: true }), ['2026-05-08', '', '09:00', '10:00']],
    ['one day', ev(5, local(2026, 5, 8, 9), local(2026, 5, 8, 10)), ['2026-05-08', '', '09:00', '10:00']],
  ] as const)('shows both dates and saves the same span: %s', (_n, e, want) => {
    const f = editForm(e, cals);
    expect([f.date, f.endDate, f.start, f.end]).toEqual(want);
    const t = formTimes(f);
    // Google's all-day events are saved at 00:00 UTC; a file's come back in Google's form.
    const [start, end] = e.all_day && e.start_ts % 86_400 !== 0
      ? [utcDay(2026, 5, 8), e.end_ts - e.start_ts + utcDay(2026, 5, 8)]
      : [e.start_ts, e.end_ts];
    expect(t).toEqual({ ok: true, startTs: start, endTs: end });
  });

  it('keeps its days when the start date or time moves', () => {
    const f = editForm(ev(2, local(2026, 5, 8, 10), local(2026, 5, 12, 19)), cals);
    expect(withDate(f, '2026-05-15').endDate).toBe('2026-05-19');
    expect(withStart(f, '11:00').end).toBe('19:00');
    expect(formTimes(withStart(f, '11:00'))).toEqual({ ok: true, startTs: local(2026, 5, 8, 11), endTs: local(2026, 5, 12, 19) });
  });

  const field = (value: string, badInput = false) => ({ value, badInput });
  it.each([
    ['an end time before the start time on a later day', field('2026-05-08'), field('2026-05-12'), field('19:00'), field('10:00'), null],
    ['an end date before the start date', field('2026-05-08'), field('2026-05-07'), field('10:00'), field('19:00'),
      { field: 'endDate', error: 'The end date must not be before the start date.' }],
    ['a half-typed end date', field('2026-05-08'), field('', true), field('10:00'), field('19:00'), { field: 'endDate', error: 'Pick an end date.' }],
    ['the same day, the end before the start', field('2026-05-08'), field('2026-05-08'), field('19:00'), field('10:00'),
      { field: 'end', error: 'End time must be after the start time.' }],
  ] as const)('fields: %s', (_n, date, endDate, start, end, want) =>
    expect(fieldsProblem(date, { start, end }, endDate)).toEqual(want));
});
