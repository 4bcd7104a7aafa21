#pragma once
// Embedding vectors as the page receives them.
#include <string>
#include <vector>

#include "ipc/ipc_results.hpp"

namespace qd::llm {

inline std::string vectors_text(const std::vector<std::vector<float>>& v) {
  return ipc::to_ipc_json(v).dump();
}

}  // namespace qd::llm
