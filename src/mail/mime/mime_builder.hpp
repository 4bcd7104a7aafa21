#pragma once
// The writer of every outgoing message: headers and MIME structure from fixed templates,
// byte-exact, at most multipart/mixed > multipart/related > multipart/alternative.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/clock.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"

namespace qd {

// The clock and the randomness the builder draws from; tests fix both.
struct MimeBuildEnv {
  Clock clock;
  std::function<std::array<std::uint8_t, 16>()> random16;  // empty: the system's random source
};

// Who the message is from (the sending account's name and address).
struct MimeSender {
  std::string name;
  std::string email;
};

// Used as the Message-ID's domain when the sender's address has no "@".
inline constexpr const char* kFallbackMessageIdDomain = "durideda.local";

// The whole message as CR LF text. Fails only for a clock before 1900 ("date format: ...").
Result<std::string> build_mime_message(const MimeSender& from, const SendInput& input,
                                       const MimeBuildEnv& env = {});

// The built message with a Bcc line before its Subject line: the copy filed in Sent keeps
// whom it went to blind, the bytes transferred never carry it.
std::string with_bcc_line(const std::string& built, std::string_view bcc);

// "==durideda-{tag}-{32 hex digits of a fresh v4 UUID}==".
std::string mime_boundary(std::string_view tag, const MimeBuildEnv& env = {});

// Each part after "--{boundary}" CR LF (a CR LF added when the part does not end in one),
// then "--{boundary}--" CR LF. No preamble, no epilogue.
std::string multipart_body(std::string_view boundary, const std::vector<std::string>& parts);

// The text cut into CR LF separated lines of 76 characters; no CR LF after the last.
std::string wrap_base64_76(std::string_view text);

// A fresh v4 UUID in its 36-character lowercase form.
std::string uuid_v4(const MimeBuildEnv& env);

// "Ddd, DD Mon YYYY HH:MM:SS +0000" of Unix seconds, or "date format: ..." before 1900.
Result<std::string> rfc5322_date(std::int64_t unix_seconds);

}  // namespace qd
