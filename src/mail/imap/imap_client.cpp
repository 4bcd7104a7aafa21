#include "mail/imap/imap_client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <functional>
#include <limits>
#include <map>

#include "lib/ascii_text.hpp"
#include "lib/base64_text.hpp"
#include "lib/debug_log.hpp"
#include "lib/secret_text.hpp"
#include "lib/text_trim.hpp"
#include "mail/imap/imap_codec.hpp"
#include "mail/imap/imap_fetch.hpp"
#include "mail/imap/imap_header_scan.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd::imap {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

struct ClientState {
  explicit ClientState(ClientLimits l)
      : strand(asio::make_strand(rt::io())),
        tls(ssl::context::tls_client),
        stream(strand, tls),
        idle_timer(strand),
        command_timer(strand),
        reader(l.parser),
        limits(l),
        bytes_left(l.command_bytes) {}

  Strand strand;
  ssl::context tls;
  ssl::stream<tcp::socket> stream;
  asio::steady_timer idle_timer;
  asio::steady_timer command_timer;  // the running command's overall deadline
  ResponseReader reader;
  ClientLimits limits;
  std::uint64_t bytes_left;  // what the running command may still receive
  std::vector<std::string> caps;
  std::uint64_t next_tag = 1;
  std::optional<std::string> selected;
  bool selected_read_only = false;
  SelectInfo info;
  // Set while a header page is read: takes its FETCH responses before the general parser.
  ResponseReader::FetchTaker take_fetch;
  std::atomic<bool> broken{false};
  bool idle_expired = false;
  bool command_expired = false;

  void close_now() {
    broken = true;
    boost::system::error_code ec;
    stream.lowest_layer().close(ec);
  }

  // A read or write that makes no progress for limits.idle closes the connection; the caller
  // cancels the timer once its operation is done.
  void arm_idle_timer() {
    idle_timer.expires_after(limits.idle);
    idle_timer.async_wait([this](boost::system::error_code e) {
      if (!e) {
        idle_expired = true;
        close_now();
      }
    });
  }
};

constexpr std::string_view kFolderChanged =
    "the folder changed on the server \xE2\x80\x94 synchronise it again";

AppError folder_changed_error() {
  return AppError::other(std::string(kFolderChanged));
}

bool is_folder_changed(const AppError& e) {
  return e.kind == ErrorKind::Other && e.text == kFolderChanged;
}

constexpr std::string_view kNoSuchFolder = "the folder does not exist on the server";
constexpr std::string_view kNoSuchTarget = "the folder to move to does not exist on the server";

bool is_no_such_folder(const AppError& e) {
  return e.kind == ErrorKind::Imap && e.text == kNoSuchFolder;
}

bool is_no_such_target(const AppError& e) {
  return e.kind == ErrorKind::Imap && e.text == kNoSuchTarget;
}

