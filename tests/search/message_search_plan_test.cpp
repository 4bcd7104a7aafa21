// The search planner against the two statements it stands in for, run verbatim on generated
// stores: same rows, same order, whatever plan answers.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "lib/unicode_text.hpp"
#include "search/fts_index.hpp"
#include "search/message_search.hpp"
#include "support/mail_store.hpp"
#include "support/search_index.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

void build_index(sql::Connection& c) {
  test::build_search_index(c);
  test::build_reference_index(c);
}

// The full-text statement exactly as the command is to run it, on an index with positions.
std::vector<std::int64_t> fts_statement(sql::Connection& c, const std::vector<std::string>& terms,
                                        std::int64_t limit) {
  const std::string sql =
      "SELECT m.id FROM messages m JOIN (SELECT mm.id AS id FROM ref_fts f JOIN messages mm ON "
      "mm.id = f.rowid WHERE ref_fts MATCH ?1 ORDER BY mm.date_ts DESC LIMIT " +
      std::to_string(limit) + ") k ON k.id = m.id ORDER BY m.date_ts DESC";
  auto r = c.query_map(sql, {fts_match_expression(terms)},
                       [](const sql::Row& row) { return row.get<std::int64_t>(0); });
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return r.ok() ? *r : std::vector<std::int64_t>{};
}

// The pattern statement exactly as the command is to run it.
std::vector<std::int64_t> pattern_statement(sql::Connection& c,
                                            const std::vector<std::string>& terms,
                                            std::int64_t limit) {
  std::string clauses;
  sql::Params params;
  for (const auto& t : terms) {
    if (!clauses.empty()) clauses += " AND ";
    clauses +=
        "(from_name LIKE ? ESCAPE '\\' OR from_addr LIKE ? ESCAPE '\\' OR subject LIKE ? ESCAPE "
        "'\\' OR snippet LIKE ? ESCAPE '\\' OR body_text LIKE ? ESCAPE '\\' OR to_addrs LIKE ? "
        "ESCAPE '\\' OR cc LIKE ? ESCAPE '\\')";
    for (int i = 0; i < 7; ++i) params.emplace_back(like_pattern(t));
  }
  const std::string sql = "SELECT m.id FROM messages m JOIN (SELECT id FROM messages WHERE " +
                          clauses + " ORDER BY date_ts DESC LIMIT " + std::to_string(limit) +
                          ") k ON k.id = m.id ORDER BY m.date_ts DESC";
  auto r = c.query_map(sql, params, [](const sql::Row& row) { return row.get<std::int64_t>(0); });
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return r.ok() ? *r : std::vector<std::int64_t>{};
}

std::vector<std::int64_t> reference(sql::Connection& c, std::string_view query,
                                    std::optional<std::int64_t> limit, bool ready) {
  const auto terms = search_terms(query);
  const std::int64_t lim = limit ? std::max<std::int64_t>(*limit, 0) : kDefaultSearchLimit;
  if (terms.empty()) return {};
  return search_uses_fts(terms, ready) ? fts_statement(c, terms, lim)
                                       : pattern_statement(c, terms, lim);
}

std::vector<std::int64_t> planned(sql::Connection& c, std::string_view query,
                                  std::optional<std::int64_t> limit, bool ready,
                                  SearchWork* work = nullptr) {
  auto r = search_messages(c, query, limit, ready, work);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  std::vector<std::int64_t> out;
  if (r.ok())
    for (const auto& m : *r) out.push_back(m.id);
  return out;
}

// Words with case and width traps, wildcard and quote characters, and a common one.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> v = {
      "invoice",    "Invoice", "INVOICE", "Größe", "GRÖSSE", "größe",       "привет",
      "ПРИВЕТ",     "50%",     "500",     "a_b",   "axb",    R"(C:\tmp)",   "say\"hi\"",
      "東京タワー", "ab",      "Straße",  "ÉTÉ",   "été",    "\u212Aelvin", "kelvin",
      "the",        "the",     "the",     "and",   "common", "zebra",       "x"};
  return v;
}

