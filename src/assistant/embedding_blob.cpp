/*
 * Converts float vectors to and from a byte form that does not depend on the machine's byte order,
 * since the bytes are split off and joined by shifts.
 */
#include "assistant/embedding_blob.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qd {

sql::Blob embedding_to_blob(std::span<const float> v) {
  sql::Blob out;
  out.reserve(v.size() * 4);
  for (float f : v) {
    const auto u = std::bit_cast<std::uint32_t>(f);
    // Lowest byte first: 1.0f has the bits 0x3F800000 and is written as 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(u >> shift));
  }
  return out;
}

Result<sql::Blob> storable_embedding(std::span<const float> v) {
  if (!std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); }))
    return AppError::other("the vector holds a value that is not a finite number");
  return embedding_to_blob(v);
}

std::vector<float> blob_to_embedding(std::span<const std::uint8_t> blob) {
  std::vector<float> out(blob.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t* b = blob.data() + 4 * i;
    // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a high byte
    // shifted by 24 could reach the sign bit.
    const std::uint32_t u = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                            std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    out[i] = std::bit_cast<float>(u);
  }
  return out;
}

}  // namespace qd
