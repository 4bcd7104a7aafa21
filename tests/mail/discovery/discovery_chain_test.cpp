// The source chain of discover_account against the local HTTP(S) fake, with canned DNS
// answers; the libresolv backend against dnsmasq; a few cases end to end through qd-invoke.
#include <gtest/gtest.h>

#include <future>

#include "mail/discovery/discover.hpp"
#include "platform/endpoints.hpp"
#include "support/dns_fake.hpp"
#include "support/http_fake.hpp"

namespace qd::discovery {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string doc(const std::string& imap, const std::string& smtp, const char* type = "imap") {
  return std::string(
             "<clientConfig version=\"1.1\"><emailProvider id=\"x\"><incomingServer type=\"") +
         type + "\"><hostname>" + imap +
         "</hostname><port>993</port><socketType>SSL</socketType></incomingServer>"
         "<outgoingServer type=\"smtp\"><hostname>" +
         smtp + "</hostname><port>465</port></outgoingServer></emailProvider></clientConfig>";
}

json answer(const std::string& body, double delay = 0) {
  json j = {{"status", 200}, {"body", body}};
  if (delay > 0) j["delay"] = delay;
  return j;
}

const std::vector<std::string> kNames = {
    "autoconfig.example.test",     "example.test",     "ispdb.test",
    "autoconfig.mx.provider.test", "mx.provider.test", "conf.example.test",
    "conf.provider.test"};

struct Case {
  const char* name;
  json routes;
  CannedDns dns;
  std::string email = "me@example.test";
  std::string imap_host;  // empty: the error below
  std::string error;
};

class DiscoveryChain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fake_.ok()) GTEST_FAIL() << "the HTTP fake did not start";
  }
  Result<Discovered> run(const std::string& email, Resolver resolver) {
    DiscoveryOptions o;
    o.isp_database = "https://ispdb.test";
    o.connect_to = fake_.connect_to(kNames);
    o.http.connect = 2s;
    o.http.total = 5s;
    o.resolver = std::move(resolver);
    std::promise<Result<Discovered>> done;
    auto task = [&]() -> rt::Task<void> {
      auto found = discover_account(email, o);
      done.set_value(co_await std::move(found));
    };
    rt::spawn(task());
    return done.get_future().get();
  }
  test::HttpFake fake_{kNames};
  test::ScopedEnv trust_{"SSL_CERT_FILE", fake_.ca_file().c_str()};
};

constexpr const char* kMain = "/mail/config-v1.1.xml";
constexpr const char* kWellKnown = "/.well-known/autoconfig/mail/config-v1.1.xml";

