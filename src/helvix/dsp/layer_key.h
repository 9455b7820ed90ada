#pragma once
// Keys of layer parameters carry the layer's letter and a point in front: "a.f1.cut".

#include <string>
#include <string_view>

namespace vesk::helvix {

/// CT: "a." + key for layer a (layer_b false), "b." + key for layer b. Allocates.
std::string layer_prefixed_key(bool layer_b, std::string_view key);

}  // namespace vesk::helvix
