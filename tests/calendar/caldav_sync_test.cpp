// caldav_sync against a private Radicale (given address, discovery, refused logins, several
// calendars) and against the HTTP fake for what Radicale never does (CDATA, other prefixes,
// bad redirects, failing REPORTs, where the password may go, a plain local server, what a
// run of large answers costs and how it shares the store).
#include "calendar/caldav_sync.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "calendar/caldav_store.hpp"

#include "ipc/command_harness.hpp"
#include "mail/account/caldav_address.hpp"
#include "mail/account/mail_credentials.hpp"
#include "support/http_fake.hpp"
#include "support/radicale.hpp"
#include "support/run_task.hpp"

namespace qd {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1741089600;  // 2025-03-04T12:00:00Z

std::string vevent(const std::string& uid, const std::string& start, const std::string& summary) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250301T000000Z\r\nDTSTART:" + start +
         "\r\nDTEND:" + start.substr(0, 9) + "235900Z\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\n";
}

// The store, the credential store and the command, shared by both kinds of server.
class CaldavHarness {
 public:
  explicit CaldavHarness(std::vector<std::string> connect_to) {
    h_.app().clock = Clock::fixed(kNow);
    h_.app().endpoints.connect_to = std::move(connect_to);
  }
  void account(const std::string& email, const std::string& imap_host, const std::string& url,
               const std::string& user) {
    EXPECT_TRUE(
        h_.conn()
            .execute("INSERT INTO accounts (id, name, email, imap_host, caldav_url, "
                     "caldav_user, secret_ref) VALUES (1, 'Ann', ?1, ?2, ?3, ?4, 'mail-ann')",
                     {email, imap_host, url, user})
            .ok());
    h_.release();
  }
  // Later runs see this time as now.
  void now(std::int64_t t) { h_.app().clock = Clock::fixed(t); }
  void caldav_password(const std::string& pw) {
    EXPECT_TRUE(keyring_set_password(*creds_, caldav_secret_user(1), pw));
  }
  void mail_password(const std::string& pw) {
    EXPECT_TRUE(keyring_set_password(*creds_, "mail-ann", pw));
  }
  test::Answer sync() { return test::await_command(d_, "caldav_sync", {{"accountId", 1}}); }
  // The command itself, with limits (and the store's step hook) of the test's own.
  Result<CalendarSyncOutcome> sync_within(
      CaldavLimits limits, std::function<void(CaldavSession&)> after_store_step = {}) {
    return test::run_task(caldav_sync(task_context(h_.app()), h_.app().endpoints.connect_to, 1,
                                      limits, std::move(after_store_step)));
  }
  std::shared_ptr<Db> db() { return h_.app().db(); }
  test::Answer save_address(const std::string& url) {
    return test::await_command(d_, "update_account",
                               {{"accountId", 1},
                                {"input",
                                 {{"name", "Ann"},
                                  {"imap_host", "imap.example.test"},
                                  {"imap_port", 993},
                                  {"smtp_host", "smtp.example.test"},
                                  {"smtp_port", 465},
                                  {"caldav_url", url},
                                  {"caldav_user", ""}}}});
  }
  json rows(const std::string& sql) {
    auto r = h_.conn().query_map(sql, {}, [](const sql::Row& row) -> Result<json> {
      json line = json::array();
      for (int i = 0; i < row.column_count(); ++i)
        line.push_back(row.column_type(i) == SQLITE_INTEGER ? json(*row.get<std::int64_t>(i))
                                                            : json(*row.get<std::string>(i)));
      return line;
    });
    h_.release();
    EXPECT_TRUE(r) << sql;
    return r ? json(*r) : json();
  }
  json events() {
    return rows(
        "SELECT c.display_name, e.uid, e.summary, e.start_ts FROM events e JOIN "
        "calendars c ON c.id = e.calendar_id ORDER BY c.display_name, e.uid");
  }
  std::string log() { return test::read_file(h_.data_dir() / "durideda-debug.log"); }

 private:
  std::shared_ptr<CredentialStore> creds_ = make_memory_store();
  test::CommandHarness h_{creds_};
  ipc::Dispatcher d_{h_.app()};
};

class CaldavRadicale : public ::testing::Test {
 protected:
  void SetUp() override {
    QD_REQUIRE_RADICALE(dav_);
    ASSERT_EQ(dav_.put_calendar("ann", "s3cret", "work", "Work",
                                vevent("w1", "20250305T090000Z", "Standup") +
                                    vevent("w2", "20250310T090000Z", "Review") +
                                    vevent("w-old", "20240101T090000Z", "Long ago")),
              201);
    ASSERT_EQ(dav_.put_calendar("ann", "s3cret", "home", "Home",
                                vevent("h1", "20250306T180000Z", "Dinner")),
              201);
  }
  test::Radicale dav_{{"mail.example.test", "example.test"}, {{"ann", "s3cret"}}};
  test::ScopedEnv trust_{"SSL_CERT_FILE", dav_.ca_file().c_str()};
};

