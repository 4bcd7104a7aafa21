import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import StarRating from '../../src/shared/StarRating.svelte';

afterEach(() => {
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
