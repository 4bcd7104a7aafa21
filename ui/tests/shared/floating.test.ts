// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { placeMenu } from '../../src/shared/floating';

const view = { width: 940, height: 600 };
const menu = { width: 180, height: 220 };
const point = (x: number, y: number) => ({ left: x, top: y, right: x, bottom: y });

describe('menus open inside the window', () => {
  it.each([
    ['at a point with room', point(100, 100), 'below', { left: 100, top: 100 }],
    ['near the bottom edge: up', point(100, 590), 'below', { left: 100, top: 370 }],
    ['near the right edge: left', point(930, 100), 'below', { left: 750, top: 100 }],
    ['in the corner: up and left', point(937, 597), 'below', { left: 757, top: 377 }],
    ['below a button', { left: 200, top: 50, right: 260, bottom: 80 }, 'below', { left: 200, top: 84 }],
    ['a button at the right edge', { left: 880, top: 50, right: 930, bottom: 80 }, 'below', { left: 750, top: 84 }],
    ['above a footer button', { left: 600, top: 560, right: 640, bottom: 590 }, 'above', { left: 600, top: 336 }],
    ['above, without room there: below', { left: 600, top: 100, right: 640, bottom: 130 }, 'above', { left: 600, top: 134 }],
  ] as const)('%s', (_name, anchor, prefer, at) => {
    expect(placeMenu(anchor, menu, view, prefer)).toEqual(at);
  });

  it('a menu taller than the window starts at its top', () => {
    expect(placeMenu(point(10, 300), { width: 100, height: 800 }, view)).toEqual({ left: 10, top: 0 });
  });
});
