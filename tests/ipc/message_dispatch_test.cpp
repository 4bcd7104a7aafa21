// The commands of these areas reached by name, as the page and qd-invoke reach them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>

#include "ipc/dispatcher.hpp"
#include "support/mail_store.hpp"
#include "worker/fts_backfill.hpp"

namespace qd {
namespace {

using test::MailStore;

// Joins a mail store holding one account, an App that manages its database and a Dispatcher built
// on that App. The order of the members matters: they are destroyed in reverse, so the dispatcher
// goes first and the store last.
struct Dispatch {
  MailStore store;
  App app;
  std::unique_ptr<ipc::Dispatcher> d;
  Dispatch() {
    // The cases below refer to this account by the id 1.
    store.add_account();
    app.manage(store.db());
    d = std::make_unique<ipc::Dispatcher>(app);
  }
  // Waits for the answer: some of these bodies run on the blocking pool.
  ipc::Answer call(const std::string& name, nlohmann::json args) {
    // Shared with the callback, which may be called from another thread and may outlast this
    // function.
    auto done = std::make_shared<std::promise<ipc::Answer>>();
    auto answer = done->get_future();
    // A declined name does not call back, so waiting on the future would hang. The failure is
    // recorded and an error answer returned in its place.
    if (!d->invoke_handler(name, std::move(args),
                           [done](ipc::Answer a) { done->set_value(std::move(a)); })) {
      ADD_FAILURE() << name << " not handled";
      return ipc::Answer::failure("no answer");
    }
    return answer.get();
  }
};

// One store serves all cases, so their order matters. pin_file creates id 1, get_pinned_file reads
// it, unpin_file deletes it, and the second get_pinned_file then finds no row. Templates, drafts
// and the outbox go through the same kind of cycle.
TEST(MessageDispatch, CommandsAnswerByName) {
  Dispatch t;
  // count_inbox_unread finds this message and leaves out the one in SPAM, which spam_local_count
  // reports, so both answer 1.
  t.store.add({.subject = "Quarterly invoice", .date_ts = 10});
  // The second message stored, so its id is 2; the search with hitIds further down asks for it by
  // that number.
  t.store.add({.folder = "SPAM", .subject = "Win", .date_ts = 20});

  // A null want asks only for success: the answer itself is not compared.
  struct Case {
    const char* name;
    const char* args;
    const char* want;  // the answer's JSON, or the error text after "!"
  } cases[] = {
      {"list_messages", R"({"folder":"INBOX","limit":null})", nullptr},
      {"list_messages", R"({"folder":"INBOX","withBodies":false})", nullptr},
      {"count_inbox_unread", "{}", "1"},
      {"spam_local_count", "{}", "1"},
      {"spam_feedback_count", "{}", "0"},
      {"record_spam_feedback",
       R"({"accountId":1,"folder":"INBOX","uid":1,"fromAddr":"a@b","subject":"s","verdict":"spam"})",
       "null"},
      {"spam_feedback_count", "{}", "1"},
      {"search_messages", R"({"query":"   "})", "[]"},
      {"search_messages", R"({"query":"invoice","limit":-1})", "[]"},
      {"search_messages", R"({"query":"nowhere","hitIds":null})", "[]"},
      {"search_messages", R"({"query":"nowhere","hitIds":[999]})", "[]"},
      {"documents", "{}", "[]"},
      {"pin_file", R"({"filename":"a.txt","mime":"text/plain","dataB64":"QUJD"})", "1"},
      {"list_pinned_files", "{}", R"([{"id":1,"filename":"a.txt","mime":"text/plain","size":3}])"},
      {"get_pinned_file", R"({"id":1})",
       R"({"filename":"a.txt","mime":"text/plain","data_b64":"QUJD"})"},
      {"unpin_file", R"({"id":1})", "null"},
      {"get_pinned_file", R"({"id":1})", "!database error: Query returned no rows"},
      {"save_template", R"({"name":"T","subject":"S","body":"B"})", "1"},
      {"list_templates", "{}", R"([{"id":1,"name":"T","subject":"S","body":"B"}])"},
      {"delete_template", R"({"id":1})", "null"},
      {"save_draft",
       R"({"input":{"to":"x@y","subject":"s","body":"b","attachments":[{"filename":"f","mime":"m","data_b64":"QQ=="}]}})",
       "1"},
      {"get_draft", R"({"id":1})", nullptr},
      {"delete_draft", R"({"id":1})", "null"},
      {"list_drafts", "{}", "[]"},
      {"schedule_message",
       R"({"input":{"account_id":1,"to":"x@y","subject":"s","body":"b","attachments":[]},"sendAt":5})",
       "1"},
      {"list_outbox", "{}",
       R"([{"id":1,"account_id":1,"to_addrs":"x@y","subject":"s","send_at":5,"status":"pending","error":null,"attach_count":0}])"},
      {"cancel_outbox", R"({"id":1})", "null"},
      {"list_outbox", "{}", "[]"},
      {"save_attachment", R"({"filename":"a.txt","dataB64":"QQ","open":false})",
       "!decode: Invalid padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto a = t.call(c.name, nlohmann::json::parse(c.args));
    // The null check has to come before want[0] is read. want + 1 skips the mark, so "!decode:
    // Invalid padding" is compared as "decode: Invalid padding".
    if (c.want && c.want[0] == '!') {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.error, c.want + 1);
    } else {
      // Ends the test at once, which suits a table whose later cases build on the earlier ones.
      ASSERT_TRUE(a.ok) << a.error;
      if (c.want) {
        EXPECT_EQ(a.value.dump(), c.want);
      }
    }
  }
  auto list = t.call("list_messages", nlohmann::json::parse(R"({"folder":"INBOX"})"));
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["subject"], "Quarterly invoice");
  // A deep search's hit is listed whatever its text.
  auto hit =
      t.call("search_messages", nlohmann::json::parse(R"({"query":"nowhere","hitIds":[2]})"));
  ASSERT_TRUE(hit.ok) << hit.error;
  ASSERT_EQ(hit.value.size(), 1u);
  EXPECT_EQ(hit.value[0]["subject"], "Win");
  auto stats = t.call("account_stats", nlohmann::json::object());
  ASSERT_TRUE(stats.ok);
  EXPECT_EQ(stats.value[0]["inbox_total"], 1);
}

// Runs the real program, which reads one JSON request per line and writes one JSON answer per
// line. APPDATA points it at the temporary directory, so it works on a store of its own.
TEST(MessageDispatch, QdInvokeRunsTheCommands) {
  test::TempDir dir;
  const std::string cmd = "APPDATA='" + dir.path().string() + "' " + QD_BINARY_DIR +
                          "/qd-invoke > '" + (dir.path() / "out.jsonl").string() + "'";
  // A pipe opened with "w" only leads into the program, so its output is redirected to a file and
  // read afterwards.
  FILE* p = ::popen(cmd.c_str(), "w");
  ASSERT_NE(p, nullptr);
  const char* input =
      R"({"id":1,"cmd":"save_template","args":{"name":"Hi","subject":"s","body":"b"}})"
      "\n"
      R"({"id":2,"cmd":"list_templates"})"
      "\n"
      R"({"id":3,"cmd":"search_messages","args":{"query":"anything"}})"
      "\n";
  std::fputs(input, p);
  // pclose ends the program's input and waits for it to exit. The output file is complete only
  // after that, so it must not be read earlier.
  ASSERT_EQ(::pclose(p), 0);
  std::ifstream in(dir.path() / "out.jsonl");
  std::vector<nlohmann::json> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(nlohmann::json::parse(l));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["ok"], 1);
  EXPECT_EQ(lines[1]["ok"][0]["name"], "Hi");
  EXPECT_EQ(lines[2]["ok"], nlohmann::json::array());
}