namespace {

using Segments = std::vector<std::string>;

// What a command names, which scales its deadline and what it may receive.
struct Scale {
  std::uint64_t messages = 0;
  std::uint64_t upload = 0;    // bytes sent as a literal
  std::uint64_t download = 0;  // bytes of a whole message fetched
};

// Sees each untagged response of a command as it arrives; nothing is collected for it. A
// failure is the command's result once its tagged status is in.
using Untagged = std::function<Result<void>(Response&)>;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

AppError closed_error(ClientState& st) {
  if (st.command_expired) return AppError::imap("the server took too long to answer");
  if (st.idle_expired) return AppError::imap("the server stopped answering");
  return AppError::imap("connection to the server lost");
}

// Runs a task of the connection on its strand and hands its result back.
template <class T>
rt::Task<void> into_slot(rt::Task<T> t, std::shared_ptr<std::optional<T>> slot) {
  slot->emplace(co_await std::move(t));
}

template <class T>
rt::Task<T> on_strand(ClientState& st, rt::Task<T> t) {
  auto slot = std::make_shared<std::optional<T>>();
  auto wrapped = into_slot(std::move(t), slot);
  co_await asio::co_spawn(st.strand, std::move(wrapped), asio::use_awaitable);
  co_return std::move(**slot);
}

// Keeps what the server tells in passing: counts and UIDVALIDITY of the selected folder,
// capabilities (also in a tagged response's code, as after LOGIN).
void note_untagged(ClientState& st, const Response& r) {
  if (r.code == "CAPABILITY") {
    st.caps.clear();
    for (const Value& v : r.code_args) st.caps.push_back(upper(v.text));
  }
  if (r.kind != Response::Kind::Untagged) return;
  if (r.keyword == "OK" && !r.code_args.empty()) {
    const auto n = static_cast<std::uint32_t>(r.code_args[0].number().value_or(0));
    if (r.code == "UIDVALIDITY") st.info.uid_validity = n;
    if (r.code == "UIDNEXT") st.info.uid_next = n;
    if (r.code == "HIGHESTMODSEQ") st.info.highest_modseq = r.code_args[0].number().value_or(0);
  }
  if (r.keyword == "OK" && r.code == "NOMODSEQ") st.info.highest_modseq = 0;
  if (r.number && r.keyword == "EXISTS") st.info.exists = *r.number;
  if (r.number && r.keyword == "EXPUNGE" && st.info.exists > 0) --st.info.exists;
  if (r.keyword == "CAPABILITY") {
    st.caps.clear();
    for (const Value& v : r.data) st.caps.push_back(upper(v.text));
  }
}

rt::Task<Result<Response>> read_response(ClientState& st) {
  for (;;) {
    auto next = st.reader.next(st.take_fetch);
    if (!next) {
      st.close_now();
      co_return std::move(next).error();
    }
    if (*next) co_return std::move(**next);
    if (st.broken) co_return closed_error(st);
    char buf[16384];
    boost::system::error_code ec;
    st.arm_idle_timer();
    const std::size_t n = co_await st.stream.async_read_some(
        asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    st.idle_timer.cancel();
    if (ec) {
      st.close_now();
      co_return closed_error(st);
    }
    if (n > st.bytes_left) {
      st.close_now();
      co_return AppError::imap("malformed server response: too much data");
    }
    st.bytes_left -= n;
    st.reader.feed(std::string_view(buf, n));
  }
}

rt::Task<Result<void>> write_all(ClientState& st, const std::string& data) {
  boost::system::error_code ec;
  st.arm_idle_timer();
  co_await asio::async_write(st.stream, asio::buffer(data),
                             asio::redirect_error(asio::use_awaitable, ec));
  st.idle_timer.cancel();
  if (ec) {
    st.close_now();
    co_return closed_error(st);
  }
  co_return Result<void>();
}

// Arms the command's overall deadline and byte allowance; the deadline is disarmed when it
// goes out of scope.
class CommandLimits {
 public:
  CommandLimits(ClientState& st, const Scale& scale) : st_(st) {
    const ClientLimits& l = st.limits;
    st.bytes_left = l.command_bytes + l.message_bytes * scale.messages + scale.download;
    const auto upload =
        std::chrono::milliseconds(scale.upload * 1000 / std::max<std::uint64_t>(l.upload_rate, 1));
    st.command_timer.expires_after(l.command + l.per_message * scale.messages + upload);
    st.command_timer.async_wait([&st](boost::system::error_code e) {
      if (!e) {
        st.command_expired = true;
        st.close_now();
      }
    });
  }
  ~CommandLimits() { st_.command_timer.cancel(); }
  CommandLimits(const CommandLimits&) = delete;
  CommandLimits& operator=(const CommandLimits&) = delete;

 private:
  ClientState& st_;
};

// Hands an untagged response to the command's handler, unless an earlier one failed.
void pass_on(ClientState& st, Response& r, const Untagged& on_untagged,
             std::optional<AppError>& failed) {
  note_untagged(st, r);
  if (!on_untagged || failed) return;
  if (auto h = on_untagged(r); !h) failed = std::move(h).error();
}

// Sends one command (segments split at synchronising literals) and hands each untagged
// response to `on_untagged` as it arrives, until the tagged status. A NO or BAD becomes an
// error with the server's text.
rt::Task<Result<Response>> command(ClientState& st, Segments segments, Scale scale = {},
                                   Untagged on_untagged = nullptr) {
  if (st.broken) co_return closed_error(st);
  const std::string tag = "Q" + std::to_string(st.next_tag++);
  CommandLimits limits(st, scale);
  std::optional<AppError> failed;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string out = i == 0 ? tag + " " + segments[i] : segments[i];
    auto w = co_await write_all(st, out);
    if (!w) co_return std::move(w).error();
    if (i + 1 == segments.size()) break;
    // Wait for the continuation before the literal's bytes.
    for (;;) {
      auto r = co_await read_response(st);
      if (!r) co_return std::move(r).error();
      if (r->kind == Response::Kind::Continuation) break;
      if (r->kind == Response::Kind::Tagged && r->tag == tag) {
        co_return AppError::imap("server refused the command: " + r->text);
      }
      pass_on(st, *r, on_untagged, failed);
    }
  }
  for (;;) {
    auto r = co_await read_response(st);
    if (!r) co_return std::move(r).error();
    if (r->kind == Response::Kind::Continuation) {
      st.close_now();
      co_return AppError::imap("malformed server response: unexpected continuation");
    }
    if (r->kind == Response::Kind::Tagged) {
      if (r->tag != tag) {
        st.close_now();
        co_return AppError::imap("malformed server response: unknown tag");
      }
      note_untagged(st, *r);
      if (r->keyword != "OK") {
        if (r->code == "NONEXISTENT") co_return AppError::imap(std::string(kNoSuchFolder));
        if (r->code == "TRYCREATE") co_return AppError::imap(std::string(kNoSuchTarget));
        const std::string said = server_refusal_text(r->text);
        co_return AppError::imap(said.empty() ? "server said " + r->keyword : said);
      }
      if (failed) co_return std::move(*failed);
      co_return std::move(*r);
    }
    if (r->keyword == "BYE") {
      st.close_now();
      co_return AppError::imap("server closed the connection: " + r->text);
    }
    pass_on(st, *r, on_untagged, failed);
  }
}

bool is_ip_address(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The stream's SSL object exists already: the verify mode goes on it, the trust store is
// the context's (which it shares). An address is checked as an IP, a name as a host name.
void require_trusted_peer(ClientState& st, const std::string& host) {
  st.tls.set_default_verify_paths();  // honours SSL_CERT_FILE and SSL_CERT_DIR
  st.stream.set_verify_mode(ssl::verify_peer);
  SSL* ssl_handle = st.stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
  if (is_ip_address(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    SSL_set_tlsext_host_name(ssl_handle, host.c_str());
  }
}

rt::Task<Result<void>> open_tls(ClientState& st, const ConnectParams& p) {
  boost::system::error_code ec;
  tcp::resolver resolver(st.strand);
  const std::string service = std::to_string(p.port);
  auto endpoints = co_await resolver.async_resolve(p.host, service,
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return AppError::imap("cannot resolve " + p.host + ": " + ec.message());
  co_await asio::async_connect(st.stream.lowest_layer(), endpoints,
                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    co_return AppError::imap("cannot connect to " + p.host + ":" + std::to_string(p.port) + ": " +
                             ec.message());
  }
  co_await st.stream.async_handshake(ssl::stream_base::client,
                                     asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    const long verify = SSL_get_verify_result(st.stream.native_handle());
    if (verify != X509_V_OK) {
      co_return AppError::imap(std::string("server certificate not trusted: ") +
                               X509_verify_cert_error_string(verify));
    }
    co_return AppError::imap("TLS handshake failed: " + ec.message());
  }
  co_return Result<void>();
}

// The greeting, then the capabilities when it did not carry them. True when the server
// says the session is authenticated already (PREAUTH).
rt::Task<Result<bool>> read_greeting(ClientState& st) {
  auto greeting = co_await read_response(st);
  if (!greeting) co_return std::move(greeting).error();
  if (greeting->keyword == "BYE") co_return AppError::imap("server refused: " + greeting->text);
  if (greeting->kind != Response::Kind::Untagged ||
      (greeting->keyword != "OK" && greeting->keyword != "PREAUTH")) {
    co_return AppError::imap("malformed server response: no greeting");
  }
  note_untagged(st, *greeting);
  if (st.caps.empty()) {
    Segments cmd{"CAPABILITY\r\n"};
    auto caps = co_await command(st, std::move(cmd));
    if (!caps) co_return std::move(caps).error();
  }
  co_return greeting->keyword == "PREAUTH";
}

bool has_capability(const ClientState& st, std::string_view cap) {
  return std::find(st.caps.begin(), st.caps.end(), cap) != st.caps.end();
}

// The AUTHENTICATE PLAIN payload: "\0user\0password".
std::string plain_credentials(const ConnectParams& p) {
  return std::string(1, '\0') + p.user + std::string(1, '\0') + p.password;
}

// LOGIN, or AUTHENTICATE PLAIN (the payload in base64) where LOGIN is disabled.
Result<Segments> login_command(const ClientState& st, const ConnectParams& p) {
  CommandBuilder b(has_capability(st, "LITERAL+"));
  if (has_capability(st, "LOGINDISABLED")) {
    std::string raw = plain_credentials(p);
    b.raw("AUTHENTICATE PLAIN " + encode_base64(raw));
    std::fill(raw.begin(), raw.end(), '\0');
  } else {
    b.raw("LOGIN ");
    QD_TRY(b.string(p.user, "login name"));
    b.raw(" ");
    QD_TRY(b.string(p.password, "password"));
  }
  return std::move(b).finish();
}

// What a refusal of the login may not repeat: a server that quotes the command line in its
// NO, BAD or BYE would put the password into errors and the log. The scrubber finds it as
// sent, quoted or as a literal; the AUTHENTICATE payload is taken out whole.
std::vector<std::string> login_secrets(const ConnectParams& p) {
  std::string raw = plain_credentials(p);
  std::vector<std::string> out{p.password, encode_base64(raw)};
  std::fill(raw.begin(), raw.end(), '\0');
  return out;
}

void wipe(std::vector<std::string>& secrets) {
  for (auto& s : secrets) std::fill(s.begin(), s.end(), '\0');
  secrets.clear();
}

rt::Task<Result<void>> connect_and_login(ClientState& st, ConnectParams p) {
  require_trusted_peer(st, p.host);
  QD_CO_TRY(co_await open_tls(st, p));
  auto preauth = co_await read_greeting(st);
  if (!preauth) co_return std::move(preauth).error();
  if (*preauth) co_return Result<void>();
  auto cmd = login_command(st, p);
  std::vector<std::string> secrets = login_secrets(p);
  std::fill(p.password.begin(), p.password.end(), '\0');
  std::string().swap(p.password);
  if (!cmd) co_return std::move(cmd).error();
  auto login = co_await command(st, std::move(*cmd));
  if (!login) {
    std::string said = answer_quote(login.error().text, secrets);
    wipe(secrets);
    co_return AppError::imap("login failed: " + said);
  }
  wipe(secrets);
  if (login->code != "CAPABILITY") {
    Segments caps_cmd{"CAPABILITY\r\n"};
    auto caps = co_await command(st, std::move(caps_cmd));
    if (!caps) co_return std::move(caps).error();
  }
  co_return Result<void>();
}

// Whether a folder that is already selected is asked for news first.
enum class View { AsKnown, Fresh };

// The folder's UIDVALIDITY against the one stored UIDs were read under; a server that gives
// none cannot be checked.
Result<void> check_validity(const ClientState& st, std::optional<std::uint32_t> expect) {
  if (!expect || *expect == 0 || st.info.uid_validity == 0) return ok_void();
  if (st.info.uid_validity != *expect) return folder_changed_error();
  return ok_void();
}

bool literal_plus(const ClientState& st) {
  return std::find(st.caps.begin(), st.caps.end(), "LITERAL+") != st.caps.end();
}

// Some servers (Dovecot among them) refuse a folder renamed or deleted by another client
// without the NONEXISTENT code; a LIST of that one name tells. A name with a wildcard, or a
// LIST that fails, tells nothing.
rt::Task<bool> listed_nowhere(ClientState& st, const std::string& folder) {
  if (folder.find_first_of("*%") != std::string::npos) co_return false;
  CommandBuilder b(literal_plus(st));
  b.raw("LIST \"\" ");
  if (!b.mailbox(folder)) co_return false;
  bool listed = false;
  auto on_list = [&listed, &folder](Response& r) -> Result<void> {
    if (r.keyword != "LIST") return ok_void();
    auto f = parse_list(r);
    listed = listed || !f || f->name == folder;  // an answer not understood counts as listed
    return ok_void();
  };
  auto reply = co_await command(st, std::move(b).finish(), {}, on_list);
  co_return reply && !listed;
}

rt::Task<Result<SelectInfo>> select_impl(ClientState& st, std::string folder, bool read_only,
                                         View view = View::AsKnown,
                                         std::optional<std::uint32_t> expect = std::nullopt) {
  if (st.selected && *st.selected == folder && st.selected_read_only == read_only) {
    // Mail that arrived since the SELECT is unknown to this session until the server
    // announces it, and the server ignores UIDs it has not announced: NOOP lets it.
    if (view == View::Fresh) {
      Segments cmd{"NOOP\r\n"};
      auto reply = co_await command(st, std::move(cmd));
      if (!reply) co_return std::move(reply).error();
    }
    QD_CO_TRY(check_validity(st, expect));
    co_return st.info;
  }
  CommandBuilder b(std::find(st.caps.begin(), st.caps.end(), "LITERAL+") != st.caps.end());
  b.raw(read_only ? "EXAMINE " : "SELECT ");
  QD_CO_TRY(b.mailbox(folder));
  // Asked for, the server tells the folder's HIGHESTMODSEQ with the selection.
  if (has_capability(st, "CONDSTORE")) b.raw(" (CONDSTORE)");
  st.selected.reset();
  st.info = SelectInfo{};
  auto reply = co_await command(st, std::move(b).finish());
  if (!reply) {
    AppError refused = std::move(reply).error();
    if (!st.broken && !is_no_such_folder(refused) && co_await listed_nowhere(st, folder))
      co_return AppError::imap(std::string(kNoSuchFolder));
    co_return refused;
  }
  st.info.folder = folder;
  st.info.read_only = read_only || reply->code == "READ-ONLY";
  st.selected = folder;
  st.selected_read_only = read_only;
  QD_CO_TRY(check_validity(st, expect));
  co_return st.info;
}

const char* kHeaderItems =
    "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE "
    "BODY.PEEK[HEADER.FIELDS (REFERENCES)])";
// What is read again of a message whose description was refused: without its structure,
// then without its envelope too.
constexpr const char* kFallbackItems[] = {"(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE)",
                                          "(UID FLAGS INTERNALDATE RFC822.SIZE)"};

// Which FETCH responses a command keeps: a refused one by its number, a parsed one whole.
struct Wanted {
  std::function<bool(std::uint32_t seq)> refused;
  std::function<bool(const FetchedMessage&)> message;
};

// The messages of one FETCH by number (a repeat replaces the earlier one, so what is kept
// is bounded by what was asked for), and why the others were refused.
struct Fetched {
  std::map<std::uint32_t, FetchedMessage> by_seq;
  std::map<std::uint32_t, std::string> refused;
};

Untagged keep_fetched(Fetched& out, const Wanted& wanted) {
  return [&out, &wanted](Response& r) -> Result<void> {
    if (r.keyword != "FETCH" || !r.number) return ok_void();
    const std::uint32_t seq = *r.number;
    if (!r.refused.empty()) {
      if (wanted.refused(seq)) out.refused.emplace(seq, std::move(r.refused));
      return ok_void();
    }
    auto m = parse_fetch(std::move(r));
    if (!m) {
      if (wanted.refused(seq)) out.refused.emplace(seq, m.error().text);
      return ok_void();
    }
    if (wanted.message(*m)) {
      out.refused.erase(seq);
      out.by_seq.insert_or_assign(seq, std::move(*m));
    }
    return ok_void();
  };
}

using Refused = std::map<std::uint32_t, std::string>;

// Reads the refused messages again with less and less, until each is read or nothing is
// left to leave out; one log line per message says what happened to it. What is read goes
// to `keep` by its number, marked as read without its structure.
rt::Task<Result<void>> read_refused_again(
    ClientState& st, const std::string& folder, Refused& refused,
    const std::function<bool(const FetchedMessage&)>& wanted,
    const std::function<void(std::uint32_t, FetchedMessage&&)>& keep) {
  for (const char* items : kFallbackItems) {
    if (refused.empty()) break;
    std::vector<std::uint32_t> seqs;
    for (const auto& [seq, why] : refused) seqs.push_back(seq);
    Fetched again;
    const Wanted asked{[&](std::uint32_t seq) { return refused.contains(seq); }, wanted};
    Segments cmd{"FETCH " + uid_set(seqs) + " " + items + "\r\n"};
    auto reply =
        co_await command(st, std::move(cmd), {seqs.size(), 0, 0}, keep_fetched(again, asked));
    if (!reply) co_return std::move(reply).error();
    for (auto& [seq, m] : again.by_seq) {
      debug_log("imap: message uid " + std::to_string(m.uid) + " in " + folder +
                " read without its structure (" + refused[seq] + ")");
      m.parts_unknown = true;
      refused.erase(seq);
      keep(seq, std::move(m));
    }
  }
  for (const auto& [seq, why] : refused) {
    debug_log("imap: message " + std::to_string(seq) + " in " + folder + " left out (" + why + ")");
  }
  refused.clear();
  co_return Result<void>();
}

// One FETCH of header items; refused messages are read again without their structure.
rt::Task<Result<std::vector<FetchedMessage>>> fetch_headers(ClientState& st,
                                                            const std::string& folder,
                                                            std::string head, std::uint64_t count,
                                                            const Wanted& wanted) {
  Fetched got;
  Segments cmd{head + " " + kHeaderItems + "\r\n"};
  auto reply = co_await command(st, std::move(cmd), {count, 0, 0}, keep_fetched(got, wanted));
  if (!reply) co_return std::move(reply).error();
  auto again = co_await read_refused_again(st, folder, got.refused, wanted.message,
                                           [&got](std::uint32_t seq, FetchedMessage&& m) {
                                             got.by_seq.insert_or_assign(seq, std::move(m));
                                           });
  if (!again) co_return std::move(again).error();
  std::vector<FetchedMessage> out;
  out.reserve(got.by_seq.size());
  for (auto& [seq, m] : got.by_seq) out.push_back(std::move(m));
  co_return out;
}

// The sequence numbers of page `page` (newest first) of a folder of `n` messages; none for
// the empty first page of an empty folder.
Result<std::optional<std::pair<std::uint32_t, std::uint32_t>>> page_range(std::uint64_t n,
                                                                          std::uint32_t page,
                                                                          std::uint32_t page_size) {
  const std::uint64_t skip = std::uint64_t(page) * page_size;
  if (n == 0 && page == 0) return std::optional<std::pair<std::uint32_t, std::uint32_t>>();
  if (skip >= n) return AppError::imap("page out of bounds");
  const std::uint64_t hi = n - skip;
  const std::uint64_t lo = hi > page_size ? hi - page_size + 1 : 1;
  return std::optional(std::pair{std::uint32_t(lo), std::uint32_t(hi)});
}

// Clears the connection's FETCH taker when the command that set it ends, however it ends.
class TakerScope {
 public:
  TakerScope(ClientState& st, ResponseReader::FetchTaker take) : st_(st) {
    st.take_fetch = std::move(take);
  }
  ~TakerScope() { st_.take_fetch = nullptr; }
  TakerScope(const TakerScope&) = delete;
  TakerScope& operator=(const TakerScope&) = delete;

 private:
  ClientState& st_;
};

// One FETCH of header items read straight into list records: the scanner takes the responses
// it reads alike, the general parser the rest. `wanted` picks a message by its number and UID
// (a server may add responses nobody asked for); refused ones are read again by number. Newest
// first.
rt::Task<Result<std::vector<ListedHeader>>> listed_headers(
    ClientState& st, std::string folder, std::string head, std::uint64_t count,
    std::function<bool(std::uint32_t seq)> maybe,
    std::function<bool(std::uint32_t seq, std::uint32_t uid)> wanted) {
  // By number, a repeat replacing the earlier one, as fetch_headers keeps them.
  std::map<std::uint32_t, ListedHeader> by_seq;
  Refused refused;
  const auto keep = [&by_seq, &refused, &wanted](ListedHeader&& h) {
    if (!h.uid || !wanted(h.seq, h.uid)) return;
    refused.erase(h.seq);
    const std::uint32_t seq = h.seq;
    by_seq.insert_or_assign(seq, std::move(h));
  };
  {
    TakerScope taker(st, [&st, &keep](std::string_view whole) {
      auto h = scan_fetch_header(whole, st.limits.parser);
      if (!h) return false;
      keep(std::move(*h));
      return true;
    });
    const Untagged parsed = [&refused, &keep, &maybe](Response& r) -> Result<void> {
      if (r.keyword != "FETCH" || !r.number) return ok_void();
      const std::uint32_t seq = *r.number;
      if (!r.refused.empty()) {
        if (maybe(seq)) refused.emplace(seq, std::move(r.refused));
        return ok_void();
      }
      auto m = parse_fetch(std::move(r));
      if (!m) {
        if (maybe(seq)) refused.emplace(seq, m.error().text);
        return ok_void();
      }
      keep(listed_header(*m));
      return ok_void();
    };
    Segments cmd{head + " " + kHeaderItems + "\r\n"};
    auto reply = co_await command(st, std::move(cmd), {count, 0, 0}, parsed);
    if (!reply) co_return std::move(reply).error();
  }
  const std::function<bool(const FetchedMessage&)> again_wanted =
      [&wanted](const FetchedMessage& m) { return m.uid && wanted(m.seq, m.uid); };
  auto again = co_await read_refused_again(
      st, folder, refused, again_wanted,
      [&keep](std::uint32_t, FetchedMessage&& m) { keep(listed_header(m)); });
  if (!again) co_return std::move(again).error();
  std::vector<ListedHeader> out;
  out.reserve(by_seq.size());
  for (auto it = by_seq.rbegin(); it != by_seq.rend(); ++it) out.push_back(std::move(it->second));
  co_return out;
}

rt::Task<Result<std::vector<ListedHeader>>> header_page_impl(ClientState& st, std::string folder,
                                                             std::uint32_t page,
                                                             std::uint32_t page_size) {
  if (page_size == 0) co_return AppError::imap("page size must be positive");
  auto sel = co_await select_impl(st, folder, false);
  if (!sel) co_return std::move(sel).error();
  auto range = page_range(sel->exists, page, page_size);
  if (!range) co_return std::move(range).error();
  if (!*range) co_return std::vector<ListedHeader>{};
  const std::uint32_t lo = (*range)->first, hi = (*range)->second;
  const auto in_range = [lo, hi](std::uint32_t seq) { return seq >= lo && seq <= hi; };
  auto fetch = listed_headers(
      st, folder, "FETCH " + std::to_string(lo) + ":" + std::to_string(hi), hi - lo + 1u, in_range,
      [in_range](std::uint32_t seq, std::uint32_t) { return in_range(seq); });
  co_return co_await std::move(fetch);
}

rt::Task<Result<std::vector<ListedHeader>>> headers_by_uid_impl(
    ClientState& st, std::string folder, std::vector<std::uint32_t> uids,
    std::optional<std::uint32_t> expect) {
  if (uids.empty()) co_return std::vector<ListedHeader>{};
  auto sel = co_await select_impl(st, folder, false, View::AsKnown, expect);
  if (!sel) co_return std::move(sel).error();
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  const auto asked = [&uids](std::uint32_t, std::uint32_t uid) {
    return std::binary_search(uids.begin(), uids.end(), uid);
  };
  auto fetch = listed_headers(
      st, folder, "UID FETCH " + uid_set(uids), uids.size(), [](std::uint32_t) { return true; },
      asked);
  co_return co_await std::move(fetch);
}

// A search date, "7-Jan-2027", of the UTC day of a Unix time.
std::string search_date(std::int64_t unix_time) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = std::chrono::floor<std::chrono::days>(
      std::chrono::sys_seconds{std::chrono::seconds{std::max<std::int64_t>(unix_time, 0)}});
  const std::chrono::year_month_day ymd{day};
  return std::to_string(static_cast<unsigned>(ymd.day())) + "-" +
         kMonths[static_cast<unsigned>(ymd.month()) - 1] + "-" +
         std::to_string(static_cast<int>(ymd.year()));
}

rt::Task<Result<std::vector<std::uint32_t>>> search_impl(ClientState& st, std::string folder,
                                                         SearchQuery q) {
  // A folder examined read-only stays so: searching it needs no write access.
  const bool read_only = st.selected && *st.selected == folder && st.selected_read_only;
  auto sel = co_await select_impl(st, folder, read_only);
  if (!sel) co_return std::move(sel).error();
  CommandBuilder b(literal_plus(st));
  b.raw("UID SEARCH");
  bool eight_bit = false;
  std::vector<std::string_view> texts(q.text.begin(), q.text.end());
  for (const auto& [field, t] : q.header) texts.push_back(t);
  texts.insert(texts.end(), q.from_any.begin(), q.from_any.end());
  for (std::string_view t : texts) {
    for (unsigned char c : t) eight_bit |= c >= 0x80;
  }
  if (eight_bit) b.raw(" CHARSET UTF-8");
  if (q.unseen) b.raw(" UNSEEN");
  auto criterion = [&](std::string_view t) -> Result<void> {
    return eight_bit ? b.literal(t, "search text") : b.string(t, "search text");
  };
  for (const auto& t : q.text) {
    b.raw(" TEXT ");
    QD_CO_TRY(criterion(t));
  }
  for (const auto& [field, t] : q.header) {
    b.raw(" HEADER ");
    QD_CO_TRY(b.string(field, "header name"));
    b.raw(" ");
    QD_CO_TRY(criterion(t));
  }
  if (q.since) b.raw(" SINCE " + search_date(*q.since));
  // Prefix form: OR a OR b c.
  for (std::size_t i = 0; i < q.from_any.size(); ++i) {
    b.raw(i + 1 < q.from_any.size() ? " OR FROM " : " FROM ");
    QD_CO_TRY(criterion(q.from_any[i]));
  }
  if (!q.unseen && q.text.empty() && q.header.empty() && q.from_any.empty() && !q.since)
    b.raw(" ALL");
  std::vector<std::uint32_t> uids;
  auto on_search = [&uids](Response& r) -> Result<void> {
    if (r.keyword != "SEARCH") return ok_void();
    for (const Value& v : r.data) {
      auto n = v.number();
      if (!n || *n == 0 || *n > 0xFFFFFFFFu) {
        return AppError::imap("malformed server response: SEARCH");
      }
      uids.push_back(static_cast<std::uint32_t>(*n));
    }
    return ok_void();
  };
  auto reply = co_await command(st, std::move(b).finish(), {}, on_search);
  if (!reply) co_return std::move(reply).error();
  co_return uids;
}

// Widens the reader's line limit for one command; the connection's own limit comes back when
// the command ends, however it ends.
class LineScope {
 public:
  LineScope(ClientState& st, std::uint64_t n) : st_(st) {
    st.reader.set_max_line(
        static_cast<std::size_t>(std::max<std::uint64_t>(n, st.limits.parser.max_line)));
  }
  ~LineScope() { st_.reader.set_max_line(st_.limits.parser.max_line); }
  LineScope(const LineScope&) = delete;
  LineScope& operator=(const LineScope&) = delete;

 private:
  ClientState& st_;
};

// Room in a whole listing for mail that arrives while it is asked for.
constexpr std::uint64_t kArrivalSlack = 4096;
// What one UID may take in a plain SEARCH answer: ten digits and a space.
constexpr std::uint64_t kBytesPerUid = 11;

// One UID SEARCH of the whole folder, or of `among` only (after the server's news, with the
// UIDVALIDITY check of the operations on stored UIDs).
rt::Task<Result<UidListing>> listing_impl(ClientState& st, std::string folder,
                                          std::optional<std::vector<std::uint32_t>> among,
                                          std::optional<std::uint32_t> expect) {
  auto sel = co_await select_impl(st, folder, false, among ? View::Fresh : View::AsKnown, expect);
  if (!sel) co_return std::move(sel).error();
  if (among && among->empty()) {
    co_return UidListing{st.info.uid_validity, st.info.uid_next, {}};
  }
  // A folder that holds as many messages as UIDs were ever given out in it (UIDNEXT - 1) holds
  // every one of them: nothing was ever removed, and there is nothing to ask.
  if (!among && sel->uid_next > 0 && std::uint64_t(sel->exists) + 1 == sel->uid_next) {
    UidListing whole{sel->uid_validity, sel->uid_next, {}};
    if (sel->exists > 0) whole.ranges.emplace_back(1, sel->exists);
    co_return whole;
  }
  const std::string criterion = among ? "UID " + uid_set(*among) : "ALL";
  const bool esearch = has_capability(st, "ESEARCH");
  // What the answer may name: the folder's messages and those arriving meanwhile (of a given
  // set, a server that names others too is harmless: only the set's UIDs are looked up).
  const std::uint64_t most =
      std::max<std::uint64_t>(sel->exists, among ? among->size() : 0) + kArrivalSlack;
  UidListingReader reader("Q" + std::to_string(st.next_tag), most);
  const Untagged take = [&reader](Response& r) { return reader.take(r); };
  Segments cmd{(esearch ? "UID SEARCH RETURN (ALL) " : "UID SEARCH ") + criterion + "\r\n"};
  Result<Response> reply = AppError::imap("");
  {
    LineScope wide(st, most * kBytesPerUid + 1024);
    reply = co_await command(st, std::move(cmd), {0, 0, most * kBytesPerUid}, take);
  }
  if (!reply) co_return std::move(reply).error();
  if (!reader.answered()) co_return AppError::imap("malformed server response: no SEARCH answer");
  UidListing out{st.info.uid_validity, st.info.uid_next, std::move(reader).ranges()};
  // A listing that misses a message would take its row away: only a whole one is used.
  if (!among && out.count() != st.info.exists) {
    co_return AppError::imap("the server listed " + std::to_string(out.count()) + " of the " +
                             std::to_string(st.info.exists) + " messages in the folder");
  }
  co_return out;
}

rt::Task<Result<std::vector<FetchedMessage>>> uid_fetch_impl(
    ClientState& st, std::string folder, std::vector<std::uint32_t> uids, FetchWhat what,
    View view = View::AsKnown, std::optional<std::uint32_t> expect = std::nullopt) {
  if (uids.empty()) co_return std::vector<FetchedMessage>{};
  auto sel = co_await select_impl(st, folder, false, view, expect);
  if (!sel) co_return std::move(sel).error();
  const auto asked = [&uids](const FetchedMessage& m) {
    return std::find(uids.begin(), uids.end(), m.uid) != uids.end();
  };
  if (what == FetchWhat::Headers) {
    // A refused response names no UID: read it again by its number, keep it if it was asked.
    const Wanted wanted{[](std::uint32_t) { return true; }, asked};
    auto fetch = fetch_headers(st, folder, "UID FETCH " + uid_set(uids), uids.size(), wanted);
    co_return co_await std::move(fetch);
  }
  Fetched got;
  const Wanted wanted{[](std::uint32_t) { return true; }, asked};
  Segments cmd{"UID FETCH " + uid_set(uids) +
               " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])\r\n"};
  const std::uint64_t count = uids.size();
  auto reply =
      co_await command(st, std::move(cmd), {count, 0, count * st.limits.parser.max_literal},
                       keep_fetched(got, wanted));
  if (!reply) co_return std::move(reply).error();
  // A body is all or nothing: there is no lesser form to read it in.
  if (!got.refused.empty()) co_return AppError::imap(got.refused.begin()->second);
  std::vector<FetchedMessage> out;
  for (auto& [seq, m] : got.by_seq) out.push_back(std::move(m));
  co_return out;
}

rt::Task<Result<std::vector<FlagState>>> flags_impl(ClientState& st, std::string folder,
                                                    std::string uids, std::uint64_t since,
                                                    std::optional<std::uint32_t> expect) {
  if (uids.empty()) co_return std::vector<FlagState>{};
  if (uids.find_first_not_of("0123456789:,*") != std::string::npos)
    co_return AppError::other("invalid UID set");
  auto sel = co_await select_impl(st, folder, false, View::AsKnown, expect);
  if (!sel) co_return std::move(sel).error();
  std::vector<FlagState> out;
  const Untagged take = [&out](Response& r) -> Result<void> {
    if (r.keyword != "FETCH" || !r.number || !r.refused.empty()) return ok_void();
    auto m = parse_fetch(std::move(r));
    if (!m || !m->uid) return ok_void();
    out.push_back(
        {m->uid, m->has_flag("\\Seen"), m->has_flag("\\Flagged"), m->has_flag("\\Answered")});
    return ok_void();
  };
  std::string cmd = "UID FETCH " + uids + " (FLAGS)";
  if (since > 0) cmd += " (CHANGEDSINCE " + std::to_string(since) + ")";
  Segments segs{cmd + "\r\n"};
  auto reply = co_await command(st, std::move(segs), {sel->exists, 0, 0}, take);
  if (!reply) co_return std::move(reply).error();
  co_return out;
}

rt::Task<Result<void>> store_impl(ClientState& st, std::string folder,
                                  std::vector<std::uint32_t> uids, Flag flag, bool set,
                                  std::optional<std::uint32_t> expect) {
  if (uids.empty()) co_return Result<void>();
  auto sel = co_await select_impl(st, folder, false, View::Fresh, expect);
  if (!sel) co_return std::move(sel).error();
  Segments cmd{"UID STORE " + uid_set(uids) + (set ? " +" : " -") + "FLAGS.SILENT (" +
               flag_name(flag) + ")\r\n"};
  auto reply = co_await command(st, std::move(cmd), {uids.size(), 0, 0});
  if (!reply) co_return std::move(reply).error();
  co_return Result<void>();
}

rt::Task<Result<MoveAnswer>> move_impl(ClientState& st, std::string from,
                                       std::vector<std::uint32_t> uids, std::string to,
                                       std::optional<std::uint32_t> expect) {
  const bool uidplus = std::find(st.caps.begin(), st.caps.end(), "UIDPLUS") != st.caps.end();
  MoveAnswer answer{uidplus, {}};
  if (uids.empty()) co_return answer;
  auto sel = co_await select_impl(st, from, false, View::Fresh, expect);
  if (!sel) co_return std::move(sel).error();
  const bool has_move = std::find(st.caps.begin(), st.caps.end(), "MOVE") != st.caps.end();
  const std::string set = uid_set(uids);
  const Scale scale{uids.size(), 0, 0};
  CommandBuilder b(literal_plus(st));
  b.raw(has_move ? "UID MOVE " + set + " " : "UID COPY " + set + " ");
  QD_CO_TRY(b.mailbox(to));
  // MOVE names what it took in an untagged OK, COPY in its tagged one.
  auto take_copyuid = [&answer](const Response& r) {
    auto got = copyuid_sources(r);
    answer.moved.insert(answer.moved.end(), got.begin(), got.end());
  };
  auto reply = co_await command(st, std::move(b).finish(), scale, [&](Response& r) {
    take_copyuid(r);
    return ok_void();
  });
  if (!reply) co_return std::move(reply).error();
  take_copyuid(*reply);
  answer.moved = normalise_ranges(std::move(answer.moved));
  if (has_move) co_return answer;
  Segments mark{"UID STORE " + set + " +FLAGS.SILENT (\\Deleted)\r\n"};
  auto marked = co_await command(st, std::move(mark), scale);
  if (!marked) co_return std::move(marked).error();
  // Only UID EXPUNGE removes exactly these; a plain EXPUNGE would take other clients'
  // \Deleted mail too, so without UIDPLUS the originals stay marked.
  if (uidplus) {
    Segments expunge{"UID EXPUNGE " + set + "\r\n"};
    auto gone = co_await command(st, std::move(expunge), scale);
    if (!gone) co_return std::move(gone).error();
  }
  co_return answer;
}

rt::Task<Result<void>> delete_impl(ClientState& st, std::string folder,
                                   std::vector<std::uint32_t> uids,
                                   std::optional<std::uint32_t> expect) {
  if (uids.empty()) co_return Result<void>();
  if (std::find(st.caps.begin(), st.caps.end(), "UIDPLUS") == st.caps.end()) {
    co_return AppError::imap(
        "the server cannot delete single messages for good (no UIDPLUS support)");
  }
  auto sel = co_await select_impl(st, folder, false, View::Fresh, expect);
  if (!sel) co_return std::move(sel).error();
  const std::string set = uid_set(uids);
  const Scale scale{uids.size(), 0, 0};
  Segments mark{"UID STORE " + set + " +FLAGS.SILENT (\\Deleted)\r\n"};
  auto marked = co_await command(st, std::move(mark), scale);
  if (!marked) co_return std::move(marked).error();
  Segments expunge{"UID EXPUNGE " + set + "\r\n"};
  auto gone = co_await command(st, std::move(expunge), scale);
  if (!gone) co_return std::move(gone).error();
  co_return Result<void>();
}

rt::Task<Result<void>> append_impl(ClientState& st, std::string folder, std::string message,
                                   std::vector<Flag> flags) {
  if (message.size() > st.limits.parser.max_literal) {
    co_return AppError::imap("message too large to upload");
  }
  const bool plus = literal_plus(st);
  CommandBuilder b(plus);
  b.raw("APPEND ");
  QD_CO_TRY(b.mailbox(folder));
  b.raw(" (");
  for (std::size_t i = 0; i < flags.size(); ++i) {
    b.raw(std::string(i ? " " : "") + flag_name(flags[i]));
  }
  b.raw(") ");
  auto segs = std::move(b).finish();
  // The message goes as a literal of its own; its line breaks are its content.
  segs.back().resize(segs.back().size() - 2);
  segs.back() += "{" + std::to_string(message.size()) + (plus ? "+}\r\n" : "}\r\n");
  if (!plus) segs.emplace_back();
  segs.back() += message;
  segs.back() += "\r\n";
  const Scale scale{1, message.size(), 0};
  auto reply = co_await command(st, std::move(segs), scale);
  if (!reply) co_return std::move(reply).error();
  // Appending to the selected folder changes its count; select again next time.
  if (st.selected && *st.selected == folder) st.selected.reset();
  co_return Result<void>();
}

}  // namespace

std::vector<UidRange> copyuid_sources(const Response& r) {
  if (r.code != "COPYUID" || r.code_args.size() < 3) return {};
  auto set = parse_uid_set(r.code_args[1].str(), std::numeric_limits<std::uint32_t>::max());
  if (!set) return {};
  return std::move(*set);
}

std::string uid_set(std::vector<std::uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (j > i) out += ":" + std::to_string(uids[j]);
    i = j + 1;
  }
  return out;
}

rt::Task<Result<std::shared_ptr<Client>>> Client::connect(ConnectParams params) {
  auto st = std::make_shared<ClientState>(params.limits);
  auto client = std::make_shared<Client>(st);
  Deadline deadline(*client, params.limits.login);
  auto task = connect_and_login(*st, std::move(params));
  auto r = co_await on_strand(*st, std::move(task));
  if (!r) {
    client->close();
    if (deadline.expired()) co_return AppError::imap("connecting to the server timed out");
    co_return std::move(r).error();
  }
  if (deadline.expired()) co_return AppError::imap("connecting to the server timed out");
  co_return client;
}

Client::~Client() {
  close();
}

const std::vector<std::string>& Client::capabilities() const {
  return st_->caps;
}

bool Client::has_capability(std::string_view name) const {
  return std::any_of(st_->caps.begin(), st_->caps.end(),
                     [&](const std::string& c) { return ascii_iequals(c, name); });
}

void Client::close() {
  auto st = st_;
  st->broken = true;
  asio::post(st->strand, [st] { st->close_now(); });
}

bool Client::broken() const {
  return st_->broken;
}

rt::Task<Result<std::vector<Folder>>> Client::list_folders() {
  auto task = [](ClientState& st) -> rt::Task<Result<std::vector<Folder>>> {
    Segments cmd{"LIST \"\" \"*\"\r\n"};
    std::vector<Folder> out;
    auto on_list = [&out](Response& r) -> Result<void> {
      if (r.keyword != "LIST") return ok_void();
      QD_TRY_ASSIGN(Folder f, parse_list(r));
      out.push_back(std::move(f));
      return ok_void();
    };
    auto reply = co_await command(st, std::move(cmd), {}, on_list);
    if (!reply) co_return std::move(reply).error();
    co_return out;
  }(*st_);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<SelectInfo>> Client::select(std::string folder, bool read_only) {
  auto task = select_impl(*st_, std::move(folder), read_only, View::Fresh);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<std::vector<ListedHeader>>> Client::header_page(std::string folder,
                                                                std::uint32_t page,
                                                                std::uint32_t page_size) {
  auto task = header_page_impl(*st_, std::move(folder), page, page_size);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<std::vector<ListedHeader>>> Client::headers_by_uid(
    std::string folder, std::vector<std::uint32_t> uids,
    std::optional<std::uint32_t> uid_validity) {
  auto task = headers_by_uid_impl(*st_, std::move(folder), std::move(uids), uid_validity);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<std::vector<std::uint32_t>>> Client::uid_search(std::string folder, SearchQuery q) {
  auto task = search_impl(*st_, std::move(folder), std::move(q));
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<UidListing>> Client::uid_listing(std::string folder) {
  auto task = listing_impl(*st_, std::move(folder), std::nullopt, std::nullopt);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<UidListing>> Client::present_uids(std::string folder,
                                                  std::vector<std::uint32_t> uids,
                                                  std::optional<std::uint32_t> uid_validity) {
  auto task = listing_impl(*st_, std::move(folder), std::move(uids), uid_validity);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<std::vector<FetchedMessage>>> Client::uid_fetch(
    std::string folder, std::vector<std::uint32_t> uids, FetchWhat what,
    std::optional<std::uint32_t> uid_validity) {
  auto task =
      uid_fetch_impl(*st_, std::move(folder), std::move(uids), what, View::AsKnown, uid_validity);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<std::vector<FlagState>>> Client::fetch_flags(
    std::string folder, std::string uids, std::uint64_t changed_since,
    std::optional<std::uint32_t> uid_validity) {
  auto task = flags_impl(*st_, std::move(folder), std::move(uids), changed_since, uid_validity);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<std::optional<std::string>>> Client::peek(
    std::string folder, std::uint32_t uid, std::optional<std::uint32_t> uid_validity) {
  auto task = uid_fetch_impl(*st_, std::move(folder), {uid}, FetchWhat::HeadersAndBody, View::Fresh,
                             uid_validity);
  auto r = co_await on_strand(*st_, std::move(task));
  if (!r) co_return std::move(r).error();
  for (auto& m : *r) {
    if (m.uid == uid && m.body) co_return std::optional<std::string>(std::move(*m.body));
  }
  co_return std::optional<std::string>();
}

rt::Task<Result<void>> Client::store_flag(std::string folder, std::vector<std::uint32_t> uids,
                                          Flag flag, bool set,
                                          std::optional<std::uint32_t> uid_validity) {
  auto task = store_impl(*st_, std::move(folder), std::move(uids), flag, set, uid_validity);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<MoveAnswer>> Client::move(std::string from, std::vector<std::uint32_t> uids,
                                          std::string to,
                                          std::optional<std::uint32_t> uid_validity) {
  auto task = move_impl(*st_, std::move(from), std::move(uids), std::move(to), uid_validity);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<void>> Client::delete_uids(std::string folder, std::vector<std::uint32_t> uids,
                                           std::optional<std::uint32_t> uid_validity) {
  auto task = delete_impl(*st_, std::move(folder), std::move(uids), uid_validity);
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<Result<void>> Client::append(std::string folder, std::string message,
                                      std::vector<Flag> flags) {
  auto task = append_impl(*st_, std::move(folder), std::move(message), std::move(flags));
  co_return co_await on_strand(*st_, std::move(task));
}

rt::Task<void> Client::logout() {
  auto task = [](ClientState& st) -> rt::Task<Result<bool>> {
    if (st.broken) co_return true;
    Segments cmd{"LOGOUT\r\n"};
    auto r = co_await command(st, std::move(cmd));
    st.close_now();
    co_return r.ok();
  }(*st_);
  co_await on_strand(*st_, std::move(task));
}

struct Client::Deadline::Impl {
  std::shared_ptr<ClientState> st;
  asio::steady_timer timer;
  std::atomic<bool> expired{false};
  explicit Impl(std::shared_ptr<ClientState> s) : st(s), timer(s->strand) {}
};

Client::Deadline::Deadline(Client& c, std::chrono::milliseconds limit)
    : impl_(std::make_shared<Impl>(c.st_)) {
  auto impl = impl_;
  asio::post(impl->st->strand, [impl, limit] {
    impl->timer.expires_after(limit);
    impl->timer.async_wait([impl](boost::system::error_code ec) {
      if (ec) return;
      impl->expired = true;
      impl->st->close_now();
    });
  });
}

Client::Deadline::~Deadline() {
  auto impl = impl_;
  asio::post(impl->st->strand, [impl] { impl->timer.cancel(); });
}

bool Client::Deadline::expired() const {
  return impl_->expired;
}

}  // namespace qd::imap
