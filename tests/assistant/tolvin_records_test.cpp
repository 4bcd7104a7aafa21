// The assistant's draft records: recording, finalising, corrections and the closeness stats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "assistant/tolvin_drafts.hpp"
#include "assistant/tolvin_stats.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

// Pins down how close a sent text is to the assistant's draft, first on bare strings and then
// through stored rows. Word alignment ignores word order, while the edit score turns a character
// distance into a mark from 0 to 10. The fixture tests follow a draft's path: it is recorded, then
// finalised with the text that was sent, and only then read back as a correction or as part of the
// averages. Those readers take the newest drafts first, so the fixture sets each draft's send time
// by hand.
TEST(TolvinScores, AlignmentAndScoreOfOnePair) {
  struct Case {
    const char* draft;
    const char* final_text;
    double alignment;
    double score;
    const char* why;
  };
  // Without a blank the 1,200 letters form a single word, so one changed letter, or a different
  // tail joined to them, leaves no word in common and the alignment is 0.
  const std::string long_a(1200, 'a');
  std::string long_b = long_a;
  long_b[600] = 'b';
  const std::string cut_a = long_a + "tail one", cut_b = long_a + "other tail";
  // The table keeps bare pointers into the long strings above, so those strings must outlive it
  // and stay unmodified.
  const Case cases[] = {
      {"Thanks for the order", "Thanks for the order", 1.0, 10.0, "unchanged"},
      {"abc def", "def abc", 1.0, 1.4, "words swapped: d 6, L 7"},
      {"Hi", "hi", 1.0, 5.0, "case: words lower-cased, characters compared as they are"},
      {"ok,", "ok", 0.0, 6.7, "a trailing comma makes another word"},
      {"   ", "Real text", 0.0, 0.0, "blank draft"},
      {"", "", 1.0, 10.0, "both empty"},
      {"\u00c4PFEL gr\u00fcn", "\u00e4pfel GR\u00dcN", 1.0, 1.0, "Unicode lower-casing"},
      {"\u00e9", "e", 0.0, 0.0, "one code point, not two bytes"},
      {"a\u00a0b\u3000c", "a b c", 1.0, 6.0, "no-break and ideographic spaces split words"},
      {"one two three four", "one two three five", 3.0 / 5.0, 8.3, "one word of four changed"},
      {long_a.c_str(), long_b.c_str(), 0.0, 10.0, "one character in 1,200 rounds to 10"},
      {cut_a.c_str(), cut_b.c_str(), 0.0, 10.0, "only the first 1,200 characters are scored"},
      {"  padded\n", "padded", 1.0, 10.0, "trimmed before scoring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Shared words over distinct words of both texts: "one two three four" against "one two three
    // five" shares 3 of 5. The long pair with different tails expects 0 here, so the
    // 1,200-character cut applies to the score and not to the alignment.
    EXPECT_DOUBLE_EQ(word_alignment(c.draft, c.final_text), c.alignment);
    EXPECT_DOUBLE_EQ(edit_score(c.draft, c.final_text), c.score);
  }
  // The distance counts code points: 3 of 7, 2 of 2, 1 of 4.
  EXPECT_DOUBLE_EQ(edit_score("kitten", "sitting"), 5.7);
  EXPECT_DOUBLE_EQ(edit_score("", "\u00fc\u00fc"), 0.0);
  // Counting bytes would give a distance of 2 over a length of 5, so 6.0 instead of 7.5.
  EXPECT_DOUBLE_EQ(edit_score("\u00fcber", "uber"), 7.5);
}

// Shared starts and ends are where a shortcut in the distance would go wrong: random texts
// over a small alphabet (with a two-byte letter) against the whole table. Texts this short
// give every distance its own score.
TEST(TolvinScores, EditScoreMatchesTheWholeTable) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; the last
  // cell covers both texts whole.
  const auto full_table = [](const std::u32string& a, const std::u32string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty text, each character costs one deletion, or one insertion in the first row.
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
      for (std::size_t j = 1; j <= b.size(); ++j)
        d[i][j] = std::min(
            {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    return d[a.size()][b.size()];
  };
  const auto utf8 = [](const std::u32string& s) {
    std::string out;
    for (char32_t c : s) out += c == U'\u00fc' ? "\u00fc" : std::string(1, static_cast<char>(c));
    return out;
  };
  // A fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  // No blanks here, since trimming would shorten a text and the expected score divides by its full
  // length.
  const char32_t alphabet[] = {U'a', U'b', U'c', U'\u00fc'};
  const auto random_text = [&](std::size_t n) {
    std::u32string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % 4];
    return s;
  };
  for (int round = 0; round < 500; ++round) {
    const std::u32string shared_start = random_text(rng() % 4), shared_end = random_text(rng() % 4);
    const std::u32string a = shared_start + random_text(rng() % 9) + shared_end;
    const std::u32string b = shared_start + random_text(rng() % 9) + shared_end;
    SCOPED_TRACE(utf8(a) + " | " + utf8(b));
    const double longer = static_cast<double>(std::max(a.size(), b.size()));
    // Two empty texts would divide 0 by 0, so they get the full 10 directly. Otherwise a distance
    // of 1 over 4 characters gives round(75) / 10 = 7.5.
    const double want =
        longer == 0
            ? 10.0
            : std::round(100.0 * (1.0 - static_cast<double>(full_table(a, b)) / longer)) / 10.0;
    EXPECT_DOUBLE_EQ(edit_score(utf8(a), utf8(b)), want);
  }
}

// Both helpers take the store's lock themselves, so the tests let go of their own before calling
// them.
class TolvinDrafts : public ::testing::Test {
 protected:
  // A draft finalised at `sent_at` (a fixed time, so the order is known).
  std::int64_t finalised(const std::string& draft, const std::string& final_text,
                         std::int64_t sent_at, const std::string& kind = "reply") {
    auto g = store_.lock();
    auto id = record_tolvin_draft(*g, {std::nullopt, kind, "openai", "gpt", "", "thread", draft});
    EXPECT_TRUE(id.ok());
    EXPECT_TRUE(finalize_tolvin_draft(*g, *id, final_text, true).ok());
    // Runs even when a blank final text left the draft unfinalised, so such a row has a send time
    // too and the readers must leave it out on other grounds.
    EXPECT_TRUE(g->execute("UPDATE tolvin_drafts SET sent_at=?1 WHERE id=?2", {sent_at, *id}).ok());
    return *id;
  }
  TolvinStats stats() {
    auto g = store_.lock();
    auto s = tolvin_stats(*g);
    EXPECT_TRUE(s.ok()) << s.error().text;
    return *s;
  }

  test::MailStore store_;
};

TEST_F(TolvinDrafts, RecordsTheInputAndFinalisesIt) {
  auto g = store_.lock();
  auto id = record_tolvin_draft(
      *g, {7, "compose", "anthropic", "claude", "ask for a quote", "the thread", "Dear Sir"});
  ASSERT_TRUE(id.ok());
  auto none = record_tolvin_draft(*g, {std::nullopt, "reply", "", "", "", "", ""});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, *id + 1);
  auto row = [&](std::int64_t i) {
    return *g->query_scalar<std::string>(
        "SELECT COALESCE(account_id,'-') || '|' || kind || '|' || provider || '|' || model || '|' "
        "|| prompt || '|' || thread_text || '|' || draft_text || '|' || COALESCE(final_text,'-') "
        "|| '|' || inserted || sent || '|' || (sent_at IS NULL) FROM tolvin_drafts WHERE id=?1",
        {i});
  };
  EXPECT_EQ(row(*id), "7|compose|anthropic|claude|ask for a quote|the thread|Dear Sir|-|00|1");
  EXPECT_EQ(row(*none), "-|reply||||||-|00|1");

  ASSERT_TRUE(finalize_tolvin_draft(*g, *id, "Dear Madam", true).ok());
  EXPECT_EQ(row(*id),
            "7|compose|anthropic|claude|ask for a quote|the thread|Dear Sir|Dear Madam|11|0");
  // Again: the text and the flag are overwritten.
  ASSERT_TRUE(finalize_tolvin_draft(*g, *id, "Hello", false).ok());
  // "01": the false flag clears inserted, but the draft still counts as sent.
  EXPECT_EQ(row(*id), "7|compose|anthropic|claude|ask for a quote|the thread|Dear Sir|Hello|01|0");
  // No such draft: nothing happens.
  EXPECT_TRUE(finalize_tolvin_draft(*g, 999, "x", true).ok());
}

