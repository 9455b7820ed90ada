/*
 * Computes the Fennok's voices one sample at a time. Control names become indices once in
 * fennok_keys, fennok_read_controls turns the values into bounded parameters, and fennok_block
 * derives what stays constant while those parameters and the rate do. fennok_voice_step then
 * advances glide, envelopes and LFOs, runs the oscillators, filters and saturation, and adds the
 * panned result to the caller's left and right. The tables of both selected waves have to be built
 * by fennok_build_wave before a step reads them. Whatever lasts between samples lives in the
 * voice, so voices do not affect each other.
 */
#include "engine/voices/fennok/fennok_voice.h"

#include <cmath>
#include <numbers>
#include <string>

#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

constexpr double kL = 9.965784284662087;  // log2(1000): the cutoff's span in octaves
// Makes envelope times mean the time to a tenth: exp(-ln10 / (r * T)) applied r * T times leaves
// 0.1 of the distance.
constexpr double kLn10 = std::numbers::ln10;

// Keeps the upper 24 bits and maps them to -1 up to just under 1: 0 gives -1, 0x80000000 gives 0.
double unit_signed(std::uint32_t s) noexcept { return static_cast<double>(s >> 8) * (1.0 / 8388608.0) - 1.0; }

// One envelope step (1 attack, 2 decay, 3 sustain with its time slope, 4 release).
void envelope_step(double& level, std::uint8_t& stage, const FennokEnvelope& e, double r) noexcept {
  const double s = e.sustain;
  switch (stage) {
    case 1:
      // A straight climb from the current level. The 0.5 ms floor keeps a zero attack from
      // dividing by 0; at 48000 it makes 24 steps.
      level += 1.0 / (r * std::fmax(e.attack, 0.0005));
      if (level >= 1.0) {
        level = 1.0;
        stage = 2;
      }
      break;
    case 2: {
      const double c = std::exp(-kLn10 / (r * std::fmax(e.decay, 0.001)));
      level = s + (level - s) * c;
      // Decay ends a tenth of the way from the sustain, which from full level takes the decay
      // time: with sustain 0.5 the stage changes at 0.55, and stage 3 covers the rest.
      if (std::fabs(level - s) <= 0.1 * std::fmax(1.0 - s, 0.001)) stage = 3;
      break;
    }
    case 3: {
      const double t = e.sustain_time;
      if (std::fabs(t) <= 1e-6) {
        // Still closing in on the sustain rather than fixed to it, so a sustain control moved
        // under a held key is followed smoothly.
        level = s + (level - s) * std::exp(-kLn10 / (r * std::fmax(e.decay, 0.001)));
      } else {
        // A full sweep between 0 and 1 lasts 20 * (1 - |t|) + 0.05 seconds: 10.05 s at t = 0.5,
        // 0.05 s at either end.
        const double step = 1.0 / (r * (20.0 * (1.0 - std::fmin(std::fabs(t), 1.0)) + 0.05));
        if (t > 0.0) {
          level = std::fmin(level + step, 1.0);
        } else {
          level -= step;
          if (level <= 0.0) {
            level = 0.0;
            // The envelope is over though the key may still be down; only a new strike starts it
            // again.
            stage = 0;
          }
        }
      }
      break;
    }
    case 4:
      level *= std::exp(-kLn10 / (r * std::fmax(e.release, 0.001)));
      // An exponential fall never reaches 0, so it is cut here. From full level that takes four
      // release times, a factor of ten in each.
      if (level < 1e-4) {
        level = 0.0;
        stage = 0;
      }
      break;
    default: level = 0.0; break;
  }
}

double lfo_step(FennokLfo& l, double rate_hz, std::uint64_t shape, double r) noexcept {
  l.phase += std::fmax(rate_hz, 0.0) / r;
  if (l.phase >= 1.0) {
    // A new random target is drawn once per cycle whatever the shape, so switching to a random
    // shape finds both values ready.
    l.phase -= std::floor(l.phase);
    l.prev = l.cur;
    l.cur = unit_signed(lcg_next(l.rng));
  }
  const double p = l.phase;
  switch (shape) {
    case 0: return std::sin(dsp::kTwoPi * p);
    case 1: return 1.0 - 4.0 * std::fabs(p - 0.5);
    case 2: return 1.0 - 2.0 * p;
    case 3: return p < 0.5 ? 1.0 : -1.0;
    case 4: return l.cur;
    // Slides in a straight line from the previous random value to the current one, reaching it as
    // the cycle ends, so there is no jump at the wrap.
    default: return l.prev + p * (l.cur - l.prev);
  }
}

