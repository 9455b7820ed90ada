/*
 * Walks the value with an explicit stack of nodes and their depths, stopping at the first
 * container past the limit.
 */
#include "base/json_depth.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {

bool json_nests_deeper_than(const nlohmann::json& value, int limit) {
  std::vector<std::pair<const nlohmann::json*, int>> stack{{&value, 1}};
  while (!stack.empty()) {
    const auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    // With limit 1, [1] passes, but the inner array of [[]] has depth 2.
    if (depth > limit) return true;
    for (const nlohmann::json& child : *v) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace vesk
