#pragma once
// Single properties of a calendar text, for the invitation code: the first line of a name,
// wherever it stands (VCALENDAR, VTIMEZONE, VEVENT).
#include <optional>
#include <string>
#include <string_view>

namespace qd {

// The first `name` line's value (after its first ":" outside double quotes), trimmed; not
// unescaped. Names compare without regard to ASCII case.
std::optional<std::string> ics_property_value(std::string_view text, std::string_view name);

// The whole first `name` line, parameters and value, trimmed.
std::optional<std::string> ics_property_line(std::string_view text, std::string_view name);

// The address of a calendar user value: the text after "mailto:" (any case), without
// surrounding blanks, quotes or other characters outside visible ASCII; the trimmed value
// when it has no "mailto:".
std::string strip_mailto(std::string_view value);

}  // namespace qd
