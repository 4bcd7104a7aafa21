// @vitest-environment node
// Europe/Paris for the clock changes of 2026 (29 March, 25 October).
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Paris';
import { describe, expect, it } from 'vitest';
import { eventsByDay, eventsOfDay, heading, monthCells, shownRange, stepAnchor, touchesDay } from '../../src/calendar/range';
import { allDayEvents, columnEvents, columnsOf, keepBlocks, layoutColumn } from '../../src/calendar/layout';
import { dragPreview, dropTimes, isClick, stepMinutes } from '../../src/calendar/drag';
import { colorIdOf, eventColor, textOn } from '../../src/calendar/colors';
import { caldavNotice, googleFailureText, googleMissedText, saidPart, scheduledInboxText } from '../../src/calendar/texts';
import { editForm, fieldsProblem, formTimes, mapsLink, newForm, overlapping, saveProblem, withEnd, withStart } from '../../src/calendar/editor';
import { keepUnchanged, removalOf, type EventDto } from '../../src/calendar/event';
import { signInClient } from '../../src/calendar/signin';
import { groupByDay } from '../../src/calendar/upcoming';

const local = (y: number, m: number, d: number, h = 0, mi = 0) => new Date(y, m - 1, d, h, mi).getTime() / 1000;
function ev(id: number, start: number, end: number, over: Partial<EventDto> = {}): EventDto {
  return {
    id, summary: `E${id}`, start_ts: start, end_ts: end, location: '', calendar: 'Work', all_day: false,
    color: '#039BE5', account_id: null, uid: `u${id}`, cal_url: 'primary', description: '', meet_url: '', event_color: '', recurring: false, ...over,
  };
}
const iso = (ts: number) => new Date(ts * 1000).toString().slice(4, 24);

describe('shown ranges', () => {
  it.each([
    ['month of March (clock change inside)', 'month', new Date(2026, 2, 15), local(2026, 2, 22), local(2026, 4, 7, 23, 59) + 59],
    ['month of December (year end)', 'month', new Date(2026, 11, 31), local(2026, 11, 24), local(2027, 1, 7, 23, 59) + 59],
    ['week of the spring change', 'week', new Date(2026, 2, 29, 12), local(2026, 3, 23), local(2026, 3, 30) - 1],
    ['week of the autumn change', 'week', new Date(2026, 9, 25), local(2026, 10, 19), local(2026, 10, 26) - 1],
    ['week across a month end', 'week', new Date(2026, 3, 1), local(2026, 3, 30), local(2026, 4, 6) - 1],
    ['day of the spring change (23 h)', 'day', new Date(2026, 2, 29, 18), local(2026, 3, 29), local(2026, 3, 30) - 1],
  ] as const)('%s', (_n, mode, anchor, from, to) => {
    const r = shownRange(mode, anchor);
    expect([iso(r.fromTs), iso(r.toTs)]).toEqual([iso(from), iso(to)]);
  });

  it('the spring week is 167 hours long and the autumn one 169', () => {
    const w = (d: Date) => shownRange('week', d);
    const spring = w(new Date(2026, 2, 25));
    const autumn = w(new Date(2026, 9, 21));
    expect((spring.toTs + 1 - spring.fromTs) / 3600).toBe(167);
    expect((autumn.toTs + 1 - autumn.fromTs) / 3600).toBe(169);
  });

  it.each([
    ['month', new Date(2026, 0, 31), 1, '2026-02-28'],
    ['month', new Date(2026, 2, 31), -1, '2026-02-28'],
    ['month', new Date(2026, 11, 15), 1, '2027-01-15'],
    ['week', new Date(2026, 2, 26), 1, '2026-04-02'],
    ['day', new Date(2026, 11, 31), 1, '2027-01-01'],
  ] as const)('%s step from %s by %i', (mode, anchor, dir, want) => {
    const d = stepAnchor(mode, anchor, dir);
    expect(`${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`).toBe(want);
    expect(d.getHours()).toBe(0);
  });

  it.each([
    ['month', new Date(2026, 2, 29), 'March 2026'],
    ['day', new Date(2026, 2, 29), 'Sunday, March 29'],
    ['week', new Date(2026, 2, 29), 'Mar 23 – Mar 29, 2026'],
    ['week', new Date(2026, 11, 30), 'Dec 28 – Jan 3, 2027'],
  ] as const)('heading %s %s', (mode, anchor, want) => expect(heading(mode, anchor)).toBe(want));
});