TEST_F(CaldavRadicale, GivenAddressIsOneCalendar) {
  CaldavHarness h(dav_.connect_to({"mail.example.test"}));
  h.account("ann@example.test", "mail.example.test", " https://mail.example.test/ann/work/ ",
            " ann ");
  h.caldav_password("s3cret");
  auto a = h.sync();
  ASSERT_TRUE(a.ok) << a.error << "\n" << h.log();
  EXPECT_EQ(a.value["written"], 2);  // the time range leaves the old one out
  EXPECT_EQ(h.events(), json::parse(R"([["Work","w1","Standup",1741165200],
                                        ["Work","w2","Review",1741597200]])"));
  EXPECT_EQ(h.rows("SELECT account_id, color, writable, substr(url, 1, 20) FROM calendars"),
            json::parse(R"([[1,"#2BB3A3",0,"durideda://caldav/1/"]])"));
  const std::string log = h.log();
  EXPECT_NE(log.find("caldav_sync[1]: login=ann imap_host=mail.example.test "
                     "base=https://mail.example.test/ann/work/ (password from caldav keychain)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("caldav_sync[1]:   • \"Work\" href=https://mail.example.test/ann/work/ "
                     "events=2"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("caldav_sync[1]: upserted 2 event(s) across 1 calendar(s)"),
            std::string::npos);

  // A second run updates in place.
  ASSERT_TRUE(h.sync().ok);
  EXPECT_EQ(h.rows("SELECT COUNT(*) FROM calendars"), json::parse("[[1]]"));
  EXPECT_EQ(h.rows("SELECT COUNT(*) FROM events"), json::parse("[[2]]"));
}

TEST_F(CaldavRadicale, AnAddressOnItsOwnPortGetsTheLoginThere) {
  // The same server reached as another origin: the port is part of where the login may go.
  auto routes = dav_.connect_to({"mail.example.test"});
  const std::string to_radicale = routes.front().substr(routes.front().find(":127.0.0.1:"));
  routes.push_back("mail.example.test:8443" + to_radicale);
  CaldavHarness h(routes);
  h.account("ann@example.test", "mail.example.test", "https://mail.example.test:8443/ann/work/",
            "ann");
  h.mail_password("s3cret");
  auto a = h.sync();
  ASSERT_TRUE(a.ok) << a.error << "\n" << h.log();
  EXPECT_EQ(a.value["written"], 2);
}

TEST_F(CaldavRadicale, DiscoversEveryCalendarFromTheImapHost) {
  CaldavHarness h(dav_.connect_to({"mail.example.test"}));
  h.account("ann@elsewhere.test", "mail.example.test", "", "ann");
  h.mail_password("s3cret");  // no CalDAV password: the mail password, to the IMAP host
  auto a = h.sync();
  ASSERT_TRUE(a.ok) << a.error << "\n" << h.log();
  EXPECT_EQ(a.value["written"], 3);
  EXPECT_EQ(h.events(), json::parse(R"([["Home","h1","Dinner",1741284000],
                                        ["Work","w1","Standup",1741165200],
                                        ["Work","w2","Review",1741597200]])"));
  EXPECT_NE(h.log().find("base=<auto-discover> (password from email login)"), std::string::npos);
}

TEST_F(CaldavRadicale, ARefusedLoginNamesTheStatus) {
  CaldavHarness h(dav_.connect_to({"mail.example.test"}));
  h.account("ann@example.test", "mail.example.test", "https://mail.example.test/ann/work/", "ann");
  h.caldav_password("wrong");
  auto a = h.sync();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error,
            "calendar error: PROPFIND https://mail.example.test/ann/work/ → HTTP 401 Unauthorized");
  EXPECT_NE(h.log().find("caldav_sync[1]: fetch_calendars ERROR: calendar error: PROPFIND"),
            std::string::npos);
  EXPECT_EQ(h.rows("SELECT COUNT(*) FROM calendars"), json::parse("[[0]]"));
}

TEST_F(CaldavRadicale, NoPasswordAtAll) {
  CaldavHarness h(dav_.connect_to({"mail.example.test"}));
  h.account("ann@example.test", "mail.example.test", "", "");
  auto a = h.sync();
  EXPECT_EQ(a.error, "keychain error: No matching entry found in secure storage");
}

// The store follows the server: an event deleted there, and a calendar deleted there with its
// events, leave at the next whole read; a run that reads nothing whole (its time up) removes
// nothing, and the next one does.
TEST_F(CaldavRadicale, WhatTheServerNoLongerHoldsLeavesAfterAWholeRead) {
  CaldavHarness h(dav_.connect_to({"mail.example.test"}));
  h.account("ann@elsewhere.test", "mail.example.test", "", "ann");
  h.mail_password("s3cret");
  ASSERT_TRUE(h.sync().ok) << h.log();
  const json all = json::parse(R"([["Home","h1","Dinner",1741284000],
                                   ["Work","w1","Standup",1741165200],
                                   ["Work","w2","Review",1741597200]])");
  ASSERT_EQ(h.events(), all);

  // Standup is deleted on the server, and so is the whole Home calendar.
  ASSERT_EQ(dav_.put_calendar("ann", "s3cret", "work", "Work",
                              vevent("w2", "20250310T090000Z", "Review")),
            201);
  ASSERT_EQ(dav_.delete_calendar("ann", "s3cret", "home"), 200);

  // Out of time after the first store step: no calendar was read whole, nothing goes.
  CaldavLimits limits;
  auto late = h.sync_within(
      limits, [](CaldavSession& s) { s.deadline = std::chrono::steady_clock::now(); });
  ASSERT_FALSE(late);
  EXPECT_EQ(app_error_display(late.error()),
            "calendar error: the CalDAV synchronisation took longer than 120 s");
  EXPECT_EQ(h.events(), json::parse(R"([["Work","w1","Standup",1741165200],
                                        ["Work","w2","Review",1741597200]])"))
      << "the listing was whole: Home went with its events; Work keeps Standup";

  auto a = h.sync();
  ASSERT_TRUE(a.ok) << a.error << "\n" << h.log();
  EXPECT_EQ(a.value["written"], 1);
  EXPECT_EQ(a.value["missed"], json::array());
  EXPECT_EQ(h.events(), json::parse(R"([["Work","w2","Review",1741597200]])"));
  EXPECT_EQ(h.rows("SELECT display_name FROM calendars"), json::parse(R"([["Work"]])"));
}

// What a whole read held and the next one does not has gone from the server, wherever it
// starts: a series begun before the window, an event running across all of it, events in the
// day at either edge. An event the window left behind as time went on is not gone.
TEST_F(CaldavRadicale, WhatLeavesTheServerLeavesWhereverItStarts) {
  const auto event = [](const std::string& uid, const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250301T000000Z\r\nSUMMARY:" + uid +
           "\r\n" + lines + "END:VEVENT\r\n";
  };
  struct Row {
    const char* what;
    const char* uid;
    const char* lines;
  };
  // The window runs from 2025-02-02T12:00Z to 2025-07-02T12:00Z.
  const Row deleted[] = {
      {"a weekly series begun 40 days before", "series",
       "DTSTART:20250123T090000Z\r\nDTEND:20250123T100000Z\r\nRRULE:FREQ=WEEKLY\r\n"},
      {"an event from 60 days before to 60 days ahead", "long",
       "DTSTART:20250103T090000Z\r\nDTEND:20250503T090000Z\r\n"},
      {"an event in the window's first day", "first-day",
       "DTSTART:20250202T180000Z\r\nDTEND:20250202T190000Z\r\n"},
      {"an event in the window's last day", "last-day",
       "DTSTART:20250702T060000Z\r\nDTEND:20250702T070000Z\r\n"},
      {"an event inside the window", "inside",
       "DTSTART:20250305T090000Z\r\nDTEND:20250305T100000Z\r\n"},
  };
  const std::string stays =
      event("aging", "DTSTART:20250203T090000Z\r\nDTEND:20250203T100000Z\r\n");
  std::string all = stays;
  for (const auto& r : deleted) all += event(r.uid, r.lines);
  ASSERT_EQ(dav_.put_calendar("ann", "s3cret", "work", "Work", all), 201);
  CaldavHarness h(dav_.connect_to({"mail.example.test"}));
  h.account("ann@example.test", "mail.example.test", "https://mail.example.test/ann/work/", "ann");
  h.caldav_password("s3cret");
  auto a = h.sync();
  ASSERT_TRUE(a.ok) << a.error << "\n" << h.log();
  const auto stored = [&](const char* uid) {
    return h.rows("SELECT COUNT(*) FROM events WHERE uid='" + std::string(uid) + "'") ==
           json::parse("[[1]]");
  };
  for (const auto& r : deleted) EXPECT_TRUE(stored(r.uid)) << r.what;
  ASSERT_TRUE(stored("aging"));

  // An hour on, all of them but one are deleted on the phone.
  h.now(kNow + 3600);
  ASSERT_EQ(dav_.put_calendar("ann", "s3cret", "work", "Work", stays), 201);
  a = h.sync();
  ASSERT_TRUE(a.ok) << a.error << "\n" << h.log();
  EXPECT_EQ(a.value["missed"], json::array());
  for (const auto& r : deleted) EXPECT_FALSE(stored(r.uid)) << r.what;
  EXPECT_TRUE(stored("aging"));

  // Two days on, the window has passed the last one by: not asked for, it is not gone.
  h.now(kNow + 2 * 86'400);
  a = h.sync();
  ASSERT_TRUE(a.ok) << a.error << "\n" << h.log();
  EXPECT_TRUE(stored("aging"));
}

// A calendar the server cannot answer for is named in the answer; the others are stored.
TEST_F(CaldavRadicale, ACalendarThatFailsIsNamed) {
  ASSERT_EQ(dav_.put_calendar("ann", "s3cret", "orders", "Orders",
                              vevent("o1", "20250307T090000Z", "Pallets")),
            201);
  ASSERT_TRUE(dav_.break_calendar("ann", "orders"));
  CaldavHarness h(dav_.connect_to({"mail.example.test"}));
  h.account("ann@elsewhere.test", "mail.example.test", "", "ann");
  h.mail_password("s3cret");
  auto a = h.sync();
  ASSERT_TRUE(a.ok) << a.error << "\n" << h.log();
  EXPECT_EQ(a.value["written"], 3);
  ASSERT_EQ(a.value["missed"].size(), 1u) << a.value.dump() << "\n" << dav_.log();
  EXPECT_EQ(a.value["missed"][0]["calendar"], "Orders");
  EXPECT_EQ(a.value["missed"][0]["kind"], "unanswered");
}

// ---- the HTTP fake ----

constexpr const char* kHost = "dav.example.test";
const std::string kBase = std::string("https://") + kHost + "/cal/";

const char* kListing = R"(<?xml version="1.0" encoding="utf-8"?>
<A:multistatus xmlns:A="DAV:" xmlns:B="urn:ietf:params:xml:ns:caldav">
  <A:response><A:href>/cal/</A:href><A:propstat><A:prop><A:resourcetype><A:collection/>
  </A:resourcetype></A:prop></A:propstat></A:response>
  <A:response><A:href>/cal/one/</A:href><A:propstat><A:prop><A:resourcetype><A:collection/>
  <B:calendar/></A:resourcetype><A:displayname>One</A:displayname></A:prop></A:propstat></A:response>
  <A:response><A:href>two/</A:href><A:propstat><A:prop><A:resourcetype><A:collection/>
  <B:calendar/></A:resourcetype></A:prop></A:propstat></A:response>
</A:multistatus>)";

std::string report(const std::string& ics) {
  return R"(<multistatus xmlns="DAV:" xmlns:cd="urn:ietf:params:xml:ns:caldav"><response>)"
         R"(<href>/x.ics</href><propstat><prop><cd:calendar-data><![CDATA[)" +
         ics + R"(]]></cd:calendar-data></prop></propstat></response></multistatus>)";
}

class CaldavFake : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.ok()); }
  json route(std::string body, int status = 207) {
    return {{"status", status},
            {"body", std::move(body)},
            {"headers", {{"Content-Type", "application/xml; charset=utf-8"}}}};
  }
  std::vector<json> requests(const std::string& method) {
    std::vector<json> out;
    for (auto& r : fake_.requests())
      if (r["method"] == method) out.push_back(r);
    return out;
  }
  test::HttpFake fake_{{kHost, "imap.example.test", "example.org", "other.example.test"}};
  test::ScopedEnv trust_{"SSL_CERT_FILE", fake_.ca_file().c_str()};
  CaldavHarness h_{
      fake_.connect_to({kHost, "imap.example.test", "example.org", "other.example.test"})};
};

