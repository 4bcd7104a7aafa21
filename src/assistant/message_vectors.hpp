#pragma once
// The embedding vectors of messages, kept in the table message_vectors by message id (a
// message's vector goes with it); messages.embedding stays empty.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "assistant/vector_length.hpp"
#include "lib/result.hpp"
#include "store/message_record.hpp"
#include "store/row_readers.hpp"
#include "store/sqlite.hpp"

namespace qd {

// Up to `limit` messages of every folder without a vector of the current model (a former
// model's is done again), newest first, each as the text to embed: "subject — sender: body"
// (the first 1,600 characters of the plain-text body, else the snippet; the sender's name,
// else address).
Result<std::vector<IdTextRow>> messages_needing_embedding(sql::Connection& c, std::uint64_t limit,
                                                          ModelLength model);

// Stores (or replaces) the message's vector; an id that names no message changes nothing. A
// vector whose length is not the current model's (check_vector_length), or one holding a
// value that is not finite (storable_embedding), is refused.
Result<void> set_message_embedding(sql::Connection& c, std::int64_t id,
                                   std::span<const float> vector, ModelLength model);

// Messages with a vector of the current model, and all messages.
Result<std::pair<std::int64_t, std::int64_t>> embedding_progress(sql::Connection& c,
                                                                 ModelLength model);

// The k messages closest to the query vector, best first, snoozed ones left out.
Result<std::vector<MessageDto>> search_messages_vector(sql::Connection& c,
                                                       std::span<const float> query,
                                                       std::uint64_t k);

}  // namespace qd
