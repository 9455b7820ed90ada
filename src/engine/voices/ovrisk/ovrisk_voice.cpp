/*
 * Renders one voice's block of mono samples, with the phases, the echo line and the last output
 * kept in the voice's state between blocks. A note's start clears that state; the render then
 * reads the controls once per block and runs oscillator, filter, envelope and echo for each
 * sample, in that order. A release under HOLD and a restrike only set flags, which the next render
 * takes up. The echo line gets its room outside the render, which works within the length it
 * finds.
 */
#include "engine/voices/ovrisk/ovrisk_voice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

constexpr double kSecondSaw = 1.004051543955916;  // 2^(7/1200): the second saw's detune
constexpr double kTanh18 = 0.9468060128462683;    // tanh(1.8): the tape saturation's make-up

enum Mode : std::uint64_t { kSynth = 0, kDrum = 1, kTape = 2, kMixer = 3 };

double advance(double phase, double step) noexcept {
  phase += step;
  return phase >= 1.0 ? phase - std::floor(phase) : phase;
}

}  // namespace

std::size_t OvriskVoiceState::echo_samples(double rate) noexcept {
  // fmax turns a NaN rate into 8000 too. At 44100 Hz the line is 14553 samples long, and the floor
  // gives 2640.
  return static_cast<std::size_t>(std::max<std::uint64_t>(dsp::round_count(0.33 * std::fmax(rate, 8000.0)), 1));
}

OvriskVoiceState::OvriskVoiceState(double rate) {
  // Room for 192 kHz (63360 samples) is taken even at lower rates, so a later start at any rate up
  // to that fits without allocating.
  echo_line.reserve(std::max(echo_samples(rate), echo_samples(192000.0)));
  echo_line.assign(echo_samples(rate), 0.0f);
}

void OvriskVoiceState::start(double, double rate) noexcept {
  // Capped at the capacity, because a longer assign would allocate here; with too little room the
  // echo comes sooner instead.
  echo_line.assign(std::min(echo_samples(rate), echo_line.capacity()), 0.0f);
  osc_phase = saw2_phase = lfo_phase = wow_phase = flutter_phase = 0.0;
  hit_samples = 0;
  echo_index = 0;
  // Zeroed so that the rear patch does not feed the previous note's last sample into this one.
  last_output = 0.0;
  restrike = false;
  hold_latch = false;
}

// A move to a faster rate than the voices were made for: the notes there still need their whole
// third of a second, and a note must not grow the line on the audio thread.
void OvriskVoiceState::rate_set(double rate) { echo_line.reserve(echo_samples(rate)); }

// The HOLD control keeps a released key's voice sounding: the release only latches it.
bool OvriskVoiceState::keeps_held(const GenericReads& r) noexcept {
  // The negated comparison makes a NaN control count as off.
  if (!(r.value(GenericKey::Hold) >= 0.5)) return false;
  // The latch is what lets the render release this voice later, in the first block that finds HOLD
  // off.
  hold_latch = true;
  return true;
}

// Equal steps of the control multiply the time equally: 0.5 gives 0.002 × √2000, about 0.089 s.
double ovrisk_env_seconds(double env) noexcept { return 0.002 * std::pow(2000.0, clamp_tolerant(env, 0.0, 1.0)); }

// A hit starts at factor 8, three octaves up, and is down to about 3.6 after 0.03 s.
double ovrisk_drum_pitch(double t) noexcept { return 1.0 + 7.0 * std::exp(-t / 0.03); }

double ovrisk_input_gain(bool ext_patch, bool mic, bool line) noexcept {
  if (!ext_patch) return 0.0;
  return mic ? 6.0 : (line ? 1.0 : 0.0);
}

// The halves meet at a pure saw, so crossing 0.5 makes no jump. Shape 0.75 gives saw and square
// half each, with the second saw at 0.25.
OvriskMorph ovrisk_morph(double shape) noexcept {
  OvriskMorph m;
  const bool lower_half = shape <= 0.5;
  m.wave_a = lower_half ? 0 : 3;
  m.wave_b = lower_half ? 3 : 4;
  m.share_b = lower_half ? 2.0 * shape : 2.0 * (shape - 0.5);
  m.share_a = 1.0 - m.share_b;
  m.second_saw = std::max(2.0 * shape - 1.0, 0.0) / 2.0;
  return m;
}

OvriskKeys ovrisk_keys(const IrInstance& i) {
  const ControlTable& t = i.controls;
  auto key = [&](std::string_view k) { return t.index_of(k); };
  return {key("hold"),  key("mode"),       key("shape"),  key("mod"),      key("env"),
          key("filter"), key("fx"),        key("volume"), key("tape_speed"), key("oct_up"),
          key("oct_down"), key("tuning"),  key("ext_patch"), key("mic"),   key("line")};
}