// The oscillator's morph: a saw at 0, toward the pulse on the right, toward the wave on the left.
double oscillator(double phase, double inc, double shape, double pw, const std::array<float, kFennokCycle>& wave) noexcept {
  const double saw = engine_polyblep_pulse(1, phase, inc, 0.5);
  // The pulse narrows from 0.5 at pw 0 to 0.02 at pw 1, never to nothing.
  if (shape >= 0.0) return (1.0 - shape) * saw + shape * engine_polyblep_pulse(2, phase, inc, 0.5 - 0.48 * pw);
  // Shape is negative here, so subtracting adds the wave: -0.25 gives 0.75 saw + 0.25 wave.
  return (1.0 + shape) * saw - shape * fennok_wave_lookup(wave, phase);
}

double mode_output(const TwoPoleOutputs& o, std::uint64_t mode) noexcept {
  switch (mode) {
    case 0: return o.low;
    case 1: return o.high;
    case 2: return o.band;
    // Low plus high leaves out the band between them, which is the band-stop.
    default: return o.low + o.high;
  }
}

double saturate(double y, std::uint64_t kind) noexcept {
  switch (kind) {
    case 0: return y;
    // Dividing by the tanh of the drive keeps an input of 1 at 1 for each drive, while quieter
    // input comes out louder.
    case 1: return std::tanh(1.2 * y) / std::tanh(1.2);
    case 2: return std::tanh(2.0 * y) / std::tanh(2.0);
    case 3: return std::tanh(4.0 * y) / std::tanh(4.0);
    case 4: return clamp_tolerant(3.0 * y, -1.0, 1.0);
    // Rounds to steps of 1/8 within -1..1: 0.3 becomes 2.4, then 2, then 0.25.
    default: return std::round(8.0 * clamp_tolerant(y, -1.0, 1.0)) / 8.0;
  }
}

// Advances a phase within 0..1 and returns 1 on the sample where it starts a new cycle, which is
// what oscillator sync listens for.
double wrap_up(double& phase, double inc) noexcept {
  phase += inc;
  const bool wrapped = phase >= 1.0;
  if (wrapped) phase -= std::floor(phase);
  return wrapped ? 1.0 : 0.0;
}

}  // namespace

FennokKeys fennok_keys(const ControlTable& t) {
  FennokKeys k;
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  k.volume = key("volume"), k.pan = key("pan"), k.tuning = key("tuning"), k.transpose = key("transpose");
  k.bend = key("bend"), k.bend_range = key("bend_range"), k.glide = key("glide"), k.key_mode = key("key_mode");
  k.twin_mode = key("twin_mode"), k.twin_detune = key("twin_detune"), k.twin_spread = key("twin_spread");
  k.hold = key("hold"), k.voices = key("voices"), k.punch = key("punch");
  k.osc1 = fennok_oscillator_keys(t, 1);
  k.osc2 = fennok_oscillator_keys(t, 2);
  k.osc2_detune = key("osc2_detune"), k.osc2_fm = key("osc2_fm"), k.osc1_fm = key("osc1_fm");
  k.osc2_sync = key("osc2_sync"), k.osc2_env = key("osc2_env"), k.osc2_fm_env = key("osc2_fm_env");
  k.osc_sub_shape = key("osc_sub_shape"), k.osc_sub_level = key("osc_sub_level"), k.noise_level = key("noise_level");
  k.osc_balance = key("osc_balance"), k.osc_volume = key("osc_volume");
  k.filter_cutoff = key("filter_cutoff"), k.filter_cutoff_2 = key("filter_cutoff_2");
  k.filter1 = fennok_filter_keys(t, 1);
  k.filter2 = fennok_filter_keys(t, 2);
  k.filter_balance = key("filter_balance"), k.filter_routing = key("filter_routing");
  k.filter_saturation = key("filter_saturation");
  k.env1 = fennok_envelope_keys(t, 1);
  k.env2 = fennok_envelope_keys(t, 2);
  k.lfo1_rate = key("lfo1_rate"), k.lfo1_shape = key("lfo1_shape"), k.lfo1_pitch1 = key("lfo1_pitch1");
  k.lfo1_pitch2 = key("lfo1_pitch2"), k.lfo1_pw = key("lfo1_pw"), k.lfo1_reso = key("lfo1_reso");
  k.lfo2_rate = key("lfo2_rate"), k.lfo2_shape = key("lfo2_shape"), k.lfo2_shape_amt = key("lfo2_shape_amt");
  k.lfo2_fm = key("lfo2_fm"), k.lfo2_cutoff1 = key("lfo2_cutoff1"), k.lfo2_cutoff2 = key("lfo2_cutoff2");
  k.lfo2_pan = key("lfo2_pan"), k.lfo3_rate = key("lfo3_rate"), k.lfo3_shape = key("lfo3_shape");
  k.lfo3_amount = key("lfo3_amount"), k.lfo3_dest = key("lfo3_dest");
  // Control numbers start at 1 and the array at 0: mod1_amt is mod[0]. Where each amount goes is
  // fixed in fennok_voice_step, such as mod[0] from LFO 1 to the cutoff of filter 1.
  for (std::size_t i = 0; i < 5; ++i) k.mod[i] = key("mod" + std::to_string(i + 1) + "_amt");
  k.chorus_mix = key("chorus_mix"), k.chorus_rate = key("chorus_rate"), k.chorus_depth = key("chorus_depth");
  k.chorus_feedback = key("chorus_feedback"), k.delay_send = key("delay_send"), k.delay_time = key("delay_time");
  k.delay_feedback = key("delay_feedback"), k.delay_rate = key("delay_rate"), k.delay_depth = key("delay_depth");
  k.arp_mode = key("arp_mode"), k.arp_octaves = key("arp_octaves"), k.arp_clock = key("arp_clock");
  k.clock_tempo = key("clock_tempo");
  return k;
}

