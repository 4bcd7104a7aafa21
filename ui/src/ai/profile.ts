// The learned voice profile, kept as JSON text in the "tolvin_profile" setting.
import * as ipc from '../shared/ipc';

export interface VoiceExample {
  to: string;
  subject: string;
  body: string;
}

export interface VoiceProfile {
  style?: string;
  greeting?: string;
  sign_off?: string;
  guidelines?: string[];
  examples?: VoiceExample[];
  count?: number;
  corrections?: number;
  trained_at?: number;
}

export const PROFILE_SETTING = 'tolvin_profile';

// An empty or unparsable setting means no profile yet.
export function parseProfile(v: string | null): VoiceProfile | null {
  if (!v) return null;
  try {
    const p: unknown = JSON.parse(v);
    return p && typeof p === 'object' && !Array.isArray(p) ? (p as VoiceProfile) : null;
  } catch {
    return null;
  }
}

export async function readProfile(): Promise<VoiceProfile | null> {
  return parseProfile(await ipc.getSetting(PROFILE_SETTING));
}

export async function writeProfile(p: VoiceProfile): Promise<void> {
  await ipc.setSetting(PROFILE_SETTING, JSON.stringify(p));
}
