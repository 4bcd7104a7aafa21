// Long values at the smallest window (940 × 600): a sender name, list name, lead name, company
// or route label of hundreds of characters is cut with an ellipsis (the whole value in its
// title), rows keep their height, nothing widens the page, and the compose window keeps a
// usable editor with nothing drawn over anything else.
import { afterEach, describe, expect, it } from 'vitest';
import { message, open, ready, until, type Answer, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const SMALL = { width: 940, height: 600 };
const LARGE = { width: 1280, height: 800 };
const long = (word: string, n: number) => Array.from({ length: n }, (_, i) => `${word}${i}`).join(' ');
const LONG_NAME = `Sales ${long('Department', 60)}`.slice(0, 600);
const LONG_TOKEN = 'W'.repeat(300);

const base: Record<string, Answer> = {
  client_log: () => null,
  get_setting: () => null,
  set_setting: () => null,
  app_version: () => '0.1.4',
  list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 1 }],
  list_messages: () => [],
  count_inbox_unread: () => 1,
  message_attachments: () => [],
  list_signatures: () => [],
};

// How far the page runs past the window sideways (0 when it does not), with the innermost
// elements that reach past it.
const sideways = async (page: Harness['page']) => {
  const { by, culprits } = await page.evaluate(() => {
    const main = document.querySelector('main');
    const width = document.documentElement.clientWidth;
    const past = [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > width + 1);
    const culprits = past
      .filter((e) => !past.some((o) => o !== e && e.contains(o)))
      .slice(0, 5)
      .map((e) => `${e.tagName.toLowerCase()}.${[...e.classList].join('.')} ${Math.round(e.getBoundingClientRect().right)}`);
    const by = Math.max(document.documentElement.scrollWidth - width, main ? main.scrollWidth - main.clientWidth : 0);
    return { by, culprits };
  });
  if (by > 0) console.error('past the window:', culprits.join(' | '));
  return by;
};

// The vertical extent of each visible element, in order; any that overlaps the one before it.
const overlaps = (page: Harness['page'], css: string[]) =>
  page.evaluate((sel) => {
    const boxes = sel
      .map((s) => [s, document.querySelector(s)?.getBoundingClientRect()] as const)
      .filter((b): b is readonly [string, DOMRect] => !!b[1] && b[1].height > 0);
    const out: string[] = [];
    for (let i = 1; i < boxes.length; i++)
      if (boxes[i]![1].top < boxes[i - 1]![1].bottom - 0.5) out.push(`${boxes[i - 1]![0]} / ${boxes[i]![0]}`);
    return out;
  }, css);

