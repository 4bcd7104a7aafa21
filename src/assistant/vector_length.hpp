#pragma once
// Which lengths a table of vectors takes. A vector is compared only with vectors of its own
// length, so one whose length nothing else stored has, and no embedding model gives, is
// never found again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

enum class VectorTable { Messages, Memories };

// A vector of `length` numbers for the row `id` is refused when the table's other vectors
// (empty ones aside) have none of that length and it is none of `model_lengths` (the lengths
// the embedding models give, so a change of provider may start a new length). The first
// vector of a table, and an empty vector, may have any length.
Result<void> check_vector_length(sql::Connection& c, VectorTable table, std::int64_t id,
                                 std::size_t length, std::span<const std::size_t> model_lengths);

}  // namespace qd