// Later code relies on these ranges without checking again: wave - 1 and arp_clock index arrays,
// and arp_octaves is a factor of a divisor, so it must not be 0.
FennokParams fennok_read_controls(const FennokKeys& k, const double* v) noexcept {
  // fmax returns its other argument when one is not a number, so such a value counts as 0.
  auto at_least_zero = [v](ControlIndex i) { return std::fmax(read(v, i), 0.0); };
  FennokParams p;
  p.volume = read_held(v, k.volume, 0.0, 1.0);
  p.pan = read_held(v, k.pan, -1.0, 1.0);
  p.tuning = read(v, k.tuning);
  p.transpose = std::round(read(v, k.transpose));
  p.bend = read_held(v, k.bend, -1.0, 1.0);
  p.bend_range = at_least_zero(k.bend_range);
  p.glide = at_least_zero(k.glide);
  p.key_mode = read_position(v, k.key_mode, 0.0, 2.0);
  p.twin_mode = read_on(v, k.twin_mode);
  p.twin_detune = at_least_zero(k.twin_detune);
  p.twin_spread = read_held(v, k.twin_spread, 0.0, 1.0);
  p.hold = read_on(v, k.hold);
  p.voices = read_position(v, k.voices, 1.0, 12.0);
  p.punch = read_held(v, k.punch, 0.0, 1.0);
  p.osc1 = fennok_read_oscillator(k.osc1, v);
  p.osc2 = fennok_read_oscillator(k.osc2, v);
  p.osc2_detune = read(v, k.osc2_detune);
  p.osc2_fm = read_held(v, k.osc2_fm, 0.0, 1.0);
  p.osc1_fm = read_held(v, k.osc1_fm, 0.0, 1.0);
  p.osc2_sync = read_on(v, k.osc2_sync);
  p.osc2_env = read_held(v, k.osc2_env, -1.0, 1.0);
  p.osc2_fm_env = read_held(v, k.osc2_fm_env, -1.0, 1.0);
  p.osc_sub_shape = read_position(v, k.osc_sub_shape, 0.0, 1.0);
  p.osc_sub_level = read_held(v, k.osc_sub_level, 0.0, 1.0);
  p.noise_level = read_held(v, k.noise_level, 0.0, 1.0);
  p.osc_balance = read_held(v, k.osc_balance, -1.0, 1.0);
  p.osc_volume = read_held(v, k.osc_volume, 0.0, 1.0);
  p.filter1 = fennok_read_filter(k.filter1, v, read_held(v, k.filter_cutoff, 0.0, 1.0));
  // An offset from the cutoff of filter 1, hence the signed range.
  p.filter2 = fennok_read_filter(k.filter2, v, read_held(v, k.filter_cutoff_2, -1.0, 1.0));
  p.filter_balance = read_held(v, k.filter_balance, -1.0, 1.0);
  p.filter_routing = read_position(v, k.filter_routing, 0.0, 3.0);
  p.filter_saturation = read_position(v, k.filter_saturation, 0.0, 5.0);
  p.env1 = fennok_read_envelope(k.env1, v);
  p.env2 = fennok_read_envelope(k.env2, v);
  p.lfo1_rate = at_least_zero(k.lfo1_rate), p.lfo1_shape = read_position(v, k.lfo1_shape, 0.0, 5.0);
  p.lfo1_pitch1 = read_held(v, k.lfo1_pitch1, -1.0, 1.0), p.lfo1_pitch2 = read_held(v, k.lfo1_pitch2, -1.0, 1.0);
  p.lfo1_pw = read_held(v, k.lfo1_pw, -1.0, 1.0), p.lfo1_reso = read_held(v, k.lfo1_reso, -1.0, 1.0);
  p.lfo2_rate = at_least_zero(k.lfo2_rate), p.lfo2_shape = read_position(v, k.lfo2_shape, 0.0, 5.0);
  p.lfo2_shape_amt = read_held(v, k.lfo2_shape_amt, -1.0, 1.0), p.lfo2_fm = read_held(v, k.lfo2_fm, -1.0, 1.0);
  p.lfo2_cutoff1 = read_held(v, k.lfo2_cutoff1, -1.0, 1.0), p.lfo2_cutoff2 = read_held(v, k.lfo2_cutoff2, -1.0, 1.0);
  p.lfo2_pan = read_held(v, k.lfo2_pan, -1.0, 1.0);
  p.lfo3_rate = at_least_zero(k.lfo3_rate), p.lfo3_shape = read_position(v, k.lfo3_shape, 0.0, 5.0);
  p.lfo3_amount = read_held(v, k.lfo3_amount, 0.0, 1.0), p.lfo3_dest = read_position(v, k.lfo3_dest, 0.0, 5.0);
  for (std::size_t i = 0; i < 5; ++i) p.mod[i] = read_held(v, k.mod[i], -1.0, 1.0);
  p.chorus_mix = read_held(v, k.chorus_mix, 0.0, 1.0), p.chorus_rate = at_least_zero(k.chorus_rate);
  p.chorus_depth = read_held(v, k.chorus_depth, 0.0, 1.0), p.chorus_feedback = read_held(v, k.chorus_feedback, 0.0, 0.9);
  p.delay_send = read_held(v, k.delay_send, 0.0, 1.0), p.delay_time = read_held(v, k.delay_time, 0.0, 0.693);
  p.delay_feedback = read_held(v, k.delay_feedback, 0.0, 0.9), p.delay_rate = at_least_zero(k.delay_rate);
  p.delay_depth = read_held(v, k.delay_depth, 0.0, 1.0);
  p.arp_mode = read_position(v, k.arp_mode, 0.0, 4.0), p.arp_octaves = read_position(v, k.arp_octaves, 1.0, 4.0);
  p.arp_clock = read_position(v, k.arp_clock, 0.0, 3.0), p.clock_tempo = read_held(v, k.clock_tempo, 1.0, 999.0);
  return p;
}

