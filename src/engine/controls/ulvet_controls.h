#pragma once
// The Ulvet voice's 42 controls, and the five facts of the manual model the voice relies on (voice
// and oscillator counts, the converters' resolution, the reference tuning and the analogue controls'
// full scale), each with its pages and provenance.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/controls/control_table.h"
#include "engine/controls/stated_controls.h"

namespace vesk::engine {

/// One fact the manual model may state.
struct StatedFact {
  std::vector<std::uint32_t> pages;  ///< empty when not stated
  std::string source;                ///< the quantity's provenance, or the engine's own sentence
  std::string_view name;
  std::string_view unit;
  double value = 0.0;                ///< the stated number, or the engine's default
  bool found = false;
};

/// The five facts the Ulvet voice reads.
struct UlvetFacts {
  StatedFact voice_count;
  StatedFact oscillator_count;
  StatedFact dac_resolution;
  StatedFact reference_tuning;
  StatedFact analog_full_scale;
};

/// CT: the first number stated by a quantity named by the first word, else by the second; the
/// default with the engine's own sentence when neither names one.
StatedFact stated_value_reader(std::span<const StatedQuantity> quantities, std::string_view name, std::string_view unit,
                               std::span<const std::string_view> words, double default_value);
/// CT: the five facts, read from the design's stated quantities.
UlvetFacts ulvet_stated_facts(const StatedControls& stated);

/// CT: the 42 rows, the wave range and reference pitch read from the facts, merged into the
/// design's list replacing same-key controls. `unknowns` is the manual model's list of unknowns.
void ulvet_controls(StatedControls& stated, std::span<const nlohmann::json> unknowns);
/// Any: the 42 rows in table order.
std::span<const TableRow> ulvet_rows();

}  // namespace vesk::engine
