/*
 * Renders one voice sample by sample and holds the small laws it is built from. gorrin_keys
 * resolves the control indices; gorrin_read_adsr and start() prepare a note's envelope and state.
 * gorrin_voice_render reads the control values once at the head of a block, then runs the LFO,
 * glide, envelope, sources, high-pass, low-pass and amplifier in that order for each sample.
 * Phases, counters and filter memories live in the voice record and its GorrinVoiceState, so a
 * block cut short at an LFO event resumes at the next sample.
 */
#include "engine/voices/gorrin/gorrin_voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/control_laws.h"
#include "engine/dsp/dsp_math.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/instance/control_values.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

double gorrin_sub_level(std::uint64_t mode, std::uint64_t c) noexcept {
  switch (mode) {
    case 0: return c % 2 == 0 ? 1.0 : -1.0;
    case 1: return (c & 2u) == 0 ? 1.0 : -1.0;
    // The levels sum to zero over four cycles (1 − 3 × 1/3), so this narrow pulse carries no
    // constant offset.
    default: return c % 4 == 0 ? 1.0 : -1.0 / 3.0;
  }
}

double gorrin_pulse_width(double width, std::uint64_t source, double wave, double envelope) noexcept {
  double w = source == 0 ? width * (1.0 + 0.9 * wave) : (source == 1 ? width : width * (1.0 - 0.9 * envelope));
  // Width 0.4 with the wave at +1 gives 0.4 × 1.9 = 0.76, which folds to 0.24. The render relies
  // on the result staying at or below 0.5 when it divides by 1 − w.
  if (w > 0.5) w = 1.0 - w;
  return clamp_tolerant(w, 0.02, 0.5);
}

void GorrinVoiceState::start(double, double) noexcept {
  osc_phase = 0.0;
  // Four is a whole period of each sub mode, so the pattern starts at +1, and the render can read
  // sub_cycles − 1 in the first cycle without passing below zero.
  sub_cycles = 4;
  lfo_phase = 0.0;
  sample_hold = 0.0;
  smoothed_gate = 0.0;
  peak = 0.0;
  // The same seed at each start makes the sample-and-hold sequence repeat from note to note.
  sample_hold_state = 0x1f2e3d4cu;
}

GorrinKeys gorrin_keys(const IrInstance& i) {
  GorrinKeys k;
  const ControlTable& t = i.controls;
  auto key = [&](std::string_view name) { return t.index_of(name); };
  k.sustain = key("sustain"), k.release = key("release"), k.tuning = key("tuning"), k.bend = key("bend");
  k.bend_pitch_depth = key("bend_pitch_depth"), k.vco_range = key("vco_range"), k.transpose = key("transpose");
  k.reference_pitch = key("reference_pitch"), k.saw_level = key("saw_level"), k.pulse_level = key("pulse_level");
  k.sub_level = key("sub_level"), k.noise_level = key("noise_level"), k.sub_mode = key("sub_mode");
  k.pulse_width = key("pulse_width"), k.pw_source = key("pw_source"), k.lfo_rate = key("lfo_rate");
  k.lfo_wave = key("lfo_wave"), k.lfo_pitch = key("lfo_pitch"), k.lfo_cutoff = key("lfo_cutoff");
  k.env_trigger = key("env_trigger"), k.vca_mode = key("vca_mode"), k.hpf_cut = key("hpf_cut"), k.vcf_cut = key("vcf_cut");
  k.filter_key = key("filter_key"), k.volume = key("volume"), k.attack = key("attack"), k.decay = key("decay");
  k.resonance = shaped_key(i, "resonance");
  k.env_mod = shaped_key(i, "env_mod");
  // Without the control the bounds stay empty, and gorrin_cutoff_hz then returns the value it
  // reads unchanged.
  if (k.vcf_cut != t.no_control()) k.vcf_cut_bounds = t.bounds(k.vcf_cut);
  k.absence = oscillator_absence_note(i.tags);
  return k;
}

