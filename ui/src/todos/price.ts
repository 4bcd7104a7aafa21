// The price scan: which messages may be price requests, what the model says about their
// sender, and the "💰 Price request" rule the lists apply.
import type { ChatFn } from '../ai/ai';

const PRICE_WORDS =
  /\b(?:price|pricing|quote|quotation|rfq|tarif|devis|prix|costing|your best price|your best offer|request for (?:a )?(?:quote|pricing|proposal|offer)|how much|enquiry|enquire|enquiries|inquiry|inquire|inquiries|requirement of|interested in (?:buying|ordering|purchasing|sourcing|your)|looking to (?:buy|order|source|purchase|import))\b/;
const OFFER = /\boffer\b/;
const NOT_AN_OFFER = ['job offer', 'special offer', 'limited offer', 'offer ends', 'exclusive offer', 'offer expires'];

export function isPriceCandidate(subject: string, snippet: string): boolean {
  const s = subject.toLowerCase();
  const t = `${s} ${snippet.toLowerCase()}`;
  if (PRICE_WORDS.test(t)) return true;
  return OFFER.test(s) && !NOT_AN_OFFER.some((p) => t.includes(p));
}

export type Verdict = 'buyer' | 'supplier' | 'none';

export function verdictOf(reply: string): Verdict {
  const r = reply.toLowerCase();
  if (/\bbuyer\b/.test(r)) return 'buyer';
  if (/\bsupplier\b/.test(r)) return 'supplier';
  return 'none';
}

// Flagged unless the sender was found to be selling, or not about price at all.
export function priceRule(verdicts: ReadonlyMap<string, string>) {
  return (subject: string, preview: string, key: string): boolean => {
    if (!isPriceCandidate(subject, preview)) return false;
    const v = verdicts.get(key);
    return v !== 'supplier' && v !== 'none';
  };
}

const SYSTEM = `You triage a business owner's incoming email. The owner runs businesses that both SELL and BUY. Classify the sender's intent about PRICE by DIRECTION — who would be buying from whom — not by keywords (words like "price", "offer", "quote", "best prices" appear in BOTH cases):
- "buyer": the sender is a potential CUSTOMER asking US for a price, quote, offer, availability, or to place/discuss an order to buy FROM us. This is the sales opportunity we must never miss.
- "supplier": the sender is a VENDOR/supplier offering to SELL products or services TO us, pushing a price list or catalogue, or a promotional/marketing/cold-sales blast.
- "none": not really a price/offer/enquiry at all.
Answer with EXACTLY one lowercase word: buyer, supplier, or none.`;

export interface ClassifyInput {
  provider: string;
  model: string;
  from: string;
  subject: string;
  body: string;
  ownAddresses: string[];
}

// Throws when the model cannot be asked: a verdict is only what the model said.
export async function classifyPrice(chat: ChatFn, input: ClassifyInput): Promise<Verdict> {
  const body = input.body.replace(/\s+/g, ' ').slice(0, 4000);
  const own = input.ownAddresses.length > 0 ? input.ownAddresses.join(', ') : '(unknown)';
  const r = await chat({
    feature: 'price-scan',
    provider: input.provider,
    model: input.model,
    maxTokens: 1200,
    messages: [
      { role: 'system', content: SYSTEM },
      {
        role: 'user',
        content: `Our own email addresses (the seller side, "us"): ${own}\n\nFrom: ${input.from}\nSubject: ${input.subject}\n\n${body}`,
      },
    ],
  });
  return verdictOf(r.text);
}

export const SCAN_LIMIT = 12;
export const RETRY_AFTER_MS = 10 * 60_000;

export interface ScanRow {
  key: string;
  id: number;
  account_id: number;
  folder: string;
  uid: number;
  message_id: string | null;
  from_addr: string | null;
  subject: string | null;
  snippet: string | null;
}

// Messages the scan asks about: candidates without a verdict, not failed within the last
// ten minutes, at most twelve, in list order, each once.
export function scanCandidates(
  rows: readonly ScanRow[],
  verdicts: ReadonlyMap<string, string>,
  failedAt: ReadonlyMap<string, number>,
  nowMs: number,
): ScanRow[] {
  const seen = new Set<string>();
  const out: ScanRow[] = [];
  for (const r of rows) {
    if (out.length >= SCAN_LIMIT) break;
    if (seen.has(r.key) || verdicts.has(r.key)) continue;
    seen.add(r.key);
    const failed = failedAt.get(r.key);
    if (failed !== undefined && nowMs - failed < RETRY_AFTER_MS) continue;
    if (isPriceCandidate(r.subject ?? '', r.snippet ?? '')) out.push(r);
  }
  return out;
}