// A store of `n` messages over two accounts with many equal dates, dates before 1970 and
// missing dates (or, `rising`, dates that follow the ids with some jitter, as arriving mail
// has), and the words above spread over the seven searched columns.
void fill(MailStore& store, std::uint32_t seed, int n, bool rising = false) {
  std::mt19937 rng(seed);
  const auto& w = vocabulary();
  auto words = [&](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
      if (i) s += ' ';
      s += w[rng() % w.size()];
    }
    return s;
  };
  const std::int64_t dates[] = {-86'400, -1, 0, 5, 5, 10, 10, 10, 1'700'000'000};
  for (int i = 0; i < n; ++i) {
    MailRow m;
    m.account_id = 1 + static_cast<std::int64_t>(rng() % 2);
    m.subject = words(static_cast<int>(rng() % 3));
    m.from_name = rng() % 4 == 0 ? words(1) : "";
    m.from_addr = rng() % 5 == 0 ? "ab@" + w[rng() % w.size()] : "someone@example.com";
    m.cc = rng() % 6 == 0 ? words(1) : "";
    m.snippet = rng() % 3 == 0 ? words(2) : "";
    if (rng() % 5) m.body_text = words(static_cast<int>(rng() % 6));
    // Rare words, two of them seldom in one message, and one inside a longer word.
    if (i % 97 == 3) m.body_text = m.body_text.value_or("") + " lenient";
    if (i % 89 == 5) m.subject += " quorble";
    if (i % 53 == 7) m.snippet += " unlenientness";
    // Two rare words that never meet, rare words beyond Latin, a word longer than the word
    // index's tokens and one run into digits and punctuation.
    if (i % 71 == 10) m.subject += " Plimsoll";
    if (i % 71 == 40) m.body_text = m.body_text.value_or("") + " gantry";
    if (i % 83 == 9) m.body_text = m.body_text.value_or("") + " Unterführung";
    if (i % 79 == 11) m.cc += " терпение";
    if (i % 67 == 6) m.body_text = m.body_text.value_or("") + " supercalifragilisticexpialidocious";
    if (i % 59 == 8) m.to_addrs = "order12345-plimsoll.x@example.com";
    m.date_ts = rising ? 1'600'000'000 + i * 60 + static_cast<std::int64_t>(rng() % 600)
                       : dates[rng() % std::size(dates)];
    store.add(m);
  }
  store.exec("UPDATE messages SET date_ts = NULL WHERE id % 7 = 0");
  auto g = store.lock();
  build_index(g.conn());
}

const char* plan_name(SearchPlan p) {
  switch (p) {
    case SearchPlan::Nothing:
      return "nothing";
    case SearchPlan::Window:
      return "window";
    case SearchPlan::RecentIds:
      return "recent ids";
    case SearchPlan::FullText:
      return "full-text";
    case SearchPlan::Narrowed:
      return "narrowed";
    case SearchPlan::Pattern:
      return "pattern";
    case SearchPlan::PatternWalk:
      return "pattern walk";
  }
  return "?";
}

