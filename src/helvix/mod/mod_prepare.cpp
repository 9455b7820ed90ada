// Building a Sound's modulation state from the parameter table, once, off the audio thread.

#include <cstdlib>
#include <string>
#include <variant>

#include "base/invariant.h"
#include "helvix/mod/mod_state.h"

namespace vesk::helvix {

void mod_scratches_new(ModState& state) {
  state.scratches.assign(1 + kEvalVoices, EvalScratch{});
  for (std::size_t k = 0; k < kEvalVoices; ++k) {
    state.scratches[1 + k].sums_at = 1;
    state.scratches[1 + k].lane = static_cast<std::uint8_t>(k);
  }
  state.scratch = &state.scratches[0];
}

std::unique_ptr<ModState> mod_prepare(std::uint32_t seed, const ParamSource& controls, float sample_rate) {
  auto state = std::make_unique<ModState>();
  const std::size_t count = controls.count();
  state->control_destinations.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    state->control_destinations.push_back(control_destination(controls, static_cast<std::uint16_t>(i)));
  }
  for (std::size_t e = 0; e < 6; ++e) {
    const std::string prefix = e == 0 ? "a.aenv" : e == 1 ? "b.aenv" : "env." + std::to_string(e - 1);
    state->envelope_settings[e] = envelope_settings(controls, prefix);
  }
  for (std::size_t i = 0; i < 8; ++i) state->lfo_settings[i] = lfo_settings(controls, "lfo." + std::to_string(i + 1));
  for (std::size_t k = 0; k < 4; ++k) {
    state->random_settings[k] = random_settings(controls, "rnd." + std::to_string(k + 1));
    state->combiner_settings[k] = combiner_settings(controls, "cmb." + std::to_string(k + 1));
  }
  state->macro_settings = macro_settings(controls);
  state->xy_settings = xy_settings(controls);
  state->quick_settings = quick_settings(controls);
  state->output = mod_values_new(count);
  state->held_powers.resize(kHeldPowers);
  mod_scratches_new(*state);
  state->pending.resize(kEvalVoices);
  state->sample_rate = sample_rate > 0.0f ? sample_rate : 48000.0f;
  state->seed = seed;
  state->streams = mod_streams(seed);
  for (std::size_t i = 0; i < 8; ++i) {
    state->lfos[i].stream = mod_stream(state->streams, 0, static_cast<std::uint32_t>(4 + i));
  }
  for (std::size_t k = 0; k < 4; ++k) {
    state->random_source_streams[k] = mod_stream(state->streams, 0, static_cast<std::uint32_t>(k));
  }
  ModCompileResult plan = mod_compile({}, controls, ModCurves{});
  if (!std::holds_alternative<std::unique_ptr<ModPlan>>(plan)) {
    broken_invariant("compiling no routes cannot fail");
  }
  state->plan = std::move(std::get<std::unique_ptr<ModPlan>>(plan));
  return state;
}

}  // namespace vesk::helvix
