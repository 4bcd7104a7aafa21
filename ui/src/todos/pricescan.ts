// The background price scan over the listed mail. A message whose classification fails gets
// no verdict: it keeps its flag and is asked about again on a later scan, not within ten
// minutes of the failure.
import type { ChatFn } from '../ai/ai';
import type { Ipc } from '../ai/embeddings';
import type { MessageDto } from '../mail';
import { messageText } from '../mail';
import { classifyPrice, scanCandidates, type ScanRow } from './price';

export interface ScanDeps {
  ipc: Ipc;
  chat: ChatFn;
  now: () => number;
  ready: () => Promise<boolean>;
  provider: () => string;
  model: () => string;
  ownAddresses: () => string[];
  log: (line: string) => void;
}

export function createPriceScan(deps: ScanDeps) {
  let running = false;
  const failedAt = new Map<string, number>();

  // Answers the number of verdicts stored; resolves at once while another scan runs.
  return async function scan(rows: readonly ScanRow[], verdicts: Map<string, string>): Promise<number> {
    if (running) return 0;
    running = true;
    try {
      if (!(await deps.ready())) return 0;
      let stored = 0;
      for (const r of scanCandidates(rows, verdicts, failedAt, deps.now())) {
        try {
          let m: MessageDto | null = null;
          try {
            m = await deps.ipc.getMessage(r.id);
          } catch {
            m = null;
          }
          const verdict = await classifyPrice(deps.chat, {
            provider: deps.provider(),
            model: deps.model(),
            from: r.from_addr ?? '',
            subject: r.subject ?? '',
            body: m ? messageText(m) : (r.snippet ?? ''),
            ownAddresses: deps.ownAddresses(),
          });
          await deps.ipc.saveEmailClass(r.account_id, r.folder, r.uid, r.message_id, verdict);
          failedAt.delete(r.key);
          verdicts.set(r.key, verdict);
          stored++;
        } catch (e) {
          failedAt.set(r.key, deps.now());
          deps.log(`DuriDeda: price classify — ${e instanceof Error ? e.message : String(e)}`);
        }
      }
      return stored;
    } finally {
      running = false;
    }
  };
}
