/*
 * Resolves an instance's tags and control keys once into a design, then turns control values and a
 * voice record into audio. Controls become rates, depths and gains before the sample loop, so a
 * change takes hold at the next block. Per sample the signal runs from glide and LFO through
 * oscillators and noise, high-pass, low-pass, amplifier and ageing dropout to the chorus. Phases,
 * filter memories and the sample counter live in the voice record, so they carry over between
 * blocks while the design stays constant.
 */
#include "engine/voices/sub_oscillator/sub_oscillator_voice.h"

#include <algorithm>
#include <cmath>

#include "engine/controls/generic_voice_controls.h"
#include "engine/controls/stated_readers.h"
#include "engine/dsp/chorus.h"
#include "engine/dsp/dsp_math.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/generic/generic_render.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

// The high-pass corners of the four steps (the first is off).
constexpr double kHighPassCorners[4] = {0.0, 100.0, 300.0, 800.0};

// Seconds as read; negative or not finite counts 0.
double seconds(double v) noexcept { return v > 0.0 && std::isfinite(v) ? v : 0.0; }

// Starts the voice's glide on its first block, by the design's glide law.
void start_glide_law(const SubOscillatorDesign& d, const double* values, VoiceRecord& v) noexcept {
  // Glide time in samples, at least 1 so the divisions below hold: 0.1 s at 48000 Hz gives 4800.
  const double t = std::max(seconds(read(values, d.glide)) * v.sample_rate, 1.0);
  v.glide_step = (v.target_hz - v.current_hz) / t;
  // Without a glide law the linear Hz step above stands; the laws below work in octaves, and log2
  // needs both frequencies above zero.
  if (!d.has_glide_law || !(v.target_hz > 0.0) || !(v.current_hz > 0.0)) return;
  const double octaves = std::log2(v.target_hz / v.current_hz);
  v.glide_step = v.glide_octave_rate = v.glide_coefficient = 0.0;
  // Position 0 moves at a constant speed of one octave per t samples, so two octaves take 2t.
  // Position 1 covers any interval in t samples. Position 2 closes a fixed share of the remaining
  // distance per sample, leaving exp(-ln 100), or 1%, after t samples.
  switch (read_position(values, d.glide_law, 0.0, 2.0)) {
    case 0: v.glide_octave_rate = (octaves > 0.0 ? 1.0 : (octaves < 0.0 ? -1.0 : 0.0)) / t; break;
    case 1: v.glide_octave_rate = octaves / t; break;
    default: v.glide_coefficient = 1.0 - std::exp(-std::log(100.0) / t); break;
  }
  if (octaves == 0.0) v.gliding = false;
}

void end_glide(VoiceRecord& v) noexcept {
  v.current_hz = v.target_hz;
  v.gliding = false;
  v.glide_octave_rate = v.glide_coefficient = 0.0;
}

// One sample of the glide: in pitch (a rate or a coefficient) or linear in Hz.
void glide_sample(VoiceRecord& v) noexcept {
  if (!v.gliding) {
    v.current_hz = v.target_hz;
    return;
  }
  if (v.glide_octave_rate != 0.0 || v.glide_coefficient != 0.0) {
    // The distance is measured afresh each sample because target_hz is recomputed every block and
    // may move during the glide. The glide ends within half a cent, or when the next step would
    // reach or pass the target or points away from it.
    const double r = std::log2(v.target_hz / v.current_hz);
    if (std::fabs(r) * 1200.0 < 0.5) return end_glide(v);
    const double step = v.glide_coefficient > 0.0 ? v.glide_coefficient * r : v.glide_octave_rate;
    const bool same_sign = (step > 0.0 && r > 0.0) || (step < 0.0 && r < 0.0);
    if (same_sign && std::fabs(step) < std::fabs(r)) v.current_hz *= std::exp2(step);
    else end_glide(v);
    return;
  }
  if (v.glide_step == 0.0) return end_glide(v);
  v.current_hz += v.glide_step;
  const bool arrived = v.glide_step < 0.0 ? v.current_hz <= v.target_hz : v.current_hz >= v.target_hz;
  if (arrived) end_glide(v);
}

}  // namespace