TEST(SearchPlanner, AnswersAsTheStatementsOnGeneratedStores) {
  // The quoted ones at the end are phrases: their words together, in order, as one term.
  const char* queries[] = {"invoice",
                           "INVOICE",
                           "invoice the",
                           "the",
                           "the and",
                           "größe",
                           "GRÖSSE",
                           "ÖSS",
                           "привет",
                           "ПРИВЕТ",
                           "50%",
                           "50",
                           "a_b",
                           "a%b",
                           R"(C:\tmp)",
                           R"(\)",
                           "say\"hi",
                           "\"",
                           "東京",
                           "東京タ",
                           "ab",
                           "x",
                           "straße",
                           "STRASSE",
                           "été",
                           "ÉTÉ",
                           "kelvin",
                           "KELVIN",
                           "zebra common invoice",
                           "nothing-here",
                           "ie e",
                           "inv oice",
                           "lenient",
                           "LENIENT quorble",
                           "quorble lenient the",
                           "lenient zebra common",
                           "enie",
                           "ice",
                           "voi",
                           "nvoic",
                           "len quorble",
                           "lenientx",
                           "quorble unlenientness",
                           "plimsoll gantry",
                           "PLIMSOLL",
                           "gantr lenient",
                           "unterführung",
                           "UNTERFÜHRUNG",
                           "unterfuhrung",
                           "führ",
                           "ТЕРПЕНИЕ",
                           "пени",
                           "supercalifragilisticexpialidocious",
                           "fragilisticexpialidoc",
                           "califragilisticexpialidociousness",
                           "2345",
                           "order12345-plimsoll",
                           "345-pli",
                           "x.lenient",
                           "tness",
                           "\"the and\"",
                           "\"invoice the\"",
                           "\"common zebra\" lenient",
                           "\"ab 50\"",
                           "\"größe the\" common",
                           "the \"zebra common invoice",
                           "\"e a\""};
  const std::optional<std::int64_t> limits[] = {std::nullopt, 1, 3, 40, 2500};
  std::set<std::string> plans;
  struct Store {
    std::uint32_t seed;
    int n;
    bool rising;
  };
  for (const auto& [seed, n, rising] :
       {Store{1u, 60, false}, Store{2u, 1500, false}, Store{3u, 6000, true}}) {
    MailStore store;
    store.add_account();
    store.add_account("other@example.com");
    fill(store, seed, n, rising);
    if (seed == 2) {
      // Rows changed and deleted after indexing leave deletion marks in the index: its counts
      // and candidates must not count them.
      // With automatic merging off each change stays a segment of its own: an index of many
      // segments, where pieces of more than a few terms are read as prefix queries (the
      // other stores, of few segments, read them as their terms).
      store.exec("INSERT INTO msg_words(msg_words, rank) VALUES('automerge', 0)");
      store.exec(
          "UPDATE messages SET body_text = 'quorble zebra', subject = NULL WHERE id % 11 = 0");
      store.exec("DELETE FROM messages WHERE id % 13 = 0");
      store.exec("UPDATE messages SET snippet = 'lenient' WHERE id % 17 = 0");
      for (int k = 19; k < 29; k += 2)
        store.exec("UPDATE messages SET snippet = snippet || ' x' WHERE id % " + std::to_string(k) +
                   " = 1");
      auto g = store.lock();
      const auto segments = fts_segment_count(g.conn(), "msg_words");
      ASSERT_TRUE(segments.ok() && *segments);
      EXPECT_GT(**segments, 4);
      test::build_reference_index(g.conn());
    }
    auto g = store.lock();
    for (bool ready : {true, false})
      for (const char* q : queries)
        for (const auto& limit : limits) {
          SCOPED_TRACE(std::string(q) + (ready ? " (index)" : " (pattern)") + " limit " +
                       (limit ? std::to_string(*limit) : "none") + " store " + std::to_string(n));
          SearchWork work;
          EXPECT_EQ(planned(g.conn(), q, limit, ready, &work),
                    reference(g.conn(), q, limit, ready));
          plans.insert(plan_name(work.plan));
        }
  }
  // Every plan that answers short terms had its turn.
  for (const char* p : {"nothing", "window", "recent ids", "full-text", "pattern"})
    EXPECT_TRUE(plans.count(p)) << p;
}

// A rare word whose every trigram is common is one lookup of the word index: only the
// messages holding a word that contains it are read, and two rare words that never meet
// read no more.
TEST(SearchPlanner, RareWordsReadOnlyTheirOwnMessages) {
  MailStore store;
  store.add_account();
  // "lenix ienta nienz" holds every trigram of "lenient" and "lenient" itself nowhere.
  for (int i = 0; i < 3000; ++i)
    store.add({.subject = "lenix ienta nienz", .body_text = "Gantry", .date_ts = i});
  for (int i = 0; i < 5; ++i)
    store.add({.subject = i % 2 ? "LENIENT terms" : "unleniently", .date_ts = 10 * i});
  store.add({.body_text = "plimsoll", .date_ts = 7});
  {
    auto g = store.lock();
    build_index(g.conn());
  }
  struct Case {
    const char* query;
    std::int64_t most_rows;
  };
  for (const auto& [query, most_rows] :
       {Case{"lenient", 5}, Case{"Lenient gantry", 5}, Case{"lenient plimsoll", 1},
        Case{"nientl", 3}, Case{"lenientx", 0}}) {
    SCOPED_TRACE(query);
    auto g = store.lock();
    SearchWork work;
    EXPECT_EQ(planned(g.conn(), query, std::nullopt, true, &work),
              reference(g.conn(), query, std::nullopt, true));
    EXPECT_LE(work.rows_tested, most_rows);
  }
}

