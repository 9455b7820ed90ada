/*
 * Resolves a design's control names to table places once, then renders voices from those places
 * without any name lookup. Each render call turns the published values into block constants, then
 * runs sample by sample through pitch, LFO, oscillators, envelopes, filter, amplifier, dropout,
 * drive, bit path and chorus. Phases, envelope levels, filter memory and counters live in the
 * voice record, so consecutive blocks continue one another. The values array must follow the same
 * control table that the design was resolved from.
 */
#include "engine/voices/second_oscillator/second_oscillator_voice.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/chorus.h"
#include "engine/dsp/dsp_math.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/dsp/two_pole_filter.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

// Compares strings along the whole link list, so it is called while the design is built and its
// answers are kept as flags.
bool routed(const IrInstance& i, std::string_view from, std::string_view to) {
  for (const StageLink& l : i.plan.links)
    if (l.kind == "control" && l.from == from && l.to == to) return true;
  return false;
}

// A shape position: rounded, a negative value counting 0, modulo 3.
std::uint64_t shape_of(double v) noexcept { return dsp::round_count(v) % 3; }

}  // namespace

// Hashes the cycle number instead of advancing a generator, so no state is needed. The shift by 11
// leaves 53 bits, which a double holds exactly; dividing by 2^53 gives 0 up to but not including
// 1, hence a result from −1 to just below 1.
double osc2_held_random(std::uint64_t cycle) noexcept {
  const std::uint64_t z = cycle * 0xbf58476d1ce4e5b9ull + 0xd67411c46c86742dull;
  const double u = static_cast<double>((z >> 11) ^ (z >> 42)) / 9007199254740992.0;
  return 2.0 * u - 1.0;
}

// The top code is one below steps, as in signed integers: with 4 bits steps is 8, so an input of 1
// rounds to 8, is held to 7 and gives 0.875, while −1 stays −1.
double osc2_bit_reduced(double x, double steps) noexcept {
  return std::min(std::round(clamp_tolerant(x, -1.0, 1.0) * steps), steps - 1.0) / steps;
}

SecondOscillatorDesign second_oscillator_design(const IrInstance& i) {
  SecondOscillatorDesign d;
  const ControlTable& t = i.controls;
  d.filter = has_tag(i, "filter");
  d.amplifier = has_tag(i, "amplifier");
  d.lfo = has_tag(i, "lfo");
  d.bit_path = has_tag(i, "bitpath");
  d.chorus = has_tag(i, "chorus");
  d.lfo_to_pitch = d.lfo && routed(i, "lfo", "oscillator");
  d.lfo_to_cutoff = d.lfo && routed(i, "lfo", "filter");
  d.filter_on_envelope2 = envelope_control_name(i, "filter") == "envelope2";
  auto key = [&](std::string_view k) { return t.index_of(k); };
  d.oscillator_level = key("oscillator_level"), d.bend = key("bend"), d.bend_range = key("bend_range");
  d.tuning = key("tuning"), d.pitch_bend = key("pitch_bend"), d.octave = key("octave"), d.path_mix = key("path_mix");
  d.bit_depth = key("bit_depth"), d.chorus_level = key("chorus_level"), d.osc2_frequency = key("oscillator2_frequency");
  d.osc2_fine = key("oscillator2_fine"), d.out_drive = key("out_drive"), d.lfo_shape = key("lfo_shape");
  d.filter_band = key("filter_band"), d.filter_invert = key("filter_invert"), d.osc2_sync = key("oscillator2_sync");
  d.osc2_level = key("oscillator2_level"), d.waveform_position = key("waveform_position");
  d.osc2_waveform = key("oscillator2_waveform"), d.filter_key_track = key("filter_key_track");
  d.filter_velocity = key("filter_velocity"), d.filter_morph = key("filter_morph"), d.lfo_rate = key("lfo_rate");
  d.lfo_delay = key("lfo_delay"), d.filter_lfo = key("filter_lfo");
  // A missing key reads 0.0, which is not always the right default, so presence is kept apart from
  // the value: a design without oscillator_level, for example, plays its first oscillator at full
  // level.
  const ControlIndex none = t.no_control();
  d.has_oscillator_level = d.oscillator_level != none, d.has_bend = d.bend != none, d.has_octave = d.octave != none;
  d.has_glide = t.find("glide") != nullptr, d.has_out_drive = d.out_drive != none, d.has_lfo_shape = d.lfo_shape != none;
  d.has_filter_band = d.filter_band != none, d.has_filter_invert = d.filter_invert != none;
  d.has_filter_velocity = d.filter_velocity != none, d.has_filter_morph = d.filter_morph != none;
  d.width = shaped_key(i, "width"), d.osc2_width = shaped_key(i, "oscillator2_width");
  d.cutoff = shaped_key(i, "cutoff"), d.resonance = shaped_key(i, "resonance"), d.env_mod = shaped_key(i, "env_mod");
  d.volume = shaped_key(i, "volume"), d.lfo_depth = shaped_key(i, "lfo_depth");
  d.absence = oscillator_absence_note(i.tags);
  return d;
}

