// The new-mail notice: its texts, the chime and the notification.
import type { NewMailPayload } from '../shared/ipc';

export interface NoticeText {
  title: string;
  body: string;
}

export function noticeText(p: NewMailPayload): NoticeText {
  const first = p.items?.[0];
  if (p.count > 1) {
    return {
      title: `${p.count} new emails`,
      body: first ? `${first.from}: ${first.subject} · +${p.count - 1} more` : p.account,
    };
  }
  return {
    title: first?.from || 'New email',
    body: first ? first.subject : p.account,
  };
}

// Whether the notice shows: never when switched off or while the page has the focus.
export function noticeWanted(notifySetting: string | null, hasFocus: boolean): boolean {
  return notifySetting !== '0' && !hasFocus;
}

type AudioCtor = new () => AudioContext;
let audio: AudioContext | null = null;

// Two short sine tones, 880 Hz then 1320 Hz 0.12 s later; silent where there is no audio.
export function playChime(ctor: AudioCtor | undefined = audioCtor()): boolean {
  if (!ctor) return false;
  try {
    audio ??= new ctor();
    const ctx = audio;
    const t0 = ctx.currentTime;
    for (const [freq, offset] of [
      [880, 0],
      [1320, 0.12],
    ] as const) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      const start = t0 + offset;
      osc.type = 'sine';
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(0.07, start + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.22);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(start);
      osc.stop(start + 0.24);
    }
    return true;
  } catch {
    return false;
  }
}

function audioCtor(): AudioCtor | undefined {
  if (typeof window === 'undefined') return undefined;
  const w = window as unknown as { AudioContext?: AudioCtor; webkitAudioContext?: AudioCtor };
  return w.AudioContext ?? w.webkitAudioContext;
}