void fennok_build_wave(FennokWaveTables& w, std::uint64_t wave) noexcept {
  const std::uint64_t n = std::min<std::uint64_t>(std::max<std::uint64_t>(wave, 1), kFennokWaves);
  // Building takes 32 sines for each sample of most waves, so a finished table is never computed
  // again.
  if (w.built[n - 1]) return;
  std::array<double, kFennokCycle> x{};
  double peak = 0.0;
  for (std::size_t i = 0; i < kFennokCycle; ++i) {
    const double t = static_cast<double>(i) / 2048.0;
    if (n == 1) {
      x[i] = std::sin(dsp::kTwoPi * t);
    } else if (n == 2) {
      x[i] = 1.0 - 4.0 * std::fabs(t - 0.5);
    } else {
      // From wave 3 on, a sum of 32 harmonics. Their fall-off p runs from 0.7 to 1.5 over eight
      // waves and starts again (wave 3 has 0.7, wave 10 has 1.5, wave 11 has 0.7), while the
      // cosine weights each harmonic between 0 and 1 by wave number.
      const double p = 0.7 + 0.8 * static_cast<double>((n - 3) % 8) / 7.0;
      double sum = 0.0;
      for (int k = 1; k <= 32; ++k) {
        const double kk = static_cast<double>(k);
        sum += std::sin(dsp::kTwoPi * kk * t) * ((std::cos(dsp::kTwoPi * kk * static_cast<double>(n - 2) / 17.0) + 1.0) / 2.0) /
               std::pow(kk, p);
      }
      x[i] = sum;
    }
    peak = std::fmax(peak, std::fabs(x[i]));
  }
  // Scales the largest sample to 1, so waves differ in colour rather than peak; the floor keeps
  // the division from hitting 0.
  peak = std::fmax(peak, 1e-9);
  for (std::size_t i = 0; i < kFennokCycle; ++i) w.table[n - 1][i] = static_cast<float>(x[i] / peak);
  w.built[n - 1] = true;
}

