#pragma once
// A send files its Sent copy in a detached task that holds the credential store it was given
// until its last step is done. A test that sends through the real copy waits for its end, so
// no copy outlives the test (its server, its trust file) or runs on while the process ends.
#include <chrono>
#include <memory>
#include <thread>

namespace qd::test {

// True once the store's references are back to `held`, those the test itself keeps: every
// copy has ended. The minute's bound only ends a hang.
template <class Store>
bool sent_copies_ended(const std::shared_ptr<Store>& creds, long held) {
  const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (creds.use_count() > held && std::chrono::steady_clock::now() < hang)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return creds.use_count() <= held;
}

}  // namespace qd::test
