// What the assistant page shows before the page itself: the relay's usage meter and the deep
// synchronisation runner.
import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, until, type Answer, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

function answers(settings: Record<string, string>, extra: Record<string, Answer> = {}) {
  return {
    client_log: () => null,
    get_setting: (a: Record<string, unknown>) => settings[a.key as string] ?? null,
    set_setting: () => null,
    list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }],
    list_messages: () => [],
    count_inbox_unread: () => 0,
    ...extra,
  };
}

const listeners = (h: Harness, event: string) =>
  h.page.evaluate(
    (e) =>
      (window as unknown as { __qdListeners: Map<string, Set<unknown>> }).__qdListeners.get(e)
        ?.size ?? 0,
    event,
  );

describe.skipIf(skip !== null)('assistant page in Chromium', () => {
  it('runs a deep sync from its button with progress, then reloads and unsubscribes', async () => {
    let finish: (n: number) => void = () => {};
    let fail: (e: Error) => void = () => {};
    h = await open({
      answers: answers(
        {},
        {
          deep_sync: () =>
            new Promise((resolve, reject) => {
              finish = resolve;
              fail = reject;
            }),
        },
      ),
    });
    await h.page.locator('[data-account="1"]').waitFor();
    await h.page.getByText('voice · memory · autonomy · rules, notes & contacts').click();
    await h.page.getByRole('heading', { name: '✦ QDesk — your AI assistant' }).waitFor();
    const box = h.page.getByTestId('deep-sync');
    const button = box.getByRole('button');
    expect(await listeners(h, 'deep-sync-progress')).toBe(0);

    await button.click();
    await box.getByText('Starting deep sync…').waitFor();
    expect(await button.textContent()).toContain('Deep syncing…');
    expect(await button.isDisabled()).toBe(true);
    await until(() => h!.calls.some((c) => c.cmd === 'deep_sync'), 'the deep_sync call');
    expect(await listeners(h, 'deep-sync-progress')).toBe(1);
    // A second press while it runs starts nothing.
    await button.click({ force: true });
    expect(h.calls.filter((c) => c.cmd === 'deep_sync')).toHaveLength(1);

    await h.emit('deep-sync-progress', { account: 'Personal', folder: 'Sent', index: 1, total: 2 });
    await box.getByText('Syncing Personal · Sent (1/2)…').waitFor();
    await h.emit('deep-sync-progress', { done: true });
    await box.getByText('Finishing up…').waitFor();
    const loadsBefore = h.calls.filter((c) => c.cmd === 'list_accounts').length;
    const syncs = h.calls.filter((c) => c.cmd === 'sync_account').length;
    finish(12345);
    await box.getByText('Done — 12,345 messages mirrored locally.').waitFor();
    await until(
      () => h!.calls.filter((c) => c.cmd === 'list_accounts').length > loadsBefore,
      'the lists reloaded',
    );
    // Without synchronisation.
    await new Promise((r) => setTimeout(r, 200));
    expect(h.calls.filter((c) => c.cmd === 'sync_account')).toHaveLength(syncs);
    expect(await listeners(h, 'deep-sync-progress')).toBe(0);
    expect(await button.isDisabled()).toBe(false);
    await h.screenshot('browser-assistant-deep-sync');
    // The status clears 4 s later.
    await box.getByText('Done — 12,345 messages mirrored locally.').waitFor({ state: 'detached' });

    await button.click();
    await until(() => h!.calls.filter((c) => c.cmd === 'deep_sync').length === 2, 'a second run');
    fail(new Error('the store is locked'));
    await box.getByText('Deep sync failed: the store is locked').waitFor();
    expect(await listeners(h, 'deep-sync-progress')).toBe(0);
  });

  it.each([
    ['relay by default', {}, 1],
    ['relay chosen', { ai_provider: 'relay' }, 1],
    ['another provider', { ai_provider: 'anthropic' }, 0],
  ])('shows the usage meter for %s', async (_what, settings, shown) => {
    h = await open({
      answers: answers(settings, {
        ai_usage: () => ({ monthSpendMicros: 8_500_000, capMicros: 10_000_000, overCap: false }),
      }),
    });
    await h.page.locator('[data-account="1"]').waitFor();
    await h.page.getByText('voice · memory · autonomy · rules, notes & contacts').click();
    await h.page.getByTestId('deep-sync').waitFor();
    if (shown) {
      await h.page.getByText('AI included with your plan').waitFor();
      expect(await h.page.locator('[data-state]').getAttribute('data-state')).toBe('warn');
      expect(await h.page.getByText('$8.50').count()).toBe(1);
    } else {
      await until(() => h!.calls.some((c) => c.args.key === 'ai_provider'), 'the provider read');
      await new Promise((r) => setTimeout(r, 200));
      expect(await h.page.getByText('AI included with your plan').count()).toBe(0);
      expect(h.calls.some((c) => c.cmd === 'ai_usage')).toBe(false);
    }
  });

  it('hides the usage meter while its command is unimplemented', async () => {
    h = await open({ answers: answers({}) });
    await h.page.locator('[data-account="1"]').waitFor();
    await h.page.getByText('voice · memory · autonomy · rules, notes & contacts').click();
    await h.page.getByTestId('deep-sync').waitFor();
    await until(() => h!.calls.some((c) => c.cmd === 'ai_usage'), 'the usage read');
    await new Promise((r) => setTimeout(r, 200));
    expect(await h.page.getByText('AI included with your plan').count()).toBe(0);
  });
});
