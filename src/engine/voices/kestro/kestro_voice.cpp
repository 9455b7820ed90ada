/*
 * Turns control values into the sound of one voice. Control names are resolved to indices first,
 * so that reading a set of parameters needs no text. A new voice gets its envelopes, blend
 * position and random pair, and is then rendered sample by sample. Within a sample the LFO comes
 * first, then the blend position from a shared or private vector path, then four wavetable
 * oscillators weighted by it, the ladder filter and the amplifier, whose output is added to both
 * sides.
 */
#include "engine/voices/kestro/kestro_voice.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_controls.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

// Positions of the five vector points on the envelope's own time line; the loops run between the
// second, 0.2, and the fourth, 0.7.
constexpr std::array<double, 5> kPointAt = {0.0, 0.2, 0.45, 0.7, 0.95};

// Maps the upper 24 bits to -1 up to just below 1: 0 gives -1 and 0x80000000 gives 0.
double unit_of(std::uint32_t s) noexcept { return 2.0 * static_cast<double>(s >> 8) / 16777216.0 - 1.0; }

// The LFO's shape at a phase; the random shape reads the voice's pair.
double lfo_shape(std::uint64_t wave, double p, double random) noexcept {
  // For a phase from 0 to 1, shape 0 is a triangle from -1 up to 1 at 0.5 and back, 1 a rising
  // ramp and 2 a square.
  switch (wave) {
    case 0: return 1.0 - 4.0 * std::fabs(p - 0.5);
    case 1: return 2.0 * p - 1.0;
    case 2: return p < 0.5 ? 1.0 : -1.0;
    default: return random;
  }
}

// A table read with linear interpolation between the sample below the phase and the next.
double table_read(const std::array<float, kKestroCycle + 1>& t, double phase) noexcept {
  const double pos = phase * 1024.0;
  // The table's extra last sample lets index 1023 read a neighbour without wrapping. Phase 0.3 is
  // position 307.2, so the result lies 0.2 of the way from sample 307 to 308.
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(pos), 1023);
  const double a = t[i];
  return a + (pos - static_cast<double>(i)) * (static_cast<double>(t[i + 1]) - a);
}

}  // namespace

KestroKeys kestro_keys(const ControlTable& t) {
  KestroKeys k;
  const char* letters[4] = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < 4; ++i) k.osc[i] = kestro_oscillator_keys(t, letters[i]);
  k.feg = prefixed_adsr_keys(t, "feg");
  k.aeg = prefixed_adsr_keys(t, "aeg");
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  k.vec_x = key("vec_x"), k.vec_y = key("vec_y");
  k.vcf_cut = key("vcf_cut"), k.vcf_res = key("vcf_res"), k.vcf_env = key("vcf_env"), k.vcf_key = key("vcf_key");
  k.volume = key("volume"), k.bend = key("bend"), k.bend_range = key("bend_range"), k.mod = key("mod");
  k.tuning = key("tuning");
  for (std::size_t i = 0; i < 5; ++i) {
    k.venv_x[i] = key("venv_x" + std::to_string(i + 1));
    k.venv_y[i] = key("venv_y" + std::to_string(i + 1));
  }
  k.venv_rate = key("venv_rate"), k.venv_depth = key("venv_depth"), k.venv_dir = key("venv_dir");
  k.venv_mode = key("venv_mode"), k.venv_loop = key("venv_loop"), k.venv_hold = key("venv_hold");
  k.lfo_wave = key("lfo_wave"), k.lfo_rate = key("lfo_rate"), k.lfo_depth = key("lfo_depth");
  k.lfo_delay = key("lfo_delay"), k.lfo_pitch = key("lfo_pitch"), k.lfo_filter = key("lfo_filter");
  k.lfo_vec = key("lfo_vec"), k.chorus_on = key("chorus_on"), k.voice_mode = key("voice_mode");
  return k;
}

