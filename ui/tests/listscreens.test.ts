import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Sidebar from '../src/components/Sidebar.svelte';
import DraftsView from '../src/components/DraftsView.svelte';
import { clampList, fitList, listFromSetting } from '../src/lib/layout';
import { drafts, draftPrefill, loadDrafts, type DraftListItem } from '../src/lib/drafts.svelte';
import { mail, messages, openFolder, type FolderInfoDto } from '../src/lib/mail.svelte';
import { spamBulk } from '../src/lib/mailactions.svelte';
import { toastState, closeToast } from '../src/lib/toast.svelte';
import type { MessageDto } from '../src/lib/lists';
import { fakeBridge, message, settle as settleRounds, type Answer, type Call } from './support';

let calls: Call[] = [];
function bridge(answers: Record<string, Answer>) {
  calls = fakeBridge(answers);
  mail.desktop = true;
}
const names = () => calls.map(([c]) => c);
const settle = () => settleRounds(6);

beforeEach(() => closeToast());
afterEach(() => {
  delete window.__QUORDESK__;
  mail.desktop = false;
  document.body.innerHTML = '';
});

describe('list pane width', () => {
  it.each([
    ['412', 1440, 236, 412],
    ['900', 1800, 236, 760],
    ['120', 1440, 236, 300],
    ['junk', 1440, 236, 412],
    [null, 1440, 236, 412],
    // Narrowed so the reading pane keeps 340 px, never below 300.
    ['700', 1000, 236, 424],
    ['700', 700, 236, 300],
  ])('list_w %s in a %i px window beside a %i px sidebar is %i px', (raw, win, side, px) => {
    expect(fitList(listFromSetting(raw), win, side)).toBe(px);
  });

  it('clamps dragged widths to 300..760', () => {
    expect([100, 300.4, 555, 2000].map(clampList)).toEqual([300, 300, 555, 760]);
  });
});

const acct = (id: number, name: string, unread = 0) => ({ id, name, email: `${name}@x.test`, unread });
const folders: FolderInfoDto[] = [
  { name: 'INBOX', kind: 'inbox', total: 40, unread: 3 },
  { name: 'Gesendete Elemente', kind: null, total: 12, unread: 0 },
  { name: '[Gmail]/Starred', kind: null, total: 5, unread: 1 },
  { name: 'INBOX.Projects', kind: null, total: 7, unread: 0 },
];

function sidebar(over: Record<string, unknown> = {}) {
  const onTree = vi.fn();
  const onFolder = vi.fn();
  const props = {
    view: 'mail' as const,
    folderOpen: false,
    accountFilter: null,
    accounts: [acct(1, 'Personal', 9), acct(2, 'Studio', 4)],
    statuses: {},
    agentName: 'QDesk',
    fullName: '',
    photo: '',
    badge: false,
    settingsTitle: 'Settings',
    newBuyers: 0,
    folderCounts: { 1: folders },
    openFolder: null,
    treeLoading: () => true,
    onTree,
    onFolder,
    onNavigate: () => {},
    onAccount: () => {},
    onCompose: () => {},
    onAsk: () => {},
    onSettings: () => {},
    onName: () => {},
    ...over,
  };
  const c = mount(Sidebar, { target: document.body, props });
  flushSync();
  return { c, onTree, onFolder };
}
const q = (s: string) => document.querySelector<HTMLElement>(s);

describe('sidebar folder trees', () => {
  it('shows the inbox unread from the folder counts, else the account’s own', () => {
    const { c } = sidebar();
    expect(q('[data-account="1"] .count')?.textContent).toBe('3');
    expect(q('[data-account="2"] .count')?.textContent).toBe('4');
    unmount(c);
  });

  it('lists folders by display name with unread, total and title; a click opens one', () => {
    const { c, onTree, onFolder } = sidebar();
    const chevron = q('[data-tree="1"]')!;
    expect(chevron.textContent).toBe('▸');
    expect(chevron.title).toBe('Show folders');
    chevron.click();
    flushSync();
    expect(onTree).not.toHaveBeenCalled();
    expect(chevron.textContent).toBe('▾');
    const entries = [...document.querySelectorAll<HTMLElement>('[data-folders="1"] .folder')];
    expect(entries.map((e) => [e.querySelector('.name')!.textContent, e.title])).toEqual([
      ['Inbox', 'Inbox · 40 total'],
      ['Sent', 'Sent · 12 total'],
      ['Starred', 'Starred · 5 total'],
      ['Projects', 'Projects · 7 total'],
    ]);
    expect(entries.map((e) => e.querySelector('.unread')?.textContent ?? '')).toEqual(['3', '', '1', '']);
    entries[3]!.click();
    expect(onFolder).toHaveBeenCalledWith(1, 'INBOX.Projects', 'Projects');
    unmount(c);
  });

  it('fetches an unknown tree first and says so meanwhile', () => {
    const { c, onTree } = sidebar();
    q('[data-tree="2"]')!.click();
    flushSync();
    expect(onTree).toHaveBeenCalledWith(2);
    expect(q('[data-folders="2"]')!.textContent).toContain('Loading folders…');
    unmount(c);
  });

  it.each([
    ['the open folder', { openFolder: { accountId: 1, folder: '[Gmail]/Starred' }, accountFilter: 1 }, 'Starred'],
    ['the filtered account’s inbox', { accountFilter: 1 }, 'Inbox'],
  ])('highlights %s', (_, over, label) => {
    const { c } = sidebar(over);
    q('[data-tree="1"]')!.click();
    flushSync();
    const active = [...document.querySelectorAll('[data-folders="1"] .folder.active')];
    expect(active.map((e) => e.querySelector('.name')!.textContent)).toEqual([label]);
    unmount(c);
  });
});

