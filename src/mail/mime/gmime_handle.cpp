/*
 * Guards g_mime_init with a once flag, so concurrent callers wait for it.
 */
#include "mail/mime/gmime_handle.hpp"

#include <gmime/gmime.h>

#include <mutex>

namespace qd {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace qd
