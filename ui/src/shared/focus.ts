// Keyboard focus for panels that open: a dialog starts in its first field.

const FIELDS = 'input:not([type=hidden]):not([disabled]), select:not([disabled]), textarea:not([disabled]), [contenteditable=true]';
const ANY = `${FIELDS}, button:not([disabled]), [tabindex]:not([tabindex="-1"])`;

// The first field of `root`, else its first focusable control.
export function firstField(root: ParentNode): HTMLElement | null {
  return root.querySelector<HTMLElement>(FIELDS) ?? root.querySelector<HTMLElement>(ANY);
}

// Svelte action: focuses the element's first field once it is in the document.
export function focusFirst(node: HTMLElement) {
  queueMicrotask(() => firstField(node)?.focus());
}

// The page's body holds focus when nothing does: it is no place to give focus back to.
const focusable = (el: Element | null | undefined): el is HTMLElement =>
  el instanceof HTMLElement && el !== document.body && el.isConnected && !(el as HTMLButtonElement).disabled;

// Svelte action for a dialog or panel: when it goes, focus goes back to the control that held
// it when it came (the one that opened it), else to `fallback()`; unless the user has put focus
// somewhere else meanwhile. Checked after the page has redrawn, when the opener may be gone.
export function returnFocus(node: HTMLElement, fallback?: () => HTMLElement | null | undefined) {
  const opener = document.activeElement;
  let back = fallback;
  return {
    update(next?: () => HTMLElement | null | undefined) {
      back = next;
    },
    destroy() {
      queueMicrotask(() => {
        const now = document.activeElement;
        if (now && now !== document.body && now.isConnected && !node.contains(now)) return;
        const to = focusable(opener) && !node.contains(opener) ? opener : back?.();
        if (focusable(to)) to.focus();
      });
    },
  };
}
