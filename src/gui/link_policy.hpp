#pragma once
// Which followed links leave the program. A message body is drawn in a frame that runs no
// scripts, so the page never sees a click inside it: the window's navigation policy does.
// The frame itself never navigates; a web or mail address opens with the desktop.
#include <string_view>

namespace qd {

inline bool link_opens_outside(std::string_view uri) {
  const auto starts = [&](std::string_view scheme) {
    if (uri.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = uri[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return starts("http:") || starts("https:") || starts("mailto:");
}

}  // namespace qd
