import { afterEach, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import App from '../src/App.svelte';

afterEach(() => {
  delete window.__QUORDESK__;
  document.body.innerHTML = '';
});

it('logs its start and shows the answer of ping', async () => {
  const calls: [string, unknown][] = [];
  window.__QUORDESK__ = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return Promise.resolve(cmd === 'ping' ? 'DuriDeda backend alive' : null);
    },
    listen: () => Promise.resolve(() => {}),
  };
  const app = mount(App, { target: document.body });
  flushSync();
  await tick();
  await Promise.resolve();
  flushSync();
  expect(calls).toEqual([
    ['client_log', { msg: 'page loaded' }],
    ['ping', {}],
    ['client_log', { msg: 'ping answered: DuriDeda backend alive' }],
  ]);
  expect(document.querySelector('[data-testid=status]')?.textContent).toBe(
    'DuriDeda backend alive',
  );
  unmount(app);
});

it('calls nothing outside the desktop program', () => {
  const app = mount(App, { target: document.body });
  flushSync();
  expect(document.querySelector('[data-testid=status]')?.textContent).toContain('demo mode');
  unmount(app);
});
