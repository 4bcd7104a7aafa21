#pragma once
// The forms the HTTP fake's "echo" routes write a quoted request in (WRITTEN in
// http_fake.py), and whether a text shows any of a secret.
#include <string>
#include <utility>
#include <vector>

namespace qd::test {

// As sent, JSON-escaped, every character \u-escaped, HTML-escaped (named and numeric),
// percent-encoded (upper-case hex, lower-case hex, "-" too), form-encoded ("+" for blanks),
// lower-cased, split by line breaks every five characters, Base64.
inline const std::vector<std::string>& echo_forms() {
  static const std::vector<std::string> forms = {
      "raw",           "json",        "unicode", "html",  "html-numeric", "percent",
      "percent-lower", "percent-all", "form",    "lower", "crlf",         "base64"};
  return forms;
}

// A piece of the secret that `text` shows, compared without regard to case: six of its
// characters in a row, or eight of `echo` (the secret as a service wrote it back); empty when
// it shows none.
inline std::string shown_piece(const std::string& text, const std::string& secret,
                               const std::string& echo) {
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  };
  const std::string t = lower(text);
  for (const auto& [s, n] :
       {std::pair{lower(secret), std::size_t{6}}, std::pair{lower(echo), std::size_t{8}}})
    for (std::size_t i = 0; i + n <= s.size(); ++i)
      if (t.find(s.substr(i, n)) != std::string::npos) return s.substr(i, n);
  return {};
}

}  // namespace qd::test
