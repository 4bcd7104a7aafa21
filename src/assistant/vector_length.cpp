#include "assistant/vector_length.hpp"

#include <algorithm>
#include <string>

namespace qd {

namespace {

struct LengthQueries {
  const char* any;
  const char* same;
};

LengthQueries queries(VectorTable table) {
  if (table == VectorTable::Messages)
    return {
        "SELECT EXISTS(SELECT 1 FROM message_vectors WHERE message_id <> ?1 AND "
        "length(embedding) > 0)",
        "SELECT EXISTS(SELECT 1 FROM message_vectors WHERE message_id <> ?1 AND "
        "length(embedding) = ?2)"};
  return {"SELECT EXISTS(SELECT 1 FROM memories WHERE id <> ?1 AND length(embedding) > 0)",
          "SELECT EXISTS(SELECT 1 FROM memories WHERE id <> ?1 AND length(embedding) = ?2)"};
}

}  // namespace

Result<void> check_vector_length(sql::Connection& c, VectorTable table, std::int64_t id,
                                 std::size_t length, std::span<const std::size_t> model_lengths) {
  if (length == 0 ||
      std::find(model_lengths.begin(), model_lengths.end(), length) != model_lengths.end())
    return {};
  const LengthQueries q = queries(table);
  QD_TRY_ASSIGN(const std::int64_t any, c.query_scalar<std::int64_t>(q.any, {id}));
  if (any == 0) return {};
  QD_TRY_ASSIGN(const std::int64_t same,
                c.query_scalar<std::int64_t>(q.same, {id, static_cast<std::int64_t>(4 * length)}));
  if (same != 0) return {};
  return AppError::other("refusing a vector of length " + std::to_string(length) +
                         ": no stored vector and no embedding model has that length");
}

}  // namespace qd
