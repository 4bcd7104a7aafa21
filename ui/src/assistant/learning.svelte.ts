// The voice profile the screens draft with, kept in memory: loaded at start, replaced when the
// page saves one or a background run learns one. And the shell's assistant jobs.
import * as ipc from '../shared/ipc';
import { sleep, type Clock } from '../shared/clock';
import { chat, isReady } from '../ai/ai';
import { makeAssistantJobs, type AssistantJobs } from './jobs';
import { readProfile, type VoiceProfile } from '../ai/profile';

const voice = $state({ profile: null as VoiceProfile | null });

export const currentProfile = (): VoiceProfile | null => voice.profile;

export function setCurrentProfile(p: VoiceProfile | null): void {
  voice.profile = p;
}

export async function reloadProfile(): Promise<void> {
  try {
    voice.profile = await readProfile();
  } catch (e) {
    console.error('tolvin_profile:', e);
  }
}

function log(line: string): void {
  console.info(line);
  void ipc.clientLog(line);
}

export function assistantJobs(clock: Clock, provider: () => string, model: () => string): AssistantJobs {
  return makeAssistantJobs({
    ipc,
    chat,
    now: () => clock.now(),
    sleep: (ms) => sleep(ms, clock),
    log,
    ready: (p) => isReady(p),
    provider,
    model,
    profile: currentProfile,
    onProfile: setCurrentProfile,
  });
}
