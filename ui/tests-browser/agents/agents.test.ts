import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, until, type Answer, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const settings: Record<string, string | null> = {};
const base: Record<string, Answer> = {
  client_log: () => null,
  get_setting: (a) => settings[a.key as string] ?? null,
  set_setting: (a) => ((settings[a.key as string] = a.value as string), null),
  app_version: () => '0.1.4',
  list_accounts: () => [{ id: 1, name: 'Sales', email: 'sales@olive.example', unread: 0 }],
  list_messages: () => [],
  count_inbox_unread: () => 0,
  quor_status: () => ({ engine: false, engine_email: '', agents: true, agents_email: 'me@olive.example' }),
  list_sequences: () => [],
};
const agent = (found: number, over: Record<string, unknown> = {}) => ({
  id: 'a1',
  name: 'France delis',
  status: 'active',
  markets: ['France', 'Belgium'],
  target: 20,
  found,
  qualified: 10,
  contacted: 50,
  replied: 6,
  meetings: 2,
  emails: [],
  ...over,
});

async function visit(page: Harness['page']) {
  await page.locator('[data-view=agents]').click();
  await page.locator('[data-testid=agents]').waitFor();
}
async function leave(page: Harness['page']) {
  await page.locator('[data-view=outreach]').click();
  await page.locator('[data-testid=outreach]').waitFor();
}

