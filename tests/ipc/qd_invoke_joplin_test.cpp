// The Joplin notes commands through the qd-invoke tool, with the real keyring, against a fake
// of Joplin's Web Clipper service: connecting, the stored port, listings and their caps,
// notes read, created and updated, the service's refusals, and the token kept out of every
// answer, the debug log and the store.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/credential_slots.hpp"
#include "platform/credentials.hpp"
#include "support/joplin_fake.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using nlohmann::json;

const std::string kToken = "Tok-9f3a2c71-joplin";
const std::string kNotFoundTail =
    ". Open Joplin desktop → Tools → Options → Web Clipper and turn it on.";
const std::string kRejected =
    "Joplin rejected that token — copy it again from Tools → Options → Web Clipper.";
const std::string kNotConnected = "Joplin isn't connected";
const std::string kSendError = "network error: error sending request";

// A loopback port nobody listens on (bound, read, closed).
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

json folder(const std::string& id, const std::string& title) {
  return {{"id", id}, {"title", title}};
}

json note(const std::string& id, const std::string& parent, std::int64_t updated,
          const std::string& title = "", const std::string& body = "") {
  return {{"id", id},
          {"title", title.empty() ? "Note " + id : title},
          {"parent_id", parent},
          {"updated_time", updated},
          {"body", body.empty() ? "Body of " + id : body}};
}

class QdInvokeJoplin : public ::testing::Test {
 protected:
  void SetUp() override {
    QD_REQUIRE_SECRET_SERVICE();
    ASSERT_TRUE(fake_.ok());
    creds_ = make_secret_service_store();
    ASSERT_TRUE(forget_slots(*creds_, slot::kJoplin).ok());
  }

  // The fake's notebooks and notes, with the test's token.
  void seed(json folders, json notes, std::string token = kToken) {
    fake_.set_state({{"token", token}, {"folders", folders}, {"notes", notes}});
  }
  // As a successful connect leaves the credential store.
  void store_entries(const std::string& token, const std::string& port) {
    ASSERT_TRUE(creds_->set(slot::kJoplinService, "token", token).ok());
    ASSERT_TRUE(creds_->set(slot::kJoplinService, "port", port).ok());
  }
  void connected() { store_entries(kToken, std::to_string(fake_.port())); }
  std::optional<std::string> entry(const char* user) {
    return read_slot(*creds_, {slot::kJoplinService, user});
  }

  // Runs the lines through qd-invoke (QD_CONNECT_TO sends 41184 to the fake) and answers by
  // id. No answer line, and nothing written to the data folder, may hold the token.
  std::map<int, json> run(const std::vector<json>& requests) {
    const auto in = dir_.path() / "requests.jsonl";
    const auto out = dir_.path() / "answers.jsonl";
    {
      std::ofstream f(in);
      for (const auto& r : requests) f << r.dump() << "\n";
    }
    const std::string cmd = "QD_CONNECT_TO='" + fake_.default_port_here() + "' '" + QD_BINARY_DIR +
                            "/qd-invoke' < '" + in.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string text = test::read_file(out);
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    last_output_ = text;
    std::map<int, json> answers;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
      auto j = json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("id")) answers[j["id"].get<int>()] = j;
    }
    return answers;
  }
  json one(const std::string& cmd, const json& args = json::object()) {
    auto answers = run({{{"id", 1}, {"cmd", cmd}, {"args", args}}});
    return answers.count(1) ? answers[1] : json{{"err", "no answer"}};
  }

  // The data requests of the record (the ping left out).
  std::vector<json> data_requests() const {
    std::vector<json> out;
    for (auto& r : fake_.requests())
      if (r["path"] != "/ping") out.push_back(r);
    return out;
  }

  // The answer of `id` in the last run as written, members in their order.
  nlohmann::ordered_json written(int id) const {
    std::istringstream in(last_output_);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::ordered_json::parse(line, nullptr, false);
      if (j.is_object() && j.value("id", 0) == id) return j;
    }
    return nullptr;
  }

  std::string files_on_disk() const {
    std::string all;
    const auto data = dir_.path() / "com.quordesk.app";
    for (const char* name : {"durideda.db", "durideda.db-wal", "durideda-debug.log"})
      all += test::read_file(data / name);
    return all;
  }

  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
  test::JoplinFake fake_{kToken};
  std::shared_ptr<CredentialStore> creds_;
  std::string last_output_;
};

