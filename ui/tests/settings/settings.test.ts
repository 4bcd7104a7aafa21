// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  blankToNull,
  loadSetting,
  readSetting,
  settingText,
  signatureBlank,
  type SettingKey,
} from '../../src/settings/settings';

describe('reading settings', () => {
  it.each<[SettingKey, string | null, unknown]>([
    ['sidebar_w', '100', 190],
    ['sidebar_w', '999', 420],
    ['sidebar_w', 'abc', 236],
    ['sidebar_w', null, 236],
    ['list_w', '310.6', 311],
    ['list_w', '5000', 760],
    ['list_w', '', 412],
    ['notify_new_mail', null, true],
    ['notify_new_mail', '0', false],
    ['triage_enabled', 'yes', false],
    ['triage_enabled', '1', true],
    ['list_density', 'dense', 'dense'],
    ['list_density', 'huge', 'comfortable'],
    ['reader_font_size', null, 'medium'],
    ['reader_font_family', 'serif', 'serif'],
    ['ai_provider', null, 'relay'],
    ['outreach_daily_cap', '0', 40],
    ['outreach_daily_cap', '-3', 40],
    ['outreach_daily_cap', '120', 120],
    ['outreach_daily_cap', '9000', 500],
    ['agent_name', ' Tolvin ', 'QDesk'],
    ['agent_name', 'Quor Desk', 'QDesk'],
    ['agent_name', '', 'QDesk'],
    ['agent_name', 'Robin', 'Robin'],
    ['tolvin_last_selfcorrect', 'x', 0],
  ])('%s = %j reads %j', (key, raw, want) => expect(readSetting(key, raw)).toEqual(want));

  it.each([
    [' Tolvin ', ['agent_name=QDesk']],
    ['quordesk', ['agent_name=QDesk']],
    ['Robin', []],
  ])('an old assistant name %j is written back', async (raw, writes) => {
    const w: string[] = [];
    const io = { get: async () => raw, set: async (k: string, v: string) => void w.push(`${k}=${v}`) };
    expect(await loadSetting(io, 'agent_name')).toBe(raw === 'Robin' ? 'Robin' : 'QDesk');
    expect(w).toEqual(writes);
  });
});

describe('writing settings', () => {
  it.each<[SettingKey, unknown, string]>([
    ['notify_new_mail', false, '0'],
    ['notify_new_mail', true, '1'],
    ['outreach_paused', false, ''],
    ['agent_name', '   ', 'QDesk'],
    ['brand_profile', '  we sell  ', 'we sell'],
    ['full_name', ' As Typed ', ' As Typed '],
  ])('%s = %j stores %j', (key, value, want) =>
    expect(settingText(key, value as never)).toBe(want),
  );

  it.each([
    ['', null],
    ['   ', null],
    ['pw', 'pw'],
  ])('password %j is sent as %j', (pw, want) => expect(blankToNull(pw)).toBe(want));

  it.each([
    ['', true],
    ['<p><br></p>', true],
    ['<div>&nbsp;</div>', true],
    ['<b>Me</b>', false],
    ['<img src="data:image/png;base64,AA">', false],
  ])('signature %j blank: %s', (html, want) => expect(signatureBlank(html)).toBe(want));
});
