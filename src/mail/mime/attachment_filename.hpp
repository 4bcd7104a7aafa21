#pragma once
// Attachment names come from other people's mail: made safe to use as one file name.
#include <string>
#include <string_view>

namespace qd {

// Control characters (below U+0020, U+007F..U+009F and the direction controls U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and / \ : * ? " < > | become "_"; the
// zero-width characters (U+200B..U+200D, U+2060..U+2064, U+FEFF, U+180E) are removed;
// then white space, then full stops are trimmed from both ends; an empty result reads
// "attachment". Never empty, never a path.
std::string sanitize_attachment_filename(std::string_view name);

}  // namespace qd
