import { afterEach, describe, expect, it } from 'vitest';
import { message as baseMessage, open, ready, until, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const todo = (id: number, over: Record<string, unknown> = {}) =>
  baseMessage(id, { seen: false, subject: `Question ${id}`, ...over });

// The back end of a to-dos screen: `todos` listed as inbox and to-dos, settings from `settings`.
function answers(
  todos: ReturnType<typeof todo>[],
  opts: { settings?: Record<string, string>; labels?: Record<number, string>; drafts?: number[] } = {},
) {
  return {
    client_log: () => null,
    get_setting: (a: Record<string, unknown>) => opts.settings?.[String(a.key)] ?? null,
    set_setting: () => null,
    app_version: () => '0.1.4',
    list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: todos.length }],
    list_messages: (a: Record<string, unknown>) => (a.folder === 'INBOX' ? todos : []),
    list_todos: () => todos,
    count_inbox_unread: () => todos.length,
    list_todo_hidden: () => [],
    list_auto_drafts: () =>
      (opts.drafts ?? []).map((uid) => ({ account_id: 1, folder: 'INBOX', uid, draft_text: `Prepared ${uid}` })),
    triage_todos: () =>
      Object.entries(opts.labels ?? {}).map(([id, label]) => ({ id: Number(id), label, reason: '' })),
    ai_has_key: () => false,
  };
}

const rowIds = async (h: Harness) =>
  h.page.locator('[data-row]').evaluateAll((rows) => rows.map((r) => Number(r.getAttribute('data-row'))));

describe.skipIf(skip !== null)('the to-dos screen in Chromium', () => {
  it('triage puts action rows first and folds the FYI rows under a header that opens and closes', async () => {
    const todos = [todo(1), todo(2), todo(3), todo(4)];
    h = await open({
      answers: answers(todos, { settings: { triage_enabled: '1', agent_name: 'Iris' }, labels: { 1: 'fyi', 3: 'fyi', 2: 'todo' } }),
    });
    const header = h.page.getByTestId('fyi-header');
    await header.waitFor();
    expect(await header.textContent()).toBe('✦ 2 FYI you can skip ▸');
    expect(await header.getAttribute('title')).toBe(
      'Iris thinks these are FYI — receipts, newsletters and senders you usually skip. Click to show.',
    );
    expect(await rowIds(h)).toEqual([2, 4]);
    await h.screenshot('browser-todos-fyi-closed');
    await header.click();
    await h.page.locator('[data-testid=fyi-header][aria-expanded=true]').waitFor();
    await h.page.locator('[data-row="3"]').waitFor();
    expect(await rowIds(h)).toEqual([2, 4, 1, 3]);
    expect(await header.textContent()).toBe('✦ 2 FYI you can skip ▾');
    expect(await header.getAttribute('title')).toMatch(/Click to hide\.$/);
    await header.press('Enter');
    await h.page.locator('[data-row="3"]').waitFor({ state: 'detached' });
    expect(await rowIds(h)).toEqual([2, 4]);
  });

  it('every to-do FYI: only the "Nothing needs action" line and the closed header', async () => {
    const todos = [todo(1), todo(2), todo(3)];
    h = await open({ answers: answers(todos, { settings: { triage_enabled: '1' }, labels: { 1: 'fyi', 2: 'fyi', 3: 'fyi' } }) });
    await h.page.getByTestId('nothing-needs-action').waitFor();
    expect(await h.page.getByTestId('nothing-needs-action').textContent()).toBe('Nothing needs action — 3 FYI below.');
    expect(await h.page.getByTestId('fyi-header').textContent()).toBe('✦ 3 FYI you can skip ▸');
    expect(await rowIds(h)).toEqual([]);
    await h.screenshot('browser-todos-all-fyi');
  });

  it('the strip counts candidates, leaves out machine senders and prepared rows, and switches triage', async () => {
    const todos = [
      todo(1),
      todo(2, { from_addr: 'noreply@shop.example', name: 'Shop' }),
      todo(3, { subject: 'Your receipt from Shop' }),
      todo(4),
      todo(5),
    ];
    h = await open({ answers: answers(todos, { drafts: [5] }) });
    const prepare = h.page.getByTestId('prepare-replies');
    // Row 5's prepared reply is in: the strip counts without it.
    await h.page.locator('[data-row="5"] .ready').waitFor();
    await expect.poll(() => prepare.textContent()).toBe('✦ Prepare replies (2)');
    expect(await prepare.isEnabled()).toBe(true);
    expect(await h.page.locator('.strip').textContent()).toContain('5 to-dos — emails you marked unread to follow up.');

    const triage = h.page.getByTestId('auto-triage');
    expect(await triage.textContent()).toBe('✦ Auto-triage');
    expect(await triage.getAttribute('aria-pressed')).toBe('false');
    await triage.click();
    await until(() => h!.calls.some((c) => c.cmd === 'triage_todos'), 'a triage run');
    expect(await triage.textContent()).toBe('Auto-triage on');
    expect(await triage.getAttribute('aria-pressed')).toBe('true');
    expect(h.calls.find((c) => c.cmd === 'set_setting' && c.args.key === 'triage_enabled')?.args.value).toBe('1');
    await h.screenshot('browser-todos-strip');
  });

  it('with every to-do prepared the button offers nothing and is disabled', async () => {
    h = await open({ answers: answers([todo(1), todo(2)], { drafts: [1, 2] }) });
    const prepare = h.page.getByTestId('prepare-replies');
    await h.page.locator('[data-row="2"] .ready').waitFor();
    expect(await prepare.textContent()).toBe('✦ Prepare replies');
    expect(await prepare.isDisabled()).toBe(true);
  });

  it('a run drafts each candidate, shows its progress, stores the drafts and badges the rows', async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const base = answers([todo(1), todo(2, { from_addr: 'no-reply@shop.example' }), todo(3)], {
      settings: { ai_provider: 'ollama', agent_name: 'Iris' },
    });
    h = await open({
      answers: {
        ...base,
        get_message: (a) => todo(Number(a.id), { body_text: `Body of ${a.id}` }),
        list_memories: () => [],
        ai_chat: async () => {
          await gate;
          return { text: 'Thanks, I will confirm by Friday.\n\nBest regards,' };
        },
        save_auto_draft: () => null,
      },
    });
    const prepare = h.page.getByTestId('prepare-replies');
    const shows = (text: string) =>
      h!.page.waitForFunction((t) => document.querySelector('[data-testid=prepare-replies]')?.textContent === t, text);
    await shows('✦ Prepare replies (2)');
    await prepare.click();
    await shows('Preparing 1/2…');
    expect(await prepare.isDisabled()).toBe(true);
    await h.screenshot('browser-todos-preparing');
    release();
    await h.page.getByText('Iris prepared 2 replies — open a to-do to review.').waitFor();
    await h.page.locator('[data-row="3"] .ready').waitFor();
    expect(await h.page.locator('[data-row="1"] .ready').count()).toBe(1);
    expect(await h.page.locator('[data-row="2"] .ready').count()).toBe(0);
    expect(await prepare.textContent()).toBe('✦ Prepare replies');
    const saved = h.calls.filter((c) => c.cmd === 'save_auto_draft').map((c) => [c.args.uid, c.args.draftText]);
    expect(saved).toEqual([
      [1, 'Thanks, I will confirm by Friday.\n\nBest regards,'],
      [3, 'Thanks, I will confirm by Friday.\n\nBest regards,'],
    ]);
    const thread = h.calls.find((c) => c.cmd === 'ai_chat')!.args;
    expect(JSON.stringify(thread)).toContain('Body of 1');
  });

  it('a prepared reply shows on its row and the reading pane offers to review it', async () => {
    h = await open({ answers: answers([todo(1), todo(2)], { drafts: [2], settings: { agent_name: 'Iris' } }) });
    const badge = h.page.locator('[data-row="2"] .ready');
    await badge.waitFor();
    expect(await badge.textContent()).toBe('✦ Reply ready');
    expect(await badge.getAttribute('title')).toBe('Iris prepared a reply — open to review');
    expect(await h.page.locator('[data-row="1"] .ready').count()).toBe(0);
    await h.page.locator('[data-row="2"]').click();
    const review = h.page.getByRole('button', { name: '✦ Review reply' });
    await review.waitFor();
    expect(await review.getAttribute('title')).toBe('Iris prepared a reply — review, edit and send it');
    await h.screenshot('browser-todos-reply-ready');
  });
});

