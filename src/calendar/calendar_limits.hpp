#pragma once
// What a calendar from outside (CalDAV, Google, an ICS file, an invitation, Thunderbird) may
// put into the store: texts of sizes no real calendar reaches, valid UTF-8 without NUL, and
// an end no earlier than the start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qd {

inline constexpr std::size_t kMaxEventUidBytes = 1024;
inline constexpr std::size_t kMaxEventSummaryBytes = 4096;
inline constexpr std::size_t kMaxEventLocationBytes = 4096;
inline constexpr std::size_t kMaxEventDescriptionBytes = 65536;
inline constexpr std::size_t kMaxCalendarNameBytes = 1024;
// Occurrences of one series that one range of the calendar lists (a daily series, ~2.7 years).
inline constexpr std::size_t kMaxOccurrencesPerSeries = 1000;

// The text as valid UTF-8 (each byte that starts no valid sequence becomes U+FFFD), without
// NUL, cut on a character boundary to at most `max_bytes`.
std::string calendar_text(std::string_view s, std::size_t max_bytes);

// A one-line text (an event's title or place) as a calendar text: tab and line breaks (CR,
// LF, U+0085, U+2028, U+2029) read as a blank, and every other control character (C0, DEL,
// C1) is removed.
std::string calendar_line_text(std::string_view s, std::size_t max_bytes);

// A UID made a calendar text; one past its limit keeps its head and ends in "~" and 16 hex
// digits of the whole UID's SHA-256, so two long UIDs that share a head stay two events.
std::string calendar_uid(std::string_view uid);

// 16 hex digits of the text's SHA-256.
std::string short_sha256_hex(std::string_view text);

// The end, or the start when the end comes before it.
inline std::int64_t mended_end(std::int64_t start_ts, std::int64_t end_ts) {
  return end_ts < start_ts ? start_ts : end_ts;
}

}  // namespace qd
