#pragma once
// E-mail addresses in free text replaced by numbered placeholders.
#include <string>
#include <string_view>

namespace qd::diagnostics {

struct Redacted {
  std::string text;
  int addresses = 0;  // distinct addresses replaced (compared without regard to case)
};

// Every "local@domain.with.dot" becomes "[email #N]", N counting distinct addresses in order
// of first occurrence.
Redacted redact_addresses(std::string_view text);

}  // namespace qd::diagnostics
