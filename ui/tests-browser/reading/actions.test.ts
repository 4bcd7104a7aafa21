// The reading pane's action buttons in Chromium, clicked as a user would: moves leave the
// list, menus open and close, compose opens for Reply all and Forward.
import { afterEach, describe, expect, it } from 'vitest';
import { message as baseMessage, open, ready, until, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const accounts = [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }];

function message(id: number, folder = 'INBOX', over: Record<string, unknown> = {}) {
  return baseMessage(id, {
    folder,
    date_ts: Math.floor(Date.now() / 1000) - id * 60,
    body_text: `Body of message ${id}`,
    to_addrs: 'me@example.com',
    ...over,
  });
}

type A = Record<string, (a: Record<string, unknown>) => unknown>;
function answers(inbox: ReturnType<typeof message>[], spam: ReturnType<typeof message>[], extra: A = {}): A {
  return {
    client_log: () => null,
    get_setting: () => null,
    set_setting: () => null,
    app_version: () => '0.1.4',
    list_accounts: () => accounts,
    list_messages: (a) => (a.folder === 'INBOX' ? inbox : a.folder === 'SPAM' ? spam : []),
    list_todos: () => [],
    count_inbox_unread: () => 0,
    message_attachments: () => [],
    list_signatures: () => [],
    spam_local_count: () => spam.length,
    spam_feedback_count: () => 0,
    sync_spam: () => 0,
    ...extra,
  };
}

const callsOf = (h: Harness, cmd: string) => h.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const toast = (h: Harness) => h.page.locator('[data-kind]');

async function openMail(h: Harness, id: number) {
  await h.page.locator('[data-view=mail]').click();
  await h.page.locator(`[data-row="${id}"]`).click();
  await h.page.locator('[data-testid=reading-pane] h2', { hasText: `Subject ${id}` }).waitFor();
}
const pane = (h: Harness) => h.page.locator('[data-testid=reading-pane]');

