// The reading pane's Summary: the thread read by the model, kept only for the message it
// was made for.
import { chat as realChat, aiUnavailableMessage, type ChatFn } from '../ai/ai';
import { threadText, type MessageDto } from '../mail';

export const summaryState = $state({
  // The message the card belongs to; null: no card.
  forId: null as number | null,
  text: '',
  reading: false,
});

export function summaryPrompt(agent: string, name: string): string {
  return [
    `You are ${agent}, ${name}'s email assistant. Read the ENTIRE email thread below — including the quoted/forwarded history beneath the latest message (that is the back-story). Give ${name} a structured brief using EXACTLY these labels, each followed by short "• " bullets; omit a section only if genuinely empty:`,
    'Thread history: (what has happened so far, briefly, in order)',
    'Latest: (what the most recent message says or asks)',
    'Takeaways: (the key facts, numbers, dates, decisions)',
    `Actions for you: (concrete next steps ${name} should take)`,
    'Be specific — use the real names, numbers and dates from the thread. Plain text, only "• " bullets and those exact labels, no other markdown.',
  ].join('\n');
}

export interface SummaryDeps {
  agent: string;
  fullName: string;
  provider: string;
  model: string;
  selected: () => number | null;
  get: (id: number) => MessageDto | undefined;
  // Loads a missing body into the cache; failures are ignored by the caller.
  fetchBody: (id: number) => Promise<void>;
  conversation: (m: MessageDto) => MessageDto[];
  onError: (text: string) => void;
  chat?: ChatFn;
}

export async function summarize(id: number, d: SummaryDeps): Promise<void> {
  if (summaryState.reading) return;
  summaryState.forId = id;
  summaryState.text = '';
  summaryState.reading = true;
  try {
    let m = d.get(id);
    if (!m?.body_html && !m?.body_text) {
      try {
        await d.fetchBody(id);
      } catch {
        // the summary still reads what the list holds
      }
      m = d.get(id);
    }
    if (!m) throw new Error('message not loaded');
    // The lists may hold a conversation's rows without bodies (the to-dos come so).
    const missing = d.conversation(m).filter((c) => c.id !== id && !c.body_html && !c.body_text);
    if (missing.length > 0) await Promise.all(missing.map((c) => d.fetchBody(c.id).catch(() => undefined)));
    const conversation = d.conversation(m).map((c) => d.get(c.id) ?? c);
    const user = threadText(m, conversation).slice(0, 10_000);
    const name = d.fullName.trim() || 'the reader';
    const res = await (d.chat ?? realChat)({
      feature: 'summary',
      provider: d.provider,
      model: d.model,
      temperature: 0.2,
      maxTokens: 900,
      messages: [
        { role: 'system', content: summaryPrompt(d.agent, name) },
        { role: 'user', content: user },
      ],
    });
    if (d.selected() !== id || summaryState.forId !== id) return;
    summaryState.text = String(res?.text ?? '').trim();
  } catch (e) {
    console.error('summary:', e);
    if (d.selected() !== id || summaryState.forId !== id) return;
    summaryState.forId = null;
    d.onError(aiUnavailableMessage(d.provider, d.agent));
  } finally {
    summaryState.reading = false;
  }
}

// A different message opened: the card goes unless it was made for that one.
export function summaryFollows(id: number | null): void {
  if (summaryState.forId !== id) {
    summaryState.forId = null;
    summaryState.text = '';
  }
}
