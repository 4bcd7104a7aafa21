import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import DraftsView from '../../src/mail/DraftsView.svelte';
import ReadingPane from '../../src/reading/ReadingPane.svelte';
import { closeSearch, searchState } from '../../src/search/search.svelte';
import { drafts, draftPrefill, loadDrafts, type DraftListItem } from '../../src/mail/drafts.svelte';
import { mail, messages, openFolder } from '../../src/mail/mail.svelte';
import { spamBulk } from '../../src/mail/mailactions.svelte';
import { usePaneSource } from '../../src/mail/pane';
import { shownMessage, shownRows } from '../../src/mail/listview.svelte';
import { toastState, closeToast } from '../../src/shared/toast.svelte';
import type { MessageDto } from '../../src/mail/lists';
import { takeConsoleErrors } from '../shared/console_errors';
import { fakeBridge, message, settle as settleRounds, type Answer, type Call } from '../shared/support';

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

const acct = (id: number, name: string, unread = 0) => ({ id, name, email: `${name}@x.test`, unread });
const q = (s: string) => document.querySelector<HTMLElement>(s);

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
      draftAttachmentsStored: true,
    });
    unmount(c);
  });

  it('keeps a text-only draft’s words', () => {
    const p = draftPrefill({
      id: 1, account_id: null, to: '', cc: null, bcc: null, subject: '', body: 'a <b>\n\nc',
      html: null, in_reply_to: null, attachments: [], updated_at: 0,
    });
    expect(p.html).toBe('<p>a &lt;b&gt;</p><p><br></p><p>c</p>');
  });

  it('says so when a draft cannot be opened', async () => {
    const errors = takeConsoleErrors();
    bridge({ get_draft: () => Promise.reject(new Error('gone')) });
    drafts.items = [draft(7)];
    const { c, onCompose } = view();
    q('[data-draft="7"]')!.click();
    await settle();
    expect(onCompose).not.toHaveBeenCalled();
    expect(toastState.current?.text).toBe("Couldn't open that draft");
    expect(errors).toEqual(['get_draft: Error: gone']);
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
    usePaneSource({ rows: () => shownRows('spam'), shown: () => shownMessage(shownRows('spam'), mail.selected) });
  });
  const refs = [
    // The back end's MsgRef reads these names; `accountId` there fails every bulk action.
    { account_id: 1, folder: 'Junk', uid: 101 },
    { account_id: 1, folder: 'Junk', uid: 102 },
  ];
  const counts = { spam_local_count: () => 1, spam_feedback_count: () => 5, account_stats: () => [], client_log: () => null };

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
    const outcome = () => ({ done: 2, failed: [] });
    bridge({ ...counts, move_to_inbox_bulk: outcome, delete_bulk: outcome, record_spam_feedback: () => null });
    await spamBulk(kind, 'QDesk');
    expect(names().filter((n) => n !== 'account_stats')).toEqual(cmds);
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

  // Two accounts, the second's server refusing: the first's messages go, the second's stay
  // listed, and the toast names the account.
  it.each([
    ['not-spam' as const, 'Moved 2 of 3 to inbox — Studio didn\'t take 1 — imap error: connection refused', ['not_spam', 'not_spam']],
    ['move-to-inbox' as const, 'Moved 2 of 3 to inbox — Studio didn\'t take 1 — imap error: connection refused', []],
    ['delete' as const, 'Deleted 2 of 3 spam messages — Studio didn\'t take 1 — imap error: connection refused', []],
  ])('%s with one account refusing', async (kind, text, verdicts) => {
    messages.replace(new Map([1, 2, 3, 4].map((i) => [i, msg(i, { account_id: i === 2 ? 2 : 1 })])));
    mail.spam = [1, 2, 3, 4];
    mail.multi = [2, 1, 3];
    mail.accounts = [acct(1, 'Work'), acct(2, 'Studio')];
    const outcome = () => ({
      done: 2,
      failed: [{ account_id: 2, folder: 'Junk', uids: [102], error: 'imap error: connection refused' }],
    });
    bridge({
      ...counts,
      move_to_inbox_bulk: outcome,
      delete_bulk: outcome,
      record_spam_feedback: () => null,
      // The list read again after a partial failure: what the store still holds.
      list_messages: () => [2, 4].map((i) => messages.get(i)!),
    });
    await spamBulk(kind, 'QDesk');
    expect(mail.spam).toEqual([2, 4]);
    expect(messages.get(2)).toBeDefined();
    expect(mail.multi).toEqual([]);
    const taught = calls.filter(([c]) => c === 'record_spam_feedback').map(([, a]) => a.uid);
    expect(taught).toEqual(verdicts.length ? [101, 103] : []);
    expect(toastState.current).toMatchObject({ kind: 'err', text });
    mail.accounts = [];
  });

  it('only clears a selection that resolves to nothing', async () => {
    bridge({
      ...counts,
      get_message: () => {
        throw 'Query returned no rows';
      },
    });
    mail.multi = [99];
    await spamBulk('delete', 'QDesk');
    expect(names()).toEqual(['get_message']);
    expect(mail.multi).toEqual([]);
  });
});

// An empty list: the pane beside it names the list shown, never the inbox for another.
describe('the empty reading pane', () => {
  afterEach(() => {
    mail.folder = null;
    closeSearch();
  });
  const synced = 'Nothing synced here yet — new mail will appear automatically.';
  it.each([
    { name: 'an empty archive', view: 'mail', folder: 'Archive', title: 'Archive is empty', line: synced },
    { name: 'an empty drafts folder', view: 'mail', folder: 'Drafts', title: 'Drafts is empty', line: synced },
    { name: 'the inboxes', view: 'mail', title: 'Inbox is empty', line: synced },
    { name: 'Sent', view: 'sent', title: 'Sent is empty', line: synced },
    { name: 'Spam', view: 'spam', title: 'Spam is empty', line: synced },
    { name: 'the to-dos', view: 'todos', title: 'No to-dos', line: "You're all caught up." },
    { name: 'a search over a folder', view: 'mail', folder: 'Archive', search: true, title: 'No matches', line: 'Nothing here matches what you searched for.' },
  ])('over $name says "$title"', ({ view, folder, search, title, line }) => {
    mail.selected = null;
    if (folder) mail.folder = { accountId: 1, folder, label: folder, loading: false, rows: [] };
    if (search) {
      searchState.query = 'glaze';
      searchState.results = [];
    }
    const c = mount(ReadingPane, { target: document.body, props: { view, rows: [] } });
    flushSync();
    const pane = q('[data-testid=reading-pane]')!;
    expect(pane.querySelector('h2')!.textContent).toBe(title);
    expect(pane.querySelector('p')!.textContent).toBe(line);
    unmount(c);
  });
});
