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

// Whole days move the wall-clock time, so a drag across a clock change keeps the hour.
function plusDays(ts: number, days: number): number {
  if (days === 0) return ts;
  const d = new Date(ts * 1000);
  d.setDate(d.getDate() + days);
  return Math.floor(d.getTime() / 1000);
}

export function dropTimes(
  kind: DragKind,
  startTs: number,
  endTs: number,
  dx: number,
  dy: number,
  columnWidth: number,
): { startTs: number; endTs: number } {
  const shift = stepMinutes(dy) * 60;
  if (kind === 'bottom') return { startTs, endTs: Math.max(startTs + STEP_MIN * 60, endTs + shift) };
  if (kind === 'top') return { startTs: Math.min(endTs - STEP_MIN * 60, startTs + shift), endTs };
  const start = plusDays(startTs, dayShift(dx, columnWidth)) + shift;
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
