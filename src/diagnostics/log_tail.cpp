/*
 * Returns the end of a log file as valid UTF-8: it opens the file, works out where the window
 * starts, reads it, drops the partial first line or character, then converts. A failure to open,
 * stat or read gives the placeholder text, while an empty file gives an empty string.
 */
#include "diagnostics/log_tail.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qd::diagnostics {

namespace {

// Invalid sequences replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

bool read_exact(int fd, std::string& buf, off_t offset) {
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n =
        ::pread(fd, buf.data() + got, buf.size() - got, offset + static_cast<off_t>(got));
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Shrinks buf to what was read, so a file truncated after the fstat gives a shorter result, not
  // trailing zero bytes.
  buf.resize(got);
  return true;
}

}  // namespace

std::string read_log_tail(const std::filesystem::path& log) {
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoLogYet;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNoLogYet;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const bool cut = size > kLogTailBytes;
  // A file of 524300 bytes is read from offset 12; one of exactly 524288 is read whole and keeps
  // its first line.
  const std::size_t start = cut ? size - kLogTailBytes : 0;
  std::string buf(size - start, '\0');
  const bool ok = read_exact(fd, buf, static_cast<off_t>(start));
  ::close(fd);
  if (!ok) return kNoLogYet;
  if (cut) {
    if (const auto lf = buf.find('\n'); lf != std::string::npos) {
      buf.erase(0, lf + 1);
    } else {
      std::size_t skip = 0;  // continuation bytes of a character that began before the cut
      while (skip < buf.size() && (static_cast<unsigned char>(buf[skip]) & 0xC0) == 0x80) ++skip;
      buf.erase(0, skip);
    }
  }
  return lossy_utf8(buf);
}

}  // namespace qd::diagnostics
