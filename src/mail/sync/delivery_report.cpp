/*
 * Reads the text of mail delivery notices: whether a sender looks like a mail system, whether a
 * notice only announces a delay, and which recipients it reports on. The recipient reader splits
 * the text into blocks at blank lines, gathers each block's fields and turns a block that names an
 * address into one record. The failure test then judges such a record by its action first and its
 * status second. Words are compared in lower case, and no state outlives a call.
 */
#include "mail/sync/delivery_report.hpp"

#include <array>

#include "lib/ascii_text.hpp"

namespace qd {

namespace {

// What notices of a delay say, lower-cased: Sendmail, Postfix, Exim, Exchange and Gmail.
constexpr std::array<std::string_view, 12> kDelayPhrases = {"warning message only",
                                                            "this is a warning only",
                                                            "will be retried",
                                                            "still being retried",
                                                            "will keep trying",
                                                            "will retry",
                                                            "delivery attempts will continue",
                                                            "has not yet been delivered",
                                                            "delivery has been delayed",
                                                            "delivery delayed",
                                                            "delivery status notification (delay)",
                                                            "delayed mail"};

// Compares ranges directly, so a negative char from non-ASCII text is simply no digit;
// std::isdigit would be undefined for it.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Digits from `at`, at most `most` of them; how many.
std::size_t digits(std::string_view s, std::size_t at, std::size_t most) {
  std::size_t n = 0;
  while (at + n < s.size() && n < most && is_digit(s[at + n])) ++n;
  return n;
}

// A permanent failure's code starting at `at`: an enhanced status "5.x.x" (RFC 3463) or an
// SMTP reply "5yz" followed by a space or a hyphen, standing alone.
bool permanent_code_at(std::string_view s, std::size_t at) {
  if (s[at] != '5') return false;
  // Keeps the tail of a longer number or word from matching: the 5 in "450 " or in "4.5.1" starts
  // no code.
  if (at > 0 && (is_alnum(s[at - 1]) || s[at - 1] == '.')) return false;
  if (at + 1 < s.size() && s[at + 1] == '.') {
    std::size_t i = at + 2;
    const std::size_t a = digits(s, i, 3);
    // The bounds test must come first, as the digits may run to the end of the text.
    if (a == 0 || i + a >= s.size() || s[i + a] != '.') return false;
    i += a + 1;
    const std::size_t b = digits(s, i, 3);
    if (b == 0) return false;
    i += b;
    return i == s.size() ||
           !(is_alnum(s[i]) || (s[i] == '.' && i + 1 < s.size() && is_digit(s[i + 1])));
  }
  // Asking for up to four digits tells "550" from "5501": the latter gives 4 and is refused.
  if (digits(s, at, 4) != 3) return false;
  return at + 3 < s.size() && (s[at + 3] == ' ' || s[at + 3] == '-');
}

bool names_permanent_failure(std::string_view s) {
  for (auto at = s.find('5'); at != std::string_view::npos; at = s.find('5', at + 1))
    if (permanent_code_at(s, at)) return true;
  return false;
}

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string_view trimmed(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::string first_word(std::string_view s) {
  s = trimmed(s);
  // Drops a trailing remark: " Failed (bad mailbox)" gives "failed". Without a separator the whole
  // value is kept.
  return ascii_lowered(s.substr(0, s.find_first_of(" \t(;")));
}

// "rfc822; ann@example.com" (the type may be left out or be "utf-8"): the part that holds an
// at-sign, without angle brackets.
std::string recipient_address(std::string_view value) {
  std::string_view best;
  // After the last piece `from` becomes size + 1, which ends the loop; an empty value gets one
  // harmless pass.
  for (std::size_t from = 0; from <= value.size();) {
    const auto semi = std::min(value.find(';', from), value.size());
    const auto piece = trimmed(value.substr(from, semi - from));
    // The last piece with an at-sign wins, so a type before the semicolon is passed over.
    if (piece.find('@') != std::string_view::npos) best = piece;
    from = semi + 1;
  }
  while (!best.empty() && (best.front() == '<' || best.front() == ' ')) best.remove_prefix(1);
  while (!best.empty() && (best.back() == '>' || best.back() == ' ')) best.remove_suffix(1);
  const auto end = best.find_first_of(" \t(");
  return ascii_lowered(best.substr(0, end));
}

struct Field {
  std::string name;  // lower-cased
  std::string value;
};

// A field line's name: letters, digits and hyphens before the colon.
bool split_field(std::string_view line, Field& f) {
  // The name must be unbroken up to the first colon, so a line of prose such as "Please note: ..."
  // is no field. `f` is set only on success.
  const auto colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : line.substr(0, colon))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  f.name = ascii_lowered(line.substr(0, colon));
  f.value = std::string(line.substr(colon + 1));
  return true;
}

// Turns the fields gathered so far into one recipient. Final and original addresses are both kept,
// even when equal; a repeated action or status overwrites the earlier one.
void close_block(std::vector<Field>& fields, std::string& written,
                 std::vector<ReportedRecipient>& out) {
  ReportedRecipient r;
  for (const auto& f : fields) {
    if (f.name == "final-recipient" || f.name == "original-recipient") {
      if (auto a = recipient_address(f.value); !a.empty()) r.addresses.push_back(std::move(a));
    } else if (f.name == "action") {
      r.action = first_word(f.value);
    } else if (f.name == "status") {
      r.status = first_word(f.value);
    }
  }
  // A block without an address, such as one about the message as a whole, yields no record.
  if (!r.addresses.empty()) {
    r.fields = std::move(written);
    out.push_back(std::move(r));
  }
  // Both are emptied even when nothing was kept, so no field leaks into the next block.
  fields.clear();
  written.clear();
}

}  // namespace

bool is_delivery_report_sender(std::string_view from_addr) {
  const std::string a = ascii_lowered(from_addr);
  return a.find("mailer-daemon") != std::string::npos || a.find("postmaster") != std::string::npos;
}

bool is_delivery_report(std::string_view from_addr, bool standard_form) {
  return standard_form || is_delivery_report_sender(from_addr);
}

bool announces_delay_only(std::string_view text) {
  const std::string lowered = ascii_lowered(text);
  bool delay = false;
  for (auto p : kDelayPhrases) delay = delay || lowered.find(p) != std::string::npos;
  // A permanent code outweighs any delay phrase: "will be retried" beside "550 5.1.1" is not a
  // mere delay.
  return delay && !names_permanent_failure(lowered);
}

std::vector<ReportedRecipient> reported_recipients(std::string_view text) {
  std::vector<ReportedRecipient> out;
  std::vector<Field> fields;
  std::string written;
  bool in_field = false;
  for (std::size_t from = 0; from <= text.size();) {
    const auto nl = std::min(text.find('\n', from), text.size());
    std::string_view line = text.substr(from, nl - from);
    from = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Must precede the folding test: a line of spaces ends the block instead of continuing a
    // field, and `front()` below needs a non-empty line.
    if (blank(line)) {
      close_block(fields, written, out);
      in_field = false;
      continue;
    }
    // A folded field goes on in lines that start with white space.
    if (in_field && (line.front() == ' ' || line.front() == '\t')) {
      // `fields` cannot be empty here: `in_field` is true only after a push and is reset whenever
      // the block closes.
      fields.back().value += " ";
      fields.back().value += trimmed(line);
    } else {
      Field f;
      in_field = split_field(line, f);
      if (in_field) fields.push_back(std::move(f));
    }
    // Lines that are no field are kept as well, so the record carries the block's whole wording,
    // with plain line feeds.
    written.append(line).push_back('\n');
  }
  // Closes a last block that no blank line follows; after a closed one it adds nothing.
  close_block(fields, written, out);
  return out;
}

bool delivery_failed(const ReportedRecipient& r) {
  if (r.action == "failed") return true;
  // A known action settles it whatever the status says. Otherwise "5.1.1" means failed and "4.4.1"
  // does not, and a record with neither action nor status counts as failed.
  if (r.action == "delayed" || r.action == "delivered" || r.action == "relayed" ||
      r.action == "expanded")
    return false;
  return r.status.empty() || r.status.front() == '5';
}

}  // namespace qd
