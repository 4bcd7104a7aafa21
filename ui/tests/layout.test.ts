import { describe, expect, it } from 'vitest';
import {
  accountColor,
  initials,
  navActive,
  settingsTitle,
  sidebarFromSetting,
  updateBadge,
  type View,
} from '../src/lib/layout';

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

  it('gives a seventh account the first colour again', () => {
    expect(accountColor(0)).toBe('var(--c-personal)');
    expect(accountColor(5)).toBe('var(--c-univ)');
    expect(accountColor(6)).toBe(accountColor(0));
    expect(accountColor(-1)).toBe(accountColor(0));
  });

  it.each([
    ['Maya Okafor Lind', 'MO'],
    ['  élise ', 'É'],
    ['', ''],
  ])('initials of %j', (name, ini) => expect(initials(name)).toBe(ini));
});
