// The assistant's store commands through the dispatcher: argument decoding and the shapes the
// page reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "ipc/command_harness.hpp"
#include "platform/credentials.hpp"

namespace qd {
namespace {

using nlohmann::json;

// Each test gets its own fixture and so its own store, which is why the tests can name the first
// saved rows as ids 1 and 2. Everything but add_messages goes through the dispatcher as JSON.
class AssistantCommands : public ::testing::Test {
 protected:
  // The provider whose embedding model counts.
  void choose(const std::string& provider) {
    // Written through the same command the page uses. The choice takes effect with the next
    // command, so a test can switch models halfway, as EmbeddingsOfTwoModelsInTurn does.
    h_.ok("set_setting", {{"key", "ai_provider"}, {"value", provider}});
  }
  // A vector of `length` numbers starting with `head`, zeros after it.
  static std::vector<float> vec(std::size_t length, std::vector<float> head) {
    // resize pads a short head and also cuts a long one: vec(768, {1, 0}) ends in 766 further
    // zeros, while vec(0, {1, 1}) is empty, which the refusal cases for length 0 rely on.
    head.resize(length, 0.0f);
    return head;
  }
  // Messages 1..n, the higher id the newer; the first two as the queue texts below read them.
  void add_messages(int n) {
    // Rows are inserted straight into the tables here. The ASSERT checks leave only this helper
    // when they fail, not the calling test.
    auto& c = h_.conn();
    ASSERT_TRUE(
        c.execute("INSERT INTO accounts (id, name, email) VALUES (1, 'Me', 'me@x.test')").ok());
    // Message 2 has an empty from_name and a NULL body, so its queue text has to fall back to the
    // address and end right after the colon.
    ASSERT_TRUE(c.execute("INSERT INTO messages (id, account_id, folder, uid, subject, from_name, "
                          "from_addr, body_text, date_ts) VALUES (1, 1, 'INBOX', 5, 'Tiles', "
                          "'Anna', 'anna@x.test', 'Price?', 100), (2, 1, 'INBOX', 6, 'Grout', '', "
                          "'bob@x.test', NULL, 200)")
                    .ok());
    // The dates go on from 100 and 200 as 100 * id, so newest first is also highest id first. The
    // uid is the id too: from n = 5 on a row would share uid 5 with message 1. The tests ask for 4
    // at most.
    for (int id = 3; id <= n; ++id)
      ASSERT_TRUE(c.execute("INSERT INTO messages (id, account_id, folder, uid, from_addr, "
                            "date_ts) VALUES (?1, 1, 'INBOX', ?1, 'cy@x.test', ?2)",
                            {std::int64_t{id}, std::int64_t{100 * id}})
                      .ok());
    // The direct use of the connection ends here, before the test goes on with commands.
    h_.release();
  }

