#pragma once
// The stored form of an embedding vector: its elements as IEEE-754 singles, 4 little-endian
// bytes each, with no header; an empty vector is an empty BLOB.
#include <cstdint>
#include <span>
#include <vector>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

sql::Blob embedding_to_blob(std::span<const float> v);

// The stored form of a vector to keep: an infinity (a number beyond a float's range on the way
// in) or NaN would poison every comparison made with it, so it is refused.
Result<sql::Blob> storable_embedding(std::span<const float> v);

// Trailing bytes short of a whole element (up to three) are ignored.
std::vector<float> blob_to_embedding(std::span<const std::uint8_t> blob);

}  // namespace qd
