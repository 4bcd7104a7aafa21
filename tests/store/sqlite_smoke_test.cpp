/*
 * Opens a store in an empty temporary directory and counts the accounts through the locked
 * connection, which shows that the schema exists and starts without rows.
 */
#include <gtest/gtest.h>

#include "store/setup_store.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

TEST(SetupStore, CreatesFreshStore) {
  test::TempDir dir;
  test::ScopedEnv env("APPDATA", dir.path().c_str());
  auto db = setup_store(dir.path() / "data");
  ASSERT_TRUE(db.ok()) << app_error_display(db.error());
  auto g = (*db)->lock();
  ASSERT_TRUE(g.ok());
  auto n = g->conn().query_scalar<std::int64_t>("SELECT COUNT(*) FROM accounts");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
}

}  // namespace
}  // namespace qd
