#include "mail/imap/imap_header_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "lib/ascii_text.hpp"
#include "mail/imap/imap_fetch.hpp"

namespace qd::imap {

namespace {

// The grammar is the response parser's, step for step (the same limits, the same tolerance
// of list items side by side, the same atoms); every check the record parser makes is made
// here too, so a response is either read alike or declined.
class Scanner {
 public:
  Scanner(std::string_view s, std::size_t at, const ParserLimits& limits)
      : s_(s), limits_(limits), i_(at) {}

  std::optional<ListedHeader> fetch(std::uint32_t number) {
    ListedHeader h;
    h.seq = number;
    unsigned met = 0;  // the items read, so a repeat is declined
    std::string_view name;
    std::size_t n = 0;
    const bool ok = list(0, n, [&](std::size_t j, std::size_t d) {
      if (j % 2 == 0) return item_name(d, name);
      return item(name, d, h, met);
    });
    if (!ok || n % 2 != 0) return std::nullopt;
    // The parser takes one space at the very end of a data line.
    eat(' ');
    if (!at_end()) return std::nullopt;
    return h;
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool at_end() const { return i_ >= s_.size(); }
  bool eat(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool room(std::size_t depth) const { return depth < limits_.max_depth && !at_end(); }

  // Reads one parenthesised list, `item(index, depth)` consuming each value in it.
  template <class F>
  bool list(std::size_t depth, std::size_t& count, F&& item) {
    count = 0;
    if (!room(depth) || !eat('(')) return false;
    if (eat(')')) return true;
    for (;;) {
      const bool nested = peek() == '(';
      if (!item(count, depth + 1)) return false;
      ++count;
      if (eat(')')) return true;
      // Address and body-part lists put their parenthesised items side by side.
      if (nested && peek() == '(') continue;
      if (!eat(' ')) return false;
    }
  }

  bool atom(std::string_view& out) {
    const std::size_t b = i_;
    int brackets = 0;
    while (i_ < s_.size()) {
      const auto d = static_cast<unsigned char>(s_[i_]);
      if (d < 0x20 || d >= 0x7F) {
        if (brackets == 0) break;
        return false;
      }
      if (brackets == 0 && (d == ' ' || d == '(' || d == ')' || d == '"' || d == '{')) break;
      if (d == '[') {
        if (++brackets > 8) return false;
      } else if (d == ']') {
        if (brackets == 0) return false;
        --brackets;
      }
      ++i_;
    }
    if (brackets != 0 || i_ == b) return false;
    out = s_.substr(b, i_ - b);
    return true;
  }

  bool quoted(std::string* out) {
    ++i_;
    for (;;) {
      std::size_t run = i_;
      while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' && s_[run] != '\r' &&
             s_[run] != '\n' && s_[run] != '\0')
        ++run;
      if (out) out->append(s_.data() + i_, run - i_);
      i_ = run;
      if (i_ >= s_.size()) return false;
      char d = s_[i_++];
      if (d == '"') return true;
      if (d != '\\' || i_ >= s_.size()) return false;
      d = s_[i_++];
      if (d != '\\' && d != '"') return false;
      if (out) *out += d;
    }
  }

  bool literal(std::string* out) {
    const std::size_t close = s_.find('}', i_);
    if (close == std::string_view::npos) return false;
    std::string_view digits = s_.substr(i_ + 1, close - i_ - 1);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    std::size_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) return false;
    if (n > limits_.max_literal) return false;
    i_ = close + 1;
    if (!eat('\r') || !eat('\n') || s_.size() - i_ < n) return false;
    if (out) out->assign(s_.substr(i_, n));
    i_ += n;
    return true;
  }

  // A string where one is wanted (quoted, literal or atom; NIL reads as empty, and sets
  // `nil`); a list is refused, as the record parser refuses it.
  bool nstring(std::size_t depth, std::string* out, bool* nil = nullptr) {
    if (!room(depth)) return false;
    if (out) out->clear();
    if (nil) *nil = false;
    const char c = s_[i_];
    if (c == '(') return false;
    if (c == '"') return quoted(out);
    if (c == '{') return literal(out);
    std::string_view a;
    if (!atom(a)) return false;
    if (ascii_iequals(a, "NIL")) {
      if (nil) *nil = true;
    } else if (out) {
      out->assign(a);
    }
    return true;
  }

  bool nil(std::size_t depth) {
    bool is_nil = false;
    return nstring(depth, nullptr, &is_nil) && is_nil;
  }

  bool skip(std::size_t depth) {
    if (!room(depth)) return false;
    if (s_[i_] != '(') return nstring(depth, nullptr);
    std::size_t n = 0;
    return list(depth, n, [this](std::size_t, std::size_t d) { return skip(d); });
  }

