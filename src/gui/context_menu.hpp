#pragma once
#include <webkit2/webkit2.h>

namespace qd {

// WebKit's own menu (Back, Reload, Inspect…) never shows: outside editable fields there is
// none, inside them only the editing and spelling items stay.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                         gpointer);

}  // namespace qd
