// People, to-do, follow-up and rule commands end to end through the qd-invoke tool, on a store
// seeded beforehand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "store/setup_store.hpp"
#include "support/invoke_tool.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using nlohmann::json;

// Three messages are written straight into the store, then one batch of commands reads and changes
// it through the tool. Later requests depend on earlier ones: the hidden message, the saved rule
// and the new list are each read back by a listing further down. Requests with badly typed or
// missing arguments are mixed in, and they must fail with an error naming the argument and the
// command while the rest of the batch carries on.
TEST(QdInvokePeople, SeededStoreThroughTheDispatcher) {
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  {
    // The inner block ends the lock and the store handle before the tool opens the same store.
    auto db = setup_store();
    ASSERT_TRUE(db.ok());
    auto g = (*db)->lock();
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE((*g)->execute_batch(
                        "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, "
                        "smtp_port, secret_ref) VALUES (1, 'Me', 'me@example.com', 'i', 993, "
                        "'s', 465, 'me@example.com');"
                        "INSERT INTO messages (id, account_id, folder, uid, from_name, from_addr, "
                        "to_addrs, subject, date_ts, seen, body_text, body_html) VALUES "
                        "(1, 1, 'INBOX', 1, 'Ann', 'ann@x.com', 'me@example.com', 'Hi', "
                        "strftime('%s','now') - 3600, 0, 'Hello', '<p>Hello</p>'),"
                        "(2, 1, 'SENT', 2, 'Me', 'me@example.com', 'Ann <ANN@x.com>', 'Re: Hi', "
                        "strftime('%s','now') - 60, 1, NULL, NULL),"
                        "(3, 1, 'INBOX', 3, '', 'noreply@shop.com', 'me@example.com', 'Paid', "
                        "strftime('%s','now') - 7200, 0, NULL, NULL);")
                    .ok());
  }
  // Here enabled is a string instead of a boolean, and the match fields and the action are
  // missing.
  const json bad_rule = {
      {"id", 7}, {"cmd", "save_rule"}, {"args", {{"input", {{"name", "x"}, {"enabled", "yes"}}}}}};
  auto answers = test::invoke_tool(
      dir.path(),
      {
          {{"id", 1}, {"cmd", "people"}, {"args", json::object()}},
          {{"id", 2}, {"cmd", "contacts"}, {"args", {{"query", "ANN"}}}},
          {{"id", 3}, {"cmd", "triage_todos"}, {"args", json::object()}},
          {{"id", 4},
           {"cmd", "hide_from_todo"},
           {"args", {{"accountId", 1}, {"folder", "INBOX"}, {"uid", 3}, {"messageId", nullptr}}}},
          {{"id", 5}, {"cmd", "list_todos"}, {"args", json::object()}},
          {{"id", 6},
           {"cmd", "save_rule"},
           {"args",
            {{"input",
              {{"name", "Shop"},
               {"enabled", true},
               {"match_field", "from"},
               {"match_op", "ends"},
               {"match_value", "@shop.com"},
               {"action", "fyi"}}}}}},
          bad_rule,
          {{"id", 8}, {"cmd", "list_rules"}, {"args", json::object()}},
          {{"id", 9}, {"cmd", "create_list"}, {"args", {{"name", " Team "}}}},
          {{"id", 10},
           {"cmd", "add_list_member"},
           {"args", {{"listId", 1}, {"email", " ANN@X.com"}, {"name", "Ann"}}}},
          {{"id", 11}, {"cmd", "list_lists"}, {"args", json::object()}},
          {{"id", 12}, {"cmd", "list_followups"}, {"args", {{"days", "3"}}}},
          {{"id", 13}, {"cmd", "add_list_member"}, {"args", {{"listId", 1}, {"email", "a@b"}}}},
          {{"id", 14}, {"cmd", "list_todos"}, {"args", {{"limit", 2000}, {"withBodies", false}}}},
          {{"id", 15}, {"cmd", "list_todos"}, {"args", {{"withBodies", true}}}},
          {{"id", 16}, {"cmd", "list_todos"}, {"args", {{"withBodies", "no"}}}},
      });

  ASSERT_EQ(answers[1]["ok"].size(), 1u);
  EXPECT_EQ(answers[1]["ok"][0]["email"], "ann@x.com");
  // The received message 1 and the sent message 2 count for the same person, because the address
  // is compared without regard to case. The automated sender of message 3 is not listed.
  EXPECT_EQ(answers[1]["ok"][0]["count"], 2);
  EXPECT_EQ(answers[2]["ok"], json::parse(R"(["Ann <ANN@x.com>","Ann <ann@x.com>"])"));
  // Only the two received messages get a label; the sent message 2 is left out.
  EXPECT_EQ(answers[3]["ok"], json::parse(R"([{"id":1,"label":"todo","reason":""},)"
                                          R"({"id":3,"label":"fyi",)"
                                          R"("reason":"Receipt / automated sender"}])"));
  // A command with nothing to return answers ok with null.
  EXPECT_EQ(answers[4]["ok"], nullptr);
  // Message 3 is gone from the list; it was labelled fyi in request 3 and hidden by request 4.
  ASSERT_EQ(answers[5]["ok"].size(), 1u);
  EXPECT_EQ(answers[5]["ok"][0]["id"], 1);
  EXPECT_EQ(answers[5]["ok"][0]["body_text"], "Hello");
  EXPECT_EQ(answers[5]["ok"][0]["body_html"], "<p>Hello</p>");
  // Leaving withBodies out must mean the same as passing true.
  EXPECT_EQ(answers[15]["ok"], answers[5]["ok"]);
  // Without bodies: the same rows, each body null.
  json bare = answers[5]["ok"];
  // Building the expectation from answer 5 means that a difference in any other field, or in the
  // number of rows, fails the comparison too.
  for (auto& row : bare) row["body_text"] = row["body_html"] = nullptr;
  EXPECT_EQ(answers[14]["ok"], bare);
  // The string "no" is refused, not read as false.
  EXPECT_EQ(answers[16]["err"].get<std::string>().rfind(
                "invalid args `withBodies` for command `list_todos`: ", 0),
            0u)
      << answers[16];
  EXPECT_EQ(answers[6]["ok"], 1);
  // This has to stop the test first: get<std::string>() on a missing err would throw instead of
  // reporting a failed expectation.
  ASSERT_TRUE(answers[7].contains("err"));
  EXPECT_EQ(answers[7]["err"].get<std::string>().rfind(
                "invalid args `input` for command `save_rule`: ", 0),
            0u)
      << answers[7];
  // Rule 1 is the only one, so the refused request 7 left nothing behind.
  EXPECT_EQ(answers[8]["ok"],
            json::parse(R"([{"id":1,"name":"Shop","enabled":true,"match_field":"from",)"
                        R"("match_op":"ends","match_value":"@shop.com","action":"fyi"}])"));
  EXPECT_EQ(answers[9]["ok"], 1);
  EXPECT_EQ(answers[10]["ok"], nullptr);
  // The name " Team " was stored trimmed, and the count includes the member added by request 10.
  EXPECT_EQ(answers[11]["ok"], json::parse(R"([{"id":1,"name":"Team","count":1}])"));
  // A number sent as the string "3" is refused, not converted.
  EXPECT_EQ(answers[12]["err"].get<std::string>().rfind(
                "invalid args `days` for command `list_followups`: ", 0),
            0u)
      << answers[12];
  // A missing required argument gives the same kind of error as one of the wrong type.
  EXPECT_EQ(answers[13]["err"].get<std::string>().rfind(
                "invalid args `name` for command `add_list_member`: ", 0),
            0u)
      << answers[13];
}

}  // namespace
}  // namespace qd
