// The calendar screen under load, in Chromium with the fake bridge: a month of 2,000 events
// drawn, then the week shown and one block dragged. Prints the longest main-thread task of
// each step from the performance timeline (long tasks are those over 50 ms). A benchmark,
// not a test: it asserts nothing about time.
//
//     npm run build && npm run bench
import { loadavg } from 'node:os';
import { it } from 'vitest';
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
      cal_url: 'primary', description: '', meet_url: '', event_color: i % 7 ? '' : '#D50000',
    };
  });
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
  const events = monthOfEvents();
  const h = await open({
    initScript: LONG_TASKS,
    answers: {
      client_log: () => null, get_setting: () => null, set_setting: () => null, app_version: () => '0.1.4',
      list_accounts: () => [1, 2, 3].map((id) => ({ id, name: `A${id}`, email: `a${id}@example.com`, unread: 0 })),
      list_messages: () => [], count_inbox_unread: () => 0, list_signatures: () => [],
      gcal_connected: () => true, gcal_sync: () => 0, sync_email_invites: () => 0,
      list_events: (a) => events.filter((e) => e.start_ts >= (a.fromTs as number) && e.start_ts <= (a.toTs as number)),
      update_local_event: () => null, gcal_update_event: () => null,
    },
  });
  try {
    await until(() => h.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await h.page.evaluate(TAKE);
    await h.page.locator('[data-view=cal]').first().click();
    await h.page.locator('[data-testid=cal-month] [data-event]').first().waitFor();
    await h.page.waitForTimeout(500);
    const month = await h.page.evaluate(TAKE);

    await h.page.getByRole('button', { name: 'Week', exact: true }).click();
    const block = h.page.locator('[data-testid=cal-week] .block').nth(10);
    await block.waitFor();
    await h.page.waitForTimeout(500);
    const week = await h.page.evaluate(TAKE);
    const box = (await block.boundingBox())!;
    await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await h.page.mouse.down();
    await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 60, { steps: 20 });
    await h.page.mouse.up();
    await until(() => h.calls.some((c) => c.cmd === 'gcal_update_event'), 'the drop');
    await h.page.waitForTimeout(500);
    const drag = await h.page.evaluate(TAKE);
    const line = (name: string, l: number[]) =>
      `${name}: ${l.length} long tasks, longest ${l.length ? Math.max(...l).toFixed(0) : '< 50'} ms`;
    console.log(
      [
        `calendar screen, ${EVENTS} events in the month, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`,
        line('month drawn', month),
        line('week drawn', week),
        line('a block dragged and dropped', drag),
      ].join('\n'),
    );
  } finally {
    await h.close();
  }
});
