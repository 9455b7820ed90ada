// Seeded random probe of the noise source, the modal and wavetable engines and the slots of the
// oscillator, spectral, harmonic and modal engines: random settings in range, at the edges and far out
// of it (NaN, +-inf, +-1e30, 0, every choice and past it), random notes, velocities, seeds, resets, slot
// switches and chunks at 44.1, 48 and 96 kHz. The noise source, the modal engine and the wavetable
// voices are checked after every chunk against plain models of their draws, filters, modes, decays,
// phases and frame glides; every slot output must be finite and no render may allocate.
// VESK_ENGINE_PROBE_RUNS asks for more seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "base/splitmix.h"
#include "engine_harness.h"
#include "helvix/engines/modal_engine.h"
#include "helvix/engines/noise_source.h"
#include "helvix/engines/wavetable_engine.h"

namespace vesk::helvix {
namespace {
namespace engine_probe {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Rng = test::ProbeRng;

// The cast keeps the low eight bits, so the callers here pass bounds inside 0..255 and the value
// drawn is the value stored.
std::uint8_t byte(Rng& rng, int lo, int hi) { return static_cast<std::uint8_t>(rng.pick(lo, hi)); }

// Without the variable the caller's own count stands. Text that does not begin with a number
// parses as 0, and then the calling loop runs no seed.
std::size_t probe_runs(std::size_t fallback) {
  const char* env = std::getenv("VESK_ENGINE_PROBE_RUNS");
  return env ? static_cast<std::size_t>(std::strtoul(env, nullptr, 10)) : fallback;
}

// The shift leaves the top 24 bits of the hash, which a float holds exactly, so the result lies in
// 0 <= x < 1 with no rounding. Top bits 0x800000 give 0.5, and the largest value is 16777215 /
// 16777216.
float unit_of(std::uint64_t state) { return static_cast<float>(splitmix64(state) >> 40) / 16777216.0f; }

// Signal values and states that are not finite or are tiny are written as 0.
float flush(float x) { return !std::isfinite(x) || std::fabs(x) < 1e-30f ? 0.0f : x; }

// An empty range counts as finite, so chunks of length 0 pass.
bool finite_all(const float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

// About one note in seven sits exactly on 0 or 127, the ends of the range. The velocity can be out
// of range or not a number, so a caller that needs a number has to replace it, as modal_run does.
NoteStart random_note(Rng& rng) {
  NoteStart n;
  n.note = rng.chance(0.15) ? static_cast<float>(rng.pick(0, 1) * 127) : rng.wild(0.0f, 127.0f, 0.1);
  n.velocity = rng.wild(0.0f, 1.0f, 0.15);
  test::random_note_seeds(rng, n);
  return n;
}

// ---- Noise source model: the draws, the colour filters, the recording read and the level ramp. ----

struct NoiseModel {
  std::vector<float> frames;  // channel averages of the recording
  double rec_rate = 48000.0;
  // The source's state is compared for equality even before a first seed, so the model has to
  // begin from the same constant.
  std::uint64_t state = 0x3f0f7c87084f379full;
  // Read place in recording frames with a fraction, not in output samples.
  double position = 0.0;
  float rate = 48000.0f;
  // The first six are leaky filters; the seventh holds the scaled white value of the previous
  // sample.
  float pink[7] = {};
  // c and e are the Brown leak and gain, h the Crackle decay per sample, density the chance of an
  // impulse per sample, and level the target that the last played chunk ramped to.
  float brown = 0.0f, c = 0.0f, e = 0.0f, crackle = 0.0f, h = 0.0f, density = 0.0f, level = 0.0f;
  // While set, the next chunk that plays takes its level at once instead of ramping from the old
  // one.
  bool first = true;

  // Rates below 1, including 0 and negative ones, count as 1 Hz, so the divisions below are
  // defined. At 48000 Hz c is about 0.99738, h about 0.8611 and density about 0.00083.
  void build(float r) {
    rate = std::max(r, 1.0f);
    c = 1.0f - 125.66371f / rate;
    // This equals sqrt(1 - c * c), the gain at which a one-pole filter gives back the variance of
    // its white input. At 1 Hz c is about -124.7, the root is of a negative number and e is NaN;
    // flush then holds the Brown state at 0.
    e = (1.0f - c) * std::sqrt((1.0f + c) / (1.0f - c));
    // A decay time of 0.15 ms is 7.2 samples at 48 kHz. At 1 Hz the expression is far below 0, and
    // the clamp turns it into a decay of 0, which silences the impulses.
    h = std::clamp(1.0f - 1.0f / (rate * 0.00015f), 0.0f, 0.999f);
    density = 40.0f / rate;
  }
  // The state steps before it is hashed, so it acts as a counter of draws: comparing states
  // afterwards shows whether both sides drew equally often.
  float draw() { return unit_of(state += kSplitMixGamma); }
  void seed(const NoteStart& n) {
    // The hash is nested so that the note seed, a fixed constant and the pair of smaller seeds are
    // mixed in one after the other. The order matters, as ModalModel::reset repeats the same chain
    // for its own draws.
    state = splitmix64(splitmix64(splitmix64(n.seed ^ kSplitMixGamma) ^ 0x8daa51968c976818ull) ^
                (static_cast<std::uint64_t>(n.seed_b) << 32 | n.seed_a));
    std::fill(pink, pink + 7, 0.0f);
    brown = crackle = 0.0f;
    // The start place uses up one draw whenever a recording is held, even an empty one, and that
    // shifts the noise that follows. With 300 frames a draw of 0.5 starts at frame 150.
    if (!frames.empty() || rec_held) position = draw() * std::max<double>(static_cast<double>(frames.size()), 1.0);
    first = true;
  }
  // Tells an empty recording from none at all: frames is empty in both cases, but seeding draws a
  // start place for the former.
  bool rec_held = false;

  void render(const NoiseParams& p, const float* input, std::size_t input_count, float* out, std::size_t n) {
    // An empty chunk returns before the first flag is read, so the start without a ramp is kept
    // for the next real chunk.
    if (n == 0) return;
    // While off, nothing is drawn and the filters stand still. Setting first makes the source come
    // back directly at its level.
    if (!p.on) {
      std::fill(out, out + n, 0.0f);
      first = true;
      return;
    }
    const float target = std::isfinite(p.level) ? std::clamp(p.level, 0.0f, 1.0f) : 0.0f;
    if (first) level = target, first = false;
    for (std::size_t i = 0; i < n; ++i) {
      float x = 0.0f;
      if (p.type == 0) {
        x = 2.0f * draw() - 1.0f;
      } else if (p.type == 1) {
        // One draw feeds the six filters and the direct share, so Pink costs one draw a sample,
        // the same as White and Brown.
        const float w = 2.0f * draw() - 1.0f;
        const float b[6] = {0.99886f * pink[0] + 0.0555179f * w, 0.99332f * pink[1] + 0.0750759f * w,
                            0.969f * pink[2] + 0.153852f * w,    0.8665f * pink[3] + 0.3104856f * w,
                            0.55f * pink[4] + 0.5329522f * w,    -0.7616f * pink[5] - 0.016898f * w};
        for (int k = 0; k < 6; ++k) pink[k] = flush(b[k]);
        // pink[6] still holds the previous sample's value here. Updating it before this sum would
        // remove the one-sample delay and change the colour.
        x = (pink[0] + pink[1] + pink[2] + pink[3] + pink[4] + pink[5] + pink[6] + 0.5362f * w) * 0.3294f;
        pink[6] = flush(0.115926f * w);
      } else if (p.type == 2) {
        brown = flush(c * brown + e * (2.0f * draw() - 1.0f));
        x = brown;
      } else if (p.type == 3) {
        // A sample without an impulse uses one draw, one with an impulse three: the first decides,
        // the second gives the size, the third the sign. The old state is kept so that the later
        // two can be addressed from it.
        const std::uint64_t s = state;
        if (draw() < density) {
          const float v = unit_of(s + 2 * kSplitMixGamma);
          state = s + 3 * kSplitMixGamma;
          // Sizes run from 0.25 to just under 1, with small ones more frequent because of the
          // square: v = 0.5 gives 0.4375.
          const float impulse = 0.75f * v * v + 0.25f;
          crackle += (splitmix64(state) >> 32 & 1) ? -impulse : impulse;
        }
        // The decay also acts on the sample that the impulse lands on, so at 48 kHz an impulse of
        // 1 is first heard as about 0.861.
        crackle = flush(crackle * h);
        // Only the output is clamped. The state may pass 1 when impulses overlap, and it decays
        // from that larger value.
        x = std::clamp(crackle, -1.0f, 1.0f);
      } else if (p.type == 4) {
        // With fewer than two frames there is nothing to interpolate: the output is 0 and the
        // position stays put.
        if (frames.size() >= 2) {
          const std::size_t count = frames.size();
          const std::size_t f = std::min(static_cast<std::size_t>(position), count - 1);
          const double d = position - static_cast<double>(f);
          // The frame after the last is the first, so the loop closes without a step. With four
          // frames and position 3.25, frame 3 is blended a quarter of the way to frame 0.
          x = static_cast<float>(frames[f] + (frames[(f + 1) % count] - frames[f]) * d);
          // A 22050 Hz recording played at 44100 Hz moves half a frame per sample.
          position += std::max(rec_rate, 1.0) / rate;
          if (position >= static_cast<double>(count)) position -= static_cast<double>(count);
          // A step longer than the whole recording (a rate near 1 Hz) leaves it past the end; it restarts.
          if (position >= static_cast<double>(count)) position = 0.0;
        }
      } else {
        // Type 5 and each number above it pass the input through, with silence once the input has
        // run out.
        x = i < input_count ? input[i] : 0.0f;
      }
      // Using i + 1 makes the last sample land on the target: from 0 to 1 over four samples the
      // factors are 0.25, 0.5, 0.75 and 1. The next chunk then continues from there without a
      // step.
      const float ramp = level + (target - level) * static_cast<float>(i + 1) / static_cast<float>(n);
      out[i] = flush(ramp * x);
    }
    level = target;
  }
};

// Plays one random sequence of notes, settings and chunks on a NoiseSource and on a NoiseModel,
// and compares their states and output after each chunk. The whole sequence follows from the seed,
// so the seed in the failure text is enough to repeat it.
void noise_run(std::uint64_t seed) {
  Rng rng{seed};
  // The last four are there for the edges: 1, 0 and -5 reach the clamp to 1 Hz and a NaN Brown
  // gain, and 8000 is a low but ordinary rate.
  const float rates[] = {44100.0f, 48000.0f, 96000.0f, 1.0f, 0.0f, -5.0f, 8000.0f};
  const float rate = rates[rng.pick(0, 6)];
  NoiseModel model;
  model.build(rate);
  MaterialHandle material;
  if (rng.chance(0.6)) {
    Recording r;
    r.channels = static_cast<std::uint8_t>(rng.pick(0, 2));
    r.rate = static_cast<float>(rng.pick(0, 3) == 0 ? 22050 : 48000);
    // One recording in five has 0 to 2 frames, to reach the empty and single-frame cases that play
    // as silence.
    const int frames = rng.chance(0.2) ? rng.pick(0, 2) : rng.pick(3, 300);
    for (int f = 0; f < frames; ++f) {
      // A channel count of 0 is read as mono, so one sample per frame is still written.
      const int ch = std::max<int>(r.channels, 1);
      float sum = 0.0f;
      for (int k = 0; k < ch; ++k) {
        const float v = static_cast<float>(rng.pick(-64, 64)) / 64.0f;  // exact averages
        r.samples.push_back(v);
        sum += v;
      }
      model.frames.push_back(sum / static_cast<float>(ch));
    }
    // The rate has to be copied here, before the recording is moved from two lines further on.
    model.rec_rate = r.rate;
    model.rec_held = true;
    material = material_from_recording(std::move(r), "noise probe");
  }
  NoiseSource source = noise_generator_new(material, rate);
  // The rate's constants: the Brown leak and gain, the Crackle decay and impulse density.
  ASSERT_EQ(source.rate, model.rate);
  ASSERT_NEAR(source.brown_leak, model.c, 1e-6f * std::fabs(model.c));
  // At a rate of 1 Hz the gain is NaN, which no tolerance can match, so that case is left out.
  if (std::isfinite(model.e)) {
    ASSERT_NEAR(source.brown_gain, model.e, 1e-5f * model.e);
  }
  ASSERT_NEAR(source.crackle_decay, model.h, 1e-6f);
  ASSERT_NEAR(source.crackle_density, model.density, 1e-6f * model.density);
  NoiseParams p;
  float out[40], want[40], input[16];
  const std::string where = "noise seed " + std::to_string(seed) + " rate " + std::to_string(rate);
  for (int op = 0; op < 400; ++op) {
    // One step in ten starts a note, one in ten changes the settings, and the rest render a chunk.
    const int k = rng.pick(0, 9);
    if (k == 0) {
      const NoteStart n = random_note(rng);
      engine_voice_seed(source, n);
      model.seed(n);
    } else if (k == 1) {
      p.type = static_cast<std::uint8_t>(rng.chance(0.8) ? rng.pick(0, 5) : rng.pick(6, 255));
      p.on = !rng.chance(0.1);
      p.level = rng.wild(0.0f, 1.0f, 0.25);
    } else {
      // Chunks can be longer than the 16 input samples, so the pass-through type also runs past
      // the end of its input. 40 is the size of the output buffers.
      const auto n = static_cast<std::size_t>(rng.chance(0.1) ? rng.pick(0, 40) : rng.pick(1, 16));
      const auto in_count = static_cast<std::size_t>(rng.pick(0, 16));
      for (auto& v : input) v = rng.wild(-1.0f, 1.0f, 0.05);
      std::size_t allocations = 0;
      {
        // The scope encloses the render alone, since the strings built for the failure text below
        // allocate too.
        vesk::test::AllocationScope scope;
        noise_render(source, p, input, in_count, out, n);
        allocations = scope.count();
      }
      model.render(p, input, in_count, want, n);
      const std::string at = where + " op " + std::to_string(op) + " type " + std::to_string(p.type);
      ASSERT_EQ(allocations, 0u) << at;
      // Compared exactly: a single draw too many or too few changes the state, even where the
      // output would still look like plausible noise.
      ASSERT_EQ(source.state, model.state) << at;
      ASSERT_EQ(source.level, model.level) << at;
      // The step is the ratio of two float rates; float or double division are both fair readings,
      // and a float step's rounding (half an ulp, 2^-24 of it at most) adds up over the chunk's steps.
      const double travel = static_cast<double>(n) * std::max(model.rec_rate, 1.0) / model.rate;
      ASSERT_NEAR(source.position, model.position, 1e-6 * (1 + model.position) + 1e-7 * travel) << at;
      // The model takes over the source's place so that rounding cannot add up over the 400 steps.
      // The filter states below are taken over for the same reason.
      model.position = source.position;
      for (int s = 0; s < 7; ++s) ASSERT_NEAR(source.pink[s], model.pink[s], 1e-6f) << at << " pink " << s;
      ASSERT_NEAR(source.brown, model.brown, 1e-5f) << at;
      ASSERT_NEAR(source.crackle, model.crackle, 1e-5f) << at;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(out[i])) << at << " sample " << i;
        // White, Crackle and the recording stay within -1..1 (level at most 1).
        if (p.on && (p.type == 0 || p.type == 3 || p.type == 4)) {
          ASSERT_LE(std::fabs(out[i]), 1.0f) << at;
        }
        ASSERT_NEAR(out[i], want[i], 2e-5f) << at << " sample " << i;
      }
      // Small float differences of the filter states must not build up between the two.
      std::copy(source.pink, source.pink + 7, model.pink);
      model.brown = source.brown;
      model.crackle = source.crackle;
    }
  }
}

TEST(EngineProbe, NoiseSourceFollowsItsDrawsFiltersRecordingAndLevelRampUnderRandomUse) {
  const std::size_t runs = probe_runs(24);
  for (std::size_t r = 0; r < runs; ++r) {
    noise_run(0x5eed0000 + r);
    // An ASSERT in a helper leaves only that helper, so the loop has to ask for a failure itself
    // in order to stop at the first failing seed.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// ---- Modal engine model: mode ratios, coefficients, tilt, exciters and the resonator bank. ----

double beam_root(int k) {
  // The k-th positive root of cos b cosh b = 1, as cos b = 1 / cosh b, by Newton from its known start.
  double b = k == 0 ? 4.7300407 : k == 1 ? 7.8532046 : (2 * k + 3) * M_PI / 2;
  // Newton's method roughly doubles the correct digits with each pass from such close starts, so
  // 60 passes are far more than needed. From the third root on the start is an odd multiple of pi
  // / 2, where the cosine is 0, as 1 / cosh b is nearly 0 there.
  for (int it = 0; it < 60; ++it) {
    const double f = std::cos(b) - 1 / std::cosh(b);
    // The derivative of f: the second term comes from -1 / cosh b.
    const double d = -std::sin(b) + std::tanh(b) / std::cosh(b);
    b -= f / d;
  }
  return b;
}

double mode_ratio(int body, int k) {
  switch (body) {
    case 0: return k + 1;
    case 1: {
      // A beam's frequencies go with the square of its roots. The second mode is (7.8532 / 4.7300)
      // squared, about 2.757 times the first.
      const double r = beam_root(k) / beam_root(0);
      return r * r;
    }
    // The constants put the first mode at 1: 0.672229 * 1.5625 - 0.050358 is 1.0000 to the digits
    // given.
    case 2: return 0.672229 * (k + 1.25) * (k + 1.25) - 0.050358;
    // Odd multiples 1, 3, 5 and so on, also used for each body number past 3.
    default: return 2 * k + 1;
  }
}

// The model reads the engine's ratio rows once they match the bodies' formulas: String and Tube
// exactly, Beam from its roots to float rounding, Plate within the 0.005% its formula is quoted to.
TEST(EngineProbe, ModalRatioRowsMatchTheBodiesFormulas) {
  for (int body = 0; body < 4; ++body) {
    const float* row = modal_ratios(static_cast<std::uint8_t>(body));
    for (int k = 0; k < 128; ++k) {
      const double want = mode_ratio(body, k);
      const double tolerance = body == 2 ? 5e-5 * want : body == 1 ? 2e-7 * want : 0.0;
      ASSERT_NEAR(row[k], want, tolerance) << "body " << body << " mode " << k;
    }
  }
  // Compares the addresses: a body number past the last gets the very row of body 3.
  ASSERT_EQ(modal_ratios(9), modal_ratios(3));
}

struct ModalVoiceModel {
  // a1, a2 and g are the coefficients of each two-pole resonator, gains its share in the output,
  // and s1 and s2 its last two outputs. Only s1 and s2 have to outlive a chunk; the others are
  // worked out anew each time.
  float a1[128] = {}, a2[128] = {}, g[128] = {}, gains[128] = {}, s1[128] = {}, s2[128] = {};
  int used = 0;
  std::uint64_t random = 0x3f0f7c87084f379full;
  float amp = 0, decay = 0, bow = 0, velocity = 0;
  // Samples of the strike still to come.
  std::uint32_t left = 0;
  // active means the note is held, which the bow needs. valid means that the resonators have been
  // cleared at least once, so a first note starts from silence in every start mode.
  bool active = false, valid = false;
  float peak = 0.0f;  // largest summed size since the resonators last started from silence

  float rnd() { return unit_of(random += kSplitMixGamma); }
};

struct ModalModel {
  double rate;
  // Cap on the number of modes from the engine's configuration; 0 means no cap.
  int limit;
  ModalVoiceModel v[8];

  void reset(std::uint32_t vi, const NoteStart& n) {
    // Voice numbers past 7 share the last voice, here and in process.
    ModalVoiceModel& m = v[std::min<std::uint32_t>(vi, 7)];
    const float g = std::clamp(n.velocity, 0.0f, 1.0f);
    m.random = splitmix64(splitmix64(splitmix64(n.seed ^ kSplitMixGamma) ^ 0x8daa51968c976818ull) ^
                   (static_cast<std::uint64_t>(n.seed_b) << 32 | n.seed_a));
    m.active = true;
    m.velocity = m.amp = g;
    // Decay time of the strike in seconds: 0.4 ms at full velocity and 6 ms at velocity 0, so soft
    // notes get a longer and duller burst.
    const double l = (1.0 - g) * 0.0056 + 0.0004;
    // The constant is -1 / ln 2, so this is exp(-1 / (rate * l)). At 48 kHz and full velocity rate
    // * l is 19.2 samples and the factor is about 0.949.
    m.decay = static_cast<float>(std::exp2(-1.4426950408889634 / (rate * l)));
    // 9.2103 is ln 10000, so the burst stops once it has faded to a ten-thousandth. The 19.2
    // samples above give 176 samples, and velocity 0 gives 2652.
    m.left = static_cast<std::uint32_t>(std::min(std::trunc(rate * l * 9.210340371976182), 192000.0));
    // In the other start modes the resonators keep ringing and the new strike adds to them. The
    // peak restarts only along with them, because rounding differences live as long as the ringing
    // does.
    if (!m.valid || n.start_mode == 1 || n.start_mode == 3) {
      std::fill(m.s1, m.s1 + 128, 0.0f);
      std::fill(m.s2, m.s2 + 128, 0.0f);
      m.valid = true;
      m.peak = 0.0f;
    }
  }
  // Recomputing on every chunk gives what a cached key gives.
  void process(std::uint32_t vi, const ModalParams& p, double pitch, CrossSource cross, float* out, float* scale,
               std::size_t n) {
    ModalVoiceModel& m = v[std::min<std::uint32_t>(vi, 7)];
    int count = std::clamp<int>(p.modes, 1, 128);
    if (limit != 0) count = std::min(count, limit);
    const double a4 = std::clamp<double>(p.a4, 1.0, 20000.0);
    // The pitch counts semitones from a4: 0 is a4 itself, and 12 doubles it.
    const double f0 = a4 * std::exp2(pitch / 12);
    const double big_d = std::clamp<double>(p.decay, 0.01, 20.0), d = std::clamp<double>(p.damp, 0.0, 1.0);
    m.used = 0;
    // Coefficients of modes that are dropped below must not linger from an earlier chunk.
    for (int k = 0; k < 128; ++k) m.a1[k] = m.a2[k] = m.g[k] = 0.0f;
    for (int k = 0; k < count; ++k) {
      const double f = f0 * modal_ratios(p.type)[k];
      // The ratios rise with k, so the first mode at or above half the rate ends the list. With f0
      // = 440 Hz, a String at 48 kHz keeps 54 modes, whatever larger number was asked for.
      if (!(f > 0) || !(f < rate / 2)) break;
      // Damping shortens the higher modes in a straight line over the requested count, not over
      // the modes that fit below half the rate. With a decay of 2 s, damp 0.5 and five modes, the
      // third rings for 1.5 s. Nothing falls below 5% of the decay.
      const double t = std::max(big_d * (1 - d * (count < 2 ? 0.0 : static_cast<double>(k) / (count - 1))),
                                big_d * 0.05);
      // The constant is -log2(1000), so after t seconds the mode has fallen to a thousandth, which
      // is 60 dB.
      const double r = std::exp2(-9.965784284662087 / std::max(rate * t, 1.0));
      // The cosine of a float phase in turns, as a float (a low mode's cosine rounds to 1).
      const double turns = static_cast<float>(f / rate);
      // A sine a quarter turn ahead is the cosine. The casts to float matter, as the coefficients
      // have to carry the same rounding as the engine's.
      const double c = static_cast<float>(std::sin(2 * M_PI * (turns + 0.25)));
      // a1 at most 2 sqrt(-a2) (rounded toward zero), so that a mode near 0 Hz keeps its poles inside.
      m.a2[k] = static_cast<float>(-r * r);
      const double most = 2 * std::sqrt(-static_cast<double>(m.a2[k]));
      m.a1[k] = static_cast<float>(std::min(2 * r * c, most));
      // The conversion to float may round up past the limit; one step toward zero brings it back
      // under.
      if (static_cast<double>(m.a1[k]) > most) m.a1[k] = std::nextafter(m.a1[k], 0.0f);
      // 2 * c * c - 1 is the cosine of twice the mode's angle. The product is the size of the
      // resonator's denominator at its own frequency, so each mode has a gain of 1 there, however
      // long it rings.
      m.g[k] = static_cast<float>((1 - r) * std::sqrt(std::max(r * r + 1 - 2 * r * (2 * c * c - 1), 0.0)));
      m.used = k + 1;
    }
    const int voices = std::clamp<int>(p.voices == 0 ? 1 : p.voices, 1, 8);
    // Spreads the voices evenly over -1..1: three voices get -1, 0 and 1. A voice number beyond
    // the voice count goes past 1, and the clamp of the brightness below takes care of that.
    const double u = voices < 2 ? 0.0 : 2.0 * std::min<std::uint32_t>(vi, 7) / (voices - 1) - 1;
    const double b = std::clamp(p.bright + 0.25 * (p.width * u + p.width_offset * u), 0.0, 1.0);
    // Brightness 0.5 is flat, and 0 and 1 tilt by 12 dB down or up per octave above the first
    // mode. At 0.75 a mode with ratio 4 gains 12 dB. Dividing by the root of the count keeps the
    // level similar when more modes sound.
    for (int k = 0; k < 128; ++k)
      m.gains[k] = k < count ? static_cast<float>(
                                   1 / std::sqrt(count) *
                                   std::pow(10.0, (2 * b - 1) * 12 * std::log2(modal_ratios(p.type)[k]) / 20))
                             : 0.0f;
    // 2 pi * 2000 / rate, the step of a one-pole low-pass near 2 kHz: about 0.262 at 48 kHz.
    const float bow_k = static_cast<float>(12566.370614359172 / rate);
    for (std::size_t i = 0; i < n; ++i) {
      float x = 0.0f;
      if (p.exciter == 0) {
        // The strike looks at its remaining length and not at active, so a release does not cut it
        // short. The amplitude is used before it decays, so the first sample has the full
        // velocity.
        if (m.left > 0) {
          --m.left;
          x = m.amp * (2.0f * m.rnd() - 1.0f);
          m.amp *= m.decay;
        }
      } else if (p.exciter == 1) {
        // After a release neither the bow filter nor the draws move on, and the resonators ring
        // out by themselves.
        if (m.active) {
          m.bow = m.bow + bow_k * ((2.0f * m.rnd() - 1.0f) - m.bow);
          x = m.velocity * m.bow * 0.5f;
        }
      } else {
        // Each exciter number from 2 up listens to the cross source; a null source or one that has
        // ended gives silence.
        x = cross.data && i < cross.count ? cross.data[i] : 0.0f;
      }
      float sum = 0.0f;
      scale[i] = 0.0f;
      for (int k = 0; k < m.used; ++k) {
        const float y = flush(m.g[k] * x + m.a1[k] * m.s1[k] + m.a2[k] * m.s2[k]);
        // s2 has to take the old s1 before s1 is overwritten, or both would hold the newest
        // output.
        m.s2[k] = m.s1[k];
        m.s1[k] = y;
        sum += y * m.gains[k];
        // Adds up sizes without signs. Large modes may cancel in the sum while their rounding
        // errors do not, so the tolerance has to follow this value and not the output.
        scale[i] += std::fabs(y * m.gains[k]);
      }
      m.peak = std::max(m.peak, scale[i]);
      scale[i] += m.peak;
      out[i] = flush(sum);
    }
  }
};

// Settings the model can follow (finite, known body); the rest are only played for finite output.
bool modal_plain(const ModalParams& p, float pitch) {
  // The limit on the pitch leaves out values such as 1e30 that are finite but far outside the
  // notes.
  return std::isfinite(p.decay) && std::isfinite(p.damp) && std::isfinite(p.bright) && std::isfinite(p.a4) &&
         std::isfinite(p.width) && std::isfinite(p.width_offset) && p.type <= 3 && std::fabs(pitch) < 200;
}

void modal_run(std::uint64_t seed) {
  Rng rng{seed};
  const double rates[] = {44100.0, 48000.0, 96000.0};
  const double rate = rates[rng.pick(0, 2)];
  EngineConfig config;
  // Three engines in ten get a small cap on their modes, and among those a 0 means no cap.
  config.modes = static_cast<std::uint16_t>(rng.chance(0.3) ? rng.pick(0, 40) : 128);
  ModalEngine engine(1, config, 0, 0, static_cast<float>(rate));
  ModalModel model{rate, config.modes, {}};
  EngineParams e;
  e.tag = engine_family::kModal;
  float pitch = 0.0f;
  float cross[16];
  const std::string where = "modal seed " + std::to_string(seed) + " rate " + std::to_string(rate);
  bool wild[8] = {};  // a voice has rung with settings the model does not follow
  const auto new_settings = [&] {
    ModalParams& p = e.modal;
    const auto w = [&](float lo, float hi) { return rng.wild(lo, hi, 0.15); };
    p.decay = w(0.01f, 3), p.bright = w(0, 1), p.damp = w(0, 1), p.a4 = rng.wild(300, 600, 0.1);
    p.width = rng.wild(0, 1, 0.1), p.width_offset = rng.wild(-1, 1, 0.1), p.voices = byte(rng, 0, 10);
    // One setting in five draws from 0 to 400, to reach both ends of the clamp to 1..128.
    p.modes = static_cast<std::uint16_t>(rng.chance(0.8) ? rng.pick(8, 128) : rng.pick(0, 400));
    p.exciter = rng.chance(0.9) ? byte(rng, 0, 7) : byte(rng, 8, 255);
    p.type = rng.chance(0.95) ? byte(rng, 0, 3) : byte(rng, 4, 255);
  };
  new_settings();
  for (int op = 0; op < 120; ++op) {
    const int k = rng.pick(0, 11);
    const auto vi = static_cast<std::uint32_t>(rng.chance(0.1) ? rng.pick(8, 100) : rng.pick(0, 7));
    if (k == 0) {
      NoteStart n = random_note(rng);
      n.velocity = std::isfinite(n.velocity) ? n.velocity : 1.0f;  // the strike's length needs a number
      engine.reset_voice(vi, n);
      model.reset(vi, n);
      // These start modes clear the resonators, after which the model knows the whole state again
      // and the comparison can resume.
      if (n.start_mode == 1 || n.start_mode == 3) wild[std::min<std::uint32_t>(vi, 7)] = false;
      // One pitch serves all voices. -69 to 58 semitones from a4 are the notes 0 to 127.
      pitch = rng.chance(0.9) ? rng.in(-69.0f, 58.0f) : rng.wild(-69.0f, 58.0f, 1.0);
    } else if (k == 1) {
      engine.release_voice(vi);
      model.v[std::min<std::uint32_t>(vi, 7)].active = false;
    } else if (k == 2) {
      new_settings();
    } else {
      const auto n = static_cast<std::size_t>(rng.pick(0, 16));
      const auto cross_count = static_cast<std::size_t>(rng.pick(0, 16));
      for (auto& c : cross) c = rng.in(-1.0f, 1.0f);
      // The null source keeps its count, so the data pointer has to be checked and not just the
      // length.
      const CrossSource source{rng.chance(0.2) ? nullptr : cross, cross_count};
      PitchTrack track;
      track.start = track.end = pitch;
      float out[16] = {}, want[16] = {}, scale[16] = {};
      std::size_t allocations = 0;
      {
        vesk::test::AllocationScope scope;
        engine.process(vi, e, track, source, out, n);
        allocations = scope.count();
      }
      ASSERT_EQ(allocations, 0u) << where;
      ASSERT_TRUE(finite_all(out, n)) << where << " op " << op;
      // The exciter runs on whatever the settings; only the resonators' state is lost to wild ones.
      model.process(vi, e.modal, pitch, source, want, scale, n);
      // The mark stays set after the settings have become plain again, since the resonators still
      // ring with what the wild ones left in them.
      bool& unknown = wild[std::min<std::uint32_t>(vi, 7)];
      if (!modal_plain(e.modal, pitch)) unknown = true;
      if (unknown) continue;
      for (std::size_t i = 0; i < n; ++i) {
        // The same float steps in the same order; coefficients rounded from doubles that agree to
        // about 1e-15, so only last bits differ: float steps of 6e-8 of the terms' size (times the modes
        // and samples that add them up), which ringing modes carry on from the loudest moment since they
        // last started from silence.
        ASSERT_NEAR(out[i], want[i], 2e-5f * (1e-3f + scale[i]))
            << where << " op " << op << " voice " << vi << " sample " << i << " exciter "
            << int(e.modal.exciter) << " body " << int(e.modal.type) << " modes " << e.modal.modes;
      }
    }
  }
}

TEST(EngineProbe, ModalEngineFollowsModesDecaysTiltAndExcitersUnderRandomUse) {
  const std::size_t runs = probe_runs(16);
  for (std::size_t r = 0; r < runs; ++r) {
    modal_run(0x3000 + r);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// ---- Wavetable engine model: start phases from the seed, phase advance per sample, frame glide. ----

struct WaveVoiceModel {
  // Phase in cycles, 0 <= phase < 1. frame_start is where the current glide began and
  // frame_reached where the last chunk left it, both counted from frame 0.
  double phase = 0.0, frame_start = 0.0, frame_reached = 0.0;
  bool seeded = false, first = true, running = false;
};

void wavetable_run(std::uint64_t seed) {
  Rng rng{seed};
  const double rates[] = {44100.0, 48000.0, 96000.0};
  const double rate = rates[rng.pick(0, 2)];
  const std::uint8_t slot_index = static_cast<std::uint8_t>(rng.pick(0, 2));
  WavetableEngine engine(1, nullptr, 0, slot_index, static_cast<float>(rate));
  // Samples of delay of the step corrections; a starting voice advances by this many samples at
  // once.
  const double J = blep_tables().delay;
  const double frames = 256;  // the built-in table
  WaveVoiceModel model[8];
  EngineParams e;
  e.tag = engine_family::kWavetable;
  WavetableParams& p = e.wavetable;
  float pitch = 0.0f;
  const std::string where = "wavetable seed " + std::to_string(seed) + " rate " + std::to_string(rate);
  for (int op = 0; op < 200; ++op) {
    const int k = rng.pick(0, 9);
    const auto vi = static_cast<std::uint32_t>(rng.chance(0.1) ? rng.pick(8, 100) : rng.pick(0, 7));
    WaveVoiceModel& m = model[std::min<std::uint32_t>(vi, 7)];
    if (k == 0) {
      const NoteStart n = random_note(rng);
      engine.reset_voice(vi, n);
      // Other start modes keep the running phase, except on a voice that was never seeded. Even
      // then the reset below clears running, so the long first advance happens again.
      if (!m.seeded || n.start_mode == 1 || n.start_mode == 3) {
        std::uint64_t z = splitmix64(n.seed ^ kSplitMixGamma) ^ 0xbbf50763bb047b15ull;
        // The voice number fills the three bits below seed_a, and the slot index sits at bit 40,
        // so voices of one note and slots with equal seeds start at different phases.
        z = splitmix64(z) ^ (static_cast<std::uint64_t>(slot_index) << 40 | static_cast<std::uint64_t>(n.seed_b) << 32 |
                      static_cast<std::uint64_t>(n.seed_a) << 3 | std::min<std::uint32_t>(vi, 7));
        z = splitmix64(z) + kSplitMixGamma;
        m.phase = static_cast<double>(splitmix64(z) >> 40) / 16777216.0;
      }
      m.first = m.seeded = true;
      m.running = false;
      pitch = rng.chance(0.9) ? rng.in(-69.0f, 58.0f) : rng.wild(-69.0f, 58.0f, 1.0);
    } else if (k == 1) {
      p.position = rng.wild(1.0f, 256.0f, 0.2);
      p.width = rng.wild(0.0f, 1.0f, 0.2);
      p.width_offset = rng.wild(-1.0f, 1.0f, 0.2);
      p.a4 = rng.wild(300.0f, 600.0f, 0.2);
      p.voices = static_cast<std::uint8_t>(rng.pick(0, 10));
      p.quality = static_cast<std::uint8_t>(rng.pick(0, 4));
      p.stepped = rng.chance(0.5);
      p.ramp_len = static_cast<std::uint16_t>(rng.chance(0.4) ? 0 : rng.pick(1, 512));
    } else {
      const auto n = static_cast<std::size_t>(rng.pick(0, 16));
      // Goes past the longest ramp of 512, to check that a finished glide stays on its target.
      p.ramp_pos = static_cast<std::uint16_t>(rng.pick(0, 600));
      PitchTrack track;
      track.start = track.end = pitch;
      float out[16] = {};
      {
        vesk::test::AllocationScope scope;
        engine.process(vi, e, track, {}, out, n);
        ASSERT_EQ(scope.count(), 0u) << where;
      }
      ASSERT_TRUE(finite_all(out, n)) << where << " op " << op;
      // An empty chunk leaves the model as it is, so a following real chunk still counts as the
      // first.
      if (n == 0) continue;
      const double c = std::clamp<double>(p.voices == 0 ? 1 : p.voices, 1, 8);
      const double u = c < 2 ? 0.0 : 2.0 * std::min<std::uint32_t>(vi, 7) / (c - 1) - 1;
      const auto finite_or_0 = [](double x) { return std::isfinite(x) ? x : 0.0; };
      // A position that is not a number counts as 0 (a frame before the first), the widths still counted.
      double target = (std::isfinite(p.position) ? p.position - 1.0 : -1.0) +
                      (frames - 1) * 0.25 * (finite_or_0(p.width) * u + finite_or_0(p.width_offset) * u);
      // For example, position 129 with width 1, no offset and two voices gives 128 - 63.75 = 64.25
      // for voice 0 and 191.75 for voice 1. The clamp keeps wide spreads inside the table.
      target = std::clamp(finite_or_0(target), 0.0, frames - 1);
      const double S = p.ramp_pos, L = p.ramp_len;
      // The first chunk after a reset jumps to its target and does not glide from the previous
      // note's frame.
      if (m.first) m.frame_start = m.frame_reached = target;
      // Ramp position 0 marks a new glide, which sets out from wherever the last one got to,
      // finished or not.
      if (S == 0 || L == 0) m.frame_start = m.frame_reached;
      const double a4 = std::isfinite(p.a4) ? std::clamp<double>(p.a4, 1, 20000) : 440.0;
      // A pitch that is not finite becomes -10000 semitones, so far down that the phase
      // practically stands still.
      const double f = a4 * std::exp2((std::isfinite(pitch) ? pitch : -10000.0) / 12);
      // At most half a cycle per sample, the highest frequency the rate can carry. 440 Hz at 48
      // kHz is about 0.00917.
      const double inc = std::clamp(f / rate, 0.0, 0.5);
      for (std::size_t i = 0; i < n; ++i) {
        if (!m.running) {
          // The first advance (the corrections' delay) may pass more than one cycle: wrapped below 1.
          m.running = true;
          m.phase += inc * J;
          m.phase -= std::floor(m.phase);
        } else {
          m.phase += inc;
          if (m.phase >= 1) m.phase -= 1;
          if (m.phase >= 1) m.phase = 0;
        }
      }
      // The share of the glide done at the end of this chunk: position 128 plus 16 samples of a
      // 256 ramp is 0.5625, which takes a glide from frame 0 to 100 as far as 56.25.
      const double W = L > 0 ? std::min((S + static_cast<double>(n)) / L, 1.0) : 1.0;
      m.frame_reached = W >= 1 ? target : m.frame_start + W * (target - m.frame_start);
      m.first = false;
      const WavetableVoice& got = engine.voice(vi);
      const std::string at = where + " op " + std::to_string(op) + " voice " + std::to_string(vi);
      // Phases add up in double: equal to a few ulps per sample.
      ASSERT_NEAR(got.phase, m.phase, 1e-12 * (1 + op)) << at << " inc " << inc;
      ASSERT_EQ(got.running, 1) << at;
      ASSERT_EQ(got.first_chunk, 0) << at;
      // The frame positions are worked out in floats: a few roundings of 256 x 6e-8 each.
      ASSERT_NEAR(got.frame_reached, m.frame_reached, 1e-4) << at << " target " << target << " position " << p.position
                                                            << " width " << p.width << " offset " << p.width_offset;
      ASSERT_NEAR(got.frame_start, m.frame_start, 1e-4) << at;
      // The engine's values are carried on, so each chunk is judged by its own rounding and not by
      // the sum of the earlier ones.
      m.phase = got.phase;
      m.frame_reached = got.frame_reached;
    }
  }
}

TEST(EngineProbe, WavetablePhasesAndFramePositionsFollowSeedsIncrementsAndGlides) {
  const std::size_t runs = probe_runs(16);
  for (std::size_t r = 0; r < runs; ++r) {
    wavetable_run(0x9000 + r);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A table read at a frame position that is not a number reads frame 0 (no blend), and one at a phase
// that is not finite is 0, on every interpolation and frame mode, without converting the NaN to an index.
TEST(EngineProbe, WavetableReadAtAPositionOrPhaseNotANumberIsFrameZeroOrSilence) {
  // std::get throws if the built-in wavetable holds anything other than a Table, so that would
  // show up as a failed test.
  const Table& t = std::get<Table>(default_wavetable().payload);
  const WavetableEngine::LevelView view{t.levels[0].data(), 256, 2048};
  for (const bool stepped : {false, true})
    for (std::uint8_t interp = 0; interp < 3; ++interp) {
      const float frame0 = WavetableEngine::read(view, 0.0, stepped, interp, 0.3);
      // The sample at phase 0.3 has to differ from 0, or the next check could not tell frame 0
      // from silence.
      ASSERT_NE(frame0, 0.0f);
      EXPECT_EQ(WavetableEngine::read(view, static_cast<double>(kNan), stepped, interp, 0.3), frame0);
      for (const double x : {static_cast<double>(kNan), static_cast<double>(kInf), -static_cast<double>(kInf)})
        EXPECT_EQ(WavetableEngine::read(view, 5.0, stepped, interp, x), 0.0f) << int(interp) << " " << x;
    }
}

// ---- Every engine behind a slot: wild settings, notes, switches and chunks; finite, no allocation. ----

void wild_shape(Rng& rng, ShapeSettings& s) {
  // Mostly the low type numbers, with one in ten from the rest of the byte's range.
  s.type = rng.chance(0.9) ? byte(rng, 0, 12) : byte(rng, 13, 255);
  s.source = rng.chance(0.8) ? byte(rng, 0, 4) : byte(rng, 5, 255);
  s.amount.mode = rng.chance(0.3) ? 1u : static_cast<std::uint32_t>(rng.pick(0, 3));
  s.amount.value = rng.wild(0.0f, 1.0f, 0.2);
  for (auto& v : s.amount.values) v = rng.wild(0.0f, 1.0f, 0.1);
}

void wild_oscillator(Rng& rng, OscillatorParams& o) {
  o.a4 = rng.wild(300.0f, 600.0f, 0.15);
  // The comma operator runs from left to right, so the order of the draws is fixed and a seed
  // gives the same settings each time.
  o.quality = byte(rng, 0, 5), o.voices = byte(rng, 0, 10);
  o.width = rng.wild(0.0f, 1.0f, 0.15), o.width_offset = rng.wild(-1.0f, 1.0f, 0.15);
  wild_shape(rng, o.shapes[0]), wild_shape(rng, o.shapes[1]);
}

void wild_settings(Rng& rng, SlotParams& s, std::uint32_t tag) {
  const auto w = [&](float lo, float hi) { return rng.wild(lo, hi, 0.15); };
  // Now and then the tag belongs to another engine or to none, so a slot also has to cope with
  // settings that are not meant for it.
  s.engine.tag = rng.chance(0.05) ? static_cast<std::uint32_t>(rng.pick(0, 9)) : tag;
  wild_shape(rng, s.shapes[0]), wild_shape(rng, s.shapes[1]);
  UnisonSettings& un = s.unison;
  un.voices = byte(rng, 0, 10), un.mode = byte(rng, 0, 4), un.chord = byte(rng, 0, 14);
  un.detune = w(0, 100), un.spread = w(0, 1), un.width = w(0, 1), un.detune_mod = w(0, 0);
  un.scale_mask = static_cast<std::uint16_t>(rng.chance(0.3) ? rng.next() : 0);
  s.level = w(0, 1), s.level_offset = w(0, 0), s.pan = w(-1, 1);
  s.factor_code = static_cast<std::uint32_t>(rng.pick(0, 6));
  s.exciter_source = rng.chance(0.8) ? byte(rng, 0, 4) : byte(rng, 5, 255);
  EngineParams& e = s.engine;
  // The settings of all five engines are filled whatever the tag, because a later switch changes
  // the tag alone and plays what is already here.
  wild_oscillator(rng, e.wavetable), wild_oscillator(rng, e.analogue);
  e.wavetable.position = rng.wild(1.0f, 256.0f, 0.2), e.wavetable.stepped = rng.chance(0.5);
  AnalogueParams& an = e.analogue;
  an.model = byte(rng, 0, 5), an.subshape = byte(rng, 0, 8);
  an.wave = w(0, 1), an.pulse_width = w(0.05f, 0.5f), an.sub_level = w(0, 1), an.multisaw_detune = w(0, 50);
  an.amount = w(0, 1);
  SampleParams& p = e.sample;
  p.position = rng.wild(0.0f, 1.0f, 0.2), p.mask = w(0, 1), p.a4 = w(300, 600), p.width = w(0, 1);
  p.width_offset = w(-1, 1), p.voices = byte(rng, 0, 10), p.quality = byte(rng, 0, 5), p.freeze = rng.chance(0.3);
  p.mode = rng.chance(0.9) ? 2 : byte(rng, 0, 6);
  HarmonicParams& h = e.harmonic;
  h.tilt = w(-12, 12), h.morph = w(0, 1), h.parity = w(-1, 1), h.a4 = w(300, 600), h.width = w(0, 1);
  h.width_offset = w(-1, 1), h.voices = byte(rng, 0, 10), h.quality = byte(rng, 0, 5);
  // Numbers above 65535 wrap in the cast, so 70000 becomes 4464.
  h.limit = static_cast<std::uint16_t>(rng.chance(0.8) ? rng.pick(1, 64) : rng.pick(0, 70000));
  ModalParams& m = e.modal;
  m.decay = w(0.01f, 20), m.bright = w(0, 1), m.damp = w(0, 1), m.a4 = w(300, 600), m.width = w(0, 1);
  m.width_offset = w(-1, 1), m.voices = byte(rng, 0, 10), m.exciter = byte(rng, 0, 10), m.type = byte(rng, 0, 6);
  m.modes = static_cast<std::uint16_t>(rng.chance(0.8) ? rng.pick(8, 128) : rng.pick(0, 65535));
}

// Pairs the number a slot is built with and the tag its settings carry. They are separate
// numberings, and the Spectral kind goes with the Sample family.
struct Kind {
  std::uint8_t kind;
  std::uint32_t tag;
};

// Plays three slots side by side, each switching among five engines built beforehand, with noise
// and cross sources running between them. No model is followed here; the checks are length, finite
// values and allocations.
void slots_run(std::uint64_t seed) {
  Rng rng{seed};
  const float rates[] = {44100.0f, 48000.0f, 96000.0f};
  const float rate = rates[rng.pick(0, 2)];
  const Kind kinds[] = {{engine_kind::kAnalogue, engine_family::kAnalogue},
                        {engine_kind::kWavetable, engine_family::kWavetable},
                        {engine_kind::kSpectral, engine_family::kSample},
                        {engine_kind::kHarmonic, engine_family::kHarmonic},
                        {engine_kind::kModal, engine_family::kModal}};
  static const CurveMap curves;
  const MaterialHandle tone = test::analysed_tone(rng.pick(0, 3) == 0 ? 1 : 16);
  // All engines are built up front (building allocates); a switch renews the slot in place.
  std::unique_ptr<SourceSlot> built[3][5];
  for (std::uint8_t s = 0; s < 3; ++s)
    for (int k = 0; k < 5; ++k) {
      // k == 1 is the wavetable entry of kinds. It and the Spectral engine get the analysed tone;
      // the others are built without material.
      const MaterialHandle material = kinds[k].kind == engine_kind::kSpectral || k == 1 ? tone : nullptr;
      built[s][k] = engine_slot_build(kinds[k].kind, 1, EngineConfig{}, material, curves, 0, s, rate);
    }
  int chosen[3] = {rng.pick(0, 4), rng.pick(0, 4), rng.pick(0, 4)};
  SlotParams settings[3];
  PitchTrack pitch[3];
  for (int s = 0; s < 3; ++s) wild_settings(rng, settings[s], kinds[chosen[s]].tag);
  NoiseSource noise = noise_generator_new(nullptr, rate);
  NoiseParams noise_settings;
  noise_settings.on = true;
  noise_settings.level = 1.0f;
  ChainBuffers chain;
  SlotOutput out;
  const std::string where = "slots seed " + std::to_string(seed) + " rate " + std::to_string(rate);
  for (int op = 0; op < 160; ++op) {
    const int s = rng.pick(0, 2);
    SourceSlot& slot = *built[s][chosen[s]];
    const int k = rng.pick(0, 12);
    if (k == 0) {
      const NoteStart n = random_note(rng);
      engine_slot_reset(slot, n);
      engine_voice_seed(noise, n);
      pitch[s] = PitchTrack{};
      // Note 69 is a4, which is pitch 0. A note that is not a number carries through to the pitch
      // on purpose.
      pitch[s].start = pitch[s].end = rng.chance(0.85) ? n.note - 69.0f : rng.wild(-69.0f, 58.0f, 1.0);
      pitch[s].mode = rng.chance(0.2) ? 1 : 0;
      for (auto& v : pitch[s].values) v = rng.chance(0.9) ? pitch[s].start + rng.in(-1, 1) : rng.wild(0, 1, 1);
    } else if (k == 1) {
      engine_release_all(slot);
    } else if (k == 2) {
      wild_settings(rng, settings[s], kinds[chosen[s]].tag);
    } else if (k == 3) {
      chosen[s] = rng.pick(0, 4);
      // The engine may have been played earlier in this run, so it is renewed before it gets a
      // note. The tag has to follow, or the slot would keep the settings tag of the engine it
      // left.
      engine_slot_renew(*built[s][chosen[s]]);
      engine_slot_reset(*built[s][chosen[s]], random_note(rng));
      settings[s].engine.tag = kinds[chosen[s]].tag;
    } else {
      // Asks for up to 40 samples although a block holds 16; the length check below expects the
      // request to be cut to 16.
      const auto count = static_cast<std::size_t>(rng.chance(0.1) ? rng.pick(0, 40) : 16);
      const std::size_t n = std::min<std::size_t>(count, 16);
      {
        const std::size_t at_noise = vesk::test::thread_allocations();
        // The noise is placed first, so that this block's noise is in the chain before the slots
        // fetch their cross sources.
        noise_render(noise, noise_settings, nullptr, 0, chain_slot_place(chain, 1, 0, n), n);
        ASSERT_EQ(vesk::test::thread_allocations(), at_noise) << where << " op " << op << " noise";
        // The slots go in order, and each stores its chain values before the next one fetches its
        // sources, so a later slot can hear an earlier one within the same block.
        for (std::uint32_t j = 0; j < 3; ++j) {
          SourceSlot& each = *built[j][chosen[j]];
          settings[j].ramp_len = static_cast<std::uint16_t>(rng.chance(0.5) ? 0 : 256);
          // Multiples of 16 up to 240, the places where blocks of a 256-sample ramp begin.
          settings[j].ramp_pos = static_cast<std::uint16_t>(rng.pick(0, 15) * 16);
          const std::size_t before = vesk::test::thread_allocations();
          engine_render_block(each, settings[j], pitch[j], chain_cross_sources(chain, j), count, out);
          // Counted before the text for the failure message is put together, which allocates
          // itself.
          const std::size_t made = vesk::test::thread_allocations() - before;
          std::size_t m = 0;
          const float* values = engine_chain_values(each, m);
          chain_slot_store(chain, 2, j, values, m);
          // Codes 0 and 1 give a factor of 1, 2 and 3 give 2, and 4 and up give 4: 16 samples at
          // code 3 come out as 32.
          const std::size_t factor = settings[j].factor_code >= 4 ? 4 : settings[j].factor_code >= 2 ? 2 : 1;
          const std::string at = where + " op " + std::to_string(op) + " slot " + std::to_string(j) + " kind " +
                                 std::to_string(kinds[chosen[j]].kind);
          ASSERT_EQ(out.length, n * factor) << at;
          ASSERT_TRUE(finite_all(out.left, out.length)) << at;
          ASSERT_TRUE(finite_all(out.right, out.length)) << at;
          ASSERT_TRUE(finite_all(values, m)) << at;
          ASSERT_EQ(made, 0u) << at << " tag " << settings[j].engine.tag;
        }
      }
    }
  }
}

TEST(EngineProbe, EverySlotEngineStaysFiniteAndAllocatesNothingUnderWildSettingsNotesAndSwitches) {
  const std::size_t runs = probe_runs(12);
  for (std::size_t r = 0; r < runs; ++r) {
    slots_run(0x7000 + r);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace engine_probe
}  // namespace
}  // namespace vesk::helvix
