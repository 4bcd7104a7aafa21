import { afterEach, describe, expect, it } from 'vitest';
import { message as baseMessage, open, ready, until, type Harness } from '../shared/harness';
import { GONE_ELSEWHERE_MARK } from '../../src/shared/contract';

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

function message(id: number, subject: string, over: Record<string, unknown> = {}) {
  return baseMessage(id, { account_id: (id % 2) + 1, subject, seen: false, ...over });
}

function answers(inbox: ReturnType<typeof message>[], extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return {
    client_log: () => null,
    get_setting: () => null,
    set_setting: () => null,
    app_version: () => '0.1.4',
    list_accounts: () => accounts,
    list_messages: (a: Record<string, unknown>) =>
      a.folder === 'INBOX' ? inbox.slice(0, Number(a.limit)) : [],
    count_inbox_unread: () => inbox.filter((m) => !m.seen).length,
    ...extra,
  };
}

async function selectedRow(h: Harness) {
  return h.page.locator('.row.selected').getAttribute('data-row');
}

describe.skipIf(skip !== null)('mail lists in Chromium', () => {
  it('j and k walk conversations, not the rows they hide', async () => {
    const inbox = [
      message(1, 'Order 42'),
      message(2, 'RE: AW: Fwd:  Order  42'),
      message(3, 'Lunch'),
      message(4, 'Re: lunch'),
      message(5, 'Invoice'),
    ];
    h = await open({ answers: answers(inbox) });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="1"]').waitFor();
    await h.page.getByTestId('threading').click();
    // Five rows fold into three conversations.
    await expect.poll(() => h!.page.locator('.row').count()).toBe(3);
    await h.page.locator('[data-row="1"]').click();
    await h.page.keyboard.press('j');
    expect(await selectedRow(h)).toBe('3');
    await h.page.keyboard.press('j');
    await h.page.keyboard.press('j');
    expect(await selectedRow(h)).toBe('5');
    await h.page.keyboard.press('k');
    expect(await selectedRow(h)).toBe('3');
    await h.screenshot('browser-conversations');
  });

  it('a bulk action on a conversation row acts on every message of it', async () => {
    const inbox = [
      message(1, 'Order 42'),
      message(2, 'RE: AW: Fwd:  Order  42'),
      message(3, 'Lunch'),
      message(4, 'Re: order 42'),
    ];
    // The server's side: what it marked is what the next listing says.
    const marked = (refs: { uid: number }[]) => {
      for (const r of refs) inbox.find((m) => m.uid === r.uid)!.seen = true;
      return { done: refs.length, failed: [] };
    };
    h = await open({
      answers: answers(inbox, {
        mark_read_bulk: (a) => marked(a.refs as { uid: number }[]),
        account_stats: () => [],
      }),
    });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="1"]').waitFor();
    await h.page.getByTestId('threading').click();
    await expect.poll(() => h!.page.locator('.row').count()).toBe(2);
    await h.page.locator('[data-row="1"] button.check').click();
    await h.page.getByTestId('bulk-bar').getByRole('button', { name: 'Mark read' }).click();
    const calls = h.calls;
    await until(() => calls.some((c) => c.cmd === 'mark_read_bulk'), 'mark_read_bulk');
    const refs = calls.find((c) => c.cmd === 'mark_read_bulk')!.args.refs as { uid: number }[];
    expect(refs.map((r) => r.uid).sort()).toEqual([1, 2, 4]);
    // The conversation's row shows no unread message left.
    await expect.poll(() => h!.page.locator('[data-row="1"].unread').count()).toBe(0);
    await h.screenshot('browser-conversation-marked-read');
  });

  it('a row menu opened at the window corner flips up and left, wholly inside', async () => {
    const inbox = Array.from({ length: 30 }, (_, i) => message(i + 1, `Subject ${i + 1}`));
    h = await open({ answers: answers(inbox) });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="1"]').waitFor();
    const view = h.page.viewportSize()!;
    const inside = async () => {
      await h!.page.getByTestId('row-menu').waitFor();
      const box = (await h!.page.getByTestId('row-menu').boundingBox())!;
      expect(box.x).toBeGreaterThanOrEqual(0);
      expect(box.y).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width).toBeLessThanOrEqual(view.width);
      expect(box.y + box.height).toBeLessThanOrEqual(view.height);
      const del = (await h!.page.getByRole('menuitem', { name: 'Delete' }).boundingBox())!;
      expect(del.y + del.height).toBeLessThanOrEqual(view.height);
    };
    // A right click on the row at the bottom edge of the list.
    const list = (await h.page.getByTestId('mail-list').boundingBox())!;
    await h.page.mouse.click(list.x + list.width - 30, view.height - 3, { button: 'right' });
    await inside();
    await h.page.mouse.click(5, 5);
    // The right click's event at the window's bottom right corner (no row reaches it).
    await h.page.locator('[data-row="1"]').dispatchEvent('contextmenu', {
      bubbles: true,
      cancelable: true,
      button: 2,
      clientX: view.width - 3,
      clientY: view.height - 3,
    });
    await inside();
    await h.screenshot('browser-menu-at-the-corner');
  });

  it('Up, Down, Home and End move through the list with the focus on the row', async () => {
    const inbox = Array.from({ length: 5 }, (_, i) => message(i + 1, `Subject ${i + 1}`));
    h = await open({ answers: answers(inbox) });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="1"]').click();
    await h.page.keyboard.press('ArrowDown');
    expect(await selectedRow(h)).toBe('2');
    expect(await h.page.evaluate(() => (document.activeElement as HTMLElement).dataset.row)).toBe('2');
    await h.page.keyboard.press('End');
    expect(await selectedRow(h)).toBe('5');
    await h.page.keyboard.press('ArrowUp');
    expect(await selectedRow(h)).toBe('4');
    await h.page.keyboard.press('Home');
    expect(await selectedRow(h)).toBe('1');
    const outline = await h.page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle);
    expect(outline).not.toBe('none');
  });

  // A focused row scrolls the list and draws the rows after it: with every row a Tab stop,
  // Tab walked the whole inbox and never reached the reading pane.
  it('Tab goes from the list to the reading pane and Shift+Tab comes back to the row shown', async () => {
    const inbox = Array.from({ length: 150 }, (_, i) => message(i + 1, `Subject ${i + 1}`));
    h = await open({ answers: answers(inbox, { get_message: (a) => inbox.find((m) => m.id === a.id) ?? null }) });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="3"]').click();
    await h.page.getByTestId('reading-pane').locator('h2', { hasText: 'Subject 3' }).waitFor();
    const inPane = () => h!.page.evaluate(() => !!document.activeElement?.closest('[data-testid=reading-pane]'));
    const focusedRow = () => h!.page.evaluate(() => document.activeElement?.closest<HTMLElement>('[data-row]')?.dataset.row ?? null);
    expect(await focusedRow()).toBe('3');
    let presses = 0;
    while (!(await inPane()) && presses < 10) {
      await h.page.keyboard.press('Tab');
      presses += 1;
    }
    expect(await inPane()).toBe(true);
    // The row shown and its Select box, then the pane.
    expect(presses).toBeLessThanOrEqual(2);
    await h.page.keyboard.press('Shift+Tab');
    await h.page.keyboard.press('Shift+Tab');
    expect(await focusedRow()).toBe('3');
    expect(await selectedRow(h)).toBe('3');
  });

  it('Ctrl-click selects; the context menu marks read through the back end', async () => {
    const inbox = [message(1, 'One'), message(2, 'Two'), message(3, 'Three')];
    h = await open({ answers: answers(inbox, { mark_read: () => null }) });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="2"]').waitFor();
    await h.page.locator('[data-row="2"]').click({ modifiers: ['Control'] });
    await h.page.locator('[data-row="3"]').click({ modifiers: ['Control'] });
    expect(await h.page.getByTestId('bulk-bar').textContent()).toContain('2 selected');
    await h.page.locator('[data-row="1"]').click({ button: 'right' });
    await h.page.getByRole('menu').waitFor();
    await h.screenshot('browser-context-menu');
    await h.page.getByRole('menuitem', { name: 'Mark as read' }).click();
    const calls = h.calls;
    await until(() => calls.some((c) => c.cmd === 'mark_read'), 'mark_read');
    expect(calls.find((c) => c.cmd === 'mark_read')!.args).toEqual({
      accountId: 2,
      folder: 'INBOX',
      uid: 1,
      seen: true,
    });
    expect(await h.page.getByRole('menu').count()).toBe(0);
  });

  it('offers Load more exactly when a list fills its limit', async () => {
    const inbox = Array.from({ length: 200 }, (_, i) => message(i + 1, `Subject ${i + 1}`));
    h = await open({ answers: answers(inbox) });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="1"]').waitFor();
    const scroller = h.page.getByTestId('scroller');
    await scroller.evaluate((e) => (e.scrollTop = e.scrollHeight));
    await h.page.getByRole('button', { name: 'Load more' }).waitFor();
    await h.page.getByRole('button', { name: 'Load more' }).click();
    const calls = h.calls;
    await until(() => calls.some((c) => c.cmd === 'list_messages' && c.args.limit === 400), 'the raised limit');
    await scroller.evaluate((e) => (e.scrollTop = e.scrollHeight));
    // 200 rows answered for a limit of 400: no more to load. While the answer is due the button
    // reads "Loading…"; once it is in, no button at all.
    await expect.poll(() => h!.page.locator('button.more').count()).toBe(0);
    expect(await h.page.getByRole('button', { name: 'Load more' }).count()).toBe(0);
  });

  // Each way a list waits on a server: the bar shows until that wait ends, and only then.
  it.each([
    ['Sent', 'sync_sent', (page: Harness['page']) => page.locator('[data-view=sent]').click(), 'Loading your sent mail…', '1 sent message'],
    ['Spam', 'sync_spam', (page: Harness['page']) => page.locator('[data-view=spam]').click(), 'Gathering spam from every inbox…', '1 in spam across your inboxes.'],
    ['a folder', 'sync_account', (page: Harness['page']) => page.locator('[data-account="1"]').click(), 'Loading… in Personal · Inbox', '1 message in Personal · Inbox'],
    ['a refresh', 'sync_account', (page: Harness['page']) => page.getByTitle('Refresh all inboxes').click(), null, '1 unread across 2 inboxes.'],
  ])('shows the loading bar while %s loads', async (_what, sync, start, loadingText, doneText) => {
    let held = false;
    const waiting: (() => void)[] = [];
    const gate = () => (held ? new Promise<number>((r) => waiting.push(() => r(0))) : 0);
    const one = (folder: string) => [message(21, `In ${folder}`, { folder, seen: folder !== 'INBOX' })];
    h = await open({
      answers: answers([message(1, 'Hello')], {
        list_messages: (a) => one(a.folder as string),
        count_inbox_unread: () => 1,
        spam_local_count: () => 1,
        sync_account: gate,
        sync_sent: gate,
        sync_spam: gate,
      }),
      viewport: { width: 940, height: 600 },
    });
    const page = h.page;
    const bar = page.getByTestId('list-loading');
    const strip = page.locator('.strip');
    await page.locator('[data-view=mail]').click();
    await until(() => h!.calls.filter((c) => c.cmd === 'sync_account').length >= 2, 'the start-up synchronisation');
    await expect.poll(() => bar.count()).toBe(0);

    held = true;
    await start(page);
    await until(() => waiting.length > 0, `the ${sync} call`);
    await bar.waitFor();
    if (loadingText) await expect.poll(() => strip.textContent()).toContain(loadingText);
    await h.screenshot(`browser-list-loading-${sync}`);
    held = false;
    for (const go of waiting.splice(0)) go();
    await bar.waitFor({ state: 'detached' });
    await expect.poll(() => strip.textContent()).toContain(doneText);
  });

  it('draws few rows of 10,000 while scrolling end to end', async () => {
    const inbox = Array.from({ length: 10_000 }, (_, i) => message(i + 1, `Subject ${i + 1}`));
    h = await open({
      answers: answers(inbox, { list_messages: () => inbox }),
    });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="1"]').waitFor();
    const scroller = h.page.getByTestId('scroller');
    let most = 0;
    for (const f of [0.1, 0.3, 0.5, 0.7, 0.9, 1]) {
      await scroller.evaluate((e, f) => (e.scrollTop = e.scrollHeight * f), f);
      // The list has drawn what lies under the viewport at the new position.
      await h.page.waitForFunction(() => {
        const s = document.querySelector('[data-testid=scroller]')!;
        const mid = s.getBoundingClientRect().top + s.clientHeight / 2;
        return [...s.querySelectorAll('.spacer > *')].some((e) => {
          const b = e.getBoundingClientRect();
          return b.top <= mid && b.bottom > mid;
        });
      });
      most = Math.max(most, await h.page.locator('.row').count());
    }
    expect(most).toBeGreaterThan(0);
    expect(most).toBeLessThan(60);
    await h.page.locator('[data-row="10000"]').waitFor();
  });

  it('sizes the list pane on its divider: one write per drag, none for a click, 412 on a double-click', async () => {
    const settings: Record<string, string> = { list_w: '900', sidebar_w: '236' };
    h = await open({
      answers: answers([message(1, 'Hello')], {
        get_setting: (a) => settings[a.key as string] ?? null,
        set_setting: (a) => ((settings[a.key as string] = a.value as string), null),
      }),
    });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="1"]').waitFor();
    const width = () => h!.page.getByTestId('mail-list').evaluate((e) => e.getBoundingClientRect().width);
    const reading = () =>
      h!.page.locator('.mailscreen').evaluate((e) => e.lastElementChild!.getBoundingClientRect().width);
    // A stored 900 is clamped to 760, then narrowed so the reading pane keeps 340 px.
    await expect.poll(width).toBe(1320 - 236 - 340);
    expect(await reading()).toBeGreaterThanOrEqual(340);
    const writes = () => h!.calls.filter((c) => c.cmd === 'set_setting' && c.args.key === 'list_w');

    const divider = h.page.getByTestId('list-divider');
    const box = (await divider.boundingBox())!;
    const y = box.y + 300;
    await divider.click();
    await h.page.mouse.move(box.x + box.width / 2, y);
    await h.page.mouse.down();
    for (const x of [700, 400, 100, 236 + 350]) await h.page.mouse.move(x, y, { steps: 3 });
    await h.page.mouse.up();
    await until(() => writes().length > 0, 'the width write');
    expect(writes().map((c) => c.args.value)).toEqual(['350']);
    expect(await width()).toBe(350);

    await divider.dblclick();
    await until(() => writes().length > 1, 'the reset write');
    expect(writes().map((c) => c.args.value)).toEqual(['350', '412']);
    expect(await width()).toBe(412);

    // A narrow window narrows the pane, not below 300.
    await h.page.setViewportSize({ width: 800, height: 860 });
    await expect.poll(width).toBe(300);
    await h.screenshot('browser-list-width');
  });

  it('opens a folder from an account’s tree and lists the drafts', async () => {
    const projects = [message(11, 'Pelican plan', { folder: 'INBOX.Projects', account_id: 1 })];
    h = await open({
      answers: answers([message(1, 'Hello')], {
        folder_counts: (a) =>
          a.accountId === 1
            ? [
                // As Dovecot lists them, in the order they were made.
                { name: 'INBOX.Projects', kind: null, key: 'INBOX.Projects', total: 1, unread: 1 },
                { name: 'Junk', kind: null, key: 'SPAM', total: 0, unread: 0 },
                { name: 'INBOX', kind: 'inbox', key: 'INBOX', total: 40, unread: 3 },
              ]
            : [],
        list_messages: (a) => (a.folder === 'INBOX.Projects' ? projects : a.folder === 'INBOX' ? [message(1, 'Hello')] : []),
        sync_account: () => 0,
        list_drafts: () => [
          { id: 3, account_id: 1, to: 'bo@example.com', subject: 'Quote for March', snippet: 'Here are the numbers', attach_count: 2, updated_at: 1_765_000_000 },
          { id: 4, account_id: null, to: '', subject: '', snippet: ' ', attach_count: 0, updated_at: 1_765_100_000 },
        ],
      }),
    });
    await h.page.locator('[data-tree="1"]').click();
    const folder = h.page.locator('[data-folders="1"] [data-folder="INBOX.Projects"]');
    await folder.waitFor();
    expect(await folder.getAttribute('title')).toBe('Projects · 1 total');
    // The inbox first, then the roles, then the user's folders.
    expect(await h.page.locator('[data-folders="1"] .folder .name').allTextContents()).toEqual(['Inbox', 'Spam', 'Projects']);
    await folder.click();
    await h.page.locator('[data-row="11"]').waitFor();
    await expect.poll(() => h!.page.locator('.strip').textContent()).toContain('1 message in Personal · Projects');
    expect(await h.page.locator('[data-folders="1"] .folder.active').textContent()).toContain('Projects');
    expect(h.calls.filter((c) => c.cmd === 'folder_counts').map((c) => c.args.accountId)).toContain(1);
    await h.screenshot('browser-folder-tree');

    await h.page.locator('[data-view=drafts]').click();
    await h.page.locator('[data-draft="3"]').waitFor();
    expect(await h.page.locator('[data-badge=drafts]').textContent()).toBe('2');
    expect(await h.page.locator('[data-draft="4"] .meta').textContent()).toBe('No recipient yet');
    await h.screenshot('browser-drafts');
  });

  // The phone renamed the folder open here: the store files its mail under the new name once
  // the folders are listed again, and the old name is empty for good.
  // Learned at ↻ (its synchronisation is refused) or from the background round, which names it gone.
  it.each(['refresh', 'round'])('follows an open folder renamed elsewhere to its new name, the message shown kept (%s)', async (how) => {
    let renamed = false;
    const buyers = [message(21, 'Buyer inquiry 1', { folder: 'Buyers 2027', account_id: 1 }), message(22, 'Buyer inquiry 2', { folder: 'Buyers 2027', account_id: 1 })];
    const where = () => buyers.map((m) => ({ ...m, folder: renamed ? 'Buyers Archive' : 'Buyers 2027' }));
    const name = () => (renamed ? 'Buyers Archive' : 'Buyers 2027');
    h = await open({
      answers: answers([message(1, 'Hello')], {
        folder_counts: (a) =>
          a.accountId === 1
            ? [
                { name: 'INBOX', kind: 'inbox', key: 'INBOX', total: 1, unread: 1 },
                { name: name(), kind: null, key: name(), total: 2, unread: 2 },
              ]
            : [],
        list_messages: (a) => (a.folder === 'INBOX' ? [message(1, 'Hello')] : a.folder === name() ? where() : []),
        get_message: (a) => where().find((m) => m.id === a.id) ?? null,
        sync_account: (a) => {
          if (a.folder === 'Buyers 2027' && renamed)
            throw new Error(`${GONE_ELSEWHERE_MARK}The folder “Buyers 2027” no longer exists on Personal's server — renamed or deleted elsewhere`);
          return 0;
        },
      }),
    });
    await h.page.locator('[data-tree="1"]').click();
    await h.page.locator('[data-folders="1"] [data-folder="Buyers 2027"]').click();
    await h.page.locator('[data-row="22"]').click();
    await h.page.getByTestId('reading-pane').locator('h2', { hasText: 'Buyer inquiry 2' }).waitFor();
    renamed = true;
    if (how === 'refresh') await h.page.getByTitle('Refresh all inboxes').click();
    else await h.emit('inbox-updated', { changed: true, accounts: [], folders: [{ account_id: 1, folder: 'Buyers 2027', gone: true }] });
    await expect.poll(() => h!.page.locator('.strip').textContent()).toContain('2 messages in Personal · Buyers Archive');
    await h.page.locator('[data-row="21"]').waitFor();
    expect(await h.page.locator('[data-folders="1"] .folder.active').textContent()).toContain('Buyers Archive');
    expect(await selectedRow(h)).toBe('22');
    expect(await h.page.getByTestId('reading-pane').locator('h2').textContent()).toContain('Buyer inquiry 2');
  });

  it('right-clicking a row that is not open opens it and keeps its menu', async () => {
    h = await open({ answers: answers([message(1, 'First'), message(2, 'Second')]) });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="2"]').click({ button: 'right' });
    await h.page.getByRole('menu').waitFor();
    expect(await selectedRow(h)).toBe('2');
    // The row opened and its reading pane has tried the body (this back end has none): a menu
    // closed by the opening would be gone by now.
    await h.page.getByTestId('message-body').getByText("Couldn't load this message", { exact: false }).waitFor();
    await h.settle();
    expect(await h.page.getByRole('menu').count()).toBe(1);
  });
});
