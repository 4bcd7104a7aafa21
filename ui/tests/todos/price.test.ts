import { describe, expect, it } from 'vitest';
import { isPriceCandidate, priceRule, verdictOf, type ScanRow } from '../../src/todos/price';
import { createPriceScan } from '../../src/todos/pricescan';
import type { ChatRequest } from '../../src/ai/ai';
import { ipcOver } from '../shared/support';

describe('the price test', () => {
  it.each([
    ['Special offer', '', false],
    ['Offer for 20 pallets', '', true],
    ['Job offer: sales lead', '', false],
    ['Offer', 'offer expires Friday', false],
    ['Hello', 'could you send your best price for 3 pallets?', true],
    ['RFQ 2291', '', true],
    ['Demande de devis', '', true],
    ['Request for a proposal', '', true],
    ['Request for proposals', '', false],
    ['We are looking to import olive oil', '', true],
    ['Priceless memories', '', false],
    ['Newsletter', 'the prices went up', false],
    ['How much for 40 cases?', '', true],
  ])('%s / %s → %s', (subject, snippet, yes) => expect(isPriceCandidate(subject, snippet)).toBe(yes));

  it.each([
    ['buyer', 'buyer'],
    ['Supplier.', 'supplier'],
    ['I think: BUYER', 'buyer'],
    ['buyers', 'none'],
    ['neither', 'none'],
  ])('reply %s → %s', (reply, v) => expect(verdictOf(reply)).toBe(v));

  it.each([
    [undefined, true],
    ['buyer', true],
    ['supplier', false],
    ['none', false],
  ])('a price request with verdict %s is flagged: %s', (verdict, flagged) => {
    const v = new Map<string, string>(verdict ? [['1:INBOX:3', verdict]] : []);
    expect(priceRule(v)('Quote for pallets', '', '1:INBOX:3')).toBe(flagged);
  });
});

const row = (uid: number, subject: string): ScanRow => ({
  key: `1:INBOX:${uid}`,
  id: uid,
  account_id: 1,
  folder: 'INBOX',
  uid,
  message_id: null,
  from_addr: 'buyer@example.com',
  subject,
  snippet: '',
});

// A scan whose model fails while `down` is true, over a clock the test moves.
function scanner() {
  const state = { down: false, now: 1_000_000, chats: 0, saved: [] as unknown[], logs: [] as string[] };
  const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
    if (cmd === 'get_message') return { body_text: 'Please quote 20 pallets.', body_html: null, snippet: '' };
    if (cmd === 'save_email_class') return void state.saved.push(args);
    throw new Error(cmd);
  });
  const scan = createPriceScan({
    ipc: ipcOver(invoke),
    chat: async (_req: ChatRequest) => {
      state.chats++;
      if (state.down) throw new Error('llm error: 503 Service Unavailable');
      return { text: 'buyer' };
    },
    now: () => state.now,
    ready: async () => true,
    provider: () => 'openai',
    model: () => 'gpt-4.1',
    ownAddresses: () => ['me@example.com'],
    log: (l) => state.logs.push(l),
  });
  return { scan, state };
}

describe('the price scan', () => {
  it('stores nothing when the model fails, keeps the flag and asks again after ten minutes', async () => {
    const { scan, state } = scanner();
    const verdicts = new Map<string, string>();
    const rows = [row(3, 'Quote for 20 pallets')];
    state.down = true;
    expect(await scan(rows, verdicts)).toBe(0);
    expect(state.saved).toEqual([]);
    expect(verdicts.size).toBe(0);
    expect(priceRule(verdicts)('Quote for 20 pallets', '', '1:INBOX:3')).toBe(true);
    expect(state.logs[0]).toMatch(/^DuriDeda: price classify — /);

    state.down = false;
    state.now += 9 * 60_000;
    expect(await scan(rows, verdicts)).toBe(0);
    expect(state.chats).toBe(1);

    state.now += 2 * 60_000;
    expect(await scan(rows, verdicts)).toBe(1);
    expect(verdicts.get('1:INBOX:3')).toBe('buyer');
    expect(state.saved).toEqual([
      { accountId: 1, folder: 'INBOX', uid: 3, messageId: null, verdict: 'buyer', reason: '' },
    ]);
    // Classified once: never asked again.
    await scan(rows, verdicts);
    expect(state.chats).toBe(2);
  });

  it('asks about at most twelve candidates, each once, and skips what is no price request', async () => {
    const { scan, state } = scanner();
    const rows = [row(1, 'Lunch?'), ...Array.from({ length: 14 }, (_, i) => row(10 + i, `Quote ${i}`)), row(10, 'Quote 0')];
    expect(await scan(rows, new Map())).toBe(12);
    expect(state.chats).toBe(12);
  });

  it('never overlaps itself', async () => {
    const { scan } = scanner();
    const rows = [row(3, 'Quote')];
    const [a, b] = await Promise.all([scan(rows, new Map()), scan(rows, new Map())]);
    expect([a, b].sort()).toEqual([0, 1]);
  });
});
