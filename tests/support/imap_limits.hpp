#pragma once
// IMAP limits short enough that a test against a silent or refusing server ends in seconds,
// long enough for a loaded machine's Dovecot to answer.
#include <chrono>

#include "mail/account/imap_session.hpp"

namespace qd::test {

inline ImapLimits short_imap_limits() {
  using namespace std::chrono_literals;
  ImapLimits l;
  l.busy_wait = 2s;
  l.flag = l.move = l.remove = l.body = 5s;
  // A real server's login (TLS included) on a machine loaded to 50 can take seconds.
  l.client.login = 20s;
  l.client.idle = 5s;
  return l;
}

}  // namespace qd::test
