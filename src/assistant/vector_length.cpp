/*
 * Turns the model's vector length into an error for a vector that doesn't match and into the byte
 * count of one that does.
 */
#include "assistant/vector_length.hpp"

#include <string>

namespace qd {

Result<void> check_vector_length(std::size_t length, ModelLength model) {
  if (model && length == *model) return {};
  const std::string refused = "refusing a vector of length " + std::to_string(length) + ": ";
  if (!model) return AppError::other(refused + "the chosen provider has no embedding model");
  return AppError::other(refused + "the embedding model's vectors have " + std::to_string(*model) +
                         " numbers");
}

std::int64_t counted_bytes(ModelLength model) {
  // Four bytes per number: 768 gives 3,072. No blob has length -1.
  return model ? static_cast<std::int64_t>(4 * *model) : -1;
}

}  // namespace qd