describe('the month grid', () => {
  it('has 42 days from the Monday on or before the 1st', () => {
    const cells = monthCells(new Date(2026, 1, 10)); // February 2026 starts on a Sunday
    expect(cells).toHaveLength(42);
    expect(cells[0]!.toDateString()).toBe(new Date(2026, 0, 26).toDateString());
    expect(cells[41]!.toDateString()).toBe(new Date(2026, 2, 8).toDateString());
    expect(cells.every((c) => c.getHours() === 0)).toBe(true);
  });

  it.each([
    ['23:00 to 01:00, the first day', ev(1, local(2026, 5, 4, 23), local(2026, 5, 5, 1)), new Date(2026, 4, 4), true],
    ['23:00 to 01:00, the second day', ev(1, local(2026, 5, 4, 23), local(2026, 5, 5, 1)), new Date(2026, 4, 5), true],
    ['23:00 to 01:00, the third day', ev(1, local(2026, 5, 4, 23), local(2026, 5, 5, 1)), new Date(2026, 4, 6), false],
    ['ending at midnight, the next day', ev(2, local(2026, 5, 4, 22), local(2026, 5, 5)), new Date(2026, 4, 5), false],
    ['zero length at midnight', ev(3, local(2026, 5, 5), local(2026, 5, 5)), new Date(2026, 4, 5), true],
    ['end before start', ev(4, local(2026, 5, 5, 10), local(2026, 5, 5, 9)), new Date(2026, 4, 5), true],
    ['all day, its date', ev(5, Date.UTC(2026, 4, 5) / 1000, Date.UTC(2026, 4, 6) / 1000, { all_day: true }), new Date(2026, 4, 5), true],
    ['all day, the next date', ev(5, Date.UTC(2026, 4, 5) / 1000, Date.UTC(2026, 4, 6) / 1000, { all_day: true }), new Date(2026, 4, 6), false],
  ] as const)('%s', (_n, e, day, want) => expect(touchesDay(e, day)).toBe(want));

  it('lists all-day events first, then by start', () => {
    const day = new Date(2026, 4, 5);
    const list = eventsOfDay(
      [ev(1, local(2026, 5, 5, 15), local(2026, 5, 5, 16)), ev(2, local(2026, 5, 5, 8), local(2026, 5, 5, 9)),
        ev(3, Date.UTC(2026, 4, 5) / 1000, Date.UTC(2026, 4, 6) / 1000, { all_day: true })],
      day,
    );
    expect(list.map((e) => e.id)).toEqual([3, 2, 1]);
  });
});

describe('the week columns', () => {
  const grid = 24 * 44;
  const mk = (s: number, e: number) => ev(1, s, e);
  const may4 = new Date(2026, 4, 4);
  const mar28 = new Date(2026, 2, 28);
  const oct24 = new Date(2026, 9, 24);
  // The block of each day the event is drawn on: [day of month, top, height, cut at the top,
  // cut at the bottom]. Europe/Paris: clocks go forward at 02:00 on 29 March 2026 and back at
  // 03:00 on 25 October.
  it.each([
    ['an ordinary morning', may4, mk(local(2026, 5, 4, 9), local(2026, 5, 4, 10, 30)), [[4, 9 * 44, 66, false, false]]],
    ['23:00 to 01:00: cut at the grid\'s bottom and going on the next day', may4, mk(local(2026, 5, 4, 23), local(2026, 5, 5, 1)),
      [[4, 23 * 44, 44, false, true], [5, 0, 44, true, false]]],
    ['ending at midnight: down to the bottom, nothing the next day', may4, mk(local(2026, 5, 4, 22), local(2026, 5, 5)),
      [[4, 22 * 44, 88, false, false]]],
    ['ten minutes before midnight: raised to end at the bottom', may4, mk(local(2026, 5, 4, 23, 50), local(2026, 5, 5)),
      [[4, grid - 22, 22, false, false]]],
    ['the spring night, 01:00 to 04:00: from its start\'s row to its end\'s', mar28, mk(local(2026, 3, 29, 1), local(2026, 3, 29, 4)),
      [[29, 44, 3 * 44, false, false]]],
    ['the spring night from the evening before, 22:00 to 06:00', mar28, mk(local(2026, 3, 28, 22), local(2026, 3, 29, 6)),
      [[28, 22 * 44, 88, false, true], [29, 0, 6 * 44, true, false]]],
    ['the autumn night, 01:00 to 04:00', oct24, mk(local(2026, 10, 25, 1), local(2026, 10, 25, 4)),
      [[25, 44, 3 * 44, false, false]]],
    ['the autumn day, 09:00 to 10:00', oct24, mk(local(2026, 10, 25, 9), local(2026, 10, 25, 10)),
      [[25, 9 * 44, 44, false, false]]],
  ] as const)('%s', (_n, first, e, want) => {
    // Four days from the one before the first's. On the spring night 01:00 to 04:00 is two
    // hours, drawn over the three rows its times name: drawing the two hours ended the block at
    // the 03:00 row.
    const days = Array.from({ length: 4 }, (_, i) => new Date(first.getFullYear(), first.getMonth(), first.getDate() - 1 + i));
    const got = columnsOf([e], days).flatMap((list, i) =>
      layoutColumn(list, days[i]!).map((b) => [days[i]!.getDate(), b.top, b.height, b.cutTop, b.cutBottom]));
    expect(got).toEqual(want);
  });

  it.each([
    ['two overlapping and a third after both',
      [ev(1, local(2026, 5, 4, 9), local(2026, 5, 4, 10)), ev(2, local(2026, 5, 4, 9, 30), local(2026, 5, 4, 11)), ev(3, local(2026, 5, 4, 11), local(2026, 5, 4, 12))],
      { 1: [0, 50], 2: [50, 50], 3: [0, 100] }],
    ['a third fits under the first one',
      [ev(1, local(2026, 5, 4, 9), local(2026, 5, 4, 10)), ev(2, local(2026, 5, 4, 9), local(2026, 5, 4, 12)), ev(3, local(2026, 5, 4, 10), local(2026, 5, 4, 11))],
      { 1: [0, 50], 2: [50, 50], 3: [0, 50] }],
    ['three at once',
      [ev(1, local(2026, 5, 4, 9), local(2026, 5, 4, 10)), ev(2, local(2026, 5, 4, 9), local(2026, 5, 4, 10)), ev(3, local(2026, 5, 4, 9), local(2026, 5, 4, 10))],
      { 1: [0, 100 / 3], 2: [100 / 3, 100 / 3], 3: [200 / 3, 100 / 3] }],
    ['the night before\'s event shares the morning with one it overlaps there only',
      [ev(1, local(2026, 5, 3, 23), local(2026, 5, 4, 1)), ev(2, local(2026, 5, 4, 0, 30), local(2026, 5, 4, 2)), ev(3, local(2026, 5, 4, 9), local(2026, 5, 4, 10))],
      { 1: [0, 50], 2: [50, 50], 3: [0, 100] }],
  ] as const)('%s', (_n, events, want) => {
    const got = Object.fromEntries(layoutColumn([...events].reverse(), new Date(2026, 4, 4)).map((b) => [b.ev.id, [b.left, b.width]]));
    expect(got).toEqual(want);
  });

  it.each([
    [10, 22],
    [15, 22],
    [90, 66],
  ])('a %i-minute event is %i px high', (min, px) => {
    const [b] = layoutColumn([ev(1, local(2026, 5, 4, 9), local(2026, 5, 4, 9) + min * 60)], new Date(2026, 4, 4));
    expect(b!.height).toBe(px);
  });

  it('puts a Google task (all day, 00:00 UTC to the next) on its one date', () => {
    const task = ev(1, Date.UTC(2026, 4, 5) / 1000, Date.UTC(2026, 4, 6) / 1000, { all_day: true, cal_url: 'durideda://gtasks' });
    const days = Array.from({ length: 7 }, (_, i) => new Date(2026, 4, 4 + i));
    expect(allDayEvents([task], days).map((l) => l.length)).toEqual([0, 1, 0, 0, 0, 0, 0]);
  });
});

