// Semantic search answers exactly what scoring every stored vector answers: generated stores
// with mixed lengths, empty and zero vectors, exact and near ties, snoozed messages, vectors
// replaced and messages deleted, compared with a plain scan written here from the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "assistant/embedding_blob.hpp"
#include "assistant/memories.hpp"
#include "assistant/message_vectors.hpp"
#include "mail/sync/folder_state.hpp"
#include "store/store_test_util.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each vector is stored as its own model's: the stores hold vectors of several models (and
// empty ones), as after changes of provider.
Result<void> keep_message_vector(sql::Connection& c, std::int64_t id, std::span<const float> v) {
  return set_message_embedding(c, id, v, v.size());
}
Result<void> keep_memory_vector(sql::Connection& c, std::int64_t id, std::span<const float> v) {
  return set_memory_embedding(c, id, v, v.size());
}

// The plain scan: every eligible row in id order, scored in single precision element by
// element, sorted by score (not-a-number last), equal scores in row order.
std::vector<std::int64_t> plain_scan(sql::Connection& c, const std::string& rows_sql,
                                     const std::vector<float>& q, std::uint64_t k) {
  float qq = 0;
  for (float x : q) qq += x * x;
  if (q.empty() || qq == 0.0f) return {};
  const float qn = std::sqrt(qq);
  struct Hit {
    float score;
    std::int64_t id;
  };
  std::vector<Hit> hits;
  auto rows = c.query_map(rows_sql, {},
                          [](const sql::Row& r) -> Result<std::pair<std::int64_t, sql::Blob>> {
                            return std::pair{*r.get<std::int64_t>(0), *r.get<sql::Blob>(1)};
                          });
  EXPECT_TRUE(rows.ok());
  for (const auto& [id, blob] : *rows) {
    std::vector<float> v(blob.size() / 4);
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::uint32_t u = 0;
      for (int b = 3; b >= 0; --b) u = u << 8 | blob[4 * i + b];
      v[i] = std::bit_cast<float>(u);
    }
    if (v.size() != q.size() || v.empty()) continue;
    float dot = 0, vv = 0;
    for (std::size_t i = 0; i < v.size(); ++i) dot += v[i] * q[i];
    for (std::size_t i = 0; i < v.size(); ++i) vv += v[i] * v[i];
    if (vv == 0.0f) continue;
    hits.push_back({dot / (std::sqrt(vv) * qn), id});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (std::isnan(a.score) || std::isnan(b.score))
      return !std::isnan(a.score) && std::isnan(b.score);
    return a.score > b.score;
  });
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < hits.size() && i < k; ++i) out.push_back(hits[i].id);
  return out;
}

// Messages whose record reads (in these stores: those with a sender) and are not snoozed.
const std::string kMessageRows =
    "SELECT m.id, v.embedding FROM messages m JOIN message_vectors v ON v.message_id = m.id "
    "WHERE NOT EXISTS (SELECT 1 FROM snoozed s WHERE s.account_id = m.account_id AND "
    "s.folder = m.folder AND s.uid = m.uid) AND COALESCE(NULLIF(m.from_name,''), m.from_addr) "
    "IS NOT NULL AND typeof(m.seen) = 'integer' ORDER BY m.id";
const std::string kMemoryRows =
    "SELECT id, embedding FROM memories WHERE embedding IS NOT NULL ORDER BY id";

