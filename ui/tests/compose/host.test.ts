import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ComposeHost from '../../src/compose/ComposeHost.svelte';
import { toastState } from '../../src/shared/toast.svelte';
import { takeConsoleErrors } from '../shared/console_errors';
import { fakeBridge } from '../shared/support';

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;


const settle = async () => {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
  flushSync();
};

const accounts = [{ id: 1, name: 'Personal', email: 'me@example.com' }];
const base: Answers = {
  list_signatures: () => [{ id: 1, account_id: null, lang: 'en', name: 'W', html: '<b>Sam</b>' }],
  client_log: () => null,
};

let host: ReturnType<typeof mount> | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  if (host) unmount(host);
  host = null;
  vi.useRealTimers();
  delete window.__QUORDESK__;
  toastState.pendingSend = null;
  toastState.current = null;
  document.body.innerHTML = '';
});

function button(name: string): HTMLButtonElement {
  const b = Array.from(document.querySelectorAll('button')).find((x) => x.textContent?.trim() === name);
  if (!b) throw new Error(`no button ${name}`);
  return b as HTMLButtonElement;
}

it('a new message sends once after the undo window, with its signature', async () => {
  const calls = fakeBridge({ ...base, send_message: () => null });
  host = mount(ComposeHost, { target: document.body, props: { accounts } });
  await (host as unknown as { openNew: (a: number, to: string) => Promise<void> }).openNew(1, 'ann@x.org');
  await settle();
  button('Send').click();
  await settle();
  expect(toastState.pendingSend).not.toBeNull();
  await vi.advanceTimersByTimeAsync(5999);
  expect(calls.filter(([c]) => c === 'send_message')).toHaveLength(0);
  await vi.advanceTimersByTimeAsync(1);
  await settle();
  const sends = calls.filter(([c]) => c === 'send_message');
  expect(sends).toHaveLength(1);
  const input = sends[0]![1].input as Record<string, unknown>;
  expect(input.to).toBe('ann@x.org');
  expect(input.html).toContain('data-qusig="1"');
  expect(toastState.current?.text).toBe('Message sent ✓');
});

it('Save & close keeps the window open with the error when the save fails', async () => {
  fakeBridge({
    ...base,
    save_draft_changes: () => {
      throw new Error('disk full');
    },
  });
  host = mount(ComposeHost, { target: document.body, props: { accounts } });
  await (host as unknown as { openNew: (a: number, to: string) => Promise<void> }).openNew(1, 'ann@x.org');
  await settle();
  button('Save & close').click();
  await settle();
  expect(document.querySelector('[role=dialog]')).not.toBeNull();
  expect(document.querySelector('[role=status]')?.textContent).toBe("Couldn't save the draft — disk full");
});

it('a failed send meeting a busy window is kept in Drafts with its id', async () => {
  const errors = takeConsoleErrors();
  const calls = fakeBridge({
    ...base,
    send_message: () => {
      throw new Error('smtp down');
    },
    save_draft: () => 12,
  });
  host = mount(ComposeHost, { target: document.body, props: { accounts } });
  const h = host as unknown as { openNew: (a: number, to: string) => Promise<void> };
  await h.openNew(1, 'ann@x.org');
  await settle();
  button('Send').click();
  await settle();
  await h.openNew(1, 'bob@y.org');
  await settle();
  await vi.advanceTimersByTimeAsync(6000);
  await settle();
  const saves = calls.filter(([c]) => c === 'save_draft');
  expect(saves.map(([, a]) => (a.input as Record<string, unknown>).to)).toContain('ann@x.org');
  expect(toastState.current?.text).toBe('Send failed — saved to Drafts');
  expect(document.querySelector('[role=dialog]')).not.toBeNull();
  expect(errors).toEqual(['compose: send failed: smtp down', 'compose: kept message as draft 12']);
});

