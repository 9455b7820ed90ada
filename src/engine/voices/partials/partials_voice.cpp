/*
 * Renders a voice from four slightly detuned oscillators grouped into two tones, plus a decaying
 * noise burst, through one low-pass and then the optional effects. The design holds control
 * indices resolved beforehand, so the render reads values by index and looks up no names. For each
 * note, start must come before the pitch envelope's time is read, because it wipes that envelope;
 * the render makes the read itself if nobody has. Controls are read once per block, while
 * envelopes, glide and LFO move with each sample.
 */
#include "engine/voices/partials/partials_voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

// The partials' frequency ratios: unison, +7 cents, −7 cents, +12 cents.
constexpr double kRatios[4] = {1.0, 1.004051543955916, 0.9959648048147479, 1.0069555500567189};

// Gives null for a record with no state or another model's state, and the callers here check for
// it.
PartialsState* partials_state(VoiceRecord& v) noexcept { return dynamic_cast<PartialsState*>(v.model_state.get()); }

}  // namespace

PartialsState::PartialsState(double rate) : reverb(engine_reverb_new(rate)) {}

// The reverb is replaced whole, so any tail still sounding in it is lost.
void PartialsState::rate_set(double rate) { reverb = engine_reverb_new(rate); }

void PartialsState::start(double, double) noexcept {
  // The fresh envelope has lost its decay time as well, so the flag below is cleared to have the
  // time read again.
  pitch_envelope = Envelope{};
  pitch_envelope.stage = kEnvelopeAttack;
  pitch_time_read = false;
  engine_reverb_clear(reverb);
  for (OscState& o : partials) o = OscState{};
  // The burst starts at full level and from the same seed for each note, so the raw noise sequence
  // repeats exactly from note to note. The seed must not be zero, since the xorshift would then
  // stay at zero.
  attack_level = 1.0;
  attack_lowpass = 0.0;
  noise = 0x13579bdfu;
}

std::unique_ptr<VoiceModelState> partials_voice_state(double rate) { return std::make_unique<PartialsState>(rate); }

void partials_read_pitch_time(const PartialsDesign& d, const double* values, VoiceRecord& v) noexcept {
  PartialsState* st = partials_state(v);
  if (st == nullptr) return;
  const double t = read(values, d.pitch_env_time);
  // Scaled so that the fall reaches a tenth after t seconds: 0.5 s at 48000 Hz gives 24000 /
  // 2.303, about 10423 samples. A time that is zero, negative, NaN or infinite gives 0.
  st->pitch_envelope.decay_tau = t > 0.0 && std::isfinite(t) ? v.sample_rate * t / std::numbers::ln10 : 0.0;
  st->pitch_time_read = true;
}

PartialsDesign partials_design(const IrInstance& i) {
  PartialsDesign d;
  const ControlTable& t = i.controls;
  d.chorus_tag = has_tag(i, "chorus");
  d.reverb_tag = has_tag(i, "reverb");
  auto key = [&](std::string_view k) { return t.index_of(k); };
  d.joy_bend = key("joy_bend"), d.bend = key("bend"), d.bend_range = key("bend_range"), d.tuning = key("tuning");
  d.pitch_bend = key("pitch_bend"), d.reference_pitch = key("reference_pitch"), d.octave = key("octave");
  d.porta = key("porta"), d.waveform_position = key("waveform_position");
  d.partial[0] = key("partial_1"), d.partial[1] = key("partial_2"), d.partial[2] = key("partial_3");
  d.partial[3] = key("partial_4");
  d.tone_balance = key("tone_balance"), d.upper_level = key("upper_level"), d.lower_level = key("lower_level");
  d.key_mode = key("key_mode"), d.sample_mix = key("sample_mix"), d.filter_key_track = key("filter_key_track");
  d.tone_trim = key("tone_trim"), d.lfo_rate = key("lfo_rate"), d.lfo_depth = key("lfo_depth"), d.mod = key("mod");
  d.lfo_delay = key("lfo_delay"), d.pitch_env_depth = key("pitch_env_depth"), d.pitch_env_time = key("pitch_env_time");
  d.chorus_on = key("chorus_on"), d.chorus_level = key("chorus_level"), d.chorus_rate = key("chorus_rate");
  d.chorus_depth = key("chorus_depth"), d.reverb_on = key("reverb_on"), d.reverb_level = key("reverb_level");
  d.reverb_time = key("reverb_time"), d.joy_mod = key("joy_mod");
  const ControlIndex none = t.no_control();
  // Comparing with the table's no-control index tells a missing control from one that is present
  // but off. The render tests these flags before it reads the matching control.
  d.has_chorus_on = d.chorus_on != none, d.has_reverb_on = d.reverb_on != none, d.has_joy_bend = d.joy_bend != none;
  d.has_joy_mod = d.joy_mod != none, d.has_porta = d.porta != none, d.has_octave = d.octave != none;
  for (int k = 0; k < 4; ++k) d.has_partial[k] = d.partial[k] != none;
  d.width = shaped_key(i, "width"), d.cutoff = shaped_key(i, "cutoff"), d.resonance = shaped_key(i, "resonance");
  d.env_mod = shaped_key(i, "env_mod"), d.volume = shaped_key(i, "volume");
  // Kept as an owned string, because partials_silence_note hands out a view into it; the design
  // must outlive that view.
  d.absence = oscillator_absence_note(i.tags);
  return d;
}