describe('dragging', () => {
  const s = local(2026, 5, 4, 10);
  const e = local(2026, 5, 4, 11);
  it.each([
    ['30 px down moves 45 minutes', 'move', 0, 30, s + 45 * 60, e + 45 * 60],
    ['10 px up moves 15 minutes back', 'move', 0, -10, s - 15 * 60, e - 15 * 60],
    ['5 px down stays', 'move', 0, 5, s, e],
    ['one column right is the next day', 'move', 130, 0, s + 86_400, e + 86_400],
    ['bottom edge 22 px down adds 30 minutes', 'bottom', 0, 22, s, e + 30 * 60],
    ['bottom edge far past the start leaves 15 minutes', 'bottom', 0, -200, s, s + 15 * 60],
    ['top edge far past the end leaves 15 minutes', 'top', 0, 300, e - 15 * 60, e],
    ['top edge 44 px up starts an hour earlier', 'top', 0, -44, s - 3600, e],
  ] as const)('%s', (_n, kind, dx, dy, ws, we) => {
    expect(dropTimes(kind, s, e, dx, dy, 120)).toEqual({ startTs: ws, endTs: we });
  });

  it('keeps the wall-clock hour when moved across the spring clock change', () => {
    const sat = local(2026, 3, 28, 10);
    const r = dropTimes('move', sat, sat + 3600, 240, 0, 120);
    expect(new Date(r.startTs * 1000).getHours()).toBe(10);
    expect(new Date(r.startTs * 1000).getDate()).toBe(30);
  });

  it.each([
    ['spring: 01:00 two rows down is 03:00, an hour later', local(2026, 3, 29, 1), 88, local(2026, 3, 29, 3)],
    ['autumn: 01:00 two rows down is 03:00, three hours later', local(2026, 10, 25, 1), 88, local(2026, 10, 25, 3)],
    ['spring: into the skipped hour, taken an hour on', local(2026, 3, 29, 1, 30), 44, local(2026, 3, 29, 3, 30)],
  ])('lands on the row it is dropped on across a clock change (%s)', (_n, start, dy, want) => {
    expect(dropTimes('move', start, start + 1800, 0, dy, 120)).toEqual({ startTs: want, endTs: want + 1800 });
    expect(dropTimes('bottom', start, start + 1800, 0, dy - 22, 120).endTs).toBe(want);
  });

  it('moves no day when a column is 4 px or narrower', () => {
    expect(dropTimes('move', s, e, 400, 0, 4)).toEqual({ startTs: s, endTs: e });
  });

  it.each([
    [0, 0, true], [3, -3, true], [4, 0, false], [0, -4, false], [3.9, 3.9, true],
  ])('a release at %f, %f is a click: %s', (dx, dy, want) => expect(isClick(dx, dy)).toBe(want));

  it.each([[30, 45], [-30, -45], [5, 0], [-5, 0], [44, 60]])('%i px is %i minutes', (px, min) =>
    expect(stepMinutes(px)).toBe(min));

  it('never draws a resized block under 20 px', () => {
    expect(dragPreview('bottom', 100, 44, 0, -80).height).toBe(20);
    expect(dragPreview('top', 100, 44, 0, 80)).toEqual({ top: 124, height: 20, dx: 0 });
  });
});

