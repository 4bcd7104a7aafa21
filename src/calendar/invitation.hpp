#pragma once
// What the invitation code reads from one calendar part: whether it is a meeting request, and
// whom to answer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/record_reader.hpp"

namespace qd {

struct InviteInfo {
  std::string summary;    // SUMMARY as written (not unescaped), "Invitation" without one
  std::string organizer;  // the organizer's bare address
};

// One plain address, local@domain, that a reply can go to: ASCII letters, digits and the
// atext signs in the local part (dots between them), host-name labels in the domain; nothing
// else (no blanks, brackets, commas or second "@").
bool is_single_address(std::string_view s);

// The ORGANIZER's address when it is one plain address; none otherwise.
std::optional<std::string> invite_organizer(std::string_view part);

// The first part that holds a VEVENT, is a request (METHOD REQUEST or none) and names an
// organizer to answer; none when no part does.
std::optional<InviteInfo> invite_request_of(const std::vector<std::string>& parts);

}  // namespace qd

QD_RECORD(qd::InviteInfo, "InviteInfo",
          {field("summary", &InviteInfo::summary), field("organizer", &InviteInfo::organizer)})
