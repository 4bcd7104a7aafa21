#pragma once
// The platform services without a window: GIO's opener, libnotify and the XDG autostart entry.
#include <filesystem>
#include <optional>

#include "platform/notifier.hpp"
#include "platform/shell.hpp"

namespace qd {

class SystemShell : public Shell {
 public:
  // `data_dir` holds the notification icon; `exe` is what the login entry starts.
  SystemShell(std::optional<std::filesystem::path> data_dir, std::filesystem::path exe);

  Result<void> open_uri(const std::string& url) override;
  // Returns at once; the notification is shown by the notifier's own thread.
  Result<void> notify(const std::string& title, const std::string& body) override;
  Result<bool> autostart_enabled() override;
  Result<void> set_autostart(bool on) override;
  // execv of `exe`, with no arguments; descriptors opened close-on-exec (the single-instance
  // lock among them) are released by it.
  Result<void> restart() override;

 protected:
  std::optional<std::filesystem::path> data_dir_;
  std::filesystem::path exe_;
  Notifier notifier_;
};

}  // namespace qd
