import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  HOUR_MS,
  LOG_AUTO_LEARNED,
  LOG_SELF_CORRECTED,
  autoLearnOnce,
  makeAssistantJobs,
  selfCorrectionDue,
  type JobDeps,
} from '../../src/assistant/jobs';
import type { ChatRequest } from '../../src/ai/ai';
import type { VoiceProfile } from '../../src/ai/profile';
import { backEnd, model, samples, type Handler } from '../ai/fakes';

const NOW = Date.UTC(2026, 11, 15, 12);
const VOICE = '{"style":"Warm.","greeting":"Hi,","sign_off":"Ana","guidelines":["Short"]}';
const FACTS = '[{"category":"price","subject":"Pallets","text":"A pallet costs $400."}]';
const lowGrade = { drafts: 5, edited: 3, recent_score: 0.6, prev_score: 0, avg_score: 0.7, target_score: 0.8 };

function reply(req: ChatRequest): string | Error {
  return req.feature === 'voice-learn' ? VOICE : FACTS;
}

function rig(opts: {
  settings?: Record<string, string>;
  profile?: VoiceProfile | null;
  handlers?: Record<string, Handler>;
  ready?: boolean;
  chat?: (req: ChatRequest) => string | Error;
}) {
  const be = backEnd(
    {
      tolvin_sent_sample: () => samples(5),
      tolvin_corrections: () => [],
      tolvin_stats: () => lowGrade,
      save_memories: (a) => (a.items as unknown[]).length,
      memories_needing_embedding: () => [],
      ...opts.handlers,
    },
    { tolvin_autolearn: '1', ...opts.settings },
  );
  const m = model(opts.chat ?? reply);
  const logs: string[] = [];
  const shown: VoiceProfile[] = [];
  const deps: JobDeps = {
    ipc: be.ipc,
    chat: m.chat,
    now: () => NOW,
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    log: (l) => void logs.push(l),
    ready: async () => opts.ready ?? true,
    provider: () => 'openai',
    model: () => '',
    profile: () => (opts.profile === undefined ? null : opts.profile),
    onProfile: (p) => void shown.push(p),
  };
  const features = () => m.requests.map((r) => r.feature);
  return { be, deps, logs, shown, features };
}

const trained = (hoursAgo: number): VoiceProfile => ({ style: 'old', trained_at: NOW - hoursAgo * HOUR_MS });

describe('self-correction due', () => {
  it.each([
    ['a low recent grade, never corrected', lowGrade, '', true],
    ['"0" as never', lowGrade, '0', true],
    ['corrected 7 hours ago', lowGrade, String(NOW - 7 * HOUR_MS), true],
    ['corrected 5 hours ago', lowGrade, String(NOW - 5 * HOUR_MS), false],
    ['only 4 drafts', { ...lowGrade, drafts: 4 }, '', false],
    ['no recent grade', { ...lowGrade, recent_score: 0 }, '', false],
    ['on target', { ...lowGrade, recent_score: 0.8 }, '', false],
    ['no figures', null, '', false],
    ['an unreadable mark', lowGrade, 'soon', false],
  ])('%s → %s', (_what, stats, last, due) => {
    expect(selfCorrectionDue(stats, last, NOW)).toBe(due);
  });
});

