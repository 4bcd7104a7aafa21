// The calendar screen under load, in Chromium with the fake bridge: a month of 2,000 events
// drawn, then the week shown and one block dragged. Prints the main-thread tasks over 50 ms
// of each step from the performance timeline, and from a trace the most thread time one task
// of the step took (its length without the waits a loaded machine adds). The fake bridge hands
// the answers as JSON text that the page parses, as the program does. A benchmark, not a
// test: it asserts nothing about time.
//
//     npm run build && npm run bench -- calendar
//
// With QD_TRACE=1 it also records a sampled script profile of each step and prints where the
// time of its long tasks went: self time by trace event (layout, style, compile, garbage
// collection, script) and by script function.
import { loadavg } from 'node:os';
import { it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { open, ready, until } from '../tests-browser/shared/harness';

const EVENTS = 2000;

function monthOfEvents() {
  const d = new Date();
  const first = new Date(d.getFullYear(), d.getMonth(), 1).getTime() / 1000;
  const days = new Date(d.getFullYear(), d.getMonth() + 1, 0).getDate();
  return Array.from({ length: EVENTS }, (_, i) => {
    const start = first + (i % days) * 86_400 + (7 + (i % 12)) * 3600 + (i % 4) * 900;
    return {
      id: i + 1, summary: `Event ${i + 1}`, start_ts: start, end_ts: start + 3600, location: i % 3 ? '' : 'Hall B',
      calendar: 'Work', all_day: i % 50 === 0, color: '#039BE5', account_id: (i % 3) + 1, uid: `g${i}`,
      cal_url: 'primary', description: '', meet_url: '', event_color: i % 7 ? '' : '#D50000', recurring: false,
    };
  });
}

interface TraceEvent {
  name: string;
  cat: string;
  ph: string;
  ts: number;
  dur?: number;
  tdur?: number;
  pid: number;
  tid: number;
  args?: { name?: string; data?: { functionName?: string; url?: string } };
}
interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
}
interface Profile {
  nodes: ProfileNode[];
  startTime: number;
  samples?: number[];
  timeDeltas?: number[];
}

const LONG_MS = 50;
const STEP_MARK = 'qd-step';
const STEP_END = 'qd-step-end';
const TRACE = !['', '0', 'false'].includes(process.env.QD_TRACE ?? '');

// A trace of one step, and with QD_TRACE a script profile: the trace gives each task's
// thread time, the page's own work, which the machine's load does not stretch the way it
// stretches the task's length.
class Recorder {
  private events: TraceEvent[] = [];
  private constructor(private cdp: CDPSession) {
    cdp.on('Tracing.dataCollected', (e) => this.events.push(...(e.value as unknown as TraceEvent[])));
  }
  static async start(page: Page): Promise<Recorder> {
    const cdp = await page.context().newCDPSession(page);
    const r = new Recorder(cdp);
    const categories = TRACE
      ? 'toplevel,devtools.timeline,disabled-by-default-devtools.timeline,v8,v8.execute,blink.user_timing'
      : 'toplevel,disabled-by-default-devtools.timeline,blink.user_timing';
    await cdp.send('Tracing.start', { categories, transferMode: 'ReportEvents' });
    if (TRACE) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    // Starting to record is a long task of its own: it ends before the step begins.
    await page.waitForTimeout(300);
    await page.evaluate((m) => performance.mark(m), STEP_MARK);
    await page.evaluate(TAKE);
    return r;
  }
  async stop(page: Page): Promise<{ cpu: number[]; summary: string }> {
    await page.evaluate((m) => performance.mark(m), STEP_END);
    const profile = TRACE ? ((await this.cdp.send('Profiler.stop')) as unknown as { profile: Profile }).profile : null;
    const done = new Promise((resolve) => this.cdp.once('Tracing.tracingComplete', resolve));
    await this.cdp.send('Tracing.end');
    await done;
    await this.cdp.detach();
    const tasks = mainTasks(this.events);
    return {
      cpu: tasks.map((t) => (t.tdur ?? t.dur!) / 1000),
      summary: profile ? summarise(this.events, tasks, profile) : '',
    };
  }
}

// The page's main thread: its spans, and its tasks from the step's start.
function mainSpans(events: TraceEvent[]): TraceEvent[] {
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  if (!main) return [];
  return events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
}
function mainTasks(events: TraceEvent[]): TraceEvent[] {
  const from = events.find((e) => e.name === STEP_MARK)?.ts ?? 0;
  // The trace's own flush at its end is no task of the page's.
  const to = events.find((e) => e.name === STEP_END)?.ts ?? Infinity;
  return mainSpans(events).filter((e) => e.name === 'RunTask' && e.ts >= from && e.ts < to);
}

const top = (m: Map<string, number>, n: number) =>
  [...m.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, n)
    .map(([k, us]) => `      ${(us / 1000).toFixed(1).padStart(7)} ms  ${k}`)
    .join('\n');

function add(m: Map<string, number>, k: string, us: number) {
  m.set(k, (m.get(k) ?? 0) + us);
}

