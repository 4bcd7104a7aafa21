// The real program with the test switches set, with and without QD_AUTOMATION: only with it
// does a request to a built-in host name reach the local fake, and the worker run at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "gui/program_fixture.hpp"
#include "platform/endpoints.hpp"
#include "store/setup_store.hpp"
#include "support/http_fake.hpp"

namespace qd {
namespace {

using test::ChildProcess;
using test::Program;
using namespace std::chrono_literals;

constexpr const char* kHttps = "https://";

// Snoozes a message until long ago, then sends a diagnostics report to the built-in support
// origin, logging the outcome.
constexpr const char* kProbe = R"JS((async () => {
  const b = window.__QUORDESK__;
  const log = (m) => b.invoke('client_log', { msg: m });
  try {
    await b.invoke('snooze_message',
                   { accountId: 1, folder: 'INBOX', uid: 7, messageId: null, untilTs: 1 });
    await b.invoke('send_diagnostics', { email: 'probe@example.test', note: 'switch probe' });
    await log('report sent');
  } catch (e) {
    await log('report failed: ' + String(e));
  }
  await log('probe done');
})();)JS";

long snoozed_rows(const std::filesystem::path& data) {
  auto c = open_store_connection(data / kStoreFileName);
  if (!c) return -1;
  auto n = (*c)->query_scalar<std::int64_t>("SELECT COUNT(*) FROM snoozed");
  return n ? static_cast<long>(*n) : -1;
}

TEST_F(Program, ConnectToAndWorkerPeriodApplyOnlyUnderAutomation) {
  const std::string origin = built_in_endpoints().support_origin;
  if (origin.rfind(kHttps, 0) != 0) GTEST_SKIP() << "no https support origin built in";
  const std::string host = origin.substr(std::string(kHttps).size());
  test::HttpFake fake({host});
  ASSERT_TRUE(fake.ok());
  fake.set_routes({{"/api/support/report", {{"status", 200}, {"body", "{}"}}}});
  std::string connect_to;
  for (const auto& e : fake.connect_to({host})) connect_to += (connect_to.empty() ? "" : ",") + e;

  const auto script = tmp_.path() / "probe.js";
  std::ofstream(script) << kProbe;
  // Only the fake's CA is trusted: a request that missed the fake cannot complete a TLS
  // handshake with the real host, so nothing of the report leaves the machine.
  const auto no_certs = tmp_.path() / "no-certs";
  std::filesystem::create_directories(no_certs);

  struct Case {
    const char* automation;  // empty: unset
    bool applied;
  };
  for (const Case& c : {Case{"1", true}, Case{"", false}, Case{"yes", false}}) {
    SCOPED_TRACE(std::string("QD_AUTOMATION=") + c.automation);
    const auto root =
        tmp_.path() / (std::string("run-") + (c.applied ? "on" : "off") + c.automation);
    auto env = test::desktop_env(x_->display(), root);
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    env["QD_TEST_HOOKS"] = "1";
    env["QD_TEST_PAGE_SCRIPT"] = script.string();
    env["QD_AUTOMATION"] = c.automation;
    env["QD_CONNECT_TO"] = connect_to;
    env["QD_WORKER_PERIOD_MS"] = "50";
    env["SSL_CERT_FILE"] = fake.ca_file();
    env["SSL_CERT_DIR"] = no_certs.string();
    const auto data = root / "appdata" / "com.quordesk.app";
    const auto log = [&] { return test::read_file(data / "durideda-debug.log"); };
    const auto has = [&](const std::string& line) { return log().find(line) != std::string::npos; };
    const std::size_t before = fake.requests().size();

    ChildProcess p({exe_.string()}, env, root / "out");
    ASSERT_TRUE(test::eventually([&] { return has(" client: probe done\n") || !p.running(); }))
        << log();
    ASSERT_TRUE(p.running()) << log();
    const auto reqs = fake.requests();
    if (c.applied) {
      EXPECT_TRUE(has(" client: report sent\n")) << log();
      ASSERT_EQ(reqs.size(), before + 1);
      EXPECT_EQ(reqs.back()["host"], host);
      EXPECT_EQ(reqs.back()["method"], "POST");
      EXPECT_EQ(reqs.back()["path"], "/api/support/report");
      // The expired snooze is woken by a worker that pauses 50 ms: the bound is well inside
      // the default worker's first pause of 45 s.
      EXPECT_TRUE(test::eventually([&] { return snoozed_rows(data) == 0; }, 30s)) << log();
      EXPECT_TRUE(has(" automation: worker period 50 ms\n")) << log();
    } else {
      EXPECT_TRUE(has(" client: report failed: Couldn't reach QuorDesk support: ")) << log();
      EXPECT_EQ(reqs.size(), before);
      // The default worker is still in its first pause.
      EXPECT_EQ(snoozed_rows(data), 1) << log();
      EXPECT_FALSE(has(" automation: ")) << log();
    }
    p.signal(SIGUSR2);  // the tray's quit item
    EXPECT_EQ(p.wait(), 0) << log();
  }
}

}  // namespace
}  // namespace qd
