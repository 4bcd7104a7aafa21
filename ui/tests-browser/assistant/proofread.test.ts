import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, until, type Harness } from '../shared/harness';
import { composeAnswers } from './compose_answers';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const isProofread = (args: Record<string, unknown>) => JSON.stringify(args).includes('meticulous proofreader');

// The compose window with the fake bridge: `proofread` answers the proofreader, every other
// model call gets `draft`.
function answers(proofread: () => unknown, opts: { draft?: string; memories?: unknown[] } = {}) {
  return composeAnswers((args) => (isProofread(args) ? proofread() : { text: opts.draft ?? '' }), opts.memories);
}

async function composeWith(harness: Harness, html: string) {
  const page = harness.page;
  // The mail keys act once the mail screen is drawn (not on the welcome page before it).
  await page.locator('[data-testid=mail-list]').waitFor();
  await page.keyboard.press('c');
  await page.getByRole('dialog', { name: 'Compose' }).waitFor();
  await page.locator('.area').evaluate((el, html) => {
    el.innerHTML = html;
    el.dispatchEvent(new InputEvent('input', { bubbles: true }));
  }, html);
}

const area = (harness: Harness) => harness.page.locator('.area');

describe.skipIf(skip !== null)('proofreading in the compose window', () => {
  it('applies the fixes as text: a link keeps its address, markup from the model stays text', async () => {
    const fixes = [
      { before: 'recieve', after: 'receive', why: 'spelling' },
      { before: 'exmaple.com', after: 'example.com', why: 'spelling' },
      { before: 'teh', after: 'the <img src=x onerror="window.__pwned=1">', why: 'spelling' },
    ];
    // At the window's smallest size the panel scrolls within the assistant area.
    h = await open({ answers: answers(() => ({ text: JSON.stringify(fixes) })), viewport: { width: 940, height: 600 } });
    const page = h.page;
    await composeWith(h, '<p>We recieve teh pallets. See <a href="https://exmaple.com">exmaple.com</a></p>');
    await page.getByRole('button', { name: '✦ Proofread' }).click();
    const panel = page.getByTestId('proofread');
    await panel.waitFor();
    expect(await panel.innerText()).toContain('✦ QDesk found 3 things');
    expect(await panel.innerText()).toContain('<img src=x onerror="window.__pwned=1">');
    await h.screenshot('proofread-list');

    await page.getByRole('button', { name: 'Apply all' }).click();
    await panel.waitFor({ state: 'detached' });
    expect(await area(h).innerText()).toContain('We receive the <img src=x onerror="window.__pwned=1"> pallets.');
    expect(await area(h).locator('img').count()).toBe(0);
    expect(await area(h).locator('a').getAttribute('href')).toBe('https://exmaple.com');
    expect(await area(h).locator('a').innerText()).toBe('example.com');
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  it.each([
    [
      'a fix across formatting is left to the user',
      () => ({ text: '[{"before":"recieved it","after":"received it","why":"spelling"}]' }),
      'QDesk spotted a possible mistake but they sit across formatting, so he can\'t patch them safely. Worth a read yourself.',
    ],
    ['nothing to fix', () => ({ text: '[]' }), '✦ QDesk read it through and found no mistakes.'],
    [
      'a failed check',
      () => {
        throw new Error('provider: 401 invalid API key');
      },
      "QDesk couldn't check this — provider: 401 invalid API key",
    ],
  ])('%s', async (_what, proofread, shown) => {
    h = await open({ answers: answers(proofread) });
    const page = h.page;
    const html = '<p>We <b>recieve</b>d it today.</p>';
    await composeWith(h, html);
    await page.getByRole('button', { name: '✦ Proofread' }).click();
    const outcome = page.getByTestId('proofread-outcome');
    await outcome.getByText(shown, { exact: true }).waitFor();
    expect(await area(h).innerHTML()).toBe(html);
    expect(await page.getByTestId('proofread').count()).toBe(0);
    await outcome.getByRole('button', { name: 'OK' }).click();
    await outcome.waitFor({ state: 'detached' });
  });

  it('reads once at a time from the attach row, then lists what it found', async () => {
    let answer: () => void = () => {};
    h = await open({
      answers: answers(
        () =>
          new Promise((r) => (answer = () => r({ text: '[{"before":"recieve","after":"receive","why":"spelling"}]' }))),
      ),
      viewport: { width: 940, height: 600 },
    });
    const page = h.page;
    await composeWith(h, '<p>We recieve them today.</p>');
    const button = page.locator('.attach').getByRole('button', { name: '✦ Proofread' });
    expect(await button.getAttribute('title')).toBe('QDesk checks spelling and grammar. He fixes mistakes, never your wording.');
    await button.click();
    const reading = page.locator('.attach').getByRole('button', { name: '✦ Reading…' });
    expect(await reading.isDisabled()).toBe(true);
    await reading.click({ force: true });
    await until(() => h!.calls.some((c) => c.cmd === 'ai_chat'), 'the proofreading request');
    expect(h.calls.filter((c) => c.cmd === 'ai_chat')).toHaveLength(1);
    answer();
    const panel = page.getByTestId('proofread');
    await panel.getByText('✦ QDesk found 1 thing', { exact: false }).waitFor();
    await panel.getByRole('button', { name: 'Apply it' }).click();
    await panel.waitFor({ state: 'detached' });
    expect(await area(h).innerText()).toContain('We receive them today.');
  });
});

describe.skipIf(skip !== null)('the memory indicator on a draft', () => {
  const MEMORIES = [
    { id: 1, category: 'fact', subject: 'Acme pallets', text: 'Acme pays 4.20 a case.', source: 'you' },
    { id: 2, category: 'fact', subject: 'Acme delivery', text: 'Acme wants delivery on Mondays.', source: 'you' },
    { id: 3, category: 'fact', subject: 'Zebra', text: 'Unrelated.', source: 'you' },
  ];

  it.each([
    [
      'two memories recalled',
      MEMORIES,
      '· drew on 2 things QDesk remembers',
      ['Acme pallets: Acme pays 4.20 a case.', 'Acme delivery: Acme wants delivery on Mondays.'],
    ],
    ['one memory recalled', MEMORIES.slice(0, 1), '· drew on 1 thing QDesk remembers', ['Acme pallets: Acme pays 4.20 a case.']],
  ])('%s', async (_what, memories, label, lines) => {
    h = await open({ answers: answers(() => ({ text: '[]' }), { draft: 'Hi,\n\nIt is 4.20 a case for Acme pallets.', memories }) });
    const page = h.page;
    await composeWith(h, '');
    await page.getByLabel(/Tell .* what to write/).fill('quote Acme pallets and delivery');
    await page.keyboard.press('Enter');
    const draft = page.getByTestId('assistant-draft');
    await draft.waitFor();
    const memory = draft.getByRole('button', { name: `${label} ▼` });
    expect(await memory.getAttribute('title')).toBe('See which remembered facts QDesk used');
    expect(await page.getByTestId('draft-memories').count()).toBe(0);
    await memory.click();
    await draft.getByRole('button', { name: `${label} ▲` }).waitFor();
    expect(await page.getByTestId('draft-memories').locator('li').allTextContents()).toEqual(lines);
    // The recalled fact backs the figure: nothing to check.
    expect(await page.getByTestId('gate-check').count()).toBe(0);
    await h.screenshot(`memory-indicator-${memories.length}`);
  });

  it('no indicator without memories', async () => {
    h = await open({ answers: answers(() => ({ text: '[]' }), { draft: 'Hi,\n\nThanks, will do.' }) });
    const page = h.page;
    await composeWith(h, '');
    await page.getByLabel(/Tell .* what to write/).fill('say thanks');
    await page.keyboard.press('Enter');
    await page.getByTestId('assistant-draft').waitFor();
    expect(await page.getByText(/drew on/).count()).toBe(0);
  });
});
