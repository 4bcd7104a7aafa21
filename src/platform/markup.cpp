/*
 * Escapes text through GLib, passing the length since a string_view may lack a terminator.
 */
#include "platform/markup.hpp"

#include <glib.h>

namespace qd {

std::string escape_markup(std::string_view text) {
  gchar* e = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(e);
  g_free(e);
  return out;
}

}  // namespace qd
