#pragma once
// The build's features: an unsigned 32-bit word with one bit per named feature, asked by name.

#include <array>
#include <cstdint>
#include <string_view>

namespace vesk::engine {

/// The feature names in bit order: bit 0 "ears" to bit 10 "sound".
inline constexpr std::array<std::string_view, 11> kBuildFeatureNames = {
    "ears", "quality", "sources", "core", "filter_types", "modulation",
    "voice_modes", "racks", "arp", "arp_timing", "sound"};

/// This product's build word: "voice_modes" and "arp" on.
inline constexpr std::uint32_t kProductBuildFeatures = 0x140;

/// Any: whether the named feature is on in the word; "pages" is on with "sources" or "core",
/// "views" with "modulation", "racks" or "sound"; names are exact (case and length), others are off.
bool feature_switched_on(std::uint32_t features, std::string_view name) noexcept;

}  // namespace vesk::engine
