#pragma once
// Desktop notifications through libnotify, under the identity "QuorDesk" with the logo
// written to the data folder.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/result.hpp"

namespace qd {

inline constexpr const char* kNotifyIconName = "quordesk-notify.png";

// One thread of its own talks to the notification service, so a caller never waits for it.
// The first notification registers the identity (logged once). While one notification is with
// the service, at most `capacity` more wait their turn, in order; each one taken goes to the
// service, and one that cannot be taken is refused, never dropped after being taken.
inline constexpr std::size_t kNotifyQueueCapacity = 8;

class Notifier {
 public:
  explicit Notifier(std::optional<std::filesystem::path> data_dir,
                    std::chrono::milliseconds patience = std::chrono::milliseconds(2000),
                    std::size_t capacity = kNotifyQueueCapacity);
  // Lets the thread finish what is queued for at most `patience`; a thread still held by a
  // hung service is left to send the rest on its own.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Queues the notification and returns at once. It is refused with the reason when the
  // service has kept the one before longer than `patience`, or when `capacity` are already
  // waiting. A failure to show is written to the debug log.
  Result<void> show(std::string title, std::string body);

  // Waits at most `limit` until everything queued went to the service; whether it did.
  bool wait_idle(std::chrono::milliseconds limit);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace qd
