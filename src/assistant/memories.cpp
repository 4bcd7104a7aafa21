/*
 * Stores short facts as table rows and finds them again by vector similarity. A new row has no
 * vector yet: memories_needing_embedding lists it as text, embedding_queue turns the list into
 * pairs, and set_memory_embedding writes the vector back. Changing a row's text clears its vector,
 * which puts the row on that list again. A search hands search_vectors the table's statements and
 * a loader by id.
 */
#include "assistant/memories.hpp"

#include "assistant/embedding_blob.hpp"
#include "assistant/vector_search.hpp"
#include "lib/text_trim.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

// The alias gives the COALESCE expression the name of MemoryDto's field; a NULL source becomes an
// empty string.
constexpr std::string_view kMemoryColumns =
    "id, category, subject, text, COALESCE(source,'') AS source";

// Nothing hides a memory from a search, so the eligible statements select the same rows as the
// stored ones.
const VectorSource kMemoryVectors{
    .table = "memories",
    .stored = "SELECT id, embedding FROM memories WHERE embedding IS NOT NULL",
    .one = "SELECT embedding FROM memories WHERE id = ?1 AND embedding IS NOT NULL",
    .eligible = "SELECT id, embedding FROM memories WHERE embedding IS NOT NULL ORDER BY id",
    .eligible_one = "SELECT embedding FROM memories WHERE id = ?1 AND embedding IS NOT NULL",
};

// An id without a row gives an empty optional, not an error.
Result<std::optional<MemoryDto>> memory_by_id(sql::Connection& c, std::int64_t id) {
  QD_TRY_ASSIGN(auto rows, c.query_map_readable("SELECT " + std::string(kMemoryColumns) +
                                                    " FROM memories WHERE id = ?1",
                                                {id}, sql::record_reader<MemoryDto>()));
  if (rows.empty()) return std::optional<MemoryDto>{};
  return std::optional<MemoryDto>(std::move(rows.front()));
}

}  // namespace

Result<std::vector<MemoryDto>> list_memories(sql::Connection& c) {
  return c.query_map_readable("SELECT " + std::string(kMemoryColumns) +
                                  " FROM memories ORDER BY category, subject COLLATE NOCASE, "
                                  "id DESC",
                              {}, sql::record_reader<MemoryDto>());
}

Result<std::int64_t> save_memories(sql::Connection& c, const std::vector<MemoryIn>& items) {
  std::int64_t added = 0;
  for (const MemoryIn& m : items) {
    // Trimmed before the insert, so texts that differ only in outer white space meet as
    // duplicates.
    std::string text = trim_unicode_white_space(m.text);
    if (text.empty()) continue;
    // An ignored duplicate counts 0 changed rows: a new item, a blank one and a repeat of the
    // first together return 1.
    QD_TRY_ASSIGN(
        const std::int64_t n,
        c.execute("INSERT OR IGNORE INTO memories (category, subject, text, source) "
                  "VALUES (?1,?2,?3,?4)",
                  {trim_unicode_white_space(m.category), trim_unicode_white_space(m.subject),
                   std::move(text), trim_unicode_white_space(m.source)}));
    added += n;
  }
  return added;
}

Result<void> delete_memory(sql::Connection& c, std::int64_t id) {
  QD_TRY(c.execute("DELETE FROM memories WHERE id=?1", {id}));
  return {};
}

Result<void> update_memory(sql::Connection& c, std::int64_t id, const std::string& subject,
                           const std::string& text) {
  // The vector is cleared in the statement that changes the text, so an old vector never stands
  // beside new text.
  QD_TRY(c.execute("UPDATE memories SET subject=?1, text=?2, embedding=NULL WHERE id=?3",
                   {trim_unicode_white_space(subject), trim_unicode_white_space(text), id}));
  return {};
}

Result<void> set_memory_embedding(sql::Connection& c, std::int64_t id,
                                  std::span<const float> vector, ModelLength model) {
  // Both checks come before the write, so a refused vector leaves the stored one as it was.
  QD_TRY(check_vector_length(vector.size(), model));
  QD_TRY_ASSIGN(sql::Blob blob, storable_embedding(vector));
  QD_TRY(c.execute("UPDATE memories SET embedding=?1 WHERE id=?2", {std::move(blob), id}));
  return {};
}

Result<std::vector<IdTextRow>> memories_needing_embedding(sql::Connection& c, ModelLength model) {
  // SQLite's length() of a BLOB counts bytes, 4 per element, so a vector of 768 elements has
  // length 3072.
  return c.query_map_readable(
      "SELECT id, subject || ' — ' || text AS text FROM memories WHERE embedding IS NULL OR "
      "length(embedding) <> ?1",
      {counted_bytes(model)}, sql::record_reader<IdTextRow>());
}

Result<std::vector<MemoryDto>> search_memories(sql::Connection& c, std::span<const float> query,
                                               std::uint64_t k) {
  return search_vectors<MemoryDto>(c, kMemoryVectors, query, k, memory_by_id);
}

std::vector<std::pair<std::int64_t, std::string>> embedding_queue(
    const std::vector<IdTextRow>& rows) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  out.reserve(rows.size());
  for (const IdTextRow& r : rows) out.emplace_back(r.id, r.text);
  return out;
}

}  // namespace qd