TEST_F(DiscoveryChain, SourcesInOrder) {
  const std::string main_https = std::string("https://autoconfig.example.test") + kMain;
  const std::string main_http = std::string("http://autoconfig.example.test") + kMain;
  const std::string srv_missing = "no IMAP server found via auto-discovery";
  CannedDns srv;
  srv.srv["_imap._tcp.example.test"] = {{0, 0, 143, "starttls.example.test."}};
  srv.srv["_imaps._tcp.example.test"] = {{10, 0, 993, "late.example.test."},
                                         {0, 0, 993, "imaps.example.test."}};
  srv.srv["_submission._tcp.example.test"] = {{0, 0, 587, "smtp.example.test."}};
  CannedDns mx;
  mx.mx["example.test"] = {{20, "backup.provider.test."}, {10, "mx.provider.test."}};
  CannedDns txt;
  txt.txt["example.test"] = {{"mailconf=http://conf.example.test/c.xml"},
                             {"mailconf=https://conf.example.test/c.xml "},
                             {"mailconf=https://conf.", "example.test/c.xml"}};
  CannedDns mx_txt = mx;
  mx_txt.txt["mx.provider.test"] = {{"mailconf=https://conf.provider.test/c.xml"}};
  CannedDns pop_and_srv = srv;

  const Case cases[] = {
      {"main document",
       {{main_https, answer(doc("imap.main", "smtp.main"))}},
       {},
       "me@example.test",
       "imap.main",
       ""},
      {"https wins over a faster http",
       {{main_https, answer(doc("imap.https", "s"), 0.4)},
        {main_http, answer(doc("imap.http", "s"))}},
       {},
       "me@example.test",
       "imap.https",
       ""},
      {"http only after https failed",
       {{main_http, answer(doc("imap.http", "s"))}},
       {},
       "me@example.test",
       "imap.http",
       ""},
      {"garbage over https, http counts",
       {{main_https, answer("<html>nope")}, {main_http, answer(doc("imap.http", "s"))}},
       {},
       "me@example.test",
       "imap.http",
       ""},
      {"redirect to https followed",
       {{main_https,
         {{"status", 302}, {"headers", {{"Location", "https://example.test/moved.xml"}}}}},
        {"https://example.test/moved.xml", answer(doc("imap.moved", "s"))}},
       {},
       "me@example.test",
       "imap.moved",
       ""},
      {"redirect to http refused",
       {{main_https,
         {{"status", 302}, {"headers", {{"Location", "http://example.test/moved.xml"}}}}},
        {"http://example.test/moved.xml", answer(doc("imap.plain", "s"))},
        {"https://ispdb.test/v1.1/example.test", answer(doc("imap.isp", "s"))}},
       {},
       "me@example.test",
       "imap.isp",
       ""},
      {"alternative location",
       {{std::string("https://example.test") + kWellKnown, answer(doc("imap.wk", "s"))}},
       {},
       "me@example.test",
       "imap.wk",
       ""},
      {"ISP database",
       {{"https://ispdb.test/v1.1/example.test", answer(doc("imap.isp", "s"))}},
       {},
       "me@example.test",
       "imap.isp",
       ""},
      {"MX host's ISP phase",
       {{std::string("https://autoconfig.mx.provider.test") + kMain, answer(doc("imap.mx", "s"))}},
       mx,
       "me@example.test",
       "imap.mx",
       ""},
      {"MX host's mailconf",
       {{"https://conf.provider.test/c.xml", answer(doc("imap.mxconf", "s"))}},
       mx_txt,
       "me@example.test",
       "imap.mxconf",
       ""},
      {"mailconf TXT of the domain",
       {{"https://conf.example.test/c.xml", answer(doc("imap.txt", "s"))}},
       txt,
       "me@example.test",
       "imap.txt",
       ""},
      {"SRV records", {}, srv, "me@example.test", "imaps.example.test", ""},
      {"pop3-only document ends the chain",
       {{main_https, answer(doc("pop.main", "s", "pop3"))}},
       pop_and_srv,
       "me@example.test",
       "",
       srv_missing},
      {"nothing anywhere", {}, {}, "me@example.test", "", srv_missing},
      {"invalid address",
       {},
       srv,
       "no-at-sign.example.test",
       "",
       "auto-discovery failed: the address has no @"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.set_routes(c.routes);
    const auto before = fake_.requests().size();
    auto r = run(c.email, canned_resolver(c.dns));
    if (c.imap_host.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), AppError::auth(c.error));
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->imap_host, c.imap_host);
    }
    if (c.email.find('@') == std::string::npos) {
      EXPECT_EQ(fake_.requests().size(), before);
    }
  }
}

TEST_F(DiscoveryChain, AddressTravelsEncodedAndOnlyOverHttps) {
  auto r = run("a+b&c#d?@example.test", canned_resolver({}));
  EXPECT_FALSE(r);
  bool seen_https = false;
  for (const auto& q : fake_.requests()) {
    if (q["host"] == "autoconfig.example.test" && q["scheme"] == "https") {
      seen_https = true;
      EXPECT_EQ(q["query"], "emailaddress=a%2Bb%26c%23d%3F%40example.test");
    }
    if (q["scheme"] == "http") {
      EXPECT_EQ(q["query"], "") << q.dump();
    }
  }
  EXPECT_TRUE(seen_https);
}

TEST_F(DiscoveryChain, MxPhaseAsksWithLocalPartAtTheMxHost) {
  CannedDns mx;
  mx.mx["example.test"] = {{10, "mx.provider.test."}};
  EXPECT_FALSE(run("me@example.test", canned_resolver(mx)));
  bool asked = false;
  for (const auto& q : fake_.requests())
    if (q["host"] == "autoconfig.mx.provider.test" && q["scheme"] == "https") {
      asked = true;
      EXPECT_EQ(q["query"], "emailaddress=me%40mx.provider.test");
    }
  EXPECT_TRUE(asked);
  // The ISP database is asked for the MX host as well.
  bool isp = false;
  for (const auto& q : fake_.requests()) isp |= q["path"] == "/v1.1/mx.provider.test";
  EXPECT_TRUE(isp);
}

TEST_F(DiscoveryChain, DocumentWithoutPortOrHostname) {
  fake_.set_routes({{std::string("https://autoconfig.example.test") + kMain,
                     answer("<clientConfig><emailProvider><incomingServer type=\"imap\"/>"
                            "<outgoingServer type=\"smtp\"><hostname>s.test</hostname>"
                            "</outgoingServer></emailProvider></clientConfig>")}});
  auto r = run("me@example.test", canned_resolver({}));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(rec::write_record(*r).dump(),
            R"({"imap_host":"","imap_port":993,"smtp_host":"s.test","smtp_port":587})");
}