double fennok_wave_lookup(const std::array<float, kFennokCycle>& t, double phase) noexcept {
  double f = phase - std::trunc(phase);
  // Frequency modulation can push the phase below 0 or past 1; -0.25 reads at 0.75, table position
  // 1536.
  if (f < 0.0) f += 1.0;
  const double pos = 2048.0 * f;
  const double fl = std::floor(pos);
  // A tiny negative phase plus 1 can round to exactly 1, position 2048; the remainder brings it
  // back to index 0. Below, it lets the last sample blend into the first.
  const std::size_t i = static_cast<std::size_t>(fl) % kFennokCycle;
  const double a = t[i];
  return a + (pos - fl) * (static_cast<double>(t[(i + 1) % kFennokCycle]) - a);
}

FennokBlock fennok_block(const FennokParams& p, double r) noexcept {
  FennokBlock b;
  b.rate = r;
  b.punch_length = std::fmax(0.03 * r, 1.0);
  // Balance only turns one side down: 0 leaves both oscillators at 1, 0.5 halves oscillator 1, -1
  // silences oscillator 2.
  b.g1 = 1.0 - std::fmax(p.osc_balance, 0.0);
  b.g2 = 1.0 + std::fmin(p.osc_balance, 0.0);
  b.level = 2.0 * p.osc_volume;
  b.w2 = (p.filter_balance + 1.0) / 2.0;
  b.w1 = 1.0 - b.w2;
  b.fmax = 0.45 * r;
  // In semitones, with tuning in cents: tuning 50, transpose -12 and half a bend over range 2 give
  // 0.5 - 12 + 1 = -10.5.
  b.pitch_offset = p.tuning / 100.0 + p.transpose + p.bend * p.bend_range;
  return b;
}

FennokVoice fennok_voice_new(double note, std::uint64_t pair_index, std::uint64_t counter) noexcept {
  FennokVoice v;
  v.note = v.pitch = v.target = note;
  v.pair_index = pair_index;
  // Seeds come from the voice counter, so voices, including the two of a twin pair, get different
  // random values, yet the same counter repeats them. The envelopes are set going by start_voice,
  // not here.
  const std::uint32_t f = static_cast<std::uint32_t>(counter) * 0x9E3779B1u;
  const std::uint32_t keys[3] = {0x9E3779B9u, 0x7F4A7C15u, 0x2545F491u};
  for (std::size_t k = 0; k < 3; ++k) {
    v.lfo[k].rng = (f ^ keys[k]) * 1664525u + 1013904223u;
    v.lfo[k].cur = unit_signed(v.lfo[k].rng);
  }
  v.noise_rng = f | 1u;
  return v;
}

