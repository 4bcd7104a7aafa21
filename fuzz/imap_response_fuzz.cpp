// libFuzzer entry for the IMAP response parser (scripts/fuzz-imap.sh builds and runs it).
#include "support/imap_parser_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qd::test::imap_parser_input(data, size);
  return 0;
}
