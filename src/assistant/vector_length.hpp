#pragma once
// Which stored vectors count. A vector is compared only with vectors of its own length, so
// only those of the current embedding model's length (the chosen provider's) can be found by
// a query the page computes now. A former model's vectors stay stored until they are
// replaced, but count as not embedded: they are queued again and left out of the progress.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "lib/result.hpp"

namespace qd {

// The current embedding model's vector length; none when the chosen provider has no embedding
// model, and then no vector counts.
using ModelLength = std::optional<std::size_t>;

// Refuses a vector whose length is not the current model's (an empty one included).
Result<void> check_vector_length(std::size_t length, ModelLength model);

// The byte length (SQL's length(embedding)) of a stored vector that counts; one that no
// vector has when there is no model.
std::int64_t counted_bytes(ModelLength model);

}  // namespace qd
