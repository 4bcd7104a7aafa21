import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import StarRating from '../src/components/StarRating.svelte';
import UsageMeter, { meterOf } from '../src/components/UsageMeter.svelte';
import Wordmark from '../src/components/Wordmark.svelte';
import UpdatesCard from '../src/components/UpdatesCard.svelte';
import { updates } from '../src/lib/updates.svelte';

afterEach(() => {
  delete window.__QUORDESK__;
  document.body.innerHTML = '';
});

describe('StarRating', () => {
  it.each([
    [3.5, ['full', 'full', 'full', 'half', 'empty'], '3.5 out of 5 stars'],
    [4.49, ['full', 'full', 'full', 'full', 'empty'], '4.49 out of 5 stars'],
    [0, ['empty', 'empty', 'empty', 'empty', 'empty'], '0 out of 5 stars'],
    [5, ['full', 'full', 'full', 'full', 'full'], '5 out of 5 stars'],
  ])('%s stars', (stars, fills, name) => {
    const c = mount(StarRating, { target: document.body, props: { stars } });
    flushSync();
    const root = document.querySelector('[role=img]')!;
    expect(root.getAttribute('aria-label')).toBe(name);
    expect([...root.querySelectorAll('[data-fill]')].map((e) => e.getAttribute('data-fill'))).toEqual(
      fills,
    );
    unmount(c);
  });
});

describe('UsageMeter', () => {
  it.each([
    [{ monthSpendMicros: 8_000_000, capMicros: 10_000_000 }, 'warn', 0.8, '$8.00', ' of $10 this month'],
    [{ monthSpendMicros: 7_990_000, capMicros: 10_000_000 }, 'normal', 0.799, '$7.99', ' of $10 this month'],
    [
      { monthSpendMicros: 123_456_789 },
      'normal',
      null,
      '$123.46',
      ' this month · no limit on your plan',
    ],
    [
      { monthSpendMicros: 12_000_000, capMicros: 10_000_000, overCap: true },
      'over',
      1,
      '$12.00',
      ' of $10 this month',
    ],
  ])('%j', (usage, state, fraction, spend, tail) => {
    expect(meterOf(usage)).toEqual({ state, fraction, spend, tail });
  });

  it('loads ai_usage in the program and hides itself on failure', async () => {
    window.__QUORDESK__ = {
      invoke: (cmd) =>
        cmd === 'ai_usage'
          ? Promise.resolve({ monthSpendMicros: 9_000_000, capMicros: 10_000_000 })
          : Promise.reject(new Error(`not implemented yet: ${cmd}`)),
      listen: () => Promise.resolve(() => {}),
    };
    let c = mount(UsageMeter, { target: document.body });
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(document.querySelector('[data-state]')?.getAttribute('data-state')).toBe('warn');
    expect(document.body.textContent).toContain(
      "You're using QuorDesk heavily this month — worth a word about your plan.",
    );
    unmount(c);
    document.body.innerHTML = '';
    window.__QUORDESK__ = {
      invoke: (cmd) => Promise.reject(new Error(`not implemented yet: ${cmd}`)),
      listen: () => Promise.resolve(() => {}),
    };
    c = mount(UsageMeter, { target: document.body });
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(document.body.textContent?.trim()).toBe('');
    unmount(c);
  });
});

it('names the wordmark QuorDesk', () => {
  const c = mount(Wordmark, { target: document.body });
  flushSync();
  expect(document.querySelector('[role=img]')?.getAttribute('aria-label')).toBe('QuorDesk');
  expect(document.body.textContent).toBe('QuorDesk');
  unmount(c);
});

describe('UpdatesCard', () => {
  afterEach(() => Object.assign(updates, { error: '', checkedAt: 0, currentVersion: '' }));
  it.each([
    ['the update public key is not a minisign public key', 'The update public key is not a minisign public key'],
    ['Offline', 'Offline'],
    ['é unreadable', 'É unreadable'],
  ])('a failed check reads as two sentences: %s', (error, shown) => {
    Object.assign(updates, { error, currentVersion: '0.1.4' });
    const c = mount(UpdatesCard, { target: document.body });
    flushSync();
    expect(document.querySelector('.sub')?.textContent?.trim()).toBe(
      `Couldn’t check for updates. ${shown}`,
    );
    unmount(c);
  });
});
