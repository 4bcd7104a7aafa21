#include "lib/json_errors.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "lib/unicode_text.hpp"

namespace qd::json_text {

namespace {

template <class J>
std::string unexpected_impl(const J& v) {
  switch (v.type()) {
    case J::value_t::null:
      return "null";
    case J::value_t::boolean:
      return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case J::value_t::number_integer:
      return "integer `" + std::to_string(v.template get<std::int64_t>()) + "`";
    case J::value_t::number_unsigned:
      return "integer `" + std::to_string(v.template get<std::uint64_t>()) + "`";
    case J::value_t::number_float:
      return "floating point `" + float_text(v.template get<double>()) + "`";
    case J::value_t::string:
      return "string " + json_text::quoted(echoed_value(v.template get_ref<const std::string&>()));
    case J::value_t::array:
      return "sequence";
    case J::value_t::object:
      return "map";
    case J::value_t::binary:
      return "byte array";
    case J::value_t::discarded:
      break;
  }
  return "unit value";
}

}  // namespace

std::string unexpected(const nlohmann::json& v) {
  return unexpected_impl(v);
}
std::string unexpected(const nlohmann::ordered_json& v) {
  return unexpected_impl(v);
}

std::string float_text(double d) {
  if (d != d) return "NaN";
  if (d == 1.0 / 0.0) return "inf";
  if (d == -1.0 / 0.0) return "-inf";
  // Shortest round-trip digits and exponent, then laid out as plain decimal for
  // moderate exponents and as d.ddde{exp} otherwise.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool neg = false;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    neg = true;
    pos = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  const int exp = std::atoi(sci.c_str() + e + 1);
  const int n = static_cast<int>(digits.size());
  const int kk = exp + 1;  // position of the decimal point relative to the digits
  std::string out = neg ? "-" : "";
  if (d == 0.0) return out + "0.0";
  if (kk >= n && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(kk - n), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." +
           digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(kk - 1);
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[16];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          out += b;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

std::string invalid_type(const nlohmann::json& found, std::string_view wanted) {
  return "invalid type: " + unexpected(found) + ", expected " + std::string(wanted);
}

std::string invalid_value(std::string_view found, std::string_view wanted) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(wanted);
}

namespace {

// What the JSON parser may name after "; expected ": none of it comes from the text read.
constexpr std::string_view kExpectedTokens[] = {"<uninitialized>",
                                                "true literal",
                                                "false literal",
                                                "null literal",
                                                "string literal",
                                                "number literal",
                                                "'['",
                                                "'{'",
                                                "']'",
                                                "'}'",
                                                "':'",
                                                "','",
                                                "<parse error>",
                                                "end of input",
                                                "'[', '{', or a literal",
                                                "unknown token"};

// The end of a quoted literal (quoted()) that opens at `i`, after its closing quote.
std::size_t after_quoted(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

}  // namespace

std::string without_quoted_input(std::string_view message) {
  static constexpr std::string_view kLastRead = "; last read: '";
  static constexpr std::string_view kExpected = "; expected ";
  std::string out;
  for (std::size_t i = 0; i < message.size();) {
    const std::string_view rest = message.substr(i);
    if (rest.starts_with(kLastRead)) {
      // The token read may hold anything; only a fixed ending after it is kept.
      for (std::string_view t : kExpectedTokens)
        if (message.ends_with(std::string(kExpected) + std::string(t)) &&
            message.size() - kExpected.size() - t.size() > i) {
          out += kExpected;
          out += t;
          break;
        }
      break;
    }
    if (rest.starts_with("string \"")) {
      out += "string";
      i = after_quoted(message, i + 7);
      continue;
    }
    bool named = false;
    for (std::string_view type :
         {std::string_view("integer `"), std::string_view("floating point `")}) {
      if (!rest.starts_with(type)) continue;
      out += type.substr(0, type.size() - 2);
      const auto close = message.find('`', i + type.size());
      i = close == std::string_view::npos ? message.size() : close + 1;
      named = true;
      break;
    }
    if (named) continue;
    out += message[i++];
  }
  return out;
}

}  // namespace qd::json_text
