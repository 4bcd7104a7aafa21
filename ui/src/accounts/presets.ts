// Mail providers with public, well-known servers, offered as presets when adding an inbox.
export type PresetKey = 'gmail' | 'outlook' | 'yahoo' | 'icloud' | 'other';

export interface Preset {
  key: PresetKey;
  button: string;
  domains: string[];
  imap: string;
  smtp: string;
  appPasswordUrl: string | null;
  hint: string;
}

export const PRESETS: Preset[] = [
  {
    key: 'gmail',
    button: 'Gmail',
    domains: ['gmail.com', 'googlemail.com'],
    imap: 'imap.gmail.com',
    smtp: 'smtp.gmail.com',
    appPasswordUrl: 'https://myaccount.google.com/apppasswords',
    hint: 'Gmail needs an App Password (turn on 2-Step Verification first), and IMAP enabled under Settings → Forwarding and POP/IMAP.',
  },
  {
    key: 'outlook',
    button: 'Outlook',
    domains: ['outlook.com', 'hotmail.com', 'live.com', 'msn.com'],
    imap: 'outlook.office365.com',
    smtp: 'smtp.office365.com',
    appPasswordUrl: 'https://account.live.com/proofs/AppPassword',
    hint: 'If you use two-step verification, create an App Password; otherwise your normal password works.',
  },
  {
    key: 'yahoo',
    button: 'Yahoo',
    domains: ['yahoo.com', 'ymail.com'],
    imap: 'imap.mail.yahoo.com',
    smtp: 'smtp.mail.yahoo.com',
    appPasswordUrl: 'https://login.yahoo.com/account/security',
    hint: 'Yahoo requires an App Password (Account Security → Generate app password).',
  },
  {
    key: 'icloud',
    button: 'iCloud',
    domains: ['icloud.com', 'me.com', 'mac.com'],
    imap: 'imap.mail.me.com',
    smtp: 'smtp.mail.me.com',
    appPasswordUrl: 'https://account.apple.com/',
    hint: 'iCloud requires an app-specific password (Sign-In and Security → App-Specific Passwords).',
  },
  {
    key: 'other',
    button: 'Other',
    domains: [],
    imap: '',
    smtp: '',
    appPasswordUrl: null,
    hint: "We'll auto-detect your mail servers from your email address.",
  },
];

export function domainOf(email: string): string {
  const at = email.indexOf('@');
  return at < 0 ? '' : email.slice(at + 1).trim().toLowerCase();
}

export function presetForDomain(domain: string): Preset {
  return PRESETS.find((p) => p.domains.includes(domain)) ?? PRESETS[PRESETS.length - 1]!;
}
