import { afterEach, describe, expect, it, vi } from 'vitest';
import { shownFolder, tellShownFolder } from '../../src/mail/openfolder';
import { refreshFailure, syncStatus } from '../../src/mail/mail.svelte';
import { fakeBridge } from '../shared/support';

describe('the folder the round keeps', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['sent', null, { accountId: null, folder: 'SENT' }],
    ['spam', { accountId: 2, folder: 'Archive' }, { accountId: null, folder: 'SPAM' }],
    ['mail', { accountId: 2, folder: 'Archive' }, { accountId: 2, folder: 'Archive' }],
    ['mail', { accountId: 2, folder: 'SENT' }, { accountId: 2, folder: 'SENT' }],
    ['mail', { accountId: 2, folder: 'INBOX' }, { accountId: null, folder: '' }],
    ['mail', null, { accountId: null, folder: '' }],
    ['todos', null, { accountId: null, folder: '' }],
    ['calendar', { accountId: 2, folder: 'Archive' }, { accountId: null, folder: '' }],
  ] as const)('%s with %o shown keeps %o', (view, open, kept) => {
    expect(shownFolder(view, open)).toEqual(kept);
  });

  it('tells the back end once per change', async () => {
    const calls = fakeBridge({ set_open_folder: () => null });
    tellShownFolder('mail', { accountId: 2, folder: 'Archive' });
    tellShownFolder('mail', { accountId: 2, folder: 'Archive' });
    tellShownFolder('sent', null);
    tellShownFolder('todos', null);
    await Promise.resolve();
    expect(calls.filter(([c]) => c === 'set_open_folder').map(([, a]) => a)).toEqual([
      { accountId: 2, folder: 'Archive' },
      { accountId: null, folder: 'SENT' },
      { accountId: null, folder: '' },
    ]);
  });
});

describe('what ↻ says of a failed synchronisation', () => {
  const accounts = [
    { id: 1, name: 'Work' },
    { id: 2, name: 'Home' },
  ];
  it.each([
    ['every one worked', { 1: syncStatus({ ok: true, count: 0 }), 2: syncStatus({ ok: true, count: 3 }) }, null],
    [
      'one unreachable',
      { 1: syncStatus({ ok: true, count: 0 }), 2: syncStatus({ ok: false, error: 'imap error: connection refused' }) },
      'Home could not be synchronised: imap error: connection refused',
    ],
    ['no inbox', {}, null],
  ])('%s', (_name, statuses, said) => {
    expect(refreshFailure(accounts, statuses)).toBe(said);
  });
});
