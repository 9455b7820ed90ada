// Building a Sound's modulation state from the parameter table, once, off the audio thread.

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <variant>

#include "base/invariant.h"
#include "helvix/mod/mod_state.h"

namespace vesk::helvix {

namespace {

// Every scratch as the evaluator starts it, in its storage: the first for the shared pass, each
// other one a voice lane of its own.
void start_scratches(ModState& state) noexcept {
  for (std::size_t k = 0; k < state.scratches.size(); ++k) {
    EvalScratch& sc = state.scratches[k];
    sc.~EvalScratch();
    ::new (&sc) EvalScratch();
    if (k > 0) {
      sc.sums_at = 1;
      sc.lane = static_cast<std::uint8_t>(k - 1);
    }
  }
  state.scratch = state.scratches.empty() ? nullptr : &state.scratches[0];
}

}  // namespace

void mod_scratches_new(ModState& state) {
  state.scratches.resize(1 + kEvalVoices);
  start_scratches(state);
}

namespace {

// The seed's streams, and the LFOs' and random sources' own streams drawn from them.
void seed_streams(ModState& state, std::uint32_t seed) noexcept {
  state.seed = seed;
  state.streams = mod_streams(seed);
  for (std::size_t i = 0; i < 8; ++i) state.lfos[i].stream = mod_stream(state.streams, 0, static_cast<std::uint32_t>(4 + i));
  for (std::size_t k = 0; k < 4; ++k)
    state.random_source_streams[k] = mod_stream(state.streams, 0, static_cast<std::uint32_t>(k));
}

}  // namespace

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
  seed_streams(*state, seed);
  ModCompileResult plan = mod_compile({}, controls, ModCurves{});
  if (!std::holds_alternative<std::unique_ptr<ModPlan>>(plan)) {
    broken_invariant("compiling no routes cannot fail");
  }
  state->plan = std::move(std::get<std::unique_ptr<ModPlan>>(plan));
  return state;
}

void mod_state_reset(ModState& state) noexcept {
  // What mod_prepare read from the table, the plan and the storage are taken out; the rest is built
  // again in place (a default ModState allocates nothing) and they go back.
  std::vector<ControlDestination> destinations = std::move(state.control_destinations);
  ModOutput output = std::move(state.output);
  std::unique_ptr<ModPlan> plan = std::move(state.plan);
  std::vector<EvalScratch> scratches = std::move(state.scratches);
  std::vector<EvalVoice> pending = std::move(state.pending);
  std::vector<HeldPower> held_powers = std::move(state.held_powers);
  const std::array<EnvelopeSettings, 6> envelopes = state.envelope_settings;
  const std::array<LfoSettings, 8> lfos = state.lfo_settings;
  const std::array<Setting, 8> macros = state.macro_settings;
  const std::array<RandomSettings, 4> randoms = state.random_settings;
  const std::array<CombinerSettings, 4> combiners = state.combiner_settings;
  const QuickSettings quick = state.quick_settings;
  const XySettings xy = state.xy_settings;
  const float sample_rate = state.sample_rate;
  const std::uint32_t seed = state.seed;
  state.~ModState();
  ::new (&state) ModState();
  state.control_destinations = std::move(destinations);
  state.envelope_settings = envelopes;
  state.lfo_settings = lfos;
  state.macro_settings = macros;
  state.random_settings = randoms;
  state.combiner_settings = combiners;
  state.quick_settings = quick;
  state.xy_settings = xy;
  state.output = std::move(output);
  mod_output_clear(state.output);
  std::fill(state.output.values.begin(), state.output.values.end(), std::numeric_limits<float>::quiet_NaN());
  state.held_powers = std::move(held_powers);
  std::fill(state.held_powers.begin(), state.held_powers.end(), HeldPower{});
  state.scratches = std::move(scratches);
  start_scratches(state);
  state.pending = std::move(pending);
  std::fill(state.pending.begin(), state.pending.end(), EvalVoice{});
  state.sample_rate = sample_rate;
  seed_streams(state, seed);
  // The plan goes back in as a routing is put in force on a new state (it hands back none).
  if (plan) mod_install_plan(state, std::move(plan));
}

}  // namespace vesk::helvix
