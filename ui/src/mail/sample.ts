// The records the page shows outside the desktop program (demo mode).
import type { AccountDto as ContractAccount, MessageDto } from '../shared/contract';

// The parts of the listed account and message the page reads.
export type AccountDto = Pick<ContractAccount, 'id' | 'name' | 'email' | 'unread'>;

export type SampleMessage = Pick<
  MessageDto,
  | 'id'
  | 'account_id'
  | 'folder'
  | 'uid'
  | 'name'
  | 'from_addr'
  | 'subject'
  | 'snippet'
  | 'date_ts'
  | 'seen'
  | 'flagged'
  | 'answered'
>;

export const SAMPLE_ACCOUNTS: AccountDto[] = [
  { id: 1, name: 'Personal', email: 'maya@example.com', unread: 4 },
  { id: 2, name: 'Studio', email: 'hello@northfield-studio.example', unread: 12 },
  { id: 3, name: 'Lumen', email: 'maya@lumen.example', unread: 2 },
  { id: 4, name: 'Advisory', email: 'board@advisory.example', unread: 0 },
  { id: 5, name: 'Press', email: 'press@northfield-studio.example', unread: 7 },
  { id: 6, name: 'University', email: 'm.okafor@univ.example', unread: 1 },
];

const now = Math.floor(Date.now() / 1000);

export const SAMPLE_MESSAGES: SampleMessage[] = [
  {
    id: 101,
    account_id: 2,
    folder: 'INBOX',
    uid: 1,
    name: 'Jonas Weber',
    from_addr: 'jonas@bergwerk.example',
    subject: 'Quote for 400 ceramic mugs?',
    snippet: 'Hi Maya, could you send us a price for 400 glazed mugs by Friday?',
    date_ts: now - 40 * 60,
    seen: false,
    flagged: true,
    answered: false,
  },
  {
    id: 102,
    account_id: 1,
    folder: 'INBOX',
    uid: 2,
    name: 'Priya Nair',
    from_addr: 'priya@example.org',
    subject: 'Dinner on Saturday',
    snippet: 'Are we still on for Saturday? I can bring dessert.',
    date_ts: now - 3 * 3600,
    seen: false,
    flagged: false,
    answered: false,
  },
  {
    id: 103,
    account_id: 3,
    folder: 'INBOX',
    uid: 3,
    name: 'Lumen Billing',
    from_addr: 'billing@lumen.example',
    subject: 'Your invoice for November',
    snippet: 'Invoice LM-2291 is ready. Amount due: $48.00.',
    date_ts: now - 26 * 3600,
    seen: true,
    flagged: false,
    answered: false,
  },
  {
    id: 104,
    account_id: 5,
    folder: 'INBOX',
    uid: 4,
    name: 'Design Weekly',
    from_addr: 'digest@designweekly.example',
    subject: 'This week in design: warm minimalism',
    snippet: 'Five studios on the return of texture, plus a reading list.',
    date_ts: now - 3 * 86400,
    seen: true,
    flagged: false,
    answered: false,
  },
  {
    id: 105,
    account_id: 6,
    folder: 'INBOX',
    uid: 5,
    name: 'Dr. Elena Rossi',
    from_addr: 'e.rossi@univ.example',
    subject: 'Re: Guest lecture in January',
    snippet: 'Thank you — the 14th works well. I will book the hall.',
    date_ts: now - 9 * 86400,
    seen: true,
    flagged: false,
    answered: true,
  },
];