describe('colours', () => {
  it.each([
    ['#FFFFFF', '#1B1B1F'], ['#fff', '#1B1B1F'], ['#F6BF26', '#1B1B1F'], ['#000', '#fff'], ['#3F51B5', '#fff'],
    ['#8AA00F', '#fff'], ['not a colour', '#fff'], ['', '#fff'], ['#12345', '#fff'], ['rgb(255,255,255)', '#fff'],
  ])('text on %j is %s', (c, want) => expect(textOn(c)).toBe(want));

  it.each([['#039be5', '7'], ['#D50000', '11'], [' #0B8043 ', '10'], ['#123456', ''], ['', '']])(
    'the colour id of %j is %j', (hex, id) => expect(colorIdOf(hex)).toBe(id));

  it.each([
    ['its own colour first', { event_color: '#D50000', account_id: 7 }, '#D50000'],
    ['then its account by position', { account_id: 7 }, '#D99A2B'],
    ['the seventh account wraps', { account_id: 70 }, '#2BB3A3'],
    ['then the calendar', { account_id: 99 }, '#039BE5'],
    ['then the default', { color: '' }, '#8AA00F'],
  ] as const)('%s', (_n, over, want) =>
    expect(eventColor(ev(1, 0, 0, over), [3, 5, 7, 8, 9, 10, 70])).toBe(want));
});

