// The compose window's prefill for each way of starting a message.
import { threadText, dateLabel, type MessageDto } from '../mail';
import {
  forwardBlock,
  forwardSubject,
  messageBodyHtml,
  otherRecipients,
  quoteBlock,
  replySubject,
  signatureBlock,
  type AttachmentInput,
  type Person,
} from './rules';

// What the compose window opens with.
export interface Prefill {
  accountId?: number;
  to?: string;
  cc?: string;
  bcc?: string;
  subject?: string;
  html?: string;
  inReplyTo?: string | null;
  attachments?: AttachmentInput[];
  threadText?: string;
  replyAllCc?: string[];
  showOriginal?: boolean;
  resolvedRecipients?: Person[];
  unresolvedName?: string;
  recipientChoices?: Person[];
  choiceName?: string;
  individualTo?: string[];
  tolvinDraftId?: number | null;
  draftId?: number | null;
  // The attachments are the draft's as its row holds them (opened from the drafts list).
  draftAttachmentsStored?: boolean;
  scheduleAt?: number;
  // At most one piece of assistant work to start when the window opens.
  work?: ComposeWork;
}

// An automatic draft (its instruction serving as the points) or a reply prepared in advance.
export type ComposeWork =
  | { kind: 'autoReply'; instruction?: string }
  | { kind: 'autoCompose'; instruction?: string }
  | { kind: 'prepared'; draft: string };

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
  const others = otherRecipients(
    { from_addr: m.from_addr ?? '', to_addrs: m.to_addrs, cc: m.cc },
    ownAddresses,
  );
  const quote = quoteBlock(messageBodyHtml(m), dateLabel(m.date_ts, now), m.name || m.from_addr || '');
  return {
    accountId: m.account_id,
    to: m.from_addr ?? '',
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
