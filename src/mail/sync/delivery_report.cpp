#include "mail/sync/delivery_report.hpp"

#include "lib/ascii_text.hpp"

namespace qd {

namespace {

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
  return ascii_lowered(s.substr(0, s.find_first_of(" \t(;")));
}

// "rfc822; ann@example.com" (the type may be left out or be "utf-8"): the part that holds an
// at-sign, without angle brackets.
std::string recipient_address(std::string_view value) {
  std::string_view best;
  for (std::size_t from = 0; from <= value.size();) {
    const auto semi = std::min(value.find(';', from), value.size());
    const auto piece = trimmed(value.substr(from, semi - from));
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
  const auto colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : line.substr(0, colon))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  f.name = ascii_lowered(line.substr(0, colon));
  f.value = std::string(line.substr(colon + 1));
  return true;
}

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
  if (!r.addresses.empty()) {
    r.fields = std::move(written);
    out.push_back(std::move(r));
  }
  fields.clear();
  written.clear();
}

}  // namespace

bool is_delivery_report_sender(std::string_view from_addr) {
  const std::string a = ascii_lowered(from_addr);
  return a.find("mailer-daemon") != std::string::npos || a.find("postmaster") != std::string::npos;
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
    if (blank(line)) {
      close_block(fields, written, out);
      in_field = false;
      continue;
    }
    // A folded field goes on in lines that start with white space.
    if (in_field && (line.front() == ' ' || line.front() == '\t')) {
      fields.back().value += " ";
      fields.back().value += trimmed(line);
    } else {
      Field f;
      in_field = split_field(line, f);
      if (in_field) fields.push_back(std::move(f));
    }
    written.append(line).push_back('\n');
  }
  close_block(fields, written, out);
  return out;
}

bool delivery_failed(const ReportedRecipient& r) {
  if (r.action == "failed") return true;
  if (r.action == "delayed" || r.action == "delivered" || r.action == "relayed" ||
      r.action == "expanded")
    return false;
  return r.status.empty() || r.status.front() == '5';
}

}  // namespace qd