describe('folder view', () => {
  it('shows the folder opened last even when an earlier one answers later', async () => {
    let releaseFirst: () => void = () => {};
    const gate = new Promise<void>((r) => (releaseFirst = r));
    bridge({
      list_messages: async (a) =>
        a.folder === 'Slow' ? (await gate, [msg(1, { folder: 'Slow' })]) : [msg(2, { folder: 'Fast' })],
      sync_account: () => 0,
    });
    const first = openFolder(1, 'Slow', 'Slow');
    const second = openFolder(1, 'Fast', 'Fast');
    await second;
    expect(mail.folder).toMatchObject({ folder: 'Fast', rows: [2], loading: false });
    releaseFirst();
    await first;
    expect(mail.folder).toMatchObject({ folder: 'Fast', rows: [2], loading: false });
    mail.folder = null;
    mail.accountFilter = null;
  });
});

const draft = (id: number, over: Partial<DraftListItem> = {}): DraftListItem => ({
  id,
  account_id: 1,
  to: 'bo@example.com',
  subject: `Draft ${id}`,
  snippet: 'Hello there',
  attach_count: 0,
  updated_at: 1_765_000_000,
  ...over,
});

describe('Drafts view', () => {
  function view(ask: (q: string) => boolean = () => true) {
    const onCompose = vi.fn();
    const c = mount(DraftsView, {
      target: document.body,
      props: { accounts: [acct(1, 'Personal')], onCompose, ask },
    });
    flushSync();
    return { c, onCompose };
  }

  it('shows the empty texts with no drafts', () => {
    drafts.items = [];
    const { c } = view();
    expect(q('[data-testid=drafts]')!.textContent).toContain('No drafts');
    expect(q('[data-testid=drafts]')!.textContent).toContain(
      'Anything you start writing is saved here automatically until you send it.',
    );
    unmount(c);
  });

  it.each([
    [draft(1), 'To bo@example.com · from Personal'],
    [draft(2, { to: '', account_id: null, attach_count: 1 }), 'No recipient yet · 1 attachment'],
    [draft(3, { attach_count: 3, subject: '' }), 'To bo@example.com · from Personal · 3 attachments'],
  ])('row of %j reads %s', (d, meta) => {
    drafts.items = [d];
    const { c } = view();
    expect(q('.meta')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(meta);
    expect(q('.subject')!.textContent).toBe(d.subject || '(no subject)');
    expect(q('[data-draft]')!.title).toBe('Open this draft');
    unmount(c);
  });

  it('opens a draft in the compose window with everything it holds', async () => {
    const full = {
      id: 7,
      account_id: 2,
      to: 'a@x.test',
      cc: 'c@x.test',
      bcc: null,
      subject: 'Plans',
      body: 'plain',
      html: '<p>Hi</p>',
      in_reply_to: '<p@x>',
      attachments: [{ filename: 'a.txt', mime: 'text/plain', data_b64: 'YQ==' }],
      updated_at: 1,
    };
    bridge({ get_draft: () => full });
    drafts.items = [draft(7)];
    const { c, onCompose } = view();
    q('[data-draft="7"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(calls).toContainEqual(['get_draft', { id: 7 }]);
    expect(onCompose).toHaveBeenCalledWith({
      accountId: 2,
      to: 'a@x.test',
      cc: 'c@x.test',
      bcc: undefined,
      subject: 'Plans',
      html: '<p>Hi</p>',
      inReplyTo: '<p@x>',
      attachments: full.attachments,
      draftId: 7,
    });
    unmount(c);
  });

  it('keeps a text-only draft’s words', () => {
    const p = draftPrefill({
      id: 1, account_id: null, to: '', cc: null, bcc: null, subject: '', body: 'a <b>\n\nc',
      html: null, in_reply_to: null, attachments: [],
    });
    expect(p.html).toBe('<p>a &lt;b&gt;</p><p><br></p><p>c</p>');
  });

  it('says so when a draft cannot be opened', async () => {
    bridge({ get_draft: () => Promise.reject(new Error('gone')) });
    drafts.items = [draft(7)];
    const { c, onCompose } = view();
    q('[data-draft="7"]')!.click();
    await settle();
    expect(onCompose).not.toHaveBeenCalled();
    expect(toastState.current?.text).toBe("Couldn't open that draft");
    unmount(c);
  });

  it.each([
    [true, ['delete_draft', 'list_drafts'], 0],
    [false, [], 1],
  ])('Discard answered %s runs %j', async (yes, cmds, left) => {
    let stored = [draft(4)];
    bridge({
      delete_draft: () => ((stored = []), null),
      list_drafts: () => stored,
    });
    drafts.items = [draft(4)];
    const questions: string[] = [];
    const { c } = view((qq) => (questions.push(qq), yes));
    [...document.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent === 'Discard')!.click();
    await settle();
    expect(questions).toEqual(["Discard this draft? This can't be undone."]);
    expect(names()).toEqual(cmds);
    expect(drafts.items).toHaveLength(left);
    unmount(c);
  });

  it('loads the list for the view and its badge', async () => {
    bridge({ list_drafts: () => [draft(1), draft(2)] });
    await loadDrafts();
    expect(drafts.items.map((d) => d.id)).toEqual([1, 2]);
  });
});

function msg(id: number, over: Partial<MessageDto> = {}): MessageDto {
  return message(id, {
    folder: 'Junk',
    name: 'Spammer',
    from_addr: `s${id}@spam.test`,
    subject: `Win ${id}`,
    ...over,
  });
}

describe('Spam view bulk buttons', () => {
  beforeEach(() => {
    messages.replace(new Map([1, 2, 3].map((i) => [i, msg(i)])));
    mail.spam = [1, 2, 3];
    mail.multi = [1, 2];
    mail.selected = 1;
  });
  const refs = [
    { accountId: 1, folder: 'Junk', uid: 101 },
    { accountId: 1, folder: 'Junk', uid: 102 },
  ];
  const counts = { spam_local_count: () => 1, spam_feedback_count: () => 5, count_inbox_unread: () => 0, client_log: () => null };

  it.each([
    [
      'not-spam' as const,
      ['client_log', 'move_to_inbox_bulk', 'record_spam_feedback', 'record_spam_feedback', 'spam_feedback_count', 'spam_local_count'],
      'Moved 2 to inbox — QDesk will learn from these ✓',
      'spam not-spam bulk n=2',
    ],
    ['move-to-inbox' as const, ['client_log', 'move_to_inbox_bulk', 'spam_local_count'], 'Moved 2 to inbox ✓', 'spam move-to-inbox bulk n=2'],
    ['delete' as const, ['client_log', 'delete_bulk', 'spam_local_count'], 'Deleted 2 spam messages ✓', 'spam delete bulk n=2'],
  ])('%s', async (kind, cmds, toast, line) => {
    bridge({ ...counts, move_to_inbox_bulk: () => 2, delete_bulk: () => 2, record_spam_feedback: () => null });
    await spamBulk(kind, 'QDesk');
    expect(names().filter((n) => n !== 'count_inbox_unread')).toEqual(cmds);
    expect(calls[0]).toEqual(['client_log', { msg: line }]);
    const bulk = calls.find(([c]) => c.endsWith('_bulk'))!;
    expect(bulk[1]).toEqual({ refs });
    const feedback = calls.filter(([c]) => c === 'record_spam_feedback').map(([, a]) => a.verdict);
    expect(feedback).toEqual(kind === 'not-spam' ? ['not_spam', 'not_spam'] : []);
    expect(mail.spam).toEqual([3]);
    expect(mail.selected).toBe(3);
    expect(mail.multi).toEqual([]);
    expect(mail.spamCount).toBe(1);
    expect(toastState.current).toMatchObject({ kind: 'ok', text: toast });
  });

  it.each([
    ['move-to-inbox' as const, 'Move failed — server said no'],
    ['delete' as const, 'Delete failed — server said no'],
  ])('%s failing keeps the rows and says why', async (kind, text) => {
    const no = () => Promise.reject(new Error('server said no'));
    bridge({ ...counts, move_to_inbox_bulk: no, delete_bulk: no });
    await spamBulk(kind, 'QDesk');
    expect(mail.spam).toEqual([1, 2, 3]);
    expect(mail.multi).toEqual([]);
    expect(toastState.current).toMatchObject({ kind: 'err', text });
  });

  it('only clears a selection that resolves to nothing', async () => {
    bridge({ ...counts, get_message: () => null });
    mail.multi = [99];
    await spamBulk('delete', 'QDesk');
    expect(names()).toEqual(['get_message']);
    expect(mail.multi).toEqual([]);
  });
});