double gorrin_cutoff_hz(const GorrinKeys& k, const VoiceAgeing& ageing, const double* values) noexcept {
  const double v = read(values, k.vcf_cut);
  if (!k.vcf_cut_bounds) return v;
  const ControlCorrection* trim = key_trim(ageing, "vcf_cut");
  const double lo = k.vcf_cut_bounds->min, hi = k.vcf_cut_bounds->max;
  // The negated comparisons also turn away NaN bounds, which would otherwise reach the logarithms.
  if (trim == nullptr || !(lo > 0.0) || !(lo < hi)) return v;
  // The trim acts on the position along the range, not on the Hz. With a range of 20 to 20000, 200
  // Hz sits at 1/3; a trim that moves it to 0.3 gives 20 × 1000^0.3, about 159 Hz.
  const double p = apply_correction(*trim, clamp_tolerant(std::log(v / lo) / std::log(hi / lo), 0.0, 1.0));
  return lo * std::pow(hi / lo, p);
}

// The first reason found wins: absence, then the sources, then the volume. The absence view points
// into the keys, so it must not outlive them. A NaN level counts as nothing because the tests are
// negated.
std::optional<std::string_view> gorrin_silence_note(const GorrinKeys& k, const double* values) noexcept {
  if (k.absence) return std::string_view(*k.absence);
  if (!(read(values, k.saw_level) > 0.0) && !(read(values, k.pulse_level) > 0.0) &&
      !(read(values, k.sub_level) > 0.0) && !(read(values, k.noise_level) > 0.0))
    return kGorrinSourcesSilence;
  if (!(read(values, k.volume) > 0.0)) return kGorrinVolumeSilence;
  return std::nullopt;
}

Envelope gorrin_read_adsr(const GorrinKeys& k, const double* values, double decay_scale, double rate) noexcept {
  Envelope e;
  e.release_set = 1;
  const double release = read(values, k.release);
  // Dividing by ln 10 makes the control the time of a fall to one tenth: 1 s at 48000 gives a time
  // constant of about 20846 samples. Zero or non-finite times become 0.
  e.release_tau = release > 0.0 && std::isfinite(release) ? rate * release / std::numbers::ln10 : 0.0;
  const double attack = read(values, k.attack);
  e.attack_samples = attack > 0.0 && std::isfinite(attack) ? dsp::round_count(rate * attack) : 0;
  // The scale is applied before the test below, so a bad scale is caught along with a bad decay.
  const double decay = rate * read(values, k.decay) * decay_scale;
  e.decay_tau = decay > 0.0 && std::isfinite(decay) ? decay / std::numbers::ln10 : 0.0;
  const double sustain = read(values, k.sustain);
  e.sustain = std::isfinite(sustain) ? clamp_tolerant(sustain, 0.0, 1.0) : 0.0;
  e.stage = kEnvelopeAttack;
  return e;
}

double gorrin_pitch(const GorrinKeys& k, const GorrinControlSurface& surface, const double* values, double key) noexcept {
  // The held positions double as array indices: 0..3 picks a range stop and 4 + 0..2 a transpose
  // offset, so these limits must match the surface's layout.
  const std::uint64_t range = read_position(values, k.vco_range, 0.0, 3.0);
  const std::uint64_t transpose = read_position(values, k.transpose, 0.0, 2.0);
  const double bend = read_held(values, k.bend, -1.0, 1.0);
  // Surface offsets are in octaves, tuning in cents, bend depth in semitones. With offsets at
  // zero, key 81 gives twice the reference; a full bend at depth 2 adds 200 cents.
  return read(values, k.reference_pitch) * std::exp2(surface[range] + surface[4 + transpose] + (key - 69.0) / 12.0) *
         std::exp2((read(values, k.tuning) + bend * read(values, k.bend_pitch_depth) * 100.0) / 1200.0);
}

