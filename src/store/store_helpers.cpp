/*
 * Reads single values out of the store and reduces every way of having none to nullopt, so a
 * caller can't tell a failed query from a missing row.
 */
#include "store/store_helpers.hpp"

#include <charconv>

#include "lib/text_trim.hpp"
#include "store/settings.hpp"

namespace qd {

std::optional<std::string> outreach_from_setting(sql::Connection& c) {
  auto value = read_setting(c, "outreach_from");
  // The first test catches a failed read, the second a setting without a value; only past both is
  // the double dereference valid.
  if (!value || !*value) return std::nullopt;
  std::string trimmed = trim_unicode_white_space(**value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::int64_t> account_id_by_email(sql::Connection& c, std::string_view email) {
  auto id = c.query_scalar<std::int64_t>("SELECT id FROM accounts WHERE lower(email) = lower(?1)",
                                         {email});
  if (!id) return std::nullopt;
  return *id;
}

std::optional<std::int64_t> parse_setting_i64(std::string_view text) {
  const std::string t = trim_unicode_white_space(text);
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') {
    // from_chars takes a '-' but no '+', so the plus is dropped by hand; without the next check
    // "+-5" would read as -5.
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;  // one sign at most
  }
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // "12x" stops at the x, empty text is invalid and a number beyond 64 bits is out of range: each
  // gives none, never a partial value.
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace qd
