import { afterEach, describe, expect, it } from 'vitest';
import { message, open, ready, until, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const base = {
  client_log: () => null,
  get_setting: () => null,
  set_setting: () => null,
  app_version: () => '0.1.4',
  list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }],
  list_messages: () => [],
  count_inbox_unread: () => 0,
  list_signatures: () => [],
};

async function openPeople(answers: Record<string, (a: Record<string, unknown>) => unknown>) {
  h = await open({ answers: { ...base, ...answers } });
  await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
  await h.page.locator('[data-view=tolvin]').click();
  await h.page.locator('[data-link=people]').click();
  return h.page;
}

describe.skipIf(skip !== null)('the people screen in Chromium', () => {
  it('searches after typing stops, hides a person and brings them back with Undo', async () => {
    const hidden = new Set<string>();
    const all = [
      { name: 'Ann Berg', email: 'ann@example.com', count: 1234, last_ts: 1_700_000_000 },
      { name: 'cy@example.com', email: 'cy@example.com', count: 1, last_ts: 1_700_000_000 },
    ];
    const page = await openPeople({
      people: (a) =>
        all.filter((p) => !hidden.has(p.email) && p.email.includes(String(a.query ?? ''))),
      hide_person: (a) => (hidden.add(a.email as string), null),
      unhide_person: (a) => (hidden.delete(a.email as string), null),
    });
    await page.locator('[data-person="ann@example.com"]').waitFor();
    await expect(page.locator('[data-person="ann@example.com"]').textContent()).resolves.toContain('1,234 emails · last');
    await expect(page.locator('[data-person="ann@example.com"] .avatar').textContent()).resolves.toBe('AB');
    await h!.screenshot('people-list');

    const before = h!.calls.filter((c) => c.cmd === 'people').length;
    await page.getByPlaceholder('Search people…').pressSequentially('zzz');
    await page.getByText('No people found for “zzz”.').waitFor();
    // One search for the three keystrokes.
    expect(h!.calls.filter((c) => c.cmd === 'people').length).toBe(before + 1);
    await page.getByPlaceholder('Search people…').fill('');
    await page.locator('[data-person="ann@example.com"]').waitFor();

    await page.locator('[data-person="ann@example.com"]').getByTitle('Not a contact — remove from People').click();
    await page.locator('[data-person="ann@example.com"]').waitFor({ state: 'detached' });
    await page.getByText('Removed Ann Berg from People').waitFor();
    expect(hidden.has('ann@example.com')).toBe(true);
    await page.getByRole('button', { name: 'Undo' }).click();
    await page.locator('[data-person="ann@example.com"]').waitFor();
    expect(hidden.size).toBe(0);
  });

  it('closes the relationship summary with Escape, and its buttons do what the row\'s do', async () => {
    const page = await openPeople({
      get_setting: (a) => (a.key === 'ai_provider' ? 'ollama' : null),
      people: () => [{ name: 'Ann Berg', email: 'ann@example.com', count: 3, last_ts: 1_700_000_000 }],
      search_messages: () => [message(1, { name: 'Ann Berg', from_addr: 'ann@example.com', subject: 'Pallets', snippet: 'Twenty pallets?' })],
      get_message: () => message(1, { name: 'Ann Berg', from_addr: 'ann@example.com', subject: 'Pallets', body_text: 'Twenty pallets?' }),
      message_attachments: () => [],
      ai_chat: () => ({ text: 'Ann buys pallets from you.' }),
    });
    const ask = page.locator('[data-person="ann@example.com"]').getByRole('button', { name: /Summarize your relationship/ });
    await ask.click();
    const dlg = page.getByRole('dialog', { name: 'Relationship summary' });
    await dlg.getByText('Ann buys pallets from you.').waitFor();
    await page.keyboard.press('Escape');
    await dlg.waitFor({ state: 'detached' });

    // "View their mail": the mail view, searched for them across every inbox.
    await ask.click();
    await dlg.getByText('Ann buys pallets from you.').waitFor();
    await h!.screenshot('people-summary');
    await dlg.getByRole('button', { name: 'View their mail' }).click();
    await dlg.waitFor({ state: 'detached' });
    const box = page.locator('[data-testid=search] input[type=search]');
    await expect.poll(() => box.inputValue()).toBe('ann@example.com');
    expect(h!.calls.filter((c) => c.cmd === 'search_messages').at(-1)!.args).toEqual({ query: 'ann@example.com', limit: 100 });

    // "Compose": a new message to them.
    await page.locator('[data-view=tolvin]').click();
    await page.locator('[data-link=people]').click();
    await ask.click();
    await dlg.getByText('Ann buys pallets from you.').waitFor();
    await dlg.getByRole('button', { name: 'Compose' }).click();
    await dlg.waitFor({ state: 'detached' });
    await expect.poll(() => page.locator('[data-field=to]').textContent()).toContain('ann@example.com');
  });

  it('imports a paste once per address and mails a list with the members in Bcc', async () => {
    const members: { email: string; name: string }[] = [];
    const page = await openPeople({
      people: () => [],
      list_lists: () => [{ id: 7, name: 'Wholesale', count: members.length }],
      list_members: () => [...members],
      add_list_member: (a) => {
        if (!members.some((m) => m.email === a.email)) members.push({ email: a.email as string, name: a.name as string });
        return null;
      },
    });
    await page.getByRole('tab', { name: 'Lists & groups' }).click();
    await page.locator('[data-list=Wholesale]').click();
    await page.getByRole('button', { name: 'Email this list' }).click();
    await page.getByText('This list has no members yet.').waitFor();

    await page.getByRole('button', { name: 'Import many' }).click();
    await page
      .locator('[data-field=import]')
      .fill('Ann Berg <ANN@Example.com>\nann@example.com, bo@example.com; "Cy" <cy@example.com>\n"Weiß, Jürgen" <j.weiss@example.de>\nsee the list below\n"Dale, Di",di@example.com,"Dale & Sons, Inc."');
    await h!.screenshot('people-import');
    await page.getByRole('button', { name: 'Import contacts' }).click();
    await page.getByText('Imported 5 contacts ✓ · skipped 1 line with no email address').waitFor();
    expect(members).toEqual([
      { email: 'ann@example.com', name: 'Ann Berg' },
      { email: 'bo@example.com', name: '' },
      { email: 'cy@example.com', name: 'Cy' },
      { email: 'j.weiss@example.de', name: 'Weiß, Jürgen' },
      { email: 'di@example.com', name: 'Dale, Di' },
    ]);
    await page.locator('[data-member="cy@example.com"]').waitFor();
    // Lines without an address alone: nothing imported, and said so.
    await page.getByRole('button', { name: 'Import many' }).click();
    await page.locator('[data-field=import]').fill('hello\nann @example.com');
    await page.getByRole('button', { name: 'Import contacts' }).click();
    await page.getByText('Nothing imported — 2 lines had no email address.').waitFor();
    // An address book's export quotes every field, the address's too.
    await page.getByRole('button', { name: 'Import many' }).click();
    await page
      .locator('[data-field=import]')
      .fill('"First Name","Last Name","E-mail Address"\r\n"Eva","Lind","Eva@Example.se"\r\n"Finn","","finn@example.se"');
    await page.getByRole('button', { name: 'Import contacts' }).click();
    await page.locator('[data-member="eva@example.se"]').waitFor();
    expect(members.slice(5)).toEqual([
      { email: 'eva@example.se', name: 'Eva Lind' },
      { email: 'finn@example.se', name: 'Finn' },
    ]);

    await page.getByRole('button', { name: 'Email this list' }).click();
    const bcc = page.locator('[data-field=bcc]');
    await bcc.waitFor();
    const to = await page.locator('[data-field=to]').textContent();
    expect(to).toContain('me@example.com');
    const b = await bcc.textContent();
    for (const a of ['ann@example.com', 'bo@example.com', 'cy@example.com']) expect(b).toContain(a);
    await h!.screenshot('people-email-list');
  });
});

