// The opportunities found this session and the catch-up rows, pruned when a send settles one.
import { settledBySend, type MessageDto, type SentInfo } from '../mail';
import type { Opportunity } from './opportunities';

export const opps = $state({
  scanned: false,
  scanning: false,
  status: '',
  list: [] as Opportunity[],
  followups: [] as MessageDto[],
  cache: new Map<number, MessageDto>(),
});

const ref = (m: MessageDto) => ({ account_id: m.account_id, folder: m.folder, uid: m.uid });

export function pruneOpportunities(info: SentInfo) {
  opps.list = opps.list.filter((o) => {
    const m = o.msgId !== null ? opps.cache.get(o.msgId) : undefined;
    if (m && settledBySend(ref(m), [o.email], info)) return false;
    return !info.sentTo.has(o.email.trim().toLowerCase());
  });
}

export function pruneFollowups(info: SentInfo) {
  opps.followups = opps.followups.filter((m) => !settledBySend(ref(m), [m.from_addr ?? ''], info));
}
