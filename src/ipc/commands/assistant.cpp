// The assistant's draft records, memories, embeddings and vector searches: each argument
// struct beside its body; the work is in the assistant room.
#include "assistant/memories.hpp"
#include "assistant/message_vectors.hpp"
#include "assistant/tolvin_drafts.hpp"
#include "assistant/tolvin_stats.hpp"
#include "integrations/llm/embeddings.hpp"
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"

namespace qd::ipc {

namespace {

// Binds the assistant's store commands: draft records and their statistics, memories, and the
// embeddings of memories and messages. All are sync and work through inv.conn(), with no model
// call made here. The embedding commands first read the chosen embedding length and pass it on
// with the query or the vector, so listing what needs a vector, storing one and counting progress
// go by the same choice. The two vector searches take only the query and the number k.
struct FinalizeDraft {
  std::int64_t id = 0;
  std::string final_text;
  bool inserted = false;
  static constexpr auto args() {
    // The keys are camel case where the members are not: finalText fills final_text. The key is
    // what callers depend on.
    return std::tuple{arg("id", &FinalizeDraft::id), arg("finalText", &FinalizeDraft::final_text),
                      arg("inserted", &FinalizeDraft::inserted)};
  }
};

struct Corrections {
  // Signed, so a negative number can reach tolvin_corrections; the limit in QueueLimit is unsigned
  // and cannot be negative.
  std::int64_t limit = 0;
  static constexpr auto args() { return std::tuple{arg("limit", &Corrections::limit)}; }
};

struct SaveMemories {
  std::vector<MemoryIn> items;
  static constexpr auto args() { return std::tuple{arg("items", &SaveMemories::items)}; }
};

struct UpdateMemory {
  std::int64_t id = 0;
  std::string subject;
  std::string text;
  static constexpr auto args() {
    return std::tuple{arg("id", &UpdateMemory::id), arg("subject", &UpdateMemory::subject),
                      arg("text", &UpdateMemory::text)};
  }
};

struct SetEmbedding {
  std::int64_t id = 0;
  // Elements are 32-bit floats, so a number sent with more digits is rounded to the nearest float:
  // 0.1 is held as about 0.100000001.
  std::vector<float> vector;
  static constexpr auto args() {
    return std::tuple{arg("id", &SetEmbedding::id), arg("vector", &SetEmbedding::vector)};
  }
};

struct VectorQuery {
  std::vector<float> query;
  // Unsigned, matching the Count kind of the command table: 0 is a valid value and a negative
  // number is not.
  std::uint64_t k = 0;
  static constexpr auto args() {
    return std::tuple{arg("query", &VectorQuery::query), arg("k", &VectorQuery::k)};
  }
};

struct QueueLimit {
  std::uint64_t limit = 0;
  static constexpr auto args() { return std::tuple{arg("limit", &QueueLimit::limit)}; }
};

}  // namespace

void bind_assistant_commands(BodyRegistry& r) {
  r.sync<Input<TolvinDraftInput>>("record_tolvin_draft",
                                  [](Invocation& inv, const Input<TolvinDraftInput>& a) {
                                    return record_tolvin_draft(inv.conn(), a.input);
                                  });
  r.sync<FinalizeDraft>("finalize_tolvin_draft",
                        [](Invocation& inv, const FinalizeDraft& a) -> Result<void> {
                          // QD_TRY passes on only a failure; on success the command answers with
                          // no value.
                          QD_TRY(finalize_tolvin_draft(inv.conn(), a.id, a.final_text, a.inserted));
                          return {};
                        });
  r.sync<Corrections>("tolvin_corrections", [](Invocation& inv, const Corrections& a) {
    return tolvin_corrections(inv.conn(), a.limit);
  });
  r.sync("tolvin_stats", [](Invocation& inv) { return tolvin_stats(inv.conn()); });

  r.sync("list_memories", [](Invocation& inv) { return list_memories(inv.conn()); });
  r.sync<SaveMemories>("save_memories", [](Invocation& inv, const SaveMemories& a) {
    // The whole list goes over in one call, so how a failure part way through affects the other
    // items is settled in save_memories, not here.
    return save_memories(inv.conn(), a.items);
  });
  r.sync<ById>("delete_memory", [](Invocation& inv, const ById& a) -> Result<void> {
    QD_TRY(delete_memory(inv.conn(), a.id));
    return {};
  });
  r.sync<UpdateMemory>("update_memory", [](Invocation& inv, const UpdateMemory& a) -> Result<void> {
    QD_TRY(update_memory(inv.conn(), a.id, a.subject, a.text));
    return {};
  });
  r.sync<SetEmbedding>("set_memory_embedding",
                       [](Invocation& inv, const SetEmbedding& a) -> Result<void> {
                         // Read afresh on each call, so a changed choice counts from the next
                         // command. If it cannot be read, the command ends before the vector is
                         // stored.
                         QD_TRY_ASSIGN(const auto model, llm::chosen_embedding_length(inv.conn()));
                         return set_memory_embedding(inv.conn(), a.id, a.vector, model);
                       });
  r.sync("memories_needing_embedding",
         [](Invocation& inv) -> Result<std::vector<std::pair<std::int64_t, std::string>>> {
           QD_TRY_ASSIGN(const auto model, llm::chosen_embedding_length(inv.conn()));
           // The rows are picked against the choice just read. Both reads must succeed before
           // embedding_queue shapes them into pairs of a number and a text.
           QD_TRY_ASSIGN(auto rows, memories_needing_embedding(inv.conn(), model));
           return embedding_queue(rows);
         });
  r.sync<VectorQuery>("search_memories", [](Invocation& inv, const VectorQuery& a) {
    // Unlike the embedding commands around it, this one does not read the chosen length;
    // search_memories gets just the query vector and k.
    return search_memories(inv.conn(), a.query, a.k);
  });

  r.sync<QueueLimit>(
      "messages_needing_embedding",
      [](Invocation& inv,
         const QueueLimit& a) -> Result<std::vector<std::pair<std::int64_t, std::string>>> {
        QD_TRY_ASSIGN(const auto model, llm::chosen_embedding_length(inv.conn()));
        // The message queue takes a limit from the caller, which the memory queue does not have.
        // The rest follows the same path: read the choice, pick rows, shape them into pairs.
        QD_TRY_ASSIGN(auto rows, messages_needing_embedding(inv.conn(), a.limit, model));
        return embedding_queue(rows);
      });
  r.sync<SetEmbedding>("set_message_embedding",
                       [](Invocation& inv, const SetEmbedding& a) -> Result<void> {
                         QD_TRY_ASSIGN(const auto model, llm::chosen_embedding_length(inv.conn()));
                         // Shares SetEmbedding with the memory command, but the id is a message's
                         // here. The same number sent to the wrong one of the two commands
                         // addresses a different record.
                         return set_message_embedding(inv.conn(), a.id, a.vector, model);
                       });
  r.sync("embedding_progress",
         [](Invocation& inv) -> Result<std::pair<std::int64_t, std::int64_t>> {
           QD_TRY_ASSIGN(const auto model, llm::chosen_embedding_length(inv.conn()));
           // The answer is a pair of bare integers, so their meaning rests on their order, which
           // embedding_progress sets.
           return embedding_progress(inv.conn(), model);
         });
  r.sync<VectorQuery>("search_messages_vector", [](Invocation& inv, const VectorQuery& a) {
    return search_messages_vector(inv.conn(), a.query, a.k);
  });
}

}  // namespace qd::ipc