describe.skipIf(skip !== null)('people and notes at the smallest window', () => {
  it('nothing runs off the side at 940 × 600', async () => {
    h = await open({
      viewport: { width: 940, height: 600 },
      answers: {
        ...base,
        people: () =>
          Array.from({ length: 12 }, (_, i) => ({
            name: `Person with a rather long name number ${i}`,
            email: `person.with.a.long.address.${i}@some-company.example`,
            count: 10 + i,
            last_ts: 1_700_000_000,
          })),
        list_lists: () => [{ id: 1, name: 'Wholesale buyers in the north', count: 2 }],
        list_members: () => [{ email: 'ann@example.com', name: 'Ann Berg' }],
        joplin_connected: () => true,
        joplin_folders: () => [{ id: 'f', title: 'Work' }],
        joplin_notes: () => [{ id: 'n', title: 'Fair plan', parent_id: 'f', updated_time: 1_700_000_000_000 }],
      },
    });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    const overflow = () =>
      page.evaluate(() => {
        const main = document.querySelector('main')!;
        return main.scrollWidth - main.clientWidth;
      });
    await page.locator('[data-view=tolvin]').click();
    await page.locator('[data-link=people]').click();
    await page.locator('[data-person]').first().waitFor();
    expect(await overflow()).toBeLessThanOrEqual(0);
    await h.screenshot('people-940');
    await page.getByRole('tab', { name: 'Lists & groups' }).click();
    await page.locator('[data-list]').first().click();
    await page.getByRole('button', { name: 'Import many' }).click();
    expect(await overflow()).toBeLessThanOrEqual(0);
    await h.screenshot('lists-940');
    await page.locator('[data-view=tolvin]').click();
    await page.locator('[data-link=notes]').click();
    await page.locator('[data-note=n]').click();
    expect(await overflow()).toBeLessThanOrEqual(0);
    await h.screenshot('notes-940');
  });
});
