import { afterEach, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import Wordmark from '../../src/shell/Wordmark.svelte';

afterEach(() => {
  document.body.innerHTML = '';
});

it('names the wordmark QuorDesk', () => {
  const c = mount(Wordmark, { target: document.body });
  flushSync();
  expect(document.querySelector('[role=img]')?.getAttribute('aria-label')).toBe('QuorDesk');
  expect(document.body.textContent).toBe('QuorDesk');
  unmount(c);
});