TEST_F(TolvinDrafts, CorrectionsAreChangedDraftsNewestFirstWithTheLimitClamped) {
  // 35 corrections are more than the upper limit of 30, so the clamp shows.
  for (int i = 0; i < 35; ++i)
    finalised("draft " + std::to_string(i), "sent " + std::to_string(i), 1000 + i);
  finalised("same", "  same  ", 5000);  // only surrounding blanks added: no correction
  finalised("kept", "   ", 5001);       // blank: not finalised
  const std::int64_t newest = finalised("d", "f", 6000, "compose");
  {
    auto g = store_.lock();
    ASSERT_TRUE(record_tolvin_draft(*g, {1, "reply", "", "", "", "", "never sent"}).ok());
  }
  struct Case {
    std::int64_t limit;
    std::size_t rows;
  };
  // Limits are clamped to 1 to 30: 0 and -5 still return one row, 100 returns 30.
  for (const Case c :
       {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{12, 12}, Case{30, 30}, Case{100, 30}}) {
    auto g = store_.lock();
    auto list = tolvin_corrections(*g, c.limit);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), c.rows) << c.limit;
    EXPECT_EQ(list->front().kind, "compose");
    EXPECT_EQ(list->front().draft, "d");
    EXPECT_EQ(list->front().final_text, "f");
    if (c.rows > 1) {
      // The unchanged and the blank draft have later times than "sent 34", so either would take
      // this second place if it were listed.
      EXPECT_EQ((*list)[1].final_text, "sent 34");
    }
  }
  (void)newest;
}

