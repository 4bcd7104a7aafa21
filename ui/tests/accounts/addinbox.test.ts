import { afterEach, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import AddInboxDialog from '../../src/accounts/AddInboxDialog.svelte';
import { fakeBridge, settle, type Answer, type Call } from '../shared/support';

let calls: Call[] = [];
const bridge = (answers: Record<string, Answer>) => (calls = fakeBridge(answers));
afterEach(() => {
  delete window.__QUORDESK__;
  document.body.innerHTML = '';
});
const field = (name: string) => document.querySelector<HTMLInputElement>(`[data-field="${name}"]`)!;
function type(name: string, value: string) {
  const el = field(name);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}
const button = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
const chosen = () => document.querySelector('[data-preset].on')?.getAttribute('data-preset');
const status = () => document.querySelector('[data-testid=add-status]')?.textContent;

function dialog(onAdded = () => {}) {
  const onClose = vi.fn();
  const c = mount(AddInboxDialog, {
    target: document.body,
    props: { open: true, onClose, onAdded, closeDelay: 0 },
  });
  flushSync();
  return { c, onClose };
}

it('a Gmail address picks the preset and its servers with no command', async () => {
  bridge({});
  const { c } = dialog();
  type('email', 'Someone@GMAIL.com ');
  field('email').dispatchEvent(new Event('blur'));
  await settle();
  expect(chosen()).toBe('gmail');
  button('▸ Advanced — server settings').click();
  flushSync();
  expect(field('imap-host').value).toBe('imap.gmail.com');
  expect(field('smtp-port').value).toBe('587');
  expect(calls).toEqual([]);
  unmount(c);
});

it('typed hosts stop discovery; another domain after "Outlook" keeps Outlook', async () => {
  bridge({ discover_account: () => ({ imap_host: 'x', imap_port: 1, smtp_host: 'y', smtp_port: 2 }) });
  const { c } = dialog();
  button('▸ Advanced — server settings').click();
  flushSync();
  type('imap-host', 'mail.example.org');
  type('email', 'me@example.org');
  field('email').dispatchEvent(new Event('blur'));
  await settle();
  expect(calls).toEqual([]);
  expect(chosen()).toBe('other');
  button('Outlook').click();
  flushSync();
  type('email', 'me@example.net');
  await settle();
  expect(chosen()).toBe('outlook');
  expect(field('imap-host').value).toBe('outlook.office365.com');
  unmount(c);
});

it('discovery fills the servers, and falls back to a best guess', async () => {
  let fail = false;
  bridge({
    discover_account: () => {
      if (fail) throw 'no records';
      return { imap_host: 'imap.found.example', imap_port: 993, smtp_host: 'smtp.found.example', smtp_port: 465 };
    },
  });
  const { c } = dialog();
  type('email', 'me@found.example');
  field('email').dispatchEvent(new Event('blur'));
  await settle();
  expect(status()).toBe('Found your mail servers automatically (imap.found.example).');
  unmount(c);
  document.body.innerHTML = '';
  fail = true;
  const d2 = dialog();
  type('email', 'me@guess.example');
  field('email').dispatchEvent(new Event('blur'));
  await settle();
  expect(status()).toBe("Couldn't auto-detect servers — using a best guess. Check “Advanced” if Test fails.");
  button('▸ Advanced — server settings').click();
  flushSync();
  expect([field('imap-host').value, field('smtp-host').value]).toEqual(['imap.guess.example', 'smtp.guess.example']);
  unmount(d2.c);
});

it('adds under the address when the name is empty and reports one synced message', async () => {
  const added = vi.fn();
  bridge({ add_account: () => 7, sync_account: () => 1 });
  const { c, onClose } = dialog(added);
  type('email', ' me@gmail.com ');
  type('password', 'pw');
  button('Add inbox').click();
  await settle();
  expect(calls[0]).toEqual([
    'add_account',
    {
      input: {
        name: 'me@gmail.com',
        email: 'me@gmail.com',
        imap_host: 'imap.gmail.com',
        imap_port: 993,
        smtp_host: 'smtp.gmail.com',
        smtp_port: 587,
        password: 'pw',
      },
    },
  ]);
  expect(calls[1]).toEqual(['sync_account', { accountId: 7, folder: 'INBOX' }]);
  expect(added).toHaveBeenCalled();
  await settle();
  expect(onClose).toHaveBeenCalled();
  unmount(c);
});

it('deletes the account again when its first synchronisation fails', async () => {
  bridge({ add_account: () => 4, sync_account: () => { throw 'AUTHENTICATIONFAILED'; }, delete_account: () => null });
  const { c, onClose } = dialog();
  type('email', 'me@gmail.com');
  type('password', 'wrong');
  button('Add inbox').click();
  await settle();
  expect(calls.map(([c]) => c)).toEqual(['add_account', 'sync_account', 'delete_account']);
  expect(calls[2]![1]).toEqual({ accountId: 4 });
  expect(status()).toBe(
    "Couldn't connect: AUTHENTICATIONFAILED — check your password and, under “Advanced”, your server settings.",
  );
  expect(onClose).not.toHaveBeenCalled();
  expect(button('Add inbox').disabled).toBe(false);
  unmount(c);
});

it('says the back end is missing outside the program, and Escape clears and closes', async () => {
  const { c, onClose } = dialog();
  type('email', 'me@gmail.com');
  type('password', 'pw');
  button('Test connection').click();
  flushSync();
  expect(status()).toBe('Backend not available (run the desktop app).');
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
  flushSync();
  expect(onClose).toHaveBeenCalled();
  expect(field('email').value).toBe('');
  unmount(c);
});