describe.skipIf(skip !== null)('the agents screen in Chromium', () => {
  it('takes the first count silently, then announces new buyers once', async () => {
    for (const k of Object.keys(settings)) delete settings[k];
    let found = 120;
    h = await open({
      answers: {
        ...base,
        quor_agents: () => [agent(found), agent(0, { id: 'a2', name: 'Spain', contacted: 4, replied: 0, meetings: 0, markets: [] })],
        list_leads: () => [],
        list_pathways: () => [],
        list_outreach_templates: () => [],
        list_lead_rejections: () => [],
        autostart_enabled: () => false,
      },
    });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await visit(page);
    await page.locator('[data-agent=a1]').getByText('10.0 out of 10').waitFor();
    await page.locator('[data-agent=a2]').getByText('Gathering data — needs 5 contacted buyers, 4 so far').waitFor();
    await page.locator('[data-agent=a2]').getByText('Market not set').waitFor();
    await until(() => settings.agents_seen_found === '120', 'the first count stored');
    expect(await page.locator('[data-kind]').count()).toBe(0);
    await h.screenshot('browser-agents-list');

    await leave(page);
    found = 127;
    await visit(page);
    await page.getByText('7 new buyers since you last looked').waitFor();
    await page.locator('[data-kind]').getByText('Your agents found 7 new buyers — review and release them to start sequences.').waitFor();
    await page.locator('[data-view=agents] .count').getByText('7').waitFor();
    await leave(page);
    expect(settings.agents_seen_found).toBe('127');
    found = 130;
    await visit(page);
    await page.getByText('3 new buyers since you last looked').waitFor();
    // One toast per run of the application.
    expect((await page.locator('[data-kind]').allTextContents()).join()).not.toContain('3 new');
  });

  it.each([
    ['Escape', (page: Harness['page']) => page.keyboard.press('Escape')],
    ['Close', (page: Harness['page']) => page.getByRole('dialog').getByRole('button', { name: 'Close' }).press('Enter')],
  ])('gives focus back to New agent when the wizard closes by %s', async (_, close) => {
    for (const k of Object.keys(settings)) delete settings[k];
    h = await open({ answers: { ...base, quor_agents: () => [agent(3)] } });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await visit(page);
    const opener = page.getByRole('button', { name: '＋ New agent' });
    await opener.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.closest('[role=dialog]') != null);
    await close(page);
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.textContent?.includes('New agent') === true);
    expect(h.calls.some((c) => c.cmd === 'quor_create_agent')).toBe(false);
  });

  it("lists an agent's buyers under their four headings, the last touch in the fourth", async () => {
    for (const k of Object.keys(settings)) delete settings[k];
    const buyer = (id: string, company: string, over: Record<string, unknown> = {}) => ({
      id,
      company,
      country: 'France',
      buyer_type: 'deli',
      fit_reason: `${company} stocks Mediterranean oils and sells to restaurants across the region.`,
      email: `buy@${id}.example`,
      person: 'Anne',
      website: '',
      status: 'found',
      contact_status: 'verified',
      mailbox: 'ok',
      outreach_ready: true,
      released: true,
      pipeline_stage: 'contacted',
      created_at: '2026-11-01',
      ...over,
    });
    // Noon UTC, so the day is the same in every time zone the test may run in.
    const sentAt = Date.UTC(2026, 2, 12, 12) / 1000;
    const touch = (step: number, sent: number | null) => ({
      id: step, step, day_offset: step * 3, subject: 'Olive oil', body: 'Hello', status: sent ? 'sent' : 'scheduled', send_at: null, sent_at: sent,
    });
    h = await open({
      answers: {
        ...base,
        quor_agents: () => [agent(3, { emails: ['buy@b1.example', 'buy@b2.example', 'buy@b3.example'] })],
        quor_agent_buyers: () => [
          buyer('b1', 'Épicerie Marchand'),
          buyer('b2', '', { pipeline_stage: 'found', released: false, contact_status: 'unverified', outreach_ready: false }),
          buyer('b3', 'Bistro Lune'),
        ],
        list_sequences: () => [
          {
            id: 1, lead_id: 1, lead_name: 'Anne', lead_email: 'BUY@b1.example', lead_company: 'Épicerie Marchand', pathway: 'p',
            status: 'active', created_at: 0, bounce_kind: null, outcome: null,
            touches: [touch(1, sentAt - 3 * 86_400), touch(2, sentAt), touch(3, null)],
          },
          {
            id: 2, lead_id: 3, lead_name: 'Luc', lead_email: 'buy@b3.example', lead_company: 'Bistro Lune', pathway: 'p',
            status: 'bounced', created_at: 0, bounce_kind: 'hard', outcome: null, touches: [touch(1, null)],
          },
        ],
      },
      viewport: { width: 940, height: 600 },
    });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await visit(page);
    await page.locator('[data-agent=a1]').getByRole('button', { name: 'Open agent →' }).click();
    await page.getByRole('tab', { name: 'Buyers' }).click();
    const table = page.locator('table.buyers');
    await table.waitFor();
    expect(await table.locator('th').allTextContents()).toEqual(['Company', 'Why it fits', 'Status', 'Last touch']);
    const row = async (id: string) => table.locator(`tr[data-buyer=${id}] td`).allTextContents();
    expect(await row('b1')).toEqual([
      'Épicerie Marchand',
      'Épicerie Marchand stocks Mediterranean oils and sells to restaurants across the region.',
      'Contacted',
      'Mar 12',
    ]);
    expect(await row('b2')).toEqual([
      '(unnamed)',
      ' stocks Mediterranean oils and sells to restaurants across the region.',
      'No address',
      '—',
    ]);
    // The local sequence's bounce wins over the service's stage; nothing went out.
    expect(await row('b3')).toEqual([
      'Bistro Lune',
      'Bistro Lune stocks Mediterranean oils and sells to restaurants across the region.',
      'Bounced',
      '—',
    ]);
    // The table fits the narrowest window.
    const fit = await page.evaluate(() => {
      const t = document.querySelector('table.buyers')!.getBoundingClientRect();
      return { right: t.right, width: innerWidth, doc: document.documentElement.scrollWidth };
    });
    expect(fit.right).toBeLessThanOrEqual(fit.width);
    expect(fit.doc).toBeLessThanOrEqual(fit.width);
    await h.screenshot('browser-agent-buyers');
  });

  it('polls the buyers while discovery runs and stops when it ends', async () => {
    for (const k of Object.keys(settings)) delete settings[k];
    let discover: (() => void) | null = null;
    const buyers: Record<string, unknown>[] = [];
    h = await open({
      answers: {
        ...base,
        quor_agents: () => [],
        quor_create_agent: (a) => {
          expect(a.markets).toEqual(['France', 'Spain']);
          return 'new1';
        },
        quor_discover: () =>
          new Promise((r) => (discover = () => r({ already_ran: false, found: buyers.length }))),
        quor_agent_buyers: () => buyers,
      },
      clock: true,
    });
    const page = h.page;
    await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
    await visit(page);
    await page.getByRole('button', { name: '＋ New agent' }).click();
    const go = page.getByRole('button', { name: 'Put it to work →' });
    expect(await go.isDisabled()).toBe(true);
    await page.getByLabel('Name your agent').fill('Scout');
    await page.getByLabel('Your company').fill('Olive Co');
    await page.getByLabel('What do you sell?').fill('olive oil');
    await page.getByLabel(/Which markets/).fill('France, ,Spain');
    await go.click();
    await page.getByText('Scout is working.').waitFor();
    buyers.push({ id: 'b1', company: 'Deli Paris', country: 'FR', fit_reason: '', email: '', contact_status: 'none' });
    await page.getByText('Deli Paris — FR').waitFor({ timeout: 15_000 });
    await page.getByText('1 found').waitFor();
    discover!();
    await page.getByText('Scout found 1 buyer.').waitFor();
    const polls = h.calls.filter((c) => c.cmd === 'quor_agent_buyers').length;
    // Two polling periods and more on the page's clock, every timer due run; then the calls
    // they would have made have reached the bridge.
    await page.clock.runFor(9000);
    await h.settle();
    expect(h.calls.filter((c) => c.cmd === 'quor_agent_buyers').length).toBe(polls);
  });
});
