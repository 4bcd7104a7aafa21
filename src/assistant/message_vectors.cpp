/*
 * Keeps one vector per message in a table of its own and searches messages by it.
 * messages_needing_embedding hands out the texts still to be embedded, set_message_embedding
 * stores the results, and embedding_progress counts how far this has come. All three tell a
 * current vector from a former model's by its length alone. Snoozed messages are embedded and
 * counted like others; just the search leaves them out, through the eligible statements.
 */
#include "assistant/message_vectors.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "assistant/embedding_blob.hpp"
#include "assistant/vector_search.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

// Expects the message under the alias m. A snooze is matched by account, folder and uid, not by
// message id.
constexpr std::string_view kNotSnoozed =
    "NOT EXISTS (SELECT 1 FROM snoozed s WHERE s.account_id = m.account_id AND "
    "s.folder = m.folder AND s.uid = m.uid)";

const std::string kEligible =
    "SELECT v.message_id, v.embedding FROM message_vectors v JOIN messages m ON "
    "m.id = v.message_id WHERE " +
    std::string(kNotSnoozed) + " ORDER BY v.message_id";
const std::string kEligibleOne =
    "SELECT v.embedding FROM message_vectors v JOIN messages m ON m.id = v.message_id WHERE "
    "v.message_id = ?1 AND " +
    std::string(kNotSnoozed);

// Must stay below kEligible and kEligibleOne: within one source file such objects are initialised
// from top to bottom, so placed higher it would read strings not yet constructed. The stored
// statements ignore snoozing, the eligible ones apply it.
const VectorSource kMessageVectors{
    .table = "message_vectors",
    .stored = "SELECT message_id, embedding FROM message_vectors",
    .one = "SELECT embedding FROM message_vectors WHERE message_id = ?1",
    .eligible = kEligible,
    .eligible_one = kEligibleOne,
};

const std::string kMessageById =
    std::string("SELECT ") + kMessageColumns + " FROM messages WHERE id = ?1";

// Loads a search hit by its id; an empty optional means no row came back.
Result<std::optional<MessageDto>> message_by_id(sql::Connection& c, std::int64_t id) {
  QD_TRY_ASSIGN(auto rows, c.query_map_readable(kMessageById, {id}, message_from_row));
  if (rows.empty()) return std::optional<MessageDto>{};
  return std::optional<MessageDto>(std::move(rows.front()));
}

}  // namespace

Result<std::vector<IdTextRow>> messages_needing_embedding(sql::Connection& c, std::uint64_t limit,
                                                          ModelLength model) {
  // A count past the signed range means "all"; SQLite's LIMIT is signed.
  const auto bound = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
  // Newest first through idx_msg_recent (missing dates last, as DESC puts them); the vector
  // check reads the small index of lengths, never the vectors.
  return c.query_map_readable(
      "SELECT id, COALESCE(subject,'') || ' — ' || COALESCE(NULLIF(from_name,''), from_addr, '') "
      "|| ': ' || COALESCE(NULLIF(substr(COALESCE(body_text,''),1,1600),''), "
      "COALESCE(snippet,'')) AS text FROM messages WHERE NOT EXISTS (SELECT 1 FROM "
      "message_vectors INDEXED BY idx_message_vectors_length WHERE message_id = messages.id "
      "AND length(embedding) = ?2) ORDER BY messages.date_ts IS NULL, messages.date_ts DESC "
      "LIMIT ?1",
      {bound, counted_bytes(model)}, sql::record_reader<IdTextRow>());
}

Result<void> set_message_embedding(sql::Connection& c, std::int64_t id,
                                   std::span<const float> vector, ModelLength model) {
  QD_TRY(check_vector_length(vector.size(), model));
  QD_TRY_ASSIGN(sql::Blob blob, storable_embedding(vector));
  // Selecting the id from messages makes an unknown id insert zero rows instead of leaving a
  // vector without a message. The WHERE also has a parsing role: without one, SQLite could take ON
  // CONFLICT after a SELECT for the ON of a join.
  QD_TRY(c.execute(
      "INSERT INTO message_vectors (message_id, embedding) SELECT id, ?1 FROM messages WHERE "
      "id = ?2 ON CONFLICT(message_id) DO UPDATE SET embedding = excluded.embedding",
      {std::move(blob), id}));
  return {};
}

Result<std::pair<std::int64_t, std::int64_t>> embedding_progress(sql::Connection& c,
                                                                 ModelLength model) {
  // Counted through the index of lengths, so the vectors themselves need not be read.
  QD_TRY_ASSIGN(const auto with,
                c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM message_vectors INDEXED BY "
                                             "idx_message_vectors_length WHERE "
                                             "length(embedding) = ?1",
                                             {counted_bytes(model)}));
  QD_TRY_ASSIGN(const auto all, c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages"));
  return std::pair{with, all};
}

Result<std::vector<MessageDto>> search_messages_vector(sql::Connection& c,
                                                       std::span<const float> query,
                                                       std::uint64_t k) {
  return search_vectors<MessageDto>(c, kMessageVectors, query, k, message_by_id);
}

}  // namespace qd
