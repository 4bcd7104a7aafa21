#pragma once
// Keeping a request's secrets (password, tokens, keys) out of the texts its answer brings
// back: a service that echoes the request in its error would otherwise put them into error
// messages and the debug log.
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// Every written form of each secret replaced by `shown`: as sent, escaped as a JSON string
// (also twice, for an error quoting the request's JSON inside its own, with "/" escaped or
// not, non-ASCII as is or as \u escapes) and percent-encoded. A blank secret hides nothing.
std::string without_secrets(std::string text, const std::vector<std::string>& secrets,
                            std::string_view shown = "[hidden]");

}  // namespace qd
