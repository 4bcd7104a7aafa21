// caldav_sync against a private Radicale (given address, discovery, refused logins, several
// calendars) and against the HTTP fake for what Radicale never does (CDATA, other prefixes,
// bad redirects, a failing REPORT, where the password may go).
#include "calendar/caldav_sync.hpp"

#include <gtest/gtest.h>

#include "ipc/command_harness.hpp"
#include "mail/account/mail_credentials.hpp"
#include "support/http_fake.hpp"
#include "support/radicale.hpp"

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
  void caldav_password(const std::string& pw) {
    EXPECT_TRUE(keyring_set_password(*creds_, caldav_secret_user(1), pw));
  }
  void mail_password(const std::string& pw) {
    EXPECT_TRUE(keyring_set_password(*creds_, "mail-ann", pw));
  }
  test::Answer sync() { return test::await_command(d_, "caldav_sync", {{"accountId", 1}}); }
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
  EXPECT_EQ(a.value, 2);  // the time range leaves the old one out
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

TEST_F(CaldavRadicale, DiscoversEveryCalendarFromTheImapHost) {
  CaldavHarness h(dav_.connect_to({"mail.example.test"}));
  h.account("ann@elsewhere.test", "mail.example.test", "", "ann");
  h.mail_password("s3cret");  // no CalDAV password: the mail password, to the IMAP host
  auto a = h.sync();
  ASSERT_TRUE(a.ok) << a.error << "\n" << h.log();
  EXPECT_EQ(a.value, 3);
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
  EXPECT_EQ(a.value, 1);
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
  const Case cases[] = {
      {{{"status", 301}, {"headers", {{"Location", "https://other.example.test/cal/"}}}},
       "calendar error: refused a redirect to another host"},
      {{{"status", 302}, {"headers", {{"Location", "http://dav.example.test/cal/"}}}},
       "calendar error: refused a redirect to a non-https address"},
  };
  for (const auto& c : cases) {
    fake_.set_routes({{"PROPFIND /cal/", c.route}});
    auto a = h_.sync();
    EXPECT_EQ(a.error, c.error);
  }
  EXPECT_TRUE(requests("PROPFIND").size() == 2u);
  for (const auto& r : fake_.requests()) EXPECT_NE(r["host"], "other.example.test");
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

}  // namespace
}  // namespace qd
