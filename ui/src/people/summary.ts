// The relationship summary: the latest mail with a person, read by the model.
import { chat as realChat, type ChatFn } from '../ai/ai';
import { relationshipMessage, relationshipPrompt, type MailSample } from './people';

export interface SummaryFacts {
  name: string;
  email: string;
  user: string;
  ownAddresses: string[];
  provider: string;
  model: string;
  localDate: (ts: number) => string;
}
export interface SummaryDeps {
  search: (query: string, limit: number) => Promise<unknown>;
  get: (id: number) => Promise<unknown>;
  chat?: ChatFn;
}
// null: no synced mail with them.
export async function relationshipSummary(f: SummaryFacts, d: SummaryDeps): Promise<string | null> {
  let found: (MailSample & { id: number })[] = [];
  try {
    const r = await d.search(f.email, 16);
    if (Array.isArray(r)) found = r as (MailSample & { id: number })[];
  } catch (e) {
    console.error('search_messages:', e);
  }
  if (found.length === 0) return null;
  const mails = await Promise.all(
    found.slice(0, 6).map(async (m) => {
      try {
        return { ...m, ...((await d.get(m.id)) as MailSample) };
      } catch {
        return m;
      }
    }),
  );
  const res = await (d.chat ?? realChat)({
    feature: 'catchup',
    provider: f.provider,
    model: f.model,
    temperature: 0.2,
    maxTokens: 450,
    messages: [
      { role: 'system', content: relationshipPrompt(f.user, f.name, f.email) },
      { role: 'user', content: relationshipMessage(mails, f.name, f.ownAddresses, f.localDate) },
    ],
  });
  return String(res?.text ?? '').trim();
}
