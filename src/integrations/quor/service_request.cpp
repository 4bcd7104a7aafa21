#include "integrations/quor/service_request.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "lib/json_depth.hpp"
#include "lib/percent_codec.hpp"
#include "lib/secret_text.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"
#include "net/url_parts.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

const char* const kConnectAgentsFirst =
    "Connect your Quor Agents account first — Outreach → Connect.";

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char p, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == p;
         });
}

// Members of a request body that hold secrets: "password", "refresh_token", "api_key", ...
bool is_secret_key(std::string_view key) {
  std::string k(key);
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"password", "token", "secret", "key"})
    if (k.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string normalize_base_url(std::string_view address) {
  std::string base = trim_unicode_white_space(address);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Result<std::string> service_base(std::string_view address) {
  std::string base = normalize_base_url(address);
  if (starts_with_nocase(base, "https://")) return base;
  // The host as the client will read it: a looser reading lets "http://127.0.0.1\@elsewhere"
  // through to elsewhere.
  if (starts_with_nocase(base, "http://")) {
    const auto parts = net::parse_url(base);
    if (parts && parts->scheme == "http" &&
        (parts->host == "127.0.0.1" || parts->host == "[::1]" || parts->host == "localhost"))
      return base;
  }
  return AppError::other(kInsecureServiceAddress);
}

std::string escape_query_value(std::string_view value) {
  // Malformed UTF-8 goes as U+FFFD, so the query is always valid text.
  std::string bytes;
  for (std::size_t i = 0, len = 0; i < value.size(); i += len)
    append_utf8_or_replacement(bytes, static_cast<std::uint32_t>(decode_utf8_at(value, i, len)));
  return percent_encode(bytes, "@_~-.");
}

bool is_service_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == '-';
  });
}

std::vector<std::string> request_secrets(const ServiceRequest& r) {
  std::vector<std::string> out;
  if (r.apikey) out.push_back(*r.apikey);
  if (r.access_token) out.push_back(*r.access_token);
  if (r.json_body && r.json_body->is_object())
    for (const auto& [key, value] : r.json_body->items())
      if (value.is_string() && is_secret_key(key)) out.push_back(value.get<std::string>());
  return out;
}

rt::Task<Result<net::HttpResponse>> send_service_request(const QuorContext& ctx, ServiceRequest r) {
  const std::vector<std::string> secrets = request_secrets(r);
  net::HttpRequest req;
  req.method = std::move(r.method);
  req.url = std::move(r.url);
  if (r.apikey) req.headers.emplace_back("apikey", std::move(*r.apikey));
  if (r.access_token) req.headers.emplace_back("Authorization", "Bearer " + *r.access_token);
  if (r.json_body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = r.json_body->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (r.prefer) req.headers.emplace_back("Prefer", std::move(*r.prefer));
  req.limits.total = r.limit.count() > 0 ? r.limit : ctx.limits.request;
  req.max_redirects = 0;
  req.carries_secret = true;
  req.connect_to = ctx.connect_to;
  auto answer = co_await net::send(std::move(req));
  if (!answer) co_return AppError::other(without_secrets(std::move(answer).error().text, secrets));
  // Only a refusal is quoted in messages, scrubbed whole before any cut; an accepted answer is
  // read, and may rightly hold a token equal to one sent (its reading quotes none of it).
  if (!is_success(*answer)) answer->body = answer_quote(answer->body, secrets);
  co_return std::move(*answer);
}

bool is_success(const net::HttpResponse& r) {
  return r.status >= 200 && r.status <= 299;
}

std::string status_of(const net::HttpResponse& r) {
  return net::status_text(r.status);
}

std::string body_excerpt(const net::HttpResponse& r, std::size_t n) {
  return echoed_body(r.body, n);
}

namespace {

// The first member of `keys` that is a text with more than white space in it.
std::optional<std::string> text_member(const Json& j, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) continue;
    std::string text = it->get<std::string>();
    if (!trim_unicode_white_space(text).empty()) return text;
  }
  return std::nullopt;
}

}  // namespace

std::string refusal_message(const net::HttpResponse& r, const std::vector<std::string>& secrets,
                            std::size_t n) {
  auto parsed = parse_json_bounded(r.body);
  if (parsed && parsed->is_object()) {
    auto text = text_member(*parsed, {"error_description", "message", "msg", "error"});
    if (!text) {
      const auto error = parsed->find("error");
      if (error != parsed->end() && error->is_object()) text = text_member(*error, {"message"});
    }
    if (text) return quoted_answer(trim_unicode_white_space(*text), secrets, n);
  }
  return body_excerpt(r, n);
}

std::string refused_text(std::string_view lead, const net::HttpResponse& r, std::size_t excerpt) {
  return std::string(lead) + " (" + status_of(r) + "). " + body_excerpt(r, excerpt);
}

}  // namespace qd