PartialsToneGains partials_tone_gains(double balance, double upper_level, double lower_level, double key_mode,
                                      double note) noexcept {
  // At balance 0.5 both tones are at their full level, and moving away lowers only one of them:
  // 0.25 gives the upper half and leaves the lower whole.
  PartialsToneGains g{std::min(2.0 * balance, 1.0) * upper_level, std::min(2.0 * (1.0 - balance), 1.0) * lower_level};
  // Rounded so that a value between positions picks the nearest. Modes other than 0 and 2 leave
  // both tones sounding.
  const double mode = std::round(key_mode);
  if (mode == 0.0) {
    g.lower = 0.0;
  } else if (mode == 2.0) {
    // Note 60 itself belongs to the upper tone.
    if (note < 60.0) g.upper = 0.0;
    else g.lower = 0.0;
  }
  return g;
}

std::optional<std::string_view> partials_silence_note(const PartialsDesign& d, const double* values) noexcept {
  if (d.absence) return std::string_view(*d.absence);
  // The first partial's key stands for the whole set: a design without it is not reported as
  // switched out.
  if (!d.has_partial[0]) return std::nullopt;
  for (int k = 0; k < 4; ++k)
    if (read_on(values, d.partial[k])) return std::nullopt;
  return kPartialsSilence;
}

