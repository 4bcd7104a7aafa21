// The assistant's store commands through the dispatcher: argument decoding and the shapes the
// page reads.
#include <gtest/gtest.h>

#include "ipc/command_harness.hpp"
#include "platform/credentials.hpp"

namespace qd {
namespace {

using nlohmann::json;

class AssistantCommands : public ::testing::Test {
 protected:
  test::CommandHarness h_{make_memory_store()};
};

TEST_F(AssistantCommands, DraftRecordsRoundTrip) {
  const json input = {{"account_id", nullptr},
                      {"kind", "reply"},
                      {"provider", "openai"},
                      {"model", "gpt"},
                      {"prompt", ""},
                      {"thread_text", "t"},
                      {"draft_text", "Dear Anna, the tiles ship Monday."}};
  const auto id = h_.ok("record_tolvin_draft", {{"input", input}});
  ASSERT_TRUE(id.is_number_integer());
  EXPECT_EQ(
      h_.ok("finalize_tolvin_draft",
            {{"id", id}, {"finalText", "Dear Anna, the tiles ship Tuesday."}, {"inserted", true}}),
      nullptr);
  EXPECT_EQ(h_.ok("tolvin_corrections", {{"limit", 5}}).dump(),
            R"([{"kind":"reply","prompt":"","draft":"Dear Anna, the tiles ship Monday.",)"
            R"("final_text":"Dear Anna, the tiles ship Tuesday."}])");
  EXPECT_EQ(h_.ok("tolvin_stats").dump(),
            R"({"drafts":1,"edited":1,"avg_alignment":0.7142857142857143,)"
            R"("recent_alignment":0.7142857142857143,"recent_score":8.8,"prev_score":0.0,)"
            R"("avg_score":8.8,"target_score":6.0})");

  // A missing text field of the record, and a missing limit, are argument errors.
  json partial = input;
  partial.erase("draft_text");
  const auto bad = h_.call("record_tolvin_draft", {{"input", partial}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("invalid args `input` for command `record_tolvin_draft`"),
            std::string::npos)
      << bad.error;
  EXPECT_NE(h_.call("tolvin_corrections").error.find("missing required key limit"),
            std::string::npos);
}

TEST_F(AssistantCommands, MemoriesAndTheirShapes) {
  EXPECT_EQ(h_.ok("save_memories", {{"items",
                                     {{{"category", "fact"},
                                       {"subject", "Adler"},
                                       {"text", "pays late"},
                                       {"source", "mail"}}}}}),
            1);
  EXPECT_EQ(h_.ok("list_memories").dump(),
            R"([{"id":1,"category":"fact","subject":"Adler","text":"pays late","source":"mail"}])");
  EXPECT_EQ(h_.ok("memories_needing_embedding").dump(), "[[1,\"Adler \u2014 pays late\"]]");
  EXPECT_EQ(h_.ok("set_memory_embedding", {{"id", 1}, {"vector", {0.5, -1, 2}}}), nullptr);
  EXPECT_EQ(h_.ok("search_memories", {{"query", {1, 0, 1}}, {"k", 5}}).dump(),
            R"([{"id":1,"category":"fact","subject":"Adler","text":"pays late","source":"mail"}])");
  EXPECT_EQ(h_.ok("search_memories", {{"query", {0, 0, 0}}, {"k", 5}}), OJson::array());
  EXPECT_EQ(h_.ok("update_memory", {{"id", 1}, {"subject", "Adler"}, {"text", "pays on time"}}),
            nullptr);
  EXPECT_EQ(h_.ok("memories_needing_embedding").size(), 1u);
  EXPECT_EQ(h_.ok("delete_memory", {{"id", 1}}), nullptr);
  EXPECT_EQ(h_.ok("list_memories"), OJson::array());
}

TEST_F(AssistantCommands, VectorArgumentsAreCheckedBeforeTheStore) {
  struct Case {
    const char* cmd;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"set_message_embedding", {{"id", 1}, {"vector", {1, "2"}}}, "invalid type: string"},
      {"set_message_embedding", {{"id", 1}, {"vector", 3}}, "expected a sequence"},
      {"search_messages_vector", {{"query", {1}}, {"k", -1}}, "invalid value: integer `-1`"},
      {"messages_needing_embedding", {{"limit", 1.5}}, "invalid type: floating point"},
  };
  for (const Case& c : cases) {
    const auto a = h_.call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_NE(a.error.find(c.error), std::string::npos) << c.cmd << ": " << a.error;
  }
}

TEST_F(AssistantCommands, MessageEmbeddingsAndSearch) {
  {
    auto& c = h_.conn();
    ASSERT_TRUE(
        c.execute("INSERT INTO accounts (id, name, email) VALUES (1, 'Me', 'me@x.test')").ok());
    ASSERT_TRUE(c.execute("INSERT INTO messages (id, account_id, folder, uid, subject, from_name, "
                          "from_addr, body_text, date_ts) VALUES (1, 1, 'INBOX', 5, 'Tiles', "
                          "'Anna', 'anna@x.test', 'Price?', 100), (2, 1, 'INBOX', 6, 'Grout', '', "
                          "'bob@x.test', NULL, 200)")
                    .ok());
    h_.release();
  }
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[0,2]");
  EXPECT_EQ(h_.ok("messages_needing_embedding", {{"limit", 18446744073709551615ull}}).dump(),
            "[[2,\"Grout \u2014 bob@x.test: \"],[1,\"Tiles \u2014 Anna: Price?\"]]");
  EXPECT_EQ(h_.ok("set_message_embedding", {{"id", 1}, {"vector", {1, 0}}}), nullptr);
  // A number past a float's range would be stored as an infinity: refused, nothing stored.
  for (const char* cmd : {"set_message_embedding", "set_memory_embedding"}) {
    const auto huge = h_.call(cmd, {{"id", 2}, {"vector", {0.6, 1e39}}});
    EXPECT_FALSE(huge.ok) << cmd;
    EXPECT_EQ(huge.error, "the vector holds a value that is not a finite number") << cmd;
  }
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[1,2]");
  EXPECT_EQ(h_.ok("set_message_embedding", {{"id", 2}, {"vector", {0.6, 0.8}}}), nullptr);
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[2,2]");
  const auto hits = h_.ok("search_messages_vector", {{"query", {0, 1}}, {"k", 1}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["id"], 2);
  EXPECT_EQ(hits[0]["subject"], "Grout");
  EXPECT_EQ(h_.ok("search_messages_vector", {{"query", json::array()}, {"k", 3}}), OJson::array());
}

// A vector is compared only with vectors of its own length: one whose length no stored vector
// has and no embedding model gives is refused, in either table. The first vector of a table,
// an empty one, a replacement of the table's only vector and a model's length always go in.
TEST_F(AssistantCommands, VectorLengthsBesideTheStoredOnes) {
  {
    auto& c = h_.conn();
    ASSERT_TRUE(
        c.execute("INSERT INTO accounts (id, name, email) VALUES (1, 'Me', 'me@x.test')").ok());
    for (int id = 1; id <= 4; ++id)
      ASSERT_TRUE(c.execute("INSERT INTO messages (id, account_id, folder, uid) VALUES (?1, 1, "
                            "'INBOX', ?1)",
                            {std::int64_t{id}})
                      .ok());
    h_.release();
  }
  for (int id = 1; id <= 4; ++id)
    h_.ok("save_memories", {{"items",
                             {{{"category", "fact"},
                               {"subject", "s"},
                               {"text", "t" + std::to_string(id)},
                               {"source", "mail"}}}}});
  struct Case {
    int id;
    std::size_t length;
    bool stored;
  };
  const Case cases[] = {
      {1, 3, true},      // the first of its table
      {1, 2, true},      // replaces the only one
      {2, 2, true},      // as long as one stored
      {3, 1, false},     // the batch of one-number vectors a provider sent
      {3, 1537, false},  // near a model's length is not one
      {3, 1536, true},   // OpenAI's model
      {4, 768, true},    // Gemini's, after a change of provider
      {4, 0, true},      // empty: no vector
  };
  for (const char* cmd : {"set_message_embedding", "set_memory_embedding"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(cmd) + " " + std::to_string(c.id) + " " + std::to_string(c.length));
      const auto a = h_.call(cmd, {{"id", c.id}, {"vector", std::vector<float>(c.length, 0.5f)}});
      EXPECT_EQ(a.ok, c.stored) << a.error;
      if (!c.stored) {
        EXPECT_EQ(a.error, "refusing a vector of length " + std::to_string(c.length) +
                               ": no stored vector and no embedding model has that length");
      }
    }
  }
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[4,4]");
}

}  // namespace
}  // namespace qd
