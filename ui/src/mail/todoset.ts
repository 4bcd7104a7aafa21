// How much of the to-do set a load reads. The window's first load asks one page, more than
// the first screen draws, and the rest once that page is on screen: the whole set (2,000 rows)
// would hold the first rows back. Once the whole set has been read, every load asks for it.
import { plural } from '../shared/text';

export const TODO_LIMIT = 2000;
export const TODO_FIRST_PAGE = 200;

export function todoReadLimit(whole: boolean): number {
  return whole ? TODO_LIMIT : TODO_FIRST_PAGE;
}

// A page shorter than it was asked for holds every to-do.
export function readsWhole(asked: number, got: number): boolean {
  return asked >= TODO_LIMIT || asked < 0 || got < asked;
}

// The count beside the list: while only the first page is held, or the whole read stopped at
// its limit (`held` to-dos read, a weekend of 5,000 unread holds more), what is known is a
// floor.
export function todoCountText(shown: number, whole: boolean, held = 0): string {
  return whole && held < TODO_LIMIT ? plural(shown, 'to-do') : `${shown.toLocaleString()}+ to-dos`;
}

// Near the end of what is held: the rest is wanted now rather than later.
export const REST_MARGIN_PX = 2000;
export function nearEnd(scrollTop: number, viewport: number, height: number): boolean {
  return scrollTop + viewport >= height - REST_MARGIN_PX;
}
