// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  categoryChip,
  conversationKey,
  conversationMembers,
  dateLabel,
  folderDisplayName,
  folderLabels,
  folderTreeOrder,
  splitGroupOf,
  splitGroups,
  threadRows,
  toListRow,
  type ListRow,
  type MessageDto,
} from '../../src/mail/lists';
import { message } from '../shared/support';

const msg = (over: Partial<MessageDto>): MessageDto =>
  message(1, { uid: 1, message_id: '', name: 'Ann Lee', subject: 'Hello', ...over });

describe('conversations', () => {
  it.each([
    ['RE: AW: Fwd:  Order  42', 'order 42'],
    ['order 42', 'order 42'],
    ['Re:', ''],
    ['re :  Sv: TR:Hi   there ', 'hi there'],
    ['(no subject)', '(no subject)'],
    ['Reply needed', 'reply needed'],
  ])('key of %j is %j', (s, k) => expect(conversationKey(s)).toBe(k));

  it('groups by key; prefix-only subjects stay alone; subject-less mail is one conversation', () => {
    const rows = [
      msg({ id: 1, subject: 'RE: AW: Fwd:  Order  42', seen: true }),
      msg({ id: 2, subject: 'Re:' }),
      msg({ id: 3, subject: 'order 42' }),
      msg({ id: 4, subject: 'Re:' }),
      msg({ id: 5, subject: '' }),
      msg({ id: 6, subject: '' }),
    ].map((m) => toListRow(m, [1]));
    const t = threadRows(rows);
    expect(t.map((r) => [r.id, r.threadCount, r.threadUnread])).toEqual([
      [1, 2, 1],
      [2, 1, 1],
      [4, 1, 1],
      [5, 2, 2],
    ]);
  });
});

describe('what a chosen conversation row stands for', () => {
  const rows = [
    { id: 1, subject: 'Re: Order 42' },
    { id: 2, subject: 'Re:' },
    { id: 3, subject: 'Lunch' },
    { id: 4, subject: 'order 42' },
    { id: 5, subject: 'Re:' },
    { id: 6, subject: 'FW: order  42' },
  ];
  it.each([
    ['a conversation row: all its messages', [1], [1, 4, 6]],
    ['a row alone in its conversation', [3], [3]],
    ['a prefix-only subject: only itself', [2], [2]],
    ['several rows, each message once, in the order chosen', [3, 1, 4], [3, 1, 4, 6]],
    ['a row the list does not hold: itself', [9], [9]],
  ])('%s', (_n, chosen, want) => {
    expect(conversationMembers(rows, chosen)).toEqual(want);
  });
});

describe('date label under a fixed zone', () => {
  const now = new Date('2026-12-14T15:00:00Z');
  const ts = (iso: string) => Date.parse(iso) / 1000;
  it.each([
    ['2026-12-14T08:05:00Z', 'Europe/Berlin', '9:05 AM'],
    ['2026-12-13T23:30:00Z', 'Europe/Berlin', '12:30 AM'],
    ['2026-12-13T23:30:00Z', 'America/New_York', 'Sun'],
    ['2026-12-09T12:00:00Z', 'UTC', 'Wed'],
    ['2026-12-01T12:00:00Z', 'UTC', 'Dec 1'],
  ])('%s in %s', (iso, zone, label) => {
    expect(dateLabel(ts(iso), now, zone, 'en-US')).toBe(label);
  });
  it('follows the clock and the zone from one call to the next', () => {
    const t = ts('2026-12-14T23:30:00Z');
    const next = new Date('2026-12-15T15:00:00Z');
    expect(dateLabel(t, now, 'UTC', 'en-US')).toBe('11:30 PM');
    expect(dateLabel(t, now, 'Europe/Berlin', 'en-US')).toBe('Tue');
    expect(dateLabel(t, next, 'UTC', 'en-US')).toBe('Mon');
    expect(dateLabel(t, next, 'Europe/Berlin', 'en-US')).toBe('12:30 AM');
  });
  it('is empty for no time', () => {
    expect(dateLabel(0, now)).toBe('');
    expect(dateLabel(null, now)).toBe('');
  });
});

