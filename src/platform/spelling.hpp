#pragma once
// Which dictionaries the editor's spelling checks use.

#include <string>
#include <vector>

namespace qd {

// From the locale's language names, most preferred first (as GLib lists them, e.g.
// "de_DE.UTF-8", "de_DE", "de", "C"): the plain language tags, each once; "en_US" when the
// locale names none.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

}  // namespace qd