SubOscillatorDesign sub_oscillator_design(const IrInstance& i) {
  SubOscillatorDesign d;
  const ControlTable& t = i.controls;
  d.filter = has_tag(i, "filter");
  d.amplifier = has_tag(i, "amplifier");
  d.lfo = has_tag(i, "lfo");
  const OscillatorMixerFlags parts = sub_oscillator_parts(i);
  d.sub = parts.sub, d.noise = parts.noise, d.highpass = parts.highpass, d.chorus = parts.chorus;
  d.second_oscillator = parts.duophonic, d.first_level = parts.mixer;
  d.own_filter_envelope = t.find("filter_decay") != nullptr;
  auto key = [&](std::string_view k) { return t.index_of(k); };
  d.bend = key("bend"), d.bend_pitch_depth = key("bend_pitch_depth"), d.tuning = key("tuning");
  d.transpose = key("transpose"), d.octave = key("octave"), d.glide = key("glide"), d.glide_law = key("glide_law");
  d.saw_on = key("saw_on"), d.pulse_on = key("pulse_on"), d.pwm_source = key("pwm_source");
  d.sub_level = key("sub_level"), d.noise_level = key("noise_level"), d.osc2_wave = key("osc2_wave");
  d.osc2_octave = key("osc2_octave"), d.osc2_tune = key("osc2_tune"), d.osc2_level = key("osc2_level");
  d.osc1_level = key("osc1_level"), d.waveform_position = key("waveform_position"), d.hpf_step = key("hpf_step");
  d.filter_key_track = key("filter_key_track"), d.env_polarity = key("env_polarity"), d.mod_wheel = key("mod_wheel");
  d.filter_lfo = key("filter_lfo"), d.bend_filter_depth = key("bend_filter_depth"), d.vca_mode = key("vca_mode");
  d.lfo_rate = key("lfo_rate"), d.lfo_trigger = key("lfo_trigger"), d.lfo_delay = key("lfo_delay");
  d.chorus_i = key("chorus_i"), d.chorus_ii = key("chorus_ii");
  // A key the table lacks resolves to this index, so these flags separate a missing control from
  // one that reads 0.
  const ControlIndex none = t.no_control();
  d.has_octave = d.octave != none, d.has_glide = d.glide != none, d.has_glide_law = d.glide_law != none;
  d.has_mod_wheel = d.mod_wheel != none, d.has_waveform_position = d.waveform_position != none;
  d.width = shaped_key(i, "width"), d.cutoff = shaped_key(i, "cutoff"), d.resonance = shaped_key(i, "resonance");
  d.env_mod = shaped_key(i, "env_mod"), d.volume = shaped_key(i, "volume"), d.lfo_depth = shaped_key(i, "lfo_depth");
  d.pitch_extent_cents =
      stated_unit_number(stated_quantities_named(i.stated_extras, {"DCO LFO modulation range"}), "cents").value_or(50.0);
  // Left empty when the instance states no range; the renderer then takes the LFO's cutoff depth
  // as octaves directly, so full depth is one octave each way.
  d.cutoff_extent_octaves =
      stated_unit_number(stated_quantities_named(i.stated_extras, {"VCF LFO modulation range"}), "octaves");
  d.absence = oscillator_absence_note(i.tags);
  return d;
}

// The absence note outranks the switches and levels. Its view points into the design's own string,
// so it must not outlive the design.
std::optional<std::string_view> subosc_silence_note(const SubOscillatorDesign& d, const double* values) noexcept {
  if (d.absence) return std::string_view(*d.absence);
  if (read_on(values, d.saw_on) || read_on(values, d.pulse_on)) return std::nullopt;
  if (d.sub && read(values, d.sub_level) > 0.0) return std::nullopt;
  if (d.noise && read(values, d.noise_level) > 0.0) return std::nullopt;
  if (d.second_oscillator && read(values, d.osc2_level) > 0.0) return std::nullopt;
  return kSubOscillatorSilence;
}

