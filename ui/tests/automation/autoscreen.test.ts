import { afterEach, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import AutoScreen from '../../src/automation/AutoScreen.svelte';
import { mail } from '../../src/mail';
import { closeToast, toastState } from '../../src/shared/toast.svelte';
import { fakeBridge, settle, type Answer, type Call } from '../shared/support';
import { takeConsoleErrors } from '../shared/console_errors';

let calls: Call[] = [];
const bridge = (answers: Record<string, Answer>) => (calls = fakeBridge(answers));
afterEach(() => {
  delete window.__QUORDESK__;
  document.body.innerHTML = '';
});
const button = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);

it('saves a new rule with the action "read" by default and keeps a disabled one in place, dimmed', async () => {
  let rules = [
    { id: 1, name: 'A', enabled: true, match_field: 'from', match_op: 'contains', match_value: 'x', action: 'fyi' },
    { id: 2, name: '', enabled: false, match_field: 'subject', match_op: 'is', match_value: 'y', action: 'zap' },
  ];
  bridge({
    list_rules: () => rules,
    save_rule: () => 3,
    list_outbox: () => [],
    list_snoozed: () => [],
  });
  const c = mount(AutoScreen, { target: document.body });
  await settle();
  expect([...document.querySelectorAll('[data-rule]')].map((e) => [e.getAttribute('data-rule'), e.classList.contains('dim')])).toEqual([
    ['1', false],
    ['2', true],
  ]);
  expect(document.querySelector('[data-rule="2"]')!.textContent).toContain('Subject is exactly “y” → zap');
  const value = document.querySelector<HTMLInputElement>('input[placeholder="text to match…"]')!;
  expect(button('Add rule')!.disabled).toBe(true);
  value.value = 'newsletter';
  value.dispatchEvent(new Event('input'));
  flushSync();
  button('Add rule')!.click();
  await settle();
  expect(calls.find(([c]) => c === 'save_rule')![1]).toEqual({
    input: { id: null, name: '', enabled: true, match_field: 'from', match_op: 'contains', match_value: 'newsletter', action: 'read' },
  });
  rules = [...rules];
  unmount(c);
});

it('offers Dismiss on a failed send, nothing on one being sent, and counts without it', async () => {
  bridge({
    list_rules: () => [],
    list_outbox: () => [
      { id: 1, account_id: 9, to_addrs: 'a@x', subject: '', send_at: 1_800_000_000, status: 'failed', error: 'auth', attach_count: 2 },
      { id: 2, account_id: 9, to_addrs: 'b@x', subject: 'S', send_at: 1_800_000_000, status: 'sending', attach_count: 0 },
      { id: 3, account_id: 9, to_addrs: 'c@x', subject: 'T', send_at: 1_800_000_000, status: 'pending', attach_count: 1 },
    ],
    list_snoozed: () => [],
    cancel_outbox: () => null,
  });
  const c = mount(AutoScreen, { target: document.body, props: { tab: 'scheduled' } });
  await settle();
  expect(document.querySelector('[role=tablist]')!.textContent).toContain('Scheduled sends (2)');
  const row = (id: number) => document.querySelector(`[data-outbox="${id}"]`)!;
  expect(row(1).textContent).toContain('Failed: auth');
  expect(row(1).textContent).toContain('To a@x · from — · 2 attachments');
  expect(row(1).querySelector('button')!.textContent).toBe('Dismiss');
  expect(row(2).querySelector('button')).toBeNull();
  expect(row(2).textContent).toContain('Sending…');
  expect(row(3).querySelector('button')!.textContent).toBe('Cancel');
  row(1).querySelector('button')!.click();
  await settle();
  expect(calls.filter(([c]) => c === 'cancel_outbox')).toEqual([['cancel_outbox', { id: 1 }]]);
  unmount(c);
});

it('wakes a snoozed message and reloads the inbox at once, where it stands by its date', async () => {
  bridge({
    list_rules: () => [],
    list_outbox: () => [],
    list_snoozed: () => [
      { id: 5, account_id: 1, folder: 'INBOX', uid: 7, until_ts: 1_800_000_000, subject: 'Later', from_name: '' },
    ],
    unsnooze_message: () => null,
    get_setting: () => null,
    list_accounts: () => [],
  });
  const c = mount(AutoScreen, { target: document.body, props: { tab: 'snoozed' } });
  await settle();
  expect(document.querySelector('[data-snoozed="5"]')!.textContent).toContain('From — · —');
  // A woken message is unread in its place by date: the words promise nothing else.
  const intro = document.querySelector('.intro')!.textContent!.replace(/\s+/g, ' ');
  expect(intro).toContain('marked unread, in their place by date');
  expect(intro).not.toMatch(/top/);
  expect(button('Wake now')!.title).toBe('Back in your inbox now, unread, in its place by date');
  button('Wake now')!.click();
  await vi.waitFor(() => expect(calls.some(([c]) => c === 'list_accounts')).toBe(true), { timeout: 10_000 });
  expect(calls.find(([c]) => c === 'unsnooze_message')![1]).toEqual({ accountId: 1, folder: 'INBOX', uid: 7 });
  unmount(c);
});

it('keeps a message snoozed and names its account when its server could not be told', async () => {
  bridge({
    list_rules: () => [],
    list_outbox: () => [],
    list_snoozed: () => [
      { id: 5, account_id: 1, folder: 'INBOX', uid: 7, until_ts: 1_800_000_000, subject: 'Later', from_name: 'Bo' },
    ],
    unsnooze_message: () => Promise.reject('imap error: connection refused'),
  });
  mail.accounts = [{ id: 1, name: 'Studio', email: 's@x.test', unread: 0 }];
  const logged = takeConsoleErrors();
  const c = mount(AutoScreen, { target: document.body, props: { tab: 'snoozed' } });
  await settle();
  button('Wake now')!.click();
  await settle();
  expect(logged).toEqual(['unsnooze_message: imap error: connection refused']);
  expect(toastState.current).toMatchObject({
    kind: 'err',
    text: "Couldn't wake “Later” — Studio: imap error: connection refused",
  });
  expect(document.querySelector('[data-snoozed="5"]')).not.toBeNull();
  expect(calls.some(([c]) => c === 'list_accounts' || c === 'list_messages')).toBe(false);
  mail.accounts = [];
  closeToast();
  unmount(c);
});
