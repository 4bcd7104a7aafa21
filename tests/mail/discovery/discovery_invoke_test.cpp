// discover_account end to end: qd-invoke with its outside services pointed at the HTTP(S)
// fake and at dnsmasq.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <map>

#include "support/dns_fake.hpp"
#include "support/http_fake.hpp"

namespace {

using nlohmann::json;

TEST(DiscoverAccountInvoke, DocumentSrvAndInvalidAddress) {
  const std::vector<std::string> names = {"autoconfig.doc.test", "doc.test", "srv.test",
                                          "autoconfig.srv.test", "ispdb.test"};
  qd::test::HttpFake http(names);
  ASSERT_TRUE(http.ok());
  http.set_routes(
      {{"https://autoconfig.doc.test/mail/config-v1.1.xml",
        {{"body",
          "<clientConfig><emailProvider><incomingServer type=\"imap\"><hostname>imap.doc.test"
          "</hostname><port>993</port></incomingServer><outgoingServer type=\"smtp\"><hostname>"
          "smtp.doc.test</hostname><port>465</port></outgoingServer></emailProvider>"
          "</clientConfig>"}}}});
  qd::test::DnsFake dns({"--srv-host=_imaps._tcp.srv.test,imap.srv.test,993,0,0",
                         "--srv-host=_imap._tcp.srv.test,starttls.srv.test,143,0,0",
                         "--srv-host=_submission._tcp.srv.test,smtp.srv.test,587,0,0"});
  ASSERT_TRUE(dns.ok()) << dns.log();

  qd::test::TempDir dir;
  std::string connect_to;
  for (const auto& e : http.connect_to(names)) connect_to += (connect_to.empty() ? "" : ",") + e;
  const auto in = dir.path() / "in.jsonl";
  const auto out = dir.path() / "out.jsonl";
  std::ofstream(in) << R"({"id":1,"cmd":"discover_account","args":{"email":"me@doc.test"}})"
                       "\n"
                    << R"({"id":2,"cmd":"discover_account","args":{"email":"me@srv.test"}})"
                       "\n"
                    << R"({"id":3,"cmd":"discover_account","args":{"email":"me@bad domain"}})"
                       "\n";
  const std::string cmd =
      "APPDATA='" + dir.path().string() + "' SSL_CERT_FILE='" + http.ca_file() +
      "' QD_CONNECT_TO='" + connect_to +
      "' QD_ISP_DATABASE=https://ispdb.test QD_DNS_SERVER=127.0.0.1:" + std::to_string(dns.port()) +
      " '" QD_BINARY_DIR "/qd-invoke' < '" + in.string() + "' > '" + out.string() + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::map<int, json> by_id;
  std::ifstream o(out);
  for (std::string line; std::getline(o, line);) {
    auto j = json::parse(line);
    by_id[j["id"].get<int>()] = j;
  }
  EXPECT_EQ(
      by_id[1]["ok"].dump(),
      R"({"imap_host":"imap.doc.test","imap_port":993,"smtp_host":"smtp.doc.test","smtp_port":465})");
  EXPECT_EQ(
      by_id[2]["ok"].dump(),
      R"({"imap_host":"imap.srv.test","imap_port":993,"smtp_host":"smtp.srv.test","smtp_port":587})");
  EXPECT_EQ(by_id[3]["err"],
            "auth error: auto-discovery failed: the address holds a blank or a control character");
  for (const auto& q : http.requests()) EXPECT_NE(q["host"], "bad domain");
  // Nothing is written to the debug log.
  EXPECT_EQ(
      qd::test::read_file(dir.path() / "com.quordesk.app" / "durideda-debug.log").find("discover"),
      std::string::npos);
}

}  // namespace
