#pragma once
// Standard Base64 with "=" padding on one line.
#include <string>
#include <string_view>

namespace qd {

std::string encode_base64(std::string_view bytes);

}  // namespace qd
