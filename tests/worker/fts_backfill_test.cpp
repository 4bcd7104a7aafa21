#include "worker/fts_backfill.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <map>
#include <set>

#include "platform/app.hpp"
#include "search/fts_index.hpp"
#include "search/message_search.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

struct Backfill {
  MailStore store;
  App app;
  std::atomic<bool> flag{false};
  std::vector<std::int64_t> cursors;  // after each batch

  Backfill() {
    store.add_account();
    app.manage(store.db());
  }

  FtsBackfillConfig config(std::int64_t batch = 2000) {
    FtsBackfillConfig c;
    c.initial_delay = std::chrono::milliseconds(0);
    c.pause = std::chrono::milliseconds(0);
    c.batch_size = batch;
    c.hold_target = std::chrono::milliseconds(0);  // fixed batches
    c.flag = &flag;
    c.after_batch = [this](std::int64_t cur) {
      cursors.push_back(cur);
      return true;
    };
    return c;
  }

  void run(FtsBackfillConfig c) {
    rt::asio::co_spawn(rt::io(), fts_backfill_task(app.db(), std::move(c)), rt::asio::use_future)
        .get();
  }

  // FTS5's own check of both indexes against the messages table.
  void expect_index_consistent() {
    auto g = store.lock();
    for (std::string t : {"msg_fts", "msg_words"}) {
      auto r = g->execute("INSERT INTO " + t + "(" + t + ", rank) VALUES('integrity-check', 1)");
      EXPECT_TRUE(r.ok()) << t << ": " << (r.ok() ? "" : r.error().text);
    }
  }

  std::int64_t indexed_rows() {
    auto g = store.lock();
    return g->query_scalar<std::int64_t>("SELECT COUNT(*) FROM msg_fts_docsize").value_or(-1);
  }

  std::int64_t trigger_count() {
    auto g = store.lock();
    return g
        ->query_scalar<std::int64_t>(
            "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name IN "
            "('msg_fts_ai','msg_fts_ad','msg_fts_au')")
        .value_or(-1);
  }

  std::set<std::int64_t> search_ids(const std::string& q, bool fts) {
    auto g = store.lock();
    auto r = search_messages(g.conn(), q, 100000, fts);
    EXPECT_TRUE(r.ok());
    std::set<std::int64_t> ids;
    if (r.ok())
      for (const auto& m : *r) ids.insert(m.id);
    return ids;
  }
};

bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(FtsBackfill, EmptyStoreCompletesAtOnce) {
  Backfill b;
  b.run(b.config());
  EXPECT_TRUE(b.flag.load());
  EXPECT_EQ(b.store.setting("fts_ready"), "1");
  EXPECT_EQ(b.trigger_count(), 3);
  EXPECT_TRUE(b.cursors.empty());
  EXPECT_TRUE(has_line_starting(b.store.log_lines(), "fts backfill: indexed 0 messages in "));
  b.expect_index_consistent();
}

TEST(FtsBackfill, BatchesTakeTheLargestIdsBelowTheCursorAcrossGaps) {
  Backfill b;
  // 4500 messages; every fourth id is missing.
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; ids.size() < 4500; ++id) {
    if (id % 4 == 0) continue;
    ids.push_back(id);
    b.store.add({.subject = "message " + std::to_string(id), .id = id});
  }
  b.run(b.config());
  const std::vector<std::int64_t> expected = {ids[4500 - 2000], ids[4500 - 4000], ids[0]};
  EXPECT_EQ(b.cursors, expected);
  EXPECT_EQ(b.store.setting("fts_cursor"), std::to_string(ids[0]));
  EXPECT_EQ(b.store.setting("fts_ready"), "1");
  EXPECT_TRUE(b.flag.load());
  EXPECT_EQ(b.indexed_rows(), 4500);
  EXPECT_TRUE(has_line_starting(b.store.log_lines(), "fts backfill: indexed 4500 messages in "));
  b.expect_index_consistent();
}