void subosc_voice_render(const SubOscillatorDesign& d, const double* values, const VoiceAgeing& age, VoiceRecord& v,
                         std::span<float> left, std::span<float> right) noexcept {
  const double rate = v.sample_rate;
  const bool silent = subosc_silence_note(d, values).has_value();
  const bool stereo = right.size() >= left.size();

  // Block parameters.
  const double bend = read_held(values, d.bend, -1.0, 1.0);
  const double octave = d.has_octave ? std::exp2(std::round(read(values, d.octave))) : 1.0;
  const double transpose = read_on(values, d.transpose) ? 2.0 : 1.0;
  // Bend depth is in semitones, tuning and ageing in cents: full bend with a depth of 2 adds 200
  // cents, a factor of about 1.122. This must precede the glide start, which aims at target_hz.
  v.target_hz = dsp::note_to_hz(v.note) *
                std::exp2((bend * read(values, d.bend_pitch_depth) * 100.0 + read(values, d.tuning) +
                           age.pitch_offset_cents) /
                          1200.0) *
                octave * transpose;
  const double saw = read_on(values, d.saw_on) ? 1.0 : 0.0;
  const double pulse = read_on(values, d.pulse_on) ? 1.0 : 0.0;
  const double sub_level = d.sub ? read_held(values, d.sub_level, 0.0, 1.0) : 0.0;
  const double noise_level = d.noise ? read_held(values, d.noise_level, 0.0, 1.0) : 0.0;
  const double osc2_level = d.second_oscillator ? read_held(values, d.osc2_level, 0.0, 1.0) : 0.0;
  const double osc1_level = d.first_level ? read_held(values, d.osc1_level, 0.0, 1.0) : 1.0;
  // Only ever turns the mix down: saw, pulse and sub all at 1 give 1/3, while a single source at
  // 0.5 keeps its level because the divisor is never below 1.
  const double normaliser = 1.0 / std::max(osc1_level * (saw + pulse) + osc2_level + sub_level + noise_level, 1.0);
  const double osc2_ratio = std::exp2(read_held(values, d.osc2_octave, -2.0, 2.0) +
                                      read_held(values, d.osc2_tune, -100.0, 100.0) / 1200.0);
  const bool osc2_audible = d.second_oscillator && osc2_level > 0.0;
  const double width = clamp_tolerant(tapered_trimmed_value(d.width, values, age), 0.0, 1.0);
  // By hand the width maps 0..1 to a duty of 0.1..0.9. Under the LFO the same control sets the
  // swing around 0.5 instead, up to 0.45 either way.
  const double hand_width = clamp_tolerant(0.1 + 0.8 * width, 0.05, 0.95);
  const double lfo_swing = 0.45 * width;
  const bool pwm_lfo = read_on(values, d.pwm_source);
  double hp = 1.0;
  if (d.highpass) {
    const double step = std::round(read(values, d.hpf_step));
    const int s = step > 3.0 ? 3 : (step > 0.0 ? static_cast<int>(step) : 0);
    // One-pole coefficient: 100 Hz at 48000 Hz gives about 0.987. Step 0 leaves hp at 1, which
    // bypasses the filter in the loop.
    if (s > 0) hp = 1.0 / (dsp::kTwoPi * kHighPassCorners[s] / rate + 1.0);
  }
  const double base_cutoff = shaped_cutoff_hz(d.cutoff, values, age);
  const double key_track = read_held(values, d.filter_key_track, 0.0, 1.0);
  const double resonance = tapered_trimmed_value(d.resonance, values, age) * (1.0 - age.resonance_skew);
  const double env_amount = clamp_tolerant(tapered_trimmed_value(d.env_mod, values, age), 0.0, 1.0);
  const double env_depth = read_on(values, d.env_polarity) ? -5.0 * env_amount : 5.0 * env_amount;
  const double mod_wheel = d.has_mod_wheel ? read_held(values, d.mod_wheel, 0.0, 1.0) : 0.0;
  const double filter_lfo = read_held(values, d.filter_lfo, 0.0, 1.0);
  const double cutoff_bend = 2.0 * bend * read_held(values, d.bend_filter_depth, 0.0, 1.0);
  // The wheel fills the room the filter LFO control leaves, so the sum stays within 1: 0.4 with
  // the wheel at 0.5 gives 0.7. The pitch depth below follows the same rule.
  double lfo_cutoff_depth = filter_lfo + mod_wheel * (1.0 - filter_lfo);
  if (d.cutoff_extent_octaves) lfo_cutoff_depth *= *d.cutoff_extent_octaves;
  double lfo_pitch_depth = 0.0, lfo_inc = 0.0;
  if (d.lfo) {
    const double depth = clamp_tolerant(tapered_trimmed_value(d.lfo_depth, values, age), 0.0, 1.0);
    lfo_pitch_depth = (depth + mod_wheel * (1.0 - depth)) * d.pitch_extent_cents;
    lfo_inc = read(values, d.lfo_rate) / rate;
  }
  const double lfo_delay =
      read_on(values, d.lfo_trigger) ? 0.0 : static_cast<double>(dsp::round_count(seconds(read(values, d.lfo_delay)) * rate));
  const bool gate_mode = read_on(values, d.vca_mode);
  const double volume = tapered_trimmed_value(d.volume, values, age);
  const bool chorus_i = d.chorus && read_on(values, d.chorus_i);
  const bool chorus_ii = d.chorus && read_on(values, d.chorus_ii);
  // Tracking pivots on note 60: note 72 at full tracking opens the cutoff by one octave. It
  // follows the played note, not the gliding pitch.
  const double key_octaves = key_track * (v.note - 60.0) / 12.0;

  // The glide starts on the voice's first block, when the engine began it for a legato note.
  if (v.sample_counter == 0 && v.gliding && d.has_glide) start_glide_law(d, values, v);

  v.osc1.waveform =
      d.second_oscillator && d.has_waveform_position ? read_position(values, d.waveform_position, 0.0, 2.0) : 0;
  v.osc2.waveform = 1;
  v.osc3.waveform = 1;
  v.osc3.pulse_width = 0.5;
  v.osc4.waveform = read_position(values, d.osc2_wave, 0.0, 2.0);

  for (std::size_t i = 0; i < left.size(); ++i) {
    const double n = static_cast<double>(v.sample_counter++);
    if (silent) {
      left[i] = 0.0f;
      if (stereo) right[i] = 0.0f;
      continue;
    }
    glide_sample(v);
    double lfo = 0.0;
    if (d.lfo) {
      v.lfo_phase += lfo_inc;
      if (v.lfo_phase >= 1.0) v.lfo_phase -= std::floor(v.lfo_phase);
      // The fade counts from the voice's first sample: with a delay of 24000 samples, sample 12000
      // gets half the LFO.
      const double fade = lfo_delay > 0.0 ? std::min(n / lfo_delay, 1.0) : 1.0;
      lfo = std::sin(dsp::kTwoPi * v.lfo_phase) * fade;
    }
    double f = v.current_hz * std::exp2(lfo * lfo_pitch_depth / 1200.0);
    if (age.wander_depth_cents > 0.0) f *= ageing_wander_factor(age, n, rate);
    const double pw = pwm_lfo ? clamp_tolerant(0.5 + lfo * lfo_swing, 0.05, 0.95) : hand_width;
    v.osc2.pulse_width = pw;
    v.osc4.pulse_width = pw;
    // These three oscillators step even when switched out, so their phases keep running and a
    // source switched in joins mid-cycle.
    const double a = generic_osc_step(v.osc1, f, rate);
    const double b = generic_osc_step(v.osc2, f, rate);
    const double c = generic_osc_step(v.osc3, f / 2.0, rate);
    // The oscillators run at most at a quarter of the rate (generic_osc_step holds them there).
    const double dd = osc2_audible ? generic_osc_step(v.osc4, f * osc2_ratio, rate) : 0.0;
    const double noise = lcg_white(lcg_next(v.noise_seed));
    double x = normaliser * (osc1_level * ((saw > 0.0 ? a : 0.0) + (pulse > 0.0 ? b : 0.0)) + osc2_level * dd +
                             sub_level * c + noise_level * noise);
    if (hp < 1.0) {
      // The memory tracks the low part of the signal with a one-pole low-pass; subtracting it
      // leaves the high part.
      v.highpass += (1.0 - hp) * (x - v.highpass);
      x = x - v.highpass;
    }
    // Both envelopes advance on each sounding sample, whichever one drives the filter, so neither
    // falls behind the voice.
    const double amp_env = envelope_step(v.envelope);
    const double second = envelope_step(v.envelope2);
    const double filter_env = d.own_filter_envelope ? second : amp_env;
    const double amp_level = gate_mode ? (v.held ? 1.0 : 0.0) : amp_env;
    if (d.filter) {
      // Modulations add in octaves before one exp2: a full positive envelope amount at envelope
      // level 1 adds 5 octaves, 32 times the base cutoff.
      const double cutoff =
          base_cutoff * std::exp2(env_depth * filter_env + lfo_cutoff_depth * lfo + key_octaves + cutoff_bend);
      x = engine_resonance_law(v.filter, x, cutoff, resonance, rate);
    }
    if (d.amplifier) {
      const double gain = volume * amp_level;
      v.last_gain = gain;
      x = ageing_amplified(x, gain, age);
    }
    // Muting here, after the filter, lets oscillators, filter and envelopes run on through a
    // dropout, and the chorus is still stepped with the zero.
    if (ageing_dropout(age, n, rate)) x = 0.0;
    const auto [l, r] = engine_chorus_mod_step(v.chorus, chorus_i, chorus_ii, x, rate);
    // Counted before conversion to the output sample, and once per sample even if both sides
    // exceed full scale.
    if (std::fabs(l) > 1.0 || std::fabs(r) > 1.0) ++v.clip_count;
    left[i] = voice_output_sample(l);
    if (stereo) right[i] = voice_output_sample(r);
  }
}

}  // namespace vesk::engine
