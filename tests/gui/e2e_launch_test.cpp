// The flows' start of the program: a program that cannot open the inspector port its driver
// chose is given up on at once and started again, and the flow sees one start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/e2e.hpp"
#include "support/read_file.hpp"

namespace qd::test {
namespace {

TEST_F(E2eFlow, AStartWhoseInspectorPortIsTakenIsRepeatedAtOnce) {
  QD_REQUIRE_COMMANDS("client_log", "get_setting", "list_accounts");
  // The first start finds the port the driver chose for the inspector held by another process
  // (as when a server beside this test binds it between the driver's choice and the
  // program's start); the program is started all the same.
  const auto taken = tmp_.path() / "port-taken";
  const auto through = tmp_.path() / "start.sh";
  {
    std::ofstream sh(through);
    sh << "#!/bin/sh\n"
          "if mkdir '"
       << taken.string()
       << "' 2>/dev/null; then\n"
          "  python3 -c 'import socket, sys, time\n"
          "s = socket.socket()\n"
          "s.bind((\"127.0.0.1\", int(sys.argv[1])))\n"
          "s.listen()\n"
          "open(sys.argv[2], \"w\").close()\n"
          "time.sleep(3600)' \"${WEBKIT_INSPECTOR_SERVER##*:}\" '"
       << (taken / "held").string()
       << "' &\n"
          "  while [ ! -e '"
       << (taken / "held").string()
       << "' ]; do sleep 0.1; done\n"
          "fi\n"
          "exec '"
       << exe_.string() << "' \"$@\"\n";
  }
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
