#include "mail/account/imap_session_cache.hpp"

#include "mail/account/folder_roles.hpp"

namespace qd {

std::shared_ptr<ImapSession> ImapSessionMapLock::find(std::int64_t account_id) const {
  auto it = map_->sessions_.find(account_id);
  return it == map_->sessions_.end() ? nullptr : it->second;
}

std::uint64_t ImapSessionMapLock::generation(std::int64_t account_id) const {
  auto it = map_->generations_.find(account_id);
  return it == map_->generations_.end() ? 0 : it->second;
}

bool ImapSessionMapLock::insert(std::int64_t account_id, std::uint64_t generation,
                                std::shared_ptr<ImapSession> session) {
  if (this->generation(account_id) != generation) return false;
  map_->sessions_[account_id] = std::move(session);
  return true;
}

ImapSessionMapLock ImapSessionMap::lock() {
  return ImapSessionMapLock(*this, std::unique_lock<std::mutex>(mutex_));
}

std::optional<ImapSessionMapLock> ImapSessionMap::try_lock() {
  std::unique_lock<std::mutex> lk(mutex_, std::try_to_lock);
  if (!lk.owns_lock()) return std::nullopt;
  return ImapSessionMapLock(*this, std::move(lk));
}

ImapSessionMap& imap_session_map_init() {
  // Never destroyed: detached tasks may still hold sessions when the process exits.
  static ImapSessionMap* map = new ImapSessionMap();
  return *map;
}

std::shared_ptr<ImapSession> imap_session_map_remove(ImapSessionMapLock& held,
                                                     std::int64_t account_id) {
  ImapSessionMap& map = *held.map_;
  ++map.generations_[account_id];
  auto it = map.sessions_.find(account_id);
  if (it == map.sessions_.end()) return nullptr;
  auto session = std::move(it->second);
  map.sessions_.erase(it);
  return session;
}

void evict_imap_session(std::int64_t account_id) {
  std::shared_ptr<ImapSession> removed;
  {
    auto held = imap_session_cache().lock();
    removed = imap_session_map_remove(held, account_id);
    // Under the map lock: a resolution that read the old generation stores before this.
    folder_name_cache_forget(account_id);
  }
  // The last holder closes the connection; with the lock already released.
  removed.reset();
}

}  // namespace qd
