// Memories and the embedding queues: what is stored, listed and handed out to embed.
#include <gtest/gtest.h>

#include <limits>

#include "assistant/memories.hpp"
#include "assistant/message_vectors.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using Counts = std::pair<std::int64_t, std::int64_t>;

// The current embedding model's length in these tests.
constexpr std::size_t kModel = 2;

// Keeps the texts alone, in queue order, for tests where the ids don't matter.
std::vector<std::string> texts(const std::vector<IdTextRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.text);
  return out;
}

// Each helper takes the store's lock for its one call and gives it up on return. Tests that lock
// for themselves do so in a block of their own, which ends before the next helper is called.
class Memories : public ::testing::Test {
 protected:
  // Returns how many memories were added, or -1 on an error, a value no real count can have, so a
  // comparison after it fails too.
  std::int64_t save(const std::vector<MemoryIn>& items) {
    auto g = store_.lock();
    auto n = save_memories(*g, items);
    EXPECT_TRUE(n.ok()) << n.error().text;
    return n.ok() ? *n : -1;
  }
  std::vector<MemoryDto> list() {
    auto g = store_.lock();
    return *list_memories(*g);
  }
  std::vector<IdTextRow> queue() {
    auto g = store_.lock();
    // Only vectors of kModel numbers count as present, so the tests store vectors of two.
    return *memories_needing_embedding(*g, kModel);
  }

  test::MailStore store_;
};

TEST_F(Memories, SaveTrimsSkipsBlankTextsAndAddsEachSubjectAndTextOnce) {
  const std::vector<MemoryIn> items = {
      {" fact ", " Hotel Adler ", " pays in 30 days ", " mail 12 "},
      {"fact", "Hotel Adler", "pays in 30 days\u00a0", "another source"},  // same after trimming
      {"price", "", "tiles cost 12 EUR", ""},                              // empty subject
      {"  ", "Bauer", "prefers phone calls", ""},                          // blank category
      {"fact", "Empty", " \u3000\n\t", ""},                                // blank text
  };
  // Added are the first item, the one without a subject and the one without a category: 3 of 5.
  // The duplicate and the blank text are passed over without an error.
  EXPECT_EQ(save(items), 3);
  // Saving the same list again adds nothing, so a caller may repeat a save.
  EXPECT_EQ(save(items), 0);
  const auto all = list();
  ASSERT_EQ(all.size(), 3u);
  // Category in byte order (the blank one first), then subject.
  EXPECT_EQ(all[0].category, "");
  EXPECT_EQ(all[0].subject, "Bauer");
  EXPECT_EQ(all[1].category, "fact");
  EXPECT_EQ(all[1].subject, "Hotel Adler");
  EXPECT_EQ(all[1].text, "pays in 30 days");
  // The first one saved wins: the duplicate's \"another source\" does not replace it.
  EXPECT_EQ(all[1].source, "mail 12");
  EXPECT_EQ(all[2].category, "price");
  EXPECT_EQ(all[2].subject, "");
}

TEST_F(Memories, ListOrdersSubjectsIgnoringCaseAndNewestFirst) {
  save({{"fact", "b", "1", ""},
        {"fact", "A", "2", ""},
        {"fact", "a", "3", ""},
        {"Fact", "z", "4", ""}});
  std::vector<std::string> order;
  for (const auto& m : list()) order.push_back(m.category + "/" + m.subject + "/" + m.text);
  // \"Fact\" sorts before \"fact\" because F is the lower byte. Within \"fact\" the subjects \"A\"
  // and \"a\" tie when case is ignored, so the one saved later, text 3, comes first, and \"b\"
  // follows.
  EXPECT_EQ(order, (std::vector<std::string>{"Fact/z/4", "fact/a/3", "fact/A/2", "fact/b/1"}));
}