TEST_F(CaldavFake, PrefixesCdataAndAFailingReport) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  const std::string ics =
      "BEGIN:VCALENDAR\r\n" + vevent("o1", "20250305T090000Z", "A <b> & c") + "END:VCALENDAR\r\n";
  fake_.set_routes({{"PROPFIND /cal/", route(kListing)},
                    {"REPORT /cal/one/", route(report(ics))},
                    {"REPORT /cal/two/", route("server fell over", 500)}});
  auto a = h_.sync();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["written"], 1);
  EXPECT_EQ(a.value["missed"],
            json::parse(
                R"([{"calendar":"Calendar","kind":"unanswered","reason":"calendar error: )"
                R"(REPORT https://dav.example.test/cal/two/ → HTTP 500 Internal Server Error"}])"));
  EXPECT_EQ(h_.events(), json::parse(R"([["One","o1","A <b> & c",1741165200]])"));
  // The listing's base collection is not a calendar; "two/" resolves against the base and
  // keeps its row without events.
  EXPECT_EQ(h_.rows("SELECT display_name FROM calendars ORDER BY id"),
            json::parse(R"([["One"],["Calendar"]])"));
  const auto reports = requests("REPORT");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1]["path"], "/cal/two/");
  EXPECT_EQ(reports[0]["headers"]["Depth"], "1");
  EXPECT_EQ(reports[0]["headers"]["User-Agent"], "DuriDeda/0.1 CalDAV");
}

TEST_F(CaldavFake, ThePasswordGoesOnlyWhereItIsAskedForAndAllowed) {
  h_.account("ann@example.org", "imap.example.test", "", "");
  h_.mail_password("mail-pw");
  const char* principal = R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/</d:href>
      <d:propstat><d:prop><d:current-user-principal><d:href>/p/</d:href>
      </d:current-user-principal></d:prop></d:propstat></d:response></d:multistatus>)";
  // The IMAP host has no CalDAV; the login's domain asks for a login it must not get.
  fake_.set_routes({{"PROPFIND example.org/.well-known/caldav",
                     {{"status", 401}, {"headers", {{"WWW-Authenticate", "Basic"}}}}},
                    {"PROPFIND example.org/", route(principal)},
                    {"PROPFIND example.org/p/", {{"status", 401}}}});
  auto a = h_.sync();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "calendar error: PROPFIND https://example.org/p/ → HTTP 401 Unauthorized");
  for (const auto& r : fake_.requests())
    EXPECT_FALSE(r["headers"].contains("Authorization")) << r.dump();
  const auto propfinds = requests("PROPFIND");
  ASSERT_FALSE(propfinds.empty());
  EXPECT_EQ(propfinds.front()["host"], "imap.example.test");

  // A CalDAV password of its own goes to the host that asks, after it asked.
  h_.caldav_password("dav-pw");
  ASSERT_FALSE(h_.sync().ok);
  std::vector<json> signed_in;
  for (const auto& r : fake_.requests())
    if (r["headers"].contains("Authorization")) signed_in.push_back(r);
  ASSERT_FALSE(signed_in.empty());
  for (const auto& r : signed_in) {
    EXPECT_EQ(r["host"], "example.org");
    EXPECT_EQ(r["headers"]["Authorization"], "Basic " + encode_base64("ann@example.org:dav-pw"));
  }
}

TEST_F(CaldavFake, BadRedirectsAndPlainHttpAreRefused) {
  h_.account("ann@example.org", "imap.example.test", kBase, "ann");
  h_.caldav_password("pw");
  struct Case {
    json route;
    std::string error;
  };
  const auto redirect = [](const std::string& to) {
    return json{{"status", 301}, {"headers", {{"Location", to}}}, {"require_auth", true}};
  };
  const Case cases[] = {
      {redirect("https://other.example.test/cal/"),
       "calendar error: refused a redirect to https://other.example.test: CalDAV stays on "
       "https://dav.example.test"},
      {redirect("https://dav.example.test:8443/cal/"),
       "calendar error: refused a redirect to https://dav.example.test:8443: CalDAV stays on "
       "https://dav.example.test"},
      {redirect("//dav.example.test:443@other.example.test/cal/"),
       "calendar error: refused a redirect to an address with a user name or password"},
      {redirect("http://dav.example.test/cal/"),
       "calendar error: refused a redirect to a non-https address"},
      {redirect("/cal/"), "calendar error: too many redirects"},
  };
  for (const auto& c : cases) {
    fake_.set_routes({{"PROPFIND /cal/", c.route}});
    auto a = h_.sync();
    EXPECT_EQ(a.error, c.error);
  }
  // Signed in at the first request, and nothing went anywhere else.
  for (const auto& r : fake_.requests()) EXPECT_EQ(r["headers"]["Host"], kHost) << r.dump();
}