describe('the inbox calendars texts', () => {
  const long = 'x'.repeat(120);
  const ok = (written: number, ...missed: [string, string][]) => ({
    ok: { written, missed: missed.map(([calendar, kind]) => ({ calendar, kind, reason: 'calendar error: took longer than 120 s' })) },
  });
  it.each([
    ['some succeeded', [ok(3), ok(1)], "Synced 4 events from 2 inbox calendars ✓"],
    ['one of one', [ok(1)], 'Synced 1 event from 1 inbox calendar ✓'],
    ['some failed', [ok(2), { err: 'x' }], "Synced 2 events from 1 inbox calendar · 1 didn't answer"],
    ['a named inbox failed', [{ account: 'Ann', ...ok(2) }, { account: 'Bo', err: 'calendar error: Operation timed out after 15004 milliseconds with 0 bytes received' }],
      "Synced 2 events from 1 inbox calendar · Bo's calendar server didn't answer in time"],
    ['a calendar that did not answer is named', [ok(2, ['Orders', 'unanswered'])],
      "Synced 2 events from 1 inbox calendar · Orders didn't answer"],
    ['calendars read in part, and an inbox that failed', [ok(5, ['Orders', 'unanswered'], ['Team', 'partial']), ok(0), { err: 'x' }],
      "Synced 5 events from 2 inbox calendars · Orders didn't answer · Team was read only in part · 1 didn't answer"],
    ['no accounts', [], "No calendars found. Add each inbox's CalDAV URL in Settings → Accounts → Edit."],
    ['401 as a word', [{ account: 'Ann', err: 'caldav: HTTP 401 from the server' }],
      'Ann: the server refused the calendar login. Some hosts (All-Inkl, Strato) need a separate CalDAV username and password — set them in Settings → Accounts → Edit (server said: HTTP 401 from the server).'],
    ['a refused login in the back end\'s words',
      [{ account: 'Ann', err: 'calendar error: PROPFIND https://mail.example.test/ann/ → HTTP 401 Unauthorized' }],
      'Ann: the server refused the calendar login. Some hosts (All-Inkl, Strato) need a separate CalDAV username and password — set them in Settings → Accounts → Edit (server said: PROPFIND https://mail.example.test/ann/ → HTTP 401 Unauthorized).'],
    ['4010 is no status', [{ account: 'Ann', err: 'caldav: code 4010' }],
      "Ann's calendars couldn't be synced: caldav: code 4010."],
    ['Forbidden in any case', [{ err: 'PROPFIND: FORBIDDEN' }],
      'This inbox: the server refused the calendar login. Some hosts (All-Inkl, Strato) need a separate CalDAV username and password — set them in Settings → Accounts → Edit (server said: FORBIDDEN).'],
    ['unauthorized', [{ account: 'Ann', err: 'Unauthorized' }],
      'Ann: the server refused the calendar login. Some hosts (All-Inkl, Strato) need a separate CalDAV username and password — set them in Settings → Accounts → Edit (server said: Unauthorized).'],
    ['a listing that timed out', [{ account: 'Ann', err: 'calendar error: Operation timed out after 15004 milliseconds with 0 bytes received' }],
      "Ann's calendar server didn't answer in time."],
    ['events that timed out',
      [{ account: 'Ann', err: "calendar error: couldn't read the events of any CalDAV calendar (Operation timed out after 15004 milliseconds with 0 bytes received)" }],
      "Ann's calendar server didn't answer in time."],
    ['the run out of time', [{ account: 'Ann', err: 'calendar error: the CalDAV synchronisation took longer than 120 s' }],
      "Ann's calendar server didn't answer in time."],
    ['a server without calendars', [{ account: 'Ann', err: 'calendar error: no principal returned by https://mail.example.test/' }],
      'Ann: no calendars found. Add its CalDAV URL in Settings → Accounts → Edit (server said: no principal returned by https://mail.example.test/).'],
    ['no CalDAV at the address', [{ account: 'Ann', err: 'calendar error: PROPFIND https://mail.example.test/.well-known/caldav → HTTP 404 Not Found' }],
      'Ann: no calendars found. Add its CalDAV URL in Settings → Accounts → Edit (server said: PROPFIND https://mail.example.test/.well-known/caldav → HTTP 404 Not Found).'],
    // What discovery met at the mail host (a certificate for mail only, a refusal to connect)
    // is no calendar's fault: the inbox has no calendar address.
    ['an inbox without an address, its mail host\'s certificate for another name',
      [{ account: 'Ann', err: 'calendar error: no CalDAV address is set for this inbox and none was found at its mail server (SSL: no alternative certificate subject name matches target host name \'mail.example.test\')' }],
      'Ann: no calendar address is set, and its mail server has no calendar. If this inbox has one, add its CalDAV URL in Settings → Accounts → Edit.'],
    ['one inbox synced beside one without an address',
      [{ account: 'Ann', ...ok(3) }, { account: 'Bo', err: 'calendar error: no CalDAV address is set for this inbox and none was found at its mail server (Could not connect to server)' }],
      'Synced 3 events from 1 inbox calendar · Bo: no calendar address is set, and its mail server has no calendar. If this inbox has one, add its CalDAV URL in Settings → Accounts → Edit'],
    ['a server error, whole, and a second inbox',
      [{ account: 'Ann', err: "calendar error: couldn't read the events of any CalDAV calendar (REPORT https://dav.example.test/cal/ → HTTP 500 Internal Server Error)" },
        { account: 'Bo', err: 'keychain error: No matching entry found in secure storage' }],
      "Ann's calendars couldn't be synced: couldn't read the events of any CalDAV calendar (REPORT https://dav.example.test/cal/ → HTTP 500 Internal Server Error). Bo's calendars couldn't be synced: No matching entry found in secure storage."],
    ['a very long reason cut at a blank', [{ account: 'Ann', err: `HTTP 401: ${'word '.repeat(60)}` }],
      `Ann: the server refused the calendar login. Some hosts (All-Inkl, Strato) need a separate CalDAV username and password — set them in Settings → Accounts → Edit (server said: ${'word '.repeat(40).trim()}…).`],
  ] as const)('%s', (_n, outcomes, want) => expect(caldavNotice([...outcomes]).text).toBe(want));

  it('cuts by characters, not bytes', () => expect(Array.from(saidPart(`e: ${'é'.repeat(250)}`))).toHaveLength(201));

  it('says what a scheduled run left out, and the failures of inboxes known to have calendars', () => {
    const missed = { written: 2, missed: [{ calendar: 'Orders', kind: 'unanswered', reason: 'calendar error: HTTP 503' }] };
    expect(
      scheduledInboxText([
        { account: 'Ann', ok: missed, known: true },
        { account: 'Bo', ok: { written: 1, missed: [] }, known: true },
        { account: 'Cy', err: 'calendar error: Operation timed out after 15004 milliseconds', known: true },
        { account: 'Di', err: 'calendar error: no principal returned by https://imap.example.test/', known: false },
      ]),
    ).toBe("Ann: Orders didn't answer. Cy's calendar server didn't answer in time.");
    expect(scheduledInboxText([{ account: 'Bo', ok: { written: 0, missed: [] }, known: true }])).toBe('');
  });

  it('keeps a notice that names a calendar on screen longer', () => {
    expect(caldavNotice([ok(1)]).ms).toBe(6000);
    expect(caldavNotice([ok(1, ['Orders', 'unanswered'])]).ms).toBe(9000);
  });
});

describe('the Google calendars not synced whole', () => {
  it.each([
    ['every one read', [], ''],
    ['one refused', [{ calendar: 'Orders', kind: 'unanswered', reason: 'calendar error: 403 Forbidden: "Rate Limit Exceeded"' }],
      'Not every Google calendar was synced: Orders didn\'t answer (403 Forbidden: "Rate Limit Exceeded").'],
    ['one read in part, one cut', [
      { calendar: 'Team', kind: 'partial', reason: 'calendar error: 500 Internal Server Error: down' },
      { calendar: 'Work', kind: 'cut', reason: 'more than 10000 events in the window; the rest were left out' }],
      'Not every Google calendar was synced: Team was read only in part (500 Internal Server Error: down) · Work was cut short (more than 10000 events in the window; the rest were left out).'],
  ] as const)('%s', (_n, missed, want) => expect(googleMissedText({ written: 3, missed: [...missed] })).toBe(want));
});