TEST(FtsBackfill, ResumesBelowAStoredCursor) {
  Backfill b;
  for (std::int64_t id = 1; id <= 3000; ++id) b.store.add({.subject = "s", .id = id});
  // An earlier run indexed everything from 1200 up, in both indexes.
  for (std::string t : {"msg_fts", "msg_words"})
    b.store.exec("INSERT INTO " + t +
                 "(rowid, from_name, from_addr, subject, snippet, body_text, to_addrs, cc) SELECT "
                 "id, from_name, from_addr, subject, snippet, body_text, to_addrs, cc FROM "
                 "messages WHERE id >= 1200");
  b.store.exec("INSERT INTO settings (key, value) VALUES ('fts_cursor', ' 1200 ')");
  b.run(b.config(500));
  EXPECT_EQ(b.cursors.front(), 700);
  EXPECT_EQ(b.cursors.back(), 1);
  EXPECT_TRUE(has_line_starting(b.store.log_lines(), "fts backfill: indexed 1199 messages in "));
  EXPECT_EQ(b.indexed_rows(), 3000);
  b.expect_index_consistent();
}

TEST(FtsBackfill, UnreadableCursorStartsAgainFromTheTop) {
  for (const char* stored : {"abc", "", "12x", "99999999999999999999"}) {
    SCOPED_TRACE(stored);
    Backfill b;
    for (std::int64_t id = 1; id <= 300; ++id) b.store.add({.subject = "s", .id = id});
    // Whatever the earlier run indexed is unknown.
    b.store.exec(
        "INSERT INTO msg_fts(rowid, from_name, from_addr, subject, snippet, body_text, "
        "to_addrs, cc) SELECT id, from_name, from_addr, subject, snippet, body_text, to_addrs, "
        "cc FROM messages WHERE id >= 150");
    b.store.exec("INSERT INTO settings (key, value) VALUES ('fts_cursor', ?1)", {stored});
    b.run(b.config(100));
    EXPECT_EQ(b.cursors, (std::vector<std::int64_t>{201, 101, 1}));
    EXPECT_TRUE(has_line_starting(b.store.log_lines(), "fts backfill: indexed 300 messages in "));
    b.expect_index_consistent();
  }
}

TEST(FtsBackfill, AlreadyReadyOnlyRaisesTheFlag) {
  Backfill b;
  b.store.add({.subject = "s"});
  b.store.exec("INSERT INTO settings (key, value) VALUES ('fts_ready', '1')");
  const auto lines_before = b.store.log_lines().size();
  b.run(b.config());
  EXPECT_TRUE(b.flag.load());
  EXPECT_EQ(b.trigger_count(), 0);
  EXPECT_TRUE(b.cursors.empty());
  EXPECT_EQ(b.store.log_lines().size(), lines_before);
}

TEST(FtsBackfill, OnlyTheExactTextOneCountsAsReady) {
  Backfill b;
  b.store.add({.subject = "s"});
  b.store.exec("INSERT INTO settings (key, value) VALUES ('fts_ready', ' 1')");
  b.run(b.config());
  EXPECT_EQ(b.store.setting("fts_ready"), "1");
  EXPECT_EQ(b.indexed_rows(), 1);
}

