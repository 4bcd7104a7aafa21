import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, until, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const accounts = [
  { id: 1, name: 'Personal', email: 'me@example.com', unread: 2 },
  { id: 2, name: 'Studio', email: 'studio@example.com', unread: 0 },
];

function base(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const settings: Record<string, string> = {};
  return {
    settings,
    answers: {
      client_log: () => null,
      get_setting: (a: Record<string, unknown>) => settings[a.key as string] ?? null,
      set_setting: (a: Record<string, unknown>) => {
        settings[a.key as string] = a.value as string;
        return null;
      },
      app_version: () => '0.1.4',
      list_accounts: () => [],
      list_messages: () => [],
      count_inbox_unread: () => 0,
      outreach_live: () => false,
      ...extra,
    },
  };
}

describe.skipIf(skip !== null)('shell in Chromium', () => {
  it('starts with its calls and shows the welcome page on a fresh store', async () => {
    const { answers } = base();
    h = await open({ answers });
    const calls = h.calls;
    await until(
      () => calls.some((c) => c.cmd === 'client_log' && c.args.msg === 'initialLoad ok on attempt 1'),
      'the initial load',
    );
    await h.page.getByText('＋ Add your inbox').waitFor();
    const names = new Set(calls.map((c) => c.cmd));
    for (const c of ['list_outbox', 'list_drafts', 'check_update', 'gcal_connected', 'list_accounts']) {
      expect(names, c).toContain(c);
    }
    expect(await h.page.locator('[data-testid=sync-state]').textContent()).toBe('Nothing synced — no inbox yet');
    // No account, nothing sending: Outreach is not flagged live.
    await until(() => calls.some((c) => c.cmd === 'outreach_live'), 'the outreach state');
    expect(await h.page.locator('[data-view=outreach] .live').count()).toBe(0);
    // The bundled face is what the page draws with.
    await h.page.evaluate(() => document.fonts.ready);
    expect(
      await h.page.evaluate(() => document.fonts.check('16px "Hanken Grotesk"')),
    ).toBe(true);
    await h.screenshot('browser-welcome');
  });

  it('flags Outreach live only while it sends, as the worker changes it', async () => {
    let live = true;
    const { answers } = base({ list_accounts: () => accounts, outreach_live: () => live });
    h = await open({ answers });
    const flag = h.page.locator('[data-view=outreach] .live');
    await flag.waitFor();
    expect(await flag.textContent()).toBe('✦ Live');
    // The last sequence ended: the worker says so and the flag goes.
    live = false;
    await h.emit('sequences-updated', null);
    await flag.waitFor({ state: 'detached' });
  });

  it('retries the initial load until the store answers', async () => {
    let tries = 0;
    const { answers } = base({
      list_accounts: () => {
        if (++tries < 3) throw new Error('store is not open yet');
        return accounts;
      },
    });
    h = await open({ answers });
    const calls = h.calls;
    await until(
      () => calls.some((c) => c.args.msg === 'initialLoad ok on attempt 3'),
      'the third try',
    );
    const log = calls.filter((c) => c.cmd === 'client_log').map((c) => c.args.msg);
    expect(log).toContain('loadInboxes failed: store is not open yet');
    expect(log.filter((m) => String(m).startsWith('initialLoad attempt'))).toEqual([
      'initialLoad attempt 1',
      'initialLoad attempt 2',
      'initialLoad attempt 3',
    ]);
  });

  it('writes the sidebar width once per drag and resets it on a double-click', async () => {
    const { answers, settings } = base({ list_accounts: () => accounts });
    h = await open({ answers });
    const divider = h.page.getByTestId('sidebar-divider');
    await divider.waitFor();
    const box = (await divider.boundingBox())!;
    const y = box.y + 200;
    await h.page.mouse.move(box.x + box.width / 2, y);
    await h.page.mouse.down();
    for (const x of [260, 300, 350, 500, 320]) await h.page.mouse.move(x, y, { steps: 3 });
    await h.page.mouse.up();
    const calls = h.calls;
    await until(() => calls.some((c) => c.cmd === 'set_setting'), 'the width write');
    const writes = () => calls.filter((c) => c.cmd === 'set_setting' && c.args.key === 'sidebar_w');
    expect(writes().map((c) => c.args.value)).toEqual(['320']);
    await divider.dblclick();
    await until(() => writes().length >= 2, 'the reset write');
    expect(writes().map((c) => c.args.value)).toEqual(['320', '236']);
    expect(settings.sidebar_w).toBe('236');
    await h.screenshot('browser-accounts');
  });

  it('replaces one toast by the next', async () => {
    const { answers } = base({
      list_accounts: () => accounts,
      list_outbox: () => [],
      check_update: () => null,
    });
    h = await open({ answers });
    await h.page.locator('[data-account="1"]').waitFor();
    // Subscriptions are set up in the background; emit until the reaction shows.
    const status = h.page.getByRole('status');
    await until(() => h!.calls.some((c) => c.cmd === 'gcal_connected'), 'start-up');
    for (let i = 0; i < 50 && !(await status.textContent())?.includes('sent ✓'); i++) {
      await h.emit('outbox-updated', null);
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(await status.textContent()).toContain('A scheduled message was sent ✓');
    await h.page.getByTestId('settings').click();
    await h.page.getByRole('button', { name: 'Check for updates' }).click();
    await h.page.getByText("You're on the latest version (0.1.4).").waitFor();
    expect(await status.textContent()).not.toContain('A scheduled message was sent');
    expect(await h.page.locator('[data-kind]').count()).toBe(1);
    await h.screenshot('browser-settings-updates');
  });

  it('demo mode calls nothing and shows the sample records', async () => {
    h = await open({ desktop: false });
    await h.page.locator('[data-account]').first().waitFor();
    expect(await h.page.locator('[data-account]').count()).toBe(6);
    expect(await h.page.evaluate(() => '__QUORDESK__' in window)).toBe(false);
    await h.screenshot('demo-todos');
    for (const view of ['mail', 'cal', 'agents']) {
      await h.page.locator(`[data-view=${view}]`).first().click();
      await h.screenshot(`demo-${view}`);
    }
    await h.page.getByTestId('settings').click();
    await h.screenshot('demo-settings');
    expect(h.calls).toEqual([]);
  });
});
