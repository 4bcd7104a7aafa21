import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, type Harness } from '../shared/harness';
import { composeAnswers } from './compose_answers';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const DRAFT = 'Hi Ann,\n\nWe can do the 20 pallets for $1,300.\n\nBest regards,\nSam';

const answers = () => composeAnswers(() => ({ text: DRAFT }));

async function drafted(harness: Harness) {
  const page = harness.page;
  // The mail keys act once the mail screen is drawn (not on the welcome page before it).
  await page.locator('[data-testid=mail-list]').waitFor();
  await page.keyboard.press('c');
  const dialog = page.getByRole('dialog', { name: 'Compose' });
  await dialog.waitFor();
  await page.getByLabel('To', { exact: true }).fill('ann@example.com');
  await page.keyboard.press('Enter');
  await page.getByLabel('Subject').fill('Pallets');
  await draft(harness);
  return dialog;
}

async function draft(harness: Harness) {
  const page = harness.page;
  await page.getByLabel(/Tell .* what to write/).fill('quote 20 pallets');
  await page.keyboard.press('Enter');
  await page.getByTestId('gate-check').waitFor();
}

describe.skipIf(skip !== null)('the fact gate in the compose window', () => {
  it('shows the check on a draft, holds the send, lets the user fix it or send anyway', async () => {
    h = await open({ answers: answers() });
    const page = h.page;
    const dialog = await drafted(h);
    const check = page.getByTestId('gate-check');
    expect(await check.innerText()).toContain('⚠ Check before you send — This draft contains a price that is in neither the thread nor memory.');
    expect(await check.innerText()).toContain('price — not in the thread or memory');
    // The name after the closing line is cut; the draft record is kept for learning.
    expect(await page.getByTestId('assistant-draft').innerText()).not.toContain('Sam');
    expect(h.calls.find((c) => c.cmd === 'record_tolvin_draft')?.args.input).toMatchObject({ kind: 'compose', prompt: 'quote 20 pallets' });
    await h.screenshot('factgate-armed');

    await page.getByRole('button', { name: 'Insert into message' }).click();
    expect(await page.locator('.area').innerText()).toContain('$1,300');
    // The card closes; its check stays armed for the send.
    await page.getByTestId('assistant-draft').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    const hold = page.getByTestId('gate-hold');
    await hold.waitFor();
    expect(await hold.innerText()).toContain('⚠ Held back — This draft contains a price');
    expect(await hold.innerText()).toContain('Nothing has been sent.');
    await h.screenshot('factgate-held');

    await page.getByRole('button', { name: 'Let me fix it' }).click();
    await hold.waitFor({ state: 'detached' });
    expect(await dialog.isVisible()).toBe(true);

    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await hold.waitFor();
    await page.getByRole('button', { name: 'Send anyway' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('a new draft arms again after a dismissal; a corrected message goes out', async () => {
    h = await open({ answers: answers() });
    const page = h.page;
    const dialog = await drafted(h);
    await page.getByRole('button', { name: 'Dismiss' }).click();
    expect(await page.getByTestId('gate-check').count()).toBe(0);
    await draft(h);
    await page.getByRole('button', { name: 'Insert into message' }).click();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByTestId('gate-hold').waitFor();
    await page.getByRole('button', { name: 'Let me fix it' }).click();

    // The user takes the figure out: nothing left to hold.
    await page.locator('.area').evaluate((el) => {
      el.innerHTML = el.innerHTML.replace('$1,300', 'a price I will confirm');
      el.dispatchEvent(new InputEvent('input', { bubbles: true }));
    });
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('a dismissed draft disarms the window', async () => {
    h = await open({ answers: answers() });
    const page = h.page;
    const dialog = await drafted(h);
    await page.getByRole('button', { name: 'Dismiss' }).click();
    // A price of the user's own, found nowhere: nothing holds it once the draft was dismissed.
    await page.locator('.area').evaluate((el) => {
      el.innerHTML = '<p>We can do the 20 pallets for $1,300.</p>';
      el.dispatchEvent(new InputEvent('input', { bubbles: true }));
    });
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(h.calls.some((c) => c.cmd === 'ai_chat')).toBe(true);
  });
});
