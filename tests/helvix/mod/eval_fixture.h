#pragma once
// A small Sound for the evaluator tests: a parameter source, a prepared state, base values and
// a running sample count, stepped a 16-sample cell at a time.

#include <cmath>
#include <memory>
#include <vector>

#include "fake_controls.h"
#include "helvix/mod/mod_state.h"
#include "mod_test_util.h"

namespace vesk::helvix::test {

struct EvalRig {
  const ParamSource& controls;
  std::unique_ptr<ModState> state;
  std::vector<float> base;
  std::uint64_t position = 0;

  EvalRig(const ParamSource& c, std::vector<float> values, float rate = 48000.0f, std::uint32_t seed = 0x2468ace1u)
      : controls(c), state(mod_prepare(seed, c, rate)), base(std::move(values)) {}

  void install(const std::vector<Route>& routes, const ModCurves& curves = {}) {
    auto plan = compile_ok(routes, controls, curves);
    ASSERT_TRUE(plan);
    mod_install_plan(*state, std::move(plan));
  }
  ModBlockInput block() const {
    ModBlockInput in;
    in.base = base;
    return in;
  }
  ModVoiceInput voice_input(float note, std::uint32_t serial, std::uint8_t index) const {
    ModVoiceInput in;
    in.base = base;
    in.note = note;
    in.note_serial = serial;
    in.voice_index = index;
    return in;
  }
  void eval_block() { mod_eval_block(*state, position, block()); }
  void next_cell() { position += 16; }
  std::uint16_t index(std::string_view key) const { return controls.index_of(key).index; }
  float sound(std::string_view key) const { return state->output.values[index(key)]; }
};

/// A voice's records as the voice model keeps them.
struct VoiceRig {
  ModVoiceState state = mod_voice_state_new();
  ModOutput output;
  explicit VoiceRig(std::size_t controls, std::uint8_t layer = 0) : output(mod_values_new(controls)) {
    state.layer = layer;
  }
};

}  // namespace vesk::helvix::test