TEST_F(QdInvokeJoplin, ConnectTrimsTestsAndStores) {
  seed(json::array(), json::array());
  // Blanks only: refused before anything is sent, even with Joplin running.
  EXPECT_EQ(one("joplin_connect", {{"token", " \t\n\u00a0 "}, {"port", fake_.port()}})["err"],
            "Paste your Joplin Web Clipper token first.");
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_FALSE(entry("token"));

  // Blanks and a line break around the token: tested and stored without them.
  auto a = one("joplin_connect", {{"token", "  " + kToken + "\r\n "}, {"port", fake_.port()}});
  EXPECT_EQ(a["ok"], nullptr) << a.dump();
  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["path"], "/ping");
  EXPECT_EQ(reqs[0]["query"], "");
  EXPECT_EQ(reqs[1]["path"], "/folders");
  EXPECT_EQ(reqs[1]["params"]["token"], kToken);
  EXPECT_EQ(entry("token"), kToken);
  EXPECT_EQ(entry("port"), std::to_string(fake_.port()));
}

TEST_F(QdInvokeJoplin, ConnectWithoutPortUsesTheDefault) {
  seed(json::array(), json::array());
  for (const json& args : {json{{"token", kToken}}, json{{"token", kToken}, {"port", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    ASSERT_TRUE(forget_slots(*creds_, slot::kJoplin).ok());
    fake_.clear_requests();
    EXPECT_EQ(one("joplin_connect", args)["ok"], nullptr);
    const auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["headers"]["Host"], "127.0.0.1:41184");
    EXPECT_EQ(reqs[1]["headers"]["Host"], "127.0.0.1:41184");
    EXPECT_EQ(entry("port"), "41184");
  }
}

// Each failure leaves the entries of an earlier connection as they were.
TEST_F(QdInvokeJoplin, ConnectFailuresStoreNothing) {
  seed(json::array(), json::array());
  store_entries("earlier-token", "1234");
  const int nobody = closed_port();
  struct Case {
    const char* what;
    json switches;
    std::string token;
    int port;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nothing listens", json::object(), kToken, nobody,
       "No Joplin found on port " + std::to_string(nobody) + kNotFoundTail},
      {"a 200 without the marker",
       {{"ping", {{"status", 200}, {"body", "Hello"}}}},
       kToken,
       fake_.port(),
       "No Joplin found on port " + std::to_string(fake_.port()) + kNotFoundTail},
      {"a wrong token", json::object(), "not-the-token", fake_.port(), kRejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.set_switches(c.switches);
    EXPECT_EQ(one("joplin_connect", {{"token", c.token}, {"port", c.port}})["err"], c.error);
    EXPECT_EQ(entry("token"), "earlier-token");
    EXPECT_EQ(entry("port"), "1234");
  }
  // A /ping answered 404 that names the service still counts as found.
  fake_.set_switches({{"ping", {{"status", 404}, {"body", "404 JoplinClipperServer"}}}});
  EXPECT_EQ(one("joplin_connect", {{"token", kToken}, {"port", fake_.port()}})["ok"], nullptr);
  EXPECT_EQ(entry("token"), kToken);
}

// The stored port's text: "+" and digits name a port; anything else is 41184.
TEST_F(QdInvokeJoplin, StoredPortReadings) {
  seed({folder("f1", "Inbox")}, json::array());
  const std::string p = std::to_string(fake_.port());
  const std::string here = "127.0.0.1:" + p;
  const std::string fallback = "127.0.0.1:41184";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {p, here},           {"+" + p, here},      {"000" + p, here},
      {" " + p, fallback}, {p + " ", fallback},  {"-" + p, fallback},
      {"", fallback},      {"65536", fallback},  {"99999999999999999999", fallback},
      {"4x", fallback},    {"++" + p, fallback},
  };
  for (const auto& [text, host] : cases) {
    SCOPED_TRACE("port entry \"" + text + "\"");
    fake_.clear_requests();
    ASSERT_TRUE(creds_->set(slot::kJoplinService, "token", kToken).ok());
    if (text.empty()) {
      ASSERT_TRUE(forget_slot(*creds_, slot::kJoplinPort).ok());
    } else {
      ASSERT_TRUE(creds_->set(slot::kJoplinService, "port", text).ok());
    }
    EXPECT_EQ(one("joplin_folders")["ok"], json::array({folder("f1", "Inbox")}));
    const auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["headers"]["Host"], host);
  }
}

