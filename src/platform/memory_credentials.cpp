/*
 * Keeps credentials in a map that lives as long as the store object. Names, and for a write the
 * secret, are checked before the lock is taken, so a refused call touches no entry. One mutex then
 * guards the map for the rest of the call.
 */
#include <map>
#include <mutex>
#include <utility>

#include "platform/credentials.hpp"

namespace qd {

namespace {

class MemoryStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override {
    QD_TRY(check_entry_name(service, user));
    std::lock_guard lk(mutex_);
    auto it = entries_.find(key(service, user));
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }

  Result<void> set(std::string_view service, std::string_view user,
                   std::string_view secret) override {
    QD_TRY(check_entry_name(service, user));
    QD_TRY(check_secret(secret));
    std::lock_guard lk(mutex_);
    entries_[key(service, user)] = std::string(secret);
    return {};
  }

  Result<bool> remove(std::string_view service, std::string_view user) override {
    QD_TRY(check_entry_name(service, user));
    std::lock_guard lk(mutex_);
    return entries_.erase(key(service, user)) > 0;
  }

 private:
  // A pair keeps the two names apart: ("ab", "c") and ("a", "bc") stay different entries, which
  // joined text would merge.
  static std::pair<std::string, std::string> key(std::string_view s, std::string_view u) {
    return {std::string(s), std::string(u)};
  }
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_memory_store() {
  return std::make_shared<MemoryStore>();
}

}  // namespace qd
