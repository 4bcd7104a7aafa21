/*
 * Turns typed recipient lists into the sorted addresses of the SMTP envelope, without repeats; a
 * piece that gives no address is dropped without an error.
 */
#include "mail/smtp/recipients.hpp"

#include <algorithm>

#include "lib/text_trim.hpp"

namespace qd {

std::optional<std::string> extract_address(std::string_view piece) {
  const std::string t = trim_unicode_white_space(piece);
  std::string out;
  const std::size_t lt = t.find('<');
  const std::size_t gt = t.rfind('>');
  // "Ann <a@x>" gives "a@x". Inside brackets no "@" is asked for, so "<ann>" gives "ann".
  if (lt != std::string::npos && gt != std::string::npos && lt < gt) {
    out = trim_unicode_white_space(std::string_view(t).substr(lt + 1, gt - lt - 1));
    if (out.empty()) return std::nullopt;
  } else if (t.find('@') != std::string::npos) {
    out = t;
  } else {
    return std::nullopt;
  }
  if (out.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return out;
}

std::vector<std::string> parse_recipients(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    // Quotes do not protect a comma: "Doe, Ann <a@x>" splits into "Doe", which gives nothing, and
    // " Ann <a@x>", which gives "a@x".
    const std::size_t comma = text.find(',', start);
    const auto piece =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (auto a = extract_address(piece)) out.push_back(std::move(*a));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> envelope_recipients(const SendInput& in) {
  std::vector<std::string> all = parse_recipients(in.to);
  auto append = [&all](std::string_view text) {
    for (auto& a : parse_recipients(text)) all.push_back(std::move(a));
  };
  if (in.cc) append(*in.cc);
  if (in.bcc) append(trim_unicode_white_space(*in.bcc));
  // unique only removes equal neighbours, so the sort must come first. The comparison is by bytes:
  // "A@x" and "a@x" both stay.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace qd
