// The compose window's prefill for each way of starting a message.
import { threadText, dateLabel, type MessageDto } from '../mail';
import {
  forwardBlock,
  forwardSubject,
  messageBodyHtml,
  quoteBlock,
  replyAddressees,
  replySubject,
  signatureBlock,
  type AttachmentInput,
  type Person,
} from './rules';
import type { ComposeWork, Prefill } from '../shared/prefill';

export type { ComposeWork, Prefill };

export function newMessagePrefill(accountId: number | undefined, sig: string, to?: string): Prefill {
  return { accountId, html: signatureBlock(sig), ...(to ? { to } : {}) };
}

export function replyPrefill(
  m: MessageDto,
  sig: string,
  ownAddresses: string[],
  conversation: MessageDto[] = [],
  all = false,
  now: Date = new Date(),
): Prefill {
  const { to, others } = replyAddressees(
    { from_addr: m.from_addr ?? '', to_addrs: m.to_addrs, cc: m.cc },
    ownAddresses,
  );
  const quote = quoteBlock(messageBodyHtml(m), dateLabel(m.date_ts, now), m.name || m.from_addr || '');
  return {
    accountId: m.account_id,
    to: to.join(', '),
    ...(all ? { cc: others.join(', ') } : { replyAllCc: others }),
    subject: replySubject(m.subject ?? ''),
    html: signatureBlock(sig) + quote,
    inReplyTo: m.message_id,
    threadText: threadText(m, conversation, now),
  };
}

export function forwardPrefill(
  m: MessageDto,
  sig: string,
  attachments: AttachmentInput[],
  now: Date = new Date(),
): Prefill {
  const block = forwardBlock(
    {
      from_name: m.name ?? '',
      from_addr: m.from_addr ?? '',
      subject: m.subject ?? '',
      to_addrs: m.to_addrs,
    },
    dateLabel(m.date_ts, now),
    messageBodyHtml(m),
  );
  return {
    accountId: m.account_id,
    subject: forwardSubject(m.subject ?? ''),
    html: signatureBlock(sig) + block,
    attachments,
  };
}
