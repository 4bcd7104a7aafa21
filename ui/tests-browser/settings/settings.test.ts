import { afterEach, describe, expect, it } from 'vitest';
import { message, open, ready, until, type Answer, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

// A 400 × 300 PNG drawn by the page itself.
async function pngBytes(harness: Harness): Promise<Buffer> {
  const b64 = await harness.page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 400;
    c.height = 300;
    const g = c.getContext('2d')!;
    g.fillStyle = '#c33';
    g.fillRect(0, 0, 400, 300);
    return c.toDataURL('image/png').split(',')[1]!;
  });
  return Buffer.from(b64, 'base64');
}

describe.skipIf(skip !== null)('settings and images in Chromium', () => {
  it('the profile photo becomes a 256 × 256 JPEG', async () => {
    const settings: Record<string, string> = {};
    h = await open({
      answers: {
        client_log: () => null,
        get_setting: (a) => settings[a.key as string] ?? null,
        set_setting: (a) => ((settings[a.key as string] = a.value as string), null),
        app_version: () => '0.1.4',
        list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }],
        list_messages: () => [],
        count_inbox_unread: () => 0,
      },
    });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await page.getByTitle('Settings').click();
    await page.getByRole('tab', { name: 'Profile' }).click();
    await page.locator('input[type=file][accept="image/*"]').setInputFiles({
      name: 'me.png',
      mimeType: 'image/png',
      buffer: await pngBytes(h),
    });
    await until(() => (settings.profile_photo ?? '').startsWith('data:image/jpeg'), 'the stored photo');
    const size = await page.evaluate(async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, settings.profile_photo!);
    expect(size).toEqual([256, 256]);
    await h.screenshot('settings-profile');
  });

  it('an image in the editor stays within its width bounds', async () => {
    h = await open({
      answers: {
        client_log: () => null,
        get_setting: () => null,
        set_setting: () => null,
        app_version: () => '0.1.4',
        list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }],
        list_messages: () => [],
        count_inbox_unread: () => 0,
        list_signatures: () => [],
      },
    });
    const page = h.page;
    // The mail keys act once the mail screen is drawn (not on the welcome page before it).
    await page.locator('[data-testid=mail-list]').waitFor();
    await page.keyboard.press('c');
    const area = page.locator('.area');
    await area.waitFor();
    await area.evaluate((el) => {
      const c = document.createElement('canvas');
      c.width = 80;
      c.height = 40;
      el.innerHTML = `<p><img src="${c.toDataURL()}"></p>`;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await area.locator('img').click();
    const slider = page.getByRole('slider', { name: 'Image width' });
    const bound = await area.evaluate((el) => {
      const cs = getComputedStyle(el);
      return Math.max(60, el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 28);
    });
    await slider.fill('600');
    expect(await area.locator('img').getAttribute('width')).toBe(String(Math.min(600, Math.round(bound))));
    await slider.fill('24');
    expect(await area.locator('img').getAttribute('width')).toBe('24');
    await page.getByRole('button', { name: 'L', exact: true }).click();
    expect(await area.locator('img').evaluate((i) => (i as HTMLImageElement).style.width)).toBe('320px');
  });
});

