#pragma once
// Attachment names come from other people's mail: made safe to use as one file name.
#include <string>
#include <string_view>

namespace qd {

// Control characters (below U+0020, U+007F..U+009F), the direction controls (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), the line and paragraph separators and
// / \ : * ? " < > | become "_"; every other format character (soft hyphen, zero-width
// characters, joiners, tags, U+FFF9..U+FFFB), the combining grapheme joiner and the blank
// fillers (U+115F, U+1160, U+3164, U+FFA0, U+2800) are removed, so an emoji sequence loses its
// joiners and reads as its parts; a run of blanks (space separators of any width) keeps only
// its first; then white space and full stops are trimmed from both ends; an empty result reads
// "attachment". Never empty, never a path.
std::string sanitize_attachment_filename(std::string_view name);

}  // namespace qd
