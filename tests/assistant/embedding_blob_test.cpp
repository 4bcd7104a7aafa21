// The stored form of a vector: 4 little-endian bytes per single, no header.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "assistant/embedding_blob.hpp"

namespace qd {
namespace {

// 1.0f has the bits 0x3f800000 and -2.5f 0xc0200000, so lowest byte first they become 00 00 80 3f
// and 00 00 20 c0.
TEST(EmbeddingBlob, WritesLittleEndianSinglesWithoutHeader) {
  const std::vector<float> v = {1.0f, -2.5f, 0.0f};
  const sql::Blob expected = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0, 0, 0, 0, 0};
  EXPECT_EQ(embedding_to_blob(v), expected);
  EXPECT_TRUE(embedding_to_blob({}).empty());
}

TEST(EmbeddingBlob, ReadsWholeElementsAndIgnoresATrailingPart) {
  struct Case {
    std::size_t bytes;
    std::size_t floats;
  };
  const sql::Blob full = embedding_to_blob(std::vector<float>{0.5f, 3.0f, -1.0f});
  // 10 bytes hold two whole singles, and the 2 bytes left over are dropped; 3 bytes give an empty
  // vector, not an error.
  for (const Case c : {Case{0, 0}, Case{3, 0}, Case{4, 1}, Case{10, 2}, Case{12, 3}}) {
    const auto v = blob_to_embedding(std::span(full).first(c.bytes));
    ASSERT_EQ(v.size(), c.floats) << c.bytes;
    const float want[] = {0.5f, 3.0f, -1.0f};
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], want[i]);
  }
}

TEST(EmbeddingBlob, KeepsEveryBitThroughTheRoundTrip) {
  const std::vector<float> v = {std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::denorm_min(),
                                -0.0f,
                                1e-30f};
  const auto back = blob_to_embedding(embedding_to_blob(v));
  ASSERT_EQ(back.size(), v.size());
  // Bits are compared, not values: NaN is unequal even to itself, and -0.0f equals 0.0f, so ==
  // would fail on the one and miss a lost sign on the other.
  for (std::size_t i = 0; i < v.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(v[i])) << i;
}

}  // namespace
}  // namespace qd