// In a new store the two memories get the ids 1 and 2, which the calls below use.
TEST_F(Memories, EditsAndVectorsMoveMemoriesInAndOutOfTheQueue) {
  save({{"fact", "Adler", "pays late", ""}, {"fact", "Bauer", "calls", ""}});
  EXPECT_EQ(texts(queue()),
            (std::vector<std::string>{"Adler \u2014 pays late", "Bauer \u2014 calls"}));
  {
    auto g = store_.lock();
    ASSERT_TRUE(set_memory_embedding(*g, 1, std::vector<float>{1, 2}, kModel).ok());
    ASSERT_TRUE(set_memory_embedding(*g, 2, std::vector<float>{3, 4}, kModel).ok());
    // No memory has the id 99. Storing for it still reports success, and so does the edit of 99
    // further down.
    ASSERT_TRUE(set_memory_embedding(*g, 99, std::vector<float>{1, 1}, kModel).ok());
  }
  EXPECT_TRUE(queue().empty());
  {
    auto g = store_.lock();
    // A changed text drops the memory's vector, which puts it back in the queue; the blanks around
    // both fields are trimmed as on saving.
    ASSERT_TRUE(update_memory(*g, 1, " Adler ", " pays on time\n").ok());
    ASSERT_TRUE(update_memory(*g, 99, "x", "y").ok());
    // Making it equal another memory is refused by the store.
    auto dup = update_memory(*g, 2, "Adler", "pays on time");
    ASSERT_FALSE(dup.ok());
    // rfind with position 0 matches only at the start, so this asks whether the text begins with
    // the store's own message.
    EXPECT_EQ(dup.error().text.rfind("UNIQUE constraint failed", 0), 0u) << dup.error().text;
  }
  // Memory 2 is absent: the refused edit left its vector in place.
  EXPECT_EQ(texts(queue()), (std::vector<std::string>{"Adler \u2014 pays on time"}));
  {
    auto g = store_.lock();
    ASSERT_TRUE(delete_memory(*g, 1).ok());
    // Deleting what is already gone succeeds as well.
    ASSERT_TRUE(delete_memory(*g, 1).ok());
  }
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(Memories, AnUnreadableMemoryIsLeftOutOfTheList) {
  save({{"fact", "a", "1", ""}, {"fact", "b", "2", ""}});
  // A blob in the text column cannot be read as a string. That costs the list this one row, not
  // the whole answer.
  store_.exec("UPDATE memories SET text = x'00ff' WHERE id = 1");
  const auto all = list();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, 2);
}

// Messages belong to an account, so one is added before each test.
class MessageQueue : public ::testing::Test {
 protected:
  void SetUp() override { store_.add_account(); }
  std::vector<IdTextRow> queue(std::uint64_t limit) {
    auto g = store_.lock();
    auto q = messages_needing_embedding(*g, limit, kModel);
    EXPECT_TRUE(q.ok()) << q.error().text;
    return q.ok() ? *q : std::vector<IdTextRow>{};
  }
  std::pair<std::int64_t, std::int64_t> progress() {
    auto g = store_.lock();
    return *embedding_progress(*g, kModel);
  }
  test::MailStore store_;
};

// The queue text is built as subject, dash, sender, colon, body, and the separators stay even when
// all parts are empty.
TEST_F(MessageQueue, TextIsSubjectSenderAndBodyOrSnippet) {
  const std::string long_body = std::string(1599, 'x') + "\u00fc" + "cut here";
  struct Case {
    test::MailRow row;
    std::string text;
  };
  // An empty name falls back to the address and an empty body to the snippet.
  const std::vector<Case> cases = {
      {{.subject = "Quote",
        .from_name = "Anna",
        .from_addr = "a@x.test",
        .snippet = "snip",
        .body_text = "Body"},
       "Quote \u2014 Anna: Body"},
      {{.subject = "Quote",
        .from_name = "",
        .from_addr = "a@x.test",
        .snippet = "snip",
        .body_text = ""},
       "Quote \u2014 a@x.test: snip"},
      {{.subject = "", .from_name = "", .from_addr = "", .snippet = "only snippet"},
       " \u2014 : only snippet"},
      {{.subject = "", .from_name = "", .from_addr = "", .snippet = ""}, " \u2014 : "},
      {{.subject = "Long", .from_name = "B", .body_text = long_body},
       "Long \u2014 B: " + std::string(1599, 'x') + "\u00fc"},
  };
  std::int64_t date = 1700000000;
  for (const auto& c : cases) {
    auto row = c.row;
    row.date_ts = date--;  // in the order listed, newest first
    store_.add(row);
  }
  // NULL subject and sender read as empty.
  store_.exec("UPDATE messages SET subject = NULL, from_addr = NULL WHERE id = 4");
  // The limit is above the number of cases, so no text is cut off the end of the queue, and got[i]
  // belongs to cases[i].
  const auto got = queue(100);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i].text, cases[i].text) << i;
}

