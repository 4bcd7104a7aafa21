#include "store/settings.hpp"

#include <gtest/gtest.h>

#include "store/store_test_util.hpp"

namespace qd {
namespace {

class SettingsTable : public ::testing::Test {
 protected:
  std::unique_ptr<sql::Connection> conn_ = test::memory_db(true);
};

TEST_F(SettingsTable, AbsentAndNullReadAsNoneAndAWriteReplaces) {
  auto absent = read_setting(*conn_, "outreach_from");
  ASSERT_TRUE(absent) << absent.error().text;
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(conn_->execute("INSERT INTO settings (key, value) VALUES ('k', NULL)"));
  auto null = read_setting(*conn_, "k");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->has_value());

  ASSERT_TRUE(write_setting(*conn_, "k", "one"));
  ASSERT_TRUE(write_setting(*conn_, "k", "two"));
  EXPECT_EQ(read_setting(*conn_, "k").value(), "two");
  EXPECT_EQ(*conn_->query_scalar<std::int64_t>("SELECT COUNT(*) FROM settings WHERE key='k'"), 1);

  // A key is a value like any other: quotes and SQL text are stored as written.
  const std::string odd = "x'); DROP TABLE settings; --";
  ASSERT_TRUE(write_setting(*conn_, odd, odd));
  EXPECT_EQ(read_setting(*conn_, odd).value(), odd);
}

TEST_F(SettingsTable, AValueStoredAsAnotherTypeFails) {
  // The column has text affinity: only a blob keeps another storage class.
  ASSERT_TRUE(conn_->execute("INSERT INTO settings (key, value) VALUES ('n', X'0102')"));
  auto r = read_setting(*conn_, "n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Db);
}

}  // namespace
}  // namespace qd
