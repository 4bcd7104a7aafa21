/*
 * Hands a heap-allocated copy of the callable to GLib's default main context; when the calling
 * thread already owns that context, it runs before post returns.
 */
#include "gui/main_executor.hpp"

#include <glib.h>

namespace qd {

void GtkMainExecutor::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace qd
