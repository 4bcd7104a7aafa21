// Starts of the program: quick restarts against a synced store (closed and started again
// twenty times, each time until its first list rows are drawn), and a start whose program
// cannot open the inspector port its driver chose, given up on at once and repeated.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "gui/mailbox_fixture.hpp"
#include "support/dovecot.hpp"
#include "support/e2e.hpp"
#include "support/read_file.hpp"

namespace qd::test {
namespace {

TEST_F(E2eFlow, RestartsTwentyTimesOnASyncedStore) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "list_todos", "get_message");
  QD_REQUIRE_DOVECOT(dv);
  const MailUser user = dv->new_user();
  ASSERT_TRUE(seed_fixture_mailbox(*dv, user, 120));
  auto added = invoke(
      {add_account_request("Owner", user.address, user.password, dv->host(), dv->port()),
       {{"id", 2}, {"cmd", "sync_account"}, {"args", {{"accountId", 1}, {"folder", "INBOX"}}}}});
  ASSERT_TRUE(added[1].contains("ok")) << added[1].dump();
  ASSERT_EQ(added[2].value("ok", nlohmann::json()), 120) << added[2].dump();

  int starts = 0;
  for (int run = 1; run <= 20; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    ASSERT_TRUE(launch());
    ASSERT_FALSE(wd_->wait_element("[data-row]").empty()) << log();
    // Every start reached the window and its first load, and started the program once: a
    // start the harness gave up on and repeated is not one of the twenty.
    starts += count_of(session_log(), "=== run() start ===");
    if (run == 1 || run == 20) shot(std::to_string(run) + "-first-rows");
    wd_->end_session();
    wd_.reset();
  }
  EXPECT_EQ(starts, 20);
}

TEST_F(E2eFlow, AStartWhoseInspectorPortIsTakenIsRepeatedAtOnce) {
  QD_REQUIRE_COMMANDS("client_log", "get_setting", "list_accounts");
  // The first start finds the port the driver chose for the inspector held by another process
  // (as when a server beside this test binds it between the driver's choice and the
  // program's start); the program is started all the same.
  const auto through = tmp_.path() / "start.sh";
  std::ofstream(through) << R"(#!/bin/sh
if mkdir "$QD_TEST_TAKEN" 2>/dev/null; then
  python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
open(sys.argv[2], "w").close()
time.sleep(3600)' "${WEBKIT_INSPECTOR_SERVER##*:}" "$QD_TEST_TAKEN/held" &
  while [ ! -e "$QD_TEST_TAKEN/held" ]; do sleep 0.1; done
fi
exec "$QD_TEST_PROGRAM" "$@"
)";
  env_["QD_TEST_TAKEN"] = (tmp_.path() / "port-taken").string();
  env_["QD_TEST_PROGRAM"] = exe_.string();
  ::chmod(through.c_str(), 0700);

  ASSERT_TRUE(launch(through));
  EXPECT_FALSE(wd_->wait_element("[data-testid=welcome]", "Add your inbox").empty()) << log();
  // The first start did meet the taken port; the session's program is the second start.
  EXPECT_NE(read_file(tmp_.path() / "webdriver.out").find(kInspectorUnbound), std::string::npos);
  EXPECT_EQ(count_of(log(), "=== run() start ==="), 2) << log();
  EXPECT_EQ(count_of(session_log(), "=== run() start ==="), 1) << session_log();
}

}  // namespace
}  // namespace qd::test
