/*
 * Makes a fresh descriptor, preset list or state text on each call and keeps nothing between
 * calls. The descriptor lists its parameters in id order from 0, so an id is also a position in
 * the table, which tests use when they index results.
 */
#pragma once
// A small plug-in description for the document tests: a few parameters of every kind, the
// product's jacks and two presets; and a state's canonical text, which the tests compare.

#include <memory>
#include <string>

#include "host/document/document_types.h"
#include "host/document/plugin_state.h"

namespace vesk::host::testing {

inline ParamSpec make_param(std::uint32_t id, std::string key, double min, double max, double def,
                                  ParamKind kind = ParamKind::Continuous) {
  ParamSpec p;
  p.id = id;
  p.key = std::move(key);
  // Copied from p.key because key has already been moved from.
  p.name = p.key;
  p.min = min;
  p.max = max;
  p.default_value = def;
  p.kind = kind;
  // A choice from 0 to 7 gets 7 steps, one less than its number of values. Other kinds get 0, a
  // toggle included.
  p.steps = kind == ParamKind::Choice ? static_cast<std::uint32_t>(max - min) : 0;
  return p;
}

/// cutoff 20..20000 (1000), gain -60..6 (0), mode choice 0..7 (0), bypass toggle (0), mix 0..1 (0.5).
inline std::shared_ptr<const PluginDescriptor> test_descriptor(bool with_presets = true) {
  auto d = std::make_shared<PluginDescriptor>();
  d->id = "tonmarra-vesk58";
  d->name = "Vesk58";
  d->vendor = "Tonmarra";
  d->version = "1.0.1";
  d->kind = PluginKind::Instrument;
  d->feeds_scope = true;
  d->editor_width = 1984;
  d->editor_height = 1174;
  d->outputs = {"vesk58:out"};
  d->inputs = {"vesk58:note", "vesk58:voct", "vesk58:gate"};
  d->params.push_back(make_param(0, "cutoff", 20, 20000, 1000));
  d->params.push_back(make_param(1, "gain", -60, 6, 0));
  d->params.push_back(make_param(2, "mode", 0, 7, 0, ParamKind::Choice));
  d->params.push_back(make_param(3, "bypass", 0, 1, 0, ParamKind::Toggle));
  // Has to stay directly after the push of "bypass", since back() means the latest parameter.
  d->params.back().bypass = true;
  d->params.push_back(make_param(4, "mix", 0, 1, 0.5));
  if (with_presets) {
    d->builtin_presets.push_back({"Init", {}, std::nullopt});
  }
  return d;
}

// Holds awkward cases on purpose: a key no parameter has ("bogus"), a preset with a cable, and the
// name "Warm" twice with different cutoffs.
inline std::vector<Preset> test_presets() {
  return {
      Preset{"Warm", {{"cutoff", 500.0}, {"gain", -6.0}, {"bogus", 1.0}}, std::nullopt},
      Preset{"Patched", {{"mode", 3.0}}, std::vector<Cable>{{"vesk58:out", "vesk58:gate", 2}}},
      Preset{"Warm", {{"cutoff", 9000.0}}, std::nullopt},
  };
}

inline std::string state_text(const PluginState& s) {
  std::string out;
  plugin_state_write(s, out);
  return out;
}

}  // namespace vesk::host::testing