KestroParams kestro_read_controls(const KestroKeys& k, const double* v) noexcept {
  KestroParams p;
  for (std::size_t i = 0; i < 4; ++i) p.osc[i] = kestro_read_oscillator(k.osc[i], v);
  p.feg = read_prefixed_adsr(k.feg, v);
  p.aeg = read_prefixed_adsr(k.aeg, v);
  p.vec_x = read_held(v, k.vec_x, 0.0, 1.0);
  p.vec_y = read_held(v, k.vec_y, 0.0, 1.0);
  p.vcf_cut = read(v, k.vcf_cut);
  p.vcf_res = read_held(v, k.vcf_res, 0.0, 1.0);
  p.vcf_env = read_held(v, k.vcf_env, 0.0, 1.0);
  p.vcf_key = read_held(v, k.vcf_key, 0.0, 1.0);
  p.volume = read_held(v, k.volume, 0.0, 1.0);
  p.bend = read_held(v, k.bend, -1.0, 1.0);
  p.bend_range = read(v, k.bend_range);
  p.mod = read_held(v, k.mod, 0.0, 1.0);
  p.tuning = read(v, k.tuning);
  for (std::size_t i = 0; i < 5; ++i) {
    p.vector.x[i] = read_held(v, k.venv_x[i], 0.0, 1.0);
    p.vector.y[i] = read_held(v, k.venv_y[i], 0.0, 1.0);
  }
  // The floor keeps the vector step finite and small: at 44100 Hz it is at most about 0.023, far
  // less than the loop length of 0.5, so a single wrap or reflection per step is enough.
  p.vector.rate = std::fmax(read(v, k.venv_rate), 0.001);
  p.vector.depth = read_held(v, k.venv_depth, 0.0, 1.0);
  p.vector.direction = read_position(v, k.venv_dir, 0.0, 2.0);
  p.vector.mode = read_position(v, k.venv_mode, 0.0, 2.0);
  p.vector.loop = read_on(v, k.venv_loop);
  p.vector.hold = read_on(v, k.venv_hold);
  p.lfo_wave = read_position(v, k.lfo_wave, 0.0, 3.0);
  p.lfo_rate = read(v, k.lfo_rate);
  p.lfo_depth = read_held(v, k.lfo_depth, 0.0, 1.0);
  p.lfo_delay = read(v, k.lfo_delay);
  p.lfo_pitch = read_on(v, k.lfo_pitch);
  p.lfo_filter = read_on(v, k.lfo_filter);
  p.lfo_vec = read_on(v, k.lfo_vec);
  p.chorus_on = read_on(v, k.chorus_on);
  p.mono = read_position(v, k.voice_mode, 0.0, 1.0) == 1;
  return p;
}

// Moves the position by one step and returns the interpolated point. The order of the tests is a
// ranking: hold beats release, and release beats looping, so a released envelope leaves its loop
// and runs on to the last point at 0.95.
std::pair<double, double> kestro_vector_step(KestroVector& v, const KestroVectorParams& p, double step) noexcept {
  if (p.hold) {
    // the position stands
  } else if (v.released) {
    v.t = std::fmin(v.t + step, 0.95);
    v.direction = 1.0;
  } else if (!p.loop) {
    // Toward the third point from either side, stopping on it.
    v.t = v.t < 0.45 ? std::fmin(v.t + step, 0.45) : std::fmax(v.t - step, 0.45);
    v.direction = 1.0;
  } else if (p.direction == 0) {
    v.t += step;
    // The overshoot is carried over, so the loop keeps its length: 0.71 becomes 0.21.
    if (v.t >= 0.7) v.t = v.t - 0.7 + 0.2;
  } else if (p.direction == 1) {
    // Runs forward once from the start to 0.2, then jumps to 0.7 and loops backward from there
    // down to 0.2.
    if (v.direction > 0.0) {
      v.t += step;
      if (v.t >= 0.2) {
        v.direction = -1.0;
        v.t = 0.7;
      }
    } else {
      v.t -= step;
      if (v.t <= 0.2) v.t = v.t - 0.2 + 0.7;
    }
  } else {
    // Swings between 0.2 and 0.7, mirroring the overshoot at each end: 0.72 turns into 0.68 and
    // 0.19 into 0.21.
    v.t += step * v.direction;
    if (v.direction > 0.0 && v.t >= 0.7) {
      v.t = 0.7 - (v.t - 0.7);
      v.direction = -1.0;
    } else if (v.direction < 0.0 && v.t <= 0.2) {
      v.t = 0.2 + (0.2 - v.t);
      v.direction = 1.0;
    }
  }
  const double t = clamp_tolerant(v.t, 0.0, 0.95);
  std::size_t s = 0;
  while (s < 3 && t > kPointAt[s + 1]) ++s;
  // s stops at 3, so s + 1 is at most the last point. Position 0.3 lies in segment 1 with f = 0.1
  // / 0.25 = 0.4, and exactly 0.45 gives f = 1, the third point itself.
  const double f = (t - kPointAt[s]) / (kPointAt[s + 1] - kPointAt[s]);
  return {p.x[s] + (p.x[s + 1] - p.x[s]) * f, p.y[s] + (p.y[s + 1] - p.y[s]) * f};
}

