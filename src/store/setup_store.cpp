#include "store/setup_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "lib/debug_log.hpp"
#include "lib/paths.hpp"
#include "store/schema.hpp"

namespace qd {

namespace {

std::int64_t count_rows(sql::Connection& c, std::string_view sql) {
  auto r = c.query_scalar<std::int64_t>(sql);
  return r ? *r : -1;
}

// The store and its WAL companions hold the user's mail: owner-only.
void restrict_store_files(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path p = file;
    p += suffix;
    ::chmod(p.c_str(), 0600);
  }
}

}  // namespace

Result<std::unique_ptr<sql::Connection>> open_store_connection(const std::filesystem::path& file) {
  // Created 0600 from the start; SQLite gives its WAL companions the mode of the main file.
  // Only a file that is not there yet is opened here: closing a descriptor of a file drops
  // every POSIX lock this process holds on it, those of SQLite's open connections too, and
  // another process could then take the store for unused and remove its WAL under them.
  // When this fails (a folder in its place, say) SQLite's own open reports the cause.
  if (int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
    ::close(fd);
  QD_TRY_ASSIGN(std::unique_ptr<sql::Connection> conn, sql::Connection::open(file.string()));
  QD_TRY(conn->set_busy_timeout(5000));
  QD_TRY(conn->set_pragma("journal_mode", "WAL"));
  QD_TRY(conn->set_pragma("synchronous", "NORMAL"));
  QD_TRY(conn->set_pragma("foreign_keys", "ON"));
  QD_TRY(conn->set_pragma("journal_size_limit", "4194304"));
  return conn;
}

std::string setup_failure_message(const AppError& e) {
  return "Failed to setup app: error encountered during setup hook: " + e.text;
}

Result<std::shared_ptr<Db>> setup_store(std::optional<std::filesystem::path> data_dir) {
  debug_log("setup: begin");
  if (!data_dir) data_dir = app_data_dir();
  if (!data_dir) return AppError::other("unable to resolve the application data folder");
  const std::filesystem::path file = *data_dir / kStoreFileName;
  debug_log("setup: app_data_dir = " + file.string());
  if (!create_private_dir(*data_dir)) {
    const int err = errno;
    return AppError::other(std::generic_category().message(err) + " (os error " +
                           std::to_string(err) + ")");
  }

  const auto started = std::chrono::steady_clock::now();
  QD_TRY_ASSIGN(std::unique_ptr<sql::Connection> conn, open_store_connection(file));
  QD_TRY(apply_schema(*conn));
  restrict_store_files(file);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  debug_log("setup: db opened in " + std::to_string(elapsed.count()) + "ms");

  auto db = std::make_shared<Db>(std::move(conn));
  if (auto guard = db->lock()) {
    const auto accounts = count_rows(guard->conn(), "SELECT COUNT(*) FROM accounts");
    const auto messages = count_rows(guard->conn(), "SELECT COUNT(*) FROM messages");
    debug_log("setup: store has accounts=" + std::to_string(accounts) +
              " messages=" + std::to_string(messages));
  }
  return db;
}

Result<std::int64_t> db_health(sql::Connection& c) {
  return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages");
}

}  // namespace qd
