import { afterEach, describe, expect, it } from 'vitest';
import { message, open, ready, until, type Harness } from '../shared/harness';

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

async function showMail(h: Harness, id: number) {
  await h.page.locator('[data-view=mail]').click();
  await h.page.locator(`[data-row="${id}"]`).click();
}

const frameOf = (h: Harness) => h.page.frameLocator('[data-testid=message-body] iframe');

describe.skipIf(skip !== null)('reading pane in Chromium', () => {
  it('draws a big body sanitised in slices, remote images held back', async () => {
    const rows = Array.from(
      { length: 1500 },
      (_, i) =>
        `<tr><td style="background:#1f2937;color:#fff"><h2>Story ${i}</h2></td></tr><tr><td>` +
        `<img src="https://img.example.com/${i}.jpg" onerror="parent.bad=1"><p>words ${i}</p></td></tr>`,
    ).join('');
    const html = `<table><tbody>${rows}</tbody></table><script>parent.bad=1</script><p>qdbigend</p>`;
    expect(html.length).toBeGreaterThan(100_000);
    h = await open({ answers: answers([message(1, { body_html: html })]) });
    await showMail(h, 1);
    const f = frameOf(h);
    await f.locator('text=qdbigend').waitFor();
    expect(await f.locator('img[data-blocked-src]').count()).toBe(1500);
    expect(await f.locator('img[src], script, [onerror]').count()).toBe(0);
    await h.page.locator('[data-testid=show-images]').waitFor();
    expect(await h.page.evaluate(() => (window as unknown as { bad?: number }).bad)).toBeUndefined();
    // Show images fills a fresh document with the same body, the images now in place.
    await h.page.locator('[data-testid=show-images]').click();
    await expect.poll(() => f.locator('img[src^="https://img.example.com/"]').count(), { timeout: 30_000 }).toBe(1500);
    await f.locator('text=qdbigend').waitFor();
    expect(await f.locator('img[data-blocked-src], script, [onerror]').count()).toBe(0);
    expect(await f.locator('p').count()).toBe(1501);
    await h.screenshot('reading-big-body-images-shown');
    expect(await h.page.evaluate(() => (window as unknown as { bad?: number }).bad)).toBeUndefined();
  });

  it('fits the frame to a tall message', async () => {
    const tall = '<div style="height:2400px">top</div><p>bottom</p>';
    h = await open({ answers: answers([message(1, { body_html: tall })]) });
    await showMail(h, 1);
    const frame = h.page.locator('[data-testid=message-body] iframe');
    await frame.waitFor();
    await h.page.waitForFunction(
      () => (document.querySelector('[data-testid=message-body] iframe') as HTMLElement | null)!.offsetHeight > 2400,
    );
    expect(await frame.getAttribute('sandbox')).toBe('allow-same-origin');
    await h.screenshot('browser-reading-tall');
  });

  it('sends only web and mail links outside and opens no window', async () => {
    const html = ['https://example.com/a', 'file:///etc/passwd', 'quordesk://app/x', 'tel:123', 'mailto:a@b.c']
      .map((u, i) => `<p><a id="l${i}" href="${u}">link ${i}</a></p>`)
      .join('');
    h = await open({ answers: answers([message(1, { body_html: html })], { open_external: () => null }) });
    await showMail(h, 1);
    const f = frameOf(h);
    for (let i = 0; i < 5; i++) await f.locator(`#l${i}`).click();
    await f.locator('#l0').click({ button: 'middle' });
    const calls = h.calls;
    await until(() => calls.filter((c) => c.cmd === 'open_external').length >= 3, 'open_external');
    expect(calls.filter((c) => c.cmd === 'open_external').map((c) => c.args.url)).toEqual([
      'https://example.com/a',
      'mailto:a@b.c',
      'https://example.com/a',
    ]);
    expect(h.page.context().pages().length).toBe(1);
    expect(h.page.url()).toMatch(/index\.html$/);
  });

  it('loads remote images only after Show images, for that message only', async () => {
    const seen: string[] = [];
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
      'base64',
    );
    const img = (n: number) => `<p>Newsletter ${n}</p><img alt="x" src="http://images.example/${n}.png" width="40" height="40">`;
    h = await open({
      answers: answers([message(1, { body_html: img(1) }), message(2, { body_html: img(2) })]),
    });
    await h.page.route('http://images.example/**', (r) => {
      seen.push(r.request().url());
      return r.fulfill({ status: 200, body: png, headers: { 'content-type': 'image/png' } });
    });
    await showMail(h, 1);
    const banner = h.page.getByTestId('show-images');
    await banner.waitFor();
    expect(await banner.textContent()).toContain('Images blocked for your privacy · Show images');
    expect(seen).toEqual([]);
    await h.screenshot('browser-reading-blocked');
    await banner.click();
    await until(() => seen.length === 1, 'the image request');
    expect(seen).toEqual(['http://images.example/1.png']);
    expect(await banner.count()).toBe(0);
    await h.page.locator('[data-row="2"]').click();
    await h.page.getByTestId('show-images').waitFor();
    expect(seen).toEqual(['http://images.example/1.png']);
  });

  it('shows only the attachments of the message opened last', async () => {
    let release!: () => void;
    let oldAnswered = false;
    const slow = new Promise<void>((r) => (release = r));
    const att = (name: string) => ({ filename: name, mime: 'application/pdf', size: 2048, data_b64: 'AA==' });
    h = await open({
      answers: answers([message(1, { body_text: 'one', has_attach: true }), message(2, { body_text: 'two', has_attach: true })], {
        message_attachments: async (a) => {
          if (a.uid === 1) {
            await slow;
            oldAnswered = true;
            return [att('old.pdf')];
          }
          return [att('new.pdf')];
        },
      }),
    });
    await showMail(h, 1);
    await h.page.getByTestId('attachments').waitFor();
    await h.page.locator('[data-row="2"]').click();
    await h.page.getByText('new.pdf').waitFor();
    release();
    await until(() => oldAnswered, 'the late answer');
    // Two frames: the late answer has reached the page and been drawn (or dropped).
    await h.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await h.page.getByText('old.pdf').count()).toBe(0);
    expect(await h.page.getByText('new.pdf').count()).toBe(1);
  });

  it('a refused risk question saves nothing', async () => {
    h = await open({
      answers: answers([message(1, { body_text: 'see attached', has_attach: true })], {
        message_attachments: () => [
          { filename: 'invoice.pdf.exe', mime: 'application/octet-stream', size: 90_000, data_b64: 'TVo=' },
        ],
        save_attachment: () => '/tmp/x',
      }),
    });
    const questions: string[] = [];
    h.onDialog(async (d) => {
      questions.push(d.message());
      await d.dismiss();
    });
    await showMail(h, 1);
    await h.page.getByText('invoice.pdf.exe').click();
    await until(() => questions.length === 1, 'the risk question');
    expect(questions[0]).toContain('is disguised');
    await h.screenshot('browser-reading-risk');
    expect(h.calls.some((c) => c.cmd === 'save_attachment')).toBe(false);
  });
});
