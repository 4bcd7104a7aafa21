// The to-dos screen's per-message state kept for the window's life: the price verdicts.
import { SvelteMap } from 'svelte/reactivity';
import * as ipc from '../shared/ipc';
import { chat, isReady } from '../assistant';
import { mail, msgKey, type MessageDto } from '../mail';
import { createPriceScan } from './pricescan';
import { priceRule } from './price';

export const verdicts = new SvelteMap<string, string>();
export const listPriceRule = priceRule(verdicts);

interface VerdictRow {
  account_id: number;
  folder: string;
  uid: number;
  verdict: string;
}

const scan = createPriceScan({
  invoke: ipc.invokeRaw,
  chat,
  now: () => Date.now(),
  ready: () => isReady(mail.aiProvider),
  provider: () => mail.aiProvider,
  model: () => mail.aiModel,
  ownAddresses: () => mail.accounts.map((a) => a.email),
  log: (line) => console.error(line),
});

// After a reload of the lists: the stored verdicts, then a scan over inbox and to-dos.
export async function afterListsReload(rows: MessageDto[]): Promise<void> {
  if (!ipc.isDesktop()) return;
  try {
    const stored = (await ipc.listEmailVerdicts()) as VerdictRow[];
    for (const v of Array.isArray(stored) ? stored : []) verdicts.set(msgKey(v), v.verdict);
  } catch (e) {
    console.error('list_email_verdicts:', e);
  }
  await scan(
    rows.map((m) => ({ ...m, key: msgKey(m) })),
    verdicts,
  );
}
