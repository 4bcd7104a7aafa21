/*
 * Makes a temporary folder under a fresh name, copies single files into it through raw
 * descriptors, and deletes it with the object. copy_in opens the source first and then checks the
 * open descriptor, so type and size belong to the very file it reads, even if the path is swapped
 * meanwhile. A failure midway leaves a partial copy until the destructor runs.
 */
#include "platform/private_temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace qd {

namespace {

AppError os_error(int err) {
  return AppError::other(std::strerror(err));
}

// Closes the descriptor when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<PrivateTempDir> PrivateTempDir::create(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return AppError::other(ec.message());
  // mkdtemp replaces the six X characters in this buffer, so it holds the real path afterwards.
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return os_error(errno);  // mkdtemp makes it 0700
  return PrivateTempDir(std::filesystem::path(tmpl));
}

PrivateTempDir::~PrivateTempDir() {
  // A moved-from object has an empty path and must not remove the folder its successor owns.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Result<std::filesystem::path> PrivateTempDir::copy_in(const std::filesystem::path& from,
                                                      std::string_view name,
                                                      std::uint64_t max_bytes) const {
  const std::filesystem::path to = path_ / std::string(name);
  // Never through a link, and a FIFO or device put in the file's place is not waited on.
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (in.fd < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return AppError::other(kNotARegularFileText);
  // Its size as stored, holes included: a sparse file costs its whole length to copy.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return AppError::other(kFileTooLargeText);
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return os_error(errno);
  char buf[1 << 16];
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    // The source may grow after fstat; counting before the write keeps the copy within max_bytes.
    if (copied > max_bytes) return AppError::other(kFileTooLargeText);
    for (ssize_t done = 0; done < n;) {
      // write may take less than asked: with 65536 bytes read and 40000 written, the next round
      // sends the other 25536 from buf + 40000.
      const ssize_t w = ::write(out.fd, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return os_error(errno);
      done += w;
    }
  }
  return to;
}

}  // namespace qd
