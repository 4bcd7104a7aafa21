// The week and day grid: which events a column draws and where each block goes.
import { startOfDay, sameDay } from './range';
import type { EventDto } from './event';

export const HOUR_PX = 44;
export const TIME_COL_PX = 56;

export interface Block {
  ev: EventDto;
  top: number;
  height: number;
  left: number; // percent
  width: number; // percent
}

// A timed event belongs to the column of its start date only.
export function columnEvents(events: EventDto[], day: Date): EventDto[] {
  return events.filter((e) => !e.all_day && sameDay(new Date(e.start_ts * 1000), day));
}

// The timed events of each day's column, in one pass.
export function columnsOf(events: EventDto[], days: Date[]): EventDto[][] {
  const index = new Map(days.map((d, i) => [startOfDay(d).getTime(), i]));
  const out: EventDto[][] = days.map(() => []);
  for (const e of events) {
    if (e.all_day) continue;
    const i = index.get(startOfDay(new Date(e.start_ts * 1000)).getTime());
    if (i !== undefined) out[i]!.push(e);
  }
  return out;
}

export function allDayEvents(events: EventDto[], days: Date[]): EventDto[][] {
  return days.map((d) => {
    const from = startOfDay(d).getTime() / 1000;
    const to = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() / 1000;
    return events.filter((e) => e.all_day && e.start_ts < to && e.end_ts > from);
  });
}

export function blockTop(startTs: number): number {
  const d = new Date(startTs * 1000);
  return (d.getHours() + d.getMinutes() / 60) * HOUR_PX;
}

export function blockHeight(startTs: number, endTs: number): number {
  const hours = (endTs - startTs) / 3600;
  return Math.max(Math.max(hours, 0.5) * HOUR_PX, 22);
}

export function layoutColumn(events: EventDto[]): Block[] {
  const sorted = [...events].sort((a, b) => a.start_ts - b.start_ts || a.end_ts - b.end_ts || a.id - b.id);
  const out: Block[] = [];
  let i = 0;
  while (i < sorted.length) {
    const cluster = [sorted[i]!];
    let latest = sorted[i]!.end_ts;
    i++;
    while (i < sorted.length && sorted[i]!.start_ts < latest) {
      latest = Math.max(latest, sorted[i]!.end_ts);
      cluster.push(sorted[i]!);
      i++;
    }
    const colEnds: number[] = [];
    const cols = cluster.map((ev) => {
      let c = colEnds.findIndex((end) => end <= ev.start_ts);
      if (c < 0) c = colEnds.push(ev.end_ts) - 1;
      else colEnds[c] = ev.end_ts;
      return c;
    });
    const width = 100 / colEnds.length;
    cluster.forEach((ev, k) =>
      out.push({
        ev,
        top: blockTop(ev.start_ts),
        height: blockHeight(ev.start_ts, ev.end_ts),
        left: cols[k]! * width,
        width,
      }),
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
    return old && old.top === b.top && old.height === b.height && old.left === b.left && old.width === b.width ? old : b;
  });
}

// Blocks drawn per turn of the page's thread: a busy week is hundreds, and drawing them all in
// one task lays out and paints them all in it.
export const BLOCK_SLICE = 42;
