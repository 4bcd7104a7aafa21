// Dragging a block in the week or day grid: the body moves it, its edges resize it.
import { HOUR_PX } from './layout';

export type DragKind = 'move' | 'top' | 'bottom';
export const STEP_MIN = 15;
export const CLICK_PX = 4;
export const MIN_BLOCK_PX = 20;

// Under 4 px in both directions a release is a click.
export const isClick = (dx: number, dy: number) => Math.abs(dx) < CLICK_PX && Math.abs(dy) < CLICK_PX;

export function stepMinutes(dy: number): number {
  return Math.round((dy * 60) / HOUR_PX / STEP_MIN) * STEP_MIN || 0;
}

export function dayShift(dx: number, columnWidth: number): number {
  return columnWidth > CLICK_PX ? Math.round(dx / columnWidth) || 0 : 0;
}

// The grid is drawn by the clock's hours, so a drop moves the clock's time: whole days keep the
// hour and minutes land on the row dropped on, across a clock change too.
function plusDays(ts: number, days: number): number {
  if (days === 0) return ts;
  const d = new Date(ts * 1000);
  d.setDate(d.getDate() + days);
  return Math.floor(d.getTime() / 1000);
}

const offsetS = (ts: number) => new Date(ts * 1000).getTimezoneOffset() * 60;

// A time the clock skips (its hour when it goes forward) is taken an hour on, as the minutes
// alone would have it.
function plusClockMinutes(ts: number, minutes: number): number {
  const guess = ts + minutes * 60;
  const wall = guess + offsetS(guess) - offsetS(ts);
  return offsetS(wall) === offsetS(guess) ? wall : guess;
}

export function dropTimes(
  kind: DragKind,
  startTs: number,
  endTs: number,
  dx: number,
  dy: number,
  columnWidth: number,
): { startTs: number; endTs: number } {
  const min = stepMinutes(dy);
  if (kind === 'bottom') return { startTs, endTs: Math.max(startTs + STEP_MIN * 60, plusClockMinutes(endTs, min)) };
  if (kind === 'top') return { startTs: Math.min(endTs - STEP_MIN * 60, plusClockMinutes(startTs, min)), endTs };
  const start = plusClockMinutes(plusDays(startTs, dayShift(dx, columnWidth)), min);
  return { startTs: start, endTs: start + (endTs - startTs) };
}

// Where the block is drawn while the pointer moves.
export function dragPreview(
  kind: DragKind,
  top: number,
  height: number,
  dx: number,
  dy: number,
): { top: number; height: number; dx: number } {
  if (kind === 'move') return { top: top + dy, height, dx };
  if (kind === 'bottom') return { top, height: Math.max(MIN_BLOCK_PX, height + dy), dx: 0 };
  const h = Math.max(MIN_BLOCK_PX, height - dy);
  return { top: top + height - h, height: h, dx: 0 };
}
