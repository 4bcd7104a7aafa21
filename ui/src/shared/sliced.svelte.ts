// A long list drawn a slice at a time, the first at once, one slice a turn of the page's
// thread: one task that lays out hundreds of rows holds the window past a frame. A reload of
// the same rows keeps what is drawn; other rows (another page, search or filter) start again
// from the first slice.
import { untrack } from 'svelte';
import { realClock, type Clock } from './clock';

export function sliced<T>(rows: () => T[], idOf: (row: T) => unknown, slice: number, clock: Clock = realClock) {
  let drawn = $state(slice);
  const ids = $derived(rows().map(idOf).join('\u0000'));
  $effect(() => {
    void ids;
    drawn = slice;
    let growing: unknown = null;
    const grow = () => {
      growing = null;
      drawn += slice;
      if (drawn < rows().length) growing = clock.setTimeout(grow, 16);
    };
    if (untrack(rows).length > slice) growing = clock.setTimeout(grow, 16);
    return () => {
      if (growing !== null) clock.clearTimeout(growing);
    };
  });
  return {
    get rows(): T[] {
      const all = rows();
      return all.length > drawn ? all.slice(0, drawn) : all;
    },
  };
}
