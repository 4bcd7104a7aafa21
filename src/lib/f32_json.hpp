#pragma once
// A single-precision float as a JSON number.
#include "lib/json.hpp"

namespace qd {

// The shortest decimal that reads back as the same float ("0.1", not 0.10000000149011612),
// held as the double nearest to it, which prints the same: vectors are large answers. Null for
// a value that is not finite.
OJson f32_json(float f);

}  // namespace qd