// Rows added, changed and deleted while the walk is under way, and across a restart in the
// middle of it, all end up in the index exactly as they are in messages.
TEST(FtsBackfill, IndexEndsConsistentWithChangesDuringTheWalk) {
  Backfill b;
  for (std::int64_t id = 1; id <= 1000; ++id)
    b.store.add({.subject = "subject " + std::to_string(id),
                 .body_text = "plain body number " + std::to_string(id),
                 .id = id});

  int round = 0;
  auto changes = [&](std::int64_t cursor) {
    ++round;
    const std::string r = std::to_string(round);
    // Above the cursor (indexed already) and below it (not yet).
    b.store.exec("UPDATE messages SET body_text = 'walrus" + r + " changed' WHERE id = ?1",
                 {cursor + 5});
    b.store.exec("UPDATE messages SET subject = 'heron" + r + " renamed' WHERE id = ?1",
                 {cursor - 5});
    b.store.exec("DELETE FROM messages WHERE id IN (?1, ?2, ?3)",
                 {cursor + 7, cursor - 7, cursor - 11});
    b.store.exec("UPDATE messages SET seen = 1 WHERE id = ?1", {cursor + 9});
    b.store.add({.subject = "newcomer" + r, .body_text = "arrived during the walk"});
    b.store.add({.subject = "lowcomer" + r, .body_text = "explicit low id", .id = cursor - 11});
  };

  // First start: two batches, then the process quits.
  auto first = b.config(200);
  first.after_batch = [&](std::int64_t cursor) {
    changes(cursor);
    return round < 2;
  };
  b.run(first);
  EXPECT_FALSE(b.flag.load());
  EXPECT_EQ(b.store.setting("fts_ready"), std::nullopt);

  // While the program is not running the walk, mail keeps arriving and changing.
  b.store.add({.subject = "between starts", .body_text = "kingfisher"});
  b.store.exec("UPDATE messages SET body_text = 'osprey' WHERE id = 900");
  b.store.exec("UPDATE messages SET body_text = 'pelican' WHERE id = 100");
  b.store.exec("DELETE FROM messages WHERE id IN (950, 50)");

  // Second start finishes the walk, with changes between its batches too.
  auto second = b.config(200);
  second.after_batch = [&](std::int64_t cursor) {
    if (cursor > 20) changes(cursor);
    return true;
  };
  b.run(second);
  EXPECT_TRUE(b.flag.load());
  b.expect_index_consistent();

  // After completion the final triggers keep it in step.
  b.store.add({.subject = "after completion", .body_text = "cormorant"});
  b.store.exec("UPDATE messages SET subject = 'puffin' WHERE id = 500");
  b.store.exec("DELETE FROM messages WHERE id = 600");
  b.store.exec("UPDATE messages SET seen = 1 WHERE id = 700");
  b.expect_index_consistent();

  auto g = b.store.lock();
  auto count = g->query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages").value();
  g.unlock();
  EXPECT_EQ(b.indexed_rows(), count);
  for (std::string q :
       {"walrus", "heron", "newcomer", "lowcomer", "kingfisher", "osprey", "pelican", "cormorant",
        "puffin", "plain body", "subject 60", "arrived during"}) {
    SCOPED_TRACE(q);
    const auto by_index = b.search_ids(q, true);
    EXPECT_EQ(by_index, b.search_ids(q, false));
    EXPECT_FALSE(by_index.empty());
  }
  EXPECT_TRUE(b.search_ids("subject 600", true).empty());
}

// Small batches leave many segments to merge between them; changes between batches put
// deletions into the merged segments. The index's own merge settings are back at their
// defaults once the walk completes.
TEST(FtsBackfill, MergingBetweenBatchesKeepsTheIndexConsistent) {
  Backfill b;
  for (std::int64_t id = 1; id <= 600; ++id)
    b.store.add({.subject = "note " + std::to_string(id),
                 .body_text = "merge body " + std::to_string(id),
                 .id = id});
  auto c = b.config(5);
  c.after_batch = [&](std::int64_t cursor) {
    if (cursor % 3 == 0) b.store.exec("DELETE FROM messages WHERE id = ?1", {cursor + 1});
    b.store.exec("UPDATE messages SET body_text = 'grebe' WHERE id = ?1", {cursor + 2});
    return true;
  };
  std::set<std::string> steps;
  c.on_hold = [&](const FtsHold& h) { steps.emplace(h.step); };
  b.run(c);
  EXPECT_TRUE(b.flag.load());
  b.expect_index_consistent();
  // Both indexes merged in holds of their own; the log was checkpointed through the task's
  // own connection, never under the store lock.
  EXPECT_EQ(steps,
            (std::set<std::string>{"batch", "complete", "merge msg_fts", "merge msg_words"}));

  auto g = b.store.lock();
  auto config = g->query_scalar<std::string>(
      "SELECT group_concat(k || '=' || v, ',') FROM (SELECT k, v FROM msg_fts_config WHERE k IN "
      "('automerge', 'crisismerge', 'usermerge') ORDER BY k)");
  g.unlock();
  ASSERT_TRUE(config.ok()) << config.error().text;
  EXPECT_EQ(*config, "automerge=4,crisismerge=16,usermerge=4");

  for (std::string q : {"grebe", "merge body", "note 59"}) {
    SCOPED_TRACE(q);
    const auto by_index = b.search_ids(q, true);
    EXPECT_EQ(by_index, b.search_ids(q, false));
    EXPECT_FALSE(by_index.empty());
  }
}

