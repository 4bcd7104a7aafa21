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
