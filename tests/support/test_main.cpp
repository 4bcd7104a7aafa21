// The test program's main. It ends the process the way the desktop program does, with
// _exit: the run time's io threads are never joined and may still be serving a connection
// a test started in the background, and exit handlers (OpenSSL's own clean-up among them)
// would tear libraries down under them. The shared servers are stopped first and the
// output flushed; the exit code is the test run's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "support/dovecot.hpp"
#include "support/secret_service.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  qd::test::Dovecot::stop_shared();
  qd::test::stop_secret_service();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}
