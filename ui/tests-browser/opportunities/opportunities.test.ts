import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, until, type Answer, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const row = (id: number, subject: string) => ({
  id,
  account_id: 1,
  folder: 'INBOX',
  uid: id,
  message_id: `<m${id}@x>`,
  name: `Buyer ${id}`,
  from_addr: `buyer${id}@shop.example`,
  subject,
  snippet: 'Thanks, we will think about it',
  date_ts: 1_700_000_000,
  seen: true,
  flagged: false,
  answered: true,
});

// What every screen asks of the back end at start: one account, an empty inbox.
const shell: Record<string, Answer> = {
  client_log: () => null,
  get_setting: (a) => (a.key === 'ai_provider' ? 'relay' : null),
  set_setting: () => null,
  app_version: () => '0.1.4',
  list_accounts: () => [{ id: 1, name: 'Sales', email: 'sales@olive.example', unread: 0 }],
  list_messages: () => [],
  count_inbox_unread: () => 0,
};

describe.skipIf(skip !== null)('the opportunities screen in Chromium', () => {
  it('reads a prose answer as none, and snoozes a catch-up row away', async () => {
    h = await open({
      answers: {
        ...shell,
        list_followups: (a) => (a.days === 14 ? [row(1, 'Oil order'), row(2, '')] : [row(3, 'Quote')]),
        ai_chat: () => ({ text: 'I looked through them and none of these seem commercial.' }),
        snooze_followup: () => null,
      },
    });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await page.locator('[data-view=opportunities]').click();
    await page.locator('[data-testid=no-opps]').waitFor();
    const chat = h.calls.find((c) => c.cmd === 'ai_chat')!.args.req as { feature: string; messages: { content: string }[] };
    expect(chat.feature).toBe('opportunities');
    expect(chat.messages[1]!.content).toContain('[id 3] Buyer 3 <buyer3@shop.example>');

    await page.getByRole('tab', { name: 'Catch-up' }).click();
    await page.getByText('(no subject)').waitFor();
    await page.locator('[data-followup="1"]').getByRole('button', { name: 'Snooze 14d' }).click();
    await page.locator('[data-followup="1"]').waitFor({ state: 'detached' });
    const snooze = h.calls.find((c) => c.cmd === 'snooze_followup')!.args;
    expect(snooze).toMatchObject({ accountId: 1, folder: 'INBOX', uid: 1 });
    const days = ((snooze.untilTs as number) - Date.now() / 1000) / 86_400;
    expect(days).toBeGreaterThan(13.9);
    expect(days).toBeLessThan(14.1);
    await h.screenshot('browser-opportunities-catchup');
  });

  // The store refusing the marks: each row comes back and the toast names the account and why.
  it('puts a refused snooze or done back and says why', async () => {
    const no = () => {
      throw new Error('database is locked');
    };
    h = await open({
      answers: {
        ...shell,
        list_followups: (a) => (a.days === 14 ? [row(1, 'Oil order')] : []),
        ai_chat: () => ({ text: 'none' }),
        snooze_followup: no,
        dismiss_followup: no,
      },
    });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await page.locator('[data-view=opportunities]').click();
    await page.getByRole('tab', { name: 'Catch-up' }).click();
    for (const [button, text] of [
      ['Snooze 14d', "Couldn't snooze that (Sales) — database is locked"],
      ['Done', "Couldn't mark that done (Sales) — database is locked"],
    ]) {
      await page.locator('[data-followup="1"]').getByRole('button', { name: button, exact: true }).click();
      await page.locator('[data-kind=err]').filter({ hasText: text }).waitFor();
      await page.locator('[data-followup="1"]').waitFor();
    }
    expect(h.calls.filter((c) => c.cmd.endsWith('_followup')).map((c) => c.cmd)).toEqual([
      'snooze_followup',
      'dismiss_followup',
    ]);
  });
});
