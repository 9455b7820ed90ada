/*
 * Turns the engine's flat array of control values into the Lindqar's typed settings and decides
 * which parts a key sounds on. Control names are resolved once into indices, so the later reads
 * need no string lookups. The table of part rows ties the two steps together, because its order
 * fixes the index each part field is read from. Values the manual states are looked up separately,
 * each with a fallback number.
 */
#include "engine/voices/lindqar/lindqar_state.h"

#include <cmath>

#include "base/invariant.h"
#include "engine/dsp/dsp_math.h"
#include "engine/model/stated_values.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

LindqarKeys lindqar_keys(const ControlTable& t) {
  LindqarKeys k;
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  k.volume = key("volume"), k.tuning = key("tuning"), k.bend = key("bend"), k.mod = key("mod");
  k.bend_range = key("bend_range"), k.split_point = key("split_point"), k.mode = key("mode");
  k.edit_part = key("edit_part"), k.chorus_send = key("chorus_send"), k.reverb_send = key("reverb_send");
  k.chorus_rate = key("chorus_rate"), k.chorus_depth = key("chorus_depth"), k.reverb_time = key("reverb_time");
  k.lfo_rate = key("lfo_rate"), k.lfo_depth = key("lfo_depth"), k.tempo = key("tempo");
  k.steps_per_measure = key("steps_per_measure"), k.velocity = key("velocity"), k.touch = key("touch");
  k.aftertouch = key("aftertouch"), k.aftertouch_sens = key("aftertouch_sens"), k.hold = key("hold");
  k.split = key("split"), k.layer = key("layer"), k.fx_on = key("fx_on");
  // Names count parts from 1 and indices from 0: p = 0, r = 0 gives "t1.wave1", and p = 7, r = 19
  // gives "t8.solo".
  for (std::size_t p = 0; p < kLindqarParts; ++p)
    for (std::size_t r = 0; r < kLindqarPartRows.size(); ++r)
      k.parts[p][r] = key("t" + std::to_string(p + 1) + "." + std::string(kLindqarPartRows[r]));
  return k;
}

LindqarControls lindqar_read_controls(const LindqarKeys& k, const double* v) noexcept {
  LindqarControls c;
  c.volume = read(v, k.volume);
  c.tuning = read(v, k.tuning);
  c.bend = read_held(v, k.bend, -1.0, 1.0);
  c.modulation = read_held(v, k.mod, 0.0, 1.0);
  c.bend_range = read(v, k.bend_range);
  // Rounded to a whole key: 59.6 becomes 60, so key 60 falls to the upper half.
  c.split_point = std::round(read(v, k.split_point));
  c.mode = read_position(v, k.mode, 0.0, 4.0);
  c.edit_part = read_position(v, k.edit_part, 0.0, 7.0);
  c.chorus_send = read_held(v, k.chorus_send, 0.0, 1.0);
  c.reverb_send = read_held(v, k.reverb_send, 0.0, 1.0);
  c.chorus_rate = read(v, k.chorus_rate);
  c.chorus_depth = read_held(v, k.chorus_depth, 0.0, 1.0);
  c.reverb_time = read(v, k.reverb_time);
  c.lfo_rate = read(v, k.lfo_rate);
  c.lfo_depth = read(v, k.lfo_depth);
  // The step length divides by the tempo, so it may not reach 0; fmax also turns a NaN into 1.
  c.tempo = std::fmax(read(v, k.tempo), 1.0);
  c.steps_per_measure = read_position(v, k.steps_per_measure, 1.0, 16.0);
  c.velocity = read_held(v, k.velocity, 0.0, 1.0);
  c.touch = read_held(v, k.touch, 0.0, 1.0);
  c.aftertouch = read_held(v, k.aftertouch, 0.0, 1.0);
  c.aftertouch_sens = read_held(v, k.aftertouch_sens, 0.0, 1.0);
  c.hold = read_on(v, k.hold);
  c.split = read_on(v, k.split);
  c.layer = read_on(v, k.layer);
  c.fx_on = read_on(v, k.fx_on);
  return c;
}