describe('automatic learning', () => {
  it('relearns a 23-hour-old profile from the edits when the grade is below target, extracting no facts', async () => {
    const r = rig({ profile: trained(23) });
    expect(await autoLearnOnce(r.deps)).toBe('self-corrected');
    expect(r.features()).toEqual(['voice-learn']);
    expect(r.be.called('tolvin_corrections')).toHaveLength(1);
    expect(r.be.settings.get('tolvin_last_selfcorrect')).toBe(String(NOW));
    expect(JSON.parse(r.be.settings.get('tolvin_profile')!)).toMatchObject({ style: 'Warm.', trained_at: NOW });
    expect(r.shown).toHaveLength(1);
    expect(r.logs).toEqual([LOG_SELF_CORRECTED]);
    expect(r.be.called('save_memories')).toHaveLength(0);
  });

  it.each([
    ['no profile', null],
    ['a profile 25 hours old', trained(25)],
    ['a profile without a training time', { style: 'x' }],
  ])('learns voice then facts with %s', async (_what, profile) => {
    const r = rig({ profile });
    expect(await autoLearnOnce(r.deps)).toBe('learned');
    expect(r.features()).toEqual(['voice-learn', 'memory-extract']);
    expect(r.be.called('tolvin_stats')).toHaveLength(0);
    expect(r.be.settings.has('tolvin_last_selfcorrect')).toBe(false);
    expect(r.logs).toEqual([LOG_AUTO_LEARNED, 'DuriDeda: Tolvin auto-captured 1 new fact(s)']);
    expect(r.be.called('memories_needing_embedding')).toHaveLength(1);
  });

  it.each([
    ['learning switched off', { settings: { tolvin_autolearn: '0' } }, 'skipped'],
    ['learning never switched on', { settings: { tolvin_autolearn: '' } }, 'skipped'],
    ['the assistant not ready', { ready: false }, 'skipped'],
    ['a fresh profile on target', { profile: trained(2), handlers: { tolvin_stats: () => ({ ...lowGrade, recent_score: 0.9 }) } }, 'fresh'],
    ['a fresh profile corrected 2 hours ago', { profile: trained(2), settings: { tolvin_last_selfcorrect: String(NOW - 2 * HOUR_MS) } }, 'fresh'],
    [
      'figures that cannot be read',
      {
        profile: trained(2),
        handlers: {
          tolvin_stats: () => {
            throw new Error('store locked');
          },
        },
      },
      'fresh',
    ],
  ])('does nothing with %s', async (_what, opts, outcome) => {
    const r = rig(opts);
    expect(await autoLearnOnce(r.deps)).toBe(outcome);
    expect(r.features()).toEqual([]);
    expect(r.be.called('set_setting')).toHaveLength(0);
  });

  it('logs a failed fact capture and keeps the new profile', async () => {
    const r = rig({ chat: (req) => (req.feature === 'voice-learn' ? VOICE : 'no facts at all') });
    expect(await autoLearnOnce(r.deps)).toBe('learned');
    expect(r.be.settings.get('tolvin_profile')).toContain('Warm.');
    expect(r.logs[0]).toBe(LOG_AUTO_LEARNED);
    expect(r.logs[1]).toContain("couldn't find facts");
    expect(r.be.called('save_memories')).toHaveLength(0);
  });

  it.each([
    ['too little sent mail', { handlers: { tolvin_sent_sample: () => samples(2) } }, 'Not enough sent mail'],
    ['a failing model', { chat: () => new Error('llm error: 401 Unauthorized') }, '401'],
  ])('only logs %s and stores nothing', async (_what, opts, text) => {
    const r = rig({ profile: trained(30), ...opts });
    expect(await autoLearnOnce(r.deps)).toBe('failed');
    expect(r.be.settings.has('tolvin_profile')).toBe(false);
    expect(r.shown).toHaveLength(0);
    expect(r.logs).toHaveLength(1);
    expect(r.logs[0]).toContain(text);
  });
});

describe('message embedding job', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A queue of `pending` messages handed out in batches.
  function queue(pending: number, opts: Partial<Parameters<typeof rig>[0]> = {}) {
    let left = pending;
    const r = rig({
      ...opts,
      handlers: {
        messages_needing_embedding: (a) =>
          Array.from({ length: Math.min(left, a.limit as number) }, (_, i) => [i + 1, `mail ${i}`]),
        ai_embed: (a) => (a.texts as string[]).map(() => [0.5]),
        set_message_embedding: () => void left--,
      },
    });
    return { ...r, jobs: makeAssistantJobs(r.deps) };
  }

  it('embeds in batches of 64 with 700 ms between them and stops at a batch that embeds nothing', async () => {
    const q = queue(100);
    const run = q.jobs.embeddingBackfill(24);
    await vi.advanceTimersByTimeAsync(0);
    expect(q.be.called('messages_needing_embedding')).toHaveLength(1);
    expect(q.be.called('messages_needing_embedding')[0]!.args).toEqual({ limit: 64 });
    await vi.advanceTimersByTimeAsync(699);
    expect(q.be.called('messages_needing_embedding')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(q.be.called('messages_needing_embedding')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(700);
    expect(await run).toBe(100);
    expect(q.be.called('messages_needing_embedding')).toHaveLength(3);
    // The empty batch asked for no vectors.
    expect(q.be.called('ai_embed')).toHaveLength(2);
  });

  it('runs at most the given number of batches', async () => {
    const q = queue(10_000);
    const run = q.jobs.embeddingBackfill(8);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await run).toBe(8 * 64);
    expect(q.be.called('messages_needing_embedding')).toHaveLength(8);
  });

  it('ignores a start while a run is going, and runs again afterwards', async () => {
    const q = queue(200);
    const first = q.jobs.embeddingBackfill(24);
    expect(await q.jobs.embeddingBackfill(24)).toBeUndefined();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await first).toBe(200);
    const asked = q.be.called('messages_needing_embedding').length;
    const second = q.jobs.embeddingBackfill(24);
    await vi.advanceTimersByTimeAsync(0);
    expect(await second).toBe(0);
    expect(q.be.called('messages_needing_embedding')).toHaveLength(asked + 1);
  });

  it('does nothing when the assistant is not ready', async () => {
    const q = queue(50, { ready: false });
    expect(await q.jobs.embeddingBackfill(24)).toBe(0);
    expect(q.be.calls).toHaveLength(0);
  });

  it('ignores a second automatic learning run while one is going', async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((res) => (release = res));
    const r = rig({ handlers: { tolvin_sent_sample: () => held.then(() => samples(5)) } });
    const jobs = makeAssistantJobs(r.deps);
    const first = jobs.voiceRelearn();
    await vi.advanceTimersByTimeAsync(0);
    expect(await jobs.voiceRelearn()).toBeUndefined();
    release();
    expect(await first).toBe('learned');
    expect(r.be.called('tolvin_sent_sample')).toHaveLength(2);
  });
});
