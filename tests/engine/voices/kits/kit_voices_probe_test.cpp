// A seeded random probe of the drum kits' instrument sounds, sample by sample, each kit's own part
// synths struck in a kit of their own beside plain models written here and compared in bits: the
// Gaskel's 26 stored sounds (each generator rounded to its 12-bit words, read out at its pitch from
// its start, through the two 9 kHz low-passes and the end fades), the Pellik's bands (a PolyBLEP pulse
// and coloured noise), the Vintor's voices (sines, filtered noise, the clap's three bursts), the
// Ostrel's sixteen parts (swept squares, triangles and sines, the metallic source, band-passes and
// drives), the Merrant's voice cards (held waveforms through three low-passes with banded noise) and
// the Cadrel's drums, bass and chord, at rates from 8 to 192 kHz with tunes, decays, starts, amounts
// and tones at and past their ends. Strikes with a number that is not finite or huge must still mix
// to finite frames. Through the engine, random panel values (huge ones included), programs and output
// levels of the Gaskel, Pellik, Ostrel, Merrant and Vintor give a lone strike's parameters by each
// kit's law and its soft-clipped mono output, also in bits. VESK_KIT_VOICES_PROBE_ROUNDS multiplies
// the rounds and VESK_KIT_VOICES_PROBE_SEED sets the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/render/note_entry.h"
#include "kit_harness.h"
#include "kit_probe_support.h"
#include "probe_rounds.h"
#include "signals.h"

