// Menus and popovers open inside the window: below (or at) their anchor when they fit,
// flipped up or left when they would run past an edge, and never beyond the window.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
export interface Size {
  width: number;
  height: number;
}

const GAP = 4;

// Where a menu of `size` goes for an anchor box (a point is a box of no size) in a window of
// `view`. `prefer` "above" tries above the anchor first (a menu over a footer button).
export function placeMenu(
  anchor: Box,
  size: Size,
  view: Size,
  prefer: 'below' | 'above' = 'below',
): { left: number; top: number } {
  const gap = anchor.bottom > anchor.top ? GAP : 0;
  const below = anchor.bottom + gap;
  const above = anchor.top - gap - size.height;
  const fitsBelow = below + size.height <= view.height;
  const fitsAbove = above >= 0;
  let top = prefer === 'above' ? (fitsAbove || !fitsBelow ? above : below) : fitsBelow || !fitsAbove ? below : above;
  top = Math.max(0, Math.min(top, view.height - size.height));
  let left = anchor.left + size.width <= view.width ? anchor.left : anchor.right - size.width;
  left = Math.max(0, Math.min(left, view.width - size.width));
  return { left, top };
}

export interface FloatOptions {
  // The element the menu hangs from, or the pointer's place for a context menu.
  anchor: HTMLElement | { x: number; y: number } | null | undefined;
  prefer?: 'below' | 'above';
}

function anchorBox(a: FloatOptions['anchor']): Box | null {
  if (!a) return null;
  if (a instanceof HTMLElement) {
    const r = a.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }
  return { left: a.x, top: a.y, right: a.x, bottom: a.y };
}

// Svelte action: the node becomes a fixed-position menu placed by `placeMenu`, again when
// the window changes size.
export function floating(node: HTMLElement, opts: FloatOptions) {
  let current = opts;
  const place = () => {
    const box = anchorBox(current.anchor);
    if (!box) return;
    const at = placeMenu(
      box,
      { width: node.offsetWidth, height: node.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
      current.prefer,
    );
    node.style.left = `${at.left}px`;
    node.style.top = `${at.top}px`;
  };
  node.style.position = 'fixed';
  node.style.right = 'auto';
  node.style.bottom = 'auto';
  place();
  window.addEventListener('resize', place);
  return {
    update(next: FloatOptions) {
      current = next;
      place();
    },
    destroy() {
      window.removeEventListener('resize', place);
    },
  };
}
