/*
 * Turns the Pelloran's control names into indices once, then turns raw control values into a typed
 * record on demand. pelloran_keys looks the names up when an engine's slot is made, and keeps the
 * voice limit and the volume floor beside the indices. The model then calls pelloran_read_controls
 * at note on, at note off and for each block, passing those keys and the current values. Nothing
 * is remembered between reads, so a changed control takes effect at the next one.
 */
#include "engine/voices/pelloran/pelloran_params.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/controls/pelloran_counts.h"
#include "engine/instance/ir_instance.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

namespace {

// Rounded to the nearest whole number, halves away from zero, a negative value giving 0, at most `most`.
std::uint64_t count_at_most(double v, std::uint64_t most) noexcept {
  const std::uint64_t r = dsp::round_count(v);
  return r > most ? most : r;
}

}  // namespace

// The upper limit of 32 must not pass kMostVoices in the model, which reserves its voice list from
// that number; a larger count would make the list allocate while notes are played. A stated count
// of 0 gives 1, so a voice can sound.
std::uint64_t pelloran_voice_count(std::span<const StatedQuantity> quantities) {
  const PelloranCounts counts = pelloran_stated_counts(quantities);
  if (!counts.sounds) return 16;
  return std::clamp<std::uint64_t>(counts.sounds->count, 1, 32);
}

// Builds strings for the lookups, so it belongs to engine construction and not to the audio path.
PelloranKeys pelloran_keys(const IrInstance& i) {
  PelloranKeys k;
  const ControlTable& t = i.controls;
  auto key = [&](std::string_view name) { return t.index_of(name); };
  for (int s = 0; s < 4; ++s) {
    k.peg_rates[s] = key("peg_r" + std::to_string(s + 1));
    k.peg_levels[s] = key("peg_l" + std::to_string(s + 1));
  }
  k.algorithm = key("algorithm"), k.feedback = key("feedback"), k.volume = key("volume");
  k.master_tune = key("master_tune"), k.transpose = key("transpose"), k.mono = key("mono");
  k.glide_time = key("glide_time"), k.bend = key("bend"), k.bend_range = key("bend_range"), k.mod = key("mod");
  k.lfo_wave = key("lfo_wave"), k.lfo_speed = key("lfo_speed"), k.lfo_delay = key("lfo_delay");
  k.lfo_pmd = key("lfo_pmd"), k.lfo_amd = key("lfo_amd"), k.lfo_sync = key("lfo_sync"), k.pms = key("pms");
  k.osc_sync = key("osc_sync"), k.modw_range = key("modw_range"), k.modw_pitch = key("modw_pitch");
  k.modw_amp = key("modw_amp"), k.modw_bias = key("modw_bias");
  for (int n = 0; n < 6; ++n) {
    // Names count from 1 and arrays from 0: operators[0] takes "op1", and its rates[0] takes the
    // suffix "_eg_r1".
    const std::string op = "op" + std::to_string(n + 1);
    PelloranKeys::OperatorKeys& o = k.operators[n];
    for (int s = 0; s < 4; ++s) {
      o.rates[s] = prefixed_index(t, op, "_eg_r" + std::to_string(s + 1));
      o.levels[s] = prefixed_index(t, op, "_eg_l" + std::to_string(s + 1));
    }
    o.ratio = prefixed_index(t, op, "_ratio"), o.detune = prefixed_index(t, op, "_detune");
    o.level = prefixed_index(t, op, "_level"), o.vel = prefixed_index(t, op, "_vel");
    o.ks_break = prefixed_index(t, op, "_ks_break"), o.ks_depth = prefixed_index(t, op, "_ks_depth");
    o.ks_rate = prefixed_index(t, op, "_ks_rate"), o.ams = prefixed_index(t, op, "_ams");
    o.on = prefixed_index(t, op, "_on"), o.ks_curve = prefixed_index(t, op, "_ks_curve");
  }
  k.voice_count = pelloran_voice_count(i.stated_extras);
  // The floor must be the control's own minimum, because the model passes it with the volume to
  // work out the output gain.
  if (k.volume != t.no_control()) k.volume_floor = t.bounds(k.volume).min;
  return k;
}

// n counts from 1, so 0 would wrap to a huge index after the cast. Rates and levels go through as
// read; the voice code clamps them where it uses them.
PelloranOperator pelloran_read_operator(const PelloranKeys& keys, const double* v, int n) noexcept {
  const PelloranKeys::OperatorKeys& k = keys.operators[static_cast<std::size_t>(n - 1)];
  PelloranOperator o;
  for (int s = 0; s < 4; ++s) {
    o.rates[s] = read(v, k.rates[s]);
    o.levels[s] = read(v, k.levels[s]);
  }
  o.ratio = read(v, k.ratio);
  o.detune = std::round(read(v, k.detune));
  o.level = read(v, k.level);
  o.vel = read(v, k.vel);
  o.ks_break = read(v, k.ks_break);
  o.ks_depth = read(v, k.ks_depth);
  o.ks_rate = read(v, k.ks_rate);
  o.ams = read(v, k.ams);
  o.on = read_on(v, k.on);
  o.ks_curve = read_on(v, k.ks_curve);
  return o;
}

PelloranParams pelloran_read_controls(const PelloranKeys& k, const double* v) noexcept {
  PelloranParams p;
  for (int s = 0; s < 4; ++s) {
    p.peg_rates[s] = read(v, k.peg_rates[s]);
    p.peg_levels[s] = read(v, k.peg_levels[s]);
  }
  // Rounding comes before the range check: 0.4 becomes 0 and then 1, while 40 becomes 32.
  const std::uint64_t algorithm = count_at_most(read(v, k.algorithm), 32);
  p.algorithm = algorithm == 0 ? 1 : algorithm;
  // Held to whole steps, as the feedback amount doubles with each one.
  p.feedback = static_cast<double>(count_at_most(read(v, k.feedback), 7));
  p.volume = read(v, k.volume);
  p.master_tune = read(v, k.master_tune);
  // Whole semitones only, halves going away from zero: 2.5 gives 3 and -2.5 gives -3.
  p.transpose = std::round(read(v, k.transpose));
  p.glide_time = read(v, k.glide_time);
  p.bend = read(v, k.bend);
  p.bend_range = read(v, k.bend_range);
  p.mod = read(v, k.mod);
  p.lfo_wave = count_at_most(read(v, k.lfo_wave), 5);
  p.lfo_speed = read(v, k.lfo_speed);
  p.lfo_delay = read(v, k.lfo_delay);
  p.lfo_pmd = read(v, k.lfo_pmd);
  p.lfo_amd = read(v, k.lfo_amd);
  p.pms = std::round(read(v, k.pms));
  p.modw_range = read(v, k.modw_range);
  for (int n = 1; n <= 6; ++n) p.operators[static_cast<std::size_t>(n - 1)] = pelloran_read_operator(k, v, n);
  p.mono = read_on(v, k.mono);
  p.lfo_sync = read_on(v, k.lfo_sync);
  p.osc_sync = read_on(v, k.osc_sync);
  p.modw_pitch = read_on(v, k.modw_pitch);
  p.modw_amp = read_on(v, k.modw_amp);
  p.modw_bias = read_on(v, k.modw_bias);
  return p;
}

}  // namespace vesk::engine
