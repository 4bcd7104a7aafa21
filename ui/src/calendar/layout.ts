// The week and day grid: which events a column draws and where each block goes.
import { dayRange, spanTouches } from './range';
import { drawnAllDay, shownSpan, type EventDto } from './event';
import { timeLabel } from './format';

export const HOUR_PX = 44;
export const TIME_COL_PX = 56;

export interface Block {
  ev: EventDto;
  top: number;
  height: number;
  left: number; // percent
  width: number; // percent
  // The event began before this day, or goes on past it: that edge is the day's, not the event's.
  cutTop: boolean;
  cutBottom: boolean;
}

// The grid's 24 hour rows.
export const DAY_PX = 24 * HOUR_PX;
const MIN_PX = 22;

// A day's column draws the timed events shorter than a day that touch the day; a longer one
// goes on through the all-day row.
export function columnEvents(events: EventDto[], day: Date): EventDto[] {
  const [from, to] = dayRange(day);
  return events.filter((e) => !drawnAllDay(e) && spanTouches(e, from, to));
}

// The timed events of each day's column, in one pass over the events.
export function columnsOf(events: EventDto[], days: Date[]): EventDto[][] {
  const bounds = days.map(dayRange);
  const out: EventDto[][] = days.map(() => []);
  for (const e of events) {
    if (drawnAllDay(e)) continue;
    for (let i = 0; i < bounds.length; i++) if (spanTouches(e, bounds[i]![0], bounds[i]![1])) out[i]!.push(e);
  }
  return out;
}

// The all-day row's events of each day: every day each one covers, earliest first.
export function allDayEvents(events: EventDto[], days: Date[]): EventDto[][] {
  return days.map((d) => {
    const [from, to] = dayRange(d);
    return events.filter((e) => drawnAllDay(e) && spanTouches(e, from, to)).sort((a, b) => a.start_ts - b.start_ts);
  });
}

// What the all-day row says of a day-long timed event on a day: its start time on its first
// day, its end on its last, nothing between (it runs all day); an all-day event says nothing.
export function bandTime(ev: EventDto, day: Date): string {
  if (ev.all_day) return '';
  const [from, to] = dayRange(day);
  if (ev.start_ts >= from) return `from ${timeLabel(ev.start_ts)}`;
  if (ev.end_ts <= to) return `until ${timeLabel(ev.end_ts)}`;
  return '';
}

// A block's time: its start, or where it came from the day before its end; a block that
// runs through the whole day gives no time of that day.
export function blockTime(b: Pick<Block, 'ev' | 'cutTop' | 'cutBottom'>): string {
  if (!b.cutTop) return timeLabel(b.ev.start_ts);
  return b.cutBottom ? 'all day' : `until ${timeLabel(b.ev.end_ts)}`;
}

// Whether an event's shown span begins before the day or goes on past it.
export function runsPast(ev: EventDto, day: Date): { before: boolean; after: boolean } {
  const [from, to] = dayRange(day);
  const [start, end] = shownSpan(ev);
  return { before: start < from, after: end > to };
}

// Where a moment of the day is drawn: at its hour on the clock, as the hour rows are labelled,
// so on the nights the clocks change a block still runs from its start's row to its end's.
export function wallPx(ts: number): number {
  const d = new Date(ts * 1000);
  return (d.getHours() + d.getMinutes() / 60 + d.getSeconds() / 3600) * HOUR_PX;
}

interface Piece {
  ev: EventDto;
  from: number;
  to: number;
  cutTop: boolean;
  cutBottom: boolean;
}

function pieceOf(ev: EventDto, dayFrom: number, dayTo: number): Piece {
  const cutTop = ev.start_ts < dayFrom;
  const cutBottom = ev.end_ts > dayTo;
  return {
    ev,
    from: cutTop ? dayFrom : ev.start_ts,
    to: cutBottom ? dayTo : Math.max(ev.end_ts, ev.start_ts),
    cutTop,
    cutBottom,
  };
}

// A block stays within the day's grid: one that starts late and is too short to read is
// raised to end at the grid's bottom rather than hang past it.
function place(p: Piece, dayTo: number): { top: number; height: number } {
  const top = p.cutTop ? 0 : wallPx(p.from);
  const bottom = p.to >= dayTo ? DAY_PX : wallPx(p.to);
  const height = Math.max(bottom - top, MIN_PX);
  return { top: Math.max(0, Math.min(top, DAY_PX - height)), height };
}

// The blocks of one day's column: each event's part within the day, side by side where they
// overlap.
export function layoutColumn(events: EventDto[], day: Date): Block[] {
  const [dayFrom, dayTo] = dayRange(day);
  const sorted = events
    .map((e) => pieceOf(e, dayFrom, dayTo))
    .sort((a, b) => a.from - b.from || a.to - b.to || a.ev.id - b.ev.id);
  const out: Block[] = [];
  let i = 0;
  while (i < sorted.length) {
    const cluster = [sorted[i]!];
    let latest = sorted[i]!.to;
    i++;
    while (i < sorted.length && sorted[i]!.from < latest) {
      latest = Math.max(latest, sorted[i]!.to);
      cluster.push(sorted[i]!);
      i++;
    }
    const colEnds: number[] = [];
    const cols = cluster.map((p) => {
      let c = colEnds.findIndex((end) => end <= p.from);
      if (c < 0) c = colEnds.push(p.to) - 1;
      else colEnds[c] = p.to;
      return c;
    });
    const width = 100 / colEnds.length;
    cluster.forEach((p, k) =>
      out.push({ ev: p.ev, ...place(p, dayTo), left: cols[k]! * width, width, cutTop: p.cutTop, cutBottom: p.cutBottom }),
    );
  }
  return out;
}

// A column's new blocks with each one that neither moved nor changed kept as the object
// already drawn, so a reload redraws only the blocks that did.
export function keepBlocks(shown: Block[], next: Block[]): Block[] {
  if (shown.length === 0) return next;
  const byEvent = new Map(shown.map((b) => [b.ev, b]));
  return next.map((b) => {
    const old = byEvent.get(b.ev);
    return old &&
      old.top === b.top &&
      old.height === b.height &&
      old.left === b.left &&
      old.width === b.width &&
      old.cutTop === b.cutTop &&
      old.cutBottom === b.cutBottom
      ? old
      : b;
  });
}

// Blocks drawn per turn of the page's thread: a busy week is hundreds, and drawing them all in
// one task lays out and paints them all in it.
export const BLOCK_SLICE = 42;
