#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "lib/debug_log.hpp"
#include "platform/autostart.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

namespace qd::update {

namespace {

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// A uniquely named file in `dir`, created exclusively with `mode`; -1 and errno on failure.
int create_unique(const std::filesystem::path& dir, const std::string& stem, mode_t mode,
                  std::filesystem::path& path) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x", rd(), rd());
    path = dir / (stem + suffix);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Whether a new file can be made in `dir` (permission bits alone say nothing for root, and
// nothing about read-only mounts).
Result<void> check_writable(const std::filesystem::path& dir) {
  std::filesystem::path probe;
  const int fd = create_unique(dir, ".quordesk-update-probe", 0600, probe);
  if (fd < 0)
    return AppError::other("can't install the update: the folder " + dir.string() +
                           " is not writable (" + errno_text(errno) + ")");
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

Result<void> write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::other(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes the verified bytes beside the executable and renames them over it.
Result<void> replace_executable(const std::filesystem::path& exe, const std::string& bytes) {
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0)
    return AppError::other(exe.string() + ": " + errno_text(errno));
  const auto dir = exe.parent_path();
  std::filesystem::path tmp;
  const int fd = create_unique(dir, "." + exe.filename().string() + ".update", 0600, tmp);
  if (fd < 0) return AppError::other(dir.string() + ": " + errno_text(errno));
  Result<void> r = write_all(fd, bytes);
  if (r && ::fchmod(fd, st.st_mode & 07777) != 0) r = AppError::other(errno_text(errno));
  if (r && ::fsync(fd) != 0) r = AppError::other(errno_text(errno));
  if (::close(fd) != 0 && r) r = AppError::other(errno_text(errno));
  if (r && ::rename(tmp.c_str(), exe.c_str()) != 0) r = AppError::other(errno_text(errno));
  if (!r) {
    ::unlink(tmp.c_str());
    return r;
  }
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// What one answer of the update service means for the running version.
Result<std::optional<Release>> evaluate(const net::HttpResult& answer, const SemVer& current) {
  if (!answer) return answer.error();
  if (answer->status == 204) return std::optional<Release>{};
  if (answer->status < 200 || answer->status > 299)
    return AppError::other("Could not fetch a valid release JSON from the remote");
  QD_TRY_ASSIGN(Release release, read_manifest(answer->body));
  if (compare(*parse_semver(release.version), current) <= 0) return std::optional<Release>{};
  return std::optional<Release>{std::move(release)};
}

}  // namespace

Result<void> updater_ready(const UpdaterSettings& s) {
  if (s.endpoint.empty()) return AppError::other("Updater does not have any endpoints set.");
  if (!is_minisign_public_key(s.public_key))
    return AppError::other("the update public key is not a minisign public key");
  return {};
}

namespace {

// The manifest request of a ready updater.
Result<net::HttpRequest> manifest_request(const UpdaterSettings& s) {
  QD_TRY(updater_ready(s));
  if (!parse_semver(s.current_version))
    return AppError::other("the running version is not a semantic version");
  net::HttpRequest req;
  req.url = manifest_url(s.endpoint, s.current_version);
  req.headers = {{"Accept", "application/json"}};
  req.limits = s.limits;
  // A manifest is small: the download's ten minutes would only stall the page.
  req.limits.max_body = 1u << 20;
  if (req.limits.total.count() == 0 || req.limits.total > std::chrono::seconds(30))
    req.limits.total = std::chrono::seconds(30);
  req.max_redirects = 3;
  req.connect_to = s.connect_to;
  return req;
}

}  // namespace

rt::Task<Result<std::optional<Release>>> check_for_update(UpdaterSettings s) {
  auto req = manifest_request(s);
  if (!req) co_return std::move(req).error();
  const auto answer = co_await net::send(std::move(*req));
  co_return evaluate(answer, *parse_semver(s.current_version));
}

rt::Task<Result<void>> install_release(UpdaterSettings s, Release release,
                                       std::filesystem::path executable) {
  QD_CO_TRY(check_writable(executable.parent_path()));

  net::HttpRequest req;
  req.url = release.url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.limits = s.limits;
  req.max_redirects = 3;
  req.connect_to = s.connect_to;
  auto answer = co_await net::send(std::move(req));
  if (!answer) co_return std::move(answer).error();
  if (answer->status < 200 || answer->status > 299)
    co_return AppError::other("Download request failed with status: " +
                              net::status_text(answer->status));

  QD_CO_TRY(verify_minisign(answer->body, release.signature, s.public_key));
  auto write = [exe = std::move(executable), bytes = std::move(answer->body)] {
    return replace_executable(exe, bytes);
  };
  co_return co_await rt::blocking(std::move(write));
}

UpdaterSettings updater_settings(const Endpoints& endpoints) {
  UpdaterSettings s;
  s.endpoint = endpoints.update_url;
  s.public_key = endpoints.update_public_key;
  s.connect_to = endpoints.connect_to;
  return s;
}

namespace {

Result<std::filesystem::path> install_target(std::filesystem::path exe) {
  if (exe.empty()) {
    QD_TRY_ASSIGN(exe, current_executable());
  }
  std::error_code ec;
  auto resolved = std::filesystem::canonical(exe, ec);
  if (ec) return AppError::other(exe.string() + ": " + ec.message());
  return resolved;
}

}  // namespace

rt::Task<Result<std::optional<Release>>> check_update(UpdaterSettings settings) {
  QD_CO_TRY(updater_ready(settings));  // unlogged, without the lead-in
  auto found = co_await check_for_update(std::move(settings));
  if (!found) {
    debug_log_dedup("update_check", "update check failed: " + found.error().text);
    co_return AppError::other("Couldn't reach the update server. " + found.error().text);
  }
  if (!*found) debug_log_dedup("update_check", "update check: already on the latest version");
  co_return found;
}

rt::Task<Result<void>> install_update(UpdaterSettings settings, std::filesystem::path executable) {
  QD_CO_TRY(updater_ready(settings));
  auto found = co_await check_for_update(settings);
  if (!found) co_return std::move(found).error();
  if (!*found) co_return AppError::other("No update available.");
  QD_CO_TRY_ASSIGN(auto exe, install_target(std::move(executable)));
  QD_CO_TRY(co_await install_release(std::move(settings), std::move(**found), exe));
  debug_log("update: installed, restarting");
  co_return Result<void>{};
}

}  // namespace qd::update
