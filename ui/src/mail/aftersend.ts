// What a sent message changes beyond itself: the prepared reply it makes redundant, the
// answered message in the cache and the lists, and the follow-up lists of the screens that
// keep them (they prune through the hooks they hand in).
import * as ipc from '../shared/ipc';
import { msgKey } from './lists';
import { loadInboxes, mail, messages, refreshUnread } from './mail.svelte';
import type { MessageRef } from '../shared/mailrecords';

export interface SentInfo {
  replyTo: MessageRef | null;
  sentTo: Set<string>;
}

export interface PruneHooks {
  /** The opportunities screen's catch-up list. */
  followups(info: SentInfo): void;
  /** The opportunities list. */
  opportunities(info: SentInfo): void;
}

const sameRef = (a: MessageRef, b: MessageRef) =>
  a.account_id === b.account_id && a.folder === b.folder && a.uid === b.uid;

// An address as the sent-to set holds it: the text between < and >, trimmed, lower-case.
function bare(addr: string): string {
  const m = /<([^>]*)>/.exec(addr);
  return (m ? m[1]! : addr).trim().toLowerCase();
}

/** Whether a list entry is settled by the send: it is the answered message, or one of its
 *  people was written to. */
export function settledBySend(entry: MessageRef, addresses: string[], info: SentInfo): boolean {
  if (info.replyTo && sameRef(entry, info.replyTo)) return true;
  return addresses.some((a) => info.sentTo.has(bare(a)));
}

/** Every cached copy of the answered message shows answered and seen. */
export function markCachedAnswered(ref: MessageRef) {
  for (const m of messages.all().values()) {
    if (sameRef(m, ref)) messages.patch(m.id, { answered: true, seen: true });
  }
}

function markCachedRead(ref: MessageRef) {
  for (const m of messages.all().values()) {
    if (sameRef(m, ref) && !m.seen) messages.patch(m.id, { seen: true });
  }
}

async function dropPreparedReply(ref: MessageRef) {
  const key = msgKey(ref);
  if (!(key in mail.autoDrafts)) return;
  try {
    await ipc.deleteAutoDraft(ref.account_id, ref.folder, ref.uid);
    const { [key]: _gone, ...rest } = mail.autoDrafts;
    mail.autoDrafts = rest;
  } catch (e) {
    console.error('delete_auto_draft:', e);
  }
}

/** Runs after a successful send (the flags were already asked for by the sender). */
export async function afterSend(info: SentInfo, prune: PruneHooks): Promise<void> {
  if (info.replyTo || info.sentTo.size > 0) prune.followups(info);
  if (info.replyTo) await dropPreparedReply(info.replyTo);
  prune.opportunities(info);
  await loadInboxes(false);
  if (info.replyTo) {
    markCachedRead(info.replyTo);
    await refreshUnread();
  }
}
