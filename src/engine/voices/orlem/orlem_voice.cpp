/*
 * Renders an Orlem voice sample by sample, with a patch matrix feeding its signals back into
 * pitch, filter, shaper and output. orlem_keys resolves the controls into an OrlemKeys, and
 * orlem_render_voice reads them once per block. Each sample sums the patched destinations, runs
 * the oscillators, mixer, shaper, filter, amplifier and tanks, then stores the sixteen sources for
 * the next sample. What outlasts a block sits in OrlemVoiceState and the VoiceRecord. rate_set has
 * to reserve the delay lines before start sizes them, because start never allocates.
 */
#include "engine/voices/orlem/orlem_voice.h"

#include <algorithm>
#include <cmath>

#include "engine/controls/keyboard_controls.h"
#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/instance/control_values.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {

using dsp::clamp_tolerant;

namespace {

// Delay lengths in samples at 44.1 kHz; tank_length scales them to the running rate.
constexpr std::array<double, 4> kCombBase = {1557, 1617, 1491, 1422};
constexpr std::array<double, 2> kAllpassBase = {225, 556};
constexpr std::string_view kOrlemNothing =
    "every source is at nothing in the mix: the two oscillators' sines, ramps and pulses, the noise and the ring "
    "modulator, so the voice is silent";

// Scales a length to the rate and truncates: 1557 at 48 kHz gives 1694.7, so 1694 samples. The
// floor of 1 keeps a line from being empty at very low rates.
std::size_t tank_length(double base, double spread, double rate) noexcept {
  const double n = std::trunc((base + spread) * rate / 44100.0);
  return n < 1.0 ? 1 : static_cast<std::size_t>(n);
}

template <class Line>
void size_line(Line& line, std::size_t n, bool reserve) {
  if (reserve) line.buffer.reserve(n);
  // Capping at the capacity means assign never reallocates, so a new note can clear its lines on
  // the audio thread. Without reserve, a line longer than its room is shortened instead.
  line.buffer.assign(std::min(n, line.buffer.capacity()), 0.0);
  line.index = 0;
}

void size_tank(OrlemTank& t, double spread, double rate, bool reserve) {
  for (std::size_t i = 0; i < 4; ++i) {
    size_line(t.combs[i], tank_length(kCombBase[i], spread, rate), reserve);
    t.combs[i].damping = 0.0;
  }
  for (std::size_t i = 0; i < 2; ++i) size_line(t.allpasses[i], tank_length(kAllpassBase[i], spread, rate), reserve);
}

// Written as "not above 0" so that a NaN level counts as nothing rather than as sound. The silence
// note and the renderer share this test and so agree.
bool mix_silent(const OrlemKeys& k, const double* v) noexcept {
  for (ControlIndex i : k.mix)
    if (read(v, i) > 0.0) return false;
  return !(read(v, k.noise_amount) > 0.0) && !(read(v, k.ring_level) > 0.0);
}

double range_factor(const double* v, ControlIndex i) noexcept {
  return std::exp2(3.0 * clamp_tolerant(std::trunc(read(v, i)), 0.0, 1.0));
}

// The sine of a symmetry: the first half of the cycle squeezed into [0, s).
double sym_sine(double p, double s) noexcept {
  // With s = 0.25, p = 0.25 maps to 0.5 and p = 0.625 to 0.75. Callers hold s to 0.02..0.98, which
  // keeps both divisions away from zero.
  const double q = p < s ? 0.5 * p / s : 0.5 + 0.5 * (p - s) / (1.0 - s);
  return std::sin(dsp::kTwoPi * q);
}

struct Waves {
  double sine, saw, pulse;
};
// The ramp jumps down at the wrap, so its correction is subtracted. The pulse rises at the wrap
// and falls at pw; the second correction's phase is shifted to reach 0 there, as with pw = 0.3 and
// p = 0.3, where frac(1.0) is 0.
Waves oscillator(double phase, double dt, double sym, double pw) noexcept {
  const double p = dsp::wrap_phase(phase);
  return {sym_sine(p, sym), 2.0 * p - 1.0 - polyblep(p, dt),
          (p < pw ? 1.0 : -1.0) + polyblep(p, dt) - polyblep(dsp::frac(p + 1.0 - pw), dt)};
}

// One patched connection of the matrix, kept only when its weight is above 0.
struct Pin {
  std::uint8_t source, destination;
  double weight;
};

}  // namespace