  bool number(std::size_t depth, std::uint64_t& n) {
    if (!room(depth)) return false;
    const char c = s_[i_];
    if (c == '(' || c == '"' || c == '{') return false;
    std::string_view a;
    if (!atom(a) || a.size() > 19) return false;
    auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), n);
    return ec == std::errc() && p == a.data() + a.size();
  }

  bool item_name(std::size_t depth, std::string_view& name) {
    if (!room(depth)) return false;
    const char c = s_[i_];
    if (c == '(' || c == '"' || c == '{') return false;
    return atom(name) && !ascii_iequals(name, "NIL");
  }

  bool item(std::string_view name, std::size_t d, ListedHeader& h, unsigned& met) {
    enum : unsigned {
      kUid = 1,
      kFlags = 2,
      kDate = 4,
      kSize = 8,
      kEnvelope = 16,
      kBody = 32,
      kReferences = 64
    };
    const auto first = [&met](unsigned bit) {
      if (met & bit) return false;
      met |= bit;
      return true;
    };
    if (ascii_iequals(name, "UID")) {
      std::uint64_t n = 0;
      if (!first(kUid) || !number(d, n) || n > 0xFFFFFFFFu) return false;
      h.uid = static_cast<std::uint32_t>(n);
      return true;
    }
    if (ascii_iequals(name, "FLAGS")) return first(kFlags) && flags(d, h);
    if (ascii_iequals(name, "INTERNALDATE")) return first(kDate) && nstring(d, &h.internal_date);
    if (ascii_iequals(name, "RFC822.SIZE")) {
      std::uint64_t n = 0;
      return first(kSize) && number(d, n);
    }
    if (ascii_iequals(name, "ENVELOPE")) return first(kEnvelope) && envelope(d, h);
    if (ascii_iequals(name, "BODYSTRUCTURE") || ascii_iequals(name, "BODY")) {
      return first(kBody) && body(d, h.has_attach, &h.delivery_report);
    }
    if (ascii_iequals(name, kReferencesSection))
      return first(kReferences) && nstring(d, &h.references);
    // A body section is not a header page's; the general parser keeps it.
    if (ascii_iequals(name, "BODY[]") || ascii_iequals(name, "RFC822")) return false;
    return skip(d);
  }

  bool flags(std::size_t depth, ListedHeader& h) {
    std::size_t n = 0;
    return list(depth, n, [&](std::size_t, std::size_t d) {
      if (peek() == '(') return skip(d);
      if (!nstring(d, &text_)) return false;
      h.seen |= ascii_iequals(text_, "\\Seen");
      h.flagged |= ascii_iequals(text_, "\\Flagged");
      h.answered |= ascii_iequals(text_, "\\Answered");
      return true;
    });
  }

  // NIL or addresses of four items each; the first real one (a mailbox, a host that is not
  // NIL: group markers have none) is kept where asked for.
  bool addresses(std::size_t depth, std::string* name, std::string* addr) {
    if (!room(depth)) return false;
    if (s_[i_] != '(') return nil(depth);
    bool found = false;
    std::size_t n = 0;
    return list(depth, n, [&](std::size_t, std::size_t d) {
      bool host_nil = false;
      std::size_t k = 0;
      const bool ok = list(d, k, [&](std::size_t j, std::size_t dd) {
        switch (j) {
          case 0:
            return nstring(dd, &name_);
          case 2:
            return nstring(dd, &mailbox_);
          case 3:
            return nstring(dd, &host_, &host_nil);
          default:
            return skip(dd);
        }
      });
      if (!ok || k != 4) return false;
      if (!found && !host_nil && !mailbox_.empty()) {
        found = true;
        if (name) *name = name_;
        if (addr) *addr = address_text(mailbox_, host_);
      }
      return true;
    });
  }

  bool envelope(std::size_t depth, ListedHeader& h) {
    std::size_t n = 0;
    const bool ok = list(depth, n, [&](std::size_t j, std::size_t d) {
      switch (j) {
        case 0:
          return nstring(d, &h.date);
        case 1:
          return nstring(d, &h.subject);
        case 2:
          return addresses(d, &h.from_name, &h.from_addr);
        case 3:
        case 4:
        case 6:
        case 7:
          return addresses(d, nullptr, nullptr);
        case 5:
          return addresses(d, nullptr, &h.to_addr);
        case 8:
          return nstring(d, &h.in_reply_to);
        case 9:
          return nstring(d, &h.message_id);
        default:
          return skip(d);
      }
    });
    return ok && n == 10;
  }

  // NIL or key-value pairs of strings; `found` is raised for a key `want` (any case) with a
  // value that is not empty.
  bool params(std::size_t depth, std::string_view want, bool& found) {
    if (!room(depth)) return false;
    if (s_[i_] != '(') return nil(depth);
    bool wanted = false;
    std::size_t n = 0;
    const bool ok = list(depth, n, [&](std::size_t j, std::size_t d) {
      if (!nstring(d, &text_)) return false;
      if (j % 2 == 0) {
        wanted = ascii_iequals(text_, want);
      } else if (wanted && !text_.empty()) {
        found = true;
      }
      return true;
    });
    return ok && n % 2 == 0;
  }

