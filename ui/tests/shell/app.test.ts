import { afterEach, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import App from '../../src/shell/App.svelte';
import { updates, markUpdateSeen, checkForUpdates } from '../../src/settings/updates.svelte';
import { mail } from '../../src/mail/mail.svelte';
import { closeSearch, searchState } from '../../src/search/search.svelte';
import { takeConsoleErrors } from '../shared/console_errors';
import { fakeBridge, settle } from '../shared/support';

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;



afterEach(() => {
  delete window.__QUORDESK__;
  document.body.innerHTML = '';
  Object.assign(updates, { info: null, seenVersion: '', checkedAt: 0, error: '' });
  mail.accounts = [];
});

// Each logged error is a refused read the test left unanswered on purpose.
const onlyRefusals = (errors: string[]) => {
  for (const e of errors) expect(e).toMatch(/: not implemented yet: \w+$/);
};

it('starts up with its reads and shows the welcome page without accounts', async () => {
  const errors = takeConsoleErrors();
  const calls = fakeBridge({
    client_log: () => null,
    get_setting: () => null,
    list_accounts: () => [],
    app_version: () => '0.1.4',
  });
  const app = mount(App, { target: document.body });
  await settle();
  const names = new Set(calls.map(([c]) => c));
  for (const c of [
    'list_outbox',
    'list_drafts',
    'list_todo_hidden',
    'app_version',
    'check_update',
    'embedding_progress',
    'spam_local_count',
    'list_auto_drafts',
    'gcal_connected',
    'list_accounts',
  ]) {
    expect(names, c).toContain(c);
  }
  const keys = calls.filter(([c]) => c === 'get_setting').map(([, a]) => a.key);
  expect(keys).toEqual(
    expect.arrayContaining(['agent_name', 'update_seen_version', 'sidebar_w', 'notify_new_mail']),
  );
  expect(calls.filter(([c]) => c === 'client_log').map(([, a]) => a.msg)).toEqual([
    'initialLoad attempt 1',
    'initialLoad ok on attempt 1',
  ]);
  expect(document.querySelector('[data-testid=welcome]')?.textContent).toContain(
    '＋ Add your inbox',
  );
  // "not implemented yet" answers take the failure paths: the update error is kept.
  expect(updates.error).toBe('not implemented yet: check_update');
  // The start-up's last read, the agents' count, waits for its module to load: its line is
  // waited for, so it is not logged in a later test.
  await vi.waitFor(() => expect(errors).toContain('quor_agents: not implemented yet: quor_status'), {
    timeout: 10_000,
  });
  expect(errors).toContain('list_outbox: not implemented yet: list_outbox');
  onlyRefusals(errors);
  unmount(app);
});

it('calls nothing outside the desktop program and shows the sample records', async () => {
  const app = mount(App, { target: document.body });
  await settle();
  expect(document.querySelector('[data-testid=welcome]')).toBeNull();
  expect(document.querySelectorAll('[data-account]')).toHaveLength(6);
  expect(document.querySelector('[data-testid=sync-state]')?.textContent).toBe('Synced');
  unmount(app);
});

it('shows the badge for an unseen update and drops it once seen, writing the version once', async () => {
  const calls = fakeBridge({
    check_update: () => ({ version: '2.0.0' }),
    set_setting: () => null,
  });
  updates.seenVersion = '1.9.0';
  await checkForUpdates(false);
  expect(updates.info).toEqual({ version: '2.0.0' });
  markUpdateSeen();
  markUpdateSeen();
  expect(calls.filter(([c]) => c === 'set_setting')).toEqual([
    ['set_setting', { key: 'update_seen_version', value: '2.0.0' }],
  ]);
  expect(updates.seenVersion).toBe('2.0.0');
});

it('a failed check asked by the user says so, with "Error: " removed from the kept text', async () => {
  fakeBridge({
    check_update: () => {
      throw new Error('Error: offline');
    },
  });
  await checkForUpdates(true);
  expect(updates.error).toBe('offline');
  await settle();
});

it("the People screen's request shows the person's mail across every inbox, searched at once", async () => {
  const errors = takeConsoleErrors();
  const calls = fakeBridge({
    list_accounts: () => [{ id: 4, name: 'Work', email: 'me@work.example' }],
    search_messages: () => [{ id: 71, account_id: 4, folder: 'INBOX', uid: 71, subject: 'Quote', from_addr: 'ann@example.com' }],
  });
  const app = mount(App, { target: document.body });
  await settle();
  mail.accounts = [{ id: 4, name: 'Work', email: 'me@work.example' }] as typeof mail.accounts;
  mail.accountFilter = 4;
  await app.hooks.viewTheirMail('ann@example.com');
  await settle();
  expect(calls.filter(([c]) => c === 'search_messages').map(([, a]) => a)).toEqual([
    { query: 'ann@example.com', limit: 100 },
  ]);
  expect([searchState.open, searchState.query, searchState.results]).toEqual([true, 'ann@example.com', [71]]);
  expect([mail.folder, mail.accountFilter]).toEqual([null, null]);
  expect(document.querySelector<HTMLInputElement>('[data-testid=search] input[type=search]')?.value).toBe(
    'ann@example.com',
  );

  // The command bar's request searches over whatever is shown, without waiting for a key.
  await app.hooks.searchMail('invoice');
  expect(calls.filter(([c]) => c === 'search_messages').map(([, a]) => a.query)).toEqual([
    'ann@example.com',
    'invoice',
  ]);
  closeSearch();
  unmount(app);
  onlyRefusals(errors);
});