TEST_F(CaldavFake, ARedirectWithinTheOriginIsFollowedWithTheLogin) {
  h_.account("ann@example.org", "imap.example.test", kBase, "ann");
  h_.caldav_password("pw");
  json listing = route(kListing);
  listing["require_auth"] = true;
  fake_.set_routes({{"PROPFIND /cal/", {{"status", 308}, {"headers", {{"Location", "/moved/"}}}}},
                    {"PROPFIND /moved/", listing},
                    {"REPORT /cal/one/", route(report("BEGIN:VCALENDAR\r\n" +
                                                      vevent("o1", "20250305T090000Z", "Moved") +
                                                      "END:VCALENDAR\r\n"))}});
  auto a = h_.sync();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["written"], 1);
  const auto all = fake_.requests();
  ASSERT_EQ(all.size(), 5u);  // /cal/, /moved/ twice (401, then signed in), two REPORTs
  EXPECT_FALSE(all[0]["headers"].contains("Authorization"));
  EXPECT_FALSE(all[1]["headers"].contains("Authorization"));
  for (std::size_t i = 2; i < all.size(); ++i)
    EXPECT_EQ(all[i]["headers"]["Authorization"], "Basic " + encode_base64("ann:pw")) << i;
}

TEST_F(CaldavFake, TheLoginGoesOnlyToTheOriginOfTheGivenAddress) {
  h_.account("ann@example.org", "imap.example.test", kBase, "ann");
  h_.mail_password("mail-pw");  // the mail password, as the calendar login
  const char* listing = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">
    <d:response><d:href>https://other.example.test/cal/x/</d:href><d:propstat><d:prop>
    <d:resourcetype><d:collection/><c:calendar/></d:resourcetype></d:prop></d:propstat></d:response>
    <d:response><d:href>https://dav.example.test:8443/cal/y/</d:href><d:propstat><d:prop>
    <d:resourcetype><d:collection/><c:calendar/></d:resourcetype></d:prop></d:propstat></d:response>
    <d:response><d:href>http://dav.example.test/cal/z/</d:href><d:propstat><d:prop>
    <d:resourcetype><d:collection/><c:calendar/></d:resourcetype></d:prop></d:propstat></d:response>
    <d:response><d:href>https://ann:pw@dav.example.test/cal/w/</d:href><d:propstat><d:prop>
    <d:resourcetype><d:collection/><c:calendar/></d:resourcetype></d:prop></d:propstat></d:response>
    <d:response><d:href>/cal/mine/</d:href><d:propstat><d:prop><d:resourcetype>
    <d:collection/><c:calendar/></d:resourcetype><d:displayname>Mine</d:displayname></d:prop>
    </d:propstat></d:response></d:multistatus>)";
  json answer = route(listing);
  answer["require_auth"] = true;
  json anything = route(report(""));
  anything["require_auth"] = true;
  fake_.set_routes({{"PROPFIND /cal/", answer}, {"*", anything}});
  auto a = h_.sync();
  ASSERT_TRUE(a.ok) << a.error;
  // Only the calendar on the address's own origin is followed.
  EXPECT_EQ(h_.rows("SELECT display_name FROM calendars"), json::parse(R"([["Mine"]])"));
  for (const auto& r : fake_.requests()) {
    EXPECT_EQ(r["headers"]["Host"], kHost) << r.dump();
    EXPECT_EQ(r["scheme"], "https") << r.dump();
  }
  EXPECT_EQ(requests("REPORT").size(), 1u);
  const std::string log = h_.log();
  for (const char* skipped : {"on another server: https://other.example.test\n",
                              "on another server: https://dav.example.test:8443\n",
                              "on another server: http://dav.example.test\n",
                              "with a user name or password in its address\n"})
    EXPECT_NE(log.find(std::string("caldav_sync[1]:   skipped a calendar ") + skipped),
              std::string::npos)
        << skipped << "\n"
        << log;
  EXPECT_EQ(log.find("ann:pw"), std::string::npos);
}

TEST_F(CaldavFake, TheMailPasswordStaysOnTheImapHostsOrigin) {
  h_.account("ann@example.org", "imap.example.test", "", "");
  h_.mail_password("mail-pw");
  const char* principal = R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/</d:href>
      <d:propstat><d:prop><d:current-user-principal>
      <d:href>https://imap.example.test:8443/p/</d:href>
      </d:current-user-principal></d:prop></d:propstat></d:response></d:multistatus>)";
  json answer = route(principal);
  answer["require_auth"] = true;
  fake_.set_routes({{"PROPFIND imap.example.test/.well-known/caldav", answer}});
  auto a = h_.sync();
  EXPECT_EQ(a.error,
            "calendar error: refused https://imap.example.test:8443/p/: CalDAV stays on "
            "https://imap.example.test");
  for (const auto& r : fake_.requests()) EXPECT_EQ(r["headers"]["Host"], "imap.example.test");
}

TEST_F(CaldavFake, AnAddressWithALoginIsRefusedAndNeverRepeated) {
  const char* addresses[] = {
      "https://ann:S3cr3tPw@dav.example.test/cal/",
      "https://ann:S3cr3tPw\\@dav.example.test/cal/",
      "https:ann:S3cr3tPw@dav.example.test/cal/",
      " https://S3cr3tPw@dav.example.test ",
  };
  h_.account("ann@example.org", "imap.example.test", "", "");
  h_.caldav_password("pw");
  for (const char* address : addresses) {
    // Saving it is refused, with the reason.
    auto saved = h_.save_address(address);
    EXPECT_FALSE(saved.ok) << address;
    EXPECT_EQ(saved.error, kCaldavAddressWithLoginText) << address;
    // One saved before the check is refused when used.
    h_.rows(std::string("UPDATE accounts SET caldav_url = '") + address + "' WHERE id = 1");
    auto a = h_.sync();
    EXPECT_EQ(a.error, std::string("calendar error: ") + kCaldavAddressWithLoginText) << address;
  }
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(h_.rows("SELECT COUNT(*) FROM calendars"), json::parse("[[0]]"));
  EXPECT_EQ(h_.log().find("S3cr3tPw"), std::string::npos);
}

TEST_F(CaldavFake, OneDeadlineForTheWholeRun) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  // Every calendar's REPORT stalls: the run ends at its own limit, whatever each request's.
  json routes = {{"PROPFIND /cal/", route(kListing)},
                 {"REPORT /cal/one/", {{"stall", true}}},
                 {"REPORT /cal/two/", {{"stall", true}}}};
  fake_.set_routes(routes);
  CaldavLimits limits;
  limits.run = std::chrono::seconds(1);
  auto r = h_.sync_within(limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_display(r.error()),
            "calendar error: the CalDAV synchronisation took longer than 1 s");
  EXPECT_EQ(requests("REPORT").size(), 1u);  // the second calendar was never asked
  EXPECT_EQ(h_.rows("SELECT COUNT(*) FROM calendars"), json::parse("[[0]]"));
}

TEST_F(CaldavFake, ACapOnTheCalendarsFollowed) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  std::string listing = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)";
  for (int i = 0; i < 4; ++i)
    listing += "<d:response><d:href>/cal/c" + std::to_string(i) +
               "/</d:href><d:propstat><d:prop><d:resourcetype><c:calendar/></d:resourcetype>"
               "</d:prop></d:propstat></d:response>";
  listing += "</d:multistatus>";
  fake_.set_routes({{"PROPFIND /cal/", route(listing)}});
  CaldavLimits limits;
  limits.max_calendars = 3;
  auto r = h_.sync_within(limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_display(r.error()),
            "calendar error: the CalDAV server lists more than 3 calendars");
  EXPECT_TRUE(requests("REPORT").empty());
  fake_.set_routes({{"PROPFIND /cal/", route(listing)}, {"*", route(report(""))}});
  limits.max_calendars = 4;
  EXPECT_TRUE(h_.sync_within(limits));
}

