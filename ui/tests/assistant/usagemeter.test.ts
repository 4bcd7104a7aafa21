import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import UsageMeter, { meterOf } from '../../src/assistant/UsageMeter.svelte';

afterEach(() => {
  delete window.__QUORDESK__;
  document.body.innerHTML = '';
});

describe('UsageMeter', () => {
  it.each([
    [{ monthSpendMicros: 8_000_000, capMicros: 10_000_000, overCap: false }, 'warn', 0.8, '$8.00', ' of $10 this month'],
    [{ monthSpendMicros: 7_990_000, capMicros: 10_000_000, overCap: false }, 'normal', 0.799, '$7.99', ' of $10 this month'],
    [
      { monthSpendMicros: 123_456_789, capMicros: null, overCap: false },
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