describe.skipIf(skip !== null)('the settings screens in Chromium', () => {
  const base = (settings: Record<string, string>, extra: Record<string, Answer> = {}): Record<string, Answer> => ({
    client_log: () => null,
    get_setting: (a) => settings[a.key as string] ?? null,
    set_setting: (a) => ((settings[a.key as string] = a.value as string), null),
    app_version: () => '0.1.4',
    list_accounts: () => [
      { id: 1, name: 'Personal', email: 'me@example.com', unread: 0 },
      { id: 2, name: 'Studio', email: 'studio@example.com', unread: 0 },
    ],
    list_messages: () => [],
    count_inbox_unread: () => 0,
    list_signatures: () => [],
    ...extra,
  });
  const writes = (harness: Harness, key: string) =>
    harness.calls.filter((c) => c.cmd === 'set_setting' && c.args.key === key).map((c) => c.args.value);
  const toast = (harness: Harness) => harness.page.locator('[data-kind]');

  async function openSettings(harness: Harness, tab: string) {
    await until(() => harness.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await harness.page.getByTitle('Settings').click();
    await harness.page.getByRole('tab', { name: tab }).click();
  }

  it('keeps the full name as typed once the field is left, and signs in to both services', async () => {
    const settings: Record<string, string> = { full_name: 'Sam Lee' };
    const state = { engine: false, engine_email: '', agents: false, agents_email: '' };
    let refuse = true;
    h = await open({
      answers: base(settings, {
        quor_status: () => ({ ...state }),
        quor_connect: (a) => {
          if (refuse) throw new Error('Error: Invalid login credentials');
          const kind = a.kind as 'agents' | 'engine';
          state[kind] = true;
          state[`${kind}_email`] = a.email as string;
          // The organisation id; none for the agents service.
          return kind === 'engine' ? 'org1' : '';
        },
        // Still running while the sign-in's own toast shows.
        quor_sync: () => new Promise(() => {}),
      }),
    });
    const page = h.page;
    await openSettings(h, 'Profile');
    await page
      .getByText("Shown next to your name in the sidebar. It's resized to a small square and kept in your local store")
      .waitFor();
    await page.getByText('Used to sign your mail. QDesk also learns from it.').waitFor();
    // The initials stand in for a photo.
    await page.getByRole('main').locator('.avatar').getByText('SL').waitFor();
    const name = page.getByLabel('Full name');
    expect(await name.getAttribute('placeholder')).toBe('Your name');
    await expect.poll(() => name.inputValue()).toBe('Sam Lee');
    await name.fill(' Ada  Byron ');
    expect(writes(h, 'full_name')).toEqual([]);
    await name.blur();
    await until(() => writes(h!, 'full_name').length === 1, 'the name written');
    expect(writes(h, 'full_name')).toEqual([' Ada  Byron ']);
    // The sidebar's user row takes it too.
    await expect.poll(() => page.getByTitle('Edit your name').textContent()).toContain('Ada  Byron');

    await page.getByText('Not signed in').waitFor();
    await page.getByText('Until you do, the Agents and Opportunities screens have nothing to show.', { exact: false }).waitFor();
    await h.screenshot('settings-profile-signed-out');

    // A refused sign-in: the error text without its prefix, for 9 s, and the form stays.
    await page.clock.install();
    await page.getByRole('button', { name: 'Sign in →' }).click();
    await page.getByPlaceholder('Your email').fill(' me@olive.example ');
    await page.getByPlaceholder('Password').fill('wrong');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await toast(h).getByText('Invalid login credentials', { exact: true }).waitFor();
    expect(await toast(h).getAttribute('data-kind')).toBe('err');
    await page.clock.runFor(8_500);
    expect(await toast(h).count()).toBe(1);
    await page.clock.runFor(600);
    await toast(h).waitFor({ state: 'detached' });
    expect(await page.getByPlaceholder('Your email').inputValue()).toBe(' me@olive.example ');

    refuse = false;
    await page.getByPlaceholder('Password').fill('right');
    await page.getByPlaceholder('Password').press('Enter');
    await toast(h).getByText('Signed in to QuorDesk ✓').waitFor();
    await page.getByText('Signed in as me@olive.example').waitFor();
    await page.getByText('syncs into Outreach', { exact: false }).waitFor();
    await page.getByText('This stays signed in on its own', { exact: false }).waitFor();
    expect(h.calls.find((c) => c.cmd === 'quor_connect' && c.args.password === 'right')!.args.email).toBe('me@olive.example');
    await until(() => h!.calls.some((c) => c.cmd === 'quor_sync'), 'the synchronisation after signing in');

    // The next form starts empty.
    await page.getByRole('button', { name: 'Connect →' }).click();
    expect(await page.getByPlaceholder('Your email').inputValue()).toBe('');
    expect(await page.getByPlaceholder('Password').inputValue()).toBe('');
    await page.getByPlaceholder('Your email').fill('me@engine.example');
    await page.getByPlaceholder('Password').fill('right');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await toast(h).getByText('Connected to QuorEngine ✓').waitFor();
    await page.getByText('Connected as me@engine.example.', { exact: false }).waitFor();
    await h.screenshot('settings-profile-signed-in');
  });

  // A long label beside a box wrapped below it, the box alone on its line.
  it('keeps the new-mail box beside its words at the smallest width, and writes the switch', async () => {
    const settings: Record<string, string> = {};
    h = await open({ answers: base(settings), viewport: { width: 940, height: 600 } });
    await openSettings(h, 'General');
    const box = h.page.getByRole('checkbox', { name: 'Notify me of new mail', exact: false });
    await box.waitFor();
    const words = h.page.getByText('Notify me of new mail when QuorDesk', { exact: false });
    const [b, w] = [(await box.boundingBox())!, (await words.boundingBox())!];
    expect(b.x + b.width).toBeLessThanOrEqual(w.x);
    expect(b.y).toBeLessThan(w.y + 24);
    await box.click();
    await until(() => settings.notify_new_mail === '0', 'the switch written');
  });

  it('shows the mail list at the density chosen as soon as the Settings screen is left', async () => {
    const settings: Record<string, string> = {};
    h = await open({
      answers: base(settings, { list_messages: (a) => (a.folder === 'INBOX' ? [message(1, { subject: 'Pallets' })] : []) }),
    });
    await openSettings(h, 'General');
    await h.page.getByRole('button', { name: 'Dense', exact: true }).click();
    await until(() => settings.list_density === 'dense', 'the density written');
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="1"]').waitFor();
    await expect.poll(() => h!.page.getByTestId('mail-list').getAttribute('data-density')).toBe('dense');
  });

  it('sends one report to support however often the button is pressed', async () => {
    let finish: () => void = () => {};
    h = await open({
      answers: base({}, { send_diagnostics: () => new Promise<null>((r) => (finish = () => r(null))) }),
      viewport: { width: 940, height: 600 },
    });
    const page = h.page;
    await openSettings(h, 'General');
    await page.getByText('The QuorDesk support team reads it and fixes what it shows.', { exact: false }).waitFor();
    await page.getByText('It includes the app version, your operating system,', { exact: false }).waitFor();
    await page.getByPlaceholder('Your email, so we can reply (optional)').fill(' me@example.com');
    await page.getByPlaceholder('What went wrong? (optional)').fill('The list froze after a refresh.');
    const send = page.getByRole('button', { name: 'Send to support' });
    await send.dblclick();
    const sending = page.getByRole('button', { name: 'Sending…' });
    expect(await sending.isDisabled()).toBe(true);
    await sending.click({ force: true });
    await h.screenshot('settings-support-sending');
    const sent = () => h!.calls.filter((c) => c.cmd === 'send_diagnostics');
    expect(sent()).toHaveLength(1);
    expect(sent()[0]!.args).toEqual({ email: ' me@example.com', note: 'The list froze after a refresh.' });

    finish();
    await page.getByText('✓ Sent. Nothing else to do — we will look at it.').waitFor();
    await toast(h).getByText('Sent to QuorDesk support ✓ — thank you, this is how the app gets fixed.').waitFor();
    expect(await page.getByPlaceholder('What went wrong? (optional)').inputValue()).toBe('');
    expect(await page.getByPlaceholder('Your email, so we can reply (optional)').inputValue()).toBe(' me@example.com');
    expect(sent()).toHaveLength(1);
    await h.screenshot('settings-support-sent');
  });

  it('shows each account with its colour and the calendar login hint', async () => {
    h = await open({
      answers: base(
        {},
        {
          account_stats: () => [
            { account_id: 1, inbox_total: 12345, unread: 3, sent_total: 40, received_7d: 9, sent_7d: 2 },
            { account_id: 2, inbox_total: 7, unread: 0, sent_total: 0, received_7d: 0, sent_7d: 0 },
          ],
          // The Sent view never opened: the store holds no sent mail of the second account,
          // and the server's folders say how much there is.
          folder_counts: (a) =>
            a.accountId === 1
              ? [{ name: 'Gesendet', kind: 'sent', key: 'SENT', total: 25, unread: 0 }]
              : [
                  { name: 'INBOX', kind: 'inbox', key: 'INBOX', total: 7, unread: 0 },
                  { name: 'INBOX.Sent Items', kind: null, key: 'SENT', total: 1234, unread: 0 },
                ],
          get_account: () => ({
            name: 'Personal',
            email: 'me@example.com',
            imap_host: 'imap.example.com',
            imap_port: 993,
            smtp_host: 'smtp.example.com',
            smtp_port: 587,
            caldav_url: '',
            caldav_user: '',
          }),
        },
      ),
      viewport: { width: 940, height: 600 },
    });
    const page = h.page;
    await openSettings(h, 'Accounts');
    // The address and the figures with a space between them.
    await page.getByText('me@example.com · 12,345 inbox · 3 unread · 40 sent', { exact: true }).waitFor();
    await page.getByText('studio@example.com · 7 inbox · 0 unread · 1,234 sent', { exact: true }).waitFor();
    expect(h.calls.filter((c) => c.cmd === 'sync_sent')).toHaveLength(0);
    const dots = await page.locator('.acct .dot').evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
    // Two accounts, two colours of the account palette: teal, then olive.
    expect(dots).toEqual(['rgb(43, 179, 163)', 'rgb(138, 160, 15)']);
    await page.locator('.acct').first().getByRole('button', { name: 'Edit' }).click();
    await page.getByText('Leave the calendar login and password blank to reuse your mail login.', { exact: false }).waitFor();
    // What the inbox calendars follow: the shell's schedule, and the menu for at once.
    await page
      .getByText(
        "The calendar then syncs by itself when QuorDesk starts, every 10 minutes and when you come back to its window — or at once from the Calendar page's “Calendars ▾ → ⟳ Sync inbox calendars”.",
        { exact: false },
      )
      .waitFor();
    await h.screenshot('settings-accounts');
  });
});
