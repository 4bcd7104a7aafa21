/*
 * Opens a link through GTK with the program's window as parent, or with none while there is no
 * window, and turns a GError into an AppError.
 */
#include "gui/gtk_shell.hpp"

namespace qd {

Result<void> GtkShell::open_uri(const std::string& url) {
  GError* err = nullptr;
  GtkWindow* parent = g_.window ? GTK_WINDOW(g_.window) : nullptr;
  if (!gtk_show_uri_on_window(parent, url.c_str(), GDK_CURRENT_TIME, &err)) {
    std::string text = err ? err->message : "no application opens this link";
    if (err) g_error_free(err);
    return AppError::other(text);
  }
  return {};
}

}  // namespace qd
