#pragma once
// The front end's build output, Brotli-compressed at build time.
#include <span>

#include "platform/assets.hpp"

namespace qd {

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace qd