// Without a token entry nothing is sent, whatever the port entry holds.
TEST_F(QdInvokeJoplin, NotConnectedSendsNothing) {
  seed({folder("f1", "Inbox")}, {note("n1", "f1", 1)});
  ASSERT_TRUE(creds_->set(slot::kJoplinService, "port", std::to_string(fake_.port())).ok());
  auto answers = run({
      {{"id", 1}, {"cmd", "joplin_folders"}},
      {{"id", 2}, {"cmd", "joplin_notes"}},
      {{"id", 3}, {"cmd", "joplin_note"}, {"args", {{"id", "n1"}}}},
      {{"id", 4}, {"cmd", "joplin_create_note"}, {"args", {{"title", "t"}, {"body", "b"}}}},
      {{"id", 5},
       {"cmd", "joplin_update_note"},
       {"args", {{"id", "n1"}, {"title", "t"}, {"body", "b"}}}},
  });
  for (int id = 1; id <= 5; ++id) EXPECT_EQ(answers[id]["err"], kNotConnected) << id;
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(QdInvokeJoplin, ListingsReadEveryPageInOrder) {
  json notes = json::array();
  for (int i = 0; i < 250; ++i)
    notes.push_back(note("n" + std::to_string(i), i % 2 ? "f1" : "f/2?", 1'700'000'000'000 + i));
  seed({folder("f1", "Work"), folder("f/2?", "Odd id")}, notes);
  connected();
  auto answers = run({
      {{"id", 1}, {"cmd", "joplin_folders"}},
      {{"id", 2}, {"cmd", "joplin_notes"}},
      {{"id", 3}, {"cmd", "joplin_notes"}, {"args", {{"folderId", ""}}}},
      {{"id", 4}, {"cmd", "joplin_notes"}, {"args", {{"folderId", nullptr}}}},
      {{"id", 5}, {"cmd", "joplin_notes"}, {"args", {{"folderId", "f/2?"}}}},
      {{"id", 6}, {"cmd", "joplin_notes"}, {"args", {{"folderId", " \t\u00a0"}}}},
  });
  EXPECT_EQ(answers[1]["ok"], json::array({folder("f1", "Work"), folder("f/2?", "Odd id")}));
  for (int id : {2, 3, 4, 6}) {
    const auto& all = answers[id]["ok"];
    ASSERT_EQ(all.size(), 250u) << id;
    // Newest first, without bodies, the five members in order.
    EXPECT_EQ(
        written(id)["ok"][0].dump(),
        R"({"id":"n249","title":"Note n249","parent_id":"f1","updated_time":1700000000249,"body":""})");
    EXPECT_EQ(all[249]["id"], "n0");
  }
  EXPECT_EQ(answers[5]["ok"].size(), 125u);
  EXPECT_EQ(answers[5]["ok"][0]["parent_id"], "f/2?");

  std::map<std::string, std::vector<std::string>> pages;  // path → pages asked
  for (const auto& r : data_requests()) {
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["params"]["token"], kToken);
    pages[r["path"].get<std::string>()].push_back(r["params"]["page"]);
    if (r["path"] != "/folders") {
      EXPECT_EQ(r["query"].get<std::string>().substr(r["query"].get<std::string>().find("&")),
                "&fields=id,title,parent_id,updated_time&order_by=updated_time&order_dir=DESC"
                "&limit=100&page=" +
                    r["params"]["page"].get<std::string>());
    }
  }
  EXPECT_EQ(pages["/folders"], std::vector<std::string>({"1"}));
  EXPECT_EQ(pages["/notes"].size(), 12u);  // four listings of three pages
  // The notebook id travels as one path segment.
  EXPECT_EQ(pages["/folders/f%2F2%3F/notes"], std::vector<std::string>({"1", "2"}));
}

