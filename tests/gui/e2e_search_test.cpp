// The deep search in the real program against Dovecot: messages that hold the phrase only in
// bodies the program has not fetched (older inbox rows stored with their headers, and mail in a
// folder never opened) are listed, each once, and the closing line counts the rows listed.
#include <gtest/gtest.h>

#include <map>

#include "store/setup_store.hpp"
#include "store/sqlite.hpp"
#include "support/dovecot.hpp"
#include "support/e2e_mailbox.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

constexpr std::int64_t kDay = 1'796'000'000;  // a fixed morning; messages an hour apart

class SearchFlow : public MailboxFlow {
 protected:
  // Types `text` into the search box (opened when closed, emptied first) and waits for `rows`
  // result rows.
  ::testing::AssertionResult search_for(const std::string& text, std::size_t rows) {
    if (wd_->find("[data-testid=search] input[type=search]").empty() &&
        !wd_->click(wd_->wait_element("[data-testid=search-toggle]")))
      return ::testing::AssertionFailure() << "no search button\n" << log();
    auto box = wd_->wait_element("[data-testid=search] input[type=search]");
    if (box.empty() || !wd_->script("arguments[0].value = '';", element(box)).ok() ||
        !wd_->send_keys(box, text))
      return ::testing::AssertionFailure() << "no search box\n" << log();
    if (!WebDriver::wait_for([&] { return wd_->find_all("[data-row]").size() == rows; }))
      return ::testing::AssertionFailure()
             << wd_->find_all("[data-row]").size() << " rows for " << text << "\n"
             << log();
    return ::testing::AssertionSuccess();
  }

  // How many rows show each subject.
  std::map<std::string, int> rows_by_subject(const std::vector<std::string>& subjects) {
    std::map<std::string, int> out;
    for (const auto& row : wd_->find_all("[data-row]")) {
      const std::string t = wd_->text(row);
      for (const auto& s : subjects)
        if (t.find(s) != std::string::npos) ++out[s];
    }
    return out;
  }

  // The stored rows of these subjects whose body text the store holds, as "subject:folder".
  std::vector<std::string> stored_with_text(const std::vector<std::string>& subjects) {
    auto c = sql::Connection::open((appdata_ / "com.quordesk.app" / kStoreFileName).string());
    if (!c) return {"store not readable"};
    auto rows = (*c)->query_column<std::string>(
        "SELECT subject || ':' || folder FROM messages WHERE COALESCE(body_text, body_html, '') "
        "<> '' AND subject IN (SELECT value FROM json_each(?1)) ORDER BY subject",
        {json(subjects).dump()});
    return rows ? *rows : std::vector<std::string>{"store not readable"};
  }
};

TEST_F(SearchFlow, EveryServerHitTheLineCountsIsAListedRow) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "search_messages", "search_server");
  QD_REQUIRE_DOVECOT(dv);
  const std::string from = "Mara Lind <mara@example.com>";
  // Newest: two with the phrase in the subject, which the store's search finds at once.
  const std::vector<std::string> named = {"Ocean blue swatches", "Ocean blue reorder"};
  // Older inbox mail below the rows whose bodies are fetched ahead, and mail in Archive: the
  // phrase only in the body. No subject holds what the query is on its way to ("oc", "oce"…),
  // whose rows would be listed and their bodies fetched while it is typed.
  const std::vector<std::string> inbox_bodies = {"Hull colours", "Berth schedule"};
  const std::vector<std::string> archived = {"Spring catalogue", "Supplier visit"};
  const std::string apart = "Harbour notes";  // both words, not the phrase

  MailboxSetup m;
  m.sync = true;
  for (std::size_t i = 0; i < inbox_bodies.size(); ++i)
    m.inbox.push_back(message_at(inbox_bodies[i], from, kDay + 3600 * std::int64_t(i),
                                 "We settled on ocean blue for the hull."));
  for (int i = 0; i < 24; ++i)
    m.inbox.push_back(message_at("Weekly status " + std::to_string(i), from, kDay + 3600 * (10 + i),
                                 "Nothing to report."));
  for (std::size_t i = 0; i < named.size(); ++i)
    m.inbox.push_back(
        message_at(named[i], from, kDay + 3600 * (40 + std::int64_t(i)), "Swatches attached."));
  ASSERT_TRUE(seed_mailbox(*dv, m));
  for (std::size_t i = 0; i < archived.size(); ++i)
    ASSERT_TRUE(dv->save(user_, "Archive",
                         message_at(archived[i], from, kDay - 86400 * (1 + std::int64_t(i)),
                                    "The ocean blue range sold out first.")));
  ASSERT_TRUE(
      dv->save(user_, "Archive",
               message_at(apart, from, kDay - 86400 * 5, "Blue skies over the ocean all week.")));
  std::vector<std::string> all = named;
  all.insert(all.end(), inbox_bodies.begin(), inbox_bodies.end());
  all.insert(all.end(), archived.begin(), archived.end());
  ASSERT_EQ(all.size(), 6u);  // the messages holding the phrase on the server

  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->set_window_size(1280, 800)) << wd_->last_error();
  ASSERT_FALSE(wd_->wait_element("[data-row]", named[1]).empty()) << log();

  ASSERT_TRUE(search_for("\"ocean blue\"", 2));
  EXPECT_EQ(rows_by_subject(all), (std::map<std::string, int>{{named[0], 1}, {named[1], 1}}));
  // The older inbox rows are stored with their headers only: the store's search can't see the
  // phrase in them.
  EXPECT_EQ(stored_with_text({inbox_bodies[0], inbox_bodies[1], archived[0], archived[1]}),
            std::vector<std::string>{});
  shot("1-local");

  ASSERT_TRUE(
      wd_->click(wd_->wait_element("[data-testid=search] button", "Search all my mailboxes")));
  EXPECT_FALSE(
      wd_->wait_element("[data-testid=search-status]", "Found 6 matches across all mailboxes.")
          .empty())
      << log();
  ASSERT_TRUE(WebDriver::wait_for([&] { return wd_->find_all("[data-row]").size() == 6; }))
      << wd_->find_all("[data-row]").size() << "\n"
      << log();
  std::map<std::string, int> once;
  for (const auto& s : all) once[s] = 1;
  EXPECT_EQ(rows_by_subject(all), once);
  EXPECT_EQ(rows_by_subject({apart}), (std::map<std::string, int>{}));
  shot("2-deep");

  // The same query typed again still lists the servers' hits; another query lists the store's
  // own matches.
  ASSERT_TRUE(search_for("reorder", 1));
  ASSERT_TRUE(search_for("\"ocean blue\"", 6));
  EXPECT_EQ(rows_by_subject(all), once);
  shot("3-again");
}

}  // namespace
}  // namespace qd::test
