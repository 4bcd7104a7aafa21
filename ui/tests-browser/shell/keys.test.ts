// The one-key mail shortcuts act on the message the mail screen shows, and only there: on a
// screen without a mail list the message selected before is out of sight and no key reaches it.
import { afterEach, describe, expect, it } from 'vitest';
import { message, open, ready, until, type Harness } from '../shared/harness';
import { GONE_ELSEWHERE_MARK } from '../../src/shared/contract';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const inbox = [message(1, { subject: 'Quarterly figures', seen: false }), message(2, { subject: 'Lunch' })];

const answers = {
  client_log: () => null,
  get_setting: () => null,
  set_setting: () => null,
  app_version: () => '0.1.4',
  list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 1 }],
  list_messages: (a: Record<string, unknown>) => (a.folder === 'INBOX' ? inbox : []),
  count_inbox_unread: () => 1,
  get_message: () => inbox[0],
  list_signatures: () => [],
  mark_read: () => null,
  set_flagged: () => null,
  delete_message: () => null,
};

// How each screen is reached from the sidebar.
const SCREENS: [string, (h: Harness) => Promise<void>][] = [
  ['Notes', async (h) => {
    await h.page.locator('[data-view=tolvin]').click();
    await h.page.locator('[data-link=notes]').click();
  }],
  ['People', async (h) => {
    await h.page.locator('[data-view=tolvin]').click();
    await h.page.locator('[data-link=people]').click();
  }],
  ['Calendar', (h) => h.page.locator('[data-view=cal]').click()],
  ['Outreach', (h) => h.page.locator('[data-view=outreach]').click()],
  ['Agents', (h) => h.page.locator('[data-view=agents]').click()],
  ['Opportunities', (h) => h.page.locator('[data-view=opportunities]').click()],
  ['Settings', (h) => h.page.getByTestId('settings').click()],
  ['Drafts', (h) => h.page.locator('[data-view=drafts]').click()],
];

const MAIL_ACTIONS = ['mark_read', 'set_flagged', 'delete_message'];

describe.skipIf(skip !== null)('mail keys in Chromium', () => {
  it('do nothing on screens without a mail list, and act again back on the list', async () => {
    h = await open({ answers });
    const page = h.page;
    await page.locator('[data-view=mail]').click();
    await page.locator('[data-row="1"]').click();
    await page.getByTestId('reading-pane').locator('h2').waitFor();

    for (const [name, go] of SCREENS) {
      await go(h);
      await page.waitForFunction(() => document.querySelector('[data-row]') === null);
      // Nothing holds the keyboard: the keys go to the page itself.
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      for (const key of ['s', 'u', 'r', '#', 'Delete']) await page.keyboard.press(key);
      await h.settle();
      expect(h.calls.filter((c) => MAIL_ACTIONS.includes(c.cmd)).map((c) => c.cmd), name).toEqual([]);
      expect(await page.getByRole('dialog').count(), name).toBe(0);
    }

    // Back on the list the same keys reach the message shown.
    await page.locator('[data-view=mail]').click();
    await page.locator('[data-row="1"]').waitFor();
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('s');
    await until(() => h!.calls.some((c) => c.cmd === 'set_flagged'), 'the star');
    expect(h.calls.find((c) => c.cmd === 'set_flagged')!.args).toMatchObject({ accountId: 1, uid: 1, flagged: true });
    await page.keyboard.press('r');
    await page.getByRole('dialog', { name: 'Reply' }).waitFor();
    expect(await page.getByRole('dialog').count()).toBe(1);
  });

  // Another device deletes the message shown while new mail arrives: the reload after the
  // synchronisation leaves the pane saying so, never on the newcomer, and the keys on "this"
  // act on nothing and say why. The user's own pick is acted on again.
  it('act on nothing once the message shown left by a synchronisation', async () => {
    let rows = inbox;
    h = await open({
      answers: {
        ...answers,
        list_messages: (a: Record<string, unknown>) => (a.folder === 'INBOX' ? rows : []),
        // The store lets go of a row the synchronisation took: asked for it, it says so.
        get_message: (a: Record<string, unknown>) => {
          const m = rows.find((x) => x.id === a.id);
          if (!m) throw new Error(`${GONE_ELSEWHERE_MARK}This message was moved or deleted on another device`);
          return m;
        },
      },
    });
    const page = h.page;
    await page.locator('[data-view=mail]').click();
    await page.locator('[data-row="2"]').click();
    await page.getByTestId('reading-pane').locator('h2', { hasText: 'Lunch' }).waitFor();

    rows = [message(3, { subject: 'AIN-001 note', seen: false }), inbox[0]!];
    // Emitted until the reload shows it: the page may still be subscribing.
    for (let i = 0; i < 100 && (await page.locator('[data-row="3"]').count()) === 0; i++) {
      await h.emit('inbox-updated', { changed: true, accounts: [] });
      await new Promise((r) => setTimeout(r, 50));
    }
    const left = page.getByTestId('pane-left');
    await left.waitFor();
    expect(await left.locator('h2').textContent()).toBe('This message was moved or deleted on another device');
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    for (const key of ['s', 'u', '#', 'Delete', 'r']) await page.keyboard.press(key);
    await page.getByRole('status').getByText('This message was moved or deleted on another device — pick another message first.').waitFor();
    await h.settle();
    expect(h.calls.filter((c) => MAIL_ACTIONS.includes(c.cmd)).map((c) => c.cmd)).toEqual([]);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await page.getByTestId('reading-pane').textContent()).not.toContain('AIN-001 note');
    await h.screenshot('keys-pane-left');

    await page.locator('[data-row="3"]').click();
    await page.getByTestId('reading-pane').locator('h2', { hasText: 'AIN-001 note' }).waitFor();
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('s');
    await until(() => h!.calls.some((c) => c.cmd === 'set_flagged'), 'the star');
    expect(h.calls.find((c) => c.cmd === 'set_flagged')!.args).toMatchObject({ uid: 3, flagged: true });
  });
});