// The ids follow the order of adding, 1 to 4, while the dates are set so that neither the id nor
// the folder explains the order expected.
TEST_F(MessageQueue, NewestFirstEveryFolderUntilEmbeddedAndCounted) {
  store_.add({.folder = "INBOX", .date_ts = 300});
  store_.add({.folder = "SENT", .date_ts = 500});
  store_.add({.folder = "Archive", .date_ts = 400});
  store_.add({.folder = "INBOX", .date_ts = 100});
  store_.exec("UPDATE messages SET date_ts = NULL WHERE id = 4");  // no date: last
  store_.exec(
      "INSERT INTO snoozed (account_id, folder, uid, until_ts) SELECT account_id, folder, "
      "uid, 1 FROM messages WHERE id = 1");  // snoozed ones are embedded too
  const auto ids = [&](std::uint64_t limit) {
    std::vector<std::int64_t> out;
    for (const auto& r : queue(limit)) out.push_back(r.id);
    return out;
  };
  // The dates 500, 400 and 300 belong to the ids 2, 3 and 1; id 4 has none.
  EXPECT_EQ(ids(10), (std::vector<std::int64_t>{2, 3, 1, 4}));
  EXPECT_EQ(ids(2), (std::vector<std::int64_t>{2, 3}));
  EXPECT_TRUE(ids(0).empty());
  EXPECT_EQ(ids(std::numeric_limits<std::uint64_t>::max()).size(), 4u);  // past INT64_MAX
  EXPECT_EQ(progress(), Counts(0, 4));

  {
    auto g = store_.lock();
    ASSERT_TRUE(set_message_embedding(*g, 3, std::vector<float>{1, 1}, kModel).ok());
    ASSERT_TRUE(set_message_embedding(*g, 2, std::vector<float>{0.5f, 0.5f}, kModel).ok());
    ASSERT_TRUE(
        set_message_embedding(*g, 2, std::vector<float>{0.25f, 1}, kModel).ok());  // replaced
    ASSERT_TRUE(
        set_message_embedding(*g, 77, std::vector<float>{1, 1}, kModel).ok());  // no such message
  }
  EXPECT_EQ(ids(10), (std::vector<std::int64_t>{1, 4}));
  // Message 2 was stored twice but has one row, and the vector for id 77 was accepted without
  // being kept, so 2 of 4 are counted.
  EXPECT_EQ(progress(), Counts(2, 4));
  // 0.25f is 0x3e800000 and 1.0f is 0x3f800000, both stored lowest byte first: the second vector
  // replaced the first.
  EXPECT_EQ(store_.text("SELECT hex(embedding) FROM message_vectors WHERE message_id = 2"),
            "0000803E0000803F");
  EXPECT_EQ(store_.text("SELECT typeof(embedding) FROM message_vectors WHERE message_id = 3"),
            "blob");
  // Vectors live in message_vectors; the embedding column of messages stays unwritten.
  EXPECT_EQ(store_.text("SELECT CAST(COUNT(*) AS TEXT) FROM messages WHERE embedding IS NOT NULL"),
            "0");

  // A deleted message takes its vector along.
  store_.exec("DELETE FROM messages WHERE id = 2");
  // Message 3 keeps its vector, and the total falls with the deleted message: 1 of 3.
  EXPECT_EQ(progress(), Counts(1, 3));
  EXPECT_EQ(store_.text("SELECT CAST(COUNT(*) AS TEXT) FROM message_vectors"), "1");
}

}  // namespace
}  // namespace qd
