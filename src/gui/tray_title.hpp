#pragma once
// The tray's title: sequences are said to be active only while outreach is sending
// (outreach_live).

namespace qd {

inline const char* tray_title(bool outreach_live) {
  return outreach_live ? "QuorDesk — running, sequences active" : "QuorDesk — running";
}

}  // namespace qd