TEST_F(CaldavFake, WhatTheServerSendsIsKeptWithinLimits) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  const std::string long_name(5000, 'n');
  const std::string listing =
      R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:response>)"
      R"(<d:href>/cal/one/</d:href><d:propstat><d:prop><d:resourcetype><c:calendar/>)"
      R"(</d:resourcetype><d:displayname>)" +
      long_name + R"(</d:displayname></d:prop></d:propstat></d:response></d:multistatus>)";
  // Bytes that are not UTF-8, a summary of 20,000 bytes and an end before the start.
  const std::string ics =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:bad\xff\r\nDTSTART:"
      "20250305T090000Z\r\nDTEND:20250301T090000Z\r\nSUMMARY:\xc3(" +
      std::string(20000, 's') + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // Not UTF-8, so not a JSON route: the fake reads the answer from a file.
  const auto file = fake_.dir() / "report.xml";
  std::ofstream(file, std::ios::binary) << report(ics);
  json answer = route("");
  answer.erase("body");
  answer["body_file"] = file.string();
  fake_.set_routes({{"PROPFIND /cal/", route(listing)}, {"REPORT /cal/one/", answer}});
  auto a = h_.sync();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(h_.rows("SELECT length(CAST(display_name AS BLOB)) FROM calendars"),
            json::parse("[[1024]]"));
  EXPECT_EQ(h_.rows("SELECT uid, length(CAST(summary AS BLOB)), substr(summary, 1, 3), "
                    "end_ts - start_ts FROM events"),
            json::parse(R"([["bad\ufffd", 4096, "\ufffd(s", 0]])"));
}

TEST(CaldavAddress, PlainHttpOnlyToThisComputer) {
  test::HttpFake fake({"dav.example.test"});
  ASSERT_TRUE(fake.ok());
  CaldavHarness h(fake.connect_to({"dav.example.test"}));
  h.account("ann@example.org", "", "http://dav.example.test/cal/", "");
  h.caldav_password("pw");
  auto a = h.sync();
  EXPECT_EQ(a.error,
            "calendar error: refused http://dav.example.test/cal/: CalDAV goes over "
            "https only");
  EXPECT_TRUE(fake.requests().empty());
}

// A calendar of `n` events in one calendar-data text, uids "{prefix}0".. in order.
std::string many_events(const std::string& prefix, int n) {
  std::string ics = "BEGIN:VCALENDAR\r\n";
  for (int i = 0; i < n; ++i)
    ics += vevent(prefix + std::to_string(i), "20250305T090000Z", "E" + std::to_string(i));
  return ics + "END:VCALENDAR\r\n";
}

// A login page, a proxy's notice or plain text answered with a success status is no
// WebDAV answer, wherever it comes: that request fails with what came instead.
// An inbox without a CalDAV address: the hosts discovery tries are guesses, and what they
// answer (a certificate made for another name, a page that is no calendar) is said as no
// address found, the answers kept in brackets for the log; a refused login is said as it is,
// whichever candidate refused.
TEST_F(CaldavFake, DiscoveryWithoutAnAddressSaysNoneWasFound) {
  const json refused = route("", 401);
  const std::string no_address =
      "calendar error: no CalDAV address is set for this inbox and none was found at its mail "
      "server (";
  struct Case {
    const char* what;
    std::string imap_host;
    std::string email;
    json routes;
    std::string error_start;
    std::string error_part;
  };
  const Case cases[] = {
      {"hosts whose certificates name other hosts", "mail.nocert.test", "ann@nocert.test",
       json::object({{"*", route(kListing)}}), no_address, "'nocert.test'"},
      {"a mail host that is no calendar server", "imap.example.test", "ann@example.org",
       json::object({{"*", route("not found", 404)}}), no_address,
       "PROPFIND https://example.org/ → HTTP 404"},
      {"a refused login on the mail host, certificates for other hosts after it",
       "imap.example.test", "ann@nocert.test",
       json::object({{"PROPFIND imap.example.test/.well-known/caldav", refused}, {"*", refused}}),
       "calendar error: PROPFIND https://imap.example.test/.well-known/caldav → HTTP 401",
       "401 Unauthorized"},
  };
  for (const auto& c : cases) {
    CaldavHarness h(
        fake_.connect_to({c.imap_host, "nocert.test", "imap.example.test", "example.org"}));
    h.account(c.email, c.imap_host, "", "");
    h.mail_password("pw");
    fake_.set_routes(c.routes);
    auto a = h.sync();
    ASSERT_FALSE(a.ok) << c.what;
    EXPECT_TRUE(a.error.starts_with(c.error_start)) << c.what << ": " << a.error;
    EXPECT_NE(a.error.find(c.error_part), std::string::npos) << c.what << ": " << a.error;
    EXPECT_EQ(h.rows("SELECT COUNT(*) FROM calendars"), json::parse("[[0]]")) << c.what;
  }
}

TEST_F(CaldavFake, AnswersThatAreNoMultistatusAreErrors) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  const std::string ics =
      "BEGIN:VCALENDAR\r\n" + vevent("o1", "20250305T090000Z", "Standup") + "END:VCALENDAR\r\n";
  const char* principal = R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/</d:href>
      <d:propstat><d:prop><d:current-user-principal><d:href>/p/</d:href>
      </d:current-user-principal></d:prop></d:propstat></d:response></d:multistatus>)";
  const char* home_set = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">
      <d:response><d:href>/p/</d:href><d:propstat><d:prop><c:calendar-home-set>
      <d:href>/home/</d:href></c:calendar-home-set></d:prop></d:propstat></d:response>
      </d:multistatus>)";
  struct Body {
    std::string text;
    std::string type;
  };
  const Body bodies[] = {
      {"<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Please sign in"
       "</body></html>",
       "text/html; charset=utf-8"},
      {"Service temporarily unavailable\n", "text/plain"},
  };
  struct Case {
    const char* what;
    std::string address;  // the account's CalDAV address; empty: discovery
    std::vector<std::pair<std::string, json>> routes;  // `bad` stands for the body
    std::string error;  // before " → the answer is not a WebDAV multistatus (type)"
    std::string after;  // after it
  };
  const json bad = "bad";
  const Case cases[] = {
      {"every calendar's events",
       kBase,
       {{"PROPFIND /cal/", route(kListing)}, {"REPORT /cal/one/", bad}, {"REPORT /cal/two/", bad}},
       "calendar error: couldn't read the events of any CalDAV calendar (REPORT "
       "https://dav.example.test/cal/one/",
       ")"},
      {"the listing at the given address",
       kBase,
       {{"PROPFIND /cal/", bad}, {"*", route(report(ics))}},
       "calendar error: PROPFIND https://dav.example.test/cal/",
       ""},
      {"every discovery candidate",
       "",
       {{"*", bad}},
       "calendar error: no CalDAV address is set for this inbox and none was found at its mail "
       "server (PROPFIND https://example.org/",
       ")"},
      {"the calendar home",
       "",
       {{"PROPFIND imap.example.test/.well-known/caldav", route(principal)},
        {"PROPFIND imap.example.test/p/", bad},
        {"*", route(report(ics))}},
       "calendar error: PROPFIND https://imap.example.test/p/",
       ""},
      {"the listing of a discovered home",
       "",
       {{"PROPFIND imap.example.test/.well-known/caldav", route(principal)},
        {"PROPFIND imap.example.test/p/", route(home_set)},
        {"PROPFIND imap.example.test/home/", bad},
        {"*", route(report(ics))}},
       "calendar error: PROPFIND https://imap.example.test/home/",
       ""},
  };
  for (const auto& body : bodies) {
    const json answer = {
        {"status", 207}, {"body", body.text}, {"headers", {{"Content-Type", body.type}}}};
    const std::string type = body.type.substr(0, body.type.find(';'));
    for (const auto& c : cases) {
      h_.rows("UPDATE accounts SET caldav_url = '" + c.address + "' WHERE id = 1");
      json routes = json::object();
      for (const auto& [key, r] : c.routes) routes[key] = r == bad ? answer : r;
      fake_.set_routes(routes);
      auto a = h_.sync();
      EXPECT_FALSE(a.ok) << c.what << " " << type;
      EXPECT_EQ(a.error,
                c.error + " → the answer is not a WebDAV multistatus (" + type + ")" + c.after)
          << c.what;
      EXPECT_EQ(h_.rows("SELECT COUNT(*) FROM calendars"), json::parse("[[0]]")) << c.what;
    }

    // One calendar of two answering so: the other's events are stored, and the log says why
    // the first has none.
    h_.rows("UPDATE accounts SET caldav_url = '" + kBase + "' WHERE id = 1");
    fake_.set_routes({{"PROPFIND /cal/", route(kListing)},
                      {"REPORT /cal/one/", answer},
                      {"REPORT /cal/two/", route(report(ics))}});
    auto a = h_.sync();
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["written"], 1);
    EXPECT_EQ(h_.events(), json::parse(R"([["Calendar","o1","Standup",1741165200]])"));
    EXPECT_NE(h_.log().find("couldn't read \"One\": calendar error: REPORT "
                            "https://dav.example.test/cal/one/ → the answer is not a WebDAV "
                            "multistatus (" +
                            type + ")"),
              std::string::npos)
        << h_.log();
    h_.rows("DELETE FROM calendars");
  }
}

