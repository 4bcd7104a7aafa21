#include "lib/f32_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qd {

OJson f32_json(float f) {
  if (!std::isfinite(f)) return OJson(nullptr);
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  if (ec != std::errc()) return OJson(static_cast<double>(f));
  return OJson(std::strtod(std::string(buf, end).c_str(), nullptr));
}

}  // namespace qd
