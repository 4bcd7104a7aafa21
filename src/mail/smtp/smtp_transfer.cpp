/*
 * Delivers one finished message over SMTP with libcurl, blocking the calling thread until the
 * server has answered or a limit has passed. smtp_transfer sets up the URL, the recipient list and
 * the options, and libcurl then calls back during the transfer: read_body feeds it the message and
 * on_progress watches for stalls. Both callbacks work on objects on smtp_transfer's stack, which
 * therefore have to live until curl_easy_perform returns.
 */
#include "mail/smtp/smtp_transfer.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/secret_text.hpp"
#include "lib/text_trim.hpp"

namespace qd {

namespace {

// libcurl's global setup has to come before the first handle; call_once makes sends starting
// together on several threads wait for the one that does it.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Frees the whole chain from its head, so the owner must hold the head and nothing else may free a
// node.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// `bytes` is a view, so the message must outlive the transfer; `offset` never passes its size.
struct Upload {
  std::string_view bytes;
  std::size_t offset = 0;
};

// Copies the next piece, at most what libcurl has room for. For 100000 bytes and a 65536-byte
// buffer the calls give 65536, then 34464; a further call gives 0, which libcurl takes as the end.
std::size_t read_body(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t want = size * n;
  const std::size_t left = up->bytes.size() - up->offset;
  const std::size_t k = std::min(want, left);
  std::memcpy(buf, up->bytes.data() + up->offset, k);
  up->offset += k;
  return k;
}

// Ends a transfer that stalls: no upload progress for `reply` before the data is through,
// or no final answer within `after_data` once it is.
struct Watchdog {
  SmtpTimeouts limits;
  curl_off_t total = 0;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  // Starts at -1 so that the first report, even of 0 bytes, counts as a change and restarts the
  // `reply` clock.
  curl_off_t last_ul = -1;
  std::optional<std::chrono::steady_clock::time_point> data_done;
  // Tells smtp_transfer that the abort was a timeout and not some other failure.
  bool fired = false;
};

// libcurl calls this regularly even when nothing moves, which is what lets a silent server be
// noticed. The count stays 0 until the body starts, so connecting, login and recipient answers run
// against `reply` as well.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* w = static_cast<Watchdog*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (ulnow != w->last_ul) {
    w->last_ul = ulnow;
    w->last_progress = now;
  }
  if (w->total > 0 && ulnow >= w->total) {
    // Set once, at the first report of a full upload, and `reply` no longer applies from then on.
    // With `after_data` at 60 s and the upload complete at second 100, the first call past second
    // 160 ends the transfer.
    if (!w->data_done) w->data_done = now;
    if (now - *w->data_done > w->limits.after_data) w->fired = true;
  } else if (now - w->last_progress > w->limits.reply) {
    w->fired = true;
  }
  // Any value but 0 makes libcurl abort the transfer.
  return w->fired ? 1 : 0;
}

bool valid_host_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // Without the cast, bytes from 0x80 up could be negative and fail as control characters; as it
    // is, UTF-8 names pass while blanks, controls and URL delimiters do not.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u == 0x7F || c == '/' || c == '?' || c == '#' || c == '%') return false;
  }
  return true;
}

}  // namespace

std::string smtp_ehlo_name() {
  char buf[256] = {};
  // One byte less than the zeroed buffer, so the name is terminated even when it is cut off.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "[127.0.0.1]";
  const std::string_view name(buf);
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len;
    // A length of 1 marks a broken byte; a genuine U+FFFD in the name takes three bytes and is
    // accepted.
    if (decode_utf8_at(name, i, len) == 0xFFFD && len == 1) return "[127.0.0.1]";
    i += len;
  }
  return valid_host_name(name) ? std::string(name) : "[127.0.0.1]";
}

Result<void> smtp_transfer(const SmtpTarget& t, std::string_view mail_from,
                           const std::vector<std::string>& recipients, std::string_view bytes) {
  ensure_curl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!curl || !url) return AppError::smtp("could not set up the SMTP client");

  // The URL from its parts: a host name can never change the scheme, port or path.
  const std::string port = std::to_string(t.port);
  // libcurl takes the name it gives in EHLO from the URL's path.
  const std::string path = "/" + smtp_ehlo_name();
  if (curl_url_set(url.get(), CURLUPART_SCHEME, t.implicit_tls ? "smtps" : "smtp", 0) ||
      curl_url_set(url.get(), CURLUPART_HOST, t.host.c_str(), 0) ||
      curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) ||
      curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), CURLU_URLENCODE))
    return AppError::smtp("invalid SMTP server address: " + t.host + ":" + port);

  std::unique_ptr<curl_slist, SlistDeleter> rcpts;
  // Recipients arrive as bare addresses and get their angle brackets here. libcurl does not copy
  // the list, so `rcpts` has to stay alive through the transfer.
  for (const auto& r : recipients) {
    // The list's head stays the same once it exists; the first append creates it.
    curl_slist* head = curl_slist_append(rcpts.get(), ("<" + r + ">").c_str());
    if (!head) return AppError::smtp("out of memory");
    if (!rcpts) rcpts.reset(head);
  }
  const std::string from = "<" + std::string(mail_from) + ">";
  Upload up{bytes};
  Watchdog dog;
  dog.limits = t.timeouts;
  dog.total = static_cast<curl_off_t>(bytes.size());
  char errbuf[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // On a plain "smtp" URL this demands STARTTLS: if the server cannot upgrade, the transfer fails
  // before the login is sent.
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name, in addition to the chain check above.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl does not read these itself; OpenSSL's defaults apply when they are unset.
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(c, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(c, CURLOPT_CAPATH, d);
  curl_easy_setopt(c, CURLOPT_USERNAME, t.user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, t.password.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpts.get());
  // A refused recipient fails the transfer: libcurl aborts unless told to allow failures.
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(c, CURLOPT_READDATA, &up);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.timeouts.connect.count()));
  // The larger limit, so that libcurl does not cut short the longer of the two waits; the watchdog
  // enforces each one. Limits of 30000 and 90000 ms give 90 s, while 500 and 800 ms would round
  // down to 0 and are raised to 1.
  const long response_s = std::max<long>(
      1, static_cast<long>(std::max(t.timeouts.reply, t.timeouts.after_data).count() / 1000));
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, response_s);
  // Progress calls are off by default; without this the watchdog would never run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &dog);
  // Keeps libcurl from using signals for its timeouts, which is not sound in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return {};
  // Checked before libcurl's text, which would only speak of a callback abort. Timeouts that
  // libcurl detects itself leave `fired` unset and are reported in its own words.
  if (dog.fired) return AppError::smtp("timed out waiting for the server");
  // Scrubbed like every other server's refusal, should the text ever quote the login.
  const std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return AppError::smtp(answer_quote(text, {t.password}));
}

}  // namespace qd
