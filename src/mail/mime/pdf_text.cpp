/*
 * Extracts PDF text by running the program again as a child, and holds both ends of that exchange.
 * The parent hands over the PDF as a memory file on standard input and the limits as arguments,
 * then reads a pipe until end of output, the deadline or a size bound. The child limits its own
 * resources, collects text page by page, writes it once at the end and reports through its exit
 * code. The order of the arguments must stay the same on both sides.
 */
#include "mail/mime/pdf_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

extern char** environ;

namespace qd {

namespace {

// Exit codes of the child.
constexpr int kExitOk = 0;
constexpr int kExitUnreadable = 3;
constexpr int kExitLocked = 4;
constexpr int kExitUsage = 2;

void quiet_poppler(const std::string&, void*) {}

// Counts the bytes that start a character: "é" is C3 A9 in UTF-8, and A9 is a continuation byte,
// so it counts once.
std::size_t utf8_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// A write may take only part of the bytes or be interrupted by a signal, so it repeats until all
// are out or a real error comes.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int extractor_main(int max_pages, std::size_t enough, long cpu_seconds, unsigned long long memory) {
  const rlimit cpu{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds + 1)};
  const rlimit mem{static_cast<rlim_t>(memory), static_cast<rlim_t>(memory)};
  const rlimit core{0, 0};
  // Set before any input is read, so the limits cover reading and parsing alike. The hard CPU
  // limit lies one second above the soft one, and a core size of 0 means no dump of the document's
  // memory.
  setrlimit(RLIMIT_CPU, &cpu);
  setrlimit(RLIMIT_AS, &mem);
  setrlimit(RLIMIT_CORE, &core);
  poppler::set_debug_error_function(quiet_poppler, nullptr);

  std::vector<char> data((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
  // Poppler takes the length as an int. It also reads from this buffer without copying it, so data
  // must outlive doc.
  if (data.empty() || data.size() > static_cast<std::size_t>(INT32_MAX)) return kExitUnreadable;
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) return kExitUnreadable;
  if (doc->is_locked()) return kExitLocked;

  std::string text;
  std::size_t chars = 0;
  const int pages = std::min(doc->pages(), max_pages);
  // Whole pages are kept, so the text may run past `enough`. With 40000 and pages of 3000
  // characters, 13 pages count 13 * 3001 = 39013 and a 14th is still read.
  for (int i = 0; i < pages && chars <= enough; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    const std::string_view piece(utf8.data(), utf8.size());
    if (!text.empty()) text += '\n';
    text.append(piece);
    chars += utf8_chars(piece) + 1;
  }
  return write_all(STDOUT_FILENO, text.data(), text.size()) ? kExitOk : kExitUnreadable;
}

// Owns one descriptor, -1 meaning none; it cannot be copied, so no descriptor is closed twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::optional<int> run_pdf_extractor_if_asked(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], kPdfExtractArg) != 0) return std::nullopt;
  // The program name, the mode argument and four limits make six.
  if (argc != 6) return kExitUsage;
  return extractor_main(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10), std::atol(argv[4]),
                        std::strtoull(argv[5], nullptr, 10));
}

std::optional<std::string> extract_pdf_text(const PdfExtractor& ex, std::string_view pdf) {
  const PdfLimits& lim = ex.limits;
  if (pdf.empty() || pdf.size() > lim.max_input_bytes || ex.program.empty()) return std::nullopt;

  static std::mutex one_at_a_time;
  std::lock_guard lk(one_at_a_time);

  // The file goes in as an anonymous memory file on standard input: no temporary path, and
  // a child that stops reading cannot block us on a pipe.
  Fd input(::memfd_create("qd-pdf", MFD_CLOEXEC));
  // The child shares this file's offset, so without the seek back to 0 it would start at the end
  // and read nothing.
  if (input.fd < 0 || !write_all(input.fd, pdf.data(), pdf.size()) ||
      ::lseek(input.fd, 0, SEEK_SET) != 0)
    return std::nullopt;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd out_r(pipe_fds[0]), out_w(pipe_fds[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The descriptors themselves close on exec; the duplicates made here do not carry that flag and
  // are what the child keeps.
  posix_spawn_file_actions_adddup2(&fa, input.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  const std::string program = ex.program.string();
  std::string pages = std::to_string(lim.max_pages), enough = std::to_string(lim.enough_chars),
              cpu = std::to_string(lim.max_time.count()),
              mem = std::to_string(lim.max_memory_bytes);
  char* argv[] = {const_cast<char*>(program.c_str()),
                  const_cast<char*>(kPdfExtractArg),
                  pages.data(),
                  enough.data(),
                  cpu.data(),
                  mem.data(),
                  nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::nullopt;
  // The parent's copy of the write end has to go, or the read below would never see the end of
  // output.
  out_w.reset();
  input.reset();

  // Text beyond this cannot be part of the result.
  const std::size_t max_output = lim.enough_chars * 4 + (64u << 10);
  const auto deadline = std::chrono::steady_clock::now() + lim.max_time;
  std::string text;
  bool failed = false;
  char buf[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failed = true;
      break;
    }
    pollfd p{out_r.fd, POLLIN, 0};
    // Waits at most a second per round; a timeout or a signal leads back to the deadline check.
    const int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (pr < 0 && errno != EINTR) {
      failed = true;
      break;
    }
    if (pr <= 0) continue;
    const ssize_t n = ::read(out_r.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output: the child is done or gone
    text.append(buf, static_cast<std::size_t>(n));
    // With the default 40000 characters the bound is 40000 * 4 + 65536 = 225536 bytes, four bytes
    // being the longest UTF-8 character.
    if (text.size() > max_output) {
      failed = true;
      break;
    }
  }
  // Killed before the wait, which would otherwise last as long as the child does. The wait follows
  // in either case, so no zombie is left.
  if (failed) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Text from a child that crashed or reported an error is dropped, even if some of it arrived.
  if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != kExitOk) return std::nullopt;
  return text;
}

}  // namespace qd
