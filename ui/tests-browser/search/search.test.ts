// The mail screen's search in Chromium: results as the user types, narrowed by the filter bar.
import { afterEach, describe, expect, it } from 'vitest';
import { message, open, ready, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const accounts = [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }];

type A = Record<string, (a: Record<string, unknown>) => unknown>;
function answers(inbox: ReturnType<typeof message>[], extra: A = {}): A {
  return {
    client_log: () => null,
    get_setting: () => null,
    set_setting: () => null,
    app_version: () => '0.1.4',
    list_accounts: () => accounts,
    list_messages: (a) => (a.folder === 'INBOX' ? inbox : []),
    count_inbox_unread: () => 0,
    message_attachments: () => [],
    ...extra,
  };
}

describe.skipIf(skip !== null)('search in Chromium', () => {
  it('lists search results as the user types and filters them', async () => {
    const found = [message(7, { subject: 'Acme order', seen: false }), message(8, { subject: 'Acme receipt' })];
    h = await open({ answers: answers([message(1)], { search_messages: () => found }) });
    await h.page.locator('[data-view=mail]').click();
    await h.page.getByTestId('search-toggle').click();
    await h.page.getByPlaceholder('Search by sender, recipient, subject, or text…').pressSequentially('acme');
    await h.page.locator('[data-row="8"]').waitFor();
    expect(h.calls.filter((c) => c.cmd === 'search_messages').map((c) => c.args)).toEqual([
      { query: 'acme', limit: 100 },
    ]);
    await h.page.getByRole('button', { name: 'Unread', exact: true }).click();
    await h.page.locator('[data-row="8"]').waitFor({ state: 'detached' });
    expect(await h.page.locator('[data-row]').count()).toBe(1);
    await h.screenshot('browser-search-filtered');
    await h.page.keyboard.press('Escape');
    await h.page.locator('[data-row="1"]').waitFor();
    expect(await h.page.getByTestId('search').count()).toBe(0);
  });
});
