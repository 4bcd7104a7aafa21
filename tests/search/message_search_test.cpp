#include "search/message_search.hpp"

#include <gtest/gtest.h>

#include "support/mail_store.hpp"
#include "support/search_index.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

// A message of the first account whose date follows its id.
void add_searchable(MailStore& store, std::int64_t id, std::string subject, std::string body) {
  store.add(
      {.subject = std::move(subject), .body_text = std::move(body), .date_ts = id * 100, .id = id});
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.add_account();
    const auto add = [&](std::int64_t id, std::string subject, std::string body) {
      add_searchable(store, id, std::move(subject), std::move(body));
    };
    add(1, "Invoice March 2024", "Please pay the invoice");
    add(2, "Re: invoice", "ab invoice ok");
    add(3, "50% discount", "only today");
    add(4, "500 units", "axb shipping");
    add(5, "Quote \"special\" offer", R"(see a_b and C:\temp\x)");
    add(6, "Été à Paris", "Größe der Straße");
    add(7, "Привет мир", "письмо");
    add(8, "東京タワー見学", "予定");
    store.add({.subject = "cc only", .cc = "carol@elsewhere.org", .date_ts = 900, .id = 9});
    auto g = store.lock();
    test::build_search_index(g.conn());
  }

  std::vector<std::int64_t> ids(std::string_view q, std::optional<std::int64_t> limit, bool ready) {
    auto g = store.lock();
    auto r = search_messages(g.conn(), q, limit, ready);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    std::vector<std::int64_t> out;
    if (r.ok())
      for (const auto& m : *r) out.push_back(m.id);
    return out;
  }

  MailStore store;
};

TEST_F(SearchTest, Cases) {
  using V = std::vector<std::int64_t>;
  struct Case {
    const char* query;
    bool ready;  // backfill completed
    V want;
  } cases[] = {
      {"", true, {}},
      {" \t\u3000 ", true, {}},
      {"invoice", true, {2, 1}},
      {"invoice", false, {2, 1}},
      {"INVOICE", true, {2, 1}},
      {"invoice march 2024", true, {1}},
      {"invoice march 2024", false, {1}},
      {"invoice\u00a0march", true, {1}},  // no-break space separates terms
      // A two-letter term sends the query to the pattern path; both terms must match.
      {"ab invoice", true, {2}},
      {"50%", true, {3}},
      {"50%", false, {3}},
      {"a_b", true, {5}},
      {"a_b", false, {5}},
      {"\"special\"", true, {5}},
      {"\"special\"", false, {5}},
      // The quote mark parts the word: "spe" and "cial" both occur in it.
      {"spe\"cial", true, {5}},
      {R"(C:\temp)", true, {5}},
      {R"(C:\temp)", false, {5}},
      {"Größe", true, {6}},
      {"Été", false, {6}},
      {"été", true, {6}},
      // Only the full-text index folds case beyond ASCII.
      {"привет", true, {7}},
      {"привет", false, {}},
      {"Привет", false, {7}},
      // Two characters (six bytes) are too short for the index; the pattern path finds them.
      {"東京", true, {8}},
      {"東京タ", true, {8}},
      {"carol@elsewhere", true, {9}},
      // The seventh term is ignored.
      {"invoice march 2024 please pay the zzzzz", true, {1}},
      {"invoice march 2024 please pay the zzzzz", false, {1}},
      {"invoice march 2024 please pay zzzzz", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + (c.ready ? " (index)" : " (pattern)"));
    EXPECT_EQ(ids(c.query, std::nullopt, c.ready), c.want);
  }
}

