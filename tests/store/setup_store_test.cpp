// The store half of start-up: the data folder, the file, the log lines, the counts.
#include "store/setup_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "store/store_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using test::log_messages;
using test::strings_of;

// Fixture for starts against an empty temporary tree. The data folder is two levels below a
// directory that exists, so a start has to create both levels itself.
class SetupStore : public ::testing::Test {
 protected:
  // The log sits under APPDATA, which the fixture points into the temporary directory.
  std::filesystem::path log() const {
    return dir_.path() / "appdata" / "com.quordesk.app" / "durideda-debug.log";
  }
  // Messages that begin with "setup: ", in log order. Searching backwards from position 0 can only
  // match at the start, so a message with that text further in is left out.
  std::vector<std::string> setup_lines() const {
    std::vector<std::string> out;
    for (auto& m : log_messages(log()))
      if (m.rfind("setup: ", 0) == 0) out.push_back(m);
    return out;
  }

  // Members are built in declaration order: dir_ must come first because the two below take their
  // paths from it.
  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", (dir_.path() / "appdata").c_str()};
  std::filesystem::path data_ = dir_.path() / "nested" / "data";
};

// Permission bits without the file type. It returns a value, so it can only use EXPECT; if stat
// fails, the zeroed struct yields mode 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST_F(SetupStore, FirstStartCreatesPrivateFolderAndFilesAndLogsEachStep) {
  auto db = setup_store(data_);
  ASSERT_TRUE(db.ok()) << app_error_display(db.error());

  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(mode_of(data_.parent_path()), 0700u);
  // The -wal and -shm files exist only while a connection is open, so db has to stay alive through
  // this loop.
  for (const char* f : {"durideda.db", "durideda.db-wal", "durideda.db-shm"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(mode_of(data_ / f), 0600u);
  }
  EXPECT_EQ(mode_of(log()), 0600u);

  auto lines = setup_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "setup: begin");
  EXPECT_EQ(lines[1], "setup: app_data_dir = " + (data_ / "durideda.db").string());
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("setup: db opened in [0-9]+ms"))) << lines[2];
  EXPECT_EQ(lines[3], "setup: store has accounts=0 messages=0");
}

TEST_F(SetupStore, LaterStartCountsTheStoredRows) {
  {
    // The inner block releases the guard and then the handle, so the second start opens the store
    // anew and counts two accounts and three messages.
    auto db = setup_store(data_);
    ASSERT_TRUE(db.ok());
    auto g = (*db)->lock();
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(g->conn()
                    .execute_batch("INSERT INTO accounts (id, name, email) VALUES (1, 'A', 'a@x'),"
                                   " (2, 'B', 'b@x');"
                                   "INSERT INTO messages (account_id, folder, uid) VALUES "
                                   "(1, 'INBOX', 1), (1, 'INBOX', 2), (2, 'SENT', 1);")
                    .ok());
  }
  ASSERT_TRUE(setup_store(data_).ok());
  EXPECT_EQ(setup_lines().back(), "setup: store has accounts=2 messages=3");
}

TEST_F(SetupStore, FolderInPlaceOfTheStoreFailsWithTheSqliteText) {
  // A directory bearing the database's name lets the data folder step succeed and makes only the
  // open fail.
  std::filesystem::create_directories(data_ / "durideda.db");
  auto db = setup_store(data_);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().kind, ErrorKind::Db);
  EXPECT_EQ(db.error().text, "unable to open database file");
  // Nothing after opening ran.
  auto lines = setup_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "setup: begin");
}

TEST_F(SetupStore, DataFolderThatCannotBeCreatedFails) {
  std::filesystem::create_directories(data_.parent_path());
  // The temporary stream closes at the end of the statement, leaving a regular file at data_. No
  // folder can be created beneath a regular file, so the start fails with an operating system
  // error rather than a Db one.
  std::ofstream(data_) << "a file where the folder should be";
  auto db = setup_store(data_ / "sub");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().kind, ErrorKind::Other);
  EXPECT_NE(db.error().text.find("(os error "), std::string::npos) << db.error().text;
  EXPECT_EQ(setup_lines().size(), 2u);
}

// Overwrites the first page of every b-tree of `table` with an invalid page type, as a damaged
// disk would leave it.
void damage_table(const std::filesystem::path& file, const std::string& table) {
  std::vector<std::int64_t> roots;
  std::int64_t page_size = 0;
  {
    auto c = test::open_raw(file);
    page_size = *c->query_scalar<std::int64_t>("PRAGMA page_size");
    // Filtering on tbl_name also picks up the table's indexes, so a count answered from an index
    // hits damage as well. Views and triggers have no root page and are excluded by rootpage > 0.
    for (const auto& r : strings_of(*c,
                                    "SELECT CAST(rootpage AS TEXT) FROM sqlite_master WHERE "
                                    "tbl_name = '" +
                                        table + "' AND rootpage > 0"))
      roots.push_back(std::stoll(r));
  }  // the last connection closing folds the WAL back into the file
  ASSERT_FALSE(roots.empty());
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  for (std::int64_t root : roots) {
    // SQLite numbers pages from 1, so with 4096-byte pages root 5 starts at byte 16384. Page 1
    // holds the schema table, so no user table's root lands on the file header.
    f.seekp((root - 1) * page_size);
    const char garbage[8] = {'\x2a', '\x2a', '\x2a', '\x2a', '\x2a', '\x2a', '\x2a', '\x2a'};
    f.write(garbage, sizeof garbage);
  }
}

TEST_F(SetupStore, FailingCountIsLoggedAsMinusOneAndTheStartGoesOn) {
  ASSERT_TRUE(setup_store(data_).ok());
  // The handle from the first start is a temporary that is already gone here, so the damage goes
  // into a closed file.
  damage_table(data_ / "durideda.db", "messages");
  auto db = setup_store(data_);
  ASSERT_TRUE(db.ok()) << app_error_display(db.error());
  // Only the messages count fails; accounts has its own pages and still reports 0.
  EXPECT_EQ(setup_lines().back(), "setup: store has accounts=0 messages=-1");
  // The handle works for everything else.
  auto g = (*db)->lock();
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(g->conn().execute("INSERT INTO settings (key, value) VALUES ('k', 'v')").ok());
}

TEST_F(SetupStore, ExistingLooseStoreFilesAreMadePrivate) {
  // The returned handle dies with this statement, so the mode is loosened on a closed store and
  // the next start has to tighten it.
  ASSERT_TRUE(setup_store(data_).ok());
  ::chmod((data_ / "durideda.db").c_str(), 0644);
  auto db = setup_store(data_);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(mode_of(data_ / "durideda.db"), 0600u);
}

}  // namespace
}  // namespace qd
