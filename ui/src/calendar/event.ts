// The event and calendar records as the calendar commands answer them, and the rules that
// read them.
import type { CalendarDto, EventDto } from '../shared/contract';

export type { CalendarDto, EventDto };

export const DAY_S = 86_400;

export const isLocalCalendar = (url: string) => url.startsWith('durideda://');

// Only these are on Google: a local calendar's event is moved with the local command alone.
export const isGoogleEvent = (ev: Pick<EventDto, 'cal_url' | 'uid'>) =>
  !!ev.cal_url && !isLocalCalendar(ev.cal_url) && !!ev.uid;

// An all-day event is stored at 00:00 UTC of its date; on screen it covers that date in the
// computer's zone, which west of Greenwich would otherwise be the day before.
export function shownSpan(ev: Pick<EventDto, 'start_ts' | 'end_ts' | 'all_day'>): [number, number] {
  if (!ev.all_day) return [ev.start_ts, ev.end_ts];
  const localOf = (ts: number) => {
    const d = new Date(ts * 1000);
    return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()).getTime() / 1000;
  };
  return [localOf(ev.start_ts), localOf(ev.end_ts)];
}

function sameRecord(a: EventDto, b: EventDto): boolean {
  const keys = Object.keys(b) as (keyof EventDto)[];
  return keys.length === Object.keys(a).length && keys.every((k) => a[k] === b[k]);
}

// A new answer with each record that did not change kept as the object already shown, and the
// shown list itself when nothing changed: the grids and the panel then redraw only what did.
export function keepUnchanged(shown: EventDto[], next: EventDto[]): EventDto[] {
  if (shown.length === 0) return next;
  const byId = new Map(shown.map((e) => [e.id, e]));
  let same = shown.length === next.length;
  const out = next.map((e, i) => {
    const old = byId.get(e.id);
    if (old === undefined || !sameRecord(old, e)) {
      same = false;
      return e;
    }
    if (shown[i] !== old) same = false;
    return old;
  });
  return same ? shown : out;
}
