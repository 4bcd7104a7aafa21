#include "lib/secret_text.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <utility>

#include "lib/base64_text.hpp"
#include "lib/json.hpp"
#include "lib/json_errors.hpp"
#include "lib/percent_codec.hpp"
#include "lib/text_trim.hpp"

namespace qd {

namespace {

// Decoding stops here: a form nested deeper than this is left to the trace check.
constexpr int kReadingPasses = 6;
// Between the pieces that remain of a scrubbed text, so no run of a secret spans a cut.
constexpr char kSeparator = '\x01';
// A run of this many characters of a secret (fewer for a short one) is a trace.
constexpr std::size_t kTraceRun = 12;

// A text as read back, and per byte of it the bytes [from, to) of the original it came from
// (none while it is the original itself).
struct Reading {
  std::string text;
  std::vector<std::uint32_t> from, to;
  bool identity = true;

  std::uint32_t from_at(std::size_t i) const {
    return identity ? static_cast<std::uint32_t>(i) : from[i];
  }
  std::uint32_t to_at(std::size_t i) const {
    return identity ? static_cast<std::uint32_t>(i + 1) : to[i];
  }
};

// Applies one decoding step whose output maps into the reading's current text.
void compose(Reading& r, MappedText&& step) {
  if (!r.identity) {
    for (std::size_t i = 0; i < step.text.size(); ++i) {
      const std::uint32_t from = r.from[step.from[i]];
      const std::uint32_t to = r.to[step.to[i] - 1];
      step.from[i] = from;
      step.to[i] = to;
    }
  }
  r.text = std::move(step.text);
  r.from = std::move(step.from);
  r.to = std::move(step.to);
  r.identity = false;
}

void push(MappedText& out, std::string_view bytes, std::size_t from, std::size_t to) {
  for (char c : bytes) {
    out.text += c;
    out.from.push_back(static_cast<std::uint32_t>(from));
    out.to.push_back(static_cast<std::uint32_t>(to));
  }
}

// Four hex digits at `i`, or -1.
long hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int d = hex_digit_value(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A JSON escape at `i` ("\n", "\u00e9", a surrogate pair): its UTF-8 and length, or 0.
std::size_t json_escape_at(std::string_view s, std::size_t i, std::string& out) {
  if (i + 1 >= s.size() || s[i] != '\\') return 0;
  static constexpr std::string_view kShort = "\"\\/bfnrt";
  static constexpr std::string_view kMeans = "\"\\/\b\f\n\r\t";
  if (const auto k = kShort.find(s[i + 1]); k != std::string_view::npos) {
    out.assign(1, kMeans[k]);
    return 2;
  }
  if (s[i + 1] != 'u') return 0;
  long cp = hex4(s, i + 2);
  if (cp < 0) return 0;
  std::size_t used = 6;
  if (cp >= 0xD800 && cp <= 0xDBFF && s.substr(i + 6, 2) == "\\u") {
    const long low = hex4(s, i + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      used = 12;
    }
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  out.clear();
  append_utf8(out, static_cast<char32_t>(cp));
  return used;
}

// An HTML character reference at `i` ("&amp;", "&#45;", "&#x2D;"): its UTF-8 and length, or 0.
std::size_t html_reference_at(std::string_view s, std::size_t i, std::string& out) {
  if (s[i] != '&') return 0;
  const std::size_t semi = s.find(';', i + 1);
  if (semi == std::string_view::npos || semi - i > 12) return 0;
  std::string name(s.substr(i + 1, semi - i - 1));
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [n, c] : kNamed)
    if (name == n) {
      out.assign(1, c);
      return semi - i + 1;
    }
  if (name.size() < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x';
  const std::string_view digits = std::string_view(name).substr(hex ? 2 : 1);
  if (digits.empty()) return 0;
  std::uint32_t cp = 0;
  for (char c : digits) {
    const int d = hex ? hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return 0;
    cp = std::min<std::uint32_t>(cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
  }
  out.clear();
  append_utf8_or_replacement(out, cp);
  return semi - i + 1;
}

MappedText unescaped(std::string_view s) {
  MappedText out;
  out.text.reserve(s.size());
  out.from.reserve(s.size());
  out.to.reserve(s.size());
  std::string bytes;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t used = json_escape_at(s, i, bytes);
    if (used == 0) used = html_reference_at(s, i, bytes);
    if (used == 0) {
      bytes.assign(1, s[i]);
      used = 1;
    }
    push(out, bytes, i, i + used);
    i += used;
  }
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

MappedText without_blanks(std::string_view s) {
  MappedText out;
  out.text.reserve(s.size());
  out.from.reserve(s.size());
  out.to.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!is_blank(s[i])) push(out, s.substr(i, 1), i, i + 1);
  return out;
}

// The text as a secret is looked for in it.
Reading read_back(std::string_view text) {
  Reading r;
  r.text.assign(text);
  // Each step, and the characters without which it changes nothing.
  using Step = MappedText (*)(std::string_view);
  static constexpr std::pair<Step, std::string_view> kSteps[] = {
      {+[](std::string_view s) { return percent_decode_mapped(s, true); }, "%+"},
      {+[](std::string_view s) { return unescaped(s); }, "\\&"},
      {+[](std::string_view s) { return without_blanks(s); }, " \t\n\r\f\v"},
  };
  for (int pass = 0; pass < kReadingPasses; ++pass) {
    bool changed = false;
    for (const auto& [step, starts] : kSteps) {
      if (r.text.find_first_of(starts) == std::string::npos) continue;
      MappedText next = step(r.text);
      if (next.text == r.text) continue;
      compose(r, std::move(next));
      changed = true;
    }
    if (!changed) break;
  }
  for (char& c : r.text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return r;
}

// A blank secret (none was set) is never looked for.
bool blank_secret(const std::string& s) {
  return trim_unicode_white_space(s).empty();
}

std::vector<std::string> read_back_secrets(const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  for (const auto& s : secrets) {
    if (blank_secret(s)) continue;
    std::string read = read_back(s).text;
    if (!read.empty()) out.push_back(std::move(read));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The original's spans that hold a secret, sorted and merged.
std::vector<std::pair<std::uint32_t, std::uint32_t>> secret_spans(
    const Reading& r, const std::vector<std::string>& needles) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (const auto& n : needles)
    for (auto pos = r.text.find(n); pos != std::string::npos; pos = r.text.find(n, pos + 1))
      spans.emplace_back(r.from_at(pos), r.to_at(pos + n.size() - 1));
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.first < merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  return merged;
}

std::string replaced(std::string_view text,
                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans,
                     std::string_view shown) {
  std::string out;
  std::size_t at = 0;
  for (const auto& [from, to] : spans) {
    out.append(text.substr(at, from - at));
    out.append(shown);
    at = to;
  }
  out.append(text.substr(at));
  return out;
}

// The forms a request carries a secret in: as is, in a JSON string, form- and
// percent-encoded.
std::vector<std::string> carried_forms(const std::string& secret) {
  const std::string quoted = Json(secret).dump(-1, ' ', false, Json::error_handler_t::replace);
  return {secret, quoted.substr(1, quoted.size() - 2), percent_encode(secret, kFormKept, true),
          percent_encode(secret, kUnreservedKept)};
}

// The Base64 characters that depend on `bytes` alone, wherever in a longer text they stand:
// one run per alignment, in the standard and the URL alphabet, as read back.
std::vector<std::string> base64_runs(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::size_t lead = 0; lead < 3; ++lead) {
    const std::string b64 = encode_base64(std::string(lead, '\0') + bytes);
    const std::size_t first = (8 * lead + 5) / 6;
    const std::size_t last = 8 * (lead + bytes.size()) / 6;
    if (last <= first) continue;
    std::string run = b64.substr(first, last - first);
    std::string url = run;
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    for (const std::string& r : {run, url}) {
      std::string read = read_back(r).text;
      if (read.size() >= 4) out.push_back(std::move(read));
    }
  }
  return out;
}

// Whether a text already scrubbed still holds a trace of a secret (see answer_quote); `read`
// is the secrets as read back.
bool holds_trace(std::string_view scrubbed, const std::vector<std::string>& secrets,
                 const std::vector<std::string>& read) {
  const std::string text = read_back(scrubbed).text;
  std::map<std::size_t, std::unordered_set<std::string_view>> runs;  // by length
  std::vector<std::string> needles;
  for (const auto& s : secrets) {
    if (blank_secret(s)) continue;
    for (const auto& form : carried_forms(s))
      for (auto& run : base64_runs(form)) needles.push_back(std::move(run));
  }
  for (const auto& n : needles)
    if (text.find(n) != std::string::npos) return true;
  for (const auto& r : read) {
    const std::size_t k =
        std::min(r.size(), std::clamp<std::size_t>((r.size() + 1) / 2, 4, kTraceRun));
    for (std::size_t i = 0; i + k <= r.size(); ++i)
      runs[k].insert(std::string_view(r).substr(i, k));
  }
  for (const auto& [k, set] : runs)
    for (std::size_t i = 0; i + k <= text.size(); ++i)
      if (set.contains(std::string_view(text).substr(i, k))) return true;
  return false;
}

}  // namespace

std::string without_secrets(std::string_view text, const std::vector<std::string>& secrets,
                            std::string_view shown) {
  const std::vector<std::string> needles = read_back_secrets(secrets);
  if (needles.empty()) return std::string(text);
  return replaced(text, secret_spans(read_back(text), needles), shown);
}

std::string answer_quote(std::string_view body, const std::vector<std::string>& secrets,
                         std::string_view shown) {
  const std::vector<std::string> needles = read_back_secrets(secrets);
  if (needles.empty()) return std::string(body);
  const bool long_answer = body.size() > kCheckedAnswerBytes;
  const std::string_view checked = long_answer ? body.substr(0, kCheckedAnswerBytes) : body;
  auto spans = secret_spans(read_back(checked), needles);
  if (holds_trace(replaced(checked, spans, std::string_view(&kSeparator, 1)), secrets, needles))
    return std::string(kAnswerWithheld);
  if (!long_answer) return replaced(checked, spans, shown);
  // Cut after scrubbing, never inside a secret.
  std::size_t end = kCheckedAnswerBytes - kSecretFormBytes;
  for (const auto& [from, to] : spans)
    if (from < end && to > end) end = to;
  std::erase_if(spans, [end](const auto& s) { return s.first >= end; });
  return replaced(checked.substr(0, end), spans, shown);
}

std::string quoted_answer(std::string_view body, const std::vector<std::string>& secrets,
                          std::size_t n, std::string_view shown) {
  return echoed_body(answer_quote(body, secrets, shown), n);
}

std::string reading_error(std::string_view message, const std::vector<std::string>& secrets) {
  const bool any = !std::all_of(secrets.begin(), secrets.end(), blank_secret);
  return any ? json_text::without_quoted_input(message) : std::string(message);
}

}  // namespace qd