TEST_F(DiscoveryChain, SilentServerMovesTheChainOn) {
  fake_.set_routes({{std::string("https://autoconfig.example.test") + kMain, {{"stall", true}}},
                    {"https://ispdb.test/v1.1/example.test", answer(doc("imap.isp", "s"))}});
  DiscoveryOptions o;
  o.isp_database = "https://ispdb.test";
  o.connect_to = fake_.connect_to(kNames);
  o.http.total = 300ms;
  o.resolver = canned_resolver({});
  std::promise<Result<Discovered>> done;
  auto task = [&]() -> rt::Task<void> {
    auto found = discover_account("me@example.test", o);
    done.set_value(co_await std::move(found));
  };
  rt::spawn(task());
  auto r = done.get_future().get();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->imap_host, "imap.isp");
}

TEST(DiscoveryDns, LibresolvAgainstDnsmasq) {
  test::DnsFake dns({"--mx-host=example.test,mx2.example.test,20",
                     "--mx-host=example.test,mx1.example.test,10",
                     "--txt-record=example.test,mailconf=https://conf.,example.test/c.xml",
                     "--txt-record=example.test,v=spf1 -all",
                     "--srv-host=_imaps._tcp.example.test,imap.example.test,993,0,5",
                     "--srv-host=_imap._tcp.example.test"});
  ASSERT_TRUE(dns.ok()) << dns.log();
  DnsSettings s;
  s.servers = {"127.0.0.1"};
  s.server_port = static_cast<std::uint16_t>(dns.port());
  s.timeout = 1s;
  Resolver r = dns_resolver(s);

  auto mx = r.mx("example.test");
  ASSERT_TRUE(mx) << mx.error().text;
  ASSERT_EQ(mx->size(), 2u);
  EXPECT_EQ(first_mx_host(*mx), "mx1.example.test");

  auto txt = r.txt("example.test");
  ASSERT_TRUE(txt) << txt.error().text;
  ASSERT_EQ(txt->size(), 2u);
  bool split = false;
  for (const auto& rec : *txt)
    split |= rec == TxtRecord{"mailconf=https://conf.", "example.test/c.xml"};
  EXPECT_TRUE(split);

  auto srv = r.srv("_imaps._tcp.example.test");
  ASSERT_TRUE(srv) << srv.error().text;
  ASSERT_EQ(srv->size(), 1u);
  EXPECT_EQ((*srv)[0].target, "imap.example.test");
  EXPECT_EQ((*srv)[0].port, 993);
  EXPECT_EQ((*srv)[0].weight, 5);

  // A target-less SRV record is the "no service" answer: the root name.
  auto none = r.srv("_imap._tcp.example.test");
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_FALSE(best_srv(*none));

  auto absent = r.mx("nothing.example.test");
  EXPECT_TRUE(!absent || absent->empty());
}

// The resolver holds Google Public DNS whatever the system's configuration says; the tests'
// own server replaces it, and only an IP address is taken.
TEST(DiscoveryDns, AsksGooglePublicDnsNeverTheSystemsResolvers) {
  const std::vector<std::string> google = {"8.8.8.8:53", "8.8.4.4:53", "[2001:4860:4860::8888]:53",
                                           "[2001:4860:4860::8844]:53"};
  auto asked = dns_servers_asked(DnsSettings{});
  ASSERT_TRUE(asked) << asked.error().text;
  EXPECT_EQ(*asked, google);

  Endpoints e;
  asked = dns_servers_asked(discovery_options(e).dns);
  ASSERT_TRUE(asked) << asked.error().text;
  EXPECT_EQ(*asked, google);
  e.dns_server = "127.0.0.1:5353";
  asked = dns_servers_asked(discovery_options(e).dns);
  ASSERT_TRUE(asked) << asked.error().text;
  EXPECT_EQ(*asked, std::vector<std::string>{"127.0.0.1:5353"});

  DnsSettings named;
  named.servers = {"dns.google"};
  auto refused = dns_servers_asked(named);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the DNS server is not an IP address: dns.google");
  EXPECT_FALSE(dns_resolver(named).mx("example.test"));
}

// Two of the public servers are IPv6 ones: a server on ::1 answers like one on 127.0.0.1.
TEST(DiscoveryDns, AnIpv6ServerIsAsked) {
  test::DnsFake dns({"--listen-address=::1", "--mx-host=example.test,mx1.example.test,10"});
  ASSERT_TRUE(dns.ok()) << dns.log();
  DnsSettings s;
  s.servers = {"::1"};
  s.server_port = static_cast<std::uint16_t>(dns.port());
  s.timeout = 1s;
  auto mx = dns_resolver(s).mx("example.test");
  ASSERT_TRUE(mx) << mx.error().text << "\n" << dns.log();
  ASSERT_EQ(mx->size(), 1u);
  EXPECT_EQ(first_mx_host(*mx), "mx1.example.test");
}

}  // namespace
}  // namespace qd::discovery