describe.skipIf(skip !== null)('reading pane actions in Chromium', () => {
  it('archives, snoozes from the menu and adds the sender to a new list', async () => {
    const inbox = [message(1), message(2), message(3)];
    const gone = new Set<number>();
    h = await open({
      answers: answers(inbox, [], {
        list_messages: (a) => (a.folder === 'INBOX' ? inbox.filter((m) => !gone.has(m.id)) : []),
        archive_message: (a) => void gone.add(Number(a.uid)),
        snooze_message: (a) => void gone.add(Number(a.uid)),
        list_lists: () => [],
        create_list: () => 12,
        add_list_member: () => null,
        joplin_connected: () => false,
      }),
    });
    const page = h.page;
    await openMail(h, 1);
    await pane(h).getByRole('button', { name: 'Archive', exact: true }).click();
    await toast(h).filter({ hasText: 'Archived ✓' }).waitFor();
    expect(callsOf(h, 'archive_message')).toEqual([{ accountId: 1, folder: 'INBOX', uid: 1 }]);
    await page.locator('[data-row="1"]').waitFor({ state: 'detached' });

    await page.locator('[data-row="2"]').click();
    await pane(h).getByRole('button', { name: 'Snooze', exact: true }).click();
    const menu = page.locator('[data-testid=snooze-menu]');
    await menu.waitFor();
    expect(await menu.locator('[data-preset]').first().textContent()).toContain('Later today');
    await h.screenshot('browser-actions-snooze-menu');
    // A click elsewhere closes it without snoozing.
    await pane(h).locator('h2').click();
    await menu.waitFor({ state: 'detached' });
    await pane(h).getByRole('button', { name: 'Snooze', exact: true }).click();
    const before = Date.now() / 1000;
    await menu.locator('[data-preset="Later today"]').click();
    await toast(h).filter({ hasText: 'Snoozed until' }).waitFor();
    const until = Number(callsOf(h, 'snooze_message')[0]!.untilTs);
    expect(until).toBeGreaterThanOrEqual(Math.floor(before + 3 * 3600) - 1);
    expect(until).toBeLessThan(before + 3 * 3600 + 60);
    await page.locator('[data-row="2"]').waitFor({ state: 'detached' });

    await page.locator('[data-row="3"]').click();
    await pane(h).getByTitle('Add sender to a list').click();
    const lists = page.locator('[data-testid=list-menu]');
    await lists.getByText('No lists yet — type a name above to make one.').waitFor();
    await lists.getByPlaceholder('New list…').fill('Suppliers');
    await h.screenshot('browser-actions-list-menu');
    await lists.getByPlaceholder('New list…').press('Enter');
    await toast(h).filter({ hasText: 'Added to list ✓' }).waitFor();
    expect(callsOf(h, 'create_list')).toEqual([{ name: 'Suppliers' }]);
    expect(callsOf(h, 'add_list_member')).toEqual([{ listId: 12, email: 's3@example.com', name: 'Sender 3' }]);
    await lists.waitFor({ state: 'detached' });

    await pane(h).getByTitle('Save this email to Notes (Joplin)').click();
    await toast(h).filter({ hasText: 'Connect Joplin first — open the Notes page.' }).waitFor();
    expect(callsOf(h, 'joplin_create_note')).toEqual([]);
  });

  it('keeps an archived message when the server refuses and says why', async () => {
    h = await open({
      answers: answers([message(1)], [], {
        archive_message: () => {
          throw new Error('no folder with the Archive role');
        },
      }),
    });
    await openMail(h, 1);
    await pane(h).getByRole('button', { name: 'Archive', exact: true }).click();
    await toast(h)
      .filter({ hasText: "Couldn't archive that — Personal didn't take it: no folder with the Archive role" })
      .waitFor();
    expect(await h.page.locator('[data-row="1"]').count()).toBe(1);
  });

  // The server refusing: the delete key, the list's menu and the pane's button each say the
  // refusal with the account and the reason, and the row stays listed.
  it('says a refused delete from the key, the menu and the pane, and keeps the row', async () => {
    const refusal = "Couldn't delete that — Personal didn't take it: imap error: Connection refused";
    h = await open({
      answers: answers([message(1), message(2)], [], {
        delete_message: () => {
          throw new Error('imap error: Connection refused');
        },
      }),
    });
    await openMail(h, 1);
    const ways: [string, () => Promise<void>][] = [
      ['key', async () => {
        await h!.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
        await h!.page.keyboard.press('#');
      }],
      ['menu', async () => {
        await h!.page.locator('[data-row="1"]').click({ button: 'right' });
        await h!.page.getByRole('menuitem', { name: 'Delete' }).click();
      }],
      ['pane', () => pane(h!).getByRole('button', { name: 'Delete', exact: true }).click()],
    ];
    for (const [way, act] of ways) {
      await h.page.locator('[data-row="1"]').click();
      await pane(h).locator('h2', { hasText: 'Subject 1' }).waitFor();
      const before = callsOf(h, 'delete_message').length;
      await act();
      await until(() => callsOf(h!, 'delete_message').length > before, `the ${way}'s delete`);
      await toast(h).filter({ hasText: refusal }).waitFor();
      await h.page.locator('[data-row="1"]').waitFor();
      await h.page.evaluate(() => document.querySelector<HTMLElement>('[data-kind] button')?.click());
    }
    expect(callsOf(h, 'delete_message')).toEqual(Array(3).fill({ accountId: 1, folder: 'INBOX', uid: 1 }));
    await h.screenshot('browser-actions-delete-refused');
  });

  it('moves spam back with Not spam and lowers the badge', async () => {
    const spam = [message(7, 'Junk'), message(8, 'Junk')];
    h = await open({
      answers: answers([], spam, {
        move_to_inbox: () => null,
        record_spam_feedback: () => null,
      }),
    });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await page.locator('[data-view=spam]').click();
    await page.locator('[data-row="7"]').click();
    await pane(h).locator('h2', { hasText: 'Subject 7' }).waitFor();
    expect(await pane(h).getByRole('button', { name: 'Archive', exact: true }).count()).toBe(0);
    const badge = page.locator('[data-badge=spam]');
    await badge.filter({ hasText: '2' }).waitFor();
    await h.screenshot('browser-actions-spam-pane');
    await pane(h).getByRole('button', { name: '✓ Not spam' }).click();
    await toast(h).filter({ hasText: "Moved to inbox — QDesk will remember this isn't spam ✓" }).waitFor();
    expect(callsOf(h, 'move_to_inbox')).toEqual([{ accountId: 1, folder: 'Junk', uid: 7 }]);
    expect(callsOf(h, 'record_spam_feedback')[0]).toMatchObject({ uid: 7, verdict: 'not_spam' });
    await page.locator('[data-row="7"]').waitFor({ state: 'detached' });
    await badge.filter({ hasText: '1' }).waitFor();
    await pane(h).locator('h2', { hasText: 'Subject 8' }).waitFor();
    await pane(h).getByRole('button', { name: 'Move to inbox', exact: true }).click();
    await toast(h).filter({ hasText: 'Moved to inbox ✓' }).waitFor();
    expect(callsOf(h, 'record_spam_feedback')).toHaveLength(1);
  });

  it('opens the compose window for Reply all and Forward, the caret above the quote', async () => {
    // A message of one's own from Sent carries its Bcc line: the pane shows it, Reply all leaves it out.
    const m = message(1, 'INBOX', { to_addrs: 'me@example.com, bo@example.com', cc: 'cy@example.com', bcc: 'hid@example.com' });
    h = await open({ answers: answers([m], []) });
    const page = h.page;
    await openMail(h, 1);
    await pane(h).getByText('Bcc hid@example.com').waitFor();
    await pane(h).getByRole('button', { name: 'Reply all' }).click();
    const reply = page.getByRole('dialog', { name: 'Reply' });
    await reply.waitFor();
    expect(await reply.getByLabel('Subject').inputValue()).toBe('Re: Subject 1');
    // The caret waits at the top of the body, above the quote.
    const caretAtTop = () =>
      page.evaluate(() => {
        const a = document.activeElement as HTMLElement;
        const r = window.getSelection()!.getRangeAt(0);
        const q = a.querySelector('[data-ququote]');
        return a.isContentEditable && !!q && !!(r.startContainer.compareDocumentPosition(q) & Node.DOCUMENT_POSITION_FOLLOWING);
      });
    await expect.poll(caretAtTop).toBe(true);
    const text = await reply.textContent();
    for (const a of ['s1@example.com', 'bo@example.com', 'cy@example.com']) expect(text).toContain(a);
    expect(text).not.toContain('hid@example.com');
    // Our own address only as the sender, never among the recipients.
    expect(text!.split('me@example.com')).toHaveLength(2);
    await h.screenshot('browser-actions-reply-all');
    h.onDialog((d) => d.accept());
    await reply.getByRole('button', { name: 'Discard' }).click();
    await reply.waitFor({ state: 'detached' });

    await pane(h).getByRole('button', { name: 'Forward' }).click();
    const fwd = page.getByRole('dialog', { name: 'Compose' });
    await fwd.waitFor();
    expect(await fwd.getByLabel('Subject').inputValue()).toBe('Fwd: Subject 1');
    await expect.poll(caretAtTop).toBe(true);
    expect(await fwd.locator('.area').textContent()).toContain('Body of message 1');
  });
});
