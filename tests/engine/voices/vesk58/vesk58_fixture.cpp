/*
 * Drives a Vesk58 voice for tests from one array of control values. A build picks a feature word,
 * which yields a control table and a list of switched-off keys, and both go into the slot. Setting
 * a control writes the array, and note and render calls then pass that array to the engine with
 * the slot's state and panel.
 */
#include "vesk58_fixture.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "engine/controls/vesk58_controls.h"

namespace vesk::test {
namespace {
// Bits 6 and 8 give 0x140, while 0x7FF sets bits 0 to 10.
constexpr std::uint32_t kProductFeatures = (1u << 6) | (1u << 8);  // voice_modes, arp
constexpr std::uint32_t kAllFeatures = 0x7FF;

engine::ControlTable make_table(Build build) {
  std::vector<engine::ControlSpec> controls;
  engine::vesk58_controls(controls, features_of(build));
  return engine::ControlTable(std::move(controls));
}

std::vector<std::string_view> make_off(Build build) {
  std::vector<std::string_view> out;
  for (const auto& [key, feature] : engine::vesk58_control_pages(engine::vesk58_gate_table(), features_of(build)))
    out.push_back(key);
  return out;
}
}  // namespace

std::uint32_t features_of(Build build) { return build == Build::Product ? kProductFeatures : kAllFeatures; }

const engine::ControlTable& vesk58_table(Build build) {
  // Both tables are built on the first call and live until the program ends, so rigs can share
  // them by reference.
  static const engine::ControlTable product = make_table(Build::Product), full = make_table(Build::Full);
  return build == Build::Product ? product : full;
}

std::span<const std::string_view> vesk58_switched_off(Build build) {
  static const std::vector<std::string_view> product = make_off(Build::Product), full = make_off(Build::Full);
  return build == Build::Product ? product : full;
}

Vesk58Rig::Vesk58Rig(double rate, std::size_t max_frames, Build build)
    : rate_(rate),
      build_(build),
      slot_(engine::vesk58::vesk58_slot_new(vesk58_table(build), vesk58_switched_off(build))),
      values_(vesk58_table(build).size(), std::numeric_limits<double>::quiet_NaN()) {
  engine::vesk58::vesk58_prepare(*slot_.state, rate, max_frames);
  // Scratch holds four times max_frames, 2048 samples for 512, and render_scratch does not check n
  // against that.
  scratch_left.assign(max_frames * 4, 0.0f);
  scratch_right.assign(max_frames * 4, 0.0f);
}

void Vesk58Rig::set(std::string_view key, double value) {
  const std::int32_t i = engine::vesk58::Vesk58Panel::index_of(vesk58_table(build_), key);
  if (i < 0) throw std::invalid_argument("no control " + std::string(key));
  values_[static_cast<std::size_t>(i)] = value;
  // Runs after the write so that the refresh sees the new value.
  if (refresh_routing) engine::vesk58::vesk58_mod_refresh(*slot_.state, slot_.panel, values_);
}

void Vesk58Rig::note_on(double note, double velocity) {
  // The refresh call takes no velocity, so it travels through the state and must be stored first.
  slot_.state->next_velocity = velocity;
  engine::vesk58::vesk58_refresh(*slot_.state, slot_.panel, values_, note, rate_);
}

void Vesk58Rig::note_off(double note) { engine::vesk58::vesk58_apply_controls(*slot_.state, slot_.panel, values_, note); }

void Vesk58Rig::render(std::size_t n, std::vector<float>& left, std::vector<float>& right) {
  // One offset serves both channels, so left and right must have equal lengths on entry.
  const std::size_t at = left.size();
  left.resize(at + n);
  right.resize(at + n);
  engine::vesk58::vesk58_render_block(*slot_.state, slot_.panel, values_, n, left.data() + at, right.data() + at);
}

void Vesk58Rig::render_scratch(std::size_t n) {
  engine::vesk58::vesk58_render_block(*slot_.state, slot_.panel, values_, n, scratch_left.data(),
                                      scratch_right.data());
}

std::vector<double> voice_notes(const engine::vesk58::Vesk58State& state) {
  std::vector<double> out;
  for (std::size_t i = 0; i < state.voice_count; ++i)
    out.push_back(state.voices[i].note + (state.voices[i].part == 1 ? 1000.0 : 0.0));
  return out;
}

}  // namespace vesk::test
