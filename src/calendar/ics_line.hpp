#pragma once
// One unfolded iCalendar content line taken apart: "NAME;PARAM=a;PARAM="b:c":value". A colon
// inside a double-quoted parameter value belongs to the parameter.
#include <optional>
#include <string>
#include <string_view>

namespace qd {

struct IcsLineParts {
  std::string_view name;    // as written
  std::string_view params;  // after the first ";" of the name part; empty without one
  std::string_view value;   // after the first ":" outside double quotes; not trimmed
};

// None for a line without a ":" outside double quotes.
std::optional<IcsLineParts> split_ics_line(std::string_view line);

// The first value of parameter `name` (ASCII case ignored) in a parameter list, its double
// quotes removed; none when the parameter is absent.
std::optional<std::string_view> ics_param(std::string_view params, std::string_view name);

// SUMMARY and LOCATION text: "\n" and "\N" become a blank, "\,", "\;" and "\\" their
// character, each replacement run over the whole text in that order.
std::string unescape_ics_text(std::string_view value);

// Calls `line` with each unfolded line of a text: pieces end at every CR and every LF, empty
// pieces are skipped, and a piece that starts with a blank continues the line before it. False
// once `line` answered false.
template <class Line>
bool for_each_unfolded_line(std::string_view text, Line line) {
  std::string current;
  bool have = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find_first_of("\r\n", i);
    if (j == std::string_view::npos) j = text.size();
    const std::string_view piece = text.substr(i, j - i);
    i = j + 1;
    if (piece.empty()) continue;
    if (have && (piece.front() == ' ' || piece.front() == '\t')) {
      current.append(piece.substr(1));
      continue;
    }
    if (have && !line(std::string_view(current))) return false;
    current.assign(piece);
    have = true;
  }
  return !have || line(std::string_view(current));
}

// ASCII case-insensitive equality and prefix test.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

}  // namespace qd