void fennok_voice_step(FennokVoice& v, const FennokParams& p, const FennokBlock& b, const FennokWaveTables& waves,
                       double& left, double& right) noexcept {
  const double r = b.rate;
  if (v.glide_step != 0.0) {
    v.pitch += v.glide_step;
    // Steps rarely hit the target exactly, so passing it in the direction of travel ends the glide
    // and sets the exact pitch.
    if (v.glide_step > 0.0 ? v.pitch >= v.target : v.pitch <= v.target) {
      v.pitch = v.target;
      v.glide_step = 0.0;
    }
  }
  envelope_step(v.env1_level, v.env1_stage, p.env1, r);
  envelope_step(v.env2_level, v.env2_stage, p.env2, r);
  const double e1 = v.env1_level, e2 = v.env2_level;
  const double l1 = lfo_step(v.lfo[0], p.lfo1_rate, p.lfo1_shape, r);
  const double l2 = lfo_step(v.lfo[1], p.lfo2_rate, p.lfo2_shape, r);
  const double l3 = lfo_step(v.lfo[2], p.lfo3_rate, p.lfo3_shape, r);
  const double vib = l3 * p.lfo3_amount;
  const std::uint64_t dest = p.lfo3_dest;
  // LFO 3 destinations 0, 1 and 2 are the pitch of oscillator 1, both, and oscillator 2, by up to
  // a semitone; 3, 4 and 5 are the pulse widths in the same pattern.
  const double vib1 = dest == 0 || dest == 1 ? vib : 0.0;
  const double vib2 = dest == 1 || dest == 2 ? vib : 0.0;
  const double vpw1 = dest == 3 || dest == 4 ? vib / 2.0 : 0.0;
  const double vpw2 = dest == 4 || dest == 5 ? vib / 2.0 : 0.0;
  const double pitch = v.pitch;
  // The pair splits the detune: 10 cents puts one voice 0.05 semitones down and the other 0.05 up.
  const double d = p.twin_mode ? (v.pair_index == 0 ? -p.twin_detune / 200.0 : p.twin_detune / 200.0) : 0.0;
  // Key follow turns around note 60: at 0.5, key 72 plays 66, and at 0 every key plays 60.
  const double p1 = 60.0 + (pitch - 60.0) * p.osc1.key_follow + p.osc1.semitone + b.pitch_offset + d + vib1 +
                    12.0 * l1 * p.lfo1_pitch1;
  const double p2 = 60.0 + (pitch - 60.0) * p.osc2.key_follow + p.osc2.semitone + p.osc2_detune / 100.0 + b.pitch_offset +
                    d + vib2 + 12.0 * l1 * p.lfo1_pitch2 + 24.0 * e1 * p.osc2_env;
  // Caps the increment at 0.45 cycles a sample, under half the sample rate, however far modulation
  // drives the pitch.
  const double i1 = std::fmin(dsp::note_to_hz(p1) / r, 0.45);
  const double i2 = std::fmin(dsp::note_to_hz(p2) / r, 0.45);
  const double s1 = clamp_tolerant(p.osc1.shape + l2 * p.lfo2_shape_amt + e2 * p.mod[2], -1.0, 1.0);
  const double s2 = clamp_tolerant(p.osc2.shape + l2 * p.lfo2_shape_amt + l2 * p.mod[1], -1.0, 1.0);
  const double pw1 = clamp_tolerant(p.osc1.pulse_width + l1 * p.lfo1_pw / 2.0 + vpw1, 0.0, 1.0);
  const double pw2 = clamp_tolerant(p.osc2.pulse_width + l1 * p.lfo1_pw / 2.0 + vpw2, 0.0, 1.0);

  // The oscillators can modulate each other, so one has to use an older value: oscillator 1 takes
  // oscillator 2's output from the previous sample.
  const double out1 = oscillator(v.osc1_phase + p.osc1_fm * 0.5 * v.osc2_last, i1, s1, pw1, waves.table[p.osc1.wave - 1]);
  // wrap_up stands first because it also advances oscillator 1; behind the sync test it would not
  // run with sync off. The reset comes before oscillator 2 is computed, so it is heard on this
  // very sample.
  if (wrap_up(v.osc1_phase, i1) > 0.0 && p.osc2_sync) v.osc2_phase = 0.0;
  const double fm = clamp_tolerant(p.osc2_fm + l2 * p.lfo2_fm + e1 * p.osc2_fm_env + p.lfo3_amount * p.mod[3], 0.0, 1.0);
  const double out2 = oscillator(v.osc2_phase + out1 * fm * 0.5, i2, s2, pw2, waves.table[p.osc2.wave - 1]);
  v.osc2_last = out2;
  wrap_up(v.osc2_phase, i2);
  // Half the increment of oscillator 1 puts the sub an octave below it, with the same modulation.
  const double sub = engine_polyblep_pulse(p.osc_sub_shape == 0 ? 3 : 0, v.sub_phase, i1 / 2.0, 0.5);
  wrap_up(v.sub_phase, i1 / 2.0);
  const double noise = unit_signed(lcg_next(v.noise_rng));

  // Two groups, so that routing 3 can send oscillator 1 with the sub to filter 1 and oscillator 2
  // with the noise to filter 2. The oscillator volume does not touch the sub or the noise.
  const double a = b.level * b.g1 * out1 + p.osc_sub_level * sub;
  const double bb = b.level * b.g2 * out2 + p.noise_level * noise;
  const double in1 = p.filter_routing == 3 ? a : a + bb;
  // Works in fractions of the kL octave span, so dividing by kL turns octaves into cutoff: full
  // key follow moves one octave per 12 semitones, the envelope up to 5, each LFO up to 3.
  const double x1 = clamp_tolerant(p.filter1.cutoff + p.filter1.key_follow * (pitch - 60.0) / 12.0 / kL +
                                       e1 * p.filter1.env_amount * 5.0 / kL + l2 * p.lfo2_cutoff1 * 3.0 / kL +
                                       l1 * p.mod[0] * 3.0 / kL,
                                   0.0, 1.0);
  // From 20 Hz at 0 to 20000 Hz at 1, about 632 Hz at 0.5, then held below fmax for low sample
  // rates.
  const double f1 = clamp_tolerant(20.0 * std::exp2(x1 * kL), 5.0, b.fmax);
  const double rho1 = clamp_tolerant(p.filter1.resonance + l1 * p.lfo1_reso + v.velocity * p.mod[4], 0.0, 1.0);
  // Squaring gives finer control at low resonance: 0.5 makes a Q of 2.875, 1 makes 10.
  const double q1 = clamp_tolerant(0.5 + 9.5 * rho1 * rho1, 0.5, 10.0);
  double y = mode_output(engine_two_pole_outputs(v.filter1a, in1, f1, q1, r), p.filter1.mode);
  // Routing 1 runs the same filter settings a second time for a steeper slope. The second pass
  // needs its own state, filter1b.
  if (p.filter_routing == 1) y = mode_output(engine_two_pole_outputs(v.filter1b, y, f1, q1, r), p.filter1.mode);
  const double sat = saturate(y, p.filter_saturation);
  // Routings 0 and 1 feed filter 2 from the saturated filter 1, 2 gives both filters the full mix,
  // and 3 splits the groups. Only the output of filter 1 is saturated.
  const double in2 = p.filter_routing <= 1 ? sat : (p.filter_routing == 2 ? a + bb : bb);
  // Starts from the cutoff control of filter 1, so both move together; the offset reaches about 4
  // octaves either way.
  const double x2 = clamp_tolerant(p.filter1.cutoff + 0.4 * p.filter2.cutoff + p.filter2.key_follow * (pitch - 60.0) / 12.0 / kL +
                                       e1 * p.filter2.env_amount * 5.0 / kL + l2 * p.lfo2_cutoff2 * 3.0 / kL,
                                   0.0, 1.0);
  const double f2 = clamp_tolerant(20.0 * std::exp2(x2 * kL), 5.0, b.fmax);
  const double rho2 = clamp_tolerant(p.filter2.resonance + l1 * p.lfo1_reso, 0.0, 1.0);
  const double q2 = clamp_tolerant(0.5 + 9.5 * rho2 * rho2, 0.5, 10.0);
  const double y2 = mode_output(engine_two_pole_outputs(v.filter2, in2, f2, q2, r), p.filter2.mode);

  const double n = static_cast<double>(v.punch_count);
  // An extra gain that falls in a line to 1 over the first 30 ms after a strike: punch 0.5 starts
  // at 1.5 and is at 1.25 halfway.
  const double punch = n < b.punch_length ? 1.0 + p.punch * (1.0 - n / b.punch_length) : 1.0;
  ++v.punch_count;
  // Envelope 2 is the loudness, which is why render drops a released voice once that envelope
  // ends.
  const double out = e2 * (b.w1 * sat + b.w2 * y2) * punch * 0.4;
  const double w = p.twin_mode ? (v.pair_index == 0 ? -p.twin_spread : p.twin_spread) : 0.0;
  const double q = clamp_tolerant(p.pan + l2 * p.lfo2_pan + w, -1.0, 1.0);
  // Cosine and sine keep the total power equal across the pan: the centre gives about 0.707 on
  // both sides, -1 gives left only.
  const double theta = (q + 1.0) * dsp::kPi / 4.0;
  // Adds to the caller's sums instead of setting them, so the caller has to clear both before the
  // first voice of each sample.
  left += out * std::cos(theta);
  right += out * std::sin(theta);
}

}  // namespace vesk::engine
