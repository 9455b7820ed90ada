/*
 * Turns one voice record and the current control values into a block of samples. Values that
 * depend only on controls are worked out before the loop; the loop then advances the record's
 * sample counter, glide, LFO phase, oscillator, envelope and filter, so the next call on the same
 * record continues the sound. Each sample passes through pitch, oscillator, filter, amplifier and
 * dropout before it is clamped.
 */
#include "engine/generic/generic_render.h"

#include <cmath>

#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_lfo.h"

namespace vesk::engine {

double generic_octave_factor(const GenericReads& r) noexcept {
  if (!r.has(GenericKey::Octave)) return 1.0;
  return std::exp2(std::round(r.value(GenericKey::Octave)));
}

double generic_target_hz(const GenericReads& r, double note) noexcept {
  const double cents = r.value(GenericKey::Tuning) + r.value(GenericKey::PitchBend) + r.ageing().pitch_offset_cents;
  return dsp::note_to_hz(note) * std::exp2(cents / 1200.0) * generic_octave_factor(r);
}

double generic_cutoff_hz(const GenericReads& r, double position) noexcept {
  // Position 0 gives 20 Hz, 0.5 about 566 Hz and 1 gives 16000 Hz; the env mod term is added
  // outside the clamp, so the sum can go higher.
  return 20.0 * std::pow(800.0, dsp::clamp_tolerant(position, 0.0, 1.0)) + 7990.0 * r.tapered(GenericKey::EnvMod);
}

double generic_accent_gain(const GenericReads& r) noexcept { return 1.0 + r.tapered(GenericKey::Accent); }

std::uint64_t generic_read_filter_mode(const GenericReads& r) noexcept {
  return r.has(GenericKey::FilterMode) ? dsp::round_count(r.value(GenericKey::FilterMode)) : 0;
}

void render_generic_voice(const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  const GenericTags& tags = r.design().tags();
  const std::size_t n = out.size();
  if (!tags.oscillator) {
    for (float& s : out) s = 0.0f;
    // The counter moves on through silence just as the loop below would move it.
    v.sample_counter += n;
    return;
  }
  const VoiceAgeing& age = r.ageing();
  const double sr = v.sample_rate;
  // Worked out again on each call, so the target follows tuning and bend changes made after the
  // note began.
  v.target_hz = generic_target_hz(r, v.note);
  const GenericLfo lfo = read_generic_lfo(r);
  v.filter.mode = generic_read_filter_mode(r);
  // Positions past the third wrap round: 4 selects waveform 1.
  v.osc1.waveform = dsp::round_count(r.value(GenericKey::WaveformPosition)) % 3;
  v.osc1.pulse_width =
      dsp::clamp_tolerant(0.1 + 0.8 * dsp::clamp_tolerant(r.aged(GenericKey::Width), 0.0, 1.0), 0.05, 0.95);
  const double base_cutoff = generic_cutoff_hz(r, r.aged(GenericKey::Cutoff));
  const double resonance = r.aged(GenericKey::Resonance) * (1.0 - age.resonance_skew);
  const double level = r.aged(GenericKey::Volume) * v.velocity_scale;
  const double env_mod = r.aged(GenericKey::EnvMod);
  const double accent = v.accent ? generic_accent_gain(r) : 1.0;

  for (std::size_t i = 0; i < n; ++i) {
    // The LFO fade, wander and dropout share this count taken before the increment; at t = 0 a
    // delayed LFO has no effect yet, and a dropout length above 0 mutes the sample.
    const std::uint64_t t = v.sample_counter++;
    linear_glide_step(v);
    const auto [pitch_factor, cutoff_factor] = generic_lfo_step(lfo, v.lfo_phase, t, sr);
    double f = v.current_hz * pitch_factor;
    if (age.wander_depth_cents > 0.0) f *= ageing_wander_factor(age, static_cast<double>(t), sr);
    double x = generic_osc_step(v.osc1, f, sr);
    // Without an envelope stage the key acts as a plain gate, so release silences an amplified
    // voice at once.
    const double e = tags.envelope ? envelope_step(v.envelope) : (v.held ? 1.0 : 0.0);
    if (tags.filter)
      x = engine_resonance_law(v.filter, x, cutoff_factor * (base_cutoff + env_mod * e * 7990.0), resonance, sr);
    double y = x;
    if (tags.amplifier) {
      const double gain = level * e * accent;
      v.last_gain = gain;
      y = ageing_amplified(x, gain, age);
    }
    if (ageing_dropout(age, static_cast<double>(t), sr)) y = 0.0;
    // Counted before the clamp hides the overshoot; a NaN compares false, so it is silenced
    // without being counted.
    if (std::fabs(y) > 1.0) ++v.clip_count;
    out[i] = voice_output_sample(y);
  }
}

}  // namespace vesk::engine
