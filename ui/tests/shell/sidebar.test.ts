import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Sidebar from '../../src/shell/Sidebar.svelte';
import type { FolderInfoDto } from '../../src/mail/mail.svelte';

afterEach(() => {
  document.body.innerHTML = '';
});

const acct = (id: number, name: string, unread = 0) => ({ id, name, email: `${name}@x.test`, unread });
const folders: FolderInfoDto[] = [
  { name: 'INBOX', kind: 'inbox', key: 'INBOX', total: 40, unread: 3 },
  { name: 'Gesendete Elemente', kind: null, key: 'SENT', total: 12, unread: 0 },
  { name: '[Gmail]/Starred', kind: null, key: '[Gmail]/Starred', total: 5, unread: 1 },
  { name: 'INBOX.Projects', kind: null, key: 'INBOX.Projects', total: 7, unread: 0 },
  { name: 'Drafts', kind: 'drafts', key: 'Drafts', total: 2, unread: 0 },
  // Role words in a name do not make a role.
  { name: 'Entwürfe Ökonomie', kind: null, key: 'Entwürfe Ökonomie', total: 6, unread: 0 },
  { name: 'Presentations', kind: null, key: 'Presentations', total: 3, unread: 0 },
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

describe('the sync state', () => {
  it.each([
    ['no inbox at all', { accounts: [] }, 'Nothing synced — no inbox yet'],
    ['an inbox that failed', { statuses: { 1: { ok: false, message: 'imap error: refused' } } }, 'Check inbox'],
    ['every inbox synced', { statuses: { 1: { ok: true, message: 'Synced 3 messages.' } } }, 'Synced'],
  ])('%s says so', (_name, over, said) => {
    const { c } = sidebar(over);
    expect(q('[data-testid="sync-state"]')?.textContent).toBe(said);
    unmount(c);
  });
});

describe('sidebar folder trees', () => {
  // The server's inbox count (3) may lag the store's (9); the Inbox item counts the store's.
  it('shows each account’s unread from the store, as the Inbox item does', () => {
    const { c } = sidebar();
    expect(q('[data-account="1"] .count')?.textContent).toBe('9');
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
    // The inbox, the roles, then the other folders by name, whatever order the server lists.
    expect(entries.map((e) => [e.querySelector('.name')!.textContent, e.title])).toEqual([
      ['Inbox', 'Inbox · 40 total'],
      ['Drafts', 'Drafts · 2 total'],
      ['Sent', 'Sent · 12 total'],
      ['Entwürfe Ökonomie', 'Entwürfe Ökonomie · 6 total'],
      ['Presentations', 'Presentations · 3 total'],
      ['Projects', 'Projects · 7 total'],
      ['Starred', 'Starred · 5 total'],
    ]);
    // The inbox entry shows the store's count, as its account row does.
    expect(entries.map((e) => e.querySelector('.unread')?.textContent ?? '')).toEqual(['9', '', '', '', '', '', '1']);
    entries[5]!.click();
    expect(onFolder).toHaveBeenCalledWith(1, 'INBOX.Projects', 'Projects');
    // The Sent folder opens under the key its mail is stored by, not the server's name.
    entries[2]!.click();
    expect(onFolder).toHaveBeenCalledWith(1, 'SENT', 'Sent');
    unmount(c);
  });

  // A mailbox moved between providers: a plain "Sent" beside the server's Sent folder.
  it('tells a plain folder named like a role from the role’s folder and opens each by its own key', () => {
    const moved: FolderInfoDto[] = [
      { name: 'Gesendete Elemente', kind: 'sent', key: 'SENT', total: 12, unread: 0 },
      { name: 'Sent', kind: null, key: 'Sent', total: 4, unread: 0 },
    ];
    const { c, onFolder } = sidebar({ folderCounts: { 1: moved } });
    q('[data-tree="1"]')!.click();
    flushSync();
    const entries = [...document.querySelectorAll<HTMLElement>('[data-folders="1"] .folder')];
    expect(entries.map((e) => e.querySelector('.name')!.textContent)).toEqual(['Sent (Gesendete Elemente)', 'Sent']);
    entries[1]!.click();
    expect(onFolder).toHaveBeenLastCalledWith(1, 'Sent', 'Sent');
    entries[0]!.click();
    expect(onFolder).toHaveBeenLastCalledWith(1, 'SENT', 'Sent (Gesendete Elemente)');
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
    ['the open Sent folder by its stored key', { openFolder: { accountId: 1, folder: 'SENT' }, accountFilter: 1 }, 'Sent'],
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

describe('sidebar grow items', () => {
  // A fresh start with no account sends nothing: Outreach is not flagged.
  it.each([
    ['nothing sending', false, ''],
    ['not known yet', undefined, ''],
    ['sending', true, '✦ Live'],
  ])('Outreach when %s', (_n, outreachLive, flag) => {
    const { c } = sidebar({ outreachLive, accounts: [] });
    expect(q('[data-view="outreach"] .live')?.textContent ?? '').toBe(flag);
    unmount(c);
  });
});
