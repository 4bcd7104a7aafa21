/*
 * Gathers store counts and the redacted log tail into one plain text, which can then be saved to a
 * file or posted as JSON. read_store_counts supplies the counts for build_diagnostics_report, and
 * the Report built there is the input to both write_report_file and send_report, which do not
 * depend on each other. The generated time is fixed when the report is built, so writing the same
 * Report twice to one folder replaces the same file.
 */
#include "diagnostics/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "diagnostics/log_tail.hpp"
#include "diagnostics/redact.hpp"
#include "lib/debug_log.hpp"
#include "lib/json.hpp"
#include "lib/paths.hpp"
#include "lib/record_reader.hpp"
#include "lib/text_trim.hpp"
#include "lib/xdg_user_dirs.hpp"

namespace qd::diagnostics {
namespace {

// What the support service is sent.
struct SupportReport {
  // send_report fills these members by position, so a new or moved one must be matched there.
  std::string report;
  std::string app_version;
  std::string os;
  std::string email;
  std::string note;
};

}  // namespace
}  // namespace qd::diagnostics

QD_RECORD(qd::diagnostics::SupportReport, "SupportReport",
          {field("report", &diagnostics::SupportReport::report),
           field("appVersion", &diagnostics::SupportReport::app_version),
           field("os", &diagnostics::SupportReport::os),
           field("email", &diagnostics::SupportReport::email),
           field("note", &diagnostics::SupportReport::note)})

namespace qd::diagnostics {

StoreCounts read_store_counts(sql::Connection& conn) {
  StoreCounts c;
  // Each count is set only when its query gives a value, so one may stay at -1 while the other is
  // real.
  if (auto n = conn.query_scalar<std::int64_t>("SELECT COUNT(*) FROM accounts")) c.accounts = *n;
  if (auto n = conn.query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages")) c.messages = *n;
  return c;
}

Report build_diagnostics_report(const std::filesystem::path& data_dir, const StoreCounts& counts,
                                std::int64_t now_unix) {
  const Redacted tail = redact_addresses(read_log_tail(data_dir / "durideda-debug.log"));
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(data_dir / "durideda.db", ec);
  char size[64];
  // One MB is 1048576 bytes here, so 1572864 prints as 1.5; a store whose size can't be read
  // prints as 0.0.
  std::snprintf(size, sizeof size, "%.1f", ec ? 0.0 : static_cast<double>(bytes) / 1048576.0);

  Report r;
  // A negative time becomes 0, and the saved file's name is built from this value too.
  r.generated = now_unix < 0 ? 0 : now_unix;
  r.text = "QuorDesk diagnostics\n" + std::string(20, '=') + "\n";
  r.text += "version      " QD_VERSION "\n";
  r.text += std::string("os           ") + kOsLine + "\n";
  r.text += "generated    " + std::to_string(r.generated) + " (unix)\n";
  r.text += "inboxes      " + std::to_string(counts.accounts) + "\n";
  r.text += "messages     " + std::to_string(counts.messages) + "\n";
  r.text += "store size   " + std::string(size) + " MB\n";
  r.text += "addresses redacted in the log below: " + std::to_string(tail.addresses) + "\n\n";
  r.text += "This report contains no message bodies, no subjects and no passwords.\n";
  r.text += "Every email address has been replaced with a placeholder.\n\n";
  r.text += "---- activity log (most recent last) ----\n";
  r.text += tail.text;
  return r;
}

std::filesystem::path report_folder(const std::filesystem::path& data_dir) {
  std::optional<std::filesystem::path> desktop = xdg_user_dir("XDG_DESKTOP_DIR");
  if (!desktop)
    if (auto home = home_dir()) desktop = *home / "Desktop";
  std::error_code ec;
  // With the error_code overload, a Desktop that is missing or can't be examined falls through to
  // data_dir without throwing.
  if (desktop && std::filesystem::is_directory(*desktop, ec)) return *desktop;
  return data_dir;
}

namespace {

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

}  // namespace

Result<std::filesystem::path> write_report_file(const std::filesystem::path& folder,
                                                const Report& report) {
  const auto target =
      folder / ("QuorDesk-diagnostics-" + std::to_string(report.generated) + ".txt");
  // A private temporary file renamed over the name: the result is 0600 whatever stood
  // there, and a symbolic link in its place is replaced, not followed.
  std::random_device rd;
  std::filesystem::path tmp;
  int fd = -1;
  // Only a name that already exists leads to another try, up to 16 in all; any other error returns
  // at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", rd());
    // The temporary file sits in the target folder, so the rename stays in one directory and swaps
    // the name in a single step.
    tmp = folder / (".QuorDesk-diagnostics" + std::string(suffix));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return AppError::other(errno_text(errno));
  }
  if (fd < 0) return AppError::other(errno_text(EEXIST));
  const std::string& t = report.text;
  std::size_t done = 0;
  int err = 0;
  while (done < t.size()) {
    // write may take fewer bytes than asked, so done advances by the count returned and the loop
    // goes on from there.
    const ssize_t n = ::write(fd, t.data() + done, t.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The process umask can strip bits from the mode given to open; fchmod sets them regardless.
  // From here on err holds the first failure, and once it is set the later steps are skipped,
  // apart from close.
  if (err == 0 && ::fchmod(fd, 0600) != 0) err = errno;
  // The data is flushed before the rename, so the final name is not given to contents that failed
  // to reach the disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return AppError::other(errno_text(err));
  }
  return target;
}

// The parameters are taken by value, so the coroutine owns them for as long as it is suspended.
rt::Task<Result<void>> send_report(std::string support_origin, Report report, std::string email,
                                   std::string note, net::HttpLimits limits,
                                   std::vector<std::string> connect_to) {
  const OJson body = rec::write_record(SupportReport{report.text, QD_VERSION, kOsLine,
                                                     trim_unicode_white_space(email),
                                                     trim_unicode_white_space(note)});
  net::HttpRequest req;
  req.method = "POST";
  req.url = support_origin + "/api/support/report";
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = body.dump();
  req.limits = limits;
  req.max_redirects = 0;  // an answer to a redirect is a refusal, never followed
  req.connect_to = std::move(connect_to);
  auto r = co_await net::send(std::move(req));
  if (!r) co_return AppError::other("Couldn't reach QuorDesk support: " + r.error().text);
  // As redirects are not followed, a 3xx status ends in the last error below, together with 4xx
  // and 5xx answers other than 429.
  if (r->status >= 200 && r->status <= 299) {
    debug_log("support: diagnostics report sent");
    co_return ok_void();
  }
  if (r->status == 429)
    co_return AppError::other(
        "You've sent several reports in the last hour — give it a little while.");
  co_return AppError::other("QuorDesk support couldn't accept the report (" +
                            net::status_text(r->status) + "). Your saved copy is on the Desktop.");
}

}  // namespace qd::diagnostics