// Words each too common to drive alone but seldom in one message: their lists meet in the
// word index before any row is read, so only the messages holding both are tested. When the
// lists meet too often to sort, the trigrams answer; the rows are the statement's either way.
TEST(SearchPlanner, CommonWordsThatSeldomMeetReadOnlyWhereTheyMeet) {
  MailStore store;
  store.add_account();
  for (int i = 0; i < 2100; ++i) {
    store.add({.subject = "payment due", .body_text = "prepayments", .date_ts = 3 * i});
    store.add({.subject = "Lotestu minutes", .date_ts = 3 * i + 1});
    store.add({.body_text = "payment lotestu", .date_ts = i % 2 ? 3 * i + 2 : 0});
  }
  for (int i = 0; i < 3; ++i) store.add({.subject = "Prepayment for LOTESTUS", .date_ts = 5 * i});
  // A word in most messages is left out of the lookup where a less common one meets it.
  store.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20001) "
      "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_addr, to_addrs, "
      "date_ts) SELECT 1, 'Archive', 100000 + i, '<p' || i || '@example.com>', 'please reply', "
      "'someone@example.com', 'me@example.com', i FROM n");
  store.add({.subject = "please", .body_text = "Lotestu payment", .date_ts = 7});
  store.add({.subject = "payments", .snippet = "kept", .body_text = "glotestum", .date_ts = 4});
  {
    auto g = store.lock();
    build_index(g.conn());
  }
  struct Case {
    const char* query;
    std::optional<std::int64_t> limit;
    std::int64_t most_rows;  // -1: no bound (the lists meet too often)
  };
  for (const auto& [query, limit, most_rows] :
       {Case{"payment lotestu due", std::nullopt, 0}, Case{"prepayment lotestu", std::nullopt, 3},
        Case{"lotestu payments", std::nullopt, 1}, Case{"otest ayment kept", 1, 1},
        Case{"payment lotestu", std::nullopt, -1}, Case{"payment lotestu", 5000, -1},
        Case{"please prepayment lotestu", std::nullopt, 4}, Case{"reply please", 3, -1}}) {
    SCOPED_TRACE(query);
    auto g = store.lock();
    SearchWork work;
    EXPECT_EQ(planned(g.conn(), query, limit, true, &work),
              reference(g.conn(), query, limit, true));
    if (most_rows >= 0) {
      EXPECT_LE(work.rows_tested, most_rows);
      EXPECT_TRUE(work.word_index);
    }
  }
}

