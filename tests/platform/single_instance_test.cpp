#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using test::ChildProcess;
using test::TempDir;

constexpr const char* kChildDirVar = "QD_SINGLE_INSTANCE_CHILD_DIR";

// The second process of the test below: it finds the running copy and hands over.
TEST(SingleInstanceSecondProcess, HandsOver) {
  const char* dir = std::getenv(kChildDirVar);
  if (!dir) GTEST_SKIP() << "runs only as the second process of the two-process test";
  Handoff mine{{"quordesk", "--from-second", "mailto:a@example.com"}, "/tmp"};
  auto claim = claim_single_instance(dir, mine);
  bool ok = claim.ok() && !claim->server && claim->delivered &&
            !std::filesystem::exists(std::filesystem::path(dir) / "durideda.db");
  std::_Exit(ok ? 0 : 3);
}

// A data folder whose socket path fits a socket address, and one whose path does not: the
// lock and the hand-off hold for both.
TEST(SingleInstance, SecondProcessHandsOverOnceAndExits) {
  TempDir tmp;
  const std::filesystem::path dirs[] = {
      tmp.path() / "short",
      tmp.path() / std::string(60, 'd') / std::string(60, 'e'),
  };
  for (const auto& dir : dirs) {
    SCOPED_TRACE(dir.string());
    ASSERT_GE(dir.string().size(), dir == dirs[1] ? 108u : 0u);
    auto claim = claim_single_instance(dir, Handoff{{"quordesk"}, "/"});
    ASSERT_TRUE(claim.ok()) << claim.error().text;
    ASSERT_TRUE(claim->server);
    EXPECT_FALSE(claim->handoff_error) << *claim->handoff_error;

    GMainContext* ctx = g_main_context_new();
    std::vector<Handoff> got;
    claim->server->attach(ctx, [&](Handoff h) { got.push_back(std::move(h)); });

    ChildProcess second({test::self_exe(), "--gtest_filter=SingleInstanceSecondProcess.*"},
                        {{kChildDirVar, dir.string()}});
    // The second process waits for us to read its message, so serve while it runs.
    ASSERT_TRUE(test::eventually([&] {
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      return !second.running();
    }));
    EXPECT_EQ(second.wait(), 0);
    while (g_main_context_iteration(ctx, FALSE)) {
    }

    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args,
              (std::vector<std::string>{"quordesk", "--from-second", "mailto:a@example.com"}));
    EXPECT_EQ(got[0].cwd, "/tmp");

    claim->server.reset();
    g_main_context_unref(ctx);
  }
}

TEST(SingleInstance, LockIsFreeAgainWhenTheRunningCopyEnds) {
  TempDir tmp;
  {
    auto first = claim_single_instance(tmp.path(), {});
    ASSERT_TRUE(first.ok() && first->server);
  }
  // A socket file left behind by a copy that crashed must not block the next start.
  std::ofstream(tmp.path() / kInstanceSocketName) << "stale";
  auto again = claim_single_instance(tmp.path(), {});
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_TRUE(again->server);
  auto mode = std::filesystem::status(tmp.path() / kInstanceLockName).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A copy that still holds the lock while it quits may accept the connection and end without
// reading it: the later launch must not leave on that, but start once the lock is free.
TEST(SingleInstance, LaterLaunchTakesOverFromACopyThatQuitsWithoutTakingTheHandoff) {
  TempDir tmp;
  const auto dir = tmp.path();
  int lock_fd = ::open((dir / kInstanceLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir / kInstanceSocketName).string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listen_fd, 8), 0);
  // The quitting copy: takes one connection, drops it unanswered, lets go of the lock.
  std::thread quitting([&] {
    const int c = ::accept(listen_fd, nullptr, nullptr);
    char buf[256];
    while (c >= 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
    }
    if (c >= 0) ::close(c);
    ::close(listen_fd);
    ::unlink(path.c_str());
    ::close(lock_fd);
  });
  auto claim = claim_single_instance(dir, Handoff{{"quordesk"}, "/"});
  quitting.join();
  ASSERT_TRUE(claim.ok()) << claim.error().text;
  EXPECT_TRUE(claim->server) << "the later launch left without a window";
  EXPECT_FALSE(claim->delivered);
}

TEST(SingleInstance, HandoffMessageRoundTripsAndRefusesOtherShapes) {
  Handoff h{{"quordesk", "arg with space", "ünïcode"}, "/home/u/dir"};
  auto back = decode_handoff(encode_handoff(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
  for (const char* bad : {"", "not json", "[]", R"({"args":"x","cwd":"/"})",
                          R"({"args":[1],"cwd":"/"})", R"({"args":[]})"})
    EXPECT_FALSE(decode_handoff(bad)) << bad;
}

}  // namespace
}  // namespace qd
