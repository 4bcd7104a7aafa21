#pragma once
// The program's own URI scheme, serving the embedded front end.
#include <webkit2/webkit2.h>

#include <optional>
#include <span>
#include <string>

namespace qd {

// Registers quordesk:// on the context, secure and CORS-enabled.
void register_app_scheme(WebKitWebContext* ctx);

// Decompresses one Brotli stream; none when it is damaged.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data);

}  // namespace qd