// Inside the kit probes' namespace: its plain signals hide the product names they share.
namespace vesk::engine::kit_probe::kit_voices_probe {
namespace {


// Each test multiplies its own base count by this. The base counts are chosen so that a multiplier
// of one still reaches each part of the kit: 48 rounds walk the Ostrel's 16 parts three times, 36
// walk the Merrant's 12 three times. A smaller base count could leave parts unstruck.
int rounds() { return vesk::test::probe_rounds("VESK_KIT_VOICES_PROBE_ROUNDS"); }
// The fallback differs from test to test, so each test draws its own stream. The seed in use is
// carried into the failure text together with the round, and those two are what is needed to
// repeat a failing draw.
std::uint64_t seed_of(std::uint64_t fallback) { return vesk::test::probe_seed("VESK_KIT_VOICES_PROBE_SEED", fallback); }

// --- the Gaskel's stored sounds ---

// Note, default level and stored length of each part, in table order.
struct GaskelRow {
  double note, level, length;
};
// The row index is the part number shared by the generator's switch, the panel ids and the program
// tables, so rows cannot be reordered alone. Length is in seconds at 26040 words a second: the
// first row's 0.5 is 13020 words. The level here only enters through the panel test, because the
// direct test draws its own.
constexpr GaskelRow kGaskel[26] = {
    {36, 0.62, 0.5},  {38, 0.64, 0.3},  {39, 0.6, 0.34},  {41, 0.55, 0.42}, {43, 0.55, 0.42}, {45, 0.55, 0.42},
    {37, 0.44, 0.09}, {42, 0.46, 0.14}, {46, 0.5, 0.42},  {49, 0.42, 1.6},  {51, 0.44, 0.9},  {75, 0.48, 0.18},
    {14, 0.5, 1.2},   {35, 0.56, 0.38}, {40, 0.6, 0.26},  {77, 0.54, 0.24}, {47, 0.52, 0.42}, {48, 0.52, 0.42},
    {50, 0.5, 0.42},  {54, 0.48, 0.22}, {58, 0.48, 0.3},  {53, 0.5, 0.75},  {64, 0.52, 0.34}, {55, 0.4, 1.4},
    {56, 0.5, 0.3},   {76, 0.46, 0.55}};

// A sine of f cycles a second, tau seconds after its start. Phase is computed from the time itself
// and not accumulated, so a value depends only on where the read-out stands.
double S(double f, double tau) { return std::sin(kPi2 * f * tau); }
// Falls to about 0.37 after 1/k seconds, so a larger k is a shorter sound: k = 10 gets there in
// 0.1 s.
double E(double k, double tau) { return std::exp(-k * tau); }
// Both arrays share the deduced N, so a partial without its frequency does not compile. The sum
// runs from the first partial to the last, and that order is part of the result: floating-point
// addition in another order can change the last bit, which the comparison would report.
template <std::size_t N>
double partials(const double (&a)[N], const double (&f)[N], double tau) {
  double s = 0.0;
  for (std::size_t i = 0; i < N; ++i) s += a[i] * S(f[i], tau);
  return s;
}
// The sine's phase is the integral of a falling pitch, base + sweep × E(k, tau). With base 110,
// sweep 27.5 and k 26 the pitch starts at 137.5 Hz and settles at 110. Putting the falling pitch
// straight into S would give a different sweep. The noise is added with its own, faster decay and
// does not follow the body's.
double swept(double base, double sweep, double k, double body, double nl, double nk, double n, double tau) {
  return std::sin(kPi2 * (base * tau + (sweep / k) * (1.0 - E(k, tau)))) * E(body, tau) + nl * n * E(nk, tau);
}
// Gives one stored word before rounding, from tau, the seconds into the stored sound, and o, the
// same place as a fraction of its length. It keeps no state, so a place read twice, as happens
// when the tune is low, gives the same value twice, noise included.
double gaskel_generator(int part, double tau, double o) {
  // The noise is a hash of the position in 65536 steps, not a running generator. The unsigned
  // product wraps modulo 2^32 by definition, and the top 24 bits are scaled to [-1, 1). At o = 0
  // the word is 1013904223, whose upper bits are 3960563, giving about -0.528.
  const std::uint32_t s = static_cast<std::uint32_t>(std::floor(o * 65536.0)) * 1664525u + 1013904223u;
  const double n = static_cast<double>(s >> 8) / 8388608.0 - 1.0;
  switch (part) {
    case 0: return swept(110, 27.5, 26, 7, 0.3, 41.6, n, tau);
    case 13: return swept(150, 28.5, 34, 9, 0.22, 54.4, n, tau);
    case 3: return swept(82, 17.22, 42, 8, 0.34, 67.2, n, tau);
    case 4: return swept(110, 23.1, 42, 8, 0.34, 67.2, n, tau);
    case 5: return swept(147, 30.87, 42, 8, 0.34, 67.2, n, tau);
    case 16: return swept(168, 35.28, 42, 8, 0.34, 67.2, n, tau);
    case 17: return swept(196, 41.16, 42, 8, 0.34, 67.2, n, tau);
    case 18: return swept(224, 47.04, 42, 8, 0.34, 67.2, n, tau);
    case 1: return (0.62 * S(182, tau) + 0.3 * S(268, tau)) * E(9, tau) + 0.85 * n * E(42, tau);
    case 14: return (0.54 * S(214, tau) + 0.3 * S(331, tau)) * E(11, tau) + 0.95 * n * E(58, tau);
    case 2:
      // fmod restarts the first exponential every 11 ms, which makes three bursts at 0, 11 and 22
      // ms. The slower tail starts at 22 ms, so it lies under the third burst. After 33 ms only
      // the tail is left.
      return 1.25 * n *
             ((tau < 0.033 ? std::exp(-640.0 * std::fmod(tau, 0.011)) : 0.0) +
              (tau >= 0.022 ? 0.55 * std::exp(-10.0 * (tau - 0.022)) : 0.0));
    case 15:
      return 1.15 * n *
             ((tau < 0.027 ? std::exp(-780.0 * std::fmod(tau, 0.009)) : 0.0) +
              (tau >= 0.018 ? 0.4 * std::exp(-14.0 * (tau - 0.018)) : 0.0));
    case 6: return 0.45 * S(812, tau) * E(42, tau) + 1.4 * n * E(150, tau);
    case 7:
      return 0.55 * E(15, tau) * partials({0.5, 0.42, 0.36, 0.3, 0.24, 0.2}, {317, 465, 621, 802, 1073, 1429}, tau) +
             0.45 * n * E(30, tau);
    case 8:
      return 0.5 * E(5.4, tau) * partials({0.46, 0.4, 0.34, 0.29, 0.23, 0.19}, {317, 465, 621, 802, 1073, 1429}, tau) +
             0.4 * n * E(11, tau);
    case 9:
      // The factor 1 - E(40, tau) fades the partials in from zero, reaching about 0.63 of full at
      // 25 ms. The noise stands outside it, so the very first words are noise alone.
      return E(1.5, tau) * (1.0 - E(40, tau)) *
                 partials({0.46, 0.4, 0.34, 0.28, 0.22, 0.17, 0.12}, {312, 487, 743, 1097, 1613, 2311, 3277}, tau) +
             0.16 * n * E(4.5, tau);
    case 10:
      return 1.1 * E(9, tau) * partials({0.45, 0.26, 0.16}, {520, 783, 1187}, tau) +
             0.42 * E(2.6, tau) * partials({0.4, 0.32, 0.26, 0.2, 0.15}, {640, 913, 1327, 1889, 2611}, tau) +
             0.22 * n * E(3.2, tau);
    case 11: return 0.8 * E(26, tau) * (0.5 * S(940, tau) + 0.3 * S(1310, tau)) + 0.9 * n * E(190, tau);
    case 12:
      return 0.9 * E(1.9, tau) * partials({0.44, 0.26, 0.16, 0.1}, {523, 1046, 1567, 2093}, tau) +
             0.18 * n * E(120, tau);
    case 19: return 1.2 * n * E(26, tau) + 0.4 * S(68, tau) * E(34, tau);
    // A gate chops the noise: in each 11 ms the first 3.3 ms pass whole and the rest at 0.12,
    // under one decay across the whole sound.
    case 20: return 1.4 * E(13, tau) * n * (std::fmod(tau, 0.011) < 0.0033 ? 1.0 : 0.12);
    case 21:
      return 0.9 * E(4.4, tau) * partials({0.55, 0.22, 0.18}, {210, 420, 700}, tau) + 0.1 * n * E(90, tau);
    case 22: return 1.2 * S(74, tau) * E(9, tau) + 0.16 * n * E(70, tau);
    // The rising and the falling exponential multiply to a swell: silent at the start, loudest
    // near 0.38 s, then dying away. Nothing here has a sharp onset.
    case 23: return 0.55 * E(1.7, tau) * (1.0 - E(2.2, tau)) * n;
    case 24: return 1.1 * E(11, tau) * (0.5 * S(540, tau) + 0.5 * S(789, tau));
    // Part 25, the one number without a case of its own.
    default:
      return 0.8 * E(4.4, tau) * partials({0.42, 0.28, 0.18, 0.1}, {1867, 2790, 3721, 4651}, tau) +
             0.14 * n * E(150, tau);
  }
}

/// One Gaskel part as its stored sound read out: the words, the two low-passes and the end fades.
struct GaskelModel {
  int part;
  PartParams q;
  double rate;
  // The low-passes' memory, carried from frame to frame. A model therefore has to be called once
  // per frame in order from t = 0, and a new strike needs a new model.
  double m1 = 0.0, m2 = 0.0;
  double operator()(double t) {
    const double words = 26040.0 * kGaskel[part].length;
    const double dur = std::clamp(q.decay, 0.005, 2.0);
    if (t >= dur) return 0.0;
    // Words read per second. A tune of 12 doubles it to 52080, so the sound plays an octave higher
    // and is over in half the time, as with a tape run faster.
    const double step = std::exp2(q.tune / 12.0) * 26040.0;
    // The start is counted in words, not seconds, and a negative one is taken as the beginning. A
    // start beyond the stored length leaves the strike silent from its first frame through the
    // test on the next line.
    const double pos = std::max(q.start, 0.0) + t * step;
    if (pos >= words) return 0.0;
    // Rounding to steps of 1/2047 comes before the filters, as the stored word would have been
    // rounded before being read out. A generator value of 0.5 becomes 1024/2047, about 0.50024.
    // There is no limit at full scale here, so a generator above 1 keeps its height.
    const double x = std::round(gaskel_generator(part, pos / 26040.0, pos / words) * 2047.0) / 2047.0;
    const double a = std::exp(-kPi2 * 9000.0 / rate);
    m1 += (1.0 - a) * (x - m1);
    m2 += (1.0 - a) * (m1 - m2);
    // Fades over the last 8 ms of the decay time. A decay shorter than that never reaches full
    // height: at 0.005 s the factor already starts at 0.625.
    const double e1 = dur - t < 0.008 ? std::clamp((dur - t) / 0.008, 0.0, 1.0) : 1.0;
    // Fades over the last 8 ms of the stored words. Dividing by step × 0.008 turns words into
    // playing time, so the fade lasts 8 ms at whatever pitch: 208 words at tune 0, twice as many
    // an octave up.
    const double e2 = std::clamp((words - pos) / (step * 0.008), 0.0, 1.0);
    // The level belongs to this synth's own output, unlike the other kits' models. The panel check
    // multiplies by level again in the mix, so through the engine a level of 0.5 scales this part
    // by 0.25.
    return m2 * std::clamp(q.level, 0.0, 1.0) * e1 * e2;
  }
};

// --- the Pellik's bands ---

constexpr double kPellikBase[3] = {60.0, 300.0, 2000.0};

// Two paths run side by side, a pulse and noise, each through a one-pole low-pass of its own, and
// are cross-faded at the end. The tests fill the fields by position, so a field added or moved
// here must be followed at each place that builds a model.
struct PellikModel {
  int part;
  PartParams q;
  double rate;
  std::uint32_t seed;
  Phase ph;
  double m1 = 0.0, m2 = 0.0;
  double operator()(double t) {
    const double r = rate;
    // The pitch stops at 0.45 of the rate, so the same tune can give different pitches at
    // different rates: 4000 Hz asked of the high band is held at 3600 at 8 kHz. The filter cutoff
    // below is taken from this held value, not from the one asked for.
    const double f = std::clamp(kPellikBase[part] * std::exp2(q.tune / 12.0), 20.0, 0.45 * r);
    const double w = std::clamp(q.eighth, 0.02, 0.98);
    const double dt = f / r;
    const double p = ph(f, r);
    // The pulse is +1 for the first w of the cycle and -1 for the rest. Its rising edge lies at
    // phase 0 and its falling edge at w, and shifting the phase by w lets the same correction
    // serve the second edge with opposite sign.
    const double pulse = (p < w ? 1.0 : -1.0) + vesk::test::blep_step(p, dt) - vesk::test::blep_step(wrap(p - w), dt);
    // Removes the pulse's mean and scales the larger side back to 1, so the width changes the tone
    // without adding an offset. For w = 0.75 the mean is 0.5, the two levels become 0.5 and -1.5,
    // and after division by 1.5 they are 0.33 and -1.
    const double x = (pulse - (2.0 * w - 1.0)) / (std::fabs(2.0 * w - 1.0) + 1.0);
    const double c1 = std::clamp(3.5 * f, 80.0, 0.45 * r);
    m1 += (1.0 - std::exp(-kPi2 * c1 / r)) * (x - m1);
    const double n = noise(seed);
    // The colour moves the noise cutoff from a tenth of the pulse's cutoff to ten times it, with
    // 0.5 leaving them equal. A 60 Hz band has c1 = 210 Hz, so colour 1 gives 2100 Hz and colour 0
    // would give 21 Hz, which the floor raises to 60.
    const double c2 = std::min(0.45 * r, std::max(60.0, c1 * std::pow(10.0, 2.0 * std::clamp(q.seventh, 0.0, 1.0) - 1.0)));
    m2 += (1.0 - std::exp(-kPi2 * c2 / r)) * (n - m2);
    const double mix = std::clamp(q.sixth, 0.0, 1.0);
    const double d = std::max(q.decay, 0.005);
    // The pulse dies away in 0.7 of the decay and the noise in the whole of it, so with both mixed
    // in the end of a strike is mostly noise.
    return (1.0 - mix) * m1 * env(t, 0.7 * d) + mix * m2 * env(t, d);
  }
};

// --- the Vintor's voices ---

constexpr double kVintorBase[4] = {62.5, 340.0, 1480.0, 0.0};

// One strike of one voice, with separate filter memories so that two low-passes never share state.
// The fourth base pitch is 0 because the clap has no oscillator, and its branch does not use it.
struct VintorModel {
  int part;
  PartParams q;
  double rate;
  std::uint32_t seed;
  Phase ph;
  Lp lp, lp2;
  Hp hp;
  Bp bp;
  // The floor is applied first and the ceiling last, so the ceiling wins. At 8 kHz the snare
  // noise's high-pass at full tone, 700 × 9 = 6300 Hz, comes out as 3600.
  double lim(double f, double lo) const { return std::min(0.45 * rate, std::max(f, lo)); }
  double operator()(double t) {
    const double r = rate, b = kVintorBase[part], d = q.decay, tone = q.seventh;
    switch (part) {
      case 0: {
        const double s = std::sin(kPi2 * ph(lim(b, 20.0), r));
        // exp(-6.9078) is about 0.001, so the click is down to a thousandth after 3 ms whatever
        // the decay knob says. The tone moves only the click's high-pass, from 1200 to 6000 Hz,
        // and leaves the sine alone.
        return s * env(t, d) + 0.25 * std::exp(-6.9078 * t / 0.003) * hp(lim(1200.0 * std::pow(5.0, tone), 200.0), r, noise(seed));
      }
      case 1: {
        const double dd = std::max(d, 0.002);
        const double s = 0.7 * std::sin(kPi2 * ph(lim(b, 40.0), r)) * env(t, dd);
        return s + 0.4 * env(t, 0.8 * dd) * hp(lim(700.0 * std::pow(9.0, tone), 200.0), r, noise(seed));
      }
      case 2: {
        // Here the tone filters the sine itself, with a cutoff from 700 to 8400 Hz before the
        // rate's limit, while the noise click keeps a fixed high-pass at 3000 Hz.
        const double s = lp(lim(700.0 * std::pow(12.0, tone), 200.0), r, std::sin(kPi2 * ph(lim(b, 80.0), r)));
        return s * env(t, std::max(d, 0.0005)) + 0.3 * std::exp(-6.9078 * t / 0.0012) * hp(3000.0, r, noise(seed));
      }
      default: {
        const double dd = std::max(d, 0.002);
        // Short decays squeeze the whole clap together. At 0.02 s or more l is 1 and the bursts
        // start at 0, 5.5 and 11 ms; at 0.004 s l is 0.2 and they start at 0, 1.1 and 2.2 ms. The
        // lower limit of 0.2 keeps them apart for still shorter decays.
        const double l = std::clamp(dd / 0.02, 0.2, 1.0);
        const double at[3] = {0.0, 0.0055 * l, 0.011 * l}, g[3] = {1.0, 0.75, 0.55};
        const double w = std::max(0.004 * l, 0.001);
        const double fc = lim(900.0 * std::exp2(2.0 * tone), 300.0);
        double bursts = 0.0;
        // The bursts share one noise stream and one band-pass, and each burst that has begun draws
        // and filters a sample of its own. After the third start the filter therefore steps three
        // times a frame, and the tail then takes a fourth draw. Filtering once outside the loop,
        // or drawing the tail first, would give other samples.
        for (int j = 0; j < 3; ++j)
          if (t >= at[j]) bursts += g[j] * std::exp(-6.9078 * (t - at[j]) / w) * bp(fc, 1.1, r, noise(seed));
        const double tail = 0.12 * env(t, dd) * lp2(4000.0, r, noise(seed));
        return 3.2 * (bursts + tail);
      }
    }
  }
};

// --- the Ostrel's sixteen parts ---

constexpr double kOstrelBase[16] = {52, 190, 90, 140, 1050, 1, 1, 180, 250, 400, 540, 1200, 220, 160, 280, 1};
// Indexed by part like the base pitches: the shortest and the longest decay. The direct test draws
// from the first number up to 4 s, while the panel test spans both numbers for the controls a part
// has.
constexpr double kOstrelDecay[16][2] = {{0.05, 1.0}, {0.01, 0.3}, {0.05, 1.0}, {0.05, 1.0}, {0.02, 0.6}, {0.02, 0.2},
                                        {0.02, 0.8}, {0.05, 1.0}, {0.05, 1.0}, {0.01, 0.3}, {0.05, 0.6}, {0.02, 0.4},
                                        {0.05, 2.0}, {0.05, 1.0}, {0.05, 1.0}, {0.01, 0.2}};

// A triangle from a phase in [0, 1): -1 at 0, 0 at 0.25, the peak of 1 at 0.5, then down again.
double tri(double p) { return 1.0 - 4.0 * std::fabs(p - 0.5); }
/// A square of a phase stepping `inc`, +1 then −1, PolyBLEP-corrected at both edges.
double square(double p, double inc) {
  // The falling edge sits half a cycle on, so p + 0.5 wrapped brings it to 0 for the correction. A
  // phase that does not move has no edges to smooth and keeps its plain value. The rising edge's
  // correction is added before the falling edge's is taken off, and that order settles the last
  // bit.
  double sq = p < 0.5 ? 1.0 : -1.0;
  if (inc > 0.0) sq = sq + vesk::test::blep_step(p, inc) - vesk::test::blep_step(wrap(p + 0.5), inc);
  return sq;
}

/// The six squares with their neighbours' products, at `scale`.
struct Metallic {
  double ph[6] = {};
  double operator()(double scale, double r) {
    constexpr double kBase[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    // Starting from 1 gives the first square a constant gain of 1.35, since it has no neighbour
    // before it. The later ones are multiplied by the square just before them, which adds sums and
    // differences of their pitches.
    double sum = 0.0, prev = 1.0;
    for (int k = 0; k < 6; ++k) {
      const double inc = scale * kBase[k] / r;
      const double p = ph[k];
      // The old phase was read first, so the first frame has all six squares at phase 0. Advancing
      // before reading would shift the whole sound by one frame.
      ph[k] = wrap(p + inc);
      const double sq = square(p, inc);
      sum += sq + 0.35 * sq * prev;
      prev = sq;
    }
    // Six plain squares all at +1 sum to 6 × 1.35 = 8.1, and an eighth of that is about 1.01,
    // which keeps the source near unit height ahead of the high-passes.
    return 0.125 * sum;
  }
};

// One strike of one part. Branches take the oscillators and filters they need, and each oscillator
// index is a phase of its own that steps once per frame. Parts whose base is 1 have no pitch of
// their own and use the tune only as a ratio for a filter or the metallic source.
struct OstrelModel {
  int part;
  PartParams q;
  double rate;
  std::uint32_t seed;
  Phase ph[3];
  Lp lp;
  Hp hp, hp2;
  Bp bp;
  Metallic metal;
  double operator()(double t) {
    const double r = rate, ratio = std::exp2(q.tune / 12.0), b = kOstrelBase[part] * ratio, a = q.third;
    const double e = env(t, q.decay);
    switch (part) {
      case 0: {
        // Two exponentials pull the pitch down, a fast one and a slower one. At tune 0 it starts
        // at 52 × 3.75 = 195 Hz and settles at 52.
        const double f = b * (1.0 + 2.4 * std::exp(-55.0 * t) + 0.35 * std::exp(-12.0 * t));
        const double body = std::tanh(1.5 * lp(320.0, r, square(ph[0](f, r), f / r)));
        const double burst = (0.6 * a + 0.4) * 0.3 * std::exp(-900.0 * t) * hp(1800.0, r, noise(seed));
        return 1.15 * (body * e + burst);
      }
      case 1: {
        const double f = b * (1.0 + 0.35 * std::exp(-120.0 * t));
        const double p1 = ph[0](f, r), p2 = ph[1](1.61 * f, r);
        // The drum's body has a fixed decay of 0.14 s. Only the noise follows the strike's decay,
        // so a very short decay still leaves the body sounding, and the panel test gives this part
        // a gate floor of 0.14 for that reason.
        const double tone = (0.7 * tri(p1) + 0.32 * tri(p2)) * std::exp(-6.9078 * t / 0.14);
        const double nz = bp(2400.0, 0.9, r, noise(seed));
        return std::tanh(1.1 * tone + 1.3 * nz * e);
      }
      case 4: {
        const double h = bp(1050.0 * ratio, 1.5, r, noise(seed));
        // Three 9 ms bursts, then a tail from 18 ms that overlaps the third. The limit on the
        // decay in the tail keeps the division away from zero.
        const double w = t < 3 * 0.009 ? std::exp(-500.0 * std::fmod(t, 0.009)) : 0.0;
        const double v = t >= 0.018 ? 0.7 * std::exp(-6.9078 * (t - 0.018) / std::max(q.decay, 0.001)) : 0.0;
        return std::tanh(2.4 * h * (w + v));
      }
      case 5:
      case 6: {
        const double x = metal(ratio, r) + (0.6 * a + 0.4) * 0.05 * noise(seed);
        // The inner high-pass runs first and feeds the second. They need separate memories,
        // because one filter called twice in a frame would mix the two stages' states.
        return 4.5 * e * hp2(7000.0, r, hp(7000.0, r, x));
      }
      case 9: {
        const double p = ph[0](1.4 * b, r);
        return std::tanh(2.2 * e * (1.2 * bp(1700.0, 1.6, r, noise(seed)) + 0.35 * std::exp(-6.9078 * t / 0.05) * tri(p)));
      }
      case 10: {
        const double p1 = ph[0](b, r), p2 = ph[1](1.48 * b, r);
        const double sq = 0.5 * square(p1, b / r) + 0.5 * square(p2, 1.48 * b / r);
        return 1.1 * (std::tanh(0.25 * sq + 1.4 * bp(1.25 * b, 2.4, r, sq)) * e + 0.08 * a * std::exp(-600.0 * t) * sq);
      }
      case 11: return std::tanh(2.6 * bp(b, 6.0, r, square(ph[0](b, r), b / r)) * e);
      case 12: {
        const double m = 0.7 * std::sin(kPi2 * ph[0](b, r)) + 0.22 * std::sin(kPi2 * ph[1](2.0 * b, r)) +
                         0.1 * std::sin(kPi2 * ph[2](3.01 * b, r));
        // The second term rings by its own law and not by the strike's decay. It takes about 0.77
        // s to fall to a thousandth, which is the gate floor the panel test uses for this part.
        return 0.9 * (m * e + 0.35 * std::exp(-9.0 * t) * bp(4.0 * b, 1.6, r, m));
      }
      case 15: {
        const double l = bp(6200.0 * ratio, 0.9, r, noise(seed));
        return std::tanh(3.0 * e * l * (1.0 + 0.5 * std::sin(kPi2 * ph[0](38.0, r))));
      }
      // The pitch falls from 1.9 times the base: the part with base 90 starts at 171 Hz.
      default: {  // the toms, congas and bongos
        const double p = ph[0](b * (1.0 + 0.9 * std::exp(-40.0 * t)), r);
        return 0.95 * (std::tanh(1.25 * std::sin(kPi2 * p)) * e + 0.25 * std::exp(-300.0 * t) * lp(3000.0, r, noise(seed)));
      }
    }
  }
};

// --- the Merrant's voice cards ---

struct Card {
  // Length is in seconds at tune 0, addresses is how many steps the waveform is held in, fc the
  // cutoff of the three low-passes and fb the centre of the noise band.
  double length, addresses, fc, fb;
};
constexpr Card kCards[12] = {{0.5, 4096, 2000, 4000},  {0.3, 4096, 3400, 5000},  {0.42, 4096, 2400, 3000},
                             {0.4, 4096, 2400, 3200},  {0.38, 4096, 2400, 3400}, {0.34, 4096, 3000, 2500},
                             {0.14, 4096, 7000, 8000}, {0.35, 4096, 2900, 5000}, {0.7, 8192, 2900, 6000},
                             {0.42, 4096, 2400, 3000}, {0.32, 4096, 3200, 3200}, {0.1, 4096, 10000, 6000}};

// The waveform at u, a fraction of the card's length. Time inside is always the card's own time,
// so the pitch changes only through how fast the caller moves u. The noise is a hash of u, as in
// the stored sounds above, and repeats when an address is held.
double card_wave(int part, double u) {
  const double t = u * kCards[part].length;
  const std::uint32_t h = static_cast<std::uint32_t>(std::floor(65536.0 * u)) * 1664525u + 1013904223u;
  const double nu = static_cast<double>(h >> 8) / 8388608.0 - 1.0;
  // Unlike swept above, the sweep arrives already divided by its rate. The first card's 31/26 with
  // rate 26 means 31 Hz on top of 48, so it starts at 79 Hz.
  const auto drum = [&](double amp, double k, double base, double sweep, double sk, double nl, double nk) {
    return amp * E(k, t) * std::sin(kPi2 * (base * t + sweep * (1.0 - E(sk, t)))) + nl * E(nk, t) * nu;
  };
  switch (part) {
    case 0: return drum(1.0, 7, 48, 31.0 / 26, 26, 0.3, 130);
    case 1: return E(9, t) * (0.62 * S(182, t) + 0.3 * S(268, t)) + 0.85 * E(42, t) * nu;
    case 2: return drum(1.0, 8, 82, 18.942 / 42, 42, 0.34, 60);
    case 3: return drum(1.0, 8, 110, 24.2 / 42, 42, 0.34, 60);
    case 4: return drum(1.0, 8, 147, 30.723 / 42, 42, 0.34, 60);
    case 5:
      return 1.25 * nu *
             ((t < 0.033 ? std::exp(-640.0 * std::fmod(t, 0.011)) : 0.0) +
              (t >= 0.022 ? 0.55 * std::exp(-10.0 * (t - 0.022)) : 0.0));
    case 6:
      return 0.45 * E(30, t) * nu +
             0.55 * E(15, t) * partials({0.5, 0.42, 0.36, 0.3, 0.24, 0.2}, {317, 465, 621, 802, 1073, 1429}, t);
    case 7:
      return 1.1 * E(9, t) * partials({0.45, 0.26, 0.16}, {520, 783, 1187}, t) +
             0.42 * E(5.6, t) * partials({0.4, 0.32, 0.26, 0.2, 0.15}, {640, 913, 1327, 1889, 2611}, t) +
             0.22 * E(6.2, t) * nu;
    case 8:
      return 0.26 * E(4.6, t) * nu +
             0.4 * (1.0 - E(26, t)) * E(4.2, t) *
                 partials({0.46, 0.4, 0.34, 0.28, 0.22, 0.17, 0.12}, {312, 487, 743, 1097, 1613, 2311, 3277}, t);
    case 9:
      return 0.18 * E(40, t) * nu + 0.5 * E(9.5, t) * partials({0.62, 0.48, 0.3, 0.18}, {562, 845, 1124, 1690}, t);
    case 10: return drum(1.15, 9, 196, 68.992 / 55, 55, 0.42, 70);
    default: return 0.7 * E(28, t) * S(1180, t) + 0.55 * E(110, t) * nu;
  }
}

struct MerrantModel {
  int part;
  PartParams q;
  double rate;
  std::uint32_t seed;
  double phi = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
  Bp bp;
  double operator()(double t) {
    const Card& c = kCards[part];
    // Tuning up shortens the card: 0.5 s becomes 0.25 s at tune 12. The ratio's floor of 0.05 is
    // reached near tune -51.9 and stops the length at 20 times the original, however low the tune
    // goes.
    const double r = rate, len = c.length / std::max(std::exp2(q.tune / 12.0), 0.05);
    if (t >= len) return 0.0;
    // Holds the waveform at whole addresses: a phase of 0.3 over 4096 addresses reads number 1228.
    // A card of 0.5 s passes 8192 addresses a second, so at 48 kHz each is held for about six
    // frames, and the steps are then smoothed by the low-passes.
    const double u = std::floor(c.addresses * phi) / c.addresses;
    phi = wrap(phi + 1.0 / (len * r));
    const double s = card_wave(part, u);
    const double a = std::exp(-kPi2 * c.fc / r);
    // Each stage takes the value the stage before has just computed in this same frame. Updating
    // them in another order would delay the signal by a frame per stage.
    m1 += (1.0 - a) * (s - m1);
    m2 += (1.0 - a) * (m1 - m2);
    m3 += (1.0 - a) * (m2 - m3);
    const double b = bp(c.fb, 0.7, r, noise(seed));
    const double k = std::clamp(q.sixth, 0.0, 1.0);
    const double x = (1.0 - k) * m3 + k * 0.8 * b;
    // The decay cannot outlast the card, and its floor of a millisecond keeps the division finite
    // for a decay of zero.
    return x * std::exp(-6.9078 * t / std::max(std::min(q.decay, len), 0.001));
  }
};

// --- the Cadrel's drum sounds, bass and chord ---

constexpr double kCadrelBase[10] = {52, 185, 1000, 1, 98, 130, 165, 587, 32.7, 130.8};
// With the decays below, the setting a part is usually struck with. About one round in three
// replaces either number by a draw at or past its ends, so both the ordinary sound and the
// extremes are heard.
constexpr double kCadrelAttack[10] = {0.4, 0.5, 0.5, 0.3, 0.3, 0.3, 0.3, 0.3, 0.5, 0.5};
constexpr double kCadrelDecay[10] = {0.5, 0.22, 0.25, 0.12, 0.5, 0.45, 0.4, 0.3, 0.4, 0.45};

// One strike of one sound, built like the Ostrel's model but with the attack number a in a
// different role per part: click level, snap level, burst spacing, filter opening or second pitch.
struct CadrelModel {
  int part;
  PartParams q;
  double rate;
  std::uint32_t seed;
  Phase ph[3];
  Lp lp;
  Hp hp, hp2;
  Bp bp, bp2;
  Metallic metal;
  double operator()(double t) {
    const double r = rate, ratio = std::exp2(q.tune / 12.0), b = kCadrelBase[part] * ratio, a = q.third;
    const double e = env(t, q.decay);
    switch (part) {
      case 0: {
        const double body = std::tanh(1.6 * std::sin(kPi2 * ph[0](b * (1.0 + 1.9 * std::exp(-80.0 * t) + 0.25 * std::exp(-14.0 * t)), r))) * e;
        const double c = std::exp(-700.0 * t) * 0.3 * lp(4000.0, r, hp(1200.0, r, noise(seed)));
        // The attack scales only the click and the filtered noise. At a = 0 the drum is the bare
        // body, whose pitch falls from 52 × 3.15 = 163.8 Hz to 52.
        return 1.25 * body + a * (0.25 * std::exp(-2500.0 * t) + c);
      }
      case 1: {
        const double f = b * (1.0 + 0.6 * std::exp(-90.0 * t));
        const double p1 = ph[0](f, r), p2 = ph[1](1.83 * f, r);
        // Tone and snap get their own times from one decay: at 0.22 s the tone takes 0.121 s and
        // the snap 0.308 s. The 0.03 s floor keeps some tone in the shortest strikes.
        const double tone = 0.9 * std::exp(-6.9078 * t / std::max(0.55 * q.decay, 0.03)) * (0.7 * tri(p1) + 0.45 * tri(p2));
        const double snap = 1.4 * std::exp(-6.9078 * t / std::max(1.4 * q.decay, 0.001)) *
                            hp(800.0, r, bp(2200.0, 0.8, r, noise(seed))) * (0.8 * a + 0.5);
        return std::tanh(tone + snap);
      }
      case 2: {
        const double h = bp(1100.0 * ratio, 1.6, r, noise(seed));
        // More attack packs the bursts closer: 15.4 ms apart at a = 0, 11 ms at 0.5, 6.6 ms at 1.
        // There are four bursts, and the tail begins with the fourth.
        const double sp = 0.011 * (1.4 - 0.8 * a);
        const double bursts = t < 4.0 * sp ? std::exp(-400.0 * std::fmod(t, sp)) : 0.0;
        const double tail = t >= 3.0 * sp ? 0.8 * std::exp(-6.9078 * (t - 3.0 * sp) / std::max(q.decay, 0.001)) : 0.0;
        return std::tanh(2.2 * h * (bursts + tail));
      }
      case 3: {
        // One draw serves both the steady noise and the attack noise. Drawing twice would make
        // them different signals and move each later sample of the stream.
        const double n = noise(seed);
        const double x = metal(ratio, r) + 0.06 * n + 0.12 * a * std::exp(-600.0 * t) * n;
        const double h = hp2(8000.0, r, hp(8000.0, r, x));
        return 5.0 * (h + 0.5 * bp(10500.0, 1.2, r, h)) * e;
      }
      case 7: {
        const double sq = 0.5 * square(ph[0](b, r), b / r) + 0.5 * square(ph[1](1.44 * b, r), 1.44 * b / r);
        const double y = 0.3 * sq + bp(1.2 * b, 1.4, r, sq);
        return std::tanh(1.4 * (y + 0.05 * a * std::exp(-500.0 * t) * noise(seed))) * e;
      }
      case 8: {
        const double x = 0.65 * (2.0 * ph[0](b, r) - 1.0) + 0.45 * square(ph[1](0.5 * b, r), 0.5 * b / r);
        // The cutoff sweeps down with time, and the attack sets how far it opens: at a = 0.5 it
        // starts at 1800 Hz and closes to 260.
        const double y = lp(2200.0 * std::exp(-9.0 * t) * (0.6 * a + 0.4) + 260.0, r, x);
        return 0.95 * std::tanh(1.5 * y) * e;
      }
      case 9: {
        // Three saws at roughly the root, four semitones up (1.2599) and seven up (1.4983), each
        // slightly detuned so that they beat. Each has its own phase, and the sum is divided by
        // three to keep the height of one.
        const double x = ((2.0 * ph[0](0.998 * b, r) - 1.0) + (2.0 * ph[1](1.002 * 1.2599 * b, r) - 1.0) +
                          (2.0 * ph[2](0.999 * 1.4983 * b, r) - 1.0)) / 3.0;
        return 1.1 * lp(1500.0 + 2200.0 * std::exp(-14.0 * t), r, x) * e;
      }
      default: {  // the toms: the attack number is their second tune
        const double g = 1.0 + 1.1 * std::exp(-45.0 * t);
        const double p1 = ph[0](g * b, r), p2 = ph[1](g * b * 1.5 * std::exp2(a / 12.0), r);
        const double tone = std::tanh(1.3 * (0.3 * std::sin(kPi2 * p2) + 0.8 * tri(p1)));
        return 0.9 * (0.35 * std::exp(-250.0 * t) * lp(2500.0, r, noise(seed)) + tone * e);
      }
    }
  }
};

// --- the driver: a kit's own synth struck in a kit of its own, beside the model ---

/// The kit table of a design's engine (built once per design).
const KitTable& table_of(std::string_view fixture) {
  // Callers keep references into these engines for the rest of the run. Holding each engine
  // through a pointer lets the vector grow without moving the engine or its table; storing engines
  // by value would leave old references dangling.
  static std::vector<std::pair<std::string, std::unique_ptr<Engine>>> engines;
  for (const auto& [name, e] : engines)
    if (name == fixture) return model_slot<KitSlot>(*e).table;
  engines.emplace_back(std::string(fixture), std::make_unique<Engine>(vesk::engine::test::kit_engine(fixture)));
  return model_slot<KitSlot>(*engines.back().second).table;
}

// Prints rounded decimals for reading, not for exact replay. The third number is not among them,
// so the Cadrel test adds it to its own message.
std::string show(int part, const PartParams& q, double rate) {
  return "part " + std::to_string(part) + " rate " + std::to_string(rate) + " level " + std::to_string(q.level) +
         " tune " + std::to_string(q.tune) + " decay " + std::to_string(q.decay) + " start " + std::to_string(q.start) +
         " sixth " + std::to_string(q.sixth) + " seventh " + std::to_string(q.seventh) + " eighth " +
         std::to_string(q.eighth);
}

/// Strikes `part` of the design's table at `rate` in a fresh kit and renders `frames` of its synth,
/// each compared in bits with `model(t)`; a failure names the first frame that differs.
template <class Model>
::testing::AssertionResult sounds_as_model(std::string_view fixture, int part, const PartParams& q, double rate,
                                           std::size_t frames, Model& model, std::uint64_t seed, int round) {
  // Being static, the kit still holds the last strike, so it is reset below on each call. The
  // fresh kit also makes this its first strike, which is why the callers seed their models with
  // seed_for(1).
  static DrumKit kit;  // large: kept off the stack
  kit = DrumKit{};
  const KitTable& table = table_of(fixture);
  obrel_trigger_part(kit, table, static_cast<std::size_t>(part), q, rate);
  SoundingPart& p = kit.parts[0];
  for (std::size_t i = 0; i < frames; ++i) {
    // Time is divided out from the frame number each time and not accumulated, so no rounding
    // error builds up and model and synth are given the identical value.
    const double t = static_cast<double>(i) / rate;
    const double want = model(t);
    // Calls the part's synth directly, past the mix, so velocity, gain, soft clip and the end of
    // the gate play no role here. The Desk checks cover those.
    const double got = p.render(p, p.params, t);
    // Compares bit patterns because == would accept -0 for +0 and would reject two equal NaNs. A
    // model that is right up to rounding still fails, so its arithmetic has to keep the synth's
    // order of operations.
    if (std::bit_cast<std::uint64_t>(want) != std::bit_cast<std::uint64_t>(got))
      return ::testing::AssertionFailure() << vesk::test::probe_where(seed, round, i) << " " << show(part, q, rate)
                                           << " want " << want << " got " << got;
  }
  return ::testing::AssertionSuccess();
}


TEST(KitVoicesProbe, GaskelStoredSoundsAreTheirGeneratorsWordsReadAtPitchThroughTwoLowPassesAndEndFades) {
  const std::uint64_t seed = seed_of(0x6A5E1);
  std::mt19937_64 g(seed);
  const int n = 40 * rounds();
  for (int round = 0; round < n; ++round) {
    const int part = round < 26 ? round : pick(g, 26);
    const double rate = rate_of(g);
    PartParams q;
    q.level = edgy(g, 0.0, 1.0, 0.5);
    q.tune = edgy(g, -24.0, 24.0, 6.0);
    q.decay = edgy(g, 0.005, 2.0, 1.0);
    q.start = pick(g, 3) == 0 ? 0.0 : edgy(g, 0.0, 4095.0, 3000.0);
    q.velocity = 1.0;
    // The sound's end, a little past it, at most about a fifth of a second of frames (past the end
    // the read-out is silent and only the fades and the ends are left to check).
    const double words = 26040.0 * kGaskel[part].length;
    // The sound ends at the earlier of its decay time and the moment its words run out. A 0.09 s
    // part struck from word 0 at tune 12 runs out after 0.045 s, even with a decay of 2 s.
    const double end = std::min(std::clamp(q.decay, 0.005, 2.0),
                                std::max(words - std::max(q.start, 0.0), 0.0) / (std::exp2(q.tune / 12.0) * 26040.0));
    std::size_t frames = static_cast<std::size_t>(std::min(end, 0.2) * rate) + 64;
    if (end > 0.2 && pick(g, 2) == 0) {
      // Long sounds would otherwise never reach their last words within the frames rendered. The
      // start here can lie far above 4095, which a direct strike allows because it does not pass
      // through the panel's range.
      q.start = std::max(0.0, words - 0.15 * std::exp2(q.tune / 12.0) * 26040.0);  // the read-out's last 0.15 s
      frames = static_cast<std::size_t>(0.16 * rate);
    }
    GaskelModel model{part, q, rate};
    ASSERT_TRUE(sounds_as_model("gaskel", part, q, rate, frames, model, seed, round));
  }
}

TEST(KitVoicesProbe, PellikBandsAreAPolyBlepPulseAndColouredNoiseUnderTheirDecays) {
  const std::uint64_t seed = seed_of(0x9E111C);
  std::mt19937_64 g(seed);
  const int n = 30 * rounds();
  for (int round = 0; round < n; ++round) {
    const int part = round % 3;
    const double rate = rate_of(g);
    PartParams q;
    q.level = 1.0;
    // Pitches from below 20 Hz to above the rate's 0.45, widths, colours and mixes past their ends.
    q.tune = 12.0 * std::log2(edgy(g, 1.0, 20000.0, 30000.0) / kPellikBase[part]);
    // A drawn pitch of zero or below has no logarithm. It becomes a tune so low that the band's 20
    // Hz floor takes over, which is the case wanted from such a draw.
    if (!std::isfinite(q.tune)) q.tune = -200.0;
    q.decay = edgy(g, 0.005, 2.0, 0.5);
    q.velocity = 1.0;
    q.sixth = edgy(g, 0.0, 1.0, 0.5);
    q.seventh = edgy(g, 0.0, 1.0, 0.5);
    q.eighth = edgy(g, 0.02, 0.98, 0.5);
    // Runs a little past 1.3 times the decay, capped at 0.12 s so that long decays at high rates
    // stay affordable.
    const std::size_t frames = static_cast<std::size_t>(std::min(1.3 * std::max(q.decay, 0.005) + 0.05, 0.12) * rate);
    PellikModel model{part, q, rate, seed_for(1), {}, 0.0, 0.0};
    ASSERT_TRUE(sounds_as_model("pellik", part, q, rate, frames, model, seed, round));
  }
}

TEST(KitVoicesProbe, VintorVoicesAreTheirSinesNoisesAndFiltersAtTheTone) {
  const std::uint64_t seed = seed_of(0x71A70);
  std::mt19937_64 g(seed);
  // Each voice's smallest and largest decay; the probe goes past both.
  constexpr double kDecay[4][2] = {{0.02, 0.25}, {0.012, 0.15}, {0.001, 0.012}, {0.004, 0.05}};
  const int n = 40 * rounds();
  for (int round = 0; round < n; ++round) {
    const int part = round % 4;
    const double rate = rate_of(g);
    PartParams q;
    q.level = 1.0;
    q.decay = edgy(g, kDecay[part][0], kDecay[part][1], kDecay[part][0]);
    q.velocity = 1.0;
    q.seventh = edgy(g, 0.0, 1.0, 0.3);
    const std::size_t frames = static_cast<std::size_t>((1.3 * std::max(q.decay, 0.0) + 0.05) * rate);
    VintorModel model{part, q, rate, seed_for(1), {}, {}, {}, {}, {}};
    ASSERT_TRUE(sounds_as_model("vintor", part, q, rate, frames, model, seed, round));
  }
}

TEST(KitVoicesProbe, OstrelPartsAreTheirOscillatorsNoisesFiltersAndDrivesAtTheirTunesAndDecays) {
  const std::uint64_t seed = seed_of(0x057E1);
  std::mt19937_64 g(seed);
  const int n = 48 * rounds();
  for (int round = 0; round < n; ++round) {
    const int part = round % 16;
    const double rate = rate_of(g);
    PartParams q;
    q.level = 1.0;
    // The part's tune of ±12 and the voice tune's semitone give ±13; the probe keeps there, where no
    // square steps by more than a quarter cycle (beyond, how its two edges' corrections are summed
    // moves the last bit).
    q.tune = edgy(g, -13.0, 13.0, 0.0);
    q.decay = edgy(g, kOstrelDecay[part][0], 4.0, kOstrelDecay[part][0]);
    q.velocity = 1.0;
    const std::size_t frames = static_cast<std::size_t>(std::min(1.3 * q.decay + 0.05, 0.1) * rate);
    OstrelModel model{part, q, rate, seed_for(1), {}, {}, {}, {}, {}, {}};
    ASSERT_TRUE(sounds_as_model("ostrel", part, q, rate, frames, model, seed, round));
  }
}

TEST(KitVoicesProbe, MerrantCardsAreTheirHeldWaveformsThroughThreeLowPassesWithBandedNoise) {
  const std::uint64_t seed = seed_of(0x3E77A);
  std::mt19937_64 g(seed);
  const int n = 36 * rounds();
  for (int round = 0; round < n; ++round) {
    const int part = round % 12;
    const double rate = rate_of(g);
    PartParams q;
    q.level = 1.0;
    // About one round in six goes below -48, down to -108, to cross the tune near -51.9 where the
    // card's length stops growing.
    q.tune = pick(g, 6) == 0 ? -48.0 - uni(g, 0.0, 60.0) : edgy(g, -48.0, 48.0, 0.0);
    q.decay = edgy(g, 0.005, 4.0, 0.005);
    q.velocity = 1.0;
    q.sixth = edgy(g, 0.0, 1.0, 0.5);
    const double len = kCards[part].length / std::max(std::exp2(q.tune / 12.0), 0.05);
    // The extra 32 frames step over the end of short cards, where the output must turn to exact
    // zero.
    const std::size_t frames = static_cast<std::size_t>(std::min(len, 0.1) * rate) + 32;
    MerrantModel model{part, q, rate, seed_for(1), 0.0, 0.0, 0.0, 0.0, {}};
    ASSERT_TRUE(sounds_as_model("merrant", part, q, rate, frames, model, seed, round));
  }
}

TEST(KitVoicesProbe, CadrelDrumsBassAndChordAreTheirOscillatorsNoisesAndFilters) {
  const std::uint64_t seed = seed_of(0xCAD3E1);
  std::mt19937_64 g(seed);
  const int n = 40 * rounds();
  for (int round = 0; round < n; ++round) {
    const int part = round % 10;
    const double rate = rate_of(g);
    PartParams q;
    q.level = 1.0;
    q.tune = edgy(g, -24.0, 12.0, 0.0);
    q.third = pick(g, 3) == 0 ? edgy(g, 0.0, 1.0, 0.5) : kCadrelAttack[part];
    q.decay = pick(g, 3) == 0 ? edgy(g, 0.005, 2.0, 0.005) : kCadrelDecay[part];
    q.velocity = 1.0;
    const std::size_t frames = static_cast<std::size_t>(std::min(1.3 * q.decay + 0.05, 0.1) * rate);
    CadrelModel model{part, q, rate, seed_for(1), {}, {}, {}, {}, {}, {}, {}};
    ASSERT_TRUE(sounds_as_model("cadrel", part, q, rate, frames, model, seed, round)) << "third " << q.third;
  }
}

// Strikes with any one number a synth reads not finite or huge (no kit's parameter law gives them,
// but a part synth must not carry them into the mix): every part of every kit still mixes to finite
// frames within full scale, and beside a number not finite the other parts keep sounding. Level and velocity are left out: the
// mix multiplies by them as they come.
TEST(KitVoicesProbe, PartsStruckWithNumbersNotFiniteOrHugeMixToFiniteFramesWithinFullScale) {
  constexpr double kOdd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300};
  const char* const kKits[] = {"gaskel", "pellik", "vintor", "ostrel", "merrant", "cadrel"};
  constexpr std::size_t kFrames = 96;
  static DrumKit kit;
  std::vector<float> lanes(kMaxKitLanes * kFrames);
  for (const char* name : kKits) {
    const KitTable& table = table_of(name);
    for (std::size_t field : {1, 2, 3, 5, 6, 7, 8})
      for (double odd : kOdd)
        for (std::size_t part = 0; part < table.rows.size(); ++part) {
          kit = DrumKit{};
          PartParams q;
          q.level = 1.0;
          q.decay = 0.2;
          q.velocity = 1.0;
          (&q.level)[field] = odd;
          PartParams sane;
          sane.level = 0.5;
          sane.decay = 0.2;
          sane.velocity = 1.0;
          // A second, ordinary strike shares the kit so that damage spreading from the odd one can
          // be seen. The remainder wraps the last part's neighbour back to part 0.
          const std::size_t other = (part + 1) % table.rows.size();
          obrel_trigger_part(kit, table, other, sane, 48000.0);
          obrel_trigger_part(kit, table, part, q, 48000.0);
          const KitEvent none[1] = {};
          // The event span is empty, so the block renders only the two parts already struck and
          // has no new strike to start.
          obrel_render_parts(kit, table, std::span<const KitEvent>(none, 0), [&](const KitEvent&) { return sane; },
                             KitMix{table.rows.size(), 1.0}, lanes, kFrames);
          // Each lane is finite; the lanes of a frame add up to the mix, within full scale.
          double sum = 0.0;
          // Lanes lie one after another in the buffer, kFrames floats each, so a frame's mix is
          // gathered across them. The small margin over 1 allows for rounding when the lanes are
          // added.
          for (std::size_t i = 0; i < kFrames; ++i) {
            double mix = 0.0;
            for (std::size_t lane = 0; lane < table.rows.size(); ++lane) mix += lanes[lane * kFrames + i];
            ASSERT_TRUE(std::isfinite(mix) && std::fabs(mix) <= 1.0 + 1e-6)
                << name << " part " << part << " field " << field << " value " << odd << " frame " << i << " gives " << mix;
            sum += std::fabs(lanes[other * kFrames + i]);
          }
          // A huge finite sound takes the mix to full scale and its neighbours with it to nothing.
          if (other != part && !std::isfinite(odd)) {
            EXPECT_GT(sum, 0.0) << name << " part " << other << " beside " << part << " field " << field << " value " << odd;
          }
        }
  }
}

// --- the Gaskel through the engine: panel values, programs and the mix ---

// Per program (1 to 8): (part, level ×, tune +, decay ×).
struct Mod {
  // Level and decay multiply while tune adds semitones, so 1, 0, 1 changes nothing. Parts a
  // program does not name keep those values.
  int part;
  double level, tune, decay;
};
// Indexed by program number less one. Program 4 takes the kick's level times 1.1, its tune down 2
// semitones and its decay times 1.3; program 1 is the plain kit.
const std::vector<Mod> kPrograms[8] = {
    {},
    {{0, 1.15, 0, 1.2}, {1, 1.0, 0, 0.85}},
    {{9, 1.1, 0, 1.25}, {10, 1.1, 0, 1.3}, {12, 1.05, 0, 1.2}},
    {{0, 1.1, -2, 1.3}, {3, 1.0, -1, 1.2}, {4, 1.0, -1, 1.2}},
    {{0, 1.0, 0, 0.6}, {1, 1.0, 0, 0.65}, {7, 1.0, 0, 0.5}},
    {{0, 1.1, 0, 1.0}, {1, 1.1, 0, 1.0}, {2, 1.1, 0, 1.0}},
    {{1, 1.35, 0, 1.0}, {14, 1.35, 0, 1.0}, {0, 0.85, 0, 1.0}},
    {{7, 1.3, 0, 1.0}, {8, 1.25, 0, 1.1}, {0, 1.0, 0, 1.2}},
};
const char* const kGaskelIds[26] = {"kick", "snare", "clap",  "tom1", "tom2", "tom3", "rim",  "hat",  "hatop",
                                    "crash", "ride", "perc",  "bell", "kick2", "snar2", "clap2", "tom4", "tom5",
                                    "tom6", "shake", "zap",  "vox",  "thud", "amb",  "cow",  "glass"};

// Up to 0.7 a value passes untouched; above it the rest is bent towards 1, so that 1.0 becomes
// about 0.928. Both pieces have slope 1 at 0.7, which leaves no corner there, and the clamp holds
// the result at full scale against rounding.
double soft_clip(double y) {
  if (std::fabs(y) > 0.7) y = std::copysign(0.7 + 0.3 * std::tanh((std::fabs(y) - 0.7) / 0.3), y);
  return std::clamp(y, -1.0, 1.0);
}

/// A kit's engine driven through the panel and its note entry, a lone strike at a time.
struct Desk {
  // Borrowed from the test, which goes on drawing from it, so the order of draws in the test and
  // in here together fixes the sequence a seed gives.
  std::mt19937_64& g;
  // Declared before the engine because members are initialised in declaration order and the engine
  // is built at this rate.
  double rate;
  Engine e;
  /// At a rate drawn from those up to `most`.
  Desk(std::string_view fixture, std::mt19937_64& gen, double most = 192000.0)
      : g(gen), rate(draw_rate(gen, most)), e(vesk::engine::test::kit_engine(fixture, rate)) {}
  static double draw_rate(std::mt19937_64& gen, double most) {
    double r = rate_of(gen);
    while (r > most) r = rate_of(gen);
    return r;
  }
  // Reads back what the engine holds after set. The tests build their expected parameters from
  // this and not from the number they asked for, because the two may differ when the request was
  // out of range.
  double cv(const std::string& key) { return panel_value(e, key); }
  void set(const std::string& key, double v) { panel_try(e, key, v); }
  double value(double lo, double hi, double past) { return wild(g, lo, hi, past); }
  /// Strikes `note` alone and checks the strike's parameters against `q` and `blocks` blocks of the
  /// mono output against `model` through the mix: level × velocity, the gain, the soft clip, the lane
  /// factor and the sum of `lanes` lanes, lane 0 first.
  /// The part ends when t > 1.3 × max(decay, `floor`) + 0.05: that frame still sounds, the next ones
  /// are silent.
  template <class Model>
  void check(double note, int part, int lanes, const PartParams& q, double gain, Model& model, const std::string& where,
             int blocks = 8, double floor = 0.0) {
    model_slot<KitSlot>(e).kit.count = 0;  // earlier parts do not sound
    note_on(e, false, note, rate);
    // A failed ASSERT only leaves this function, so the tests look at HasFatalFailure after each
    // check to stop their own loop.
    ASSERT_EQ(kit_state(e).count, 1u) << where;
    // The parameters are compared before any audio is rendered, so a wrong panel law is reported
    // as such and not as a wrong sample later on.
    const PartParams& got = kit_state(e).parts[0].params;
    ASSERT_TRUE(same_part_params(got, q))
        << where << " want " << show(part, q, rate) << " got " << show(part, got, rate);
    std::vector<float> left(512), right(512);
    std::size_t frame = 0;
    bool ended = false;
    for (int b = 0; b < blocks; ++b) {
      render_block(e, left, right);
      for (std::size_t i = 0; i < left.size(); ++i, ++frame) {
        const double t = static_cast<double>(frame) / rate;
        // After the end the model is no longer called and the expected sound is zero. The flag is
        // updated only after this frame's value is taken, which is how the frame that crosses the
        // limit still sounds.
        const double v = ended ? 0.0 : model(t) * q.level * q.velocity;
        ended = ended || t > 1.3 * std::max(q.decay, floor) + 0.05;
        const double y = soft_clip(gain * v);
        // The clip is applied as a factor on the voice, and y / v × v can differ from y in the
        // last bit, so the model takes the same detour. Near silence the quotient would be
        // unreliable, or 0/0, and the plain gain stands in.
        const double f = std::fabs(v) > 1e-12 ? y / v : gain;
        float want = part == 0 ? static_cast<float>(f * v) : 0.0f;
        // The silent lanes are added too, because they can change bits: a -0 in lane 0 becomes +0
        // once another lane's +0 is added.
        for (int lane = 1; lane < lanes; ++lane) want += lane == part ? static_cast<float>(f * v) : 0.0f;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(want), std::bit_cast<std::uint32_t>(left[i]))
            << where << " frame " << frame << " " << show(part, q, rate) << " gain " << gain;
      }
    }
  }
};

TEST(KitVoicesProbe, GaskelPanelValuesProgramsAndOutLevelShapeAStrikesMonoOutput) {
  const std::uint64_t seed = seed_of(0x6A5E2);
  std::mt19937_64 g(seed);
  // One engine serves all rounds, so its rate is fixed for the test and settings from earlier
  // rounds stay in place. Each round sets again whatever its own strike depends on.
  Desk d("gaskel", g);
  // First every part a program modifies under that program, then parts and programs at random.
  std::vector<std::pair<int, int>> walk;
  for (int prog = 0; prog < 8; ++prog)
    for (const Mod& m : kPrograms[prog]) walk.emplace_back(m.part, prog + 1);
  const int n = static_cast<int>(walk.size()) + 12 * rounds();
  for (int round = 0; round < n; ++round) {
    const bool walking = round < static_cast<int>(walk.size());
    const int part = walking ? walk[static_cast<std::size_t>(round)].first : pick(g, 26);
    const std::string id = kGaskelIds[part];
    d.set(id + "_level", d.value(0.0, 1.0, 1.0));
    d.set(id + "_tune", d.value(-24.0, 24.0, 10.0));
    d.set(id + "_decay", d.value(0.01, 2.0, 1.0));
    d.set(id + "_start", d.value(0.0, 4095.0, 2000.0));
    d.set("program", walking ? walk[static_cast<std::size_t>(round)].second
                             : (pick(g, 5) == 0 ? d.value(1.0, 8.0, 3.0) : 1.0 + pick(g, 8)));
    d.set("out_level", d.value(-60.0, 6.0, 20.0));
    // Drawn at random but used nowhere in the expected parameters, so the check also shows that
    // this control leaves a strike's sound alone.
    d.set("scan", 1.0 + pick(g, 26));
    refresh_engine_controls(d.e);
    // The model's parameters from the values the engine holds (the panel may have held them in range).
    const double prog = d.cv("program");
    // The program is rounded and then held to 1 to 8: 2.5 counts as 3 and 0.2 as 1. A number that
    // is not finite counts as program 3 in this kit, while the Merrant's test expects 7.
    const int number = std::isfinite(prog) ? static_cast<int>(std::clamp(std::round(prog), 1.0, 8.0)) : 3;
    double factor = 1.0, tune = std::clamp(d.cv(id + "_tune"), -24.0, 24.0);
    double decay = std::clamp(d.cv(id + "_decay"), 0.005, 2.0);
    for (const Mod& m : kPrograms[number - 1])
      if (m.part == part) {
        factor *= m.level;
        tune += m.tune;
        decay *= m.decay;
      }
    PartParams q;
    // The factors are multiplied first and limited once at the end. The kick under program 2 at
    // full panel level gives 1.15 × 0.62 = 0.713.
    q.level = std::clamp(factor * std::clamp(d.cv(id + "_level"), 0.0, 1.0) * kGaskel[part].level, 0.0, 1.0);
    // Limited a second time after the program's offset: a panel tune of -24 with the program's -2
    // ends at -24, not -26.
    q.tune = std::clamp(tune, -24.0, 24.0);
    q.decay = std::clamp(decay, 0.005, 2.0);
    q.velocity = 1.0;
    q.start = std::clamp(d.cv(id + "_start"), 0.0, 4095.0);
    // Decibels to a factor: 0 gives 1, 6 gives about 2 and -60 gives 0.001, so this control never
    // silences the kit completely.
    const double gain = std::pow(10.0, std::clamp(d.cv("out_level"), -60.0, 6.0) / 20.0);
    GaskelModel model{part, q, d.rate};
    d.check(kGaskel[part].note, part, 26, q, gain, model,
            vesk::test::probe_where(seed, round, 0) + " " + id + " program " + std::to_string(number));
    if (HasFatalFailure()) return;
  }
}

TEST(KitVoicesProbe, PellikPanelValuesSetEachBandsPitchDecayNoiseAndWidthAndTheOutLevel) {
  const std::uint64_t seed = seed_of(0x9E112);
  std::mt19937_64 g(seed);
  Desk d("pellik", g);
  const char* const kBands[3] = {"low", "mid", "high"};
  constexpr double kNotes[3] = {36, 45, 51};
  constexpr double kPitch[3][2] = {{40, 120}, {120, 900}, {900, 6000}};
  const int n = 12 * rounds();
  for (int round = 0; round < n; ++round) {
    const int part = round % 3;
    const std::string id = kBands[part];
    d.set("osc_tune", d.value(40.0, 2400.0, 400.0));
    d.set(id + "_pitch", d.value(kPitch[part][0], kPitch[part][1], 100.0));
    d.set(id + "_decay", d.value(0.005, 2.0, 1.0));
    d.set("osc_width", d.value(0.05, 0.95, 0.2));
    d.set("noise_mix", d.value(0.0, 1.0, 0.5));
    d.set("noise_colour", d.value(0.0, 1.0, 0.5));
    d.set("out_level", d.value(0.0, 2.0, 1.0));
    refresh_engine_controls(d.e);
    // An oscillator tune of 240 leaves the band's pitch as set, and 480 doubles it: 60 Hz on the
    // low band becomes 120 Hz, a tune of 12 semitones from its base of 60.
    const double f = std::clamp(std::clamp(d.cv("osc_tune") / 240.0, 0.05, 20.0) * d.cv(id + "_pitch"), 1.0, 20000.0);
    PartParams q;
    q.level = std::array{0.95, 0.8, 0.6}[static_cast<std::size_t>(part)];
    q.tune = 12.0 * std::log2(f / kPellikBase[part]);
    q.decay = std::max(d.cv(id + "_decay"), 0.005);
    q.velocity = 1.0;
    q.sixth = std::clamp(d.cv("noise_mix"), 0.0, 1.0);
    q.seventh = std::clamp(d.cv("noise_colour"), 0.0, 1.0);
    q.eighth = std::clamp(d.cv("osc_width"), 0.02, 0.98);
    const double gain = std::clamp(d.cv("out_level"), 0.0, 2.0);
    // The noise seed follows the count of strikes, which keeps rising while the kit's part count
    // is reset. It must be read before check strikes the note, hence the + 1 for the strike to
    // come.
    const std::uint64_t serial = kit_state(d.e).serial + 1;
    PellikModel model{part, q, d.rate, seed_for(serial), {}, 0.0, 0.0};
    d.check(kNotes[part], part, 3, q, gain, model, vesk::test::probe_where(seed, round, 0) + " " + id, 4);
    if (HasFatalFailure()) return;
  }
}

TEST(KitVoicesProbe, OstrelPartAndVoiceControlsSetAStrikesLevelTuneAndDecay) {
  const std::uint64_t seed = seed_of(0x057E2);
  std::mt19937_64 g(seed);
  Desk d("ostrel", g, 48000.0);  // the piano is heard for a second past its gate's floor
  // The flags say which controls a part has. The test sets and reads only those keys, and a part
  // with neither a decay nor a snap control takes its fixed decay.
  struct Row {
    const char* id;
    double note;
    bool tune, decay, snap;
    double level, fixed_decay;  // the row's level, and its decay where it has no control for one
  };
  static constexpr Row kRows[16] = {
      {"bd", 36, true, true, false, 0.62, 0},    {"sd", 38, true, false, true, 0.71, 0},
      {"lt", 45, true, true, false, 0.55, 0},    {"mt", 48, true, true, false, 0.5, 0},
      {"cp", 39, false, true, false, 0.66, 0},   {"ch", 42, false, false, false, 0.44, 0.05},
      {"oh", 46, false, true, false, 0.5, 0},    {"lc", 64, true, true, false, 0.52, 0},
      {"hc", 63, true, true, false, 0.48, 0},    {"rs", 37, true, false, false, 0.4, 0.06},
      {"cb", 56, true, true, false, 0.55, 0},    {"cl", 75, false, false, false, 0.42, 0.12},
      {"ep", 12, true, true, false, 0.61, 0},    {"lb", 61, true, true, false, 0.5, 0},
      {"mb", 60, true, true, false, 0.52, 0},    {"ma", 69, false, true, false, 0.64, 0}};
  // Every part, then the snare and the piano with the shortest voice decay, inside their gates' floors.
  const int n = 20 * rounds();
  for (int round = 0; round < n; ++round) {
    // Of each 20 rounds the first 16 walk the parts and the last four alternate between piano and
    // snare. Those four use high levels and full volume, so that the stretch kept open by the
    // gate's floor is loud enough to matter.
    const bool floored = round % 20 >= 16;
    const int part = floored ? (round % 2 ? 1 : 12) : round % 20;
    const Row& row = kRows[part];
    const std::string id = row.id;
    d.set(id + "_level", floored ? uni(g, 0.5, 1.0) : d.value(0.0, 1.0, 0.5));
    if (row.tune) d.set(id + "_tune", d.value(-12.0, 12.0, 6.0));
    if (row.decay) d.set(id + "_decay", d.value(kOstrelDecay[part][0], kOstrelDecay[part][1], 0.5));
    if (row.snap) d.set(id + "_snap", d.value(kOstrelDecay[part][0], kOstrelDecay[part][1], 0.5));
    d.set("voice_level", floored ? 1.0 : d.value(0.0, 1.0, 0.5));
    d.set("voice_tune", d.value(-100.0, 100.0, 50.0));
    d.set("voice_decay", floored ? 0.01 : d.value(0.01, 2.0, 1.0));
    d.set("volume", floored ? 1.0 : d.value(0.0, 1.0, 0.5));
    d.set("bass_swap", pick(g, 2));
    refresh_engine_controls(d.e);
    PartParams q;
    q.level = std::clamp(std::clamp(d.cv(id + "_level"), 0.0, 1.0) * d.cv("voice_level"), 0.0, 1.0);
    // The voice tune is in hundredths of a semitone: 100 adds one semitone to the part's own tune.
    q.tune = std::clamp((row.tune ? std::clamp(d.cv(id + "_tune"), -12.0, 12.0) : 0.0) + d.cv("voice_tune") / 100.0, -24.0, 24.0);
    const double own = row.decay ? std::max(d.cv(id + "_decay"), 0.005)
                                 : (row.snap ? std::max(d.cv(id + "_snap"), 0.005) : row.fixed_decay);
    // A voice decay of 0.5 leaves the part's decay as it is. The smallest setting, 0.01, is raised
    // to a factor of 0.05, so a snare snap of 0.3 s becomes 0.015 s, well inside its gate's floor.
    q.decay = std::clamp(own * std::max(2.0 * d.cv("voice_decay"), 0.05), 0.005, 4.0);
    q.velocity = 1.0;
    // With the bass swap on, the bass drum and the low conga trade notes.
    const bool swap = d.cv("bass_swap") >= 0.5;
    // Only the note changes. The part number stays, and with it the lane, the controls and the
    // model expected.
    const double note = swap && part == 0 ? 64.0 : (swap && part == 7 ? 36.0 : row.note);
    const double gain = std::clamp(d.cv("volume"), 0.0, 1.0);
    OstrelModel model{part, q, d.rate, seed_for(kit_state(d.e).serial + 1), {}, {}, {}, {}, {}, {}};
    // The snare and the piano are heard past the ends of their floored gates.
    const double floor = part == 1 ? 0.14 : (part == 12 ? 0.77 : 0.0);
    // Enough blocks of 512 to pass the end of the gate: a short piano strike at 48 kHz needs 1.3 ×
    // 0.77 + 0.06 = 1.061 s, or 100 blocks. Long decays would ask for far more and are cut to 400
    // at the call.
    const int blocks = floor > 0.0 ? static_cast<int>((1.3 * std::max(q.decay, floor) + 0.06) * d.rate / 512.0) + 1 : 4;
    d.check(note, part, 16, q, gain, model, vesk::test::probe_where(seed, round, 0) + " " + id, std::min(blocks, 400), floor);
    if (HasFatalFailure()) return;
  }
}

TEST(KitVoicesProbe, MerrantProgramsAndKitControlsSetAStrikesLevelPitchDecayNoiseAndStrength) {
  const std::uint64_t seed = seed_of(0x3E77B);
  std::mt19937_64 g(seed);
  Desk d("merrant", g);
  const char* const kIds[12] = {"bass", "snare", "tom1", "tom2", "tom3", "clap", "hat", "ride", "crash", "cowbell", "conga", "clave"};
  constexpr double kNotes[12] = {36, 38, 41, 45, 48, 39, 42, 51, 49, 56, 64, 75};
  // Per program: (part, level ×, tune +, decay ×, noise ×).
  struct Mod4 {
    int part;
    double level, tune, decay, noise;
  };
  const std::vector<Mod4> programs[8] = {
      {},
      {{1, 1, 0, 0.9, 0.55}, {5, 1, 0, 1, 0.4}, {7, 1, 0, 1, 0.65}},
      {{0, 1.15, -3, 1.3, 1}, {2, 1, -2, 1.15, 1}, {3, 1, -2, 1.15, 1}},
      {{0, 1, 0, 0.55, 1}, {1, 1, 0, 0.6, 1}, {6, 1, 0, 0.5, 1}},
      {{6, 1.15, 0, 1.2, 1.3}, {7, 1.1, 0, 1.25, 1.3}, {8, 1.1, 0, 1.2, 1.3}},
      {{0, 1.1, 0, 1, 1}, {1, 1.1, 0, 1, 1.1}, {5, 1.1, 0, 1, 1}},
      {{1, 1.35, 0, 1, 1.2}, {0, 0.85, 0, 1, 1}, {5, 0.8, 0, 1, 1}},
      {{11, 1.3, 0, 1, 1}, {9, 1.2, 0, 1.1, 1}, {0, 1, 0, 1.25, 1}}};
  std::vector<std::pair<int, int>> walk;
  for (int prog = 0; prog < 8; ++prog)
    for (const Mod4& m : programs[prog]) walk.emplace_back(m.part, prog + 1);
  const int n = static_cast<int>(walk.size()) + 12 * rounds();
  for (int round = 0; round < n; ++round) {
    const bool walking = round < static_cast<int>(walk.size());
    const int part = walking ? walk[static_cast<std::size_t>(round)].first : pick(g, 12);
    const std::string id = kIds[part];
    d.set(id + "_level", d.value(0.0, 1.0, 0.5));
    d.set(id + "_pitch", d.value(-24.0, 24.0, 10.0));
    d.set(id + "_decay", d.value(0.02, 2.0, 1.0));
    d.set(id + "_noise", d.value(0.0, 1.0, 0.5));
    d.set("program", walking ? walk[static_cast<std::size_t>(round)].second : 1.0 + pick(g, 8));
    d.set("kit_tune", d.value(-100.0, 100.0, 50.0));
    d.set("kit_hold", d.value(0.05, 2.0, 1.0));
    d.set("kit_snap", d.value(0.0, 1.0, 0.5));
    d.set("out_mix", d.value(-60.0, 6.0, 10.0));
    refresh_engine_controls(d.e);
    const double prog = std::round(d.cv("program"));
    const int number = std::isfinite(prog) ? static_cast<int>(std::clamp(prog, 1.0, 8.0)) : 7;
    double lf = 1.0, tf = 0.0, df = 1.0, nf = 1.0;
    for (const Mod4& m : programs[number - 1])
      if (m.part == part) {
        lf *= m.level;
        tf += m.tune;
        df *= m.decay;
        nf *= m.noise;
      }
    PartParams q;
    q.level = std::clamp(lf * std::clamp(d.cv(id + "_level"), 0.0, 1.0), 0.0, 1.0);
    q.tune = std::clamp(tf + std::clamp(d.cv(id + "_pitch"), -24.0, 24.0) + d.cv("kit_tune") / 100.0, -48.0, 48.0);
    // A kit hold of 0.5 is neutral. The part's decay and the hold factor each have their own floor
    // before the product is limited, so a zero on one control does not hide the other's effect.
    q.decay = std::clamp(df * std::max(d.cv(id + "_decay"), 0.005) * std::max(2.0 * d.cv("kit_hold"), 0.02), 0.005, 4.0);
    // The snap control acts as the strike's velocity, here on a strike of full strength, and so
    // scales the sound in the mix and not inside the voice.
    q.velocity = std::clamp(1.0 * std::clamp(d.cv("kit_snap"), 0.0, 1.0), 0.0, 1.0);
    q.sixth = std::clamp(nf * std::clamp(d.cv(id + "_noise"), 0.0, 1.0), 0.0, 1.0);
    const double gain = std::pow(10.0, std::clamp(d.cv("out_mix"), -60.0, 6.0) / 20.0);
    MerrantModel model{part, q, d.rate, seed_for(kit_state(d.e).serial + 1), 0.0, 0.0, 0.0, 0.0, {}};
    d.check(kNotes[part], part, 12, q, gain, model,
            vesk::test::probe_where(seed, round, 0) + " " + id + " program " + std::to_string(number), 4);
    if (HasFatalFailure()) return;
  }
}

TEST(KitVoicesProbe, VintorKnobsSetAStrikesLevelDecayAndToneAndTheVolume) {
  const std::uint64_t seed = seed_of(0x71A71);
  std::mt19937_64 g(seed);
  Desk d("vintor", g);
  const char* const kIds[4] = {"bass", "snare", "rim", "clap"};
  constexpr double kNotes[4] = {36, 38, 37, 39};
  constexpr double kLevel[4] = {0.4, 0.4, 0.8, 0.4};
  // Shortest, middle and longest decay; the middle one belongs to knob position 4, not 5.
  constexpr double kDecay[4][3] = {{0.02, 0.1, 0.25}, {0.012, 0.06, 0.15}, {0.001, 0.005, 0.012}, {0.004, 0.02, 0.05}};
  const int n = 12 * rounds();
  for (int round = 0; round < n; ++round) {
    const int part = round % 4;
    d.set(std::string("voice_") + kIds[part], d.value(0.0, 10.0, 5.0));
    d.set("out_decay", d.value(0.0, 10.0, 5.0));
    d.set("out_tone", d.value(0.0, 10.0, 5.0));
    d.set("out_volume", d.value(0.0, 10.0, 5.0));
    refresh_engine_controls(d.e);
    const double k = std::clamp(d.cv("out_decay"), 0.0, 10.0);
    const double* r = kDecay[part];
    PartParams q;
    q.level = std::clamp(1.0, 0.0, 4.0) * kLevel[part] * std::clamp(d.cv(std::string("voice_") + kIds[part]), 0.0, 10.0) / 10.0;
    // Two straight lines that meet at knob 4. For the bass, knob 2 gives 0.06 s, 4 gives 0.1 s and
    // 7 gives 0.175 s.
    q.decay = k <= 4.0 ? r[0] + (k * 0.25) * (r[1] - r[0]) : r[1] + ((k - 4.0) / 6.0) * (r[2] - r[1]);
    q.velocity = 1.0;
    q.seventh = std::clamp(d.cv("out_tone"), 0.0, 10.0) / 10.0;
    const double gain = std::clamp(std::clamp(d.cv("out_volume"), 0.0, 10.0) / 10.0, 0.0, 2.0);
    VintorModel model{part, q, d.rate, seed_for(kit_state(d.e).serial + 1), {}, {}, {}, {}, {}};
    d.check(kNotes[part], part, 4, q, gain, model, vesk::test::probe_where(seed, round, 0) + " " + kIds[part], 4);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vesk::engine::kit_probe::kit_voices_probe
