// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  clampList,
  fitList,
  initials,
  listFromSetting,
  navActive,
  settingsTitle,
  sidebarFromSetting,
  updateBadge,
  type View,
} from '../../src/shell/layout';

describe('shell rules', () => {
  it.each([
    ['1000', 420],
    ['abc', 236],
    ['100', 190],
    ['300.6', 301],
    ['', 236],
    [null, 236],
  ])('sidebar_w %s gives %i px', (raw, px) => {
    expect(sidebarFromSetting(raw)).toBe(px);
  });

  it.each([
    [null, '', false, 'Settings'],
    [{ version: '1.2.0' }, '', true, 'Version 1.2.0 is ready — open Settings to install it'],
    [{ version: '1.2.0' }, '1.2.0', false, 'Settings'],
    [{ version: '1.3.0' }, '1.2.0', true, 'Version 1.3.0 is ready — open Settings to install it'],
  ])('update %j seen %s: badge %s', (info, seen, badge, title) => {
    expect(updateBadge(info, seen)).toBe(badge);
    expect(settingsTitle(info, seen)).toBe(title);
  });

  it.each<[View, View, boolean, number | null, boolean]>([
    ['mail', 'mail', false, null, true],
    ['mail', 'mail', false, 3, false],
    ['mail', 'mail', true, null, false],
    ['todos', 'todos', false, 3, true],
    ['sent', 'sent', true, null, false],
    ['sent', 'mail', false, null, false],
  ])('item %s in view %s, folder %s, filter %s: active %s', (item, view, folder, filter, on) => {
    expect(navActive(item, view, folder, filter)).toBe(on);
  });

  it.each([
    ['Maya Okafor Lind', 'MO'],
    ['  élise ', 'É'],
    ['', ''],
  ])('initials of %j', (name, ini) => expect(initials(name)).toBe(ini));
});

describe('list pane width', () => {
  it.each([
    ['412', 1440, 236, 412],
    ['900', 1800, 236, 760],
    ['120', 1440, 236, 300],
    ['junk', 1440, 236, 412],
    [null, 1440, 236, 412],
    // Narrowed so the reading pane keeps 340 px, never below 300.
    ['700', 1000, 236, 424],
    ['700', 700, 236, 300],
  ])('list_w %s in a %i px window beside a %i px sidebar is %i px', (raw, win, side, px) => {
    expect(fitList(listFromSetting(raw), win, side)).toBe(px);
  });

  it('clamps dragged widths to 300..760', () => {
    expect([100, 300.4, 555, 2000].map(clampList)).toEqual([300, 300, 555, 760]);
  });
});