// A term that is one word piece the word index holds whole (three to sixteen code points
// between separators) has exactly the index's rows: they are sorted, not tested, whether the
// piece is read as its few terms or as a prefix of many. Older rows that sort among the newest
// are known from the ids read. Anything else (punctuation inside, a piece too long for the
// tokens, a piece of two letters) is still tested whole; the rows are the statement's. Read
// among the newest ids only, the rows older than the range that sort among them are tested.
TEST(SearchPlanner, WholeWordPiecesAreTheIndexRows) {
  MailStore store;
  store.add_account();
  // "kasto" starts a dozen distinct terms; "Dorvel" two, "status" (in nearly every message)
  // one. Dates rise with the ids but jitter, and every fiftieth sorts among rows 500 ids newer
  // (half of them without "status").
  const char* tails[] = {"",    "ra",  "rik", "lin", "mun", "ber", "gar",
                         "ost", "fen", "zel", "qui", "tu",  "ni"};
  for (int i = 0; i < 2600; ++i) {
    std::string body =
        (i % 100 ? "Status: kasto" : "kasto") + std::string(tails[i % std::size(tails)]);
    if (i % 3 == 0) body += " Dorvel, report";
    if (i % 5 == 0) body += " ünterwäsche";
    if (i % 7 == 0) body += " supercalifragilistic";
    if (i % 4 == 0) body += " x.dorvel";
    store.add({.subject = i % 2 ? "weekly" : "monthly",
               .body_text = body,
               .date_ts = 1'700'000'000 + i * 60 + (i % 9) * 200 + (i % 50 ? 0 : 30'000)});
  }
  for (int i = 0; i < 4; ++i) store.add({.subject = "undorvelish", .date_ts = i});
  store.exec("UPDATE messages SET date_ts = NULL WHERE subject = 'undorvelish' AND id % 2 = 0");
  {
    auto g = store.lock();
    build_index(g.conn());
  }
  struct Case {
    const char* query;
    std::optional<std::int64_t> limit;
    std::int64_t most_rows;  // rows tested at most (-1: no bound); 0: the index's rows answer
  };
  for (const auto& [query, limit, most_rows] : {
           Case{"dorvel", std::nullopt, 10},
           Case{"DORVEL", 40, 10},
           Case{"status", std::nullopt, 10},
           Case{"status", 1, 10},
           Case{"status kasto", std::nullopt, 0},
           Case{"status weekly", 300, 0},
           Case{"status", 2500, -1},
           Case{"dorvel kasto", std::nullopt, -1},
           Case{"kastorik weekly", std::nullopt, 0},
           Case{"ünterwäsche dorvel", 3, 0},
           Case{"ÜNTERWÄSCHE", 2500, 0},
           Case{"undorvelish", std::nullopt, 0},
           Case{"kasto", std::nullopt, -1},
           Case{"dorvel,", std::nullopt, -1},
           Case{"x.dorvel", std::nullopt, -1},
           Case{"supercalifragilistic kasto", std::nullopt, -1},
           Case{"kastorikx", std::nullopt, 0},
       }) {
    SCOPED_TRACE(query);
    auto g = store.lock();
    SearchWork work;
    EXPECT_EQ(planned(g.conn(), query, limit, true, &work),
              reference(g.conn(), query, limit, true));
    if (most_rows >= 0) {
      EXPECT_LE(work.rows_tested, most_rows);
      EXPECT_TRUE(work.word_index || work.plan == SearchPlan::Nothing);
    }
  }
}

TEST(SearchPlanner, LongTermsAnswerAsTheStatements) {
  MailStore store;
  store.add_account();
  std::mt19937 rng(5);
  std::string run;
  for (int i = 0; i < 300; ++i) run += static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26);
  const std::string greek = "Ωmega" + run.substr(0, 80) + "ΣΊΣΥΦΟΣ";
  store.add({.subject = "run", .body_text = "before " + run + " after", .date_ts = 3});
  store.add({.subject = "run too", .body_text = run, .date_ts = 3});
  store.add({.body_text = run.substr(0, 150) + "?" + run.substr(151), .date_ts = 9});
  store.add({.snippet = greek, .date_ts = 1});
  for (int i = 0; i < 50; ++i) store.add({.body_text = run.substr(i, 40), .date_ts = i});
  auto g = store.lock();
  build_index(g.conn());
  std::string upper = run;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string queries[] = {
      run,
      upper,
      run.substr(100, 120),
      run.substr(0, 150),
      "run " + run.substr(20, 90),
      run + "x",
      "ωmega" + run.substr(0, 70),
      "ΩMEGA" + run.substr(0, 70),
      "σίσυφος " + run,
  };
  for (bool ready : {true, false})
    for (const auto& q : queries)
      for (std::optional<std::int64_t> limit : {std::optional<std::int64_t>{}, {1}}) {
        SCOPED_TRACE(q.substr(0, 20) + (ready ? " (index)" : " (pattern)"));
        SearchWork work;
        EXPECT_EQ(planned(g.conn(), q, limit, ready, &work), reference(g.conn(), q, limit, ready));
        // A trigram of the term in no message answers at once, with nothing read.
        if (code_point_count(q) > kMaxIndexedTermChars + 5) {
          if (ready)
            EXPECT_TRUE(work.plan == SearchPlan::Narrowed || work.plan == SearchPlan::Nothing);
          else
            EXPECT_EQ(work.plan, SearchPlan::PatternWalk);
        }
      }
}

