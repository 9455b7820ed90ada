/*
 * Chooses which panel controls of a modular design become design controls and works out their
 * starting values. The candidate filter uses the name table and the KR-20 test to drop controls
 * that a generic control already covers.
 */
#include "engine/design/module_controls.h"

#include <algorithm>

namespace vesk::engine {
namespace {

struct EngineName {
  std::string_view module;
  std::string_view param;
  std::string_view key;
};

constexpr EngineName kEngineNames[] = {
    {"vcf", "cut", "cutoff"},       {"vcf", "env", "env_mod"},         {"vcf", "emph", "resonance"},
    {"vcf", "mode", "filter_mode"}, {"vca", "gain", "volume"},         {"seq", "tempo", "tempo"},
    {"osc1", "pw", "width"},        {"osc1", "wave", "waveform_position"}, {"osc1", "fine", "tuning"},
    {"env1", "att", "attack"},      {"env1", "dec", "decay"},          {"env1", "sus", "sustain"},
    {"env1", "rel", "release"},     {"kb", "oct", "octave"},           {"kb", "mod", "lfo_depth"},
    {"kb", "pitch", "pitch_bend"},
};

}  // namespace

// Both names must match exactly: "osc1" with "pw" gives "width", "osc2" with "pw" gives nothing.
// The returned view points at a string literal, so it stays valid.
std::optional<std::string_view> module_engine_name(std::string_view module_id, std::string_view param) {
  for (const EngineName& n : kEngineNames)
    if (n.module == module_id && n.param == param) return n.key;
  return std::nullopt;
}

bool is_kr20_design(const DesignModules& design) {
  return std::any_of(design.modules.begin(), design.modules.end(),
                     [](const DesignModule& m) { return m.type.size() > 4 && m.type.starts_with("kr20-"); });
}

std::vector<ModuleControl> modular_control_candidates(const DesignModules& design,
                                                      FunctionRef<bool(std::string_view)> is_generic_in_use) {
  // Either a KR-20 module or own_controls is enough to keep controls that double a generic one.
  const bool folds_generic = !is_kr20_design(design) && !design.own_controls;
  std::vector<ModuleControl> out;
  for (const DesignModule& m : design.modules)
    for (const DesignControl& c : m.controls) {
      if (!c.min || !c.max) continue;
      if (c.kind == "keyboard" || c.kind == "meter" || c.kind == "lane") continue;
      if (folds_generic)
        if (const auto name = module_engine_name(m.id, c.param); name && is_generic_in_use(*name)) continue;
      // These pointers go into the caller's design, which must outlive the list and keep its
      // vectors unchanged.
      out.emplace_back(&m, &c);
    }
  return out;
}

double modular_control_value(const DesignControl& c, std::string_view module_id, std::string_view module_type) {
  if (module_id == "vcf" && c.param == "lppeak") return 0.2;
  // For these parameters the default outranks the drawn value; without a default they fall through
  // to the usual order.
  if (c.default_value && ((module_type == "oscillator" && c.param == "freq") || (module_id == "vca" && c.param == "gain") ||
                          (module_id == "vco1" && (c.param == "freq" || c.param == "mgmod"))))
    return *c.default_value;
  if (c.drawn) return *c.drawn;
  if (c.default_value) return *c.default_value;
  // With a range of 20 to 220, a drawn_value of 0.25 gives 20 + 0.25 * 200 = 70; without one the
  // midpoint, 120, is used.
  if (c.min && c.max) return c.drawn_value ? *c.min + *c.drawn_value * (*c.max - *c.min) : (*c.min + *c.max) / 2.0;
  return 0.0;
}

}  // namespace vesk::engine