// A server sends a series and its moved meeting as one resource: both are stored, the
// series at its first start.
TEST_F(CaldavFake, ASeriesAndItsMovedMeetingAreTwoEvents) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  const std::string ics =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Weekly\r\n"
      "DTSTART:20250303T090000Z\r\nRRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\n"
      "UID:weekly\r\nRECURRENCE-ID:20250310T090000Z\r\nSUMMARY:Weekly (moved)\r\n"
      "DTSTART:20250311T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  fake_.set_routes({{"PROPFIND /cal/", route(kListing)},
                    {"REPORT /cal/one/", route(report(ics))},
                    {"REPORT /cal/two/", route(report(""))}});
  auto a = h_.sync();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["written"], 2);
  EXPECT_EQ(h_.events(), json::parse(R"j([["One","weekly","Weekly",1740992400],
      ["One","weekly;RECURRENCE-ID=20250310T090000Z","Weekly (moved)",1741683600]])j"));
}

// Runs that end at the deadline: each begins where the last stopped, after the calendar it
// was reading, so repeated runs reach every calendar, one too large for a run included. The
// deadline is moved by the store's step hook, after a given number of steps in each run.
TEST_F(CaldavFake, RunsThatRunOutOfTimeGoOnWhereTheLastStopped) {
  struct Case {
    const char* what;
    std::vector<int> events;               // per calendar, in the listing's order
    int steps_per_run;                     // one event a step
    std::vector<std::int64_t> read_after;  // calendars with events after each run
  };
  const Case cases[] = {
      {"ten calendars, four a run", std::vector<int>(10, 1), 4, {4, 8, 10}},
      {"the first calendar too large for a run", {3, 1, 1}, 1, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    CaldavHarness h(fake_.connect_to({kHost}));
    h.account("ann@example.org", "imap.example.test", kBase, "");
    h.caldav_password("pw");
    std::string listing =
        R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)";
    json routes = json::object();
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const std::string name = "c" + std::to_string(i);
      listing += "<d:response><d:href>/cal/" + name +
                 "/</d:href><d:propstat><d:prop><d:resourcetype><c:calendar/></d:resourcetype>"
                 "<d:displayname>" +
                 name + "</d:displayname></d:prop></d:propstat></d:response>";
      routes["REPORT /cal/" + name + "/"] = route(report(many_events(name + "-", c.events[i])));
    }
    routes["PROPFIND /cal/"] = route(listing + "</d:multistatus>");
    fake_.set_routes(routes);
    CaldavLimits limits;
    limits.events_per_step = 1;
    std::vector<std::int64_t> read_after;
    for (std::size_t run = 0; run < c.read_after.size(); ++run) {
      int steps = 0;
      auto r = h.sync_within(limits, [&](CaldavSession& s) {
        if (++steps == c.steps_per_run) s.deadline = std::chrono::steady_clock::now();
      });
      // A run that finished a calendar answers, naming those it did not finish; one that
      // finished none fails.
      if (r)
        EXPECT_FALSE(r->missed.empty()) << c.what << " run " << run;
      else
        EXPECT_EQ(app_error_display(r.error()),
                  "calendar error: the CalDAV synchronisation took longer than 120 s");
      read_after.push_back(
          h.rows("SELECT COUNT(DISTINCT calendar_id) FROM events")[0][0].get<std::int64_t>());
    }
    EXPECT_EQ(read_after, c.read_after) << c.what;
  }
}

TEST_F(CaldavFake, WhenNoCalendarCanBeReadEarlierEventsStay) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  CaldavLimits limits;
  limits.max_answer = 4096;
  fake_.set_routes({{"PROPFIND /cal/", route(kListing)},
                    {"REPORT /cal/one/", route(report(many_events("o", 2)))},
                    {"REPORT /cal/two/", route(report(many_events("t", 1)))}});
  auto first = h_.sync_within(limits);
  ASSERT_TRUE(first) << app_error_display(first.error());
  EXPECT_EQ(first->written, 3);
  h_.rows("UPDATE calendars SET last_synced = 0");

  // Every listing of events fails, each its own way; the calendars were renamed meanwhile.
  std::string renamed = kListing;
  renamed.replace(renamed.find(">One<"), 5, ">Renamed<");
  json truncated = route(report(many_events("o", 2)));
  truncated["truncate"] = 100;
  const json failures[] = {route("server fell over", 500), route(std::string(5000, 'x')),
                           truncated};
  for (const auto& failure : failures) {
    fake_.set_routes({{"PROPFIND /cal/", route(renamed)},
                      {"REPORT /cal/one/", route("server fell over", 500)},
                      {"REPORT /cal/two/", failure}});
    auto r = h_.sync_within(limits);
    ASSERT_FALSE(r) << failure.dump();
    EXPECT_EQ(app_error_display(r.error()),
              "calendar error: couldn't read the events of any CalDAV calendar (REPORT "
              "https://dav.example.test/cal/one/ → HTTP 500 Internal Server Error)");
    EXPECT_EQ(h_.rows("SELECT display_name, last_synced FROM calendars ORDER BY id"),
              json::parse(R"([["One",0],["Calendar",0]])"));
    EXPECT_EQ(h_.rows("SELECT COUNT(*) FROM events"), json::parse("[[3]]"));
  }
  const std::string log = h_.log();
  for (const char* why :
       {"couldn't read \"Calendar\": calendar error: the answer is larger than 4096 bytes",
        "couldn't read \"Renamed\": calendar error: REPORT"})
    EXPECT_NE(log.find(why), std::string::npos) << why << "\n" << log;
}

