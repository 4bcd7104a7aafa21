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
    // The deep-sync box sits in the writing-style section.
    await h.page.getByRole('button', { name: /My writing style/ }).click();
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
    const stats = h.calls.filter((c) => c.cmd === 'account_stats').length;
    finish(12345);
    await box.getByText('Done — 12,345 messages mirrored locally.').waitFor();
    await until(
      () => h!.calls.filter((c) => c.cmd === 'list_accounts').length > loadsBefore,
      'the lists reloaded',
    );
    // Without synchronisation: a reload that syncs asks for the account figures only after the
    // sync, so once they are asked for no sync can follow.
    await until(() => h!.calls.filter((c) => c.cmd === 'account_stats').length > stats, 'the figures reloaded');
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
    await h.page.getByRole('button', { name: /My writing style/ }).click();
    await h.page.getByTestId('deep-sync').waitFor();
    if (shown) {
      await h.page.getByText('AI included with your plan').waitFor();
      expect(await h.page.locator('[data-state]').getAttribute('data-state')).toBe('warn');
      expect(await h.page.getByText('$8.50').count()).toBe(1);
    } else {
      await until(() => h!.calls.some((c) => c.args.key === 'ai_provider'), 'the provider read');
      // The panel shows the chosen provider; the meter would have been drawn with it.
      await h.page.locator('[data-provider="anthropic"][aria-pressed="true"]').waitFor();
      await h.settle();
      expect(await h.page.getByText('AI included with your plan').count()).toBe(0);
      expect(h.calls.some((c) => c.cmd === 'ai_usage')).toBe(false);
    }
  });

  it('hides the usage meter while its command is unimplemented', async () => {
    h = await open({ answers: answers({}) });
    await h.page.locator('[data-account="1"]').waitFor();
    await h.page.getByText('voice · memory · autonomy · rules, notes & contacts').click();
    await h.page.getByRole('button', { name: /My writing style/ }).click();
    await h.page.getByTestId('deep-sync').waitFor();
    await until(() => h!.calls.some((c) => c.cmd === 'ai_usage'), 'the usage read');
    // Its refusal has reached the page.
    await h.settle();
    expect(await h.page.getByText('AI included with your plan').count()).toBe(0);
  });

  const settingWrites = (h: Harness, key: string) =>
    h.calls.filter((c) => c.cmd === 'set_setting' && c.args.key === key).map((c) => c.args.value);

  async function openPage(h: Harness) {
    await h.page.locator('[data-account="1"]').waitFor();
    await h.page.getByText('voice · memory · autonomy · rules, notes & contacts').click();
    await h.page.getByTestId('assistant-panel').waitFor();
  }

  it('shows the week over every account and the notes link, and closes back to the inbox', async () => {
    let notesOn = true;
    h = await open({
      answers: answers(
        { ai_provider: 'ollama' },
        {
          account_stats: () => [
            { account_id: 1, inbox_total: 1200, unread: 7, sent_total: 300, received_7d: 41, sent_7d: 12 },
            { account_id: 2, inbox_total: 34, unread: 2, sent_total: 5, received_7d: 3, sent_7d: 1 },
          ],
          joplin_connected: () => notesOn,
          list_memories: () => [],
        },
      ),
      viewport: { width: 940, height: 600 },
    });
    await openPage(h);
    const figure = (label: string) =>
      h!.page.locator('.figures.small > div', { hasText: label }).locator('strong').textContent();
    await expect.poll(() => figure('received / wk')).toBe('44');
    expect(await figure('sent / wk')).toBe('13');
    expect(await figure('unread')).toBe('9');
    expect(await figure('stored')).toBe('1,539');
    const notes = h.page.locator('[data-link=notes]');
    await expect.poll(() => notes.locator('strong').textContent()).toBe('Notes → · connected ✓');
    expect(await notes.locator('span').textContent()).toBe('Save emails to notes; QDesk can draw on them.');
    await h.screenshot('browser-assistant-page');

    await h.page.getByRole('button', { name: 'Close', exact: true }).click();
    await h.page.locator('main[data-view=mail]').waitFor();
    await h.page.getByTestId('mail-list').getByRole('heading', { name: 'All inboxes' }).waitFor();

    // Asked again on the next opening.
    notesOn = false;
    await openPage(h);
    await expect.poll(() => h!.page.locator('[data-link=notes] strong').textContent()).toBe('Notes →');
    expect(h.calls.filter((c) => c.cmd === 'joplin_connected')).toHaveLength(2);
  });

  it('saves ollama at once, and asks openai for a key before saving anything', async () => {
    const keys = new Set<string>();
    h = await open({
      answers: answers(
        { ai_provider: 'anthropic' },
        {
          ai_has_key: (a) => keys.has(a.provider as string),
          ai_set_key: (a) => void keys.add(a.provider as string),
          list_memories: () => [],
          tolvin_stats: () => ({ drafts: 0, edited: 0, recent_score: 0, prev_score: 0, avg_score: 0, target_score: 6 }),
        },
      ),
    });
    await openPage(h);
    const editor = h.page.getByTestId('provider-editor');
    await editor.waitFor();

    await editor.locator('[data-provider="ollama"]').click();
    await until(() => settingWrites(h!, 'ai_provider').includes('ollama'), 'ollama saved');
    expect(settingWrites(h, 'ai_model')).toEqual(['llama3.2']);
    await h.page.getByText('✦ Runs models on your machine — no key, fully private').waitFor();
    expect(await editor.getByPlaceholder('Paste your API key').count()).toBe(0);
    await h.screenshot('browser-assistant-ollama');
    await h.page.getByRole('button', { name: 'Done — collapse' }).click();
    await h.page.getByTestId('connection').getByText('Ollama (local, offline) · llama3.2').waitFor();

    await h.page.getByRole('button', { name: 'Change' }).click();
    await editor.locator('[data-provider="openai"]').click();
    const key = editor.getByPlaceholder('Paste your API key');
    await key.waitFor();
    await until(() => h!.calls.some((c) => c.cmd === 'ai_has_key' && c.args.provider === 'openai'), 'the key check');
    // Its answer (no key) has reached the page; the writes after the key's save below show
    // that none came in between.
    await h.settle();
    expect(settingWrites(h, 'ai_provider')).toEqual(['ollama']);
    expect(await h.page.getByRole('button', { name: 'Done — collapse' }).count()).toBe(0);
    expect(await editor.getByRole('button', { name: 'Save', exact: true }).isDisabled()).toBe(true);

    await key.fill('sk-test-123');
    await editor.getByRole('button', { name: 'Save', exact: true }).click();
    await h.page.getByText('Key saved — now your active assistant.').waitFor();
    expect(h.calls.filter((c) => c.cmd === 'ai_set_key').map((c) => c.args)).toEqual([
      { provider: 'openai', key: 'sk-test-123' },
    ]);
    expect(settingWrites(h, 'ai_provider')).toEqual(['ollama', 'openai']);
    expect(settingWrites(h, 'ai_model')).toEqual(['llama3.2', 'gpt-4.1']);
    await h.page.getByTestId('connection').getByText('OpenAI · gpt-4.1 · key saved ✓').waitFor();
    // The key is never written where the page keeps settings.
    expect(h.calls.some((c) => c.cmd === 'set_setting' && JSON.stringify(c.args).includes('sk-test-123'))).toBe(false);
    await h.screenshot('browser-assistant-key-saved');
  });

  it('shows a failed key save as the error text and keeps the provider', async () => {
    h = await open({
      answers: answers(
        { ai_provider: 'openai' },
        {
          ai_has_key: () => false,
          ai_set_key: () => {
            throw new Error('Cannot create an item in a locked collection');
          },
        },
      ),
    });
    await openPage(h);
    const editor = h.page.getByTestId('provider-editor');
    await editor.getByPlaceholder('Paste your API key').fill('sk-x');
    await editor.getByRole('button', { name: 'Save', exact: true }).click();
    await h.page.getByText('Cannot create an item in a locked collection').waitFor();
    expect(settingWrites(h, 'ai_provider')).toEqual([]);
  });

  it('keeps the name, the switches and the memories', async () => {
    let memories = [
      { id: 1, category: 'price', subject: 'Acme', text: 'pays €4.20 a case', source: 'sent-mail' },
      { id: 2, category: 'fact', subject: '', text: '<b>not bold</b>', source: 'manual' },
    ];
    h = await open({
      answers: answers(
        { ai_provider: 'ollama', triage_enabled: '1' },
        {
          list_memories: () => memories,
          delete_memory: (a) => void (memories = memories.filter((m) => m.id !== a.id)),
          update_memory: (a) =>
            void (memories = memories.map((m) => (m.id === a.id ? { ...m, subject: a.subject as string, text: a.text as string } : m))),
          save_memories: (a) => {
            const items = a.items as { text: string; source: string; category: string; subject: string }[];
            memories = [...memories, ...items.map((it, i) => ({ id: 10 + i, ...it }))];
            return items.length;
          },
          memories_needing_embedding: () => [],
        },
      ),
    });
    await openPage(h);
    const name = h.page.getByPlaceholder('QDesk', { exact: true });
    await name.fill('  ');
    await name.blur();
    expect(settingWrites(h, 'agent_name')).toEqual([]);
    await name.fill('Ada');
    await name.blur();
    await h.page.getByRole('heading', { name: '✦ Ada — your AI assistant' }).waitFor();
    expect(settingWrites(h, 'agent_name')).toEqual(['Ada']);

    const sort = h.page.getByLabel('Sort my to-dos');
    expect(await sort.isChecked()).toBe(true);
    await sort.click();
    await until(() => settingWrites(h!, 'triage_enabled').includes('0'), 'triage off');
    await h.page.getByLabel('Self-review each draft').click();
    await until(() => settingWrites(h!, 'tolvin_selfcritique').includes('1'), 'self-review on');

    await h.page.getByRole('button', { name: /What Ada remembers/ }).click();
    // Text from the store shows as text.
    await h.page.getByText('<b>not bold</b>').waitFor();
    expect(await h.page.locator('[data-memory="2"] b').count()).toBe(0);
    await h.page.locator('[data-group="you"]').waitFor();
    await h.page.locator('[data-group="price"]').getByText('pays €4.20 a case').waitFor();

    // "✎" puts the cursor in the field, at its end; Escape cancels the edit.
    await h.page.locator('[data-memory="1"]').getByRole('button', { name: 'Edit this fact' }).click();
    const edit = h.page.getByRole('textbox', { name: 'Edit this fact' });
    expect(await edit.inputValue()).toBe('Acme: pays €4.20 a case');
    await expect.poll(() => edit.evaluate((e) => e === document.activeElement)).toBe(true);
    await h.page.keyboard.type(' net');
    expect(await edit.inputValue()).toBe('Acme: pays €4.20 a case net');
    await h.page.keyboard.press('Escape');
    await edit.waitFor({ state: 'detached' });
    expect(h.calls.some((c) => c.cmd === 'update_memory')).toBe(false);
    await h.page.locator('[data-memory="1"]').getByRole('button', { name: 'Edit this fact' }).click();
    await edit.fill('Acme Foods: pays €4.40 a case from May');
    await edit.press('Control+Enter');
    await h.page.getByText('pays €4.40 a case from May').waitFor();
    expect(h.calls.find((c) => c.cmd === 'update_memory')!.args).toEqual({
      id: 1,
      subject: 'Acme Foods',
      text: 'pays €4.40 a case from May',
    });

    const teach = h.page.getByPlaceholder(/Or teach Ada a fact/);
    await teach.fill('Harbour Foods is a supplier');
    await teach.press('Enter');
    await h.page.getByText('Harbour Foods is a supplier').waitFor();
    expect(h.calls.find((c) => c.cmd === 'save_memories')!.args).toEqual({
      items: [{ category: 'fact', subject: '', text: 'Harbour Foods is a supplier', source: 'manual' }],
    });
    await until(() => h!.calls.some((c) => c.cmd === 'memories_needing_embedding'), 'the memories embedded');

    await h.page.locator('[data-memory="2"]').getByRole('button', { name: 'Forget this' }).click();
    await h.page.locator('[data-memory="2"]').waitFor({ state: 'detached' });
    await h.page.getByText('2 facts remembered.', { exact: false }).waitFor();
    await h.screenshot('browser-assistant-memories');
  });
});