// Listings stop at their caps, and at any `has_more` other than true.
TEST_F(QdInvokeJoplin, ListingCaps) {
  json notes = json::array();
  for (int i = 0; i < 3100; ++i) notes.push_back(note("n" + std::to_string(i), "f1", 5000 - i));
  seed({folder("f1", "Work")}, notes);
  connected();
  auto all = one("joplin_notes");
  ASSERT_EQ(all["ok"].size(), 3000u);
  EXPECT_EQ(all["ok"][2999]["id"], "n2999");
  EXPECT_EQ(data_requests().size(), 30u);

  struct Case {
    const char* has_more;
    const char* cmd;
    std::size_t pages;
  };
  for (const auto& c : {Case{"always", "joplin_folders", 50}, Case{"always", "joplin_notes", 30},
                        Case{"text", "joplin_folders", 1}, Case{"text", "joplin_notes", 1}}) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.has_more);
    fake_.clear_requests();
    fake_.set_switches({{"has_more", c.has_more}});
    EXPECT_TRUE(one(c.cmd).contains("ok"));
    EXPECT_EQ(data_requests().size(), c.pages);
  }
}

// Members of another type read as empty or 0; a page without items is an empty page.
TEST_F(QdInvokeJoplin, AnswersReadLeniently) {
  seed(json::array(), json::array());
  connected();
  fake_.set_switches({{"raw",
                       {{"GET /notes", R"({"items":[{"id":"a","title":5,
                           "parent_id":["p"],"updated_time":1.5},
                           {"id":"b","updated_time":9223372036854775808},
                           {"id":"c","updated_time":-12},{"id":"d","updated_time":"12"},
                           {"id":"e","updated_time":1700000000123,"body":"dropped"}],
                           "has_more":false})"},
                        {"GET /folders", R"({"error":"something"})"}}}});
  auto answers =
      run({{{"id", 1}, {"cmd", "joplin_notes"}}, {{"id", 2}, {"cmd", "joplin_folders"}}});
  const std::vector<std::int64_t> times = {0, 0, -12, 0, 1700000000123};
  const auto& got = answers[1]["ok"];
  ASSERT_EQ(got.size(), times.size()) << answers[1].dump();
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(got[i]["updated_time"], times[i]) << i;
    EXPECT_EQ(got[i]["body"], "") << i;
  }
  EXPECT_EQ(
      got[0],
      json({{"id", "a"}, {"title", ""}, {"parent_id", ""}, {"updated_time", 0}, {"body", ""}}));
  EXPECT_EQ(answers[2]["ok"], json::array());
}

