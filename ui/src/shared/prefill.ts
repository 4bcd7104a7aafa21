// How the compose window is opened from the other screens: the prefill it starts with.
import type { AttachmentInput } from './mailrecords';

export interface Person {
  name: string;
  email: string;
}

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
