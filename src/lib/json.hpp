#pragma once
// The JSON types of the back end: results are written in declared field order.
#include <nlohmann/json.hpp>

namespace qd {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

}  // namespace qd