// An id is the one thing an answer must carry: a listing entry without one (or not an object
// at all) fails the listing, a note read without one is not returned, and a note saved without
// one is not reported as saved. A blank id is none.
TEST_F(QdInvokeJoplin, AnswersWithoutIdsAreErrors) {
  seed({folder("f1", "Work")}, {note("n1", "f1", 1)});
  connected();
  struct Case {
    const char* item;  // a listing's entry, and the whole answer to a read or a save
    bool has_id;
  };
  const Case cases[] = {
      {R"({"id":"n1","title":"T"})", true},
      {R"({"id":" n 1 ","title":"T"})", true},  // odd, but not blank
      {R"({"title":"T"})", false},
      {R"({"id":5})", false},
      {R"({"id":null})", false},
      {R"({"id":""})", false},
      {R"({"id":"   "})", false},
      {R"({"id":"\t\r\n"})", false},
      {R"({"id":"\u00a0\u2003\u3000"})", false},  // Unicode spaces
      {"7", false},
      {R"("text")", false},
      {"null", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string page =
        std::string(R"({"items":[{"id":"ok","title":"fine"},)") + c.item + R"(],"has_more":false})";
    fake_.set_switches({{"raw",
                         {{"GET /notes", page},
                          {"GET /folders", page},
                          {"GET /notes/n1", c.item},
                          {"POST /notes", c.item}}}});
    auto answers = run({{{"id", 1}, {"cmd", "joplin_notes"}},
                        {{"id", 2}, {"cmd", "joplin_folders"}},
                        {{"id", 3}, {"cmd", "joplin_note"}, {"args", {{"id", "n1"}}}},
                        {{"id", 4},
                         {"cmd", "joplin_create_note"},
                         {"args", {{"title", "t"}, {"body", "b"}, {"parentId", "f1"}}}}});
    if (c.has_id) {
      const std::string id = json::parse(c.item)["id"];
      EXPECT_EQ(answers[1]["ok"][1]["id"], id);
      EXPECT_EQ(answers[2]["ok"][1]["id"], id);
      EXPECT_EQ(answers[3]["ok"]["id"], id);
      EXPECT_EQ(answers[4]["ok"], id);
      continue;
    }
    EXPECT_EQ(answers[1]["err"], "Joplin's list of the notes holds an entry without an id");
    EXPECT_EQ(answers[2]["err"], "Joplin's list of the notebooks holds an entry without an id");
    EXPECT_EQ(answers[3]["err"], "Joplin's answer to opening the note has no id");
    EXPECT_EQ(answers[4]["err"],
              "Joplin's answer to saving the note has no id; look in Joplin whether it was saved");
  }
}

// A failure on any page fails the listing; earlier pages are not returned.
TEST_F(QdInvokeJoplin, ListingFailures) {
  json notes = json::array();
  for (int i = 0; i < 150; ++i) notes.push_back(note("n" + std::to_string(i), "f1", i));
  seed({folder("f1", "Work")}, notes);
  connected();
  fake_.set_switches({{"close_on_page", 2}});
  EXPECT_EQ(one("joplin_notes")["err"], kSendError);
  fake_.set_switches({{"non_json", "/notes"}});
  EXPECT_EQ(one("joplin_notes")["err"], "network error: error decoding response body");
  EXPECT_EQ(one("joplin_note", {{"id", "n1"}})["err"],
            "network error: error decoding response body");
  // A refused page, here every one, is the listing's error rather than an empty list.
  fake_.set_switches({{"status", {{"GET /notes", 500}, {"GET /folders", 503}}}});
  EXPECT_EQ(one("joplin_notes")["err"],
            "Joplin couldn't list the notes (500 Internal Server Error)");
  EXPECT_EQ(one("joplin_folders")["err"],
            "Joplin couldn't list the notebooks (503 Service Unavailable)");
  EXPECT_EQ(one("joplin_notes", {{"folderId", "f1"}})["err"],
            "Joplin couldn't list the notes (503 Service Unavailable)");
  // A note created without a notebook is not created when the notebooks cannot be listed.
  EXPECT_EQ(one("joplin_create_note", {{"title", "t"}, {"body", "b"}})["err"],
            "Joplin couldn't list the notebooks (503 Service Unavailable)");
}

TEST_F(QdInvokeJoplin, NotesReadCreatedAndUpdated) {
  const std::string odd = "a/b?c=d&token=x";
  seed({folder("f1", "First"), folder("f2", "Second")},
       {note("n1", "f2", 1'700'000'000'000, "Hello", "# Body\nline"),
        note(odd, "f1", 2, "Odd", "odd body")});
  connected();
  auto answers = run({
      {{"id", 1}, {"cmd", "joplin_note"}, {"args", {{"id", "n1"}}}},
      {{"id", 2}, {"cmd", "joplin_note"}, {"args", {{"id", odd}}}},
  });
  EXPECT_EQ(
      written(1)["ok"].dump(),
      R"({"id":"n1","title":"Hello","parent_id":"f2","updated_time":1700000000000,"body":"# Body\nline"})");
  EXPECT_EQ(answers[2]["ok"]["body"], "odd body");
  for (const auto& r : data_requests()) {
    ASSERT_EQ(r["segments"].size(), 2u) << r.dump();
    EXPECT_EQ(r["params"]["token"], kToken);
    EXPECT_EQ(r["params"]["fields"], "id,title,parent_id,updated_time,body");
  }

  // Updated: title and body only, the id as one segment, JSON as sent (not trimmed).
  fake_.clear_requests();
  EXPECT_EQ(one("joplin_update_note", {{"id", odd}, {"title", " New "}, {"body", ""}})["ok"],
            nullptr);
  auto reqs = data_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "PUT");
  EXPECT_EQ(reqs[0]["path"], "/notes/a%2Fb%3Fc%3Dd%26token%3Dx");
  EXPECT_EQ(reqs[0]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(json::parse(reqs[0]["body"].get<std::string>()),
            json({{"title", " New "}, {"body", ""}}));
  EXPECT_EQ(fake_.state()["notes"][1]["parent_id"], "f1");
  EXPECT_EQ(fake_.state()["notes"][1]["title"], " New ");

  // Created: in the notebook given, else in the first one listed.
  struct Case {
    json args;
    std::string parent;
  };
  const std::vector<Case> cases = {
      {{{"title", "In f2"}, {"body", "b"}, {"parentId", "f2"}}, "f2"},
      {{{"title", ""}, {"body", "b"}}, "f1"},
      {{{"title", "t"}, {"body", "b"}, {"parentId", nullptr}}, "f1"},
      {{{"title", "t"}, {"body", "b"}, {"parentId", ""}}, "f1"},
      {{{"title", "t"}, {"body", "b"}, {"parentId", "  \u3000"}}, "f1"},  // blank: none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    fake_.clear_requests();
    auto a = one("joplin_create_note", c.args);
    ASSERT_TRUE(a["ok"].is_string()) << a.dump();
    const json made = fake_.state()["notes"].back();
    EXPECT_EQ(a["ok"], made["id"]);
    EXPECT_EQ(made["parent_id"], c.parent);
    reqs = data_requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back()["method"], "POST");
    EXPECT_EQ(reqs.back()["path"], "/notes");
    json sent = json::parse(reqs.back()["body"].get<std::string>());
    EXPECT_EQ(sent, json({{"title", c.args["title"]}, {"body", "b"}, {"parent_id", c.parent}}));
    // The notebooks are listed only when no notebook was given.
    EXPECT_EQ(reqs.size(), c.parent == "f2" ? 1u : 2u);
  }
}

TEST_F(QdInvokeJoplin, CreateWithoutNotebooks) {
  seed(json::array(), json::array());
  connected();
  auto a = one("joplin_create_note", {{"title", "t"}, {"body", "b"}});
  ASSERT_TRUE(a["ok"].is_string()) << a.dump();
  auto reqs = data_requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(json::parse(reqs[1]["body"].get<std::string>()), json({{"title", "t"}, {"body", "b"}}));

  // A notebook listing that fails on its second page creates nothing.
  json folders = json::array();
  for (int i = 0; i < 15; ++i) folders.push_back(folder("f" + std::to_string(i), "F"));
  seed(folders, json::array());
  fake_.set_switches({{"close_on_page", 2}});
  fake_.clear_requests();
  EXPECT_EQ(one("joplin_create_note", {{"title", "t"}, {"body", "b"}})["err"], kSendError);
  for (const auto& r : fake_.requests()) EXPECT_NE(r["method"], "POST");
  EXPECT_TRUE(fake_.state()["notes"].empty());
}

// A refusal by the service is an error, with its status, for a note read, created or
// updated and for a listing (an empty list would say there is nothing).
TEST_F(QdInvokeJoplin, RefusalsAreErrors) {
  seed({folder("f1", "Work")}, {note("n1", "f1", 1)});
  connected();
  fake_.set_switches({{"status", {{"POST /notes", 500}}}});
  auto answers = run({
      {{"id", 1}, {"cmd", "joplin_create_note"}, {"args", {{"title", "t"}, {"body", "b"}}}},
      {{"id", 2},
       {"cmd", "joplin_update_note"},
       {"args", {{"id", "gone"}, {"title", "t"}, {"body", "b"}}}},
      {{"id", 3}, {"cmd", "joplin_note"}, {"args", {{"id", "gone"}}}},
  });
  EXPECT_EQ(answers[1]["err"], "Joplin couldn't save the note (500 Internal Server Error)");
  EXPECT_EQ(answers[2]["err"], "Joplin couldn't save the note (404 Not Found)");
  EXPECT_EQ(answers[3]["err"], "Joplin couldn't open the note (404 Not Found)");

  // A token Joplin no longer accepts (reset in Joplin's options).
  seed({folder("f1", "Work")}, {note("n1", "f1", 1)}, "a-fresh-token");
  fake_.set_switches(json::object());
  answers = run({
      {{"id", 1}, {"cmd", "joplin_create_note"}, {"args", {{"title", "t"}, {"body", "b"}}}},
      {{"id", 2},
       {"cmd", "joplin_update_note"},
       {"args", {{"id", "n1"}, {"title", "t"}, {"body", "b"}}}},
      {{"id", 3}, {"cmd", "joplin_note"}, {"args", {{"id", "n1"}}}},
      {{"id", 4}, {"cmd", "joplin_folders"}},
      {{"id", 5}, {"cmd", "joplin_notes"}},
      {{"id", 6},
       {"cmd", "joplin_create_note"},
       {"args", {{"title", "t"}, {"body", "b"}, {"parentId", "f1"}}}},
  });
  // Without a notebook, the refused listing of notebooks comes first.
  EXPECT_EQ(answers[1]["err"], "Joplin couldn't list the notebooks (403 Forbidden)");
  EXPECT_EQ(answers[2]["err"], "Joplin couldn't save the note (403 Forbidden)");
  EXPECT_EQ(answers[3]["err"], "Joplin couldn't open the note (403 Forbidden)");
  EXPECT_EQ(answers[4]["err"], "Joplin couldn't list the notebooks (403 Forbidden)");
  EXPECT_EQ(answers[5]["err"], "Joplin couldn't list the notes (403 Forbidden)");
  EXPECT_EQ(answers[6]["err"], "Joplin couldn't save the note (403 Forbidden)");
  EXPECT_EQ(fake_.state()["notes"].size(), 1u);
}

// Joplin closed after connecting: every command fails with the network text, which names
// neither the address nor the token; opening Joplin again brings the notes back.
TEST_F(QdInvokeJoplin, JoplinClosed) {
  seed({folder("f1", "Work")}, {note("n1", "f1", 1)});
  ASSERT_EQ(one("joplin_connect", {{"token", kToken}, {"port", fake_.port()}})["ok"], nullptr);
  fake_.stop();
  auto answers = run({
      {{"id", 1}, {"cmd", "joplin_folders"}},
      {{"id", 2}, {"cmd", "joplin_notes"}},
      {{"id", 3}, {"cmd", "joplin_note"}, {"args", {{"id", "n1"}}}},
      {{"id", 4},
       {"cmd", "joplin_create_note"},
       {"args", {{"title", "t"}, {"body", "b"}, {"parentId", "f1"}}}},
      {{"id", 5},
       {"cmd", "joplin_update_note"},
       {"args", {{"id", "n1"}, {"title", "t"}, {"body", "b"}}}},
  });
  for (int id = 1; id <= 5; ++id) EXPECT_EQ(answers[id]["err"], kSendError) << id;
  ASSERT_TRUE(fake_.start());
  EXPECT_EQ(one("joplin_notes")["ok"].size(), 1u);
}

// After connecting and using every command, successes and failures alike, the token is in
// the credential store only: not in an answer (checked on every run), the debug log or the
// store's files.
TEST_F(QdInvokeJoplin, TokenStaysInTheCredentialStore) {
  seed({folder("f1", "Work")}, {note("n1", "f1", 1)});
  ASSERT_EQ(one("joplin_connect", {{"token", kToken}, {"port", fake_.port()}})["ok"], nullptr);
  auto answers = run({
      {{"id", 1}, {"cmd", "joplin_folders"}},
      {{"id", 2}, {"cmd", "joplin_notes"}},
      {{"id", 3}, {"cmd", "joplin_note"}, {"args", {{"id", "n1"}}}},
      {{"id", 4}, {"cmd", "joplin_create_note"}, {"args", {{"title", "t"}, {"body", "b"}}}},
      {{"id", 5}, {"cmd", "joplin_connected"}},
      {{"id", 6}, {"cmd", "client_log"}, {"args", {{"msg", "page says hello"}}}},
  });
  for (int id = 1; id <= 5; ++id) EXPECT_TRUE(answers[id].contains("ok")) << answers[id].dump();
  fake_.set_switches({{"non_json", "/"}});
  run({{{"id", 1}, {"cmd", "joplin_notes"}},
       {{"id", 2}, {"cmd", "joplin_note"}, {"args", {{"id", "x"}}}}});
  fake_.stop();
  run({{{"id", 1}, {"cmd", "joplin_folders"}},
       {{"id", 2},
        {"cmd", "joplin_connect"},
        {"args", {{"token", kToken}, {"port", fake_.port()}}}}});
  const std::string disk = files_on_disk();
  EXPECT_NE(disk.find("page says hello"), std::string::npos);  // the log was written
  EXPECT_EQ(disk.find(kToken), std::string::npos);
  EXPECT_EQ(entry("token"), kToken);
}

}  // namespace
}  // namespace qd
