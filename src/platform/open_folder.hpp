#pragma once
// The folder the page shows besides the inboxes, as the page last said: the background round
// keeps it level with its server too while it is shown.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace qd {

struct OpenFolder {
  std::optional<std::int64_t> account_id;  // none: every account's (the Sent and spam views)
  std::string folder;                      // the store's key; empty: none besides the inboxes
};

class OpenFolderBoard {
 public:
  void set(OpenFolder f) {
    std::lock_guard lk(mu_);
    shown_ = std::move(f);
  }
  OpenFolder get() const {
    std::lock_guard lk(mu_);
    return shown_;
  }

 private:
  mutable std::mutex mu_;
  OpenFolder shown_;
};

}  // namespace qd
