#pragma once
// One fuzz input through the whole receiving side: parse, bodies with inlining, addresses,
// attachments. Shared by the libFuzzer target and the seed-corpus test of the regular build.
#include <string_view>

#include "mail/mime/message_body.hpp"
#include "mail/mime/mime_walk.hpp"

namespace qd::fuzz {

inline void exercise_mime_walk(std::string_view raw) {
  auto parsed = parse_mime_message(raw);
  if (!parsed) return;
  const MessageBody body = message_body_of(*parsed);
  (void)body;
  const auto atts = attachments_of(*parsed);
  (void)atts;
}

}  // namespace qd::fuzz
