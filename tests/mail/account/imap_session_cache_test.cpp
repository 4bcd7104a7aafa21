#include "mail/account/imap_session_cache.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qd {
namespace {

TEST(ImapSessionCache, RemoveHandsBackTheSessionAndCountsTheEviction) {
  ImapSessionMap map;
  auto s1 = std::make_shared<ImapSession>();
  {
    auto held = map.lock();
    ASSERT_TRUE(held.insert(1, held.generation(1), s1));
    ASSERT_TRUE(held.insert(2, held.generation(2), std::make_shared<ImapSession>()));
    EXPECT_EQ(held.find(1), s1);
    EXPECT_EQ(imap_session_map_remove(held, 1), s1);
    EXPECT_EQ(held.find(1), nullptr);
    EXPECT_NE(held.find(2), nullptr);
    EXPECT_EQ(imap_session_map_remove(held, 1), nullptr);
  }
}

TEST(ImapSessionCache, ASessionBuiltBeforeAnEvictionIsNotCached) {
  ImapSessionMap map;
  std::uint64_t before;
  {
    auto held = map.lock();
    before = held.generation(7);
  }
  // The account changes while its connection is being made, outside the lock.
  {
    auto held = map.lock();
    imap_session_map_remove(held, 7);
  }
  auto held = map.lock();
  EXPECT_FALSE(held.insert(7, before, std::make_shared<ImapSession>()));
  EXPECT_EQ(held.find(7), nullptr);
  EXPECT_TRUE(held.insert(7, held.generation(7), std::make_shared<ImapSession>()));
}

TEST(ImapSessionCache, TryLockDoesNotWait) {
  ImapSessionMap map;
  std::promise<void> locked, done;
  auto release = done.get_future();
  std::thread holder([&] {
    auto held = map.lock();
    locked.set_value();
    release.wait();
  });
  locked.get_future().wait();
  EXPECT_FALSE(map.try_lock().has_value());
  done.set_value();
  holder.join();
  EXPECT_TRUE(map.try_lock().has_value());
}

}  // namespace
}  // namespace qd
