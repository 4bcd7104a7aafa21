#include "lib/secret_text.hpp"

#include <algorithm>

#include "lib/json.hpp"
#include "lib/text_trim.hpp"

namespace qd {

namespace {

std::string json_escaped(const std::string& s, bool ascii) {
  const std::string quoted = Json(s).dump(-1, ' ', ascii, Json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string slashes_escaped(std::string s) {
  for (auto pos = s.find('/'); pos != std::string::npos; pos = s.find('/', pos + 2))
    s.replace(pos, 1, "\\/");
  return s;
}

std::string percent_encoded(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::vector<std::string> written_forms(const std::string& secret) {
  std::vector<std::string> forms = {secret, percent_encoded(secret)};
  for (bool ascii : {false, true}) {
    const std::string once = json_escaped(secret, ascii);
    for (const std::string& written : {once, slashes_escaped(once)}) {
      forms.push_back(written);
      // The quoting service need not escape as the request's writer did.
      for (bool quoted_ascii : {false, true}) forms.push_back(json_escaped(written, quoted_ascii));
    }
  }
  return forms;
}

void replace_all(std::string& text, std::string_view needle, std::string_view shown) {
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos)) {
    text.replace(pos, needle.size(), shown);
    pos += shown.size();
  }
}

}  // namespace

std::string without_secrets(std::string text, const std::vector<std::string>& secrets,
                            std::string_view shown) {
  std::vector<std::string> forms;
  for (const auto& secret : secrets) {
    if (trim_unicode_white_space(secret).empty()) continue;
    for (auto& f : written_forms(secret)) forms.push_back(std::move(f));
  }
  // Longest first: a shorter form inside a longer one would leave the longer one's rest.
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  for (const auto& f : forms) replace_all(text, f, shown);
  return text;
}

}  // namespace qd