TEST_F(TolvinDrafts, StatsOfNoDraftsAreZeroWithTheTarget) {
  const TolvinStats s = stats();
  EXPECT_EQ(s.drafts, 0);
  EXPECT_EQ(s.edited, 0);
  EXPECT_EQ(s.avg_alignment, 0.0);
  EXPECT_EQ(s.avg_score, 0.0);
  EXPECT_EQ(s.target_score, 6.0);
}

TEST_F(TolvinDrafts, StatsAverageTheRecentAndThePreviousTen) {
  // Newest first: 10 unchanged (10.0), then 5 swapped ("abc def" → 1.4).
  for (int i = 0; i < 5; ++i) finalised("abc def", "def abc", 100 + i);
  for (int i = 0; i < 10; ++i) finalised("same text", "same text", 200 + i);
  finalised("ignored", "  ", 300);  // blank final text: counted nowhere
  TolvinStats s = stats();
  EXPECT_EQ(s.drafts, 15);
  EXPECT_EQ(s.edited, 0);  // reordered words keep the alignment at 1
  EXPECT_EQ(s.recent_score, 10.0);
  // Only five drafts fall in the previous window, and the average divides by those present: 7.0 /
  // 5 = 1.4, not 7.0 / 10.
  EXPECT_EQ(s.prev_score, 1.4);
  // (100 + 7) / 15 = 7.13, rounded to 7.1.
  EXPECT_EQ(s.avg_score, std::round(10 * (100.0 + 5 * 1.4) / 15) / 10);
  EXPECT_EQ(s.recent_alignment, 1.0);

  // With 10 drafts the previous ten are empty.
  auto g = store_.lock();
  ASSERT_TRUE(g->execute("DELETE FROM tolvin_drafts WHERE sent_at < 200").ok());
  // stats() locks the store again, so this lock has to go first.
  g.unlock();
  s = stats();
  EXPECT_EQ(s.drafts, 10);
  EXPECT_EQ(s.prev_score, 0.0);
}

TEST_F(TolvinDrafts, StatsReadAHundredAndScoreFifty) {
  // 80 finalised: the oldest 30 changed entirely, the newest 50 unchanged.
  for (int i = 0; i < 30; ++i) finalised("alpha beta", "gamma delta", 100 + i);
  for (int i = 0; i < 50; ++i) finalised("same", "same", 1000 + i);
  TolvinStats s = stats();
  EXPECT_EQ(s.drafts, 80);
  EXPECT_EQ(s.edited, 30);
  // The alignment covers all 80 drafts, 30 at 0 and 50 at 1, which gives 0.625; the score below
  // reads a shorter window.
  EXPECT_DOUBLE_EQ(s.avg_alignment, 50.0 / 80.0);
  EXPECT_EQ(s.avg_score, 10.0);  // the changed ones are past the newest 50

  // 97 of 100 words kept: alignment exactly 0.97 is not an edit.
  std::string draft, kept;
  for (int w = 0; w < 100; ++w) {
    draft += "w" + std::to_string(w) + " ";
    // The last three words are dropped, so 97 are shared out of 100 distinct ones.
    if (w < 97) kept += "w" + std::to_string(w) + " ";
  }
  finalised(draft, kept, 5000);
  s = stats();
  EXPECT_EQ(s.drafts, 81);
  EXPECT_EQ(s.edited, 30);
  for (int i = 0; i < 30; ++i) finalised("x", "x", 6000 + i);
  // 81 + 30 = 111 finalised drafts, of which only the newest 100 are counted.
  EXPECT_EQ(stats().drafts, 100);
}

}  // namespace
}  // namespace qd
