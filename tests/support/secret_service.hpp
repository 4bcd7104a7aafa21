#pragma once
// A private Secret Service for the tests of one process: its own D-Bus daemon and a
// gnome-keyring-daemon with an unlocked default keyring, both in a temporary folder, so
// test processes running side by side never share entries. Started on first use; the
// process's DBUS_SESSION_BUS_ADDRESS then names the private bus (child processes such as
// qd-invoke inherit it). Both daemons stop when the process ends.
#include <gtest/gtest.h>

#include <string>

#include "support/missing_tool.hpp"

namespace qd::test {

// True when the private service runs; otherwise `why` says what is missing.
bool secret_service_available(std::string* why);
// Stops both daemons, if they run; the service is then unavailable.
void stop_secret_service();

}  // namespace qd::test

// Skips the current test (fails it under CI), with the reason, when no Secret Service can
// be started here.
#define QD_REQUIRE_SECRET_SERVICE()                         \
  do {                                                      \
    std::string qd_ss_why_;                                 \
    if (!::qd::test::secret_service_available(&qd_ss_why_)) \
      QD_MISSING_TOOL("a Secret Service: " << qd_ss_why_);  \
  } while (0)
