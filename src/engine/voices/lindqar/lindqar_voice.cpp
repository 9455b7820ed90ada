/*
 * Builds a voice from a part, then adds its sound to the buses chunk by chunk until it counts as
 * ended. Setup stores pointers into the shared wave memory, so that memory must be made first.
 * Each rendered sample reads one or two looped waves, steps the envelope, then runs filter, tilt,
 * gain and pan in that order. Release clears the hold and starts the envelope's release; the
 * render and the end test both act on that state.
 */
#include "engine/voices/lindqar/lindqar_voice.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_controls.h"

namespace vesk::engine {
namespace {

// One wave's sample at a read position, and the position moved on by a step, looping over its loop.
double wave_read(const LindqarWave& w, double& position, double step) noexcept {
  const std::size_t count = w.samples.size();
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(position), count - 1);
  // The last sample's neighbour is the loop's first one, so interpolation carries over the seam.
  // With 100 samples and an attack of 60, position 99.5 blends samples 99 and 60.
  const std::size_t j = i + 1 < count ? i + 1 : static_cast<std::size_t>(w.attack);
  const double a = w.samples[i];
  const double value = (a + (position - static_cast<double>(i)) * (w.samples[j] - a)) / 32768.0;
  position += step;
  const double end = static_cast<double>(count), loop = static_cast<double>(w.loop);
  if (!(position < end)) {
    position -= loop;  // a step past the loop's end, at any note on the keyboard
    if (!(position < end)) {
      // A note far above it (a stored step's note is any number) steps over many loops at once:
      // wrapped in one go, and a step past every number starts the loop again.
      const double start = end - loop;
      // With an end of 100 and a loop of 40, position 250 is first cut to 210, then becomes 60 +
      // 30 = 90.
      position = std::isfinite(position) ? start + std::fmod(position - start, loop) : start;
    }
  }
  return value;
}

}  // namespace

LindqarVoice lindqar_voice_setup(std::uint64_t part_index, const LindqarPart& part, const LindqarSettings& s,
                                 std::uint64_t serial, double note, double rate, double velocity) noexcept {
  LindqarVoice v;
  v.envelope = envelope_with_times(part.attack, part.decay, part.sustain, part.release, rate);
  v.wave1 = &lindqar_wave(part.wave1);
  v.wave2 = &lindqar_wave(part.wave2);
  // Each voice pays an equal share: 64 oscillators over 32 voices cost 2. The floor of 1 on the
  // voice count prevents a division by zero.
  const double cost = part.double_mode ? std::round(s.double_oscillators.number / std::max(s.double_voices.number, 1.0))
                                       : std::round(s.single_oscillators.number / std::max(s.single_voices.number, 1.0));
  v.cost = std::max<std::uint64_t>(dsp::round_count(cost), 1);
  v.note = note;
  v.part = part_index;
  v.serial = serial;
  v.pitch = dsp::note_to_hz(note);
  v.velocity = dsp::clamp_tolerant(velocity, 1.0 / 127.0, 1.0);
  v.double_mode = part.double_mode;
  return v;
}

void lindqar_release_voice(LindqarVoice& v) noexcept {
  v.key_held = false;
  envelope_release(v.envelope);
}

void lindqar_render_voice(LindqarVoice& v, const LindqarPart& part, const LindqarControls& c, bool audible,
                          const LindqarBuses& b, std::size_t offset, std::size_t frames, double r, double p0,
                          double p1) noexcept {
  // Bright 0 gives 60 Hz, 0.5 about 1095 Hz and 1 gives 20000 Hz.
  const double cutoff_base = 60.0 * std::pow(1000.0 / 3.0, part.bright);
  const double ratio2 = std::exp2(part.detune2 / 1200.0);
  const double g1 = v.double_mode ? std::cos(part.mix2 * dsp::kPi / 2.0) : 1.0;
  const double g2 = v.double_mode ? std::sin(part.mix2 * dsp::kPi / 2.0) : 0.0;
  const double pan_l = std::cos((part.pan + 1.0) * dsp::kPi / 4.0);
  const double pan_r = std::sin((part.pan + 1.0) * dsp::kPi / 4.0);
  const double kt = 1.0 - std::exp(-dsp::kTwoPi * 800.0 / r);
  const double low_gain = std::exp2(-part.tone), high_gain = std::exp2(part.tone);
  const double softness = c.touch * (1.0 - v.velocity);
  const double pressure_target = v.key_held ? c.aftertouch * c.aftertouch_sens : 0.0;
  const double kp = 1.0 - std::exp(-1.0 / (0.01 * r));
  // An inaudible voice has zero gain but still runs the loop, so its positions, envelope and
  // filters keep moving.
  const double level_gain = audible ? (1.0 - softness) * part.level * 0.95 : 0.0;
  envelope_follow(v.envelope, part.sustain, part.release, r);
  const double top = 0.45 * r;
  const double step_base = 32000.0 / r;
  const double n = static_cast<double>(frames);
  for (std::size_t s = 0; s < frames; ++s) {
    ++v.age;
    const double pitch_now = v.pitch * (p0 + (p1 - p0) * static_cast<double>(s) / n);
    double value = g1 * wave_read(*v.wave1, v.position1, step_base * pitch_now / v.wave1->base_hz);
    if (v.double_mode) value += g2 * wave_read(*v.wave2, v.position2, step_base * (pitch_now * ratio2) / v.wave2->base_hz);
    const double level = envelope_step(v.envelope);
    v.pressure += kp * (pressure_target - v.pressure);
    // The exponent counts octaves. With a base of 500 Hz, softness 0.5, env_amount 0.5, level 1
    // and no pressure it is -1 + 2 = 1, so the cutoff is 1000 Hz.
    const double cutoff = dsp::clamp_tolerant(
        cutoff_base * std::exp2(-2.0 * softness + part.env_amount * 4.0 * level + v.pressure * 3.0), 20.0, top);
    const double y = engine_resonance_law(v.filter, value, cutoff, part.res, r);
    v.tilt += kt * (y - v.tilt);
    double out = (v.pressure * 0.5 + 1.0) * level_gain * level * (low_gain * v.tilt + high_gain * (y - v.tilt));
    // The gain falls from 192/192 to 1/192, then stays at 0, because the counter stops there.
    if (v.fading) {
      out *= static_cast<double>(v.fade_left) / static_cast<double>(kLindqarStealFade);
      if (v.fade_left > 0) --v.fade_left;
    }
    v.last_level = level;
    const std::size_t i = offset + s;
    b.left[i] += static_cast<float>(pan_l * out);
    b.right[i] += static_cast<float>(pan_r * out);
    if (part.fx == 1) b.reverb[i] += static_cast<float>(out);
    else if (part.fx == 2) b.chorus[i] += static_cast<float>(out);
  }
}

bool lindqar_voice_ended(const LindqarVoice& v) noexcept {
  if (v.fading) return v.fade_left == 0;
  // The age test keeps a key that is let go at once from ending while its level is still low.
  return !v.key_held && !(v.envelope.level > 1e-4) && v.age >= 64;
}

}  // namespace vesk::engine