// Where the time of the step's long tasks went: the self time of every trace event inside
// them, and the profile's samples that fall inside them by function.
function summarise(events: TraceEvent[], all: TraceEvent[], profile: Profile): string {
  const spans = mainSpans(events);
  const tasks = all.filter((e) => e.dur! > LONG_MS * 1000);
  const self = new Map<string, number>();
  for (const t of tasks) {
    const inside = spans.filter((e) => e.ts >= t.ts && e.ts + e.dur! <= t.ts + t.dur!);
    const stack: { end: number; key: string; self: number }[] = [];
    const close = (until: number) => {
      while (stack.length && stack[stack.length - 1]!.end <= until) {
        const s = stack.pop()!;
        add(self, s.key, s.self);
      }
    };
    for (const e of inside) {
      close(e.ts);
      const parent = stack[stack.length - 1];
      if (parent) parent.self -= e.dur!;
      const d = e.args?.data;
      const where = d?.url ? ` ${d.functionName ?? ''} ${d.url.replace(/^.*\//, '')}` : '';
      stack.push({ end: e.ts + e.dur!, key: `${e.name}${where}`, self: e.dur! });
    }
    close(Infinity);
  }
  const fns = new Map<string, number>();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  let at = profile.startTime;
  (profile.samples ?? []).forEach((id, i) => {
    const dt = profile.timeDeltas?.[i] ?? 0;
    at += dt;
    if (!tasks.some((t) => at >= t.ts && at <= t.ts + t.dur!)) return;
    const f = byId.get(id)!.callFrame;
    add(fns, `${f.functionName || '(anonymous)'} ${f.url.replace(/^.*\//, '')}:${f.lineNumber + 1}`, dt);
  });
  return [
    `    tasks over ${LONG_MS} ms in the trace: ${tasks.map((t) => (t.dur! / 1000).toFixed(0)).join(', ') || 'none'}`,
    '    self time by trace event:',
    top(self, 14),
    '    self time by script function (samples):',
    top(fns, 14),
  ].join('\n');
}

const LONG_TASKS = () => {
  const w = window as unknown as { __long: number[] };
  w.__long = [];
  new PerformanceObserver((l) => w.__long.push(...l.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
};
const TAKE = () => {
  const w = window as unknown as { __long: number[] };
  const out = [...w.__long];
  w.__long = [];
  return out;
};

it.skipIf(ready() !== null)('calendar: a month of 2,000 events and a week dragged', async () => {
  const byStart = monthOfEvents().sort((a, b) => a.start_ts - b.start_ts || a.id - b.id);
  const h = await open({
    initScript: LONG_TASKS,
    largeAnswersFetched: true,
    answers: {
      client_log: () => null, get_setting: () => null, set_setting: () => null, app_version: () => '0.1.4',
      list_accounts: () => [1, 2, 3].map((id) => ({ id, name: `A${id}`, email: `a${id}@example.com`, unread: 0 })),
      list_messages: () => [], count_inbox_unread: () => 0, list_signatures: () => [],
      gcal_connected: () => true, gcal_sync: () => 0, sync_email_invites: () => 0,
      // By start, as the store lists them.
      list_events: (a) => byStart.filter((e) => e.start_ts >= (a.fromTs as number) && e.start_ts <= (a.toTs as number)),
      update_local_event: () => null, gcal_update_event: () => null,
    },
  });
  const traces: string[] = [];
  const step = async (name: string, act: () => Promise<void>) => {
    const rec = await Recorder.start(h.page);
    await act();
    await h.page.waitForTimeout(500);
    const long = await h.page.evaluate(TAKE);
    const { cpu, summary } = await rec.stop(h.page);
    if (summary) traces.push(`  ${name}:\n${summary}`);
    const tasks = long.length ? ` (${long.map((t) => t.toFixed(0)).join(', ')} ms)` : '';
    const longest = long.length ? `${Math.max(...long).toFixed(0)} ms` : `< ${LONG_MS} ms`;
    return (
      `${name}: ${long.length} long tasks, longest ${longest}${tasks}; ` +
      `the most thread time in one task ${Math.max(0, ...cpu).toFixed(0)} ms`
    );
  };
  try {
    await until(() => h.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    // Playwright's own script enters the page with its first locator: before the first step,
    // so its compile is not counted as the screen's.
    await h.page.locator('[data-view=cal]').first().waitFor();
    await h.page.evaluate(TAKE);
    const month = await step('month drawn', async () => {
      await h.page.locator('[data-view=cal]').first().click();
      await h.page.locator('[data-testid=cal-month] [data-event]').first().waitFor();
    });
    const block = h.page.locator('[data-testid=cal-week] .block').nth(10);
    const week = await step('week drawn', async () => {
      // Not by role: Playwright would work out the name of every button on the page (the
      // Upcoming panel's 2,000) on the page's thread, inside the step.
      await h.page.locator('[role=group][aria-label=View] button', { hasText: 'Week' }).click();
      await block.waitFor();
    });
    const drag = await step('a block dragged and dropped', async () => {
      const box = (await block.boundingBox())!;
      await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await h.page.mouse.down();
      await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 60, { steps: 20 });
      await h.page.mouse.up();
      await until(() => h.calls.some((c) => c.cmd === 'gcal_update_event'), 'the drop');
    });
    await h.screenshot('bench-cal-week');
    console.log(
      [
        `calendar screen, ${EVENTS} events in the month, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`,
        month,
        week,
        drag,
        ...traces,
      ].join('\n'),
    );
  } finally {
    await h.close();
  }
});