describe('list rows', () => {
  it('builds the row with the account colour, tag and fallbacks', () => {
    const r = toListRow(msg({ account_id: 9, name: '', subject: '', answered: true }), [3, 9]);
    expect(r).toMatchObject({
      name: 'ann@example.com',
      initials: '·',
      subject: '(no subject)',
      preview: undefined,
      dot: 'var(--c-studio)',
      tag: { style: 'muted', text: 'Replied' },
    });
    expect(toListRow(msg({ account_id: 77 }), [3, 9]).dot).toBe('var(--c-personal)');
  });
});

describe('category chips', () => {
  const row = (subject: string, preview = '', sub = 'x@example.com') => ({ subject, preview, sub });
  it.each([
    [row('Purchase Order 5521'), 'Purchase order'],
    [row('P.O. attached'), 'Purchase order'],
    [row('po 1234'), 'Purchase order'],
    [row('Nouvelle commande'), 'Purchase order'],
    [row('Recommended for you'), null],
    [row('Your receipt from Lumen'), 'Receipt'],
    [row('November statement'), 'Billing'],
    [row('Hello', '', 'acme-billing@example.com'), 'Billing'],
    [row('Unusual sign-in attempt'), 'Alert'],
    [row('Hi', '', 'security@bank.example'), 'Alert'],
    [row('Weekly roundup'), 'Summary'],
    [row('Join our webinar'), 'Invite'],
    [row('Lunch?'), null],
  ])('%j → %s', (r, label) => {
    expect(categoryChip(r)?.label ?? null).toBe(label);
  });

  it('a price verdict of "supplier" falls through to the next rule', () => {
    const verdicts: Record<string, string> = { k1: 'supplier', k2: 'price' };
    const priceRule = (_s: string, _p: string, key: string) =>
      verdicts[key] !== 'supplier' && verdicts[key] !== 'none';
    const r = row('Quote and invoice for mugs');
    expect(categoryChip(r, 'k1', priceRule)?.label).toBe('Billing');
    expect(categoryChip(r, 'k2', priceRule)?.label).toBe('Price request');
  });
});

describe('split inbox', () => {
  it('groups rows in the fixed order and leaves empty groups out', () => {
    const rows: [string, boolean][] = [
      ['Weekly digest', false],
      ['Lunch?', true],
      ['Order confirmation #1', false],
      ['Can we talk?', false],
    ];
    const groups = splitGroups(rows, ([s, answered]) =>
      splitGroupOf(categoryChip({ subject: s, preview: '', sub: '' }), answered),
    );
    expect(groups.map((g) => [g.heading, g.rows.map((r) => r[0])])).toEqual([
      ['📦 Orders', ['Order confirmation #1']],
      ['✦ Needs reply', ['Can we talk?']],
      ['Everything else', ['Lunch?']],
      ['🧾 Receipts & updates', ['Weekly digest']],
    ]);
  });
});

describe('folder display names', () => {
  // The role's name goes to the folder that has the role (listing kind or store key); a folder
  // whose name merely holds a role word keeps its own.
  it.each<[string, string | null, string, string]>([
    ['Whatever', 'sent', 'SENT', 'Sent'],
    // The back end's key decides Sent: a second folder marked sent, or one named so, keeps
    // its name.
    ['Sent Old', 'sent', 'Sent Old', 'Sent Old'],
    ['Archive/Sent 2025', null, 'Archive/Sent 2025', 'Archive/Sent 2025'],
    ['Gesendete Elemente', 'sent', 'SENT', 'Sent'],
    ['Entwürfe', 'drafts', 'Entwürfe', 'Drafts'],
    ['Papierkorb', 'trash', 'Papierkorb', 'Trash'],
    ['INBOX', 'inbox', 'INBOX', 'Inbox'],
    ['inbox', null, 'INBOX', 'Inbox'],
    ['INBOX.Sent Items', null, 'SENT', 'Sent'],
    ['Junk-E-Mail', null, 'SPAM', 'Spam'],
    ['Entwürfe Ökonomie', null, 'Entwürfe Ökonomie', 'Entwürfe Ökonomie'],
    ['Presentations', null, 'Presentations', 'Presentations'],
    ['Spam reports', null, 'Spam reports', 'Spam reports'],
    ['Draft ideas', null, 'Draft ideas', 'Draft ideas'],
    ['Deleted clients', null, 'Deleted clients', 'Deleted clients'],
    ['Gesendete Objekte', null, 'Gesendete Objekte', 'Gesendete Objekte'],
    ['Archiv', null, 'Archiv', 'Archiv'],
    ['constructor', null, 'constructor', 'constructor'],
    ['[Gmail]/Important', null, '[Gmail]/Important', 'Important'],
    ['INBOX.Projects', null, 'INBOX.Projects', 'Projects'],
    ['INBOX/Clients', null, 'INBOX/Clients', 'Clients'],
  ])('%s (kind %s, key %s) → %s', (name, kind, key, shown) => expect(folderDisplayName(name, kind, key)).toBe(shown));
});

