// libFuzzer entry over the MIME walk (built with -DQD_FUZZ=ON under clang; see scripts/fuzz.sh).
#include <cstddef>
#include <cstdint>

#include "mime_walk_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qd::fuzz::exercise_mime_walk(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
