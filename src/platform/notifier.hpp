#pragma once
// Desktop notifications through libnotify, under the identity "QuorDesk" with the logo
// written to the data folder.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.hpp"

namespace qd {

inline constexpr const char* kNotifyIconName = "quordesk-notify.png";

// Registers the identity on the first call of the process (logged once), then shows the
// notification. Waits at most `wait` for the notification service, so a hung service cannot
// hold the caller; the late answer is dropped.
Result<void> show_notification(const std::optional<std::filesystem::path>& data_dir,
                               const std::string& title, const std::string& body,
                               std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

}  // namespace qd