OrlemVoiceState::OrlemVoiceState(double rate) { rate_set(rate); }

void OrlemVoiceState::rate_set(double rate) {
  size_tank(tank_l, 0.0, rate, true);
  // The right tank's lines are 23 samples longer at 44.1 kHz, so the two sides ring differently
  // from the same input.
  size_tank(tank_r, 23.0, rate, true);
}

void OrlemVoiceState::start(double, double rate) noexcept {
  size_tank(tank_l, 0.0, rate, false);
  size_tank(tank_r, 23.0, rate, false);
  env_level = env_timer = 0.0;
  env_stage = 1;
  osc_phase = {};
  red_noise = out_lp = 0.0;
  sources = {};
  last_l = last_r = 0.0;
  // Starting as true lets a key that is already up by the first block still count as a release,
  // which sends the shaper into decay.
  gate_was = true;
  restart = false;
}

std::string_view orlem_matrix_key(std::uint32_t source, std::uint32_t destination) {
  return orlem_pin_key(source, destination);
}

// A value of 2.9 truncates to 2 and weighs 0.5, while 5 weighs 0. A NaN fails both comparisons and
// also gives 0.
double orlem_pin_weight(double value) noexcept {
  const double t = std::trunc(value);
  return t >= 1.0 && t <= 4.0 ? 0.25 * t : 0.0;
}

// The sources feed back through the matrix, so one bad value would otherwise return on each later
// sample. With weights of at most 1, sixteen sources held to 4 keep a destination within 64.
std::array<double, kOrlemPins> orlem_sanitise_sources(const std::array<double, kOrlemPins>& s) noexcept {
  std::array<double, kOrlemPins> out{};
  for (std::size_t i = 0; i < kOrlemPins; ++i) out[i] = std::isfinite(s[i]) ? clamp_tolerant(s[i], -4.0, 4.0) : 0.0;
  return out;
}

double orlem_tank_step(OrlemTank& t, double input) noexcept {
  const auto gain = [](std::size_t) noexcept { return 0.84; };
  return 0.25 * comb_allpass_step(t, input, 0.8, 0.2, gain, 1.0);
}

OrlemKeys orlem_keys(const IrInstance& i) {
  const ControlTable& t = i.controls;
  OrlemKeys k;
  for (std::uint32_t s = 0; s < kOrlemPins; ++s)
    for (std::uint32_t d = 0; d < kOrlemPins; ++d) k.pins[s][d] = t.index_of(orlem_matrix_key(s, d));
  auto key = [&t](std::string_view name) { return t.index_of(name); };
  // The renderer multiplies mix[0] to mix[5] by the waves in this order, so the two lists have to
  // change together.
  const char* mix[6] = {"osc1_sine", "osc1_saw", "osc1_pulse", "osc2_sine", "osc2_saw", "osc2_pulse"};
  for (std::size_t m = 0; m < 6; ++m) k.mix[m] = key(mix[m]);
  k.osc1_freq = key("osc1_freq"), k.osc2_freq = key("osc2_freq"), k.osc1_range = key("osc1_range");
  k.osc2_range = key("osc2_range"), k.osc3_range = key("osc3_range"), k.osc3_rate = key("osc3_rate");
  k.osc3_shape = key("osc3_shape"), k.osc3_level = key("osc3_level"), k.osc2_shape = key("osc2_shape");
  k.osc1_sym = key("osc1_sym"), k.osc2_sym = key("osc2_sym"), k.noise_amount = key("noise_amount");
  k.noise_colour = key("noise_colour"), k.ring_level = key("ring_level"), k.stick_x = key("stick_x");
  k.stick_y = key("stick_y"), k.stick_range1 = key("stick_range1"), k.stick_range2 = key("stick_range2");
  k.vcf_level = key("vcf_level"), k.volume = key("volume"), k.out_filter = key("out_filter");
  k.rev_level = key("rev_level"), k.rev_mix = key("rev_mix"), k.in_level1 = key("in_level1");
  k.in_level2 = key("in_level2"), k.out_centre = key("out_centre"), k.attack = key("attack");
  k.env_on = key("env_on"), k.env_off = key("env_off"), k.env_trig = key("env_trig"), k.decay = key("decay");
  k.ext_patch = key("ext_patch"), k.tuning = key("tuning");
  k.width = shaped_key(i, "width");
  k.cutoff = shaped_key(i, "cutoff");
  k.resonance = shaped_key(i, "resonance");
  k.env_mod = shaped_key(i, "env_mod");
  k.has_oscillator = !oscillator_absence_note(i.tags).has_value();
  return k;
}

