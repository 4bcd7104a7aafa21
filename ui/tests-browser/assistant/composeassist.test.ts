// The compose window's assistant area in Chromium: its texts for a new message and a reply,
// the progress line, the draft card with the memories it drew on, Copy and Insert.
import { afterEach, describe, expect, it } from 'vitest';
import { message, open, ready, until, type Harness } from '../shared/harness';
import { composeAnswers } from './compose_answers';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const MEMORIES = [
  { id: 1, category: 'fact', subject: 'Acme pallets', text: 'Acme pays 4.20 a case.', source: 'you' },
  { id: 2, category: 'fact', subject: 'Acme delivery', text: 'Acme wants delivery on Mondays.', source: 'you' },
];
const DRAFT = 'Hi Ann,\n\nIt is 4.20 a case for Acme pallets, delivered on Mondays.\n\nBest regards,';

// Model calls wait until the test lets the draft through.
function heldChat() {
  const waiting: (() => void)[] = [];
  return {
    answer: () => new Promise((r) => waiting.push(() => r({ text: DRAFT }))),
    release: () => waiting.splice(0).forEach((go) => go()),
    pending: () => waiting.length,
  };
}

const assistArea = (harness: Harness) => harness.page.getByRole('region', { name: 'QDesk assistant' });

describe.skipIf(skip !== null)('the assistant area of the compose window', () => {
  it('drafts a new message from the instruction, shows what it drew on, copies and inserts it', async () => {
    const chat = heldChat();
    h = await open({
      answers: composeAnswers(chat.answer, MEMORIES),
      viewport: { width: 940, height: 600 },
      // The page's clipboard, seen by the test.
      initScript: () =>
        Object.defineProperty(navigator, 'clipboard', {
          value: { writeText: async (t: string) => void ((window as unknown as { __copied: string }).__copied = t) },
        }),
    });
    const page = h.page;
    // The mail keys act once the mail screen is drawn (not on the welcome page before it).
    await page.locator('[data-testid=mail-list]').waitFor();
    await page.keyboard.press('c');
    await page.getByRole('dialog', { name: 'Compose' }).waitFor();
    const area = assistArea(h);
    await area.getByText('Ask QDesk to draft this', { exact: true }).waitFor();
    const box = area.getByLabel(/Tell .* what to write/);
    expect(await box.getAttribute('placeholder')).toBe('e.g. decline politely but keep the door open');
    const button = area.getByRole('button', { name: 'Draft', exact: true });
    expect(await button.isDisabled()).toBe(true);
    // Enter on a blank instruction asks nothing either.
    await box.press('Enter');
    await box.fill('   ');
    expect(await button.isDisabled()).toBe(true);

    await box.fill('quote Acme pallets and delivery');
    await button.click();
    await until(() => chat.pending() > 0, 'the draft request');
    await area.getByText('✦ QDesk is reading the context and drafting…').waitFor();
    expect(await area.getByRole('button', { name: '…', exact: true }).isDisabled()).toBe(true);
    await h.screenshot('compose-assistant-drafting');

    chat.release();
    const card = page.getByTestId('assistant-draft');
    await card.getByText('✦ QDesk drafted this — review before it goes in').waitFor();
    expect(await area.getByText(/is reading the/).count()).toBe(0);
    const toggle = card.getByRole('button', { name: '· drew on 2 things QDesk remembers ▼' });
    expect(await toggle.getAttribute('title')).toBe('See which remembered facts QDesk used');
    await toggle.click();
    expect(await card.getByTestId('draft-memories').locator('li').allTextContents()).toEqual([
      'Acme pallets: Acme pays 4.20 a case.',
      'Acme delivery: Acme wants delivery on Mondays.',
    ]);
    await card.getByRole('button', { name: '· drew on 2 things QDesk remembers ▲' }).click();
    expect(await card.getByTestId('draft-memories').count()).toBe(0);
    await toggle.click();
    await h.screenshot('compose-assistant-card');

    await card.getByRole('button', { name: 'Copy', exact: true }).click();
    await card.getByRole('button', { name: 'Copied ✓' }).waitFor();
    expect(await page.evaluate(() => (window as unknown as { __copied: string }).__copied)).toBe(DRAFT);
    // Back to "Copy" after a moment.
    await card.getByRole('button', { name: 'Copy', exact: true }).waitFor();

    await card.getByRole('button', { name: 'Insert into message' }).click();
    await card.waitFor({ state: 'detached' });
    expect(await page.locator('.area').innerText()).toContain('It is 4.20 a case for Acme pallets');
  });

  it('offers a reply draft without an instruction, reading the thread', async () => {
    const chat = heldChat();
    const m = message(1, { body_text: 'Could you quote Acme pallets?', to_addrs: 'me@example.com' });
    h = await open({
      answers: {
        ...composeAnswers(chat.answer),
        list_messages: (a) => (a.folder === 'INBOX' ? [m] : []),
        get_message: () => m,
        message_attachments: () => [],
      },
      viewport: { width: 940, height: 600 },
    });
    const page = h.page;
    await page.locator('[data-view=mail]').click();
    await page.locator('[data-row="1"]').click();
    await page.locator('[data-testid=reading-pane] h2', { hasText: 'Subject 1' }).waitFor();
    await page.keyboard.press('r');
    await page.getByRole('dialog', { name: 'Reply' }).waitFor();
    const area = assistArea(h);
    await area.getByText('✦ Ask QDesk to draft a reply', { exact: true }).waitFor();
    expect(await area.getByLabel(/Tell .* what to write/).getAttribute('placeholder')).toBe(
      'optional: e.g. keep it short and confirm the date',
    );
    const button = area.getByRole('button', { name: 'Draft reply' });
    expect(await button.isDisabled()).toBe(false);
    await button.click();
    await area.getByText('✦ QDesk is reading the thread and drafting…').waitFor();
    await h.screenshot('compose-assistant-reply-drafting');
    chat.release();
    await page.getByTestId('assistant-draft').getByText('✦ QDesk drafted this — review before it goes in').waitFor();
    // No memories used: no toggle.
    expect(await page.getByText(/drew on/).count()).toBe(0);
    await h.screenshot('compose-assistant-reply-card');
  });
});