KestroVoice kestro_voice_new(const KestroParams& p, double note, std::uint64_t serial, std::uint64_t slot,
                             double rate) noexcept {
  KestroVoice v;
  v.filter_env = envelope_with_times(p.feg.attack, p.feg.decay, p.feg.sustain, p.feg.release, rate);
  v.amp_env = envelope_with_times(p.aeg.attack, p.aeg.decay, p.aeg.sustain, p.aeg.release, rate);
  v.note = note;
  v.serial = serial;
  v.slot = slot;
  v.rate = rate;
  // Starting on the joystick's position means the smoothing in the render has no glide to make
  // from an unrelated corner.
  v.x = p.vec_x;
  v.y = p.vec_y;
  v.weight = {(1.0 - v.x) * v.y, v.x * v.y, (1.0 - v.x) * (1.0 - v.y), v.x * (1.0 - v.y)};
  const double rounded = std::round(note);
  // A note that is not finite gets key 0, because converting it to an integer is undefined; going
  // through a signed type lets negative notes wrap in a defined way.
  const std::uint32_t key = std::isfinite(rounded) ? static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded)) : 0u;
  // The serial is mixed in so that the same key struck again gets another random pair, while the
  // same sequence of notes repeats exactly.
  const std::uint32_t u0 = (key * 0x9E3779B1u) ^ ((static_cast<std::uint32_t>(serial) * 0x9E37u) ^ 0x6D2B79F5u);
  const std::uint32_t u = u0 * 1664525u + 1013904223u;
  const std::uint32_t w = u * 1664525u + 1013904223u;
  v.r1 = unit_of(u);
  v.r2 = unit_of(w);
  v.generator = w;
  return v;
}

KestroPan kestro_pan(std::uint64_t slot, std::uint64_t limit) noexcept {
  // At least 2, so n - 1 cannot be zero. With a limit of 8, slot 0 sits at -0.7, slot 4 at 0.1 and
  // slot 7 at 0.7.
  const double n = static_cast<double>(std::max<std::uint64_t>(limit, 2));
  const double p = -0.7 + 1.4 * std::fmin(static_cast<double>(slot) / (n - 1.0), 1.0);
  const double theta = (dsp::kPi / 4.0) * (1.0 + p);
  // Constant power: the squares of both gains add up to 2, and the centre would give 1 on each
  // side.
  return {std::sqrt(2.0) * std::cos(theta), std::sqrt(2.0) * std::sin(theta)};
}