describe.skipIf(skip !== null)('the to-dos list filling in Chromium', () => {
  it('draws a first page, reads the rest once it is on screen, and the End key waits for the last to-do', async () => {
    const todos = Array.from({ length: 450 }, (_, i) => todo(i + 1));
    let release: (() => void) | null = null;
    let rowsWhenRestAsked = -1;
    h = await open({
      answers: {
        ...answers(todos),
        // The synchronising reload that follows the first load stays pending: its own first
        // page, read whenever the fake's synchronisation answers, would come among the reads
        // counted here.
        sync_account: () => new Promise(() => undefined),
        list_todos: async (a: Record<string, unknown>) => {
          const limit = Number(a.limit);
          if (limit > 200) {
            rowsWhenRestAsked = await h!.page.locator('[data-row]').count();
            await new Promise<void>((r) => (release = r));
          }
          return todos.slice(0, limit);
        },
      },
    });
    const strip = h.page.locator('.strip');
    await h.page.locator('[data-row="1"]').waitFor();
    await until(() => release !== null, 'the rest asked for');
    const limits = h.calls.filter((c) => c.cmd === 'list_todos').map((c) => c.args.limit);
    expect(limits).toEqual([200, 2000]);
    expect(rowsWhenRestAsked).toBeGreaterThan(0);
    // The first page alone: its count is a floor, the sidebar shows none.
    expect(await strip.textContent()).toMatch(/^\s*200\+ to-dos — /);
    expect(await h.page.locator('[data-badge="todos"]').count()).toBe(0);
    await h.screenshot('browser-todos-first-page');
    // End before the rest: the selection goes to the last to-do once it is read.
    await h.page.locator('[data-row="1"]').click();
    await h.page.keyboard.press('End');
    release!();
    await h.page.locator('[data-row="450"]').waitFor();
    expect(await strip.textContent()).toMatch(/^\s*450 to-dos — /);
    expect(await h.page.locator('[data-badge="todos"]').textContent()).toBe('450');
    await h.page.locator('[data-row="450"][aria-selected="true"]').waitFor();
    await h.screenshot('browser-todos-whole-set');
  });

  it('says the count and the badge are a floor when the whole read stops at its limit', async () => {
    const todos = Array.from({ length: 2000 }, (_, i) => todo(i + 1));
    h = await open({ answers: { ...answers(todos), list_todos: (a: Record<string, unknown>) => todos.slice(0, Number(a.limit)) } });
    await h.page.locator('[data-row="1"]').waitFor();
    await until(() => h!.calls.some((c) => c.cmd === 'list_todos' && c.args.limit === 2000), 'the rest asked for');
    const badge = h.page.locator('[data-badge="todos"]');
    await expect.poll(() => badge.textContent()).toBe(`${(2000).toLocaleString()}+`);
    expect(await h.page.locator('.strip').textContent()).toMatch(/\+ to-dos — /);
  });
});
