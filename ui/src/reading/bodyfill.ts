// Fills a live document with a big body a few nodes at a time, so that the page never styles
// and lays out megabytes in one task. The nodes are moved, not serialised and parsed again:
// the frame shows exactly the tree the sanitiser handed back.
import { macrotask } from '../shared/macrotask';

export interface FillOptions {
  // Work in one slice (moving nodes and laying them out) before the thread is given back.
  sliceMs?: number;
  // How the thread is given back; the default waits for a macrotask.
  pause?: () => Promise<void>;
  // Called after each slice, inside it (the view reads the height here, which lays out).
  settle?: () => void;
  // False once the fill is no longer wanted (another message, the view gone).
  live?: () => boolean;
  now?: () => number;
}

// Elements moved whole: their content is not ordinary child nodes, or is laid out as one.
const WHOLE = new Set(['template', 'select', 'textarea', 'svg', 'math', 'pre']);
// Nodes in the first slice, before the cost of one is known.
const FIRST_BATCH = 64;
// A slice moves at least 1/MIN_SHARE of the nodes already in, and at least MIN_BATCH.
const MIN_SHARE = 24;
const MIN_BATCH = 16;

// Descendant count plus one; cheap enough for the one element at the head of the queue.
function weight(n: Node): number {
  return n.nodeType === Node.ELEMENT_NODE ? 1 + (n as Element).getElementsByTagName('*').length : 1;
}

function splittable(n: Node): n is Element {
  return n.nodeType === Node.ELEMENT_NODE && !WHOLE.has((n as Element).localName) && (n as Element).firstChild !== null;
}

// Moves every child of `from` into `into`, in document order, in slices. An element too heavy
// for one slice goes in as an empty copy (same name and attributes) and its children follow
// it the same way, so the finished tree is the one `from` held. Returns false when stopped by
// `live` (what was moved stays).
export async function fillBody(from: Node, into: Node, opts: FillOptions = {}): Promise<boolean> {
  const sliceMs = opts.sliceMs ?? 20;
  const pause = opts.pause ?? macrotask;
  const live = opts.live ?? (() => true);
  const now = opts.now ?? (() => performance.now());
  const doc = into.ownerDocument ?? (into as Document);
  // The nodes one slice may take, re-estimated from the last slice's cost.
  let batch = FIRST_BATCH;
  let filled = 0;
  const stack: { from: Node; into: Node }[] = [{ from, into }];
  while (stack.length) {
    if (!live()) return false;
    const t0 = now();
    let moved = 0;
    while (stack.length && moved < batch) {
      const top = stack[stack.length - 1]!;
      const n = top.from.firstChild;
      if (!n) {
        stack.pop();
        continue;
      }
      const w = weight(n);
      if (w > batch - moved && w > 1 && splittable(n)) {
        const copy = doc.importNode(n, false);
        top.into.appendChild(copy);
        n.remove();
        stack.push({ from: n, into: copy });
        moved++;
        continue;
      }
      top.into.appendChild(doc.adoptNode(n));
      moved += w;
    }
    opts.settle?.();
    filled += moved;
    const spent = Math.max(now() - t0, 0.1);
    // Aim the next slice at the budget, growing at most twofold. A slice has a cost of its
    // own (the page's turn, a layout of what grew), and laying out part of a document can
    // cost more as the document grows (a table lays out all its rows again): a slice takes
    // at least a few nodes and a share of what is in, so the slices never become so many
    // that the fill grows quadratic.
    const byTime = Math.floor((moved * sliceMs) / spent);
    batch = Math.max(MIN_BATCH, Math.floor(filled / MIN_SHARE), Math.min(batch * 2, byTime));
    if (stack.length) await pause();
  }
  return live();
}