// A new message to Ann titled "Pallets", its first autosave sent and not yet answered
// (`land` answers it with a draft id).
async function typedWhileTheFirstSaveIsOnItsWay() {
  let landing: (id: number) => void = () => {};
  const calls = fakeBridge({
    ...base,
    save_draft_changes: () => new Promise<number>((r) => (landing = r)),
    send_message: () => null,
    schedule_message: () => 5,
    delete_draft: () => null,
    list_outbox: () => [],
  });
  host = mount(ComposeHost, { target: document.body, props: { accounts } });
  await (host as unknown as { openNew: (a: number, to: string) => Promise<void> }).openNew(1, 'ann@x.org');
  await settle();
  const subject = document.querySelector<HTMLInputElement>('input[aria-label=Subject]')!;
  subject.value = 'Pallets';
  subject.dispatchEvent(new Event('input', { bubbles: true }));
  await vi.advanceTimersByTimeAsync(1200);
  await settle();
  return { calls, subject, land: (id: number) => landing(id) };
}

// The first autosave still on its way when the message is handed over: the window waits for
// it, and the draft it made goes once the message went.
it.each([
  ['Send', ['save_draft_changes', 'send_message', 'delete_draft']],
  ['Schedule', ['save_draft_changes', 'schedule_message', 'delete_draft']],
])('%s pressed during the first autosave drops the draft it made', async (how, order) => {
  const { calls, land } = await typedWhileTheFirstSaveIsOnItsWay();
  expect(calls.filter(([c]) => c === 'save_draft_changes')).toHaveLength(1);
  expect(document.querySelector('footer .note')?.getAttribute('aria-busy')).toBe('true');
  if (how === 'Send') button('Send').click();
  else {
    document.querySelector<HTMLButtonElement>('button[aria-label="Schedule send"]')!.click();
    await settle();
    Array.from(document.querySelectorAll('button'))
      .find((b) => b.textContent?.startsWith('In 1 hour'))!
      .click();
  }
  await settle();
  // Waiting for the save: nothing handed over yet, the window still open.
  expect(calls.some(([c]) => c === 'send_message' || c === 'schedule_message')).toBe(false);
  land(41);
  await settle();
  await vi.advanceTimersByTimeAsync(6000);
  await settle();
  const draftCalls = calls.filter(([c]) => order.includes(c));
  expect(draftCalls.map(([c]) => c)).toEqual(order);
  expect(draftCalls[2]![1]).toEqual({ id: 41 });
  expect(document.querySelector('[role=dialog]')).toBeNull();
});

// A message waiting for the first autosave is on its way: Discard meanwhile drops nothing, and
// what was typed after Send stays out of it.
it('Discard pressed while a sent message waits for the first autosave leaves it on its way', async () => {
  const { calls, subject, land } = await typedWhileTheFirstSaveIsOnItsWay();
  button('Send').click();
  await settle();
  subject.value = 'Pallets, and a second thought';
  subject.dispatchEvent(new Event('input', { bubbles: true }));
  button('Discard').click();
  await settle();
  expect(document.querySelector('[role=dialog]')).not.toBeNull();
  land(41);
  await settle();
  await vi.advanceTimersByTimeAsync(6000);
  await settle();
  const sent = calls.filter(([c]) => c === 'send_message');
  expect(sent).toHaveLength(1);
  expect((sent[0]![1] as { input: { subject: string } }).input.subject).toBe('Pallets');
  expect(calls.filter(([c]) => c === 'delete_draft').map(([, a]) => a)).toEqual([{ id: 41 }]);
});

it('a reply to a row without its body reads the original first, so the quote is kept', async () => {
  const row = {
    id: 7,
    account_id: 1,
    folder: 'INBOX',
    uid: 70,
    from_addr: 'ann@x.org',
    name: 'Ann',
    subject: 'Prices',
    message_id: '<p@x.org>',
    date_ts: 1765700000,
    to_addrs: 'me@example.com',
    cc: '',
  };
  const calls = fakeBridge({
    ...base,
    get_message: () => ({ ...row, body_text: 'Could you send prices?' }),
    send_message: () => null,
  });
  host = mount(ComposeHost, { target: document.body, props: { accounts } });
  await (host as unknown as { reply: (m: unknown) => Promise<void> }).reply(row);
  await settle();
  expect(calls.filter(([c]) => c === 'get_message')).toHaveLength(1);
  expect(document.querySelector('[data-ququote]')?.textContent).toContain('Could you send prices?');
});
