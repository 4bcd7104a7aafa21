#pragma once
// JSON text written onto the end of a string, invalid UTF-8 replaced rather than refused (a
// stored text may hold anything). An answer is written around its value in one string: a long
// list is neither copied into a wrapping document nor dumped apart and copied in.
#include <string>

#include "lib/json.hpp"

namespace qd {

inline void append_json(std::string& out, const OJson& j, bool ensure_ascii) {
  nlohmann::detail::serializer<OJson> s(nlohmann::detail::output_adapter<char>(out), ' ',
                                        OJson::error_handler_t::replace);
  s.dump(j, false, ensure_ascii, 0);
}

}  // namespace qd