// A missing oscillator is reported ahead of an empty mix. These are the same two conditions that
// make orlem_render_voice write zeros.
std::optional<std::string> orlem_silence_note(const IrInstance& i, const OrlemKeys& k, const double* v) {
  if (std::optional<std::string> absent = oscillator_absence_note(i.tags)) return absent;
  if (mix_silent(k, v)) return std::string(kOrlemNothing);
  return std::nullopt;
}

void orlem_render_voice(const OrlemKeys& k, const double* v, const VoiceAgeing& age, VoiceRecord& voice,
                        std::span<float> out) noexcept {
  auto* s = voice_state_or_silence<OrlemVoiceState>(voice, out);
  if (s == nullptr) return;
  const bool silent = !k.has_oscillator || mix_silent(k, v);
  // The level is left where it stands, so a restruck voice climbs from there instead of jumping to
  // 0. This comes before the release test, so a key let go in the same block still moves the
  // shaper on to decay.
  if (s->restart) {
    s->env_stage = 1;
    s->env_timer = 0.0;
    s->restart = false;
  }
  // Only the held-to-released edge acts, and only in attack or on. Decay and off run out by
  // themselves.
  if (s->gate_was && !voice.held && (s->env_stage == 1 || s->env_stage == 2)) s->env_stage = 3;
  s->gate_was = voice.held;
  const double r = voice.sample_rate;
  const double tune = std::exp2((read(v, k.tuning) + age.pitch_offset_cents) / 1200.0);
  // Note 45 plays the frequency controls as set, and note 57 doubles them. The third oscillator
  // does not follow the key.
  const double key = std::exp2((voice.note - 45.0) / 12.0);
  const double f1 = key * read(v, k.osc1_freq) * tune;
  const double f2 = key * read(v, k.osc2_freq) * tune;
  voice.target_hz = f1;
  const double range1 = range_factor(v, k.osc1_range), range2 = range_factor(v, k.osc2_range);
  const double range3 = range_factor(v, k.osc3_range);
  const double osc3_rate = read(v, k.osc3_rate);
  // Width 0 gives a pulse of 0.1, 0.5 gives 0.5 and 1 gives 0.9; the outer limits apply again once
  // the matrix has moved it.
  const double pw1 = clamp_tolerant(0.1 + 0.8 * clamp_tolerant(tapered_trimmed_value(k.width, v, age), 0.0, 1.0), 0.05, 0.95);
  const double pw2 = clamp_tolerant(0.1 + 0.8 * read_held(v, k.osc2_shape, 0.0, 1.0), 0.05, 0.95);
  const double s1 = read_held(v, k.osc1_sym, 0.02, 0.98), s2 = read_held(v, k.osc2_sym, 0.02, 0.98);
  const std::uint64_t shape3 = dsp::truncate_count(clamp_tolerant(read(v, k.osc3_shape), 0.0, 3.0));
  const double l3 = read_held(v, k.osc3_level, 0.0, 1.0);
  std::array<double, 6> mix{};
  double mix_sum = 0.0;
  for (std::size_t m = 0; m < 6; ++m) mix_sum += (mix[m] = read_held(v, k.mix[m], 0.0, 1.0));
  const double noise_amount = read_held(v, k.noise_amount, 0.0, 1.0);
  const double colour = read_held(v, k.noise_colour, 0.0, 1.0);
  const double ring_level = read_held(v, k.ring_level, 0.0, 1.0);
  // Levels adding up to more than 1 are scaled back, while a smaller sum keeps its loudness. Four
  // sources at 1 give a divisor of 4, so each enters at 0.125.
  const double divisor = std::fmax(mix_sum + noise_amount + ring_level, 1.0);
  const double base_cutoff = shaped_cutoff_hz(k.cutoff, v, age);
  const double r0 = clamp_tolerant(tapered_trimmed_value(k.resonance, v, age), 0.0, 1.0);
  const double env_amount = clamp_tolerant(tapered_trimmed_value(k.env_mod, v, age), 0.0, 1.0);
  const double stick_x = read_held(v, k.stick_x, -1.0, 1.0) * read_held(v, k.stick_range1, 0.0, 1.0);
  const double stick_y = read_held(v, k.stick_y, -1.0, 1.0) * read_held(v, k.stick_range2, 0.0, 1.0);
  const double vcf_level = read_held(v, k.vcf_level, 0.0, 1.0), volume = read_held(v, k.volume, 0.0, 1.0);
  const double out_filter = read_held(v, k.out_filter, 0.0, 1.0), rev_level = read_held(v, k.rev_level, 0.0, 1.0);
  const double rev_mix = read_held(v, k.rev_mix, 0.0, 1.0), in1 = read_held(v, k.in_level1, 0.0, 1.0);
  const double in2 = read_held(v, k.in_level2, 0.0, 1.0);
  // One-pole coefficient for a corner of 200 Hz at 0, 2 kHz at 0.5 and 20 kHz at 1.
  const double out_c = std::exp(-dsp::kTwoPi * 200.0 * std::pow(100.0, out_filter) / r);
  const double theta = (read_held(v, k.out_centre, -1.0, 1.0) + 1.0) * dsp::kPi / 4.0;
  // Constant-power panning scaled to unity in the centre: 0 gives 1 on both sides, and -1 gives
  // about 1.414 left and 0 right.
  const double pan_l = std::sqrt(2.0) * std::cos(theta), pan_r = std::sqrt(2.0) * std::sin(theta);
  // Left uninitialised, as only the first pin_count entries are read. Packing the live pins spares
  // each sample a walk over all 256 crossings.
  std::array<Pin, kOrlemPins * kOrlemPins> pins;
  std::size_t pin_count = 0;
  std::array<bool, kOrlemPins> reached{};
  for (std::uint8_t src = 0; src < kOrlemPins; ++src)
    for (std::uint8_t dst = 0; dst < kOrlemPins; ++dst)
      if (const double w = orlem_pin_weight(read(v, k.pins[src][dst])); w > 0.0) {
        pins[pin_count++] = {src, dst, w};
        reached[dst] = true;
      }
  // The 1 ms floor keeps the attack step from dividing by zero.
  const double attack = std::fmax(read(v, k.attack), 0.001);
  const double env_on = read(v, k.env_on), env_off = read(v, k.env_off), decay = read(v, k.decay);
  const bool repeat = read_on(v, k.env_trig), ext = read_on(v, k.ext_patch);
  const double tick = 1.0 / r;
  const double top = 0.45 * r;

  for (float& o : out) {
    // The counter moves on even through silent samples, so the ageing effects timed by n keep
    // their place.
    const double n = static_cast<double>(voice.sample_counter++);
    if (silent) {
      o = 0.0f;
      continue;
    }
    std::array<double, kOrlemPins> dst{};
    // Reading the previous sample's sources lets a signal be patched into its own path without a
    // fixed order of evaluation.
    for (std::size_t p = 0; p < pin_count; ++p) dst[pins[p].destination] += pins[p].weight * s->sources[pins[p].source];
    const double white = lcg_white(lcg_next(voice.noise_seed));
    s->red_noise += 0.05 * (white - s->red_noise);
    const double noise = (1.0 - colour) * white + colour * clamp_tolerant(3.5 * s->red_noise, -1.0, 1.0);
    const double p3 = dsp::wrap_phase(s->osc_phase[2]);
    // Shapes 0 to 3 are sine, triangle, ramp and square; the triangle runs from -1 at phase 0 to 1
    // at 0.5.
    const double wave3 = shape3 == 0 ? std::sin(dsp::kTwoPi * p3)
                         : shape3 == 1 ? 1.0 - 4.0 * std::fabs(p3 - 0.5)
                         : shape3 == 2 ? 2.0 * p3 - 1.0
                                       : (p3 < 0.5 ? 1.0 : -1.0);
    s->osc_phase[2] = dsp::wrap_phase(s->osc_phase[2] + osc3_rate * range3 * std::exp2(clamp_tolerant(dst[9], -4.0, 4.0)) / r);
    const double m3 = l3 * wave3;
    // Both terms are in octaves, so the stick and the third oscillator each move the pitch by at
    // most one octave either way.
    const double pitch = std::exp2(stick_x + m3);
    const double wander = ageing_wander_factor(age, n, r);
    const double g1 = f1 * range1 * pitch * std::exp2(clamp_tolerant(dst[7], -4.0, 4.0)) * wander;
    const double g2 = f2 * range2 * pitch * std::exp2(clamp_tolerant(dst[8], -4.0, 4.0)) * wander;
    // The same limited step drives the phase and the edge corrections, so pitch stops rising at
    // half the sample rate.
    const double dt1 = clamp_tolerant(g1 / r, 0.0, 0.5), dt2 = clamp_tolerant(g2 / r, 0.0, 0.5);
    const Waves o1 = oscillator(s->osc_phase[0], dt1, s1, clamp_tolerant(pw1 + 0.4 * dst[10], 0.05, 0.95));
    const Waves o2 = oscillator(s->osc_phase[1], dt2, s2, clamp_tolerant(pw2 + 0.4 * dst[11], 0.05, 0.95));
    s->osc_phase[0] = dsp::wrap_phase(s->osc_phase[0] + dt1);
    s->osc_phase[1] = dsp::wrap_phase(s->osc_phase[1] + dt2);
    // A patched input replaces the oscillator's sine instead of adding to it, even while the
    // patched signal is 0.
    const double ring = (reached[3] ? dst[3] : o1.sine) * (reached[4] ? dst[4] : o2.sine);
    const double x = clamp_tolerant(0.5 * dst[2] + (0.5 / divisor) * (ring_level * ring + noise_amount * noise +
                                                                       mix[0] * o1.sine + mix[1] * o1.saw + mix[2] * o1.pulse +
                                                                       mix[3] * o2.sine + mix[4] * o2.saw + mix[5] * o2.pulse),
                                    -2.0, 2.0);
    switch (s->env_stage) {
      case 1:
        // A linear rise: 0.5 s at 48 kHz takes 24000 samples from 0 to 1.
        s->env_level += tick / attack;
        if (s->env_level >= 1.0) {
          s->env_level = 1.0;
          s->env_timer = 0.0;
          s->env_stage = 2;
        }
        break;
      case 2:
        s->env_timer += tick;
        // The on time ends the stage even if the key is still held.
        if (s->env_timer >= env_on) s->env_stage = 3;
        break;
      case 3: {
        const double d = std::fmax(decay * age.decay_time_scale * std::exp2(clamp_tolerant(dst[14], -3.0, 3.0)), 0.001);
        // The level falls tenfold in each d seconds and is cut to 0 below 0.001, so a decay of 0.2
        // s from full level lasts about 0.6 s.
        s->env_level *= std::pow(10.0, -tick / d);
        if (s->env_level < 0.001) {
          s->env_level = 0.0;
          s->env_timer = 0.0;
          s->env_stage = 4;
        }
        break;
      }
      case 4:
        s->env_timer += tick;
        // The cycle repeats only while the key is held; otherwise the shaper rests in stage 0
        // until a restart or a new note.
        if (s->env_timer >= env_off) s->env_stage = repeat && voice.held ? 1 : 0;
        break;
      default: break;
    }
    // The exponent is in octaves: a full shaper at full amount adds five, or 32 times the base
    // cutoff, before the limits of 20 Hz and 0.45 of the rate.
    const double cutoff = clamp_tolerant(base_cutoff * std::exp2(3.0 * stick_y + 2.0 * m3 + 5.0 * env_amount * s->env_level +
                                                                 3.0 * clamp_tolerant(dst[12], -3.0, 3.0)),
                                         20.0, top);
    const double res = clamp_tolerant(r0 * (1.0 - age.resonance_skew) + 0.5 * dst[13], 0.0, 1.0);
    double y = vcf_level * engine_resonance_law(voice.filter, x, cutoff, res, r);
    // The negated comparison catches NaN as well as a runaway level. Resetting the filter keeps
    // the bad state from reaching later samples.
    if (!(std::fabs(y) < 64.0)) {
      voice.filter = FourPoleFilter{};
      y = 0.0;
    }
    // With nothing patched to destination 15 this is just the volume; -1 there mutes, and 1
    // doubles it up to a ceiling of 1.
    const double g = clamp_tolerant(volume * clamp_tolerant(dst[15] + 1.0, 0.0, 2.0), 0.0, 1.0);
    double a = ageing_amplified(y, s->env_level * g, age);
    if (ageing_dropout(age, n, r)) a = 0.0;
    if (out_filter < 0.999) {
      s->out_lp += (1.0 - out_c) * (a - s->out_lp);
      a = s->out_lp;
    }
    const double in = clamp_tolerant(rev_level * a + 0.5 * dst[5], -2.0, 2.0);
    const double rl = orlem_tank_step(s->tank_l, in), rr = orlem_tank_step(s->tank_r, in);
    // Destinations 0 and 1 go straight to the channels, scaled by g but not by the shaper, so they
    // can sound after the envelope has ended.
    double left = pan_l * a + rev_mix * rl + g * dst[0];
    double right = pan_r * a + rev_mix * rr + g * dst[1];
    const double e = reached[6] ? s->env_level * dst[6] : 0.0;
    // The external patch feeds the previous sample's output back as sources 0 and 1, so these
    // lines have to run before last_l and last_r are replaced.
    const double input1 = ext ? std::tanh(4.0 * in1 * s->last_l) : 0.0;
    const double input2 = ext ? std::tanh(4.0 * in2 * s->last_r) : 0.0;
    s->last_l = clamp_tolerant(left, -1.0, 1.0);
    s->last_r = clamp_tolerant(right, -1.0, 1.0);
    // The phase has already advanced, so these two sources match the third oscillator at the next
    // sample, when the matrix reads them.
    const double p3n = dsp::wrap_phase(s->osc_phase[2]);
    // A source's place in this list is its row number in the pins, so reordering it would repatch
    // existing settings.
    s->sources = orlem_sanitise_sources({input1, input2, o1.sine, o1.pulse, o2.sine, o2.pulse, 2.0 * p3n - 1.0,
                                         p3n < 0.5 ? 1.0 : -1.0, noise, ring, y, (rl + rr) / 2.0, e, s->env_level,
                                         stick_x, stick_y});
    if (!std::isfinite(left)) left = 0.0;
    if (!std::isfinite(right)) right = 0.0;
    // A sample counts once even when both channels exceed full scale.
    if (std::fabs(left) > 1.0 || std::fabs(right) > 1.0) ++voice.clip_count;
    const float fl = static_cast<float>(clamp_tolerant(left, -1.0, 1.0));
    const float fr = static_cast<float>(clamp_tolerant(right, -1.0, 1.0));
    o = static_cast<float>((static_cast<double>(fl) + static_cast<double>(fr)) * 0.5);
  }
}

}  // namespace vesk::engine
