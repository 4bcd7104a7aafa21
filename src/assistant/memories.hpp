#pragma once
// The assistant's memories: short facts (category, subject, text, source) that the page
// extracts from mail and hands to the model as grounding, with their embedding vectors.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assistant/vector_length.hpp"
#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "store/row_readers.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct MemoryDto {
  std::int64_t id = 0;
  std::string category;
  std::string subject;
  std::string text;
  std::string source;
};

}  // namespace qd

QD_RECORD(qd::MemoryDto, "MemoryDto",
          {field("id", &MemoryDto::id), field("category", &MemoryDto::category),
           field("subject", &MemoryDto::subject), field("text", &MemoryDto::text),
           field("source", &MemoryDto::source)})

namespace qd {

// By category (bytes), then subject ignoring ASCII case, then newest first; unreadable rows
// are left out.
Result<std::vector<MemoryDto>> list_memories(sql::Connection& c);

// Adds each item with its four texts trimmed of white space; an item whose text is blank is
// passed over, one whose subject and text another memory already has adds nothing. Returns
// how many were added; on a failure the ones before it stay.
Result<std::int64_t> save_memories(sql::Connection& c, const std::vector<MemoryIn>& items);

Result<void> delete_memory(sql::Connection& c, std::int64_t id);

// New (trimmed) subject and text; the memory loses its vector and is embedded again.
Result<void> update_memory(sql::Connection& c, std::int64_t id, const std::string& subject,
                           const std::string& text);

// Refuses a vector whose length is not the current model's, or one holding a value that is not
// finite, as set_message_embedding does.
Result<void> set_memory_embedding(sql::Connection& c, std::int64_t id,
                                  std::span<const float> vector, ModelLength model);

// Every memory without a vector of the current model, as "subject — text".
Result<std::vector<IdTextRow>> memories_needing_embedding(sql::Connection& c, ModelLength model);

// The k memories closest to the query vector, best first (vector_search.hpp).
Result<std::vector<MemoryDto>> search_memories(sql::Connection& c, std::span<const float> query,
                                               std::uint64_t k);

// The queue entries the page embeds, as [id, text] pairs.
std::vector<std::pair<std::int64_t, std::string>> embedding_queue(
    const std::vector<IdTextRow>& rows);

}  // namespace qd