TEST(FtsBackfill, BatchesAdaptToTheHoldTarget) {
  using std::chrono::milliseconds;
  FtsBackfillConfig cfg;  // up to 2000 ids
  cfg.hold_target = milliseconds(30);
  struct Case {
    std::int64_t size;
    milliseconds held;
    std::int64_t want;
  } cases[] = {
      {64, milliseconds(15), 128},    // twice as fast as needed: doubles
      {64, milliseconds(1), 128},     // never more than doubles
      {64, milliseconds(60), 32},     // too slow: halves
      {1500, milliseconds(1), 2000},  // capped at the maximum
      {8, milliseconds(5000), 8},     // never below the floor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(next_batch_size(c.size, c.held, cfg), c.want);
  }
  EXPECT_EQ(first_batch_size(cfg), 64);
  cfg.hold_target = milliseconds(0);
  EXPECT_EQ(next_batch_size(64, milliseconds(5000), cfg), 2000);
  EXPECT_EQ(first_batch_size(cfg), 2000);

  Backfill b;
  for (std::int64_t id = 1; id <= 3000; ++id)
    b.store.add({.subject = "s", .body_text = std::string(400, 'x'), .id = id});
  auto adaptive = b.config();
  adaptive.hold_target = milliseconds(30);
  b.run(adaptive);
  EXPECT_TRUE(b.flag.load());
  EXPECT_EQ(b.cursors.back(), 1);
  EXPECT_EQ(b.indexed_rows(), 3000);
  b.expect_index_consistent();
}

// A batch whose stop time has passed ends after the message it was indexing, and the cursor
// stops there: the next batch starts right below it.
TEST(FtsBackfill, BatchPastItsStopTimeEndsAfterOneMessage) {
  Backfill b;
  for (std::int64_t id = 1; id <= 50; ++id)
    b.store.add({.subject = "stop " + std::to_string(id), .id = id});
  {
    auto g = b.store.lock();
    ASSERT_TRUE(fts_backfill_begin(g.conn(), std::nullopt).ok());
    const struct {
      std::optional<std::chrono::steady_clock::time_point> stop_after;
      std::int64_t lower, inserted;
    } batches[] = {
        {std::chrono::steady_clock::now(), 50, 1},  // already passed
        {std::nullopt, 30, 20},                     // none: the whole batch
        {std::chrono::steady_clock::now() + std::chrono::hours(1), 10, 20},  // far off
        {std::chrono::steady_clock::time_point{}, 9, 1},
    };
    std::int64_t cursor = kFtsCursorTop;
    for (const auto& c : batches) {
      SCOPED_TRACE(c.lower);
      auto r = fts_backfill_batch(g.conn(), cursor, 20, c.stop_after);
      ASSERT_TRUE(r.ok()) << r.error().text;
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ((*r)->lower, c.lower);
      EXPECT_EQ((*r)->inserted, c.inserted);
      cursor = (*r)->lower;
    }
  }
  EXPECT_EQ(b.store.setting("fts_cursor"), "9");
  b.run(b.config(20));
  EXPECT_TRUE(b.flag.load());
  EXPECT_EQ(b.indexed_rows(), 50);
  b.expect_index_consistent();
}

TEST(FtsBackfill, MergeStepsAdaptToTheMergeTarget) {
  using std::chrono::milliseconds;
  FtsBackfillConfig cfg;
  cfg.merge_pages = 64;
  cfg.merge_target = milliseconds(10);
  const struct {
    int pages;
    milliseconds held;
    int want;
  } steps[] = {
      {16, milliseconds(5), 32},   // twice as fast as needed: doubles
      {16, milliseconds(1), 32},   // never more than doubles
      {16, milliseconds(40), 4},   // a step stretched fourfold: a quarter
      {40, milliseconds(1), 64},   // capped at the maximum
      {4, milliseconds(5000), 4},  // never below the floor
  };
  for (const auto& c : steps) {
    SCOPED_TRACE(c.pages);
    EXPECT_EQ(next_merge_pages(c.pages, c.held, cfg), c.want);
  }
  EXPECT_EQ(first_merge_pages(cfg), 16);
  cfg.merge_target = milliseconds(0);
  EXPECT_EQ(next_merge_pages(4, milliseconds(5000), cfg), 64);
  EXPECT_EQ(first_merge_pages(cfg), 64);
}

