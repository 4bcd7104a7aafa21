#include "lib/email_address_check.hpp"

#include "lib/unicode_text.hpp"

namespace qd {

std::optional<std::string> email_address_problem(std::string_view a) {
  const auto at = a.find('@');
  if (at == std::string_view::npos) return std::string(kNotAnEmailAddress);
  auto refuse = [](std::string_view why) {
    return std::string("That doesn't look like an email address — ") + std::string(why) + ".";
  };
  for (const char ch : a) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '\n' || ch == '\r') return refuse("it has a line break");
    if (u == 0) return refuse("it has a NUL character");
    if (u < 0x20 || u == 0x7f) return refuse("it has a control character");
    if (ch == ' ') return refuse("it has a space");
    if (ch == '"') return refuse("it has a quote");
    if (std::string_view("<>()[],;:\\").find(ch) != std::string_view::npos)
      return refuse(std::string("it has a “") + ch + "”");
  }
  if (split_unicode_whitespace(a).size() != 1) return refuse("it has a space");
  if (a.find('@', at + 1) != std::string_view::npos) return refuse("it has more than one @");
  const std::string_view local = a.substr(0, at);
  const std::string_view domain = a.substr(at + 1);
  if (local.empty()) return refuse("there is nothing before the @");
  if (domain.empty()) return refuse("there is nothing after the @");
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
    return refuse("its name has a misplaced dot");
  if (domain.find('.') == std::string_view::npos) return refuse("its domain has no dot");
  if (domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string_view::npos || domain.front() == '-')
    return refuse("its domain is not a domain");
  return std::nullopt;
}

}  // namespace qd
