// The mail records the page receives from and hands to the back end, shared by the mail
// lists, the compose window and the assistant.
import type { AttachmentInput, MessageDto, MessageKey } from './contract';

export type { AttachmentInput, MessageDto };

// What a message says, sent or kept as a draft.
export interface MessageContent {
  to: string;
  cc: string | null;
  bcc: string | null;
  subject: string;
  body: string;
  html: string | null;
  in_reply_to: string | null;
  attachments: AttachmentInput[];
}

// A message on the server.
export type MessageRef = MessageKey;
