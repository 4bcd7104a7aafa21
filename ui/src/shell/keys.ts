// The one-key mail shortcuts belong to the mail only while nothing else has the keyboard: no
// field holds the focus and no dialog, menu or popover is open over the screen (the command
// bar included). A key typed into any of them must never star, reply to or delete a message.
// Nor do they reach past the screen: elsewhere than a mail list with its reading pane, the
// message last selected is not on screen, and a key must not act on it.
import type { View } from './layout';
import { shownMessage, type ListRow, type MessageDto } from '../mail';

const FIELD = 'input, textarea, select, [contenteditable]:not([contenteditable="false"]), [role="textbox"], [role="combobox"]';
const LAYER = '[role="dialog"], [role="alertdialog"], [aria-modal="true"], [role="menu"], [role="listbox"], dialog[open]';

function inField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLElement && el.isContentEditable) return true;
  return el.closest(FIELD) !== null;
}

// Whether a key pressed now is for something other than the mail lists.
export function keysHeld(doc: Document, target: EventTarget | null): boolean {
  if (target instanceof Element && inField(target)) return true;
  if (inField(doc.activeElement)) return true;
  return doc.querySelector(LAYER) !== null;
}

const MAIL_SCREENS: readonly View[] = ['mail', 'todos', 'sent', 'spam'];

// Whether the screen shows a mail list and its reading pane (the welcome page takes the mail
// views' place while there is no account).
export function mailOnScreen(view: View, hasAccounts: boolean): boolean {
  if (!MAIL_SCREENS.includes(view)) return false;
  return hasAccounts || (view !== 'mail' && view !== 'todos');
}

export type KeyAction = 'read' | 'unread' | 'star' | 'unstar' | 'delete';

// What a one-key shortcut does to a message, and to which: the message the reading pane shows
// over `rows` (as the list draws them), never a selection the list no longer shows. Null for a
// key that acts on no message, or when none is shown.
export function keyAction(
  key: string,
  rows: readonly Pick<ListRow, 'id' | 'subject'>[],
  selected: number | null,
  message: (id: number) => Pick<MessageDto, 'seen' | 'flagged'> | undefined,
): { id: number; action: KeyAction } | null {
  const id = shownMessage(rows, selected);
  const m = id === null ? undefined : message(id);
  if (id === null || !m) return null;
  switch (key) {
    case 'u':
      return { id, action: m.seen ? 'unread' : 'read' };
    case 's':
      return { id, action: m.flagged ? 'unstar' : 'star' };
    case '#':
    case 'Delete':
      return { id, action: 'delete' };
    default:
      return null;
  }
}
