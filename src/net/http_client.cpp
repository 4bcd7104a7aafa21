/*
 * Runs HTTP requests through a libcurl multi handle on the calling thread and follows redirects
 * itself, so that each hop can be checked. perform_all makes a Transfer per request, prepare fills
 * its easy handle, the callbacks collect headers and body, and conclude turns a finished transfer
 * into an answer, an error or a further hop on the same handle. perform is the single-request
 * case; send and send_all run the same code on the blocking pool. libcurl holds raw pointers into
 * the Transfer and its HttpRequest, so both must stay in place while the handle is in use.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "lib/ascii_text.hpp"
#include "lib/percent_codec.hpp"
#include "lib/secret_text.hpp"
#include "net/url_parts.hpp"

namespace qd::net {

namespace {

// Several threads may arrive here at once; call_once makes the others wait until the
// initialisation is done.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// The parts of an absolute URL; empty when it does not parse.
UrlParts url_parts(const std::string& url) {
  return parse_url(url).value_or(UrlParts{});
}

// One transfer in flight: the request, where it stands now, and what came back so far.
struct Transfer {
  // Not owned: points into the vector given to perform_all, which must not change until that
  // returns.
  const HttpRequest* req = nullptr;
  Easy easy;
  Slist headers;
  Slist connect_to;
  std::string url;     // the current URL (changes with each followed redirect)
  std::string method;  // changes to GET on a 303 (and a 301/302 of a POST)
  int redirects = 0;
  // When the overall limit runs out; it spans every hop.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Set by on_body, so that conclude can tell a body over the limit from other write errors.
  bool over_cap = false;
  char errbuf[CURL_ERROR_SIZE] = {};
  HttpResponse resp;
};

// libcurl hands over the body piece by piece and takes a return other than len as a failure. The
// check comes before the append, so the body never outgrows max_body: with a limit of 10 and 8
// bytes held, a piece of 2 is taken and a piece of 3 refused.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->resp.body.size() + len > t->req->limits.max_body) {
    t->over_cap = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  t->resp.body.append(data, len);
  return len;
}

// Gets one header line at a time, not null-terminated, hence the view with a length. A repeated
// header stays as separate entries in the order received; a line without a colon, such as the
// blank one that ends the headers, is passed over.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();  // a new answer (after 1xx, or the next hop)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return len;
}

// The methods the client speaks, and whether each sends its body (perhaps empty) always.
struct MethodRule {
  std::string_view name;
  bool body_always;
};
constexpr MethodRule kMethods[] = {
    {"GET", false},    {"POST", true},     {"PUT", true},    {"PATCH", true},
    {"DELETE", false}, {"PROPFIND", true}, {"REPORT", true},
};

// The comparison is case-sensitive: "get" is not found, and prepare then refuses the request.
const MethodRule* method_rule(std::string_view method) {
  for (const auto& m : kMethods)
    if (m.name == method) return &m;
  return nullptr;
}

// A refused method as an error text may show it: short, printable ASCII.
std::string shown_method(std::string_view method) {
  // A method of 30 bytes shows its first 24 and an ellipsis; a space, control character or
  // non-ASCII byte shows as "?".
  std::string out;
  for (char c : method.substr(0, 24)) out += (c > 0x20 && c < 0x7f) ? c : '?';
  return method.size() > 24 ? out + "…" : out;
}

// Sets up the easy handle for the transfer's current URL and method.
Result<void> prepare(Transfer& t) {
  // Runs for the first hop and again from conclude for each redirect, while the handle is outside
  // the multi handle.
  const HttpRequest& r = *t.req;
  // An address that does not parse has an empty scheme, so the test below refuses it too.
  const auto parts = url_parts(t.url);
  if (parts.scheme != "http" && parts.scheme != "https")
    return AppError::http("only http and https addresses are allowed");
  if (!t.easy) t.easy.reset(curl_easy_init());
  if (!t.easy) return AppError::http("could not start a transfer");
  CURL* h = t.easy.get();
  // Drops the previous hop's options, so that a POST turned into a GET does not send its body
  // again. Every option therefore has to be set anew below.
  curl_easy_reset(h);
  // The redirect's own headers and body are dropped, so max_body counts for each hop separately.
  t.resp = HttpResponse{};
  t.over_cap = false;
  t.errbuf[0] = '\0';

  curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which do not mix with transfers on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, checked
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl does not read the OpenSSL variables; pass them on so they mean what they mean
  // to every other TLS client of the program.
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(h, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(h, CURLOPT_CAPATH, d);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.limits.connect.count()));
  if (r.limits.total.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    // Set on the first hop only: with a total of 10 s and a first hop that took 4 s, the second
    // gets about 6000 ms.
    if (!t.deadline) t.deadline = now + r.limits.total;
    // Rounded up, because 0.4 ms cut down to 0 would tell libcurl that there is no time limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*t.deadline - now);
    if (left.count() <= 0) return AppError::http("the server did not answer in time");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, r.limits.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.limits.low_speed_time.count()));
  // Lets libcurl give up early on the announced size. on_body still has to count, since an answer
  // may announce no size or grow when decompressed.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.limits.max_body));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "QuorDesk/" QD_VERSION);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_PRIVATE, &t);

  const auto* method = method_rule(t.method);
  if (!method)
    return AppError::http("unsupported request method \"" + shown_method(t.method) + "\"");
  if (t.method != "GET") {
    // This changes only the word on the request line; whether a body goes along is decided by
    // CURLOPT_POST below. An empty PUT thus still goes out with a body of length 0, while an empty
    // DELETE has none.
    if (t.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    if (method->body_always || !r.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // The explicit size lets a body contain zero bytes. CURLOPT_POSTFIELDS does not copy, so
      // r.body must outlive the transfer.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
    }
  }

  // The old list can be freed here because curl_easy_reset has already made the handle forget it.
  t.headers.reset();
  curl_slist* hs = nullptr;
  // On failure curl_slist_append returns null and leaves the list as it was, so hs keeps the old
  // head for the error paths to free.
  auto append = [&hs](const std::string& line) {
    curl_slist* next = curl_slist_append(hs, line.c_str());
    if (!next) return false;
    hs = next;
    return true;
  };
  // Tells whether the caller named a Content-Type. If not, "Content-Type:" with nothing after the
  // colon is libcurl's way to leave out the header it would add itself.
  bool typed = false;
  for (const auto& [name, value] : r.headers) {
    // A line break would end the header and start another one, and a colon would cut the name
    // short.
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      curl_slist_free_all(hs);
      return AppError::http("invalid request header");
    }
    typed = typed || ascii_iequals(name, "Content-Type");
    // libcurl drops a header whose value is empty or blank; "name;" sends it empty (blanks
    // around a value are not part of it on the wire).
    const bool blank = value.find_first_not_of(" \t") == std::string::npos;
    if (!append(blank ? name + ";" : name + ": " + value)) {
      curl_slist_free_all(hs);
      return AppError::http("out of memory");
    }
  }
  // libcurl labels every body a form; only a POST keeps that label when the caller gave none.
  if (!typed && t.method != "GET" && t.method != "POST" && !append("Content-Type:")) {
    curl_slist_free_all(hs);
    return AppError::http("out of memory");
  }
  // From here the Transfer owns the list; the early returns above have to free it themselves.
  t.headers.reset(hs);
  if (hs) curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);

  t.connect_to.reset();
  curl_slist* ct = nullptr;
  for (const auto& entry : r.connect_to) ct = curl_slist_append(ct, entry.c_str());
  t.connect_to.reset(ct);
  if (ct) curl_easy_setopt(h, CURLOPT_CONNECT_TO, ct);
  return {};
}

// The error text of a failed transfer: libcurl's words with the request's query and secret
// header values taken out.
std::string failure_text(const Transfer& t, CURLcode code) {
  std::string text = curl_easy_strerror(code);
  if (t.errbuf[0] != '\0') text += std::string(": ") + t.errbuf;
  // libcurl's message may quote the address, so the current and the original URL are both hidden,
  // whole and by their query alone.
  std::vector<std::string> hidden = {t.url, t.req->url, url_parts(t.url).query,
                                     url_parts(t.req->url).query};
  if (t.req->carries_secret)
    for (const auto& h : t.req->headers) hidden.push_back(h.second);
  // Drops the empty query of a URL without one, and values so short that replacing them would
  // garble the message: hiding "1" would hit every 1 in it.
  std::erase_if(hidden, [](const std::string& s) { return s.size() < 3; });
  return without_secrets(text, hidden, "…");
}

// Other 3xx codes, such as 300 and 304, count as plain answers.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What a finished transfer means: an answer, an error, or a redirect to follow (then the
// transfer is prepared for its next hop and nullopt comes back).
std::optional<HttpResult> conclude(Transfer& t, CURLcode code) {
  if (code != CURLE_OK) {
    // The limit shows in two ways: on_body's refusal, which libcurl reports as a write error, and
    // libcurl's own stop on the size.
    if (t.over_cap || code == CURLE_FILESIZE_EXCEEDED)
      return AppError::http("the answer is larger than " + std::to_string(t.req->limits.max_body) +
                            " bytes");
    // The same code covers the connect, overall and low-speed limits; the added text tells them
    // apart.
    if (code == CURLE_OPERATION_TIMEDOUT)
      return AppError::http("the server did not answer in time (" + failure_text(t, code) + ")");
    return AppError::http(failure_text(t, code));
  }
  long status = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = status;
  if (t.req->max_redirects <= 0 || !is_redirect(status)) return std::move(t.resp);

  char* location = nullptr;
  // libcurl gives the Location resolved against the current URL, so "/b" arrives as a full
  // address. Without a Location it gives null, and the 3xx itself is the answer.
  curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &location);
  if (!location) return std::move(t.resp);
  // With max_redirects 3, three hops are followed and the fourth redirect is an error.
  if (t.redirects >= t.req->max_redirects) return AppError::http("too many redirects");
  // Copied, because the text belongs to the easy handle and prepare resets that.
  const std::string next = location;
  const auto to = url_parts(next);
  const auto from = url_parts(t.url);
  // Within the origin asked, nothing changes hands that was not already in the clear.
  const bool same_origin = to.scheme == from.scheme && to.host == from.host && to.port == from.port;
  if (!same_origin && to.scheme != "https")
    return AppError::http("refused a redirect to a non-https address");
  // Each hop is compared with the one before, so the host stays the first one throughout; another
  // port or scheme passes this test.
  if (t.req->carries_secret && to.host != from.host)
    return AppError::http("refused a redirect to another host");
  ++t.redirects;
  t.url = next;
  // Becoming a GET also drops the body, as prepare sends none for it. A 307 or 308 repeats method
  // and body, and so does a 301 or 302 of a PUT.
  if (status == 303 || ((status == 301 || status == 302) && t.method == "POST")) t.method = "GET";
  if (auto ready = prepare(t); !ready) return std::move(ready).error();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return v;
  return std::nullopt;
}

// Each outcome lands at its request's index. Unless settled stops the run, every slot is filled on
// return; settled is not told of transfers that failed because the multi handle did.
std::vector<std::optional<HttpResult>> perform_all(
    const std::vector<HttpRequest>& reqs,
    const std::function<bool(std::size_t, const HttpResult&)>& settled) {
  global_init_once();
  std::vector<std::optional<HttpResult>> out(reqs.size());
  std::vector<std::unique_ptr<Transfer>> ts;
  Multi multi(curl_multi_init());
  if (!multi) {
    for (auto& o : out) o = AppError::http("could not start a transfer");
    return out;
  }
  bool stop = false;
  // Stores the outcome before telling settled. Once that answers true, stop stays set and no
  // further outcome is recorded.
  auto finish = [&](std::size_t i, HttpResult r) {
    out[i] = std::move(r);
    if (settled && settled(i, *out[i])) stop = true;
  };

  // Counted here and not taken from libcurl, for which a redirected transfer is finished although
  // its request is not.
  std::size_t running = 0;
  for (std::size_t i = 0; i < reqs.size() && !stop; ++i) {
    // On the heap, because prepare gives libcurl the Transfer's address and the vector moves its
    // elements as it grows.
    auto t = std::make_unique<Transfer>();
    t->req = &reqs[i];
    t->url = reqs[i].url;
    t->method = reqs[i].method;
    if (auto ready = prepare(*t); !ready) {
      // The null entry keeps ts in step with reqs, so that an index found in ts also fits out.
      ts.push_back(nullptr);
      finish(i, std::move(ready).error());
      continue;
    }
    curl_multi_add_handle(multi.get(), t->easy.get());
    ts.push_back(std::move(t));
    ++running;
  }

  while (running > 0 && !stop) {
    int still = 0;
    if (curl_multi_perform(multi.get(), &still) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* h = msg->easy_handle;
      // Read before the handle is removed, since removal makes msg invalid.
      const CURLcode code = msg->data.result;
      // The handle must leave the multi handle before conclude may reset it, and adding it again
      // is what starts the next hop.
      curl_multi_remove_handle(multi.get(), h);
      std::size_t i = 0;
      while (i < ts.size() && (!ts[i] || ts[i]->easy.get() != h)) ++i;
      if (i == ts.size()) continue;
      auto r = conclude(*ts[i], code);
      if (!r) {  // a redirect: the same handle goes again with its next URL
        curl_multi_add_handle(multi.get(), h);
        continue;
      }
      --running;
      finish(i, std::move(*r));
      if (stop) break;
    }
    if (running == 0 || stop) break;
    // Sleeps until a socket is ready, for 1000 ms at most; libcurl wakes earlier when one of its
    // own timers is due.
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  // Whatever still runs is aborted: removed from the multi handle and cleaned up.
  for (auto& t : ts)
    if (t && t->easy) curl_multi_remove_handle(multi.get(), t->easy.get());
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!out[i] && !stop) out[i] = AppError::http("the transfer did not finish");
  return out;
}

// Without a settled callback nothing stops the run, so the single slot is filled and can be
// dereferenced.
HttpResult perform(const HttpRequest& req) {
  std::vector<HttpRequest> one{req};
  auto out = perform_all(one, nullptr);
  return std::move(*out.front());
}

rt::Task<HttpResult> send(HttpRequest req) {
  auto fn = [req = std::move(req)] { return perform(req); };
  co_return co_await rt::blocking(std::move(fn));
}

// settled runs on the blocking thread, not on the awaiting one, so what it captures must be usable
// there until the task ends.
rt::Task<std::vector<std::optional<HttpResult>>> send_all(
    std::vector<HttpRequest> reqs, std::function<bool(std::size_t, const HttpResult&)> settled) {
  auto fn = [reqs = std::move(reqs), settled = std::move(settled)] {
    return perform_all(reqs, settled);
  };
  co_return co_await rt::blocking(std::move(fn));
}

// Takes the phrase from a table and not from the answer, because HTTP/2 sends none.
std::string status_text(long status) {
  static constexpr std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status) + " <unknown status code>";
}

std::string url_encode(std::string_view text) {
  return percent_encode(text, kUnreservedKept);
}

}  // namespace qd::net
