import { afterEach, beforeEach } from 'vitest';
import { holdBridgesToContract, takeContractProblems } from './contract_guard';

// jsdom has no layout: a ResizeObserver that never reports, so size bindings mount.
if (typeof globalThis.ResizeObserver === 'undefined') {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

// A call, answer or event outside the contract with the back end fails the test that made it
// (a test may have deleted the holder with the bridge: it is set again for each test).
holdBridgesToContract();
beforeEach(() => {
  if (typeof window === 'undefined') return;
  const held = Object.getOwnPropertyDescriptor(window, '__QUORDESK__');
  if (!held?.set) {
    const b = window.__QUORDESK__;
    holdBridgesToContract();
    window.__QUORDESK__ = b;
  }
});
afterEach(() => {
  const problems = takeContractProblems();
  if (problems.length > 0) {
    throw new Error(`outside the contract with the back end:\n  ${problems.join('\n  ')}`);
  }
});