  test::CommandHarness h_{make_memory_store()};
};

// Answers are compared as dumped text, which pins the order of the keys and the printed form of
// the numbers as well as the values.
TEST_F(AssistantCommands, DraftRecordsRoundTrip) {
  const json input = {{"account_id", nullptr},
                      {"kind", "reply"},
                      {"provider", "openai"},
                      {"model", "gpt"},
                      {"prompt", ""},
                      {"thread_text", "t"},
                      {"draft_text", "Dear Anna, the tiles ship Monday."}};
  // The id comes back as a number and is handed on unchanged to finalize_tolvin_draft, which adds
  // the final text to the same record.
  const auto id = h_.ok("record_tolvin_draft", {{"input", input}});
  ASSERT_TRUE(id.is_number_integer());
  EXPECT_EQ(
      h_.ok("finalize_tolvin_draft",
            {{"id", id}, {"finalText", "Dear Anna, the tiles ship Tuesday."}, {"inserted", true}}),
      nullptr);
  EXPECT_EQ(h_.ok("tolvin_corrections", {{"limit", 5}}).dump(),
            R"([{"kind":"reply","prompt":"","draft":"Dear Anna, the tiles ship Monday.",)"
            R"("final_text":"Dear Anna, the tiles ship Tuesday."}])");
  // The two texts share 5 of their 7 distinct words, and 5/7 prints as 0.7142857142857143. With
  // one draft the recent and overall figures are equal, and with nothing earlier to compare,
  // prev_score is 0.0.
  EXPECT_EQ(h_.ok("tolvin_stats").dump(),
            R"({"drafts":1,"edited":1,"avg_alignment":0.7142857142857143,)"
            R"("recent_alignment":0.7142857142857143,"recent_score":8.8,"prev_score":0.0,)"
            R"("avg_score":8.8,"target_score":6.0})");

  // A missing text field of the record, and a missing limit, are argument errors.
  json partial = input;
  partial.erase("draft_text");
  // call hands back the failure for inspection. The text must name both the argument and the
  // command, so that the page's caller can tell which one was wrong.
  const auto bad = h_.call("record_tolvin_draft", {{"input", partial}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("invalid args `input` for command `record_tolvin_draft`"),
            std::string::npos)
      << bad.error;
  EXPECT_NE(h_.call("tolvin_corrections").error.find("missing required key limit"),
            std::string::npos);
}

TEST_F(AssistantCommands, MemoriesAndTheirShapes) {
  // A provider with an embedding model has to be chosen before set_memory_embedding can store
  // anything; this one takes vectors of 768 numbers.
  choose("gemini");
  EXPECT_EQ(h_.ok("save_memories", {{"items",
                                     {{{"category", "fact"},
                                       {"subject", "Adler"},
                                       {"text", "pays late"},
                                       {"source", "mail"}}}}}),
            1);
  EXPECT_EQ(h_.ok("list_memories").dump(),
            R"([{"id":1,"category":"fact","subject":"Adler","text":"pays late","source":"mail"}])");
  // The text to embed joins subject and text with a dash. The row is a bare [id, text] pair, not
  // an object.
  EXPECT_EQ(h_.ok("memories_needing_embedding").dump(), "[[1,\"Adler \u2014 pays late\"]]");
  EXPECT_EQ(h_.ok("set_memory_embedding", {{"id", 1}, {"vector", vec(768, {0.5, -1, 2})}}),
            nullptr);
  // The stored vector begins 0.5, -1, 2 and the query 1, 0, 1: their product is 0.5 + 0 + 2 = 2.5,
  // a positive likeness, so the memory is found.
  EXPECT_EQ(h_.ok("search_memories", {{"query", vec(768, {1, 0, 1})}, {"k", 5}}).dump(),
            R"([{"id":1,"category":"fact","subject":"Adler","text":"pays late","source":"mail"}])");
  // A query of zeros has no direction to compare, and the answer is an empty list, not an error.
  EXPECT_EQ(h_.ok("search_memories", {{"query", vec(768, {})}, {"k", 5}}), OJson::array());
  EXPECT_EQ(h_.ok("update_memory", {{"id", 1}, {"subject", "Adler"}, {"text", "pays on time"}}),
            nullptr);
  // The new text makes the stored vector outdated, so the memory is back in the queue.
  EXPECT_EQ(h_.ok("memories_needing_embedding").size(), 1u);
  EXPECT_EQ(h_.ok("delete_memory", {{"id", 1}}), nullptr);
  EXPECT_EQ(h_.ok("list_memories"), OJson::array());
}

// No provider is chosen and no rows exist here, yet the errors speak of the argument's type:
// decoding fails before the model or the tables matter.
TEST_F(AssistantCommands, VectorArgumentsAreCheckedBeforeTheStore) {
  struct Case {
    const char* cmd;
    json args;
    const char* error;
  };
  // In order: a wrong element inside the list, a number in place of the list, a negative count,
  // and a fraction where a whole number is needed.
  const Case cases[] = {
      {"set_message_embedding", {{"id", 1}, {"vector", {1, "2"}}}, "invalid type: string"},
      {"set_message_embedding", {{"id", 1}, {"vector", 3}}, "expected a sequence"},
      {"search_messages_vector", {{"query", {1}}, {"k", -1}}, "invalid value: integer `-1`"},
      {"messages_needing_embedding", {{"limit", 1.5}}, "invalid type: floating point"},
  };
  for (const Case& c : cases) {
    const auto a = h_.call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    // Only a part of the text is looked for, as the full message also names the argument and
    // command.
    EXPECT_NE(a.error.find(c.error), std::string::npos) << c.cmd << ": " << a.error;
  }
}

TEST_F(AssistantCommands, MessageEmbeddingsAndSearch) {
  add_messages(2);
  choose("gemini");
  // The pair is the number embedded, then the number of all messages.
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[0,2]");
  // The limit is 2^64 - 1, more than a signed 64-bit integer holds. It must mean no cut, not turn
  // negative. Message 2 comes first with its later date, 200 against 100.
  EXPECT_EQ(h_.ok("messages_needing_embedding", {{"limit", 18446744073709551615ull}}).dump(),
            "[[2,\"Grout \u2014 bob@x.test: \"],[1,\"Tiles \u2014 Anna: Price?\"]]");
  EXPECT_EQ(h_.ok("set_message_embedding", {{"id", 1}, {"vector", vec(768, {1, 0})}}), nullptr);
  // A number past a float's range would be stored as an infinity: refused, nothing stored.
  for (const char* cmd : {"set_message_embedding", "set_memory_embedding"}) {
    // The vector becomes JSON first, because JSON numbers are doubles and can hold 1e39; a float
    // ends near 3.4e38.
    json huge_vector = vec(768, {0.6f});
    huge_vector[1] = 1e39;
    const auto huge = h_.call(cmd, {{"id", 2}, {"vector", huge_vector}});
    EXPECT_FALSE(huge.ok) << cmd;
    EXPECT_EQ(huge.error, "the vector holds a value that is not a finite number") << cmd;
  }
  // Only message 1 counts, so the refused vector for message 2 left no trace.
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[1,2]");
  EXPECT_EQ(h_.ok("set_message_embedding", {{"id", 2}, {"vector", vec(768, {0.6f, 0.8f})}}),
            nullptr);
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[2,2]");
  // Against the query 0, 1 message 1 (1, 0) scores 0 and message 2 (0.6, 0.8) scores 0.8, so k = 1
  // must give message 2.
  const auto hits = h_.ok("search_messages_vector", {{"query", vec(768, {0, 1})}, {"k", 1}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["id"], 2);
  EXPECT_EQ(hits[0]["subject"], "Grout");
  // An empty query finds nothing and is no error, whereas storing an empty vector is refused.
  EXPECT_EQ(h_.ok("search_messages_vector", {{"query", json::array()}, {"k", 3}}), OJson::array());
}

// Only the vectors of the chosen provider's embedding model count: after a change of model
// the former one's stay stored but are embedded again, left out of the progress and never
// found; a vector of another length than the model's is refused, in either table.
TEST_F(AssistantCommands, EmbeddingsOfTwoModelsInTurn) {
  add_messages(4);
  h_.ok("save_memories",
        {{"items",
          {{{"category", "fact"}, {"subject", "a"}, {"text", "1"}, {"source", ""}},
           {{"category", "fact"}, {"subject", "b"}, {"text", "2"}, {"source", ""}}}}});
  // The ids a queue command hands out, taken from the first element of each row.
  const auto queued = [&](const char* cmd) {
    std::vector<std::int64_t> ids;
    // The memory queue takes no arguments; the message queue requires its limit.
    const json args =
        std::string(cmd) == "messages_needing_embedding" ? json{{"limit", 10}} : json::object();
    for (const auto& row : h_.ok(cmd, args)) ids.push_back(row[0].get<std::int64_t>());
    // Messages come newest first; memories in no set order.
    if (std::string(cmd) == "memories_needing_embedding") std::sort(ids.begin(), ids.end());
    return ids;
  };
  // The query 1, 1 has a positive product with every vector that store writes, so what is missing
  // was left out for its model and not for its score. Sorting drops the ranking: only membership
  // is checked.
  const auto found = [&](std::size_t length) {
    std::vector<std::int64_t> ids;
    for (const auto& m :
         h_.ok("search_messages_vector", {{"query", vec(length, {1, 1})}, {"k", 10}}))
      ids.push_back(m["id"].get<std::int64_t>());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // Gives one string for either outcome, so a success and the exact refusal can be compared the
  // same way. The second number depends on the id: 0.5 for id 1, 2 for id 4.
  const auto store = [&](const char* cmd, int id, std::size_t length) {
    const auto a = h_.call(cmd, {{"id", id}, {"vector", vec(length, {1, 0.5f * float(id)})}});
    return a.ok ? std::string("stored") : a.error;
  };

  // No embedding model (the relay, the default): nothing can be stored.
  EXPECT_EQ(store("set_message_embedding", 1, 1536),
            "refusing a vector of length 1536: the chosen provider has no embedding model");

  choose("openai");
  for (int id : {1, 2, 3}) EXPECT_EQ(store("set_message_embedding", id, 1536), "stored");
  EXPECT_EQ(store("set_memory_embedding", 1, 1536), "stored");
  // Messages 1 to 3 have a vector of the 1,536 length, message 4 has none.
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[3,4]");
  EXPECT_EQ(queued("messages_needing_embedding"), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(queued("memories_needing_embedding"), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(found(1536), (std::vector<std::int64_t>{1, 2, 3}));

  // Gemini's model now: the vectors of 1,536 count as none.
  choose("gemini");
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[0,4]");
  EXPECT_EQ(queued("messages_needing_embedding"), (std::vector<std::int64_t>{4, 3, 2, 1}));
  EXPECT_EQ(queued("memories_needing_embedding"), (std::vector<std::int64_t>{1, 2}));
  struct Case {
    std::size_t length;
    const char* answer;
  };
  // The refused lengths include the former model's, one short of the right one, and an empty
  // vector. The accepted length stands last, so each table ends up with a vector of 768 for id 2.
  const Case cases[] = {
      {3, "refusing a vector of length 3: the embedding model's vectors have 768 numbers"},
      {1536, "refusing a vector of length 1536: the embedding model's vectors have 768 numbers"},
      {767, "refusing a vector of length 767: the embedding model's vectors have 768 numbers"},
      {0, "refusing a vector of length 0: the embedding model's vectors have 768 numbers"},
      {768, "stored"},
  };
  for (const char* cmd : {"set_message_embedding", "set_memory_embedding"})
    for (const auto& c : cases) EXPECT_EQ(store(cmd, 2, c.length), c.answer) << cmd;
  EXPECT_EQ(store("set_message_embedding", 4, 768), "stored");
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[2,4]");
  EXPECT_EQ(queued("messages_needing_embedding"), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(queued("memories_needing_embedding"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(found(768), (std::vector<std::int64_t>{2, 4}));

  // Back to OpenAI's: its vectors that were not replaced count again.
  choose("openai");
  // A message holds one vector at a time: storing 768 numbers for message 2 replaced its 1,536,
  // and message 4 never had any of that length. That leaves 1 and 3 counted and found, 4 and 2
  // queued.
  EXPECT_EQ(h_.ok("embedding_progress").dump(), "[2,4]");
  EXPECT_EQ(queued("messages_needing_embedding"), (std::vector<std::int64_t>{4, 2}));
  EXPECT_EQ(found(1536), (std::vector<std::int64_t>{1, 3}));
}

}  // namespace
}  // namespace qd