// A REPORT answer naming a response the server could not give is stored but not taken as
// whole: nothing of the calendar is removed, and the calendar is named as read in part.
TEST_F(CaldavFake, AnAnswerWithAFailedResponseRemovesNothing) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  const std::string ics = "BEGIN:VCALENDAR\r\n" + vevent("o1", "20250305T090000Z", "Standup") +
                          vevent("o2", "20250306T090000Z", "Review") + "END:VCALENDAR\r\n";
  fake_.set_routes({{"PROPFIND /cal/", route(kListing)},
                    {"REPORT /cal/one/", route(report(ics))},
                    {"REPORT /cal/two/", route(report(""))}});
  ASSERT_TRUE(h_.sync().ok);
  std::string failed = report("BEGIN:VCALENDAR\r\n" + vevent("o1", "20250305T090000Z", "Standup") +
                              "END:VCALENDAR\r\n");
  failed.insert(failed.rfind("</multistatus>"),
                "<response><href>/cal/one/o2.ics</href><status>HTTP/1.1 500 Internal Server "
                "Error</status></response>");
  fake_.set_routes({{"PROPFIND /cal/", route(kListing)},
                    {"REPORT /cal/one/", route(failed)},
                    {"REPORT /cal/two/", route(report(""))}});
  auto a = h_.sync();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["missed"],
            json::parse(R"([{"calendar":"One","kind":"partial",)"
                        R"("reason":"the server left some of its events out"}])"));
  EXPECT_EQ(h_.events(), json::parse(R"([["One","o1","Standup",1741165200],
                                         ["One","o2","Review",1741251600]])"));

  // Whole again, without Review: it goes.
  fake_.set_routes({{"PROPFIND /cal/", route(kListing)},
                    {"REPORT /cal/one/", route(report("BEGIN:VCALENDAR\r\n" +
                                                      vevent("o1", "20250305T090000Z", "Standup") +
                                                      "END:VCALENDAR\r\n"))},
                    {"REPORT /cal/two/", route(report(""))}});
  a = h_.sync();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["missed"], json::array());
  EXPECT_EQ(h_.events(), json::parse(R"([["One","o1","Standup",1741165200]])"));
}

// Only a whole, well-formed answer removes: a listing with an entry the server could not give,
// a calendar listed once without its calendar type, or an answer whose multistatus is not
// WebDAV's leaves every calendar and event in place; a whole listing without the calendar
// then removes it.
TEST_F(CaldavFake, OnlyAWholeWellFormedAnswerRemoves) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  const std::string one = report("BEGIN:VCALENDAR\r\n" +
                                 vevent("o1", "20250305T090000Z", "Standup") + "END:VCALENDAR\r\n");
  const std::string two = report("BEGIN:VCALENDAR\r\n" +
                                 vevent("t1", "20250306T090000Z", "Review") + "END:VCALENDAR\r\n");
  const std::string listing = kListing;
  const std::string two_entry = listing.substr(listing.find("<A:response><A:href>two/"),
                                               listing.find("</A:response>", listing.find("two/")) +
                                                   13 - listing.find("<A:response><A:href>two/"));
  const auto with_two = [&](const std::string& entry) {
    std::string l = listing;
    return l.replace(l.find(two_entry), two_entry.size(), entry);
  };
  fake_.set_routes({{"PROPFIND /cal/", route(listing)},
                    {"REPORT /cal/one/", route(one)},
                    {"REPORT /cal/two/", route(two)}});
  ASSERT_TRUE(h_.sync().ok);
  const json both = json::parse(R"([["Calendar","t1","Review",1741251600],
                                    ["One","o1","Standup",1741165200]])");
  ASSERT_EQ(h_.events(), both);

  struct Case {
    const char* what;
    std::string listing;
    std::string one_answer;
  };
  const Case cases[] = {
      {"the calendar's entry failed",
       with_two("<A:response><A:href>two/</A:href><A:propstat><A:prop><A:resourcetype/>"
                "</A:prop><A:status>HTTP/1.1 503 Service Unavailable</A:status></A:propstat>"
                "</A:response>"),
       one},
      {"the calendar left out and another entry failed",
       with_two("<A:response><A:href>three/</A:href><A:status>HTTP/1.1 503 Service "
                "Unavailable</A:status></A:response>"),
       one},
      {"the calendar listed without its calendar type",
       with_two("<A:response><A:href>two/</A:href><A:propstat><A:prop><A:resourcetype>"
                "<A:collection/></A:resourcetype></A:prop><A:status>HTTP/1.1 200 OK</A:status>"
                "</A:propstat></A:response>"),
       one},
      {"events answered in a multistatus of another vocabulary", listing,
       R"(<multistatus xmlns="urn:x-other"><response><href>/x.ics</href></response>)"
       R"(</multistatus>)"},
  };
  for (const auto& c : cases) {
    fake_.set_routes({{"PROPFIND /cal/", route(c.listing)},
                      {"REPORT /cal/one/", route(c.one_answer)},
                      {"REPORT /cal/two/", route(two)}});
    auto a = h_.sync();
    EXPECT_TRUE(a.ok) << c.what << ": " << a.error;
    EXPECT_EQ(h_.events(), both) << c.what;
  }

  // Whole, though it names a property a collection lacks: the calendar has gone.
  const std::string without_two = with_two(
      "<A:response><A:href>notes/</A:href><A:propstat><A:prop><A:resourcetype>"
      "<A:collection/></A:resourcetype></A:prop><A:status>HTTP/1.1 200 OK</A:status>"
      "</A:propstat><A:propstat><A:prop><A:displayname/></A:prop><A:status>HTTP/1.1 "
      "404 Not Found</A:status></A:propstat></A:response>");
  fake_.set_routes({{"PROPFIND /cal/", route(without_two)}, {"REPORT /cal/one/", route(one)}});
  ASSERT_TRUE(h_.sync().ok);
  EXPECT_EQ(h_.events(), json::parse(R"([["One","o1","Standup",1741165200]])"));
}

// The server's copy of a series goes by the same rule as an import's or a mail's: a
// cancelled copy older than the one stored leaves the series and its moved occurrence; a
// newer one takes both away.
TEST_F(CaldavFake, AnOlderCancelledCopyLeavesTheSeries) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  // The moved occurrence first: a series' cancellation takes it along, wherever it stands.
  const auto answer = [](const std::string& series_lines) {
    return report(
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:wk\r\nSUMMARY:Moved\r\nSEQUENCE:5\r\n"
        "RECURRENCE-ID:20250310T090000Z\r\nDTSTART:20250311T090000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:wk\r\nSUMMARY:Weekly\r\n" +
        series_lines +
        "DTSTART:20250303T090000Z\r\nRRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  };
  const std::string uids = "SELECT uid FROM events ORDER BY uid";
  const json both = json::parse(R"([["wk"],["wk;RECURRENCE-ID=20250310T090000Z"]])");
  struct Case {
    const char* what;
    std::string series_lines;
    json left;
  };
  const Case cases[] = {
      {"stored", "SEQUENCE:5\r\n", both},
      {"cancelled, SEQUENCE 0", "SEQUENCE:0\r\nSTATUS:CANCELLED\r\n", both},
      {"cancelled, SEQUENCE 6", "SEQUENCE:6\r\nSTATUS:CANCELLED\r\n", json::array()},
  };
  for (const auto& c : cases) {
    fake_.set_routes({{"PROPFIND /cal/", route(kListing)},
                      {"REPORT /cal/one/", route(answer(c.series_lines))},
                      {"REPORT /cal/two/", route(report(""))}});
    auto a = h_.sync();
    ASSERT_TRUE(a.ok) << c.what << ": " << a.error;
    EXPECT_EQ(h_.rows(uids), c.left) << c.what;
  }
}

// The store is written in steps of a bounded size, and between steps the lock is free: each
// step's hook takes it from another thread and finds exactly one more step written.
TEST_F(CaldavFake, EventsAreStoredInStepsThatLetOthersIn) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  h_.caldav_password("pw");
  fake_.set_routes({{"PROPFIND /cal/", route(kListing)},
                    {"REPORT /cal/one/", route(report(many_events("o", 1050)))},
                    {"REPORT /cal/two/", route(report(""))}});
  CaldavLimits limits;
  limits.events_per_step = 100;
  const auto db = h_.db();
  std::vector<std::int64_t> seen;
  auto r = h_.sync_within(limits, [&](CaldavSession&) {
    std::thread other([&] {
      auto guard = db->lock();
      ASSERT_TRUE(guard);
      seen.push_back(*guard->conn().query_scalar<std::int64_t>("SELECT COUNT(*) FROM events"));
    });
    other.join();
  });
  ASSERT_TRUE(r) << app_error_display(r.error());
  EXPECT_EQ(r->written, 1050);
  std::vector<std::int64_t> steps;
  for (std::int64_t n = 100; n <= 1000; n += 100) steps.push_back(n);
  steps.push_back(1050);
  EXPECT_EQ(seen, steps);
}