// A structural absence wins over the levels. The negated comparisons also count a NaN level as
// nothing, and a design without oscillator_level is never silenced by its levels.
std::optional<std::string_view> osc2_silence_note(const SecondOscillatorDesign& d, const double* values) noexcept {
  if (d.absence) return std::string_view(*d.absence);
  if (d.has_oscillator_level && !(read(values, d.oscillator_level) > 0.0) && !(read(values, d.osc2_level) > 0.0))
    return kSecondOscillatorSilence;
  return std::nullopt;
}

void osc2_voice_render(const SecondOscillatorDesign& d, const double* values, const VoiceAgeing& age, VoiceRecord& v,
                       std::span<float> left, std::span<float> right) noexcept {
  const double rate = v.sample_rate;
  // Decided once for the block, so a level raised from zero is heard from the next block.
  const bool silent = osc2_silence_note(d, values).has_value();
  const bool digital = d.bit_path || d.chorus;
  // A right span shorter than the left is not written at all.
  const bool stereo = right.size() >= left.size();

  // Block parameters.
  const double bend_cents =
      d.has_bend ? read_held(values, d.bend, -1.0, 1.0) * read(values, d.bend_range) * 100.0 : 0.0;
  const double octave = d.has_octave ? std::exp2(std::round(read(values, d.octave))) : 1.0;
  // All pitch offsets are summed in cents before the one exponential; a bend of 0.5 with a range
  // of 2 adds 100 cents, one semitone.
  v.target_hz = dsp::note_to_hz(v.note) *
                std::exp2((read(values, d.tuning) + read(values, d.pitch_bend) + bend_cents + age.pitch_offset_cents) /
                          1200.0) *
                octave;
  const double ratio =
      std::exp2((std::round(read(values, d.osc2_frequency)) * 100.0 + read(values, d.osc2_fine)) / 1200.0);
  // Maps the control to a duty of 0.1 to 0.9, with 0.5 giving a square. Wear applies to this width
  // but not to the second oscillator's.
  v.osc1.pulse_width =
      clamp_tolerant(0.1 + 0.8 * clamp_tolerant(tapered_trimmed_value(d.width, values, age), 0.0, 1.0), 0.05, 0.95);
  v.osc2.pulse_width =
      clamp_tolerant(0.1 + 0.8 * clamp_tolerant(tapered_value(d.osc2_width, values), 0.0, 1.0), 0.05, 0.95);
  v.osc1.waveform = shape_of(read(values, d.waveform_position));
  v.osc2.waveform = shape_of(read(values, d.osc2_waveform));
  // A velocity scale of 1 leaves the cutoff alone; 0.5 lowers it by 1.5 octaves.
  const double velocity_octaves =
      d.has_filter_velocity && read_on(values, d.filter_velocity) ? (v.velocity_scale - 1.0) * 3.0 : 0.0;
  // Tracking pivots on note 60: at full tracking note 72 doubles the cutoff and note 48 halves it.
  const double base_cutoff =
      shaped_cutoff_hz(d.cutoff, values, age) *
      std::exp2(velocity_octaves + read_held(values, d.filter_key_track, 0.0, 1.0) * (v.note - 60.0) / 12.0);
  const double q = resonance_law_q(tapered_trimmed_value(d.resonance, values, age) * (1.0 - age.resonance_skew));
  const double env_amount = clamp_tolerant(tapered_trimmed_value(d.env_mod, values, age), 0.0, 1.0);
  const double env_depth = d.has_filter_invert && read_on(values, d.filter_invert) ? -5.0 * env_amount : 5.0 * env_amount;
  const double bits = clamp_tolerant(std::round(read(values, d.bit_depth)), 1.0, 16.0);
  const double steps = std::exp2(bits - 1.0);
  const double drive = d.has_out_drive ? read_held(values, d.out_drive, 0.0, 1.0) : 0.0;
  const double drive_factor = 1.0 + 9.0 * drive;
  // Dividing by this keeps an input of 1 at an output of 1 for every drive amount, so drive bends
  // the curve without moving that point.
  const double drive_norm = std::tanh(drive_factor);
  const double lfo_inc = read(values, d.lfo_rate) / rate;
  const double delay_s = read(values, d.lfo_delay);
  // The delay becomes whole samples; negative and non-finite times count as 0, which starts the
  // LFO at full depth.
  const double lfo_delay =
      static_cast<double>(dsp::round_count((delay_s > 0.0 && std::isfinite(delay_s) ? delay_s : 0.0) * rate));
  const double lfo_depth = d.lfo ? clamp_tolerant(tapered_value(d.lfo_depth, values), 0.0, 1.0) : 0.0;
  const double lfo_shape = d.has_lfo_shape ? std::round(read(values, d.lfo_shape)) : 0.0;
  const bool band = d.has_filter_band && read_on(values, d.filter_band);
  const double morph = d.has_filter_morph ? read(values, d.filter_morph) : 0.0;
  const double filter_lfo = read_held(values, d.filter_lfo, 0.0, 1.0);
  const bool sync = read_on(values, d.osc2_sync);
  const double osc2_level = read_held(values, d.osc2_level, 0.0, 1.0);
  const double osc1_level = d.has_oscillator_level ? read_held(values, d.oscillator_level, 0.0, 1.0) : 1.0;
  const double volume = tapered_trimmed_value(d.volume, values, age);
  const double path_mix = d.bit_path ? read_held(values, d.path_mix, 0.0, 1.0) : 0.0;
  const double chorus_level = d.chorus ? read_held(values, d.chorus_level, 0.0, 1.0) : 0.0;
  const double bandpass_ceiling = rate * 0.45;

  for (std::size_t i = 0; i < left.size(); ++i) {
    // The counter moves on during silence too, so the LFO fade, wander and dropouts keep their
    // place in time, while the envelopes, LFO phase and glide stand still.
    const double n = static_cast<double>(v.sample_counter++);
    if (silent) {
      left[i] = 0.0f;
      if (stereo) right[i] = 0.0f;
      continue;
    }
    if (d.has_glide) linear_glide_step(v);
    else v.current_hz = v.target_hz;
    double lfo_out = 0.0;
    if (d.lfo) {
      v.lfo_phase += lfo_inc;
      if (v.lfo_phase >= 1.0) {
        // Subtracting the floor brings the phase back below 1 even when one increment spans
        // several cycles; the cycle count still rises by one.
        v.lfo_phase -= std::floor(v.lfo_phase);
        ++v.lfo_cycles;
      }
      const double fade = lfo_delay > 0.0 ? std::min(n / lfo_delay, 1.0) : 1.0;
      const double p = v.lfo_phase;
      double wave;
      if (lfo_shape == 1.0) {
        wave = 1.0 - 4.0 * std::fabs(p - 0.5);
      } else if (lfo_shape == 2.0) {
        wave = p < 0.5 ? 1.0 : -1.0;
      } else if (lfo_shape == 3.0) {
        // A new value is drawn only when the cycle number changes, so it holds steady across
        // samples and block edges.
        if (v.held_cycle != static_cast<std::int64_t>(v.lfo_cycles)) {
          v.held_cycle = static_cast<std::int64_t>(v.lfo_cycles);
          v.held_value = osc2_held_random(v.lfo_cycles);
        }
        wave = v.held_value;
      } else {
        wave = std::sin(dsp::kTwoPi * p);
      }
      lfo_out = lfo_depth * fade * wave;
    }
    // Full depth swings the pitch by 50 cents either way.
    double f = d.lfo_to_pitch ? v.current_hz * std::exp2(lfo_out * 50.0 / 1200.0) : v.current_hz;
    if (age.wander_depth_cents > 0.0) f *= ageing_wander_factor(age, n, rate);
    // Taken before the step, because a phase that falls during it is the sign that the first
    // oscillator wrapped. The reset must precede the second oscillator's step so that it restarts
    // within the same sample.
    const double before = v.osc1.phase;
    const double first = generic_osc_step(v.osc1, f, rate);
    if (sync && v.osc1.phase < before) v.osc2.phase = 0.0;
    const double second = generic_osc_step(v.osc2, f * ratio, rate);
    // With its own level control the first oscillator is scaled by half even when alone; otherwise
    // the sum is divided by the total level, so a second level of 0 passes the first unchanged.
    double x = d.has_oscillator_level ? (osc1_level * first + osc2_level * second) * 0.5
                                      : (first + osc2_level * second) / (1.0 + osc2_level);
    envelope_step(v.envelope);
    envelope_step(v.envelope2);
    const double amp_env = v.amp_on_envelope2 ? v.envelope2.level : v.envelope.level;
    const double filter_env = d.filter_on_envelope2 ? v.envelope2.level : v.envelope.level;
    if (d.filter) {
      // The envelope moves the cutoff by up to 5 octaves and the LFO by up to 1 more, added before
      // the exponential.
      const double octaves = env_depth * filter_env + (d.lfo_to_cutoff ? filter_lfo * lfo_out : 0.0);
      const double fc = base_cutoff * std::exp2(octaves);
      if (band) {
        x = engine_two_pole_outputs(v.two_pole, x, clamp_tolerant(fc, 5.0, bandpass_ceiling), q, rate).band;
      } else {
        x = engine_two_pole_step(v.two_pole, x, fc, q, morph, rate);
      }
    }
    if (d.amplifier) {
      const double gain = volume * amp_env;
      v.last_gain = gain;
      x = ageing_amplified(x, gain, age);
    }
    // Placed after the envelopes and filter have stepped, so their state carries on through a
    // dropout.
    if (ageing_dropout(age, n, rate)) x = 0.0;
    if (drive > 0.0) x = std::tanh(drive_factor * x) / drive_norm;
    double l = x, r = x;
    if (digital) {
      if (path_mix > 0.0) {
        x = (1.0 - path_mix) * x + path_mix * osc2_bit_reduced(x, steps);
      }
      // Stepped even at a chorus level of 0, so its state has followed the signal when the level
      // rises.
      const auto [cl, cr] = engine_chorus_mod_step(v.chorus, true, false, x, rate);
      l = (1.0 - chorus_level) * x + chorus_level * cl;
      r = (1.0 - chorus_level) * x + chorus_level * cr;
    }
    // Counts a sample once even if both sides exceed 1, and tests the values before the output
    // conversion.
    if (std::fabs(l) > 1.0 || (digital && std::fabs(r) > 1.0)) ++v.clip_count;
    left[i] = voice_output_sample(l);
    if (stereo) right[i] = voice_output_sample(r);
  }
}

}  // namespace vesk::engine