  struct Disposition {
    bool attachment = false;
    bool shown_inline = false;
    bool file_name = false;
  };

  // NIL or (type params).
  bool disposition(std::size_t depth, Disposition& out) {
    if (!room(depth)) return false;
    if (s_[i_] != '(') return nil(depth);
    std::size_t n = 0;
    const bool ok = list(depth, n, [&](std::size_t j, std::size_t d) {
      if (j == 0) {
        if (!nstring(d, &text_)) return false;
        out.attachment = ascii_iequals(text_, "attachment");
        out.shown_inline = ascii_iequals(text_, "inline");
        return true;
      }
      if (j == 1) return params(d, "filename", out.file_name);
      return skip(d);
    });
    return ok && n == 2;
  }

  // One body structure: a multipart (its parts side by side, then its subtype, parameters
  // and disposition) or a single part; `attach` is raised when it or a part inside is an
  // attachment. `report`, when given, tells whether it is a delivery status report; `status`,
  // when given, whether it is a delivery-status part.
  bool body(std::size_t depth, bool& attach, bool* report = nullptr, bool* status = nullptr) {
    if (!room(depth) || s_[i_] != '(') return false;
    const bool multipart = i_ + 1 < s_.size() && s_[i_ + 1] == '(';
    constexpr std::size_t kNone = std::size_t(-1);
    std::size_t subtype_at = kNone;  // a multipart's: after its parts
    std::string type, subtype;
    bool named = false;        // a "name" content-type parameter
    bool inner = false;        // a part inside is an attachment
    bool status_part = false;  // a part of its own is a delivery-status part
    Disposition disp;
    std::size_t n = 0;
    const bool ok = list(depth, n, [&](std::size_t j, std::size_t d) {
      bool unused = false;
      if (multipart) {
        if (subtype_at == kNone) {
          if (peek() == '(') {
            bool child_status = false;
            if (!body(d, inner, nullptr, report ? &child_status : nullptr)) return false;
            status_part |= child_status;
            return true;
          }
          subtype_at = j;
          return nstring(d, report ? &subtype : nullptr);
        }
        if (j == subtype_at + 1) return params(d, "", unused);
        if (j == subtype_at + 2) return disposition(d, disp);
        return skip(d);
      }
      switch (j) {
        case 0:
          return nstring(d, &type);
        case 1:
          return nstring(d, &subtype);
        case 2:
          return params(d, "name", named);
        case 3:
        case 4:
        case 5:
          return nstring(d, nullptr);
        case 6: {
          std::uint64_t size = 0;
          return number(d, size);
        }
        default:
          break;
      }
      const bool rfc822 = ascii_iequals(type, "message") && ascii_iequals(subtype, "rfc822");
      // Extension data after the line count (text), or after envelope, body and line count
      // (an attached message): MD5, then disposition.
      const std::size_t ext = ascii_iequals(type, "text") ? 8 : rfc822 ? 10 : 7;
      if (rfc822 && j == 8) return body(d, inner);
      if (j == ext + 1) return disposition(d, disp);
      return skip(d);
    });
    if (!ok || n == 0) return false;
    if (multipart) {
      if (subtype_at == kNone) return false;
    } else if (n < 7 ||
               (ascii_iequals(type, "message") && ascii_iequals(subtype, "rfc822") && n < 10)) {
      return false;
    }
    const bool is_multipart = multipart || ascii_iequals(type, "multipart");
    if (disp.attachment || inner ||
        (!is_multipart && !disp.shown_inline && (disp.file_name || named))) {
      attach = true;
    }
    if (report) *report = multipart && status_part && ascii_iequals(subtype, "report");
    if (status) *status = !multipart && is_delivery_status_type(type, subtype);
    return true;
  }

  std::string_view s_;
  const ParserLimits& limits_;
  std::size_t i_;
  // Scratch texts, reused from response to response.
  std::string text_, name_, mailbox_, host_;
};

// Where the list of "* n FETCH (" starts, and n; none for any other response.
std::optional<std::pair<std::uint32_t, std::size_t>> fetch_start(std::string_view s) {
  const auto n = fetch_number(s);
  if (!n) return std::nullopt;
  return std::pair{*n, s.find(' ', 2) + 7};
}

}  // namespace

std::optional<ListedHeader> scan_fetch_header(std::string_view whole, const ParserLimits& limits) {
  const auto start = fetch_start(whole);
  if (!start) return std::nullopt;
  Scanner scan(whole, start->second, limits);
  return scan.fetch(start->first);
}

}  // namespace qd::imap