std::vector<std::int64_t> ids_of(const std::vector<MessageDto>& list) {
  std::vector<std::int64_t> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

std::vector<std::int64_t> ids_of(const std::vector<MemoryDto>& list) {
  std::vector<std::int64_t> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

// A store of generated messages and vectors; `rng` drives every choice.
class GeneratedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.add_account("a@example.com");
    store_.add_account("b@example.com");
  }

  std::vector<float> random_vector(std::size_t dim, float spread = 1.0f) {
    std::normal_distribution<float> d(0.0f, spread);
    std::vector<float> v(dim);
    for (float& x : v) x = d(rng_);
    return v;
  }

  // A copy of v with a few elements moved by one unit in the last place: scores that differ
  // only in their last bits.
  std::vector<float> nudged(std::vector<float> v) {
    for (int n = 0; n < 3; ++n) {
      float& x = v[rng_() % v.size()];
      x = std::nextafter(x, rng_() % 2 ? kInf : -kInf);
    }
    return v;
  }

  // Elements that are whole multiples of 2^-scale with the largest at `top`: their integer
  // codes are exact, so only the single-precision sums stand between the bounds and the score.
  std::vector<float> grid_vector(std::size_t dim, int top, int scale, bool positive = false) {
    std::vector<float> v(dim);
    for (float& x : v) {
      const int code = positive ? int(rng_() % (top + 1)) : int(rng_() % (2 * top + 1)) - top;
      x = std::ldexp(static_cast<float>(code), -scale);
    }
    v[rng_() % dim] = std::ldexp(static_cast<float>(top), -scale);
    return v;
  }
  // A grid vector one step away from a kept one: near ties decided by rounding.
  std::vector<float> grid_neighbour(std::size_t dim) {
    if (grid_.empty()) grid_.push_back(grid_vector(dim, 127, 10));
    auto v = grid_[rng_() % grid_.size()];
    const std::size_t i = rng_() % dim;
    if (std::fabs(v[i]) < std::ldexp(127.0f, -10))
      v[i] += std::ldexp(rng_() % 2 ? 1.0f : -1.0f, -10);
    grid_.push_back(v);
    return v;
  }

  std::vector<float> pick_vector(std::size_t dim) {
    const unsigned roll = rng_() % 115;
    if (roll >= 100) return grid_neighbour(dim);
    if (roll < 4) return {};                                               // empty
    if (roll < 8) return std::vector<float>(dim, 0.0f);                    // zero
    if (roll < 20) return random_vector(dim + 4);                          // another length
    if (roll < 30 && !kept_.empty()) return kept_[rng_() % kept_.size()];  // exact tie
    if (roll < 45 && !kept_.empty()) return nudged(kept_[rng_() % kept_.size()]);
    if (roll < 48) return random_vector(dim, 1e-20f);  // tiny elements
    if (roll < 51) return random_vector(dim, 1e19f);   // sums that overflow
    auto v = random_vector(dim);
    kept_.push_back(v);
    return v;
  }

  // Messages 1..n, some without vectors, some snoozed.
  void fill(int n, std::size_t dim) {
    auto g = store_.lock();
    for (int i = 0; i < n; ++i) {
      const std::int64_t account = 1 + i % 2;
      const std::string folder = i % 5 == 0 ? "SENT" : "INBOX";
      // A few without any sender: their rows cannot be read as messages.
      const std::optional<std::string> sender =
          rng_() % 30 ? std::optional<std::string>("x@example.com") : std::nullopt;
      ASSERT_TRUE(g->execute("INSERT INTO messages (account_id, folder, uid, subject, from_addr, "
                             "date_ts) VALUES (?1, ?2, ?3, 's', ?4, ?5)",
                             {account, folder, ++next_uid_, sender, 1700000000 + (i * 7919) % 5000})
                      .ok());
      const std::int64_t id = g->last_insert_id();
      if (rng_() % 10 == 0) continue;
      ASSERT_TRUE(keep_message_vector(*g, id, pick_vector(dim)).ok());
      if (rng_() % 10 == 0) snooze(*g, id);
    }
  }

  void snooze(sql::Connection& c, std::int64_t id) {
    ASSERT_TRUE(c.execute("INSERT OR IGNORE INTO snoozed (account_id, folder, uid, until_ts) "
                          "SELECT account_id, folder, uid, 1 FROM messages WHERE id = ?1",
                          {id})
                    .ok());
  }

  std::vector<std::int64_t> message_ids() {
    auto g = store_.lock();
    return *g->query_column<std::int64_t>("SELECT id FROM messages ORDER BY id");
  }

  // Every query against both answers, for several k.
  void expect_same(std::size_t dim, const char* when) {
    SCOPED_TRACE(when);
    std::vector<std::vector<float>> queries = {random_vector(dim), random_vector(dim),
                                               random_vector(dim + 4), random_vector(dim, 1e-20f),
                                               random_vector(dim, 1e18f)};
    if (!kept_.empty()) queries.push_back(kept_.front());  // exact matches exist
    for (int n = 0; n < 3; ++n) queries.push_back(grid_vector(dim, 32767, 3));
    if (!grid_.empty()) queries.push_back(grid_.back());
    auto g = store_.lock();
    for (std::size_t qi = 0; qi < queries.size(); ++qi) {
      for (std::uint64_t k : {0ull, 1ull, 3ull, 10ull, 40ull, 100000ull}) {
        SCOPED_TRACE("query " + std::to_string(qi) + ", k " + std::to_string(k));
        auto got = search_messages_vector(*g, queries[qi], k);
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(ids_of(*got), plain_scan(*g, kMessageRows, queries[qi], k));
      }
    }
  }

  test::MailStore store_;
  std::mt19937 rng_{20240611};
  std::vector<std::vector<float>> kept_;
  std::vector<std::vector<float>> grid_;
  std::int64_t next_uid_ = 0;
};