// The ids of an index's stored pages (the rows of its data table).
std::set<std::int64_t> stored_pages(MailStore& store, const std::string& index) {
  auto g = store.lock();
  auto ids = g->query_column<std::int64_t>("SELECT id FROM " + index + "_data");
  EXPECT_TRUE(ids.ok());
  return ids.ok() ? std::set<std::int64_t>(ids->begin(), ids->end()) : std::set<std::int64_t>{};
}

// Every merge step runs on its index's budget; a small budget spreads the merging over more
// steps and leaves a consistent index all the same.
TEST(FtsBackfill, MergeStepsKeepToTheirBudget) {
  struct Merge {
    int budget;
    std::int64_t written;  // pages the step added to its index
  };
  struct Run {
    int pages;
    std::vector<Merge> merges;
  };
  std::vector<Run> runs = {{2, {}}, {64, {}}};
  for (auto& run : runs) {
    SCOPED_TRACE(run.pages);
    Backfill b;
    // Bodies of many distinct words, so a merge of sixteen batches spans many leaf pages.
    for (std::int64_t id = 1; id <= 400; ++id) {
      std::string body;
      for (std::int64_t k = 0; k < 150; ++k)
        body += "w" + std::to_string((id * 31 + k * 7) % 997) + " ";
      b.store.add({.subject = "budget " + std::to_string(id), .body_text = body, .id = id});
    }
    auto c = b.config(4);
    c.merge_pages = run.pages;
    c.merge_target = std::chrono::milliseconds(0);
    // Each index's pages after the last hold: what a merge step wrote is read from the index
    // itself, not from the step's own account.
    std::map<std::string, std::set<std::int64_t>> pages = {{"msg_fts", {}}, {"msg_words", {}}};
    c.on_hold = [&](const FtsHold& h) {
      const auto before = pages;
      for (auto& [index, ids] : pages) ids = stored_pages(b.store, index);
      if (!h.step.starts_with("merge ")) return;
      const std::string index(h.step.substr(6));
      std::int64_t added = 0;
      for (auto id : pages[index]) added += before.at(index).count(id) == 0 ? 1 : 0;
      run.merges.push_back({h.budget, added});
    };
    b.run(c);
    EXPECT_TRUE(b.flag.load());
    b.expect_index_consistent();
    ASSERT_FALSE(run.merges.empty());
    // FTS5 looks at the budget only where one term ends, stops once it has written more
    // leaves than allowed and then writes out the leaf in hand: two beyond the budget at
    // most, while every doclist fits on a page (as here).
    for (const auto& m : run.merges) {
      EXPECT_EQ(m.budget, run.pages);
      EXPECT_GT(m.written, 0);
      EXPECT_LE(m.written, m.budget + 2);
    }
  }
  EXPECT_GT(runs[0].merges.size(), runs[1].merges.size());
}

std::optional<int> word_segments(Backfill& b) {
  auto g = b.store.lock();
  auto n = fts_segment_count(g.conn(), "msg_words");
  EXPECT_TRUE(n.ok());
  return n.ok() ? *n : std::nullopt;
}

