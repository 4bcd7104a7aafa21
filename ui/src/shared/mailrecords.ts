// The mail records the page receives from and hands to the back end, shared by the mail
// lists, the compose window and the assistant.
import type { AttachmentInput, DraftFull, MessageDto, MessageKey } from './contract';

export type { AttachmentInput, MessageDto };

// What a message says, sent or kept as a draft: a stored draft without its own keys.
export type MessageContent = Omit<DraftFull, 'id' | 'account_id' | 'updated_at'>;

// A message on the server.
export type MessageRef = MessageKey;
