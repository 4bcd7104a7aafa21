#pragma once
// check_update and install_update: one check of the update service per call; an install
// downloads the executable, verifies its minisign signature, puts it in place of the
// running one and asks for a restart.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "net/http_client.hpp"
#include "platform/endpoints.hpp"
#include "update/manifest.hpp"

namespace qd::update {

inline constexpr std::size_t kMaxDownloadBytes = 512u << 20;

struct UpdaterSettings {
  std::string endpoint;    // manifest URL with placeholders
  std::string public_key;  // Base64 of the minisign public key file
  std::string current_version = QD_VERSION;
  net::HttpLimits limits = [] {
    net::HttpLimits l;
    l.total = std::chrono::minutes(10);  // the download included
    l.low_speed_time = std::chrono::seconds(30);
    l.max_body = kMaxDownloadBytes;
    return l;
  }();
  std::vector<std::string> connect_to;  // test hook of the HTTP client
};

// The settings the program's endpoints give.
UpdaterSettings updater_settings(const Endpoints& endpoints);

// Whether an updater can be built from the settings: an endpoint and a readable public key.
// Its error text goes to the page as it is, unlogged.
Result<void> updater_ready(const UpdaterSettings& settings);

// The newer release, or none when the running version is the newest. Errors carry the
// updater's own text (check_update adds its lead-in).
rt::Task<Result<std::optional<Release>>> check_for_update(UpdaterSettings settings);

// Installs `release` over `executable` (a resolved path); on success the caller restarts.
// Any failure leaves the executable as it was and nothing beside it.
rt::Task<Result<void>> install_release(UpdaterSettings settings, Release release,
                                       std::filesystem::path executable);

// check_update: the newer release, or none. A failed check reads "Couldn't reach the update
// server. " and the updater's text; both outcomes are logged, once each.
rt::Task<Result<std::optional<Release>>> check_update(UpdaterSettings settings);

// install_update: checks again and installs the release over `executable` (the running
// executable when empty); "No update available." when there is none. On success the caller
// restarts.
rt::Task<Result<void>> install_update(UpdaterSettings settings, std::filesystem::path executable);

}  // namespace qd::update