// Once complete, the word index is merged down to one segment in steps on the merge budget,
// and again at a later start once it has grown enough segments; its answers stay those of the
// plain statements throughout.
TEST(FtsBackfill, WordIndexMergesDownToOneSegment) {
  Backfill b;
  for (std::int64_t id = 1; id <= 400; ++id) {
    std::string body;
    for (std::int64_t k = 0; k < 150; ++k)
      body += "w" + std::to_string((id * 31 + k * 7) % 997) + " ";
    b.store.add({.subject = "budget " + std::to_string(id), .body_text = body, .id = id});
  }
  const auto config = [&](int threshold, std::vector<FtsHold>& downs) {
    auto c = b.config(4);
    c.merge_pages = 2;
    c.merge_target = std::chrono::milliseconds(0);
    c.merge_down_segments = threshold;
    c.on_hold = [&downs](const FtsHold& h) {
      if (h.step == "merge-down msg_words") downs.push_back(h);
    };
    return c;
  };
  const auto expect_answers = [&] {
    b.expect_index_consistent();
    for (std::string q : {"w12", "w996", "budget 3", "dget 39", "latecomer", "w5 w6"}) {
      SCOPED_TRACE(q);
      EXPECT_EQ(b.search_ids(q, true), b.search_ids(q, false));
    }
  };
  // A step writes its two leaf pages and the term in hand, and trims what it consumed from
  // every segment it merges (their first pages rewritten, the read pages dropped).
  const auto expect_within_budget = [](const std::vector<FtsHold>& downs, int segments) {
    for (const auto& h : downs) {
      EXPECT_EQ(h.budget, 2);
      EXPECT_GT(h.pages, 0);
      EXPECT_LE(h.pages, 2 * h.budget + 4 * segments + 16);
    }
  };

  std::optional<int> at_completion;
  std::vector<FtsHold> downs;
  auto first = config(2, downs);
  first.on_hold = [&, inner = first.on_hold](const FtsHold& h) {
    if (h.step == "complete") at_completion = word_segments(b);
    inner(h);
  };
  b.run(first);
  EXPECT_TRUE(b.flag.load());
  ASSERT_TRUE(at_completion.has_value());
  EXPECT_GE(*at_completion, 2);
  EXPECT_GT(downs.size(), 1u);
  expect_within_budget(downs, *at_completion);
  EXPECT_EQ(word_segments(b), 1);
  EXPECT_TRUE(has_line_starting(b.store.log_lines(), "fts merge-down: msg_words from "));
  expect_answers();

  // Mail stored, changed and deleted one commit at a time grows the index segment by segment.
  for (std::int64_t k = 0; k < 40; ++k) {
    b.store.add({.subject = "latecomer " + std::to_string(k), .body_text = "w5 w6 late"});
    if (k % 5 == 0) b.store.exec("DELETE FROM messages WHERE id = ?1", {k + 1});
    if (k % 7 == 0)
      b.store.exec("UPDATE messages SET body_text = 'w12 edited' WHERE id = ?1", {k + 100});
  }
  const auto grown = word_segments(b);
  ASSERT_TRUE(grown.has_value());
  ASSERT_GE(*grown, 3);
  expect_answers();

  const struct {
    int threshold;
    int segments_after;
  } starts[] = {
      {0, *grown},           // never merges down
      {*grown + 1, *grown},  // not yet enough segments
      {*grown, 1},
  };
  for (const auto& c : starts) {
    SCOPED_TRACE(c.threshold);
    std::vector<FtsHold> later;
    b.run(config(c.threshold, later));
    EXPECT_EQ(word_segments(b), c.segments_after);
    EXPECT_EQ(later.empty(), c.segments_after != 1);
    expect_within_budget(later, *grown);
    expect_answers();
  }

  // Names other than the two indexes never reach a statement.
  auto g = b.store.lock();
  auto other = fts_segment_count(g.conn(), "messages");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, std::nullopt);
}

// Other store users get a pause in proportion to the work just done: the whole pause per
// 2,000 ids indexed, an eighth of a merge step's own hold.
TEST(FtsBackfill, PausesFollowTheWorkDone) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  const FtsBackfillConfig cfg;
  const struct {
    std::int64_t ids;
    std::chrono::nanoseconds want;
  } batches[] = {
      {0, {}}, {64, microseconds(3840)}, {2000, milliseconds(120)}, {5000, milliseconds(120)}};
  for (const auto& c : batches) {
    SCOPED_TRACE(c.ids);
    EXPECT_EQ(batch_pause(c.ids, cfg), c.want);
  }
  EXPECT_EQ(merge_pause(milliseconds(16), cfg), milliseconds(2));
  EXPECT_EQ(merge_pause(milliseconds(1000), cfg), milliseconds(120));
}

}  // namespace
}  // namespace qd
