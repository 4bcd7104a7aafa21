import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deepSyncState, runDeepSync } from '../../src/mail/deepsync.svelte';
import { fakeBridge, reloadReads } from '../shared/support';

describe('the deep sync status', () => {
  let answer: () => unknown = () => 0;

  beforeEach(() => {
    vi.useFakeTimers();
    fakeBridge({
      get_setting: () => null,
      list_accounts: () => [],
      list_messages: () => [],
      list_todos: () => [],
      ...reloadReads,
      deep_sync: () => answer(),
    });
    deepSyncState.status = '';
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__QUORDESK__;
  });

  it.each([
    ['all stored', () => 3000, 'Done — 3,000 messages mirrored locally.', ''],
    [
      'a folder not read',
      () => {
        throw '50 messages mirrored, but Inbox of Work could not be read: connection to the server lost';
      },
      'Deep sync failed: 50 messages mirrored, but Inbox of Work could not be read: connection to the server lost',
      'Deep sync failed: 50 messages mirrored, but Inbox of Work could not be read: connection to the server lost',
    ],
  ])('%s: says so, and a failure stays', async (_name, outcome, said, later) => {
    answer = outcome;
    await runDeepSync();
    expect(deepSyncState.status).toBe(said);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(deepSyncState.status).toBe(later);
  });
});