void partials_voice_render(const PartialsDesign& d, const double* values, const VoiceAgeing& age, VoiceRecord& v,
                           std::span<float> left, std::span<float> right) noexcept {
  // An empty or shorter right span means mono: the right channel is still worked out, but not
  // stored.
  const bool stereo = right.size() >= left.size();
  PartialsState* st = partials_state(v);
  if (st == nullptr) {
    std::fill(left.begin(), left.end(), 0.0f);
    if (stereo) std::fill(right.begin(), right.end(), 0.0f);
    return;
  }
  const double rate = v.sample_rate;
  // Decided once for the block, so a partial switched on is heard from the next block at the
  // earliest.
  const bool silent = partials_silence_note(d, values).has_value();
  if (!st->pitch_time_read) partials_read_pitch_time(d, values, v);  // a voice the sequencer made

  // Features and block parameters.
  const bool chorus = d.has_chorus_on && read_on(values, d.chorus_on) && d.chorus_tag;
  // Needs the design's tag as well as the switch, so a switch alone does not bring in the effect.
  const bool reverb = d.has_reverb_on && read_on(values, d.reverb_on) && d.reverb_tag;
  const bool joy_bend = d.has_joy_bend && read_on(values, d.joy_bend);
  const bool joy_mod = d.has_joy_mod && read_on(values, d.joy_mod);
  const bool porta = d.has_porta && read_on(values, d.porta);
  const double bend_cents = joy_bend ? read_held(values, d.bend, -1.0, 1.0) * read(values, d.bend_range) * 100.0 : 0.0;
  const double octave = d.has_octave ? std::exp2(std::round(read(values, d.octave))) : 1.0;
  // Note 45 sounds at the reference pitch and note 57 an octave above it. Tuning, pitch bend,
  // joystick bend and ageing are summed in cents before the one conversion.
  v.target_hz = read(values, d.reference_pitch) * std::exp2((v.note - 45.0) / 12.0) *
                std::exp2((read(values, d.tuning) + read(values, d.pitch_bend) + bend_cents + age.pitch_offset_cents) /
                          1200.0) *
                octave;
  const std::uint64_t first_shape = dsp::round_count(read(values, d.waveform_position));
  const double width = clamp_tolerant(tapered_trimmed_value(d.width, values, age), 0.0, 1.0);
  // Width 0 gives 0.1, 0.5 gives 0.5 and 1 gives 0.9, so the pulse never narrows to nothing.
  const double pw = clamp_tolerant(0.1 + 0.8 * width, 0.05, 0.95);
  bool on[4];
  for (std::uint64_t k = 0; k < 4; ++k) {
    // Neighbouring partials take successive waveforms, wrapping after three: a first shape of 1
    // gives 1, 2, 0, 1.
    st->partials[k].waveform = (first_shape + k) % 3;
    st->partials[k].pulse_width = pw;
    on[k] = d.has_partial[k] && read_on(values, d.partial[k]);
  }
  const PartialsToneGains tones =
      partials_tone_gains(read_held(values, d.tone_balance, 0.0, 1.0), read_held(values, d.upper_level, 0.0, 1.0),
                          read_held(values, d.lower_level, 0.0, 1.0), read(values, d.key_mode), v.note);
  const double upper_gain = tones.upper, lower_gain = tones.lower;
  const double sample_mix = read_held(values, d.sample_mix, 0.0, 1.0);
  // Raising the sample mix to 1 lowers the oscillators to 0.4 and brings the burst up to 2.5 times
  // the tones' summed gain, that sum capped at 1. With both tones at zero the burst is silent too.
  const double body_share = 1.0 - 0.6 * sample_mix;
  const double attack_share = sample_mix * std::min(upper_gain + lower_gain, 1.0) * 2.5;
  // The factor per sample that takes the burst to a tenth in 30 ms, which is 1440 samples at 48000
  // Hz.
  const double attack_decay = std::exp(-std::numbers::ln10 / (0.03 * rate));
  // The coefficient of a one-pole low-pass at 3 kHz, about 0.675 at 48000 Hz.
  const double c = std::exp(-dsp::kTwoPi * 3000.0 / rate);
  // Tracking pivots on note 60: at full tracking note 72 doubles the cutoff, and note 60 leaves it
  // alone.
  const double base_cutoff = shaped_cutoff_hz(d.cutoff, values, age) *
                             std::exp2(read_held(values, d.filter_key_track, 0.0, 1.0) * (v.note - 60.0) / 12.0);
  const double q = resonance_law_q(tapered_trimmed_value(d.resonance, values, age) * (1.0 - age.resonance_skew));
  // In octaves, so a full filter envelope can open the cutoff by 32 times.
  const double env_depth = 5.0 * clamp_tolerant(tapered_trimmed_value(d.env_mod, values, age), 0.0, 1.0);
  const double out_gain = tapered_trimmed_value(d.volume, values, age) * read_held(values, d.tone_trim, 0.0, 1.0);
  const double swing =
      joy_mod ? read_held(values, d.lfo_depth, 0.0, 1.0) * read_held(values, d.mod, 0.0, 1.0) * 600.0 : 0.0;
  const double lfo_inc = read(values, d.lfo_rate) / rate;
  const double delay_s = read(values, d.lfo_delay);
  // Whole samples over which the LFO fades in; a delay that is not positive and finite counts as
  // none.
  const double lfo_delay =
      static_cast<double>(dsp::round_count((delay_s > 0.0 && std::isfinite(delay_s) ? delay_s : 0.0) * rate));
  const double pitch_env_depth = read(values, d.pitch_env_depth);
  const double chorus_level = read_held(values, d.chorus_level, 0.0, 1.0);
  const double chorus_rate = read(values, d.chorus_rate);
  const double chorus_depth = read(values, d.chorus_depth);
  const double reverb_level = read_held(values, d.reverb_level, 0.0, 1.0);
  const double reverb_time = read(values, d.reverb_time);

  for (std::size_t i = 0; i < left.size(); ++i) {
    const double n = static_cast<double>(v.sample_counter++);
    // A silent block moves only the sample counter. Envelopes, phases and noise stand still, while
    // the LFO's fade goes on ageing.
    if (silent) {
      left[i] = 0.0f;
      if (stereo) right[i] = 0.0f;
      continue;
    }
    if (porta) linear_glide_step(v);
    else v.current_hz = v.target_hz;
    v.lfo_phase += lfo_inc;
    if (v.lfo_phase >= 1.0) v.lfo_phase -= std::floor(v.lfo_phase);
    // Halfway through the delay the vibrato has half its depth. Without a delay it is full at
    // once, which also avoids dividing by zero.
    const double fade = lfo_delay > 0.0 ? std::min(n / lfo_delay, 1.0) : 1.0;
    const double pitch_env = envelope_step(st->pitch_envelope);
    const double f = v.current_hz * std::exp2((swing * fade * std::sin(dsp::kTwoPi * v.lfo_phase) +
                                               pitch_env_depth * pitch_env) /
                                              1200.0);
    double out[4];
    // All four oscillators step even when switched out, so a partial that comes in mid-note joins
    // with its phase already running.
    for (int k = 0; k < 4; ++k) out[k] = generic_osc_step(st->partials[k], f * kRatios[k], rate);
    // Two halves keep a tone at the level of one oscillator, so switching one of the pair out
    // costs half its peak.
    const double upper = 0.5 * (on[0] ? out[0] : 0.0) + 0.5 * (on[1] ? out[1] : 0.0);
    const double lower = 0.5 * (on[2] ? out[2] : 0.0) + 0.5 * (on[3] ? out[3] : 0.0);
    std::uint32_t x32 = st->noise;
    x32 ^= x32 << 13;
    x32 ^= x32 >> 17;
    x32 ^= x32 << 5;
    st->noise = x32;
    // Spreads the 32-bit value over −1 to 1.
    const double white = 2.0 * static_cast<double>(x32) / 4294967295.0 - 1.0;
    st->attack_lowpass = c * st->attack_lowpass + (1.0 - c) * white;
    // Used before it decays, so the first sample gets the burst at full level.
    const double attack = st->attack_level;
    st->attack_level *= attack_decay;
    const double amp_env = envelope_step(v.envelope);
    const double filter_env = envelope_step(v.envelope2);
    double x = body_share * (upper_gain * upper + lower_gain * lower) + attack_share * attack * st->attack_lowpass;
    // The burst has already been mixed in, so the swept filter shapes it along with the tones.
    x = engine_two_pole_step(v.two_pole, x, base_cutoff * std::exp2(env_depth * filter_env), q, 0.0, rate);
    // Applied ahead of the effects, so the amplitude envelope does not cut off a chorus or reverb
    // tail.
    const double g = out_gain * amp_env;
    v.last_gain = g;
    x = g * x;
    double l = x, r = x;
    if (chorus) {
      const auto [cl, cr] = engine_chorus_step(v.chorus, x, chorus_rate, chorus_depth, rate);
      // The chorus replaces part of the dry signal, 0.25 leaving 0.75 of it, whereas the reverb
      // below is added on top.
      l = (1.0 - chorus_level) * x + chorus_level * cl;
      r = (1.0 - chorus_level) * x + chorus_level * cr;
    }
    if (reverb) {
      // The reverb is fed the mean of both channels, taken after the chorus.
      const auto [rl, rr] = engine_reverb_process(st->reverb, (l + r) * 0.5, reverb_time);
      l += reverb_level * rl;
      r += reverb_level * rr;
    }
    // Counts a frame once even when both channels pass 1, and looks at them before the output
    // conversion.
    if (std::fabs(l) > 1.0 || std::fabs(r) > 1.0) ++v.clip_count;
    left[i] = voice_output_sample(l);
    if (stereo) right[i] = voice_output_sample(r);
  }
}

}  // namespace vesk::engine