TEST_F(SearchTest, Limits) {
  for (std::int64_t i = 0; i < 120; ++i)
    store.add({.subject = "bulk letter", .date_ts = 10'000 + i});
  for (bool ready : {true, false}) {
    SCOPED_TRACE(ready);
    EXPECT_EQ(ids("bulk", std::nullopt, ready).size(), 100u);
    EXPECT_TRUE(ids("bulk", 0, ready).empty());
    EXPECT_TRUE(ids("bulk", -5, ready).empty());
    const auto three = ids("bulk", 3, ready);
    ASSERT_EQ(three.size(), 3u);
    auto g = store.lock();
    auto newest = g->query_scalar<std::int64_t>(
        "SELECT id FROM messages WHERE subject='bulk letter' ORDER BY date_ts DESC LIMIT 1");
    EXPECT_EQ(three[0], *newest);
  }
}

TEST_F(SearchTest, AnEmptyIndexAnswerIsNotRetriedByPattern) {
  // A message the index doesn't hold: the full-text answer stands.
  store.exec("DROP TRIGGER msg_fts_ai");
  store.add({.subject = "unindexed marmalade", .date_ts = 5});
  EXPECT_TRUE(ids("marmalade", std::nullopt, true).empty());
  EXPECT_EQ(ids("marmalade", std::nullopt, false).size(), 1u);
}

TEST_F(SearchTest, FailingIndexFallsBackToPatterns) {
  store.exec("DROP TRIGGER msg_fts_ai");
  store.exec("DROP TRIGGER msg_fts_ad");
  store.exec("DROP TRIGGER msg_fts_au");
  store.exec("DROP TABLE msg_fts");
  const auto before = store.log_lines().size();
  EXPECT_EQ(ids("invoice", std::nullopt, true), (std::vector<std::int64_t>{2, 1}));
  const auto lines = store.log_lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "fts search fell back to LIKE: no such table: msg_fts");
}

// A deep search's hits are listed with the matches whatever text the store holds of them,
// newest first, and a message is listed once.
TEST_F(SearchTest, DeepSearchHitsListedWhateverTheirText) {
  const auto other = store.add_account("other@example.com");
  // Headers only, as a deep search stores them: between rows 1 and 2 by date.
  store.add(
      {.folder = "Archive", .uid = 50, .subject = "Spring catalogue", .date_ts = 150, .id = 20});
  // Row 2's message again, in this account and in the other one, under a text that doesn't
  // match.
  store.add({.folder = "Archive", .uid = 51, .subject = "Copy", .date_ts = 200, .id = 21});
  store.add({.account_id = other, .uid = 52, .subject = "Copy", .date_ts = 200, .id = 22});
  store.exec("UPDATE messages SET message_id='<2@example.com>' WHERE id IN (21, 22)");
  // Rows without a Message-ID are each their own message.
  store.add({.folder = "Archive", .uid = 53, .subject = "Unnamed", .date_ts = 50, .id = 23});
  store.exec("UPDATE messages SET message_id=NULL WHERE id IN (1, 23)");
  using V = std::vector<std::int64_t>;
  struct Case {
    const char* query;
    std::optional<std::int64_t> limit;
    V hits, want;
  };
  for (const Case& c : {
           Case{"invoice", std::nullopt, {}, {2, 1}},
           Case{"invoice", std::nullopt, {20}, {2, 20, 1}},
           Case{"invoice", std::nullopt, {1, 20, 20}, {2, 20, 1}},
           Case{"invoice", std::nullopt, {999, 20}, {2, 20, 1}},
           Case{"invoice", std::nullopt, {21}, {2, 1}},
           Case{"invoice", std::nullopt, {22}, {2, 22, 1}},
           Case{"invoice", std::nullopt, {23}, {2, 1, 23}},
           Case{"nowhere", std::nullopt, {20, 23}, {20, 23}},
           // Beyond the store's limit, the hits are still listed.
           Case{"invoice", 1, {20}, {2, 20}},
       }) {
    for (bool ready : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << c.query << " " << c.hits.size() << " hits" << (ready ? ", index ready" : ""));
      auto g = store.lock();
      auto r = search_with_hits(g.conn(), c.query, c.limit, ready, c.hits);
      ASSERT_TRUE(r.ok()) << r.error().text;
      V got;
      for (const auto& m : *r) got.push_back(m.id);
      EXPECT_EQ(got, c.want);
    }
  }
}

// Quote marks keep their words together, in order, on every path of the search.
TEST(SearchPhrases, QuotedWordsMatchOnlyTogether) {
  MailStore store;
  store.add_account();
  const auto add = [&](std::int64_t id, std::string subject, std::string body) {
    add_searchable(store, id, std::move(subject), std::move(body));
  };
  add(1, "Ocean Blue paint", "tins in stock");
  add(2, "Blue ocean strategy", "chapter one");
  add(3, "Ocean freight", "the blue containers");
  add(4, "Paint order", "two tins of ocean blue, please");
  add(5, "ocean  blue", "two spaces between");
  {
    auto g = store.lock();
    test::build_search_index(g.conn());
  }
  using V = std::vector<std::int64_t>;
  struct Case {
    const char* query;
    V want;
  } cases[] = {
      {"ocean blue", {5, 4, 3, 2, 1}},
      {"\"ocean blue\"", {4, 1}},
      {"\"blue ocean\"", {2}},
      {"\"ocean blue\" tins", {4, 1}},
      {"paint \"ocean blue\" stock", {1}},
      {"\"ocean  blue\"", {4, 1}},
      {"\u201Cocean blue\u201D", {4, 1}},
      // Left open, the phrase runs to the end of the query.
      {"tins \"ocean blue", {4, 1}},
      {"\"ocean bl", {4, 1}},
      // Empty quotes add nothing; alone they are no search.
      {"ocean \"\" freight", {3}},
      {"\"\"", {}},
      {"\"", {}},
      // A short word inside a phrase; a short word beside one sends the query to the patterns.
      {"\"of ocean\"", {4}},
      {"\"ocean blue\" of", {4}},
  };
  for (bool ready : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.query) + (ready ? " (index)" : " (pattern)"));
      auto g = store.lock();
      auto r = search_messages(g.conn(), c.query, std::nullopt, ready);
      ASSERT_TRUE(r.ok()) << r.error().text;
      V got;
      for (const auto& m : *r) got.push_back(m.id);
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(SearchTerms, QuotingAndEscaping) {
  EXPECT_EQ(fts_match_expression({"invoice", "march", "2024"}),
            "\"invoice\" AND \"march\" AND \"2024\"");
  EXPECT_EQ(fts_match_expression({"say \"hi\""}), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(like_pattern(R"(a\%_b)"), R"(%a\\\%\_b%)");
  EXPECT_FALSE(search_uses_fts({"abc", "de"}, true));
  EXPECT_TRUE(search_uses_fts({"abc", "éèà"}, true));
  EXPECT_FALSE(search_uses_fts({"abc"}, false));
}

}  // namespace
}  // namespace qd