void lindqar_read_parts(const LindqarKeys& k, const double* v, std::size_t first, std::size_t last,
                        LindqarPartList& parts) noexcept {
  if (last > kLindqarParts || first > last) broken_invariant("a part index within 0..7");
  for (std::size_t p = first; p < last; ++p) {
    // The literal indices below follow kLindqarPartRows; moving a row there without changing its
    // number here would fill the wrong field. Row 17 is named osc_mode but fills double_mode.
    const auto& key = k.parts[p];
    LindqarPart& o = parts[p];
    o.wave1 = read_position(v, key[0], 0.0, 31.0);
    o.wave2 = read_position(v, key[1], 0.0, 31.0);
    o.mix2 = read_held(v, key[2], 0.0, 1.0);
    o.detune2 = read(v, key[3]);
    o.level = read_held(v, key[4], 0.0, 1.0);
    o.pan = read_held(v, key[5], -1.0, 1.0);
    o.low = std::round(read(v, key[6]));
    o.high = std::round(read(v, key[7]));
    o.fx = read_position(v, key[8], 0.0, 2.0);
    o.tone = read_held(v, key[9], -1.0, 1.0);
    o.bright = read_held(v, key[10], 0.0, 1.0);
    o.res = read_held(v, key[11], 0.0, 1.0);
    o.env_amount = read_held(v, key[12], 0.0, 1.0);
    o.attack = read(v, key[13]);
    o.decay = read(v, key[14]);
    o.sustain = read_held(v, key[15], 0.0, 1.0);
    o.release = read(v, key[16]);
    o.double_mode = read_on(v, key[17]);
    o.mute = read_on(v, key[18]);
    o.solo = read_on(v, key[19]);
  }
}

StatedSetting lindqar_stated_setting(std::span<const ModelValue> values, std::string_view name, double fallback,
                                     double scale) {
  // The first value with this name decides: if its text holds no number, later ones of the same
  // name aren't tried. The scale applies to a number found, not to the fallback, which has to be
  // given already scaled.
  for (const ModelValue& v : values) {
    if (v.name != name) continue;
    if (const std::optional<double> n = parse_stated_number(v.value))
      return StatedSetting{v.value, v.pages, "manual model", *n * scale};
    break;  // found but with no number: as if not found
  }
  return StatedSetting{{}, {}, "the engine's own: the model states no \"" + std::string(name) + "\"", fallback};
}

LindqarSettings lindqar_stated_settings(const ManualModel& m) {
  // Filled by position, so the order must match the fields of LindqarSettings; a swap would still
  // compile.
  return {lindqar_stated_setting(m.values, "Single-mode voice count", 16, 1),
          lindqar_stated_setting(m.values, "Single-mode oscillator count", 16, 1),
          lindqar_stated_setting(m.values, "Double-mode voice count", 8, 1),
          lindqar_stated_setting(m.values, "Double-mode oscillator count", 16, 1),
          lindqar_stated_setting(m.values, "DAC resolution", 16, 1)};
}

LindqarPartChoice lindqar_zone_parts(double note, const LindqarPartList& parts, std::size_t first,
                                     std::size_t last) noexcept {
  LindqarPartChoice c;
  // Both ends belong to the zone: low 48 and high 48 sound on key 48 alone, and low above high on
  // no key. Overlapping zones layer their parts, and a key in no zone leaves count at 0, so no
  // voice starts.
  for (std::size_t p = first; p < last && p < kLindqarParts; ++p)
    if (parts[p].low <= note && note <= parts[p].high) c.part[c.count++] = p;
  return c;
}

LindqarPartChoice lindqar_parts_for_note(const LindqarControls& ctl, const LindqarPartList& parts, double note) noexcept {
  LindqarPartChoice c;
  auto range = [&c](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t p = from; p < to; ++p) c.part[c.count++] = p;
  };
  // The first case that holds wins: program mode, then layer, then split, then zones. The min
  // keeps an edit_part beyond 7 on the last part. With split_point 60, key 59 gets parts 0 to 3
  // and key 60 parts 4 to 7.
  if (ctl.mode == 1) range(std::min<std::uint64_t>(ctl.edit_part, 7), std::min<std::uint64_t>(ctl.edit_part, 7) + 1);
  else if (ctl.layer) range(0, 8);
  else if (ctl.split) note < ctl.split_point ? range(0, 4) : range(4, 8);
  else return lindqar_zone_parts(note, parts, 0, kLindqarParts);
  return c;
}

}  // namespace vesk::engine