describe.skipIf(skip !== null)('long values at 940 × 600', () => {
  it('a 600-character sender keeps the inbox and to-do rows one line, the time and "Reply ready" apart', async () => {
    const m = message(1, { name: LONG_NAME, seen: false, subject: 'Pallet prices', body_text: 'Hello' });
    h = await open({
      viewport: SMALL,
      answers: {
        ...base,
        list_messages: (a) => (a.folder === 'INBOX' ? [m, message(2)] : []),
        list_todos: () => [m],
        list_auto_drafts: () => [{ account_id: 1, folder: 'INBOX', uid: 1 }],
        get_message: () => m,
      },
    });
    const page = h.page;
    for (const view of ['mail', 'todos']) {
      await page.locator(`[data-view=${view}]`).click();
      const row = page.locator('[data-row="1"]');
      await row.locator('.ready').waitFor();
      const shape = await row.evaluate((r) => {
        const box = (s: string) => r.querySelector(s)!.getBoundingClientRect();
        const name = r.querySelector('.name') as HTMLElement;
        return {
          row: r.getBoundingClientRect().height,
          nameLines: Math.round(box('.name').height / parseFloat(getComputedStyle(name).lineHeight || '18')),
          cut: name.scrollWidth > name.clientWidth,
          title: name.title,
          time: box('.time'),
          ready: box('.ready'),
          subjectShown: box('.subject').bottom <= r.getBoundingClientRect().bottom,
        };
      });
      const other = await page.locator('[data-row="2"]').evaluate((r) => r.getBoundingClientRect().height).catch(() => shape.row);
      expect(shape.row, view).toBe(other);
      expect(shape.nameLines, view).toBeLessThanOrEqual(1);
      expect(shape.cut, view).toBe(true);
      expect(shape.title, view).toBe(LONG_NAME);
      expect(shape.subjectShown, view).toBe(true);
      // "Reply ready" sits after the time, not over it.
      expect(shape.ready.left, view).toBeGreaterThanOrEqual(shape.time.right - 0.5);
      expect(await sideways(page), view).toBeLessThanOrEqual(0);
      await h.screenshot(`browser-long-sender-${view}-940`);
    }
    // The reading pane: one line for the name, its avatar shows the name's first letter.
    await page.locator('[data-view=mail]').click();
    await page.locator('[data-row="1"]').click();
    const pane = page.getByTestId('reading-pane');
    await expect.poll(() => pane.locator('.avatar').textContent()).toBe('S');
    const from = await pane.locator('.who .from').evaluate((e) => ({
      h: e.getBoundingClientRect().height,
      title: (e.querySelector('strong') as HTMLElement).title,
      timeShown: e.querySelector('.muted')!.getBoundingClientRect().right <= e.getBoundingClientRect().right + 0.5,
    }));
    expect(from.h).toBeLessThan(30);
    expect(from.title).toBe(LONG_NAME);
    expect(from.timeShown).toBe(true);
    expect(await sideways(page)).toBeLessThanOrEqual(0);
    await h.screenshot('browser-long-sender-reading-940');
  });

  it('the avatar takes the first letter, never a bracket or a quote', async () => {
    for (const [name, want] of [
      ['<Sales desk> sales@example.com', 'S'],
      ['"élise" Martin', 'É'],
      ['—', '·'],
    ] as const) {
      const m = message(1, { name, body_text: 'Hi' });
      h = await open({ viewport: SMALL, answers: { ...base, list_messages: (a) => (a.folder === 'INBOX' ? [m] : []), get_message: () => m } });
      await h.page.locator('[data-view=mail]').click();
      await h.page.locator('[data-row="1"]').click();
      await expect.poll(() => h!.page.getByTestId('reading-pane').locator('.avatar').textContent()).toBe(want);
      await h.close();
      h = null;
    }
  });

  it('a 300-character list name is cut on People › Lists and widens nothing', async () => {
    for (const name of [long('Wholesale', 40).slice(0, 300), LONG_TOKEN]) {
      h = await open({
        viewport: SMALL,
        answers: {
          ...base,
          people: () => [],
          list_lists: () => [{ id: 1, name, count: 2 }],
          list_members: () => [{ email: 'ann@example.com', name: LONG_TOKEN }],
        },
      });
      const page = h.page;
      await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
      await page.locator('[data-view=tolvin]').click();
      await page.locator('[data-link=people]').click();
      await page.getByRole('tab', { name: 'Lists & groups' }).click();
      await page.locator('[data-list]').first().click();
      await page.locator('.members h3').waitFor();
      expect(await sideways(page)).toBeLessThanOrEqual(0);
      expect(await page.locator('.members h3').getAttribute('title')).toBe(name);
      expect(await page.locator('[data-list] .name').getAttribute('title')).toBe(name);
      const h3 = await page.locator('.members h3').evaluate((e) => e.getBoundingClientRect().height);
      expect(h3).toBeLessThan(30);
      await h.screenshot(`browser-long-list-${name === LONG_TOKEN ? 'token' : 'words'}-940`);
      await h.close();
      h = null;
    }
  });

  it('a 300-character lead name, company and route label keep Leads inside the window', async () => {
    const label = long('Route', 50).slice(0, 300);
    h = await open({
      viewport: SMALL,
      answers: {
        ...base,
        autostart_enabled: () => false,
        quor_status: () => ({ engine: false, engine_email: '', agents: false, agents_email: '' }),
        list_lead_rejections: () => [],
        list_leads: () => [
          {
            id: 1,
            email: 'buyer@deli.example',
            name: LONG_TOKEN,
            company: long('Company', 40).slice(0, 300),
            pathway: 'delis',
            status: 'new',
            source: 'import',
            notes: '',
            created_at: 0,
            agent_draft: '',
            agent_fit: '',
            agent_qualification: '',
            replied_at: null,
            outcome: null,
            country: null,
            follow_up_at: null,
          },
        ],
        list_pathways: () => [{ key: 'delis', label, description: '', sort: 0 }],
        list_outreach_templates: () => [],
        list_sequences: () => [],
      },
    });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await page.locator('[data-view=outreach]').click();
    await page.locator('[data-testid=outreach]').waitFor();
    await page.getByRole('tab', { name: 'Leads' }).click();
    const row = page.locator('[data-lead="buyer@deli.example"]');
    await row.waitFor();
    expect(await sideways(page)).toBeLessThanOrEqual(0);
    // The intro line and the Route selector are inside the window.
    for (const el of [page.locator('.tab .intro').first(), page.getByLabel('Route filter')]) {
      const box = (await el.boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual(SMALL.width);
    }
    expect(await row.locator('.name').getAttribute('title')).toBe(LONG_TOKEN);
    const lines = await row.locator('.who').evaluate((e) => e.getBoundingClientRect().height);
    expect(lines).toBeLessThan(50);
    await h.screenshot('browser-long-lead-940');
  });
});

describe.skipIf(skip !== null)('compose at the smallest window and at 1280 × 800', () => {
  const quoted = Array.from({ length: 30 }, (_, i) => `Line ${i} of the original message.`).join('\n');
  const original = message(1, { subject: 'Prices', name: 'Bo Berg', from_addr: 'bo@example.com', body_text: quoted });
  // Five lines of text under the toolbar.
  const USABLE = 105;
  const ORDER = ['.compose header', '.compose .fields', '.compose .rte', '.compose > .link', '.compose .thread', '.compose .attach', '.compose footer'];

  for (const [label, viewport] of [
    ['940', SMALL],
    ['1280', LARGE],
  ] as const) {
    it(`a reply at ${label}: the editor keeps its height and nothing overlaps, the original shown or not`, async () => {
      h = await open({
        viewport,
        answers: {
          ...base,
          list_messages: (a) => (a.folder === 'INBOX' ? [original] : []),
          get_message: () => original,
          people: () => [],
          save_draft: () => 5,
          save_draft_changes: () => 5,
        },
      });
      const page = h.page;
      await page.locator('[data-view=mail]').click();
      await page.locator('[data-row="1"]').click();
      await page.getByTestId('reading-pane').locator('h2').waitFor();
      await page.keyboard.press('r');
      const dialog = page.getByRole('dialog', { name: 'Reply' });
      await dialog.waitFor();
      const link = dialog.getByRole('button', { name: /Show the message you're replying to/ });
      await link.waitFor();
      const editorHeight = () => page.locator('.compose .area').evaluate((e) => e.getBoundingClientRect().height);
      expect(await editorHeight()).toBeGreaterThanOrEqual(USABLE);
      expect(await overlaps(page, ORDER)).toEqual([]);
      await h.screenshot(`browser-compose-reply-${label}`);
      await link.click();
      await dialog.locator('.thread').waitFor();
      expect(await editorHeight()).toBeGreaterThanOrEqual(USABLE);
      expect(await overlaps(page, ORDER)).toEqual([]);
      // The quote's header is the editor's, under the area's top edge, never under the link.
      const [area, button] = await Promise.all([
        page.locator('.compose .area').boundingBox(),
        dialog.getByRole('button', { name: /Hide the message you're replying to/ }).boundingBox(),
      ]);
      expect(button!.y).toBeGreaterThanOrEqual(area!.y + area!.height - 0.5);
      await h.screenshot(`browser-compose-reply-original-${label}`);
    });
  }
});

describe.skipIf(skip !== null)('a wide newsletter at 1280 × 800', () => {
  it('a 600 px table is fitted into the reading pane, nothing cut at its right edge', async () => {
    const cells = Array.from({ length: 4 }, (_, i) => `<td width="150" style="width:150px">Column ${i}</td>`).join('');
    const html =
      `<table width="600" style="width:600px;min-width:600px" cellpadding="0"><tr>${cells}</tr>` +
      `<tr><td colspan="4"><img width="600" height="80" style="width:600px;height:80px" src="data:image/gif;base64,R0lGODlhAQABAAAAACw="></td></tr>` +
      `<tr><td colspan="4" align="right" id="edge">Unsubscribe at the right edge</td></tr></table>`;
    const m = message(1, { subject: 'Weekly news', body_html: html });
    h = await open({ viewport: LARGE, answers: { ...base, list_messages: (a) => (a.folder === 'INBOX' ? [m] : []), get_message: () => m } });
    await h.page.locator('[data-view=mail]').click();
    await h.page.locator('[data-row="1"]').click();
    const frame = h.page.frameLocator('[data-testid=message-body] iframe');
    await frame.locator('#edge').waitFor();
    // Fitted: the frame's page runs no further than the frame, so its right edge is in view.
    await expect
      .poll(() => frame.locator('#edge').evaluate((e) => e.ownerDocument.documentElement.scrollWidth - e.ownerDocument.documentElement.clientWidth))
      .toBeLessThanOrEqual(1);
    expect(await frame.locator('#edge').evaluate((e) => Number(e.ownerDocument.body.style.zoom || 1))).toBeLessThan(1);
    const paneRight = await h.page.getByTestId('reading-pane').evaluate((p) => p.getBoundingClientRect().right);
    const frameBox = (await h.page.locator('[data-testid=message-body] iframe').boundingBox())!;
    expect(frameBox.x + frameBox.width).toBeLessThanOrEqual(paneRight + 1);
    await h.screenshot('browser-wide-newsletter-1280');
  });
});
