#pragma once
// A pair goes out as a two-element array ([id, "text"], [done, total]); its shape is a
// "tuple" whose positions are listed as the fields "0" and "1" of `record`.
#include <utility>

#include "lib/record_reader.hpp"

namespace qd::rec {

template <class A, class B>
RecordShape pair_positions() {
  return {"", false, {{"0", {}, R, true, &shape_of<A>}, {"1", {}, R, true, &shape_of<B>}}};
}

template <class A, class B>
struct ShapeOf<std::pair<A, B>> {
  static Shape get() { return {"tuple", nullptr, &pair_positions<A, B>}; }
};

}  // namespace qd::rec
