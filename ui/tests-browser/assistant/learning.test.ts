// The assistant page's learning controls: learning the voice, editing the learned style and
// distilling facts, with the messages a user sees when learning cannot run.
import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, until, type Answer, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const sent = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    to_addr: `buyer${i}@example.com`,
    subject: `Pallets ${i}`,
    body: `Hi Sam, the pallets ship Friday. Price is $400 each. Best, Ana ${i}`,
  }));

const VOICE = JSON.stringify({
  style: 'Short and warm.',
  greeting: 'Hi {name},',
  sign_off: 'Best, Ana',
  guidelines: ['Lead with the answer', 'No jargon'],
});
const FACTS = JSON.stringify([
  { category: 'Price!', subject: 'Pallets', text: 'A pallet costs $400.' },
  { category: 'contact', subject: 'Sam', text: 'Sam buys for Harbour Foods.' },
]);

interface Memory {
  id: number;
  category: string;
  subject: string;
  text: string;
  source: string;
}

function backEnd(opts: { provider?: string; samples?: number; voice?: string; facts?: string } = {}) {
  const settings = new Map<string, string>([['ai_provider', opts.provider ?? 'ollama']]);
  let memories: Memory[] = [];
  const answers: Record<string, Answer> = {
    client_log: () => null,
    get_setting: (a) => settings.get(a.key as string) ?? null,
    set_setting: (a) => void settings.set(a.key as string, a.value as string),
    list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }],
    list_messages: () => [],
    count_inbox_unread: () => 0,
    ai_has_key: () => false,
    tolvin_stats: () => ({ drafts: 0, edited: 0, recent_score: 0, prev_score: 0, avg_score: 0, target_score: 6 }),
    tolvin_sent_sample: () => sent(opts.samples ?? 4),
    tolvin_corrections: () => [],
    ai_chat: (a) => {
      const req = a.req as { feature: string };
      return { text: req.feature === 'voice-learn' ? (opts.voice ?? VOICE) : (opts.facts ?? FACTS) };
    },
    list_memories: () => memories,
    save_memories: (a) => {
      const items = a.items as Omit<Memory, 'id'>[];
      memories = [...memories, ...items.map((it, i) => ({ id: memories.length + i + 1, ...it }))];
      return items.length;
    },
    memories_needing_embedding: () => [],
  };
  return { answers, settings };
}

async function openPage(h: Harness) {
  await h.page.locator('[data-account="1"]').waitFor();
  await h.page.getByText('voice · memory · autonomy · rules, notes & contacts').click();
  await h.page.getByTestId('assistant-panel').waitFor();
}

const chats = (h: Harness) => h.calls.filter((c) => c.cmd === 'ai_chat').map((c) => (c.args.req as { feature: string }).feature);

describe.skipIf(skip !== null)('assistant page learning', () => {
  it('learns the voice, saves edits to the style, and distils facts', async () => {
    const be = backEnd();
    h = await open({ answers: be.answers });
    await openPage(h);

    await h.page.getByRole('button', { name: /My writing style/ }).click();
    expect(await h.page.getByTestId('style-editor').count()).toBe(0);
    await h.page.getByRole('button', { name: 'Learn from my sent mail' }).click();
    await h.page.getByTestId('voice-status').getByText('Learned from 4 emails ✓').waitFor();
    expect(chats(h)).toEqual(['voice-learn']);
    const stored = JSON.parse(be.settings.get('tolvin_profile')!);
    expect(stored).toMatchObject({ style: 'Short and warm.', guidelines: ['Lead with the answer', 'No jargon'], count: 4 });
    expect(stored.examples).toHaveLength(4);
    await h.page.getByText('Learned ✓').waitFor();
    await h.page.getByRole('button', { name: 'Re-learn from my sent mail now' }).waitFor();

    const style = h.page.getByLabel('Your style (edit freely)');
    expect(await style.inputValue()).toBe('Short and warm.');
    const rules = h.page.getByLabel('Guidelines — one per line');
    expect(await rules.inputValue()).toBe('Lead with the answer\nNo jargon');
    await h.screenshot('browser-assistant-voice-learned');
    await style.fill('  Brisk, friendly, no small talk.  ');
    await rules.fill('Lead with the answer\n\n   \n  Sign with first name  ');
    await h.page.getByRole('button', { name: 'Save my edits' }).click();
    await h.page.getByText('Saved ✓').waitFor();
    expect(JSON.parse(be.settings.get('tolvin_profile')!)).toEqual({
      ...stored,
      style: 'Brisk, friendly, no small talk.',
      guidelines: ['Lead with the answer', 'Sign with first name'],
    });

    await h.page.getByRole('button', { name: /What QDesk remembers/ }).click();
    await h.page.getByRole('button', { name: 'Learn facts from my mail' }).click();
    await h.page.getByTestId('facts-status').getByText('Learned 2 new facts — 2 remembered in total.').waitFor();
    await h.page.locator('[data-group="price"]').getByText('A pallet costs $400.').waitFor();
    await h.page.locator('[data-group="contact"]').getByText('Sam buys for Harbour Foods.').waitFor();
    expect(h.calls.find((c) => c.cmd === 'save_memories')!.args.items).toEqual([
      { category: 'price', subject: 'Pallets', text: 'A pallet costs $400.', source: 'sent-mail' },
      { category: 'contact', subject: 'Sam', text: 'Sam buys for Harbour Foods.', source: 'sent-mail' },
    ]);
    await until(() => h!.calls.some((c) => c.cmd === 'memories_needing_embedding'), 'the new facts embedded');
    await h.page.getByRole('button', { name: 'Update memory from my mail' }).waitFor();
    await h.screenshot('browser-assistant-facts-learned');
  });

  it.each([
    ['too little sent mail', { samples: 2 }, 'Not enough sent mail to learn from yet.', 'Not enough sent mail to learn from yet.'],
    ['a model reply without facts', { facts: 'Nothing to keep.' }, 'Learned from 4 emails ✓', "Tolvin couldn't find facts to keep this time — try again."],
    ['no key for the provider', { provider: 'openai' }, 'Add your API key above first.', 'Add your API key above first.'],
  ])('shows why learning did not run: %s', async (_what, opts, voiceText, factsText) => {
    const be = backEnd(opts);
    h = await open({ answers: be.answers });
    await openPage(h);
    await h.page.getByRole('button', { name: /My writing style/ }).click();
    await h.page.getByRole('button', { name: 'Learn from my sent mail' }).click();
    await h.page.getByTestId('voice-status').getByText(voiceText).waitFor();
    await h.page.getByRole('button', { name: /What QDesk remembers/ }).click();
    await h.page.getByRole('button', { name: 'Learn facts from my mail' }).click();
    await h.page.getByTestId('facts-status').getByText(factsText).waitFor();
    expect(h.calls.some((c) => c.cmd === 'save_memories')).toBe(false);
    if (opts.provider) expect(chats(h)).toEqual([]);
  });
});
