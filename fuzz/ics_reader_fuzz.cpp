// libFuzzer entry for the iCalendar reader (scripts/fuzz-ics.sh builds and runs it).
#include "support/ics_reader_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qd::test::ics_reader_input(data, size);
  return 0;
}