describe('Google calendars not synced at all', () => {
  it.each([
    ['refused, the kind of error said once',
      "calendar error: couldn't read the events of any Google calendar (403 Forbidden: \"Rate Limit Exceeded\")",
      'Google Calendar couldn\'t be synced: couldn\'t read the events of any Google calendar (403 Forbidden: "Rate Limit Exceeded").'],
    ['out of time', 'calendar error: the Google synchronisation took longer than 120 s', "Google Calendar didn't answer in time."],
    ['a time-out', 'http error: Operation timed out after 15004 milliseconds with 0 bytes received', "Google Calendar didn't answer in time."],
    ['an empty answer', 'calendar error: bad response: Google sent an empty answer (204 No Content)',
      "Google Calendar couldn't be synced: bad response: Google sent an empty answer (204 No Content)."],
  ] as const)('%s', (_n, error, want) => expect(googleFailureText(error)).toBe(want));
});

describe('removing an event', () => {
  it.each([
    ['a CalDAV event is hidden, not deleted', 'durideda://caldav/1/x', 'Hide here', true],
    ['an invitation too', 'durideda://invites/2', 'Hide here', true],
    ['a Google task comes back', 'durideda://gtasks', 'Hide until the next sync', false],
    ['a Google event is deleted', 'primary@gmail.test', 'Delete', false],
    ['an imported one too', 'durideda://imported', 'Delete', false],
  ] as const)('%s', (_n, url, label, saysHowBack) => {
    const r = removalOf(url);
    expect(r.label).toBe(label);
    expect(r.label.toLowerCase().includes('delete') || r.done.includes('deleted')).toBe(label === 'Delete');
    expect(r.note?.includes('Show hidden events') ?? false).toBe(saysHowBack);
  });
});

