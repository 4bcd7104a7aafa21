// The mail records the page receives from and hands to the back end, shared by the mail
// lists, the compose window and the assistant.

export interface MessageDto {
  id: number;
  account_id: number;
  folder: string;
  uid: number;
  message_id: string | null;
  name: string | null;
  from_addr: string | null;
  subject: string | null;
  snippet: string | null;
  date_ts: number | null;
  seen: boolean;
  flagged: boolean;
  answered: boolean;
  has_attach: boolean;
  body_text: string | null;
  body_html: string | null;
  to_addrs?: string | null;
  cc?: string | null;
}

export interface AttachmentInput {
  filename: string;
  mime: string;
  data_b64: string;
}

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
export interface MessageRef {
  account_id: number;
  folder: string;
  uid: number;
}
