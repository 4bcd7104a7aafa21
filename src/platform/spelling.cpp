#include "platform/spelling.hpp"

#include <algorithm>

namespace qd {

namespace {

// "ll" or "ll_CC" (letters only): what the spelling library names its dictionaries by.
bool plain_tag(const std::string& s) {
  if (s == "C" || s == "POSIX" || s.size() < 2) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> out;
  for (const auto& name : locale_names) {
    if (!plain_tag(name)) continue;
    // A bare language follows its regional form ("en" after "en_GB"): skip it then.
    bool covered = std::any_of(out.begin(), out.end(), [&](const std::string& have) {
      return have == name ||
             (name.find('_') == std::string::npos && have.rfind(name + "_", 0) == 0);
    });
    if (!covered) out.push_back(name);
  }
  if (out.empty()) out.emplace_back("en_US");
  return out;
}

}  // namespace qd
