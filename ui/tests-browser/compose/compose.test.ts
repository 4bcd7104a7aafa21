import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, until, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const accounts = [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }];

function answers(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return {
    client_log: () => null,
    get_setting: () => null,
    set_setting: () => null,
    app_version: () => '0.1.4',
    list_accounts: () => accounts,
    list_messages: () => [],
    list_todos: () => [],
    count_inbox_unread: () => 0,
    list_signatures: () => [{ id: 1, account_id: null, lang: 'en', name: 'Work', html: '<b>Sam</b>' }],
    people: () => [{ name: 'Ann Lee', email: 'ann@example.com' }],
    save_draft: () => 5,
    save_draft_changes: () => 5,
    stage_draft_attachment: () => 1,
    ...extra,
  };
}

async function compose(harness: Harness) {
  const page = harness.page;
  // The mail keys act once the mail screen is drawn (not on the welcome page before it).
  await page.locator('[data-testid=mail-list]').waitFor();
  await page.keyboard.press('c');
  await page.getByRole('dialog', { name: 'Compose' }).waitFor();
  return page;
}

describe.skipIf(skip !== null)('compose in Chromium', () => {
  it('formats with the toolbar and keeps tables e-mail safe', async () => {
    h = await open({ answers: answers() });
    const page = await compose(h);
    const area = page.locator('.area');
    expect(await area.innerHTML()).toContain('data-qusig="1"');
    await area.click();
    await page.keyboard.press('Control+Home');
    await page.getByTitle('Bold').click();
    await page.keyboard.type('strong words');
    await page.getByTitle('Bulleted list').click();
    await page.keyboard.type('item');
    const html = await area.innerHTML();
    expect(html).toMatch(/<(b|strong)>[^]*strong words/);
    expect(html).toMatch(/<ul><li>[^]*item/);

    await page.getByTitle('Insert a table (3 x 3) — for pricing and recaps').click();
    await page.locator('.area th').first().click();
    await page.getByTitle('Add a column to the right').click();
    const rows = await page.locator('.area tr').evaluateAll((trs) =>
      trs.map((tr) => Array.from((tr as HTMLTableRowElement).cells).map((c) => c.tagName).join(',')),
    );
    expect(rows[0]).toBe('TH,TH,TH,TH');
    expect(rows[1]).toBe('TD,TD,TD,TD');
    await h.screenshot('compose-editor');
  });

  it('"− Row" on a one-row table removes it', async () => {
    h = await open({ answers: answers() });
    const page = await compose(h);
    await page.locator('.area').click();
    await page.getByTitle('Insert a table (3 x 3) — for pricing and recaps').click();
    for (let i = 0; i < 3; i++) {
      await page.locator('.area tr').last().locator('th,td').first().click();
      await page.getByTitle('Delete this row').click();
    }
    expect(await page.locator('.area table').count()).toBe(0);
  });

  it('a pasted styled page keeps only the allowed elements; Ctrl+Shift+V pastes plain', async () => {
    h = await open({ answers: answers() });
    const page = await compose(h);
    const area = page.locator('.area');
    await area.click();
    const paste = (html: string, text: string) =>
      area.evaluate(
        (el, [h1, t1]) => {
          const dt = new DataTransfer();
          dt.setData('text/html', h1!);
          dt.setData('text/plain', t1!);
          el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
        },
        [html, text],
      );
    await paste(
      '<div class="x" style="color:red"><font face="Comic">F</font><b>B</b><img src="x.png" onerror="1"><script>1</script><a href="https://x.org">L</a></div>',
      'plain text',
    );
    let html = await area.innerHTML();
    // The engine may add its own inline styles while inserting: check the elements only.
    expect(html).toMatch(/<b[^>]*>B<\/b>/);
    expect(html).toContain('target="_blank"');
    expect(html).not.toMatch(/<img|<script|<font|class="x"/);
    await page.keyboard.press('Control+Shift+V');
    await paste('<i>styled</i>', 'only plain');
    html = await area.innerHTML();
    expect(html).toContain('only plain');
    expect(html).not.toContain('<i>styled</i>');
  });

  it('starts in To, tabs from Subject into the body and types plain; a draft with a recipient opens in the body', async () => {
    h = await open({
      answers: answers({
        list_drafts: () => [
          { id: 3, account_id: 1, to: 'bo@example.com', subject: 'Quote', snippet: 'Numbers', attach_count: 0, updated_at: 1_765_000_000 },
        ],
        get_draft: () => ({ id: 3, account_id: 1, to: 'bo@example.com', subject: 'Quote', html: '<p>Numbers</p>' }),
      }),
    });
    const page = await compose(h);
    const focused = () =>
      page.evaluate(() => {
        const a = document.activeElement as HTMLElement;
        return a.isContentEditable ? 'body' : (a.getAttribute('aria-label') ?? a.closest('.row')?.querySelector('.lbl')?.textContent ?? a.tagName);
      });
    await expect.poll(focused).toBe('To');
    await page.keyboard.type('ann@example.com');
    await page.getByLabel('Subject').click();
    await page.keyboard.type('Prices');
    await page.keyboard.press('Tab');
    await expect.poll(focused).toBe('body');
    await page.keyboard.type('Hi Sophie');
    const area = page.locator('.area');
    expect(await area.innerText()).toMatch(/^Hi Sophie/);
    // Only the signature is bold: the caret did not land in its formatting.
    const typed = await area.evaluate((a) => {
      const sig = a.querySelector('[data-qusig]');
      return {
        bold: [...a.querySelectorAll('b, strong')].filter((b) => !sig?.contains(b)).length,
        inSignature: !!sig?.textContent?.includes('Sophie'),
        state: document.queryCommandState('bold'),
      };
    });
    expect(typed).toEqual({ bold: 0, inSignature: false, state: false });
    // The program asks in its own dialog.
    await page.getByRole('button', { name: 'Discard' }).click();
    const asked = page.getByTestId('ask');
    await asked.getByText("Discard this draft? This can't be undone.").waitFor();
    await asked.getByRole('button', { name: 'Discard' }).click();
    await page.getByRole('dialog', { name: 'Compose' }).waitFor({ state: 'detached' });

    await page.locator('[data-view=drafts]').click();
    await page.locator('[data-draft="3"]').click();
    await page.getByRole('dialog', { name: 'Compose' }).waitFor();
    await expect.poll(focused).toBe('body');
  });

  it('Discard asks in the program’s own dialog: Escape keeps the draft, Discard drops it', async () => {
    h = await open({ answers: answers({ delete_draft: () => null, list_drafts: () => [] }) });
    let native = 0;
    h.onDialog(async (d) => {
      native += 1;
      await d.dismiss();
    });
    const page = await compose(h);
    const win = page.getByRole('dialog', { name: 'Compose' });
    await win.getByLabel('Subject').fill('Numbers for Monday');
    await win.getByRole('button', { name: 'Discard' }).click();
    const asked = page.getByTestId('ask');
    await asked.getByText("Discard this draft? This can't be undone.").waitFor();
    await expect.poll(() => asked.getByRole('button', { name: 'Keep editing' }).evaluate((e) => e === document.activeElement)).toBe(true);
    await h.screenshot('browser-compose-discard-ask');
    await page.keyboard.press('Escape');
    await asked.waitFor({ state: 'detached' });
    expect(await win.isVisible()).toBe(true);
    await win.getByRole('button', { name: 'Discard' }).click();
    await asked.getByRole('button', { name: 'Discard' }).click();
    await win.waitFor({ state: 'detached' });
    expect(native).toBe(0);
  });

  it('a chip dragged from To to Bcc opens Bcc and leaves To', async () => {
    h = await open({ answers: answers() });
    const page = await compose(h);
    const to = page.getByLabel('To', { exact: true });
    await to.fill('ann@example.com');
    await page.keyboard.press(';');
    await page.getByRole('listitem').filter({ hasText: 'ann@example.com' }).waitFor();
    await page.getByRole('button', { name: 'Bcc' }).click();
    await page.getByRole('listitem').filter({ hasText: 'ann@example.com' }).dragTo(page.locator('[data-field=bcc]'));
    await page.locator('[data-field=bcc] .chip').waitFor();
    expect(await page.locator('[data-field=to] .chip').count()).toBe(0);
    await h.screenshot('compose-chips');
  });
  it('a quote is its own editable island: typing and styling inside it are kept, and the saved draft carries no island marks', async () => {
    const quoted =
      '<p>Numbers</p><br><div data-ququote="1" style="color:#6B6B72">On 1 May, Bo wrote:<br><br><p id="old">Old price list</p></div>';
    h = await open({
      answers: answers({
        list_drafts: () => [
          { id: 3, account_id: 1, to: 'bo@example.com', subject: 'Re: Prices', snippet: 'Numbers', attach_count: 0, updated_at: 1_765_000_000 },
        ],
        get_draft: () => ({ id: 3, account_id: 1, to: 'bo@example.com', subject: 'Re: Prices', html: quoted }),
      }),
    });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await page.locator('[data-view=drafts]').click();
    await page.locator('[data-draft="3"]').click();
    await page.getByRole('dialog', { name: 'Compose' }).waitFor();
    const area = page.locator('.area');
    await expect.poll(() => area.evaluate((a) => !!a.querySelector('[data-quedit]'))).toBe(true);
    await page.keyboard.press('Control+Home');
    await page.keyboard.type('Updated: ');

    // Into the quote: its word made bold from the toolbar, text typed after it.
    await page.locator('#old').click();
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
    await page.getByTitle('Bold').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' (was 2025)');
    const old = await page.locator('#old').innerHTML();
    expect(old).toMatch(/^<(b|strong)>Old price list/);
    expect(old).toContain('list (was 2025)');

    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Compose' }).waitFor({ state: 'detached' });
    const saves = h.calls.filter((c) => c.cmd === 'save_draft_changes' || c.cmd === 'save_draft');
    const html = saves
      .map((c) => (c.args['input'] as { html?: string | null } | undefined)?.html)
      .filter((x): x is string => typeof x === 'string')
      .pop();
    expect(html).toMatch(/^<div>Updated:/);
    expect(html).toContain('(was 2025)');
    expect(html).toContain('data-ququote="1"');
    expect(html).not.toMatch(/contenteditable|data-quedit/);
  });
  it("the window's own labels need no font subset beyond the first paint's", async () => {
    // A label glyph in a lazily loaded subset would load it while a long quote is in the
    // editor, and every face loaded lays the whole quote out again.
    h = await open({ answers: answers() });
    const page = await compose(h);
    await page.getByTitle('Bold').waitFor();
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts]
        .filter((f) => f.family.includes('Hanken') && f.status !== 'unloaded')
        .map((f) => f.unicodeRange.toUpperCase())
        .filter((r) => !/^U\+0+-F{2}\b/.test(r));
    });
    expect(loaded).toEqual([]);
  });
});
