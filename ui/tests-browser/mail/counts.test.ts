// The counts after answering an unread invitation: the sidebar's Inbox, the account's row and
// Settings › Accounts all show the store's one figure, read again once the message is read.
import { afterEach, describe, expect, it } from 'vitest';
import { message, open, ready, until, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

describe.skipIf(skip !== null)('counts in Chromium', () => {
  it('after an RSVP to an unread invitation every place shows the same unread count', async () => {
    const inbox = [
      message(1, { subject: 'Team lunch', seen: false, has_attach: true, body_text: 'Join us' }),
      message(2, { seen: false }),
      message(3, { seen: false }),
    ];
    const unread = () => inbox.filter((m) => !m.seen).length;
    h = await open({
      answers: {
        client_log: () => null,
        get_setting: () => null,
        set_setting: () => null,
        app_version: () => '0.1.4',
        list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: unread() }],
        list_messages: (a) => (a.folder === 'INBOX' ? inbox : []),
        count_inbox_unread: () => unread(),
        account_stats: () => [{ account_id: 1, inbox_total: 3, unread: unread(), sent_total: 4, received_7d: 0, sent_7d: 0 }],
        get_message: (a) => inbox.find((m) => m.id === a.id) ?? null,
        message_attachments: () => [],
        message_invite: () => ({ summary: 'Team lunch', organizer: 'bo@example.com' }),
        rsvp_invite: () => null,
        mark_read: (a) => {
          const m = inbox.find((x) => x.uid === a.uid)!;
          m.seen = Boolean(a.seen);
          return null;
        },
        list_signatures: () => [],
      },
    });
    const page = h.page;
    await page.locator('[data-view=mail]').click();
    await page.locator('[data-row="1"]').click();
    await page.getByTestId('invite').getByRole('button', { name: 'Accept' }).click();
    await until(() => inbox[0]!.seen, 'the read reaching the store');
    const shown = () =>
      page.evaluate(() => ({
        inbox: document.querySelector('[data-badge=mail]')?.textContent?.trim(),
        account: document.querySelector("[data-account='1'] .count")?.textContent?.trim(),
      }));
    await expect.poll(shown).toEqual({ inbox: '2', account: '2' });
    await h.screenshot('browser-counts-after-rsvp');
    await page.getByTestId('settings').click();
    await page.getByRole('tab', { name: 'Accounts' }).click();
    await page.getByText('3 inbox · 2 unread · 4 sent').waitFor();
    expect(await shown()).toEqual({ inbox: '2', account: '2' });
  });
});
