// The one rule for where the reading pane goes when the user's own action takes its message
// off the list shown: on to the row that followed it (as j would), else the one before it,
// else none; never the list's first row, where new mail arrives. A removal the server refused
// brings the pane back to the message, and one answered "gone" leaves the pane saying so,
// unless the user has moved the pane since. Every way to act (keys, the command bar, the
// pane's buttons, the bulk bar, the list's menu) goes through here.
import { mail } from './mail.svelte';
import { neighbour, placeIn } from './listview.svelte';
import type { ListRow } from './lists';

export interface PaneSource {
  // The rows as the list draws them now.
  rows(): readonly Pick<ListRow, 'id' | 'subject'>[];
  // The message the pane shows now, or null.
  shown(): number | null;
}

// The shell, which draws the list and the pane, hands in what they show.
let source: PaneSource = { rows: () => [], shown: () => mail.selected };
export function usePaneSource(s: PaneSource): void {
  source = s;
}

// What became of a removal whose rows left the lists before the server answered.
export interface PaneMove {
  // Refused: the row came back, and so does the pane.
  refused(): void;
  // The server no longer held the message: the pane says so.
  gone(): void;
}

// The pane's message the store no longer holds: while it is still the selection, the pane says
// it left and shows no other.
export function paneGone(id: number): void {
  if (mail.selected === id) mail.gone = id;
}

// Runs `change`, which takes the messages `ids` off the lists (or off the list shown, as
// hiding a to-do does). When the pane showed one of them and the list shown no longer does,
// the pane moves on to the row that followed it there.
export function leaving(ids: readonly number[], change: () => void): PaneMove {
  const shown = source.shown();
  const before = source.rows();
  change();
  const leaves = shown !== null && ids.includes(shown) && placeIn(source.rows(), shown) < 0;
  if (!leaves) {
    return { refused: () => {}, gone: () => (shown !== null && ids.includes(shown) ? paneGone(shown) : undefined) };
  }
  const skip = new Set(ids);
  const next = neighbour(before, shown, 1, skip) ?? neighbour(before, shown, -1, skip);
  mail.selected = next;
  // Back on the message only while the pane is where this move put it.
  const back = () => {
    if (mail.selected === next) mail.selected = shown;
  };
  return {
    refused: back,
    gone: () => {
      back();
      paneGone(shown);
    },
  };
}
