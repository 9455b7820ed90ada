#pragma once
// Making a Sound's materials available: each record whose material is not cached is loaded from its
// recorded path (only when that path lies inside the library folders or a folder the user picked)
// or found again by content in the library folders; each ends loaded, located elsewhere or missing,
// and the library generation advances so voices rebuild their material sets.

#include <nlohmann/json_fwd.hpp>

namespace vesk::engine::vesk58 {

/// CT (the material request thread): loads what a Sound's "materials" need; reports nothing.
void vesk58_material_request(const nlohmann::json& sound);

}  // namespace vesk::engine::vesk58
