// The assistant's background jobs: automatic learning (voice, then facts) and the message
// embedding job. Each keeps its own running mark, so a start while one runs is ignored.
import type { ChatFn } from '../ai/ai';
import { embedMessageBatch, type Ipc } from '../ai/embeddings';
import { extractFacts, keepFacts } from './facts';
import { PROFILE_SETTING, type VoiceProfile } from '../ai/profile';
import { learnVoice } from '../ai/voice';

export const HOUR_MS = 3_600_000;
export const FRESH_MS = 24 * HOUR_MS;
export const SELF_CORRECT_GAP_MS = 6 * HOUR_MS;
export const MIN_GRADED_DRAFTS = 5;

export const EMBED_BATCH = 64;
export const EMBED_PAUSE_MS = 700;

export const LOG_SELF_CORRECTED = 'DuriDeda: Tolvin self-corrected — grade below target, re-learned from your edits';
export const LOG_AUTO_LEARNED = 'DuriDeda: Tolvin auto-learned from your sent mail';
export const logCaptured = (n: number) => `DuriDeda: Tolvin auto-captured ${n} new fact(s)`;

export interface StatsForDue {
  drafts: number;
  recent_score: number;
  target_score: number;
}

export function isFresh(profile: VoiceProfile | null, now: number): boolean {
  const at = profile?.trained_at;
  return typeof at === 'number' && at > 0 && now - at < FRESH_MS;
}

// Due when enough drafts were graded, the recent grade is below target, and the last
// self-correction (if any) is more than 6 hours old. Unknown figures are never due.
export function selfCorrectionDue(stats: StatsForDue | null, lastSelfCorrect: string | null, now: number): boolean {
  if (!stats) return false;
  const { drafts, recent_score: recent, target_score: target } = stats;
  if (!(drafts >= MIN_GRADED_DRAFTS && recent > 0 && recent < target)) return false;
  const last = Number((lastSelfCorrect ?? '').trim() || '0');
  if (!Number.isFinite(last)) return false;
  return now - last > SELF_CORRECT_GAP_MS;
}

export interface JobDeps {
  ipc: Ipc;
  chat: ChatFn;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  log: (line: string) => void;
  ready: (provider: string) => Promise<boolean>;
  // The shell's current choices, read when a run starts.
  provider: () => string;
  model: () => string;
  profile: () => VoiceProfile | null;
  // A newly learned profile for the screens.
  onProfile: (p: VoiceProfile) => void;
}

const errorLine = (e: unknown) => (e instanceof Error ? e.message : String(e));

async function settingOf(ipc: Ipc, key: string): Promise<string | null> {
  return ipc.getSetting(key);
}

const FAILED = Symbol('failed');

async function attempt<T>(read: () => Promise<T>): Promise<T | typeof FAILED> {
  try {
    return await read();
  } catch {
    return FAILED;
  }
}

export type Outcome = 'skipped' | 'fresh' | 'self-corrected' | 'learned' | 'failed';

export async function autoLearnOnce(deps: JobDeps): Promise<Outcome> {
  const { ipc } = deps;
  const provider = deps.provider();
  if ((await attempt(() => settingOf(ipc, 'tolvin_autolearn'))) !== '1') return 'skipped';
  if (!(await deps.ready(provider))) return 'skipped';
  const now = deps.now();
  const fresh = isFresh(deps.profile(), now);
  let due = false;
  if (fresh) {
    const stats = await attempt(() => ipc.tolvinStats() as Promise<StatsForDue | null>);
    const last = await attempt(() => settingOf(ipc, 'tolvin_last_selfcorrect'));
    due = stats !== FAILED && last !== FAILED && selfCorrectionDue(stats, last, now);
    if (!due) return 'fresh';
  }
  const learn = { ipc, chat: deps.chat, now: deps.now };
  try {
    const profile = await learnVoice(learn, provider, deps.model());
    await ipc.setSetting(PROFILE_SETTING, JSON.stringify(profile));
    deps.onProfile(profile);
  } catch (e) {
    deps.log(`DuriDeda: Tolvin auto-learn — ${errorLine(e)}`);
    return 'failed';
  }
  if (due) {
    try {
      await ipc.setSetting('tolvin_last_selfcorrect', String(deps.now()));
    } catch (e) {
      deps.log(`DuriDeda: tolvin_last_selfcorrect — ${errorLine(e)}`);
    }
    deps.log(LOG_SELF_CORRECTED);
    return 'self-corrected';
  }
  deps.log(LOG_AUTO_LEARNED);
  try {
    const facts = await extractFacts(learn, provider, deps.model());
    const added = await keepFacts(learn, provider, facts);
    deps.log(logCaptured(added));
  } catch (e) {
    // The new profile stays.
    deps.log(`DuriDeda: Tolvin fact capture — ${errorLine(e)}`);
  }
  return 'learned';
}

export async function embedMessagesOnce(deps: JobDeps, maxBatches: number): Promise<number> {
  const provider = deps.provider();
  if (!(await deps.ready(provider))) return 0;
  let total = 0;
  try {
    for (let i = 0; i < maxBatches; i++) {
      if (i > 0) await deps.sleep(EMBED_PAUSE_MS);
      const n = await embedMessageBatch(deps.ipc, provider, EMBED_BATCH);
      if (n === 0) break;
      total += n;
    }
  } catch (e) {
    deps.log(`DuriDeda: message embedding — ${errorLine(e)}`);
  }
  return total;
}

// Wraps a job so that a start while it runs is ignored (answers undefined then).
export function oneAtATime<A extends unknown[], R>(job: (...a: A) => Promise<R>): (...a: A) => Promise<R | undefined> {
  let running = false;
  return async (...a) => {
    if (running) return undefined;
    running = true;
    try {
      return await job(...a);
    } finally {
      running = false;
    }
  };
}

export interface AssistantJobs {
  voiceRelearn: () => Promise<Outcome | undefined>;
  embeddingBackfill: (maxBatches: number) => Promise<number | undefined>;
}

export function makeAssistantJobs(deps: JobDeps): AssistantJobs {
  return {
    voiceRelearn: oneAtATime(async () => {
      try {
        return await autoLearnOnce(deps);
      } catch (e) {
        deps.log(`DuriDeda: Tolvin auto-learn — ${errorLine(e)}`);
        return 'failed' as const;
      }
    }),
    embeddingBackfill: oneAtATime((maxBatches: number) => embedMessagesOnce(deps, maxBatches)),
  };
}
