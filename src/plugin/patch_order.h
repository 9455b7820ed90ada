#pragma once
// The order of the user's patch list: by name, ignoring letter case, byte by byte.

#include <nlohmann/json_fwd.hpp>

namespace vesk::plugin {

/// CT: true when a sorts strictly before b by their lower-cased "name" texts (an element without
/// a "name" text sorts as the empty name). Use with a stable sort.
bool patch_name_less(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace vesk::plugin