// The run's one deadline covers writing the store too: no step starts after it.
TEST_F(CaldavFake, NoStoreStepStartsPastTheDeadline) {
  h_.account("ann@example.org", "imap.example.test", kBase, "");
  CaldavSession session;
  session.limits.events_per_step = 10;
  session.after_store_step = [](CaldavSession& s) {
    s.deadline = std::chrono::steady_clock::now();
  };
  IcsZones zones;
  auto r =
      store_dav_answer(*h_.db(), session, 1, {"One", kBase + "one/"}, report(many_events("o", 25)),
                       zones, {kNow - 30 * 86400, kNow + 120 * 86400});
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_display(r.error()),
            "calendar error: the CalDAV synchronisation took longer than 120 s");
  EXPECT_EQ(h_.rows("SELECT COUNT(*) FROM events"), json::parse("[[10]]"));
}

// The field of a resident-memory figure in /proc/self/status, in KiB.
std::int64_t status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  return -1;
}

// Every calendar answering just under the answer cap: the run holds one answer at a time,
// not all of them. The peak resident set is measured from a reset high-water mark.
TEST(CaldavMemory, ARunOfLargeAnswersHoldsOneAtATime) {
  test::HttpFake fake;
  ASSERT_TRUE(fake.ok());
  CaldavHarness h({});
  const std::string origin = "http://127.0.0.1:" + std::to_string(fake.http_port());
  h.account("ann@example.org", "", origin + "/cal/", "");
  h.caldav_password("pw");

  constexpr int kCalendars = 200;
  CaldavLimits limits;
  limits.max_answer = 2u << 20;
  std::string listing = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)";
  for (int i = 0; i < kCalendars; ++i)
    listing += "<d:response><d:href>/cal/c" + std::to_string(i) +
               "/</d:href><d:propstat><d:prop><d:resourcetype><c:calendar/></d:resourcetype>"
               "</d:prop></d:propstat></d:response>";
  listing += "</d:multistatus>";
  // Events with long descriptions (read past, not kept), up to just under the cap.
  std::string answer = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)";
  const std::string end = "</d:multistatus>";
  int events = 0;
  for (;; ++events) {
    const std::string ics =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e" + std::to_string(events) +
        "\r\nDTSTART:20250305T090000Z\r\nSUMMARY:Event\r\nDESCRIPTION:" + std::string(20000, 'd') +
        "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const std::string response =
        "<d:response><d:href>/e.ics</d:href><d:propstat><d:prop><c:calendar-data>" + ics +
        "</c:calendar-data></d:prop></d:propstat></d:response>";
    if (answer.size() + response.size() + end.size() > limits.max_answer) break;
    answer += response;
  }
  answer += end;
  ASSERT_GT(answer.size(), limits.max_answer - 32768);
  const auto file = fake.dir() / "report.xml";
  std::ofstream(file, std::ios::binary) << answer;
  fake.set_routes({{"PROPFIND /cal/", {{"status", 207}, {"body", listing}}},
                   {"*", {{"status", 207}, {"body_file", file.string()}}}});

  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    ASSERT_TRUE(reset.good()) << "the peak resident set cannot be reset here";
  }
  const std::int64_t before = status_kib("VmRSS");
  auto r = h.sync_within(limits);
  const std::int64_t peak = status_kib("VmHWM");
  ASSERT_TRUE(r) << app_error_display(r.error());
  EXPECT_EQ(r->written, std::int64_t{kCalendars} * events);
  EXPECT_EQ(h.rows("SELECT COUNT(*) FROM calendars"), json::array({json::array({kCalendars})}));
  // All the answers together are 400 MB. One of them and a step of its events are a few MB;
  // each thread the transfers ran on may keep the space of one freed answer for reuse (the
  // program limits itself to two such pools, the test process does not), which comes to
  // about 40 MB here.
  const std::int64_t all_answers_kib = std::int64_t{kCalendars} * answer.size() / 1024;
  EXPECT_LT(peak - before, all_answers_kib / 4)
      << "peak " << peak << " KiB, before " << before << " KiB";
}

TEST(CaldavAddress, ARedirectWithinAPlainLocalOriginIsFollowed) {
  test::HttpFake fake;
  ASSERT_TRUE(fake.ok());
  CaldavHarness h({});
  const std::string port = std::to_string(fake.http_port());
  const std::string origin = "http://127.0.0.1:" + port;
  h.account("ann@example.org", "", origin + "/cal", "");
  h.caldav_password("pw");
  const std::string listing =
      R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:response>)"
      R"(<d:href>/cal/one/</d:href><d:propstat><d:prop><d:resourcetype><c:calendar/>)"
      R"(</d:resourcetype><d:displayname>One</d:displayname></d:prop></d:propstat>)"
      R"(</d:response></d:multistatus>)";
  const auto moved = [](const std::string& to) {
    return json{{"status", 301}, {"headers", {{"Location", to}}}};
  };
  fake.set_routes(
      {{"PROPFIND /cal", moved("/cal/")},
       {"PROPFIND /cal/", {{"status", 207}, {"body", listing}, {"require_auth", true}}},
       {"REPORT /cal/one/",
        {{"status", 207}, {"body", report(many_events("o", 1))}, {"require_auth", true}}}});
  auto a = h.sync();
  ASSERT_TRUE(a.ok) << a.error << "\n" << h.log();
  EXPECT_EQ(a.value["written"], 1);

  // Another origin is refused, a loopback one, another port or https included.
  const std::string https_port = std::to_string(fake.https_port());
  const std::pair<std::string, std::string> refused[] = {
      {"http://localhost:" + port + "/cal/", "http://localhost:" + port},
      {"http://127.0.0.1:" + https_port + "/cal/", "http://127.0.0.1:" + https_port},
      {"https://127.0.0.1:" + port + "/cal/", "https://127.0.0.1:" + port},
  };
  for (const auto& [to, shown] : refused) {
    fake.set_routes({{"PROPFIND /cal", moved(to)}, {"*", {{"status", 500}}}});
    auto r = h.sync();
    EXPECT_EQ(r.error,
              "calendar error: refused a redirect to " + shown + ": CalDAV stays on " + origin)
        << to;
  }
  for (const auto& q : fake.requests()) EXPECT_EQ(q["scheme"], "http") << q.dump();
}

}  // namespace
}  // namespace qd