void ovrisk_voice_render(const OvriskKeys& k, const double* values, VoiceRecord& v, std::span<float> out) noexcept {
  auto* s = dynamic_cast<OvriskVoiceState*>(v.model_state.get());
  // The empty check matters as much as the null one: the echo index is later taken modulo the
  // line's length.
  if (s == nullptr || s->echo_line.empty()) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const double rate = v.sample_rate;
  // A restrike resets only the hit clock, which drives the drum's pitch fall and decay; the phases
  // and the echo run on.
  if (v.sample_counter == 0 || s->restrike) {
    s->hit_samples = 0;
    s->restrike = false;
  }
  // HOLD let go: the latched note is released now.
  if (s->hold_latch && !read_on(values, k.hold)) {
    s->hold_latch = false;
    v.held = false;
    envelope_release(v.envelope);
  }
  const std::uint64_t mode = read_position(values, k.mode, 0.0, 3.0);
  const double shape = read_held(values, k.shape, 0.0, 1.0);
  const double mod = read_held(values, k.mod, 0.0, 1.0);
  const double env_time = ovrisk_env_seconds(read(values, k.env));
  const double filter_hz = 20.0 * std::pow(1000.0, read_held(values, k.filter, 0.0, 1.0));
  // Mixer mode takes the echo out of the output only. The line is still written, so its repeats
  // are there when the mode changes.
  const double fx = mode == kMixer ? 0.0 : read_held(values, k.fx, 0.0, 1.0);
  const double volume = read_held(values, k.volume, 0.0, 1.0);
  const double speed = read_held(values, k.tape_speed, 0.0, 1.0);
  const double up = read_on(values, k.oct_up) ? 1.0 : 0.0;
  const double down = read_on(values, k.oct_down) ? 1.0 : 0.0;
  // Tape speed shifts the pitch by up to an octave either way, with 0.5 neutral; both octave
  // switches together cancel out.
  v.target_hz =
      dsp::note_to_hz(v.note) * std::exp2(2.0 * (speed - 0.5) + up - down + read(values, k.tuning) / 1200.0);
  v.envelope.sustain = 1.0;
  const double release_s = mode == kDrum ? std::max(env_time, 0.05) : env_time;
  // A time constant in samples that makes an exponential fall reach a tenth in release_s: 0.1 s at
  // 48000 Hz gives 4800 / 2.303, about 2085.
  v.envelope.release_tau =
      release_s > 0.0 && std::isfinite(release_s) ? rate * release_s / std::numbers::ln10 : 0.0;
  envelope_give_release(v.envelope, v.held);
  // The microphone and the line are read only while the rear patch is in.
  const bool ext = read_on(values, k.ext_patch);
  const bool mic = ext && read_on(values, k.mic);
  const double gain_in = ovrisk_input_gain(ext, mic, ext && !mic && read_on(values, k.line));
  const OvriskMorph morph = ovrisk_morph(shape);
  const double lfo_step = 5.5 / rate, wow_step = 0.6 / rate, flutter_step = 7.0 / rate;
  const double drum_decay = std::max(env_time, 0.01);
  const std::size_t line_length = s->echo_line.size();

  for (float& sample : out) {
    ++v.sample_counter;
    // Taken before the count moves on, so the first sample of a hit has t = 0 and the full pitch
    // factor.
    const double t = static_cast<double>(s->hit_samples) / rate;
    ++s->hit_samples;
    s->lfo_phase = advance(s->lfo_phase, lfo_step);
    const double m = mod * std::sin(dsp::kTwoPi * s->lfo_phase);
    double cents = 30.0 * m;
    double pitch = 1.0;
    if (mode == kTape) {
      s->wow_phase = advance(s->wow_phase, wow_step);
      s->flutter_phase = advance(s->flutter_phase, flutter_step);
      cents += 8.0 * std::sin(dsp::kTwoPi * s->wow_phase) + 3.0 * std::sin(dsp::kTwoPi * s->flutter_phase);
    } else if (mode == kDrum) {
      pitch = ovrisk_drum_pitch(t);
    }
    // Held to half a cycle per sample, the highest frequency the rate can carry.
    const double inc = clamp_tolerant(pitch * v.target_hz * std::exp2(cents / 1200.0) / rate, 0.0, 0.5);
    double x = morph.share_a * engine_polyblep_step(morph.wave_a, s->osc_phase, inc) +
               morph.share_b * engine_polyblep_step(morph.wave_b, s->osc_phase, inc);
    s->osc_phase = advance(s->osc_phase, inc);
    if (morph.second_saw > 0.0) {
      const double inc2 = clamp_tolerant(inc * kSecondSaw, 0.0, 0.5);
      // Dividing by the summed weights keeps the peak from growing as the second saw joins; at
      // shape 1 the weights are 1 and 0.5 over 1.5.
      x = (x + morph.second_saw * engine_polyblep_step(3, s->saw2_phase, inc2)) / (1.0 + morph.second_saw);
      s->saw2_phase = advance(s->saw2_phase, inc2);
    }
    if (mode == kDrum) {
      const double w = lcg_white(lcg_next(v.noise_seed));
      x = (1.0 - 0.6 * shape) * x + 0.6 * shape * w;
    }
    const double cutoff = clamp_tolerant(filter_hz * std::exp2(2.0 * m), 20.0, 0.45 * rate);
    // The output comes back one sample late, and tanh bounds what enters the filter even at a gain
    // of 6.
    if (gain_in > 0.0) x = std::tanh(x + gain_in * s->last_output);
    const double y = engine_resonance_law(v.filter, x, cutoff, 0.15, rate);
    const double e = envelope_step(v.envelope);
    double level = mode == kDrum ? y * volume * e * std::exp(-t / drum_decay) * 0.8 : y * volume * e * 0.8;
    // The division brings a level of 1 back to 1, while quiet levels rise by about 1.9 times.
    if (mode == kTape) level = std::tanh(1.8 * level) / kTanh18;
    // Read before the slot is overwritten, so this is the sample from one full line length ago.
    // Writing back 0.45 of it makes the repeats fall as 1, 0.45, 0.2.
    const double o = s->echo_line[s->echo_index];
    s->echo_line[s->echo_index] = static_cast<float>(level + 0.45 * o);
    s->echo_index = (s->echo_index + 1) % line_length;
    const double result = level + fx * o;
    if (std::fabs(result) > 1.0) ++v.clip_count;
    // A NaN must not stay in last_output, where the rear patch would feed it into the next sample.
    // It is not counted as a clip, since its comparison with 1 is false.
    s->last_output = std::isnan(result) ? 0.0 : clamp_tolerant(result, -1.0, 1.0);
    sample = static_cast<float>(s->last_output);
  }
}

}  // namespace vesk::engine