// Follows one draft through four runs that share a data directory: stage an attachment, save a
// draft that refers to it as upload 1, change the draft, read it back. A staged upload therefore
// has to survive the end of the process that took it.
TEST(MessageDispatch, DraftChangesAnswerThroughQdInvoke) {
  test::TempDir dir;
  // One run per line: asynchronous commands of one run may finish in any order.
  auto run = [&](const std::string& line) {
    // The redirection empties the file at the start of each run, so its first line is the answer
    // to this request.
    const std::string cmd = "APPDATA='" + dir.path().string() + "' " + QD_BINARY_DIR +
                            "/qd-invoke > '" + (dir.path() / "out.jsonl").string() + "'";
    FILE* p = ::popen(cmd.c_str(), "w");
    EXPECT_NE(p, nullptr);
    std::fputs((line + "\n").c_str(), p);
    EXPECT_EQ(::pclose(p), 0);
    std::ifstream in(dir.path() / "out.jsonl");
    std::string out;
    std::getline(in, out);
    return nlohmann::json::parse(out);
  };
  EXPECT_EQ(run(R"({"id":1,"cmd":"stage_draft_attachment","args":{"attachment":)"
                R"({"filename":"a.txt","mime":"text/plain","data_b64":"QUJD"}}})")["ok"],
            1);
  EXPECT_EQ(run(R"({"id":2,"cmd":"save_draft_changes","args":{"input":{"to":"b@x.test",)"
                R"("subject":"S","body":"hi","attachments":[{"upload":1}]}}})")["ok"],
            1);
  // kept lists the fields that are not sent again and hold their saved values. The subject changes
  // from S to T, while the body is still "hi" and the attachment is still there.
  EXPECT_EQ(run(R"({"id":3,"cmd":"save_draft_changes","args":{"input":{"id":1,)"
                R"("to":"b@x.test","subject":"T","kept":["body","html","attachments"]}}})")["ok"],
            1);
  const auto d = run(R"({"id":4,"cmd":"get_draft","args":{"id":1}})")["ok"];
  EXPECT_EQ(d["subject"], "T");
  EXPECT_EQ(d["body"], "hi");
  EXPECT_EQ(d["attachments"][0]["data_b64"], "QUJD");
}

}  // namespace
}  // namespace qd
