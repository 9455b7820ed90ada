#pragma once
// The Fyrnel design's component readings: its stage kinds get the engine's own descriptions and notes,
// and its clock component what the manual model states (and disputes) about the crystal clock.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vesk::engine {

struct IrInstance;

/// CT: rewrites the components of the modelled stage kinds in place.
void component_readings(IrInstance& instance);
/// CT: the text, ASCII-lowered, holds "crystal", or both "clock" and "frequency".
bool crystal_clock_name(std::string_view text);
/// CT: "page 4", "pages 4, 7", or "pages " for none.
std::string pages_text(std::span<const std::uint32_t> pages);
/// CT: "{value} {unit} on {pages}" of one dispute reading.
std::string dispute_reading_text(const nlohmann::json& reading);

}  // namespace vesk::engine