TEST_F(GeneratedStore, MessageSearchEqualsThePlainScanThroughEveryChange) {
  for (std::size_t dim : {8u, 96u}) {
    SCOPED_TRACE("dimension " + std::to_string(dim));
    kept_.clear();
    grid_.clear();
    fill(700, dim);
    expect_same(dim, "fresh");

    // Vectors replaced (some by empty or zero ones), messages snoozed and woken.
    auto ids = message_ids();
    {
      auto g = store_.lock();
      for (int n = 0; n < 60; ++n) {
        const auto id = ids[rng_() % ids.size()];
        ASSERT_TRUE(keep_message_vector(*g, id, pick_vector(dim)).ok());
      }
      for (int n = 0; n < 30; ++n) snooze(*g, ids[rng_() % ids.size()]);
      ASSERT_TRUE(g->execute("DELETE FROM snoozed WHERE id % 3 = 0").ok());
    }
    expect_same(dim, "after replacing and snoozing");

    // Messages deleted on the paths sync and the commands take: one row, a folder purged on a
    // new UIDVALIDITY, a whole account.
    {
      auto g = store_.lock();
      for (int n = 0; n < 40; ++n)
        ASSERT_TRUE(
            g->execute("DELETE FROM messages WHERE id = ?1", {ids[rng_() % ids.size()]}).ok());
      ASSERT_TRUE(check_uid_validity(*g, 1, "SENT", "Sent", 7).ok());
      ASSERT_TRUE(check_uid_validity(*g, 1, "SENT", "Sent", 8).ok());
    }
    expect_same(dim, "after deleting messages");
    {
      auto g = store_.lock();
      ASSERT_TRUE(g->execute("DELETE FROM accounts WHERE id = 2").ok());
      ASSERT_TRUE(
          g->execute("INSERT INTO accounts (id, name, email) VALUES (2, 'B', 'b@example.com')")
              .ok());
    }
    expect_same(dim, "after deleting an account");
  }
}

// A vector and its mirror image score the same in real arithmetic against a symmetric query,
// but their single-precision sums (positive, past 2^24 units) round differently: which one
// ranks first is decided by the last bits, which the search must take from the same sums as
// the plain scan.
TEST_F(GeneratedStore, MirroredVectorsTieInRealsAndSplitByRounding) {
  constexpr std::size_t kDim = 33;
  {
    auto g = store_.lock();
    for (int n = 0; n < 400; ++n) {
      auto v = grid_vector(kDim, 127, 10, true);
      auto mirror = v;
      std::reverse(mirror.begin(), mirror.end());
      for (const auto& x : {v, mirror}) {
        ASSERT_TRUE(g->execute("INSERT INTO messages (account_id, folder, uid, from_addr, "
                               "date_ts) VALUES (1, 'INBOX', ?1, 'x@example.com', 1)",
                               {++next_uid_})
                        .ok());
        ASSERT_TRUE(keep_message_vector(*g, g->last_insert_id(), x).ok());
      }
    }
  }
  auto g = store_.lock();
  for (int n = 0; n < 40; ++n) {
    auto q = grid_vector(kDim, 32767, 3, true);
    for (std::size_t i = 0; i < kDim / 2; ++i) q[kDim - 1 - i] = q[i];
    for (std::uint64_t k : {1ull, 2ull, 5ull, 12ull}) {
      auto got = search_messages_vector(*g, q, k);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(ids_of(*got), plain_scan(*g, kMessageRows, q, k)) << "query " << n << ", k " << k;
    }
  }
}

TEST_F(GeneratedStore, AnotherConnectionsWritesAreSeen) {
  fill(200, 16);
  expect_same(16, "before");
  // The program's own connection has searched; a second one changes vectors and messages.
  auto other = test::open_raw(store_.dir() / "data" / "durideda.db");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->set_pragma("foreign_keys", "ON").ok());
  auto ids = message_ids();
  for (int n = 0; n < 20; ++n)
    ASSERT_TRUE(keep_message_vector(*other, ids[rng_() % ids.size()], random_vector(16)).ok());
  ASSERT_TRUE(other
                  ->execute("DELETE FROM messages WHERE id IN (SELECT message_id FROM "
                            "message_vectors ORDER BY message_id LIMIT 10)")
                  .ok());
  expect_same(16, "after the other connection's writes");
}

TEST_F(GeneratedStore, MemorySearchEqualsThePlainScan) {
  auto g = store_.lock();
  for (int i = 0; i < 400; ++i) {
    const std::vector<MemoryIn> one = {{"fact", "s" + std::to_string(i), "t", ""}};
    ASSERT_EQ(*save_memories(*g, one), 1);
    if (rng_() % 8) {
      ASSERT_TRUE(keep_memory_vector(*g, g->last_insert_id(), pick_vector(24)).ok());
    }
  }
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (int qi = 0; qi < 4; ++qi) {
      const auto q = random_vector(24);
      for (std::uint64_t k : {1ull, 5ull, 30ull, 1000ull}) {
        auto got = search_memories(*g, q, k);
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(ids_of(*got), plain_scan(*g, kMemoryRows, q, k)) << "k " << k;
      }
    }
  };
  check("fresh");
  // Edits drop a memory's vector; deletes drop the memory.
  ASSERT_TRUE(update_memory(*g, 5, "edited", "t").ok());
  ASSERT_TRUE(delete_memory(*g, 9).ok());
  for (int i = 20; i < 60; ++i) ASSERT_TRUE(keep_memory_vector(*g, i, pick_vector(24)).ok());
  check("after edits");
}

