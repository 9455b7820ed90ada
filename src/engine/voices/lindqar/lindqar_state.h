#pragma once
// The Lindqar's controls as its entries read them: the global controls, its eight parts (keys
// "t1.wave1" to "t8.solo", resolved once), the five settings its manual states, and the rule that picks
// the parts a key sounds on (program mode, layer, split, or the parts' key zones).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/controls/control_spec.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

inline constexpr std::size_t kLindqarParts = 8;

/// The global controls.
struct LindqarControls {
  double volume = 0.0, tuning = 0.0, bend = 0.0, modulation = 0.0, bend_range = 0.0, split_point = 0.0;
  std::uint64_t mode = 0;       ///< 0 combination, 1 program, 2 sequence, 3 global, 4 disk
  std::uint64_t edit_part = 0;  ///< 0..7
  double chorus_send = 0.0, reverb_send = 0.0, chorus_rate = 0.0, chorus_depth = 0.0, reverb_time = 0.0;
  double lfo_rate = 0.0, lfo_depth = 0.0, tempo = 1.0;
  std::uint64_t steps_per_measure = 1;
  double velocity = 0.0, touch = 0.0, aftertouch = 0.0, aftertouch_sens = 0.0;
  bool hold = false, split = false, layer = false, fx_on = false;
};

/// One part's settings.
struct LindqarPart {
  std::uint64_t wave1 = 0, wave2 = 0;
  double mix2 = 0.0, detune2 = 0.0, level = 0.0, pan = 0.0, low = 0.0, high = 0.0;
  std::uint64_t fx = 0;  ///< 0 dry, 1 reverb, 2 chorus
  double tone = 0.0, bright = 0.0, res = 0.0, env_amount = 0.0;
  double attack = 0.0, decay = 0.0, sustain = 0.0, release = 0.0;
  bool double_mode = false, mute = false, solo = false;
};
using LindqarPartList = std::array<LindqarPart, kLindqarParts>;

/// The part keys' rows, in the order of a part's fields.
inline constexpr std::array<std::string_view, 20> kLindqarPartRows = {
    "wave1", "wave2", "mix2", "detune2", "level", "pan", "low", "high", "fx", "tone",
    "bright", "res", "env_amount", "attack", "decay", "sustain", "release", "osc_mode", "mute", "solo"};

/// The controls resolved in the design's table.
struct LindqarKeys {
  ControlIndex volume, tuning, bend, mod, bend_range, split_point, mode, edit_part, chorus_send, reverb_send;
  ControlIndex chorus_rate, chorus_depth, reverb_time, lfo_rate, lfo_depth, tempo, steps_per_measure;
  ControlIndex velocity, touch, aftertouch, aftertouch_sens, hold, split, layer, fx_on;
  std::array<std::array<ControlIndex, kLindqarPartRows.size()>, kLindqarParts> parts;
};

/// A value the manual states, looked up by its exact name.
struct StatedSetting {
  std::string text;                   ///< the manual's value text; empty when not found
  std::vector<std::uint32_t> pages;   ///< where it stands; empty when not found
  std::string source;                 ///< "manual model", or the engine's own default's sentence
  double number = 0.0;                ///< the number times the scale, or the default
};

/// The five stated settings the voice uses.
struct LindqarSettings {
  StatedSetting single_voices, single_oscillators, double_voices, double_oscillators, dac_resolution;
};

/// CT: the keys of the global controls and the 8 × 20 part keys "t{part}.{row}".
LindqarKeys lindqar_keys(const ControlTable& table);
/// RT: the global controls under these values.
LindqarControls lindqar_read_controls(const LindqarKeys& keys, const double* values) noexcept;
/// RT: the parts of the indices [first, last) under these values (indices within 0..7).
void lindqar_read_parts(const LindqarKeys& keys, const double* values, std::size_t first, std::size_t last,
                        LindqarPartList& parts) noexcept;

/// CT: the first value named exactly `name` whose text holds a number: that number times the scale;
/// else the default, with the engine's own source sentence.
StatedSetting lindqar_stated_setting(std::span<const ModelValue> values, std::string_view name, double fallback,
                                     double scale);
/// CT: the five settings in their order.
LindqarSettings lindqar_stated_settings(const ManualModel& manual);

/// The parts a key sounds on, in order.
struct LindqarPartChoice {
  std::array<std::uint64_t, kLindqarParts> part{};
  std::size_t count = 0;
};
/// RT: the parts of a key: the edited part in program mode; all with layer on; the lower or upper
/// four with split on (the split point belongs to the upper); else the parts whose zone holds it.
LindqarPartChoice lindqar_parts_for_note(const LindqarControls& controls, const LindqarPartList& parts,
                                         double note) noexcept;
/// RT: the zone case: the parts of [first, last) whose lowest key ≤ note ≤ highest key.
LindqarPartChoice lindqar_zone_parts(double note, const LindqarPartList& parts, std::size_t first,
                                     std::size_t last) noexcept;

}  // namespace vesk::engine