describe('the editor', () => {
  const cals = [{ url: 'primary', name: 'Work', color: '#039BE5', account_id: null }];
  it.each([
    [9, '09:00', '10:00'],
    [22, '22:00', '23:00'],
    [23, '23:00', '23:00'],
  ])('a new event at %i runs %s to %s', (h, s, e) => {
    const f = newForm(new Date(2026, 4, 4), h, cals);
    expect([f.start, f.end, f.duration, f.calendarId, f.date]).toEqual([s, e, 60, 'primary', '2026-05-04']);
  });

  it.each([
    ['the kept hour', '10:00', 60, '11:00'],
    ['kept within the day', '23:30', 60, '23:59'],
    ['a long duration at the end of the day', '20:00', 600, '23:59'],
    ['a start that does not read keeps the end', 'x', 60, '10:00'],
  ])('a new start: %s', (_n, start, dur, end) => {
    const f = { ...newForm(new Date(2026, 4, 4), 9, cals), duration: dur };
    expect(withStart(f, start).end).toBe(end);
  });

  it('keeps a new positive duration only', () => {
    const f = newForm(new Date(2026, 4, 4), 9, cals);
    expect(withEnd(f, '11:30').duration).toBe(150);
    expect(withEnd(f, '08:00').duration).toBe(60);
  });

  it.each([
    ['timed', { date: '2026-05-04', start: '09:00', end: '10:30', allDay: false }, { ok: true, startTs: local(2026, 5, 4, 9), endTs: local(2026, 5, 4, 10, 30) }],
    ['all day at 00:00 UTC', { date: '2026-05-04', start: '', end: '', allDay: true }, { ok: true, startTs: Date.UTC(2026, 4, 4) / 1000, endTs: Date.UTC(2026, 4, 5) / 1000 }],
    ['all day without a date', { date: '', start: '', end: '', allDay: true }, { ok: false, error: 'Pick a date.' }],
    ['a date that does not exist', { date: '2026-02-30', start: '', end: '', allDay: true }, { ok: false, error: 'Pick a date.' }],
    ['end equal to start', { date: '2026-05-04', start: '09:00', end: '09:00', allDay: false }, { ok: false, error: 'End time must be after the start time.' }],
    ['a start that does not read', { date: '2026-05-04', start: '9', end: '10:00', allDay: false }, { ok: false, error: 'Enter a complete start time (hours and minutes).' }],
    ['an end that does not read', { date: '2026-05-04', start: '09:00', end: '', allDay: false }, { ok: false, error: 'Enter a complete end time (hours and minutes).' }],
  ] as const)('times: %s', (_n, form, want) => expect(formTimes(form)).toEqual(want));

  // The fields as the engine holds them: a half-typed time has no value, and may say so.
  const f = (value: string, badInput = false) => ({ value, badInput });
  it.each([
    ['whole fields', f('2026-05-04'), { start: f('09:00'), end: f('10:00') }, null],
    ['all day needs the date alone', f('2026-05-04'), null, null],
    ['a half-typed date', f('', true), null, { field: 'date', error: 'Pick a date.' }],
    ['a start with the hour unset', f('2026-05-04'), { start: f('', true), end: f('10:00') }, { field: 'start', error: 'Enter a complete start time (hours and minutes).' }],
    ['a cleared start', f('2026-05-04'), { start: f(''), end: f('10:00') }, { field: 'start', error: 'Enter a complete start time (hours and minutes).' }],
    ['an end with the minutes unset', f('2026-05-04'), { start: f('09:00'), end: f('', true) }, { field: 'end', error: 'Enter a complete end time (hours and minutes).' }],
    ['an end before the start', f('2026-05-04'), { start: f('10:00'), end: f('09:30') }, { field: 'end', error: 'End time must be after the start time.' }],
  ] as const)('fields: %s', (_n, date, times, want) => expect(fieldsProblem(date, times)).toEqual(want));

  it('names the calendar of an event it edits, never its address', () => {
    const imported = ev(5, local(2026, 5, 4, 9), local(2026, 5, 4, 10), { cal_url: 'durideda://imported', calendar: 'Imported' });
    expect(editForm(imported, cals).calendarName).toBe('Imported');
    expect(newForm(new Date(2026, 4, 4), 9, cals).calendarName).toBe('Work');
  });

  it.each([
    ['blank title', { summary: '  ' }, 'Give the event a title.'],
    ['no calendar for a new event', { summary: 'A', calendarId: '' }, 'Pick a calendar.'],
    ['fine', { summary: 'A' }, null],
  ])('save check: %s', (_n, over, want) =>
    expect(saveProblem({ ...newForm(new Date(2026, 4, 4), 9, cals), ...over })).toBe(want));

  it('lists overlapping timed events other than itself', () => {
    const events = [
      ev(1, local(2026, 5, 4, 9), local(2026, 5, 4, 10)),
      ev(2, local(2026, 5, 4, 9, 30), local(2026, 5, 4, 11)),
      ev(3, local(2026, 5, 4, 10), local(2026, 5, 4, 11)),
      ev(4, Date.UTC(2026, 4, 4) / 1000, Date.UTC(2026, 4, 5) / 1000, { all_day: true }),
    ];
    const f = editForm(events[0]!, cals);
    expect(overlapping(f, events)).toEqual(['E2']);
  });

  it.each([
    ['a mail server\'s calendar', 'durideda://caldav/1/https___dav_example_test_work_', 'Work', /your mail server's calendar “Work”\. Change it there/],
    ['an invitation from the mail', 'durideda://invites/1', 'Invites', /comes from an invitation in your mail/],
    ['Google Tasks', 'durideda://gtasks', 'Google Tasks', /Change it in Google Tasks/],
    ['an imported file', 'durideda://imported', 'Imported', null],
    ['Google', 'primary', 'Work', null],
  ] as const)('an event of %s is read-only here when a sync would undo a change', (_n, url, calendar, want) => {
    const note = editForm(ev(6, local(2026, 5, 4, 9), local(2026, 5, 4, 10), { cal_url: url, calendar }), cals).readOnly;
    if (want === null) expect(note).toBeNull();
    else expect(note).toMatch(want);
  });

  it('opens an all-day event at 09:00 on its date and a local event as local', () => {
    const f = editForm(ev(4, Date.UTC(2026, 4, 4) / 1000, Date.UTC(2026, 4, 5) / 1000, { all_day: true, cal_url: 'durideda://ics' }), cals);
    expect([f.date, f.start, f.end, f.wasAllDay, f.google, f.duration]).toEqual(['2026-05-04', '09:00', '10:00', true, false, 1440]);
  });

  it.each([
    ['Rue de Rivoli 1, Paris', 'https://www.google.com/maps/search/?api=1&query=Rue%20de%20Rivoli%201%2C%20Paris'],
    ['  ', null],
    ['https://meet.example.com/x', null],
    ['HTTP://x', null],
    ['a&b=c#d', 'https://www.google.com/maps/search/?api=1&query=a%26b%3Dc%23d'],
  ])('the map of %j', (loc, want) => expect(mapsLink(loc)).toBe(want));
});

describe('the sign-in card', () => {
  it.each([
    ['toggle closed: the build\'s client', false, 'id', 'secret', { clientId: null, clientSecret: null }],
    ['toggle open, both blank', true, '  ', '', { clientId: null, clientSecret: null }],
    ['toggle open, both given', true, ' id ', ' s ', { clientId: 'id', clientSecret: 's' }],
    ['only the id', true, 'id', ' ', { error: 'A custom Google client needs BOTH the Client ID and the Client secret.' }],
    ['only the secret', true, '', 's', { error: 'A custom Google client needs BOTH the Client ID and the Client secret.' }],
  ] as const)('%s', (_n, own, id, secret, want) => expect(signInClient(own, id, secret)).toEqual(want));

  it.each([
    ['both blank', '', '', { error: "Enter your Google Cloud project's Client ID and Client secret." }],
    ['only the id', 'id', '', { error: 'A custom Google client needs BOTH the Client ID and the Client secret.' }],
    ['both given', 'id', 's', { clientId: 'id', clientSecret: 's' }],
  ] as const)('a build without a client of its own: %s', (_n, id, secret, want) =>
    expect(signInClient(true, id, secret, false)).toEqual(want));
});

describe('the upcoming panel', () => {
  it('groups by local date, an all-day event under its own date', () => {
    const groups = groupByDay([
      ev(1, Date.UTC(2026, 4, 4) / 1000, Date.UTC(2026, 4, 5) / 1000, { all_day: true }),
      ev(2, local(2026, 5, 4, 9), local(2026, 5, 4, 10)),
      ev(3, local(2026, 5, 5, 0, 30), local(2026, 5, 5, 1)),
    ]);
    expect(groups.map((g) => [g.day.getDate(), g.events.map((e) => e.id)])).toEqual([[4, [1, 2]], [5, [3]]]);
  });

  it('gives each date one group when the list is not in the order of the shown dates', () => {
    // Listed by start, as the store lists them: west of Greenwich the all-day event of the 5th
    // (00:00 UTC) comes before the evening of the 4th.
    const groups = groupByDay([
      ev(1, local(2026, 5, 4, 9), local(2026, 5, 4, 10)),
      ev(2, Date.UTC(2026, 4, 5) / 1000, Date.UTC(2026, 4, 6) / 1000, { all_day: true }),
      ev(3, local(2026, 5, 4, 23), local(2026, 5, 4, 23, 30)),
      ev(4, local(2026, 5, 5, 9), local(2026, 5, 5, 10)),
    ]);
    expect(groups.map((g) => [g.day.getDate(), g.events.map((e) => e.id)])).toEqual([[4, [1, 3]], [5, [2, 4]]]);
  });
});

describe('one pass over many events', () => {
  it('places events in the same cells and columns as asking per day', () => {
    const base = local(2026, 3, 23);
    const events = Array.from({ length: 300 }, (_, i) =>
      ev(i, base + (i % 40) * 3 * 3600 + (i % 5) * 900, base + (i % 40) * 3 * 3600 + (i % 7) * 3600 + 600, { all_day: i % 23 === 0 }));
    const cells = monthCells(new Date(2026, 2, 15));
    expect(eventsByDay(events, cells).map((l) => l.map((e) => e.id))).toEqual(cells.map((d) => eventsOfDay(events, d).map((e) => e.id)));
    const days = cells.slice(28, 35);
    expect(columnsOf(events, days).map((l) => l.map((e) => e.id))).toEqual(days.map((d) => columnEvents(events, d).map((e) => e.id)));
  });
});

describe('a reload keeps what did not change', () => {
  const at9 = local(2026, 5, 4, 9);
  const shown = [ev(1, at9, at9 + 3600), ev(2, at9, at9 + 1800), ev(3, at9 + 7200, at9 + 9000)];
  const copy = (e: EventDto, over: Partial<EventDto> = {}) => ({ ...e, ...over });

  it('gives back the shown list when the answer is the same', () => {
    expect(keepUnchanged(shown, shown.map((e) => copy(e)))).toBe(shown);
    expect(keepUnchanged([], shown)).toBe(shown);
  });

  it.each([
    ['a record changed', [copy(shown[0]!), copy(shown[1]!, { summary: 'Moved' }), copy(shown[2]!)], [true, false, true]],
    ['a record gone', [copy(shown[0]!), copy(shown[2]!)], [true, true]],
    ['a record new', [copy(shown[0]!), copy(shown[1]!), copy(shown[2]!), ev(4, at9, at9 + 60)], [true, true, true, false]],
    ['the same records in another order', [copy(shown[2]!), copy(shown[0]!), copy(shown[1]!)], [true, true, true]],
    ['a field more', [copy(shown[0]!, { extra: 1 } as Partial<EventDto>), copy(shown[1]!), copy(shown[2]!)], [false, true, true]],
  ])('takes the new list when %s, with the unchanged records as shown', (_n, next, kept) => {
    const got = keepUnchanged(shown, next);
    expect(got).not.toBe(shown);
    expect(got).toEqual(next);
    expect(got.map((e) => shown.includes(e))).toEqual(kept);
  });

  it('keeps a block only while its event and place are the same', () => {
    const day = new Date(2026, 4, 4);
    const before = layoutColumn(shown, day);
    const events = [shown[0]!, copy(shown[1]!), shown[2]!];
    const after = keepBlocks(before, layoutColumn(events, day));
    const keptOf = (blocks: typeof after, old: typeof after) => blocks.map((b) => [b.ev.id, old.includes(b)]);
    expect(keptOf(after, before)).toEqual([[2, false], [1, true], [3, true]]);
    // Event 3 moved into the others' cluster: all three share the width now.
    const moved = keepBlocks(after, layoutColumn([shown[0]!, events[1]!, copy(shown[2]!, { start_ts: at9 })], day));
    expect(keptOf(moved, after)).toEqual([[2, false], [1, false], [3, false]]);
  });
});