// Scores that are not numbers rank after every number, equal scores by id: a stored infinity
// makes its row's norm infinite (score 0, or not a number when the dot product is infinite
// too), a stored NaN makes the score NaN.
TEST_F(GeneratedStore, NotANumberRanksLastAndTiesGoByIdOrder) {
  struct Row {
    std::vector<float> v;
    const char* what;
  };
  const std::vector<Row> rows = {
      {{kNaN, 1, 0}, "NaN"},                            // id 1: NaN
      {{1, 0, 0}, "exact match"},                       // id 2: 1
      {{kInf, 0, 0}, "infinite along the query"},       // id 3: inf / inf = NaN
      {{1e30f, 1e30f, 0}, "sum of squares overflows"},  // id 4: 1e30 / inf = 0
      {{1, 1, 0}, "half way"},                          // id 5: 0.707
      {{1, 0, 0}, "tie with id 2"},                     // id 6: 1
      {{-1, 0, 0}, "opposite"},                         // id 7: -1
      {{0, 1, 0}, "orthogonal"},                        // id 8: 0
      {{kNaN, kNaN, kNaN}, "all NaN"},                  // id 9: NaN
      {{0, kInf, 0}, "infinite across"},                // id 10: inf × 0 = NaN
  };
  auto g = store_.lock();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(g->execute("INSERT INTO messages (account_id, folder, uid, from_addr, date_ts) "
                           "VALUES (1, 'INBOX', ?1, 'x@example.com', 1)",
                           {static_cast<std::int64_t>(i + 1)})
                    .ok());
    // Written as a store from before vectors were checked holds them: set_message_embedding
    // now refuses the infinities and NaNs, the search must still rank them.
    ASSERT_TRUE(g->execute("INSERT INTO message_vectors (message_id, embedding) VALUES (?1, ?2)",
                           {g->last_insert_id(), embedding_to_blob(rows[i].v)})
                    .ok())
        << rows[i].what;
  }
  const std::vector<float> q = {1, 0, 0};
  const std::vector<std::int64_t> expected = {2, 6, 5, 4, 8, 7, 1, 3, 9, 10};
  EXPECT_EQ(plain_scan(*g, kMessageRows, q, 100), expected);
  for (std::uint64_t k = 0; k <= expected.size() + 1; ++k) {
    auto got = search_messages_vector(*g, q, k);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(ids_of(*got),
              std::vector<std::int64_t>(
                  expected.begin(), expected.begin() + std::min<std::size_t>(k, expected.size())))
        << "k " << k;
  }
  // A query with an infinity scores every row (NaN or zero): all rank by id.
  auto inf_query = search_messages_vector(*g, std::vector<float>{kInf, 0, 0}, 3);
  ASSERT_TRUE(inf_query.ok());
  EXPECT_EQ(ids_of(*inf_query), plain_scan(*g, kMessageRows, {kInf, 0, 0}, 3));
}

TEST_F(GeneratedStore, EmptyAndZeroQueriesFindNothing) {
  fill(50, 4);
  auto g = store_.lock();
  for (const std::vector<float>& q : {std::vector<float>{}, std::vector<float>{0, 0, 0, 0},
                                      std::vector<float>{1e-30f, 0, 0, 0}}) {
    auto got = search_messages_vector(*g, q, 10);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->empty()) << q.size();
  }
}

// A row whose record cannot be read is passed over as if it had no vector.
TEST_F(GeneratedStore, AnUnreadableRowIsPassedOver) {
  auto g = store_.lock();
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(g->execute("INSERT INTO messages (account_id, folder, uid, from_addr, date_ts) "
                           "VALUES (1, 'INBOX', ?1, 'x@example.com', 1)",
                           {i})
                    .ok());
    ASSERT_TRUE(keep_message_vector(*g, i, std::vector<float>{1, 0.1f * float(i)}).ok());
  }
  ASSERT_TRUE(g->execute("UPDATE messages SET seen = 'yes' WHERE id = 1").ok());
  auto got = search_messages_vector(*g, std::vector<float>{1, 0}, 2);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(ids_of(*got), (std::vector<std::int64_t>{2, 3}));
}

}  // namespace
}  // namespace qd
