#pragma once
// The process-wide cache of interactive IMAP sessions, one per account.
//
// The map lock guards only the map: it is held for a lookup, an insert or a removal and never
// across a network wait or a co_await, so waiting for it is always short. Connecting happens
// outside it. A session removed from the map stays usable by the operations that already hold
// it and closes when the last of them lets go.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/async_lock.hpp"
#include "mail/imap/imap_client.hpp"

namespace qd {

// One logged-in IMAP connection of an account behind its own lock: one cached operation
// at a time per account.
struct ImapSession {
  std::shared_ptr<imap::Client> client;
  std::shared_ptr<AsyncLock> lock = std::make_shared<AsyncLock>();
  std::uint64_t generation = 0;  // the account's eviction count when it connected
  ~ImapSession() {
    if (client) client->close();
  }
};

class ImapSessionMap;

// Proof that the map lock is held; every access to the map goes through it.
class ImapSessionMapLock {
 public:
  std::shared_ptr<ImapSession> find(std::int64_t account_id) const;
  // The account's eviction count: read it before connecting and hand it to insert, so a
  // session built from settings that changed meanwhile is not cached.
  std::uint64_t generation(std::int64_t account_id) const;
  // Caches the session unless the account was evicted since `generation` was read; returns
  // whether it was cached.
  bool insert(std::int64_t account_id, std::uint64_t generation,
              std::shared_ptr<ImapSession> session);

 private:
  friend class ImapSessionMap;
  friend std::shared_ptr<ImapSession> imap_session_map_remove(ImapSessionMapLock&, std::int64_t);
  ImapSessionMapLock(ImapSessionMap& map, std::unique_lock<std::mutex> lk)
      : map_(&map), lk_(std::move(lk)) {}
  ImapSessionMap* map_;
  std::unique_lock<std::mutex> lk_;
};

class ImapSessionMap {
 public:
  // Waits for the lock (held only for map steps, see above).
  ImapSessionMapLock lock();
  // Takes the lock only when it is free at once.
  std::optional<ImapSessionMapLock> try_lock();

 private:
  friend class ImapSessionMapLock;
  friend std::shared_ptr<ImapSession> imap_session_map_remove(ImapSessionMapLock&, std::int64_t);
  std::mutex mutex_;
  std::map<std::int64_t, std::shared_ptr<ImapSession>> sessions_;
  std::map<std::int64_t, std::uint64_t> generations_;
};

// Creates the process-wide map on first use.
ImapSessionMap& imap_session_map_init();
// The process-wide map (created on first use).
inline ImapSessionMap& imap_session_cache() {
  return imap_session_map_init();
}

// Removes the account's session from the map whose lock the caller holds, and counts an
// eviction, so a connection begun before it is not cached afterwards.
std::shared_ptr<ImapSession> imap_session_map_remove(ImapSessionMapLock& held,
                                                     std::int64_t account_id);

// Drops the account's cached session and the folder names found on it, waiting for the map
// lock when it is busy. Used after an account's settings change or the account goes away.
void evict_imap_session(std::int64_t account_id);

}  // namespace qd
