// Build settings: the built-in value unless a WebDriver session controls the page and the
// test put its own in session storage.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildSetting } from '../../src/shared/build_settings';

const KEY = 'qd.testBuildSettings';

afterEach(() => {
  sessionStorage.clear();
  vi.unstubAllGlobals();
});

describe('buildSetting', () => {
  it.each([
    { why: 'no automation: stored values are ignored', webdriver: false, stored: '{"VITE_X":"https://fake.test"}', want: '' },
    { why: 'under automation: the stored value', webdriver: true, stored: '{"VITE_X":"https://fake.test"}', want: 'https://fake.test' },
    { why: 'under automation, nothing stored', webdriver: true, stored: null, want: '' },
    { why: 'under automation, unreadable storage', webdriver: true, stored: '{not json', want: '' },
    { why: 'under automation, a value that is no text', webdriver: true, stored: '{"VITE_X":5}', want: '' },
  ])('$why', ({ webdriver, stored, want }) => {
    vi.stubGlobal('navigator', { ...navigator, webdriver });
    if (stored !== null) sessionStorage.setItem(KEY, stored);
    expect(buildSetting('VITE_X')).toBe(want);
  });
});