describe('folderLabels', () => {
  const f = (name: string, kind: string | null, key: string) => ({ name, kind, key });
  it.each([
    [
      'a plain Sent beside the marked one',
      [f('INBOX', 'inbox', 'INBOX'), f('Gesendete Elemente', 'sent', 'SENT'), f('Sent', null, 'Sent')],
      ['Inbox', 'Sent (Gesendete Elemente)', 'Sent'],
    ],
    ['a plain Spam beside Junk', [f('Junk', null, 'SPAM'), f('Spam', null, 'Spam')], ['Spam (Junk)', 'Spam']],
    ['a plain Trash beside Papierkorb', [f('Trash', null, 'Trash'), f('Papierkorb', 'trash', 'Papierkorb')], ['Trash', 'Trash (Papierkorb)']],
    ['roles alone keep their names', [f('Gesendete Elemente', 'sent', 'SENT'), f('Junk', null, 'SPAM')], ['Sent', 'Spam']],
    ['a role named as shown', [f('Sent', 'sent', 'SENT'), f('Sent Items', null, 'Sent Items')], ['Sent', 'Sent Items']],
  ])('%s', (_what, folders, labels) => expect(folderLabels(folders)).toEqual(labels));
});

describe('folderTreeOrder', () => {
  const f = (name: string, kind: string | null, key: string) => ({ name, kind, key });
  const order = (folders: ReturnType<typeof f>[]) => folderTreeOrder(folders).map((t) => t.label);
  it.each([
    [
      'Dovecot, in the order the folders were made: the inbox last',
      [f('Buyers 2027', null, 'Buyers 2027'), f('Drafts', 'drafts', 'Drafts'), f('Sent', 'sent', 'SENT'), f('Trash', 'trash', 'Trash'),
        f('Junk', null, 'SPAM'), f('Archive', null, 'Archive'), f('clients', null, 'clients'), f('INBOX', 'inbox', 'INBOX')],
      ['Inbox', 'Drafts', 'Sent', 'Spam', 'Trash', 'Archive', 'Buyers 2027', 'clients'],
    ],
    [
      'Gmail, with numbered folders and a plain folder named like a role',
      [f('[Gmail]/Trash', 'trash', '[Gmail]/Trash'), f('Project 10', null, 'Project 10'), f('Sent', null, 'Sent'),
        f('Project 9', null, 'Project 9'), f('[Gmail]/Sent Mail', 'sent', 'SENT'), f('INBOX', null, 'INBOX')],
      ['Inbox', 'Sent (Sent Mail)', 'Trash', 'Project 9', 'Project 10', 'Sent'],
    ],
    ['subfolders after their parent', [f('INBOX.Clients.Old', null, 'INBOX.Clients.Old'), f('INBOX.Clients', null, 'INBOX.Clients'), f('INBOX', 'inbox', 'INBOX')],
      ['Inbox', 'Clients', 'Clients.Old']],
  ])('%s', (_what, folders, labels) => expect(order(folders)).toEqual(labels));
});

// Keeps the row type in use for readers of this file.
export type { ListRow };
