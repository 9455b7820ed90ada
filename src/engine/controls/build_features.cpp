/*
 * Answers whether a feature is on by testing the bit at its name's position in the shared name
 * array; two names have no bit of their own and combine others.
 */
#include "engine/controls/build_features.h"

namespace vesk::engine {
namespace {

bool bit_of(std::uint32_t features, std::string_view name) noexcept {
  // The position is the bit: "arp" is entry 8, and 0x140 >> 8 is 1, so it is on.
  for (std::size_t bit = 0; bit < kBuildFeatureNames.size(); ++bit)
    if (kBuildFeatureNames[bit] == name) return (features >> bit) & 1u;
  return false;
}

}  // namespace

bool feature_switched_on(std::uint32_t features, std::string_view name) noexcept {
  if (name == "pages") return bit_of(features, "sources") || bit_of(features, "core");
  if (name == "views") return bit_of(features, "modulation") || bit_of(features, "racks") || bit_of(features, "sound");
  return bit_of(features, name);
}

}  // namespace vesk::engine
