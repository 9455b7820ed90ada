#pragma once
// How deep a JSON value nests, for values that must stay within a reader's nesting limit when they
// are written into a larger document.

#include <nlohmann/json_fwd.hpp>

namespace vesk {

/// CT: true when the value nests deeper than `limit` arrays and objects (the value itself counts as
/// one when it is one); walks without recursion.
bool json_nests_deeper_than(const nlohmann::json& value, int limit);

}  // namespace vesk
