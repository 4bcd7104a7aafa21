import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { schedulePrefetch } from '../../src/mail/prefetch';
import { realClock } from '../../src/shared/clock';
import type { MessageDto } from '../../src/mail/lists';

const msg = (id: number, body: string | null = null): MessageDto => ({
  id,
  account_id: 1,
  folder: 'INBOX',
  uid: id,
  message_id: '',
  name: '',
  from_addr: '',
  subject: '',
  snippet: '',
  date_ts: 0,
  seen: false,
  flagged: false,
  answered: false,
  has_attach: false,
  body_text: body,
  body_html: null,
  to_addrs: '',
  cc: '',
  bcc: '',
});

let pending: { id: number; resolve: () => void }[] = [];
let asked: number[] = [];
let most = 0;
beforeEach(() => {
  vi.useFakeTimers();
  pending = [];
  asked = [];
  most = 0;
  window.__QUORDESK__ = {
    invoke: (cmd, args) => {
      if (cmd !== 'get_message') return Promise.reject(new Error(`not implemented yet: ${cmd}`));
      const id = Number((args as { id: number }).id);
      asked.push(id);
      return new Promise((resolve) => {
        pending.push({ id, resolve: () => resolve({ ...msg(id, `body ${id}`), has_attach: true }) });
        most = Math.max(most, pending.length);
      });
    },
    listen: () => Promise.resolve(() => {}),
  };
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__QUORDESK__;
});

function store(n: number, selected: number | null) {
  const map = new Map<number, MessageDto>();
  for (let i = 1; i <= n; i++) map.set(i, msg(i, i % 5 === 0 ? 'have it' : null));
  return {
    map,
    s: {
      get: (id: number) => map.get(id),
      patch: (id: number, p: Partial<MessageDto>) => map.set(id, { ...map.get(id)!, ...p }),
      selected: () => selected,
    },
  };
}

async function drain() {
  while (pending.length) {
    pending.shift()!.resolve();
    await vi.advanceTimersByTimeAsync(0);
  }
}

it('fetches the first 20 bodiless rows, three at a time, skipping the selected one', async () => {
  const { map, s } = store(30, 2);
  const done = schedulePrefetch([...map.keys()], false, s, realClock);
  await vi.advanceTimersByTimeAsync(299);
  expect(asked).toEqual([]);
  await vi.advanceTimersByTimeAsync(1);
  expect(pending).toHaveLength(3);
  await drain();
  await done;
  expect(most).toBe(3);
  const want = [...Array(20).keys()].map((i) => i + 1).filter((i) => i % 5 !== 0 && i !== 2);
  expect(asked.sort((a, b) => a - b)).toEqual(want);
  expect(map.get(1)).toMatchObject({ body_text: 'body 1', has_attach: true });
});

it('a new pass stops the workers of the old one', async () => {
  const { map, s } = store(30, null);
  void schedulePrefetch([...map.keys()], false, s, realClock);
  await vi.advanceTimersByTimeAsync(300);
  expect(pending).toHaveLength(3);
  void schedulePrefetch([], false, s, realClock);
  await drain();
  expect(asked).toHaveLength(3);
});

it('does nothing while paused', async () => {
  const { map, s } = store(5, null);
  await schedulePrefetch([...map.keys()], true, s, realClock);
  await vi.advanceTimersByTimeAsync(1000);
  expect(asked).toEqual([]);
});
