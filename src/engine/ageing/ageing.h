#pragma once
// What age and use do to the instrument's sound: the ageing laws per part class and module kind, the
// report every ageing voice keeps (decay scaling, pitch offset and wander, VCA bleed, resonance skew,
// dropouts, per-control wear), and the module classifier that builds it from the instance.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/dsp/ageing_figures.h"
#include "engine/dsp/control_correction.h"
#include "engine/parts/parts.h"
#include "engine/state_sync/state_snapshot.h"

namespace vesk::engine {

struct IrInstance;

/// One part that aged.
struct AgeingEffect {
  std::string designator, block;
  std::vector<std::uint32_t> pages;
  std::string text;
  std::optional<std::string> stated;
  std::string name, explanation;
  double baseline = 0.0, value = 0.0;
  bool nominal = false;
  std::uint8_t part_class = 0;
};

/// One part that did not age, with the reason.
struct PartLine {
  std::string designator, block;
  std::vector<std::uint32_t> pages;
  std::string text;
  std::uint8_t part_class = 0;
};

/// The wear of one control.
struct ControlWear {
  std::string key;
  std::optional<std::string> binding;
  std::optional<std::string> channel;
  std::uint64_t count = 0;
  double hours_term = 0.0, scale = 1.0, offset = 0.0, health = 1.0;
};

/// The health of one channel.
struct ChannelHealth {
  std::string name;
  std::vector<std::string> messages;
  std::uint64_t load_rating = 0, commands = 0, violations = 0;
  std::uint16_t health = 1000, remaining = 1000, remaining_percent = 100;
};

// A worn control's correction: ControlCorrection (engine/dsp/control_correction.h), which the
// voices' cutoff law and control readers apply.

/// The vintage as the report sums it up.
struct VintageSummary {
  std::string climate;
  double years = 0.0, hours = 0.0, climate_factor = 1.0;
  std::uint64_t seed = 0;
  double age_fraction = 0.0;
};

/// What age and use do to a voice's sound: the figures the voices apply and what they come from.
struct AgeingReport : AgeingFigures {
  std::vector<AgeingEffect> effects;
  std::vector<PartLine> lines;
  std::vector<ControlWear> control_wear;
  std::vector<ChannelHealth> channel_health;
  std::vector<std::string> nominal_kinds;
  std::optional<VintageSummary> vintage;
  std::uint64_t panel_commands = 0;
  std::map<std::string, ControlCorrection, std::less<>> control_trims;
  std::map<std::string, Trim, std::less<>> vintage_trims;
};

/// CT: the report of the parts under the vintage, with the wear rows taken over.
AgeingReport apply_ageing(const std::optional<Vintage>& vintage, const std::vector<Part>& parts,
                          std::vector<ControlWear> control_wear, std::uint64_t panel_commands,
                          std::vector<ChannelHealth> channel_health);
/// CT: how the instrument's modules have aged in its present state: parts, vintage, panel wear and
/// channel health. Pure over the instance; reads the store's folded journal, never replays it.
AgeingReport classify_modules(const IrInstance& instance);

}  // namespace vesk::engine
