/*
 * Filters WebKit's context menu before it shows: away from editable content it is suppressed, and
 * in a field it is cut down to a list of permitted stock actions and its separators are tidied.
 * Returning TRUE from the handler keeps the menu from showing; FALSE lets the edited menu appear.
 */
#include "gui/context_menu.hpp"

namespace qd {

namespace {

bool is_editing_item(WebKitContextMenuAction a) {
  switch (a) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators
      return true;
    // An action not named above, including one that a newer WebKit may add, is taken out of the
    // menu.
    default:
      return false;
  }
}

// Separators left at either end or doubled by the removals go too.
void tidy_separators(WebKitContextMenu* menu) {
  // Starts as true so that a separator at the top counts as doubled. Cut, separator, separator,
  // Paste, separator becomes Cut, separator, Paste, separator in this loop, and the check after it
  // removes the last one.
  bool last_was_separator = true;
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    bool sep = webkit_context_menu_item_is_separator(item);
    if (sep && last_was_separator) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    last_was_separator = sep;
    ++i;
  }
  guint n = webkit_context_menu_get_n_items(menu);
  if (n > 0) {
    WebKitContextMenuItem* tail = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(tail)) webkit_context_menu_remove(menu, tail);
  }
}

}  // namespace

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                         gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (is_editing_item(webkit_context_menu_item_get_stock_action(item))) {
      ++i;
    } else {
      // Removal moves the later items down by one, so i stays put to look at the next item.
      webkit_context_menu_remove(menu, item);
    }
  }
  tidy_separators(menu);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace qd