// A very long term costs no more rows than a merely long one, and the pattern path never
// runs into the store's pattern limit.
TEST(SearchPlanner, LongTermWorkIsBounded) {
  MailStore store;
  store.add_account();
  for (int i = 0; i < 200; ++i)
    store.add({.subject = i % 3 ? "invoice for march" : "note",
               .body_text = "invoiceinvoiceinvoice",
               .date_ts = i});
  const auto total = 200;
  {
    auto g = store.lock();
    build_index(g.conn());
  }
  auto repeated = [](std::size_t chars) {
    std::string s;
    while (s.size() < chars) s += "invoice";
    return s.substr(0, chars);
  };
  for (bool ready : {true, false}) {
    SCOPED_TRACE(ready ? "index" : "pattern");
    std::int64_t rows_short = -1;
    for (std::size_t chars : {std::size_t{1000}, std::size_t{1'000'000}}) {
      auto g = store.lock();
      SearchWork work;
      auto r = search_messages(g.conn(), repeated(chars), std::nullopt, ready, &work);
      ASSERT_TRUE(r.ok()) << r.error().text;
      EXPECT_TRUE(r->empty());
      EXPECT_LE(work.rows_tested, total);
      if (rows_short < 0)
        rows_short = work.rows_tested;
      else
        EXPECT_EQ(work.rows_tested, rows_short);
    }
    // A term every message holds: the pattern path's walk stops at the limit.
    auto g = store.lock();
    SearchWork work;
    auto r = search_messages(g.conn(), repeated(21), 5, ready, &work);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 5u);
    if (!ready) {
      EXPECT_EQ(work.rows_tested, 5);
    }
  }
}

std::string plan_of(sql::Connection& c, const std::string& query) {
  auto details = c.query_map("EXPLAIN QUERY PLAN " + query, {sql::Value("INBOX")},
                             [](const sql::Row& r) { return r.get<std::string>(3); });
  EXPECT_TRUE(details.ok()) << (details.ok() ? "" : details.error().text);
  std::string out;
  if (details)
    for (const auto& d : *details) out += d + "; ";
  return out;
}

// The newest-first walk reads its index in order, and no statement that orders by the date
// alone can pick that index (which would change its plan and its order of equal dates).
TEST(SearchPlanner, TheWalkHasAnIndexOfItsOwn) {
  MailStore store;
  auto g = store.lock();
  const auto walk = plan_of(g.conn(),
                            "SELECT id FROM messages WHERE ?1 IS NOT NULL ORDER BY date_ts IS "
                            "NULL, date_ts DESC, id");
  EXPECT_NE(walk.find("idx_msg_recent"), std::string::npos) << walk;
  EXPECT_EQ(walk.find("TEMP B-TREE"), std::string::npos) << walk;
  for (const char* q :
       {"SELECT id FROM messages WHERE folder = ?1 ORDER BY date_ts DESC LIMIT 5",
        "SELECT id FROM messages WHERE has_attach = 1 AND ?1 IS NOT NULL ORDER BY date_ts DESC "
        "LIMIT 5",
        "SELECT id FROM messages WHERE subject LIKE ?1 ORDER BY date_ts DESC LIMIT 100"}) {
    const auto plan = plan_of(g.conn(), q);
    EXPECT_EQ(plan.find("idx_msg_recent"), std::string::npos) << q << ": " << plan;
  }
}

// A term holding NUL matches nothing on either path, and no statement runs for it.
TEST(SearchPlanner, NulInATermMatchesNothing) {
  MailStore store;
  store.add_account();
  store.add({.subject = "abc", .date_ts = 1});
  store.add({.subject = "xabc", .body_text = "abc", .date_ts = 2});
  {
    auto g = store.lock();
    build_index(g.conn());
  }
  using namespace std::string_literals;
  for (bool ready : {true, false})
    for (const std::string& q : {"\0"s, "abc\0"s, "abc \0x"s, "\0abc"s}) {
      SCOPED_TRACE(ready);
      auto g = store.lock();
      SearchWork work;
      EXPECT_TRUE(planned(g.conn(), q, std::nullopt, ready, &work).empty());
      EXPECT_EQ(work.plan, SearchPlan::Nothing);
      EXPECT_EQ(work.rows_tested, 0);
    }
}

}  // namespace
}  // namespace qd