// Adds to the sides instead of overwriting them, so the caller clears them first; right, and the
// paths when given, must be at least as long as left.
void kestro_render_voice(KestroVoice& v, const KestroParams& p, const std::array<const KestroWaveSet*, 4>& waves,
                         std::span<const double> path_x, std::span<const double> path_y, std::span<float> left,
                         std::span<float> right, KestroPan pan) noexcept {
  const double rate = v.rate;
  const double hz = dsp::note_to_hz(v.note + p.bend * p.bend_range + p.tuning / 100.0);
  std::array<double, 4> ratio;
  for (std::size_t k = 0; k < 4; ++k) ratio[k] = std::exp2(p.osc[k].coarse / 12.0 + p.osc[k].fine / 1200.0);
  const double amount = clamp_tolerant(p.lfo_depth + p.mod, 0.0, 1.0);
  const double k = 4.05 * p.vcf_res;
  // Smoothing factor of a 5 ms time constant: at 44100 Hz it is about 0.9955, so the blend
  // position covers about 0.45 percent of its remaining way per sample.
  const double c = std::exp(-1.0 / (0.005 * rate));
  envelope_follow(v.filter_env, p.feg.sustain, p.feg.release, rate);
  envelope_follow(v.amp_env, p.aeg.sustain, p.aeg.release, rate);
  const double vector_step = 1.0 / (rate * p.vector.rate);
  const double top = 0.45 * rate;
  // The last factor rises with resonance, from 1 to 3.025, to make up for the level a ladder loses
  // as its feedback grows.
  const double gain = 1.4 * p.volume * p.volume * (1.0 + k / 2.0);
  const bool shared_path = !path_x.empty();

  for (std::size_t i = 0; i < left.size(); ++i) {
    ++v.samples;
    v.lfo_phase += p.lfo_rate / rate;
    if (v.lfo_phase >= 1.0) {
      v.lfo_phase -= 1.0;
      // The random pair changes only when the LFO wraps, which holds each value for a full cycle.
      const std::uint32_t s1 = lcg_next(v.generator);
      const std::uint32_t s2 = lcg_next(v.generator);
      v.r1 = unit_of(s1);
      v.r2 = unit_of(s2);
    }
    // The LFO fades in over the delay: with 2 seconds it has reached half its strength after 1. A
    // delay of 0 skips the division.
    const double fade =
        p.lfo_delay > 0.0 ? std::fmin(static_cast<double>(v.samples) / (rate * p.lfo_delay), 1.0) : 1.0;
    // The second axis runs a quarter cycle behind the first, so the LFO moves the blend position
    // around a loop and not along a line.
    const double q = dsp::frac(v.lfo_phase + 0.75);
    const double lfo_a = lfo_shape(p.lfo_wave, v.lfo_phase, v.r1) * fade * amount;
    const double lfo_b = lfo_shape(p.lfo_wave, q, v.r2) * fade * amount;
    const double pitch = p.lfo_pitch ? std::exp2(2.0 * lfo_a / 12.0) : 1.0;

    double px, py;
    if (shared_path) {
      px = path_x[i];
      py = path_y[i];
    } else {
      std::tie(px, py) = kestro_vector_step(v.vector, p.vector, vector_step);
    }
    // Depth blends from the joystick to the path: joystick 0.2, path 0.8 and depth 0.5 give 0.5.
    double tx = p.vec_x + (px - p.vec_x) * p.vector.depth;
    double ty = p.vec_y + (py - p.vec_y) * p.vector.depth;
    if (p.lfo_vec) {
      tx += 0.25 * lfo_a;
      ty += 0.25 * lfo_b;
    }
    tx = clamp_tolerant(tx, 0.0, 1.0);
    ty = clamp_tolerant(ty, 0.0, 1.0);
    v.x += (tx - v.x) * (1.0 - c);
    v.y += (ty - v.y) * (1.0 - c);
    v.weight = {(1.0 - v.x) * v.y, v.x * v.y, (1.0 - v.x) * (1.0 - v.y), v.x * (1.0 - v.y)};

    double sum = 0.0;
    for (std::size_t o = 0; o < 4; ++o) {
      // The four weights add up to 1, so their square roots keep the summed power even across the
      // square: each is 0.5 at the centre.
      const double amplitude = p.osc[o].level * std::sqrt(std::fmax(v.weight[o], 0.0));
      const double f = hz * pitch * ratio[o];
      if (amplitude > 0.0) {
        // Passes how many whole harmonics fit below 0.45 of the rate: 440 Hz at 44100 gives 45.
        // The floor of 1 Hz prevents a division by zero.
        const std::size_t m = kestro_table_for(std::floor(top / std::fmax(f, 1.0)));
        sum += amplitude * table_read(waves[o]->tables[m], v.phase[o]);
      }
      // The phase advances for a silent oscillator too, so it comes back in step with the others.
      v.phase[o] += f / rate;
      v.phase[o] -= std::floor(v.phase[o]);
    }

    const double fenv = envelope_step(v.filter_env);
    const double lfo_octaves = p.lfo_filter ? 2.0 * lfo_a : 0.0;
    // All modulation adds up in octaves: a cutoff of 500 Hz with vcf_env 0.5 and the envelope at 1
    // rises 2.5 octaves to about 2828 Hz. The upper limit keeps the tangent's argument below a
    // quarter turn, where it would blow up.
    const double cutoff = clamp_tolerant(
        p.vcf_cut * std::exp2(lfo_octaves + p.vcf_key * (v.note - 60.0) / 12.0 + 5.0 * p.vcf_env * fenv), 20.0, top);
    const LadderOutputs y = ladder_step(v.ladder, 0.4 * sum, std::tan(dsp::kPi * cutoff / rate), k);
    // Kept in the voice because the engine's render reads it afterwards to decide whether a
    // released voice has finished.
    v.amp_level = envelope_step(v.amp_env);
    const double out = gain * y.y4 / 0.4 * v.amp_level;
    left[i] += static_cast<float>(pan.left * out);
    right[i] += static_cast<float>(pan.right * out);
  }
}

}  // namespace vesk::engine
