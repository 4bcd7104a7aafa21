// Every settings key the front end reads or writes, with its default and read rule.
// Screens read and write through here so defaults and clamps live in one place.
import { buildSetting } from '../shared/build_settings';

export type Density = 'comfortable' | 'compact' | 'dense';
export type FontSize = 'small' | 'medium' | 'large';
export type FontFamily = 'system' | 'serif' | 'mono';

const oneOf =
  <T extends string>(values: readonly T[], dflt: T) =>
  (raw: string | null): T =>
    values.includes(raw as T) ? (raw as T) : dflt;

const clamped = (min: number, max: number, dflt: number) => (raw: string | null) => {
  const n = raw == null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(n) ? Math.round(Math.min(max, Math.max(min, n))) : dflt;
};

const text = (raw: string | null) => raw ?? '';
const onUnlessZero = (raw: string | null) => raw !== '0';
const onlyOne = (raw: string | null) => raw === '1';
const count = (raw: string | null) => {
  const n = Number(raw);
  return Number.isFinite(n) && raw != null && raw.trim() !== '' ? n : 0;
};

const OLD_AGENT_NAMES = ['tolvin', 'quordesk', 'quor desk'];
export const AGENT_NAME_DEFAULT = 'QDesk';

export function agentNameFrom(raw: string | null): { name: string; rewrite: boolean } {
  const t = (raw ?? '').trim();
  if (OLD_AGENT_NAMES.includes(t.toLowerCase())) return { name: AGENT_NAME_DEFAULT, rewrite: true };
  return { name: t || AGENT_NAME_DEFAULT, rewrite: false };
}

export const SETTINGS = {
  full_name: text,
  profile_photo: text,
  notify_new_mail: onUnlessZero,
  list_density: oneOf<Density>(['comfortable', 'compact', 'dense'], 'comfortable'),
  reader_font_size: oneOf<FontSize>(['small', 'medium', 'large'], 'medium'),
  reader_font_family: oneOf<FontFamily>(['system', 'serif', 'mono'], 'system'),
  sidebar_w: clamped(190, 420, 236),
  list_w: clamped(300, 760, 412),
  update_seen_version: text,
  agent_name: (raw: string | null) => agentNameFrom(raw).name,
  ai_provider: (raw: string | null) => raw || 'relay',
  ai_model: text,
  triage_enabled: onlyOne,
  tolvin_autoprepare: onlyOne,
  tolvin_autolearn: onlyOne,
  tolvin_selfcritique: onlyOne,
  tolvin_profile: (raw: string | null) => raw,
  tolvin_last_selfcorrect: count,
  agents_seen_found: count,
  brand_profile: text,
  outreach_from: text,
  handoff_from: text,
  booking_link: text,
  known_facts: text,
  outreach_paused: (raw: string | null) => raw === '1',
  outreach_daily_cap: (raw: string | null) => {
    const n = Number(raw);
    return raw != null && Number.isInteger(n) && n > 0 ? Math.min(500, n) : 40;
  },
} as const;

export type SettingKey = keyof typeof SETTINGS;
export type SettingValue<K extends SettingKey> = ReturnType<(typeof SETTINGS)[K]>;

export function readSetting<K extends SettingKey>(key: K, raw: string | null): SettingValue<K> {
  return SETTINGS[key](raw) as SettingValue<K>;
}

// The text stored for a value; trimmed keys are trimmed, switches are "1"/"0".
export function settingText<K extends SettingKey>(key: K, value: SettingValue<K>): string {
  if (typeof value === 'boolean') {
    if (key === 'outreach_paused') return value ? '1' : '';
    return value ? '1' : '0';
  }
  if (key === 'agent_name') return String(value).trim() || AGENT_NAME_DEFAULT;
  if (['brand_profile', 'outreach_from', 'handoff_from', 'booking_link', 'known_facts'].includes(key))
    return String(value).trim();
  return value == null ? '' : String(value);
}

export interface SettingsIo {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<unknown>;
}

// Reads a key; an old assistant name is rewritten to the default in the store.
export async function loadSetting<K extends SettingKey>(io: SettingsIo, key: K): Promise<SettingValue<K>> {
  const raw = await io.get(key);
  if (key === 'agent_name' && agentNameFrom(raw).rewrite) await io.set(key, AGENT_NAME_DEFAULT);
  return readSetting(key, raw);
}

export async function storeSetting<K extends SettingKey>(
  io: SettingsIo,
  key: K,
  value: SettingValue<K>,
): Promise<void> {
  await io.set(key, settingText(key, value));
}

export const READER_SIZES: Record<FontSize, string> = {
  small: '13px',
  medium: '14.5px',
  large: '16.5px',
};
export const READER_FAMILIES: Record<FontFamily, string> = {
  system: '-apple-system, "Segoe UI", system-ui, sans-serif',
  serif: 'Georgia, "Times New Roman", serif',
  mono: '"SF Mono", "Cascadia Code", Consolas, ui-monospace, monospace',
};

// Account edit form: a blank password keeps the current one (sent as null).
export function blankToNull(s: string): string | null {
  return s.trim() === '' ? null : s;
}

// A signature with no text and no image is not worth saving.
export function signatureBlank(html: string): boolean {
  if (/<img\b/i.test(html)) return false;
  return html.replace(/<[^>]*>/g, '').replace(/&nbsp;/g, ' ').trim() === '';
}

export const AUTOSTART_LABEL = 'Start at login';
export const autostartToast = (on: boolean) =>
  on ? 'QuorDesk will start when you log in ✓' : "QuorDesk won't start automatically.";

// The maker's hosted services: base URL and publishable client key per kind, set when the
// front end is built (VITE_QUOR_AGENTS_URL, VITE_QUOR_AGENTS_KEY, VITE_QUOR_ENGINE_URL,
// VITE_QUOR_ENGINE_KEY).
export type QuorKind = 'agents' | 'engine';
export const QUOR_SERVICES: Record<QuorKind, { url: string; anonKey: string }> = {
  get agents() {
    return { url: buildSetting('VITE_QUOR_AGENTS_URL'), anonKey: buildSetting('VITE_QUOR_AGENTS_KEY') };
  },
  get engine() {
    return { url: buildSetting('VITE_QUOR_ENGINE_URL'), anonKey: buildSetting('VITE_QUOR_ENGINE_KEY') };
  },
};
