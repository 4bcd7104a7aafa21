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
  autostart_enabled: () => false,
  quor_status: () => ({ engine: false, engine_email: '', agents: false, agents_email: '' }),
  list_lead_rejections: () => [],
};

const lead = (id: number, email: string, over: Record<string, unknown> = {}) => ({
  id,
  email,
  name: `Name ${id}`,
  company: `Company ${id}`,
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
  ...over,
});
const templates = [1, 2, 3, 4].map((step) => ({
  pathway_key: 'delis',
  step,
  day_offset: [1, 4, 8, 13][step - 1],
  subject: `Hello {{company}} ${step}`,
  body: 'Dear {{first_name}},\nWe press oil.',
}));

async function openOutreach(answers: Record<string, Answer>, viewport?: { width: number; height: number }) {
  for (const k of Object.keys(settings)) delete settings[k];
  h = await open({ answers: { ...base, ...answers }, viewport });
  await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
  await h.page.locator('[data-view=outreach]').click();
  await h.page.locator('[data-testid=outreach]').waitFor();
  return h.page;
}
const toast = () => h!.page.locator('[data-kind]');


describe.skipIf(skip !== null)('the outreach workspace in Chromium', () => {
  it('drafts every lead with copy, starts the drafts and says so', async () => {
    const leads = [lead(1, 'a@deli.example'), lead(2, 'b@deli.example', { name: '', company: '' }), lead(3, 'c@farm.example', { pathway: 'farms' })];
    const sequences: Record<string, unknown>[] = [];
    const page = await openOutreach({
      list_leads: () => leads,
      list_pathways: () => [
        { key: 'delis', label: 'Delis', description: '', sort: 0 },
        { key: 'farms', label: 'Farm shops', description: '', sort: 1 },
      ],
      list_outreach_templates: () => templates,
      list_sequences: () => sequences,
      create_sequence: (a) => {
        const l = leads.find((x) => x.id === a.leadId)!;
        l.status = 'in_sequence';
        const touches = (a.touches as Record<string, unknown>[]).map((t, i) => ({ ...t, id: i + 1, status: 'pending', send_at: null, sent_at: null }));
        sequences.push({ id: sequences.length + 1, lead_id: l.id, lead_name: l.name, lead_email: l.email, lead_company: l.company, pathway: a.pathway, status: 'draft', created_at: 0, touches, bounce_kind: null, outcome: null });
        return sequences.length;
      },
      activate_sequence: (a) => {
        if (a.seqId === 2) throw new Error('Error: Set the inbox sequences send from first.');
        return null;
      },
    });
    await page.getByText('2 leads ready to draft · 1 missing first name · 1 no company').waitFor();
    await page.getByText('· 1 on Farm shops skipped, no copy yet').waitFor();
    await page.getByRole('button', { name: '✦ Draft all (2)' }).click();
    await until(() => sequences.length === 2, 'two drafts');
    await toast().getByText('Drafted 2 sequences · 1 skipped (route has no copy yet). Review in In flight, or hit ▶ Start all.').waitFor();
    const first = h!.calls.find((c) => c.cmd === 'create_sequence')!.args.touches as { subject: string; body: string }[];
    expect(first[0]).toMatchObject({ subject: 'Hello Company 1 1', body: 'Dear Name,\nWe press oil.' });
    const second = h!.calls.filter((c) => c.cmd === 'create_sequence')[1]!.args.touches as { subject: string; body: string }[];
    expect(second[0]).toMatchObject({ subject: 'Hello your business 1', body: 'Hello,\nWe press oil.' });

    settings.outreach_from = 'sales@olive.example';
    await page.getByRole('button', { name: '▶ Start all (2)' }).click();
    await toast()
      .getByText('(1 couldn\'t start: Set the inbox sequences send from first.)', { exact: false })
      .waitFor();
    expect(await toast().textContent()).toMatch(/^Started 1 sequence — touch 1 goes out shortly from/);
    const sendAts = h!.calls.find((c) => c.cmd === 'activate_sequence')!.args.sendAts as number[];
    expect(sendAts).toHaveLength(4);
    await h!.screenshot('browser-outreach-leads');
  });

  it('pauses and resumes every sequence with the kill switch, and keeps the cap inside 1–500', async () => {
    const page = await openOutreach({
      list_leads: () => [],
      list_pathways: () => [],
      list_outreach_templates: () => [],
      list_sequences: () => [],
    });
    await page.getByRole('tab', { name: 'In flight' }).click();
    await page.getByText('Outreach is running.').waitFor();
    await page.getByRole('button', { name: 'Pause all' }).click();
    await page.getByText('Outreach is paused — no touches will send.').waitFor();
    await toast().getByText('All outreach paused — nothing will send until you resume.').waitFor();
    expect(settings.outreach_paused).toBe('1');
    await h!.screenshot('browser-outreach-paused');
    await page.getByRole('button', { name: 'Resume all' }).click();
    await toast().getByText('Outreach resumed.').waitFor();
    expect(settings.outreach_paused).toBe('');

    await page.getByRole('tab', { name: 'Overview' }).click();
    const cap = page.getByLabel('Daily cap');
    for (const [typed, saved] of [
      ['0', '1'],
      ['600', '500'],
      ['12.6', '13'],
    ]) {
      await cap.fill(typed!);
      await cap.press('Tab');
      await until(() => settings.outreach_daily_cap === saved, `cap ${saved}`);
      expect(await cap.inputValue()).toBe(saved);
    }
  });

  it('removes a lead with a reason, and another without one', async () => {
    const leads = [lead(1, 'a@deli.example'), lead(2, 'b@deli.example')];
    const page = await openOutreach({
      list_leads: () => leads,
      list_pathways: () => [{ key: 'delis', label: 'Delis', description: '', sort: 0 }],
      list_outreach_templates: () => templates,
      list_sequences: () => [],
      delete_lead: (a) => {
        leads.splice(leads.findIndex((l) => l.id === a.id), 1);
        return null;
      },
    });
    await page.getByRole('button', { name: 'Remove a@deli.example' }).click();
    await page.getByText('Why are you removing Company 1?').waitFor();
    await page.getByPlaceholder('Anything else worth telling the agent? (optional)').fill('sells only wine');
    await page.getByRole('button', { name: /Not a fit/ }).click();
    await toast().getByText("Company 1 won't be imported again, and QDesk's agent has been told why.").waitFor();
    await page.getByRole('button', { name: 'Remove b@deli.example' }).click();
    await page.getByRole('button', { name: "Just remove, don't record a reason" }).click();
    await until(() => h!.calls.filter((c) => c.cmd === 'delete_lead').length === 2, 'two removals');
    const [withReason, without] = h!.calls.filter((c) => c.cmd === 'delete_lead').map((c) => c.args);
    expect(withReason).toEqual({ id: 1, reason: 'not_a_fit', note: 'sells only wine' });
    expect(without).toEqual({ id: 2, reason: null, note: null });
    await page.getByText('No leads yet.', { exact: false }).waitFor();
  });

  it.each([
    ['Escape', (page: Harness['page']) => page.keyboard.press('Escape')],
    ['Cancel', (page: Harness['page']) => page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).press('Enter')],
  ])('gives focus back to the remove button when the dialog closes by %s', async (_, close) => {
    const page = await openOutreach({
      list_leads: () => [lead(1, 'a@deli.example'), lead(2, 'b@deli.example')],
      list_pathways: () => [{ key: 'delis', label: 'Delis', description: '', sort: 0 }],
      list_outreach_templates: () => templates,
      list_sequences: () => [],
    });
    const remove = page.getByRole('button', { name: 'Remove b@deli.example' });
    await remove.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor();
    await page.waitForFunction(() => !!document.activeElement?.closest('[role=dialog]'));
    await close(page);
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Remove b@deli.example');
    expect(h!.calls.some((c) => c.cmd === 'delete_lead')).toBe(false);
  });

  it('gives focus to the row that took a removed lead’s place', async () => {
    const leads = [lead(1, 'a@deli.example'), lead(2, 'b@deli.example'), lead(3, 'c@deli.example')];
    const page = await openOutreach({
      list_leads: () => leads,
      list_pathways: () => [{ key: 'delis', label: 'Delis', description: '', sort: 0 }],
      list_outreach_templates: () => templates,
      list_sequences: () => [],
      delete_lead: (a) => {
        leads.splice(leads.findIndex((l) => l.id === a.id), 1);
        return null;
      },
    });
    const remove = page.getByRole('button', { name: 'Remove b@deli.example' });
    await remove.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').getByRole('button', { name: "Just remove, don't record a reason" }).press('Enter');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Remove c@deli.example');
  });

  it('gives focus back to the review button when the review closes', async () => {
    const sequences = [
      { id: 1, lead_id: 1, lead_name: 'Anna', lead_email: 'a@deli.example', lead_company: 'Deli', pathway: 'delis', status: 'active', created_at: 0, touches: [{ id: 1, step: 1, day_offset: 1, subject: 's', body: 'b', status: 'sent', send_at: 1, sent_at: 1 }], bounce_kind: null, outcome: null },
    ];
    const page = await openOutreach({
      list_leads: () => [lead(1, 'a@deli.example', { status: 'active' })],
      list_pathways: () => [{ key: 'delis', label: 'Delis', description: '', sort: 0 }],
      list_outreach_templates: () => templates,
      list_sequences: () => sequences,
      ai_chat: () => ({ text: '[{"lead_id":1,"action":"stop","why":"no answer in weeks"}]' }),
    });
    await page.getByRole('tab', { name: 'In flight' }).click();
    const opener = page.getByRole('button', { name: /review$/ });
    await opener.focus();
    await page.keyboard.press('Enter');
    await page.getByTestId('review').getByText('no answer in weeks').waitFor();
    await page.getByRole('button', { name: 'Close the review' }).press('Enter');
    await page.getByTestId('review').waitFor({ state: 'detached' });
    await page.waitForFunction(() => /review$/.test(document.activeElement?.textContent ?? ''));
  });

  it('toggles a reply’s outcome off when pressed again', async () => {
    const leads = [lead(1, 'a@deli.example', { status: 'replied' })];
    const sequences = [
      { id: 1, lead_id: 1, lead_name: 'Anna', lead_email: 'A@deli.example', lead_company: 'Deli', pathway: 'delis', status: 'replied', created_at: 0, touches: [{ id: 1, step: 1, day_offset: 1, subject: 's', body: 'b', status: 'sent', send_at: 1, sent_at: 1 }], bounce_kind: null, outcome: null },
    ];
    const page = await openOutreach({
      list_leads: () => leads,
      list_pathways: () => [],
      list_outreach_templates: () => [],
      list_sequences: () => sequences,
      find_lead_reply: () => null,
      set_lead_outcome: () => null,
    });
    await page.getByRole('tab', { name: 'Replies' }).click();
    await page.getByText('1 person wrote back').waitFor();
    await page.getByText('1 still needs a decision from you').waitFor();
    const interested = page.getByRole('button', { name: 'Interested', exact: true });
    await interested.click();
    await until(() => h!.calls.some((c) => c.cmd === "set_lead_outcome"), "the outcome");
    await page.getByText('Every reply has a decision.').waitFor();
    await interested.click();
    await until(() => h!.calls.filter((c) => c.cmd === 'set_lead_outcome').length === 2, 'the second press');
    expect(h!.calls.filter((c) => c.cmd === 'set_lead_outcome').map((c) => c.args.outcome)).toEqual(['interested', null]);
  });

  it('reads a bounce in plain words and removes the dead lead', async () => {
    const leads = [lead(1, 'gone@deli.example', { status: 'bounced' })];
    const sequences = [
      { id: 1, lead_id: 1, lead_name: 'Anna', lead_email: 'gone@deli.example', lead_company: 'Deli', pathway: 'delis', status: 'bounced', created_at: 0, touches: [{ id: 1, step: 1, day_offset: 1, subject: 's', body: 'b', status: 'sent', send_at: 1_700_000_000, sent_at: 1_700_000_000 }], bounce_kind: 'hard', outcome: null },
    ];
    settings.ai_provider = 'openai';
    const page = await openOutreach({
      get_setting: (a) => (a.key === 'ai_provider' ? 'openai' : null),
      ai_has_key: () => true,
      ai_chat: () => ({ text: ' The server says the mailbox does not exist. Remove this lead. ' }),
      list_leads: () => leads,
      list_pathways: () => [],
      list_outreach_templates: () => [],
      list_sequences: () => sequences,
      find_bounce_message: () => 77,
      get_message: () => ({ id: 77, subject: 'Undeliverable', body_text: '550 5.1.1 <gone@deli.example>: user unknown <b>x</b>', snippet: '' }),
      delete_lead: () => ((sequences.length = 0), null),
    });
    await page.getByRole('tab', { name: 'In flight' }).click();
    await page.getByRole('button', { name: '▸ Read the bounce' }).click();
    const card = page.locator('[data-testid=bounce]');
    await card.getByText("The mailbox doesn't exist.").waitFor();
    await card.getByText('The server says the mailbox does not exist. Remove this lead.').waitFor();
    expect(h!.calls.find((c) => c.cmd === 'find_bounce_message')!.args).toEqual({ email: 'gone@deli.example', since: 1_700_000_000 });
    const chat = h!.calls.find((c) => c.cmd === 'ai_chat')!.args.req as { feature: string; messages: { content: string }[] };
    expect(chat.feature).toBe('bounce-advice');
    expect(chat.messages[1]!.content).toContain('The lead is Anna <gone@deli.example>.');
    await h!.screenshot('browser-outreach-bounce');
    await card.getByRole('button', { name: '✦ Remove this lead' }).click();
    await toast().getByText('Removed Anna — that address is dead, so nothing will go to it again.').waitFor();
    expect(h!.calls.find((c) => c.cmd === 'delete_lead')!.args).toMatchObject({ id: 1, reason: null });
  });

  it('drafts the hand-off from the inbox that received the reply when none is chosen', async () => {
    const leads = [lead(1, 'anna@deli.example', { status: 'replied' })];
    const sequences = [
      { id: 1, lead_id: 1, lead_name: 'Anna', lead_email: 'anna@deli.example', lead_company: 'Deli', pathway: 'delis', status: 'replied', created_at: 0, touches: [{ id: 1, step: 1, day_offset: 1, subject: 's', body: 'b', status: 'sent', send_at: 1, sent_at: 1 }], bounce_kind: null, outcome: null },
    ];
    const reply = { id: 9, account_id: 1, folder: 'INBOX', uid: 9, subject: 'Re: oil', from_addr: 'anna@deli.example', name: 'Anna', to_addrs: 'sales@olive.example', body_text: 'Price list please', message_id: '<r@deli>', date_ts: 1 };
    const page = await openOutreach({
      list_leads: () => leads,
      list_pathways: () => [],
      list_outreach_templates: () => [],
      list_sequences: () => sequences,
      find_lead_reply: () => 9,
      get_message: () => reply,
      list_signatures: () => [],
    });
    await page.getByRole('tab', { name: 'Replies' }).click();
    // The reply's intent reads as a chip sized to its words, at the card's start.
    const intent = page.getByRole('button', { name: 'Looks interested (“price list”) — confirm' });
    await intent.waitFor();
    const [chip, card] = [await intent.boundingBox(), await page.locator('[data-reply="anna@deli.example"]').boundingBox()];
    expect(chip!.width).toBeLessThan(card!.width / 2);
    await page.getByRole('button', { name: '✦ Draft hand-off' }).click();
    await toast()
      .getByText('No hand-off inbox chosen yet — drafting from the inbox that received the reply. Set one under Your outreach identity.')
      .waitFor();
    await page.getByRole('dialog').getByText('anna@deli.example').first().waitFor();
    await h!.screenshot('browser-outreach-handoff');
  });
  it('says on the card why a touch is held, and only while the sequence runs', async () => {
    const touch = { id: 1, step: 1, day_offset: 1, subject: 's', body: 'b', status: 'scheduled', send_at: 1, sent_at: null };
    const why = 'the folder “Junk” could not be searched (NO [UNAVAILABLE] Junk is being repaired)';
    const sequences = [
      { id: 1, lead_id: 1, lead_name: 'Anna', lead_email: 'anna@deli.example', lead_company: 'Deli', pathway: 'delis', status: 'active', created_at: 0, touches: [touch], bounce_kind: null, outcome: null, held: why },
      { id: 2, lead_id: 2, lead_name: 'Bo', lead_email: 'bo@deli.example', lead_company: 'Deli', pathway: 'delis', status: 'active', created_at: 0, touches: [{ ...touch, id: 2 }], bounce_kind: null, outcome: null, held: null },
    ];
    const page = await openOutreach({
      list_leads: () => [lead(1, 'anna@deli.example', { status: 'in_sequence' }), lead(2, 'bo@deli.example', { status: 'in_sequence' })],
      list_pathways: () => [],
      list_outreach_templates: () => [],
      list_sequences: () => sequences,
    });
    await page.getByRole('tab', { name: 'In flight' }).click();
    const held = page.locator('[data-seq="anna@deli.example"] [data-testid=seq-held]');
    await expect.poll(() => held.textContent()).toBe(`Next touch held until the next run — ${why}`);
    expect(await page.locator('[data-seq="bo@deli.example"] [data-testid=seq-held]').count()).toBe(0);
  });

  it('imports the good rows, names the refused ones and keeps the paste to mend them', async () => {
    const page = await openOutreach({
      list_leads: () => [],
      list_pathways: () => [{ key: 'delis', label: 'Delis', description: '', sort: 0 }],
      list_outreach_templates: () => [],
      list_sequences: () => [],
      import_leads: (a) => ({
        inserted: (a.rows as unknown[]).length - 1,
        refused: [{ row: 2, email: 'ann..lee@deli.example', error: 'That doesn\'t look like an email address — its name has a misplaced dot.' }],
      }),
    });
    await page.getByRole('tab', { name: 'Leads' }).click();
    await page.getByRole('button', { name: '＋ Import leads' }).click();
    const box = page.getByLabel('Pasted leads');
    await box.fill('bo@deli.example, Bo\nann..lee@deli.example, Ann\ncy@farm.example');
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    await toast()
      .getByText(
        'Imported 2 new leads. 1 refused — row 2 “ann..lee@deli.example”: That doesn\'t look like an email address — its name has a misplaced dot.',
      )
      .waitFor();
    expect(await box.inputValue()).toContain('ann..lee@deli.example');
  });
});
