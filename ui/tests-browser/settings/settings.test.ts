import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, until, type Harness } from '../shared/harness';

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
        set_setting: (a) => void (settings[a.key as string] = a.value as string) ?? null,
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
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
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