GorrinBlock gorrin_voice_render(const GorrinKeys& k, const double* values, const VoiceAgeing& age, VoiceRecord& v,
                                std::span<float> out, bool event_stop) noexcept {
  auto* s = dynamic_cast<GorrinVoiceState*>(v.model_state.get());
  if (s == nullptr) {
    std::fill(out.begin(), out.end(), 0.0f);
    return {out.size(), GorrinEvent::None};
  }
  const double rate = v.sample_rate;
  const bool silent = gorrin_silence_note(k, values).has_value();

  // The sustain and release follow the controls; attack and decay were fixed at the note.
  const double sustain = read(values, k.sustain);
  v.envelope.sustain = std::isfinite(sustain) ? clamp_tolerant(sustain, 0.0, 1.0) : 0.0;
  const double release = read(values, k.release);
  v.envelope.release_tau = release > 0.0 && std::isfinite(release) ? rate * release / std::numbers::ln10 : 0.0;
  // Only the target is set here; the oscillator plays current_hz, read after the glide step below.
  v.target_hz = gorrin_pitch(k, s->surface, values, v.note) * std::exp2(age.pitch_offset_cents / 1200.0);

  const double saw = read_held(values, k.saw_level, 0.0, 1.0);
  const double pulse_level = read_held(values, k.pulse_level, 0.0, 1.0);
  const double sub_level = read_held(values, k.sub_level, 0.0, 1.0);
  const double noise_level = read_held(values, k.noise_level, 0.0, 1.0);
  // The floor of 1 means a single source at 0.5 is really quieter, while four sources at full are
  // each scaled by 0.7 / 4 = 0.175.
  const double normaliser = 0.7 / std::max(saw + pulse_level + sub_level + noise_level, 1.0);
  const double resonance = tapered_trimmed_value(k.resonance, values, age) * (1.0 - age.resonance_skew);
  const double hpf_a = std::exp(-dsp::kTwoPi * std::max(read(values, k.hpf_cut), 1.0) / rate);
  const double key_octaves = (v.note - 60.0) * read_held(values, k.filter_key, 0.0, 1.0) / 12.0;
  const double env_octaves = 5.0 * clamp_tolerant(tapered_trimmed_value(k.env_mod, values, age), 0.0, 1.0);
  // A 2 ms smoothing of the gate, 1/96 per sample at 48000. The floor keeps the coefficient at or
  // below 1 at very low rates.
  const double gate_k = 1.0 / std::max(0.002 * rate, 1.0);
  const double lfo_rate = read(values, k.lfo_rate);
  // An unusable LFO rate gives a zero increment: the phase stands and no events arise.
  const double lfo_inc = (lfo_rate > 0.0 && std::isfinite(lfo_rate) ? lfo_rate : 0.0) / rate;
  const std::uint64_t sub_mode = read_position(values, k.sub_mode, 0.0, 2.0);
  const double width = read_held(values, k.pulse_width, 0.0, 0.5);
  const std::uint64_t pw_source = read_position(values, k.pw_source, 0.0, 2.0);
  const std::uint64_t lfo_wave = read_position(values, k.lfo_wave, 0.0, 2.0);
  const double lfo_pitch = read_held(values, k.lfo_pitch, 0.0, 1.0);
  const double lfo_cutoff = read_held(values, k.lfo_cutoff, 0.0, 1.0);
  const bool lfo_strikes = read_position(values, k.env_trigger, 0.0, 2.0) == 2;
  const bool gate_mode = read_position(values, k.vca_mode, 0.0, 1.0) == 1;
  const double cutoff_base = gorrin_cutoff_hz(k, age, values);
  const double volume = read_held(values, k.volume, 0.0, 1.0);

  s->peak = 0.0;
  GorrinBlock block;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double n = static_cast<double>(v.sample_counter++);
    // The LFO: the end of a cycle draws a new sample-and-hold level; its middle is an event too.
    const double old_phase = s->lfo_phase;
    // The LFO runs outside the silent test, so a silent voice still delivers its events to the
    // caller.
    s->lfo_phase += lfo_inc;
    GorrinEvent event = GorrinEvent::None;
    if (s->lfo_phase >= 1.0) {
      // Taking off the floor copes with an increment above one cycle. A sample gives at most one
      // event, and the end of a cycle takes precedence over its middle.
      s->lfo_phase -= std::floor(s->lfo_phase);
      event = GorrinEvent::CycleEnd;
      s->sample_hold = lcg_white(lcg_next(s->sample_hold_state));
    } else if (old_phase < 0.5 && s->lfo_phase >= 0.5) {
      event = GorrinEvent::Middle;
    }
    if (lfo_strikes && v.held && event == GorrinEvent::CycleEnd) {
      v.envelope.stage = kEnvelopeAttack;
      v.envelope.counter = 0;
      // The restarted attack climbs from zero, not from the level the envelope had reached.
      v.envelope.attack_start = 0.0;
    }
    float sample = 0.0f;
    if (!silent) {
      const double p_lfo = s->lfo_phase;
      const double wave = lfo_wave == 0 ? 1.0 - 4.0 * std::fabs(p_lfo - 0.5)
                          : lfo_wave == 1 ? (p_lfo < 0.5 ? 1.0 : -1.0)
                                          : s->sample_hold;
      linear_glide_step(v);
      // The noise generator steps here and its value is read further down, one draw per sample.
      lcg_next(v.noise_seed);
      const double env = envelope_step(v.envelope);
      const double gate = v.held ? 1.0 : 0.0;
      s->smoothed_gate += gate_k * (gate - s->smoothed_gate);
      double f = v.current_hz;
      if (age.wander_depth_cents > 0.0) f *= ageing_wander_factor(age, n, rate);
      f *= std::exp2(lfo_pitch * wave * 100.0 / 1200.0);
      const double dt = clamp_tolerant(f / rate, 0.000001, 0.45);
      const double p = s->osc_phase;
      const double ramp = engine_polyblep_step(3, p, dt);
      const double w = gorrin_pulse_width(width, pw_source, wave, env);
      // The two corrections round off the edges at phase 0 and at phase w; the wrapped phase is
      // zero exactly at the second edge.
      double pulse = (p < w ? 1.0 : -1.0) + polyblep(p, dt) - polyblep(dsp::wrap_phase(p + 1.0 - w), dt);
      // Removing the mean and rescaling keeps the top at +1 for any width: w = 0.25 gives +1 and
      // −1/3, w = 0.5 gives ±1.
      pulse = (pulse - (2.0 * w - 1.0)) / (2.0 * (1.0 - w));
      // The sub-oscillator's edges blend with the neighbouring cycle's level by the band-limiting
      // step: halfway at the wrap, nothing a step away from it.
      double sub = gorrin_sub_level(sub_mode, s->sub_cycles);
      if (p < dt) {
        const double other = gorrin_sub_level(sub_mode, s->sub_cycles - 1);
        sub += -polyblep(p, dt) * (other - sub) / 2.0;
      } else if (p > 1.0 - dt) {
        const double other = gorrin_sub_level(sub_mode, s->sub_cycles + 1);
        sub += polyblep(p, dt) * (other - sub) / 2.0;
      }
      s->osc_phase = p + dt;
      // One subtraction is enough because dt is held to 0.45.
      if (s->osc_phase >= 1.0) {
        s->osc_phase -= 1.0;
        ++s->sub_cycles;
      }
      const double noise = lcg_white(v.noise_seed);
      double x = normaliser * (saw * ramp + pulse_level * pulse + sub_level * sub + noise_level * noise);
      // The stored value follows the input as a low-pass; subtracting it leaves the high-pass.
      v.highpass += (1.0 - hpf_a) * (x - v.highpass);
      x = x - v.highpass;
      const double cutoff = clamp_tolerant(
          cutoff_base * std::exp2(env_octaves * env + key_octaves + 2.0 * lfo_cutoff * wave), 10.0, 0.45 * rate);
      x = engine_resonance_law(v.filter, x, cutoff, resonance, rate);
      const double level = gate_mode ? s->smoothed_gate : env;
      const double gain = volume * level;
      v.last_gain = gain;
      x = ageing_amplified(x, gain, age);
      // A dropout mutes the output only, as oscillators, envelope and filters have already moved
      // on.
      if (ageing_dropout(age, n, rate)) x = 0.0;
      if (std::fabs(x) > 1.0) ++v.clip_count;
      sample = voice_output_sample(x);
      s->peak = std::max(s->peak, static_cast<double>(std::fabs(sample)));
    }
    out[i] = sample;
    // The count includes the event's own sample. After a stop the rest of `out` is left unwritten
    // for the caller to fill with a further render.
    block.samples = i + 1;
    if (event_stop && event != GorrinEvent::None) {
      block.event = event;
      break;
    }
  }
  return block;
}

}  // namespace vesk::engine
