#pragma once
// The platform services that command bodies use: the opener, desktop notifications, start
// at login and the restart after an update. The program has a GTK implementation; tools and
// tests use the system one or their own.
#include <string>

#include "lib/result.hpp"

namespace qd {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens a URL that check_external_url accepted with the desktop's default handler.
  virtual Result<void> open_uri(const std::string& url) = 0;
  // Shows one desktop notification: the title line, then the body line.
  virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
  virtual Result<bool> autostart_enabled() = 0;
  virtual Result<void> set_autostart(bool on) = 0;
  // Starts the executable again in place of this process (on the main thread). Returns only
  // when that failed.
  virtual Result<void> restart() { return AppError::other("restart is not available here"); }
};

}  // namespace qd
