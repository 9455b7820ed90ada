// A seeded random probe of the modulation generators, the Sound-scope LFO path of the evaluator,
// the quick controls and the voice glide: random settings, releases, restarts, host clocks and
// blocks of 1 to 2048 samples at 44.1, 48 and 96 kHz, each call checked against a plain model.
// VESK_MOD_PROBE_ROUNDS asks for more seeds per test.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "base/splitmix.h"
#include "eval_fixture.h"
#include "helvix/dsp/series_math.h"
#include "helvix/mod/drawn_curves.h"
#include "helvix/mod/mod_generators.h"
#include "helvix/mod/mod_state.h"
#include "helvix/mod/quick_controls.h"
#include "helvix/params/param_table.h"
#include "helvix/params/value_taper.h"
#include "helvix/play/voice_glide.h"
#include "seeded_rng.h"

namespace vesk::helvix {
namespace {
namespace modprobe {

// Stands for "no end fixed yet" in LfoModel::end_phase, and serves again as an odd rate, clock or
// time step in the edge tests.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Each draw adds this step to a 64-bit stream before hashing it. Two generators that begin at the
// same stream value and make the same number of draws therefore hold equal streams, which lets the
// tests compare streams exactly instead of counting draws.
constexpr std::uint64_t kG = 0x9e3779b97f4a7c15ull;
// The largest float below 1. It stands for the end of a cycle, so a finished one-shot reads the
// last place of its shape and does not wrap to the first: the rising shape 2 ends at 2 x
// 0.99999994 - 1, close to 1, and not at -1.
constexpr float kTopPlace = 0.99999994f;

// An unset variable, text that atoi reads as 0, and a zero or negative number all fall back to 4.
// The tests multiply this by their own factor, so 4 means 16 seeds in the LFO step test and 200 in
// the quick controls.
int rounds() {
  const char* env = std::getenv("VESK_MOD_PROBE_ROUNDS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 4;
}

// The random source of one test round. A round's settings, events and block lengths come from one
// seed in call order, so an extra draw put in the middle of a test changes what that seed produces
// from there on.
struct Rand {
  vesk::test::SeededRng rng;
  explicit Rand(std::uint64_t seed) : rng{seed * 0x9e3779b97f4a7c15ull + 12345u} {}
  int below(int n) { return rng.below(n); }
  bool chance(int percent) { return rng.below(100) < percent; }
  // 2147483648 is 2 to the 31st, one more than the largest value of next(), so the double stays
  // below hi. A cast to float can still round up to hi: a draw of 0.9999999995 becomes 1.0f, and
  // callers must accept that.
  double uni(double lo, double hi) { return lo + (hi - lo) * (rng.next() / 2147483648.0); }
  // next() gives 31 bits.
  std::uint64_t u64() {
    // The three draws are separate declarations because these are evaluated from left to right.
    // Written inside the one expression below, their order would be up to the compiler and a seed
    // could give different values on different builds.
    const std::uint64_t a = rng.next(), b = rng.next(), c = rng.next();
    // c fills bits 0 to 30, b bits 31 to 61, and the two lowest bits of a land in 62 and 63; the
    // rest of a is shifted out.
    return a << 62 | b << 31 | c;
  }
  double sample_rate() {
    const double rates[] = {44100.0, 48000.0, 96000.0};
    return rates[below(3)];
  }
  // Mostly short blocks, sometimes a cell, one sample or a long host block.
  int block() {
    // Case 0 to 2 take a sixth of the calls each, and the remaining half give 1 to 64 samples. The
    // result is at least 1, so a block never stands still in time.
    switch (below(6)) {
      case 0:
        return 1;
      case 1:
        return 16;
      case 2:
        return 1 + below(2048);
      default:
        return 1 + below(64);
    }
  }
};

// The starting stream for generator k of one voice. The voice index takes the low 32 bits and k
// the high 32, so two different pairs cannot meet in the same word before the last hash. The tests
// use k = 0 for rnd.1 and k = 4 + i for LFO i, with voice 0 for the Sound-wide ones.
std::uint64_t model_stream(std::uint32_t seed, std::uint32_t voice_index, std::uint32_t k) {
  const std::uint64_t hash = splitmix64(std::uint64_t{seed} ^ kG);
  const std::uint64_t base = splitmix64(hash ^ 0x751fde9874b8c709ull);
  return splitmix64(base ^ (std::uint64_t{voice_index} | std::uint64_t{k} << 32));
}
// Moves the caller's stream on by one draw, then hashes the new value, in that order. The top 24
// bits fit a float exactly, so the result is a multiple of 2^-24 from 0 up to 0.99999994 and never
// 1.
float draw_u(std::uint64_t& s) {
  s += kG;
  return static_cast<float>(splitmix64(s) >> 40) * 0x1p-24f;
}
// Maps a draw to -1 up to just below 1: 0 gives -1, 0.5 gives 0, and the largest draw gives
// 0.9999999.
float draw_bi(std::uint64_t& s) { return 2.0f * draw_u(s) - 1.0f; }
// Expects f within 0..1. The slope is zero at both ends, so values joined end to end by it meet
// without a corner; 0.25 gives 0.0625 x 2.5 = 0.15625.
float smoothstep(float f) { return f * f * (3.0f - 2.0f * f); }
// NaN needs its own test, because its comparisons are all false and std::clamp would hand it back
// unchanged.
float unit_clamp(float f) { return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f); }
bool near(double a, double b, double tol) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  return std::abs(a - b) <= tol * std::max(1.0, std::abs(b));
}

// ---------------------------------------------------------------- LFO

// A drawn cycle at g, its points first moved by the offsets when they were written.
float drawn_value(const LfoShape* drawn, const LfoPointOffsets* offsets, float g) {
  // Without a drawn cycle the shape is silent: both a null pointer and a shape marked absent give
  // 0.
  if (drawn == nullptr || drawn->present == 0) return 0.0f;
  if (offsets == nullptr || (offsets->changed & 1) == 0)
    return shape_eval_periodic(drawn->points.data(), drawn->count, g);
  std::array<ShapePoint, kMaxShapePoints> moved{};
  float last_x = 0.0f;
  for (std::size_t i = 0; i < drawn->count; ++i) {
    moved[i] = drawn->points[i];
    // Each moved point is held at or after the one before it and at most at 0.999999, so the
    // points stay in rising order for the evaluation. With points at 0.4 and 0.5 and offsets of
    // 0.3 and 0, the first goes to 0.7 and the second is pushed to 0.7 as well. Negative offsets
    // stop at 0, where last_x begins.
    moved[i].x = last_x = std::max(last_x, std::min(drawn->points[i].x + offsets->x[i], 0.999999f));
    // The offset counts in parts of the whole height, which spans 2 from -1 to 1, hence the
    // factor. An offset of 0.25 moves a point by 0.5, so one at 0.8 would reach 1.3 and is held at
    // 1.
    moved[i].y = std::clamp(drawn->points[i].y + 2.0f * offsets->y[i], -1.0f, 1.0f);
  }
  return shape_eval_periodic(moved.data(), drawn->count, g);
}

// The LFO rules in plain doubles. phase counts cycles and is not wrapped in normal running; cycle
// is the whole cycle that the random pair prev and next belongs to; last is the previous output,
// which smoothing starts from. The model is a plain value, so a test can copy it and run the copy
// ahead without touching the original.
struct LfoModel {
  double phase = 0.0, elapsed = 0.0, end_phase = kInf;
  std::int64_t cycle = 0;
  std::uint64_t stream = 0;
  float prev = 0.0f, next = 0.0f, last = 0.0f;
  bool released = false, started = false;

  // This only marks the LFO as not started; the next step does the real start with the clocks it
  // is given. The stream is left where it is, so a restarted random shape goes on to new values
  // and does not repeat its first ones.
  void restart() {
    started = false;
    released = false;
    elapsed = 0.0;
    end_phase = kInf;
  }
  void release() {
    released = true;
    // The end is the next whole cycle: a release at phase 2.3 ends at 3, and one at exactly 2.0
    // ends there at once. Mode 3 is the one that reads end_phase; mode 2 looks at released alone,
    // and modes 0 and 1 ignore both.
    end_phase = std::ceil(phase);
  }
  // One call moves the phase, repairs it, applies the mode's limit, makes the random draws, reads
  // the shape, then fades and smooths. The order matters: the draws must see the limited phase,
  // and smoothing must see the faded value. dt is the time since the last call, while free and bar
  // are absolute clocks in seconds.
  float step(const LfoParams& p, double rate, double bar, double free, double dt, const LfoShape* drawn = nullptr,
             const LfoPointOffsets* offsets = nullptr) {
    // Kept because started is set just below, and the smoothing at the end must know whether a
    // previous output of this run exists.
    const bool was_started = started;
    const double offset = p.phase;
    if (!started) {
      started = true;
      // Both values are drawn at a start whatever the shape, so the stream's place does not depend
      // on the shape and a later change to shape 5 or 6 finds a pair ready.
      prev = draw_bi(stream);
      next = draw_bi(stream);
      // Restart 0 joins the free clock, 2 the bar clock, and 1 begins at the offset alone. With
      // free = 3 s, rate 2 and offset 0.25, the phase starts at 6.25, a quarter of the way through
      // its cycle.
      phase = p.restart == 0 ? free * rate + offset : p.restart == 2 ? bar * rate + offset : offset;
      elapsed = 0.0;
      // Casting a NaN or a value too large for the integer is undefined, so the cast waits for a
      // usable phase. In the other cases one of the two repairs further down sets cycle.
      if (std::isfinite(phase) && std::abs(phase) <= 1e9) cycle = static_cast<std::int64_t>(std::floor(phase));
      // A release that came before the first step loses its end here, yet released stays set. Mode
      // 2 may then pass the half at once, while mode 3 runs on, since no phase reaches infinity.
      end_phase = kInf;
    } else {
      elapsed += dt;
      // With restart 2 the phase is worked out anew from the bar clock, so it can jump back at a
      // bar line. The other two settings add dt x rate, so the free clock has no effect after the
      // start.
      phase = p.restart == 2 ? bar * rate + offset : phase + dt * rate;
    }
    if (!std::isfinite(phase)) {
      // A NaN or infinite rate, clock or step lands here. The phase goes back to the offset and
      // cycle is set to match, so the next call can go on from a finite value.
      phase = std::isfinite(offset) ? offset : 0.0;
      cycle = static_cast<std::int64_t>(std::floor(phase));
    } else if (std::abs(phase) > 1e9) {
      // Dropping the whole cycles keeps the place within the cycle, so the output does not jump,
      // and keeps the integer cast further down in range.
      phase -= std::floor(phase);
      cycle = 0;
    }
    // The limits are stored in phase and not just applied to the output. Mode 1 stops at one
    // cycle. Mode 2 waits at 0.5 until it is released and then goes on to 1. An added-up phase
    // therefore leaves the wait from 0.5, however long the key was held.
    if (p.mode == 1) phase = std::min(phase, 1.0);
    if (p.mode == 2) phase = std::min(phase, released ? 1.0 : 0.5);
    if (p.mode == 3 && released) phase = std::min(phase, end_phase);
    const bool ended =
        ((p.mode == 1 || p.mode == 2) && phase >= 1.0) || (p.mode == 3 && released && phase >= end_phase);
    if (p.shape == 5 || p.shape == 6) {
      // An LFO that ended exactly on a whole phase stays in the cycle it has just finished: phase
      // 3 gives index 2, where floor would give 3 and draw a value that is never due. The lower
      // bound of 0 covers an end at phase 0.
      const std::int64_t i = ended ? std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(phase)) - 1, 0)
                                   : static_cast<std::int64_t>(std::floor(phase));
      // A step back, such as the bar clock wrapping, moves the index with no draw, so the current
      // pair goes on.
      if (i < cycle) {
        cycle = i;
      } else if (i > cycle) {
        // At most 16 draws are made in one call. From cycle 3 to 43 the index first skips to 27
        // and then draws 16 times; a gap of exactly 16 is drawn in full. This bounds the work
        // after a long pause.
        if (i - cycle >= 17) cycle = i - 16;
        for (; cycle < i; ++cycle) {
          prev = next;
          next = draw_bi(stream);
        }
      }
    }
    float g = kTopPlace;
    if (!ended) {
      const double f = phase - std::floor(phase);
      // A fraction from this bound up would round to 1.0f in the cast, which lies outside the
      // cycle, so it takes the last place below 1.
      g = f >= 0.9999999701976776 ? kTopPlace : static_cast<float>(f);
    }
    float v = 0.0f;
    switch (p.shape) {
      case 0:
        v = sin_turns(g);
        break;
      case 1: {
        // The quarter shift makes the triangle start at 0: g = 0 gives h = 0.25 and v = 0, g =
        // 0.25 gives the top at 1, and g = 0.75 wraps h to 0 and gives -1.
        const float h = (g + 0.25f) - std::floor(g + 0.25f);
        v = 1.0f - 4.0f * std::abs(h - 0.5f);
        break;
      }
      case 2:
        v = 2.0f * g - 1.0f;
        break;
      case 3:
        v = 1.0f - 2.0f * g;
        break;
      case 4:
        v = g < 0.5f ? 1.0f : -1.0f;
        break;
      case 5:
        v = prev;
        break;
      case 6:
        // At the next cycle the old next becomes prev, so this shape arrives at a value and leaves
        // from the same one. Shape 5 holds prev for the whole cycle and jumps instead.
        v = prev + (next - prev) * smoothstep(unit_clamp(g));
        break;
      default:
        v = drawn_value(drawn, offsets, g);
        break;
    }
    // The fade-in grows linearly from the start: 0.5 s into a 2 s fade scales the value by 0.25. A
    // fade of 0 skips the division, and from elapsed = fade on the value is left alone.
    if (p.fade > 0.0f && elapsed < p.fade) v = static_cast<float>(v * (elapsed / p.fade));
    // Smoothing needs time to have passed and an earlier output of the same run, so the first
    // value after a restart is not pulled towards the one before it.
    if (dt > 0.0 && p.smooth > 0.0f && was_started && std::isfinite(last)) {
      const double a = helvix_exp2_clamped(-(dt / p.smooth) * 1.4426950216293335);
      // Moves part of the way from the last output to the new value. When dt equals the smoothing
      // time, a is 2^-1.4427 = 0.368, so 63 percent of the gap is closed; a shorter dt closes
      // less.
      v = static_cast<float>(last + (v - last) * (1.0 - a));
    }
    last = v;
    return v;
  }
};

// Shape 7, the drawn one, gets about a third of the cases, a quarter of them directly plus its
// eighth of the rest, because its points and offsets add the most to go wrong. phase is in turns
// and stays below 1.
LfoParams random_lfo_params(Rand& r) {
  LfoParams p;
  p.shape = static_cast<std::uint8_t>(r.chance(25) ? 7 : r.below(8));
  p.mode = static_cast<std::uint8_t>(r.below(4));
  p.restart = static_cast<std::uint8_t>(r.below(3));
  p.phase = r.chance(30) ? 0.0f : static_cast<float>(r.uni(0.0, 0.999));
  p.fade = r.chance(60) ? 0.0f : static_cast<float>(r.uni(0.0, 2.0));
  p.smooth = r.chance(60) ? 0.0f : static_cast<float>(r.uni(0.0, 1.0));
  p.rate = static_cast<float>(r.chance(20) ? r.uni(0.01, 100.0) : r.uni(0.01, 8.0));
  p.scope = 1;
  return p;
}

std::string lfo_text(const LfoParams& p, double rate) {
  return "shape " + std::to_string(p.shape) + " mode " + std::to_string(p.mode) + " restart " +
         std::to_string(p.restart) + " phase " + std::to_string(p.phase) + " fade " + std::to_string(p.fade) +
         " smooth " + std::to_string(p.smooth) + " rate " + std::to_string(rate);
}

// Compares the kept state and not just the output, so a difference shows on the call where it
// begins. An equal stream proves an equal number of draws. end_phase is compared directly because
// it is a whole number or infinity.
void expect_lfo_state(const LfoState& s, const LfoModel& m, const std::string& where) {
  EXPECT_EQ(s.started != 0, m.started) << where;
  EXPECT_EQ(s.released != 0, m.released) << where;
  EXPECT_TRUE(near(s.phase, m.phase, 1e-9)) << where << " phase " << s.phase << " model " << m.phase;
  EXPECT_TRUE(near(s.elapsed, m.elapsed, 1e-9)) << where << " elapsed " << s.elapsed << " model " << m.elapsed;
  EXPECT_EQ(s.stream, m.stream) << where;
  if (s.end_phase != m.end_phase) ADD_FAILURE() << where << " end_phase " << s.end_phase << " model " << m.end_phase;
}

// Each round plays one LFO through 400 calls with changing settings, pauses, clock jumps, restarts
// and releases, giving the product and the model the same inputs. The loop stops at the first
// failure, since later calls would only repeat the same difference.
TEST(ModProbe, LfoFollowsItsStepsOverRandomBlocksReleasesAndRestarts) {
  for (int round = 0; round < rounds() * 4; ++round) {
    Rand r(100 + round);
    const double sr = r.sample_rate();
    LfoParams p = random_lfo_params(r);
    double rate = p.rate;
    LfoState s;
    LfoModel m;
    // Both sides start from one stream, or the random shapes would have nothing in common.
    s.stream = m.stream = r.u64();
    double free = r.chance(50) ? 0.0 : r.uni(0.0, 500.0);
    const double tempo = r.uni(40.0, 240.0);
    // A drawn cycle, sometimes absent, and the offsets routes might give its points.
    LfoShape drawn;
    drawn.present = r.chance(85) ? 1 : 0;
    // From 0 to 8 points, so an empty cycle that is still marked present is covered too.
    drawn.count = static_cast<std::uint8_t>(r.below(9));
    float x = 0.0f;
    for (std::size_t i = 0; i < drawn.count; ++i) {
      // The places are running sums held at 0.99, so they rise from point to point and may
      // coincide near the end.
      x = std::min(x + static_cast<float>(r.uni(0.0, 0.25)), 0.99f);
      drawn.points[i] = {x, static_cast<float>(r.uni(-1.0, 1.0)),
                         static_cast<float>(r.chance(50) ? 0.0 : r.uni(-1.0, 1.0))};
    }
    LfoPointOffsets offsets;
    const bool with_offsets = r.chance(50);
    std::size_t allocs = 0;
    for (int call = 0; call < 400 && !::testing::Test::HasFailure(); ++call) {
      if (r.chance(4)) {
        p = random_lfo_params(r);
        rate = p.rate;
      }
      const int n = r.block();
      // The first call starts the LFO and takes no time.
      double dt = call == 0 ? 0.0 : n / sr;
      // Now and then a pause of some whole cycles and a part, around the most the random pair draws.
      if (call > 0 && r.chance(8)) dt = ((r.chance(50) ? 15 + r.below(4) : r.below(40)) + r.uni(0.0, 1.0)) / rate;
      free += dt;
      if (r.chance(3)) free += r.uni(0.0, 200.0);  // a host jump
      const double beats = free * tempo / 60.0;
      // Seconds since the start of a bar of four beats. At 120 BPM and free = 3.25 s, 6.5 beats
      // have passed, 2.5 of them in the current bar, which is 1.25 s.
      const double bar = (beats - 4.0 * std::floor(beats / 4.0)) * 60.0 / tempo;
      if (r.chance(3)) {
        lfo_restart(s);
        m.restart();
      }
      LfoInputs in;
      in.params = p;
      in.rate = rate;
      in.bar_clock = bar;
      in.free_clock = free;
      // In a tenth of the calls the shape pointer stays null, even when the settings ask for the
      // drawn shape.
      if (r.chance(90)) in.shape = &drawn;
      if (with_offsets) {
        in.offsets = &offsets;
        // The offsets are filled whether or not the flag is set, so an evaluation that ignored the
        // flag would give different values.
        offsets.changed = static_cast<std::uint8_t>(r.below(2));
        for (std::size_t i = 0; i < drawn.count; ++i) {
          offsets.x[i] = r.chance(50) ? 0.0f : static_cast<float>(r.uni(-0.3, 0.3));
          offsets.y[i] = r.chance(50) ? 0.0f : static_cast<float>(r.uni(-0.8, 0.8));
        }
      }
      const std::string where = "round " + std::to_string(round) + " call " + std::to_string(call) + " sr " +
                                std::to_string(sr) + " dt " + std::to_string(dt) + " " + lfo_text(p, rate);
      if (r.chance(25)) {
        // A ramp: the real state moves by dt once, a copy by 15 more samples.
        std::array<float, 16> out{};
        const double step = 1.0 / sr;
        {
          // The counter covers the call alone, in a scope of its own, because the strings and
          // messages of the test allocate.
          const vesk::test::AllocationScope a;
          lfo_step_ramp(s, in, dt, step, out.data(), out.size());
          allocs += a.count();
        }
        const float first = m.step(p, rate, bar, free, dt, in.shape, in.offsets);
        EXPECT_TRUE(near(out[0], first, 2e-6)) << where << " value " << out[0] << " model " << first;
        // Only the first value belongs to the real state. The other 15 come from a copy, so m
        // stays at the same moment as s and the state comparison below still holds.
        LfoModel copy = m;
        for (int k = 1; k < 16; ++k) {
          // Both clocks move along with the ramp, a sample per value, so an LFO tied to the bar
          // clock keeps moving within the ramp.
          const float v = copy.step(p, rate, bar + k * step, free + k * step, step, in.shape, in.offsets);
          EXPECT_TRUE(near(out[k], v, 2e-6)) << where << " ramp " << k << " " << out[k] << " model " << v;
        }
      } else {
        float got = 0.0f;
        {
          const vesk::test::AllocationScope a;
          got = lfo_step(s, in, dt);
          allocs += a.count();
        }
        const float want = m.step(p, rate, bar, free, dt, in.shape, in.offsets);
        EXPECT_TRUE(std::isfinite(got)) << where;
        EXPECT_TRUE(near(got, want, 2e-6)) << where << " value " << got << " model " << want;
      }
      expect_lfo_state(s, m, where);
      // A second release would work out end_phase again from a later phase and push the end back,
      // so a released LFO is left alone until it restarts.
      if (r.chance(5) && !m.released) {
        lfo_release(s);
        m.release();
      }
    }
    EXPECT_EQ(allocs, 0u) << "allocations on the audio-thread path";
  }
}

// Groups of 1 to 12 LFOs go through the two batched calls and are compared with models stepped one
// at a time. The LFOs start, end and restart at different moments, so one batch holds lanes in
// unlike states.
TEST(ModProbe, LfosSteppedSideBySideFollowTheirSteps) {
  for (int round = 0; round < rounds() * 4; ++round) {
    Rand r(150 + round);
    const double sr = r.sample_rate();
    constexpr std::size_t kMost = 12;
    const std::size_t n = 1 + static_cast<std::size_t>(r.below(static_cast<int>(kMost)));
    std::array<LfoState, kMost> states{};
    std::array<LfoModel, kMost> models{};
    std::array<LfoState*, kMost> ptrs{};
    for (std::size_t k = 0; k < n; ++k) {
      states[k].stream = models[k].stream = r.u64();
      ptrs[k] = &states[k];
    }
    double free = r.uni(0.0, 100.0);
    LfoParams shared = random_lfo_params(r);
    for (int call = 0; call < 100 && !::testing::Test::HasFailure(); ++call) {
      if (r.chance(5)) shared = random_lfo_params(r);
      std::array<double, kMost> dt{};
      std::array<LfoInputs, kMost> inputs{};
      for (std::size_t k = 0; k < n; ++k) {
        dt[k] = call == 0 ? 0.0 : r.block() / sr;
        if (r.chance(5)) {
          lfo_restart(states[k]);
          models[k].restart();
        }
        if (r.chance(5) && !models[k].released) {
          lfo_release(states[k]);
          models[k].release();
        }
        // Half the lanes share one setting and the rest have their own, which gives batches that
        // are partly alike and partly mixed.
        inputs[k].params = r.chance(50) ? shared : random_lfo_params(r);
        inputs[k].rate = inputs[k].params.rate;
        inputs[k].free_clock = free;
        inputs[k].bar_clock = std::fmod(free, 2.0);
      }
      // The clocks move by 16 samples a call whatever the single time steps were. The step takes
      // dt and the clocks as separate inputs, so they need not agree here.
      free += 16.0 / sr;
      std::array<float, kMost> out{};
      const bool each = r.chance(50);
      if (each) {
        lfo_step_each(ptrs.data(), inputs.data(), dt.data(), out.data(), n);
      } else {
        // The batched form for one setting takes a single input for the whole group and a time
        // step per LFO. The inputs are then overwritten with that one, so that the model loop
        // below reads what the call was given.
        LfoInputs one = inputs[0];
        one.params = shared;
        one.rate = shared.rate;
        for (std::size_t k = 0; k < n; ++k) inputs[k] = one;
        lfo_step_many(ptrs.data(), one, dt.data(), out.data(), n);
      }
      for (std::size_t k = 0; k < n; ++k) {
        const LfoInputs& in = inputs[k];
        const float want = models[k].step(in.params, in.rate, in.bar_clock, in.free_clock, dt[k]);
        const std::string where = "round " + std::to_string(round) + " call " + std::to_string(call) + " lfo " +
                                  std::to_string(k) + (each ? " each " : " many ") + lfo_text(in.params, in.rate);
        EXPECT_TRUE(near(out[k], want, 2e-6)) << where << ": " << out[k] << " model " << want;
        expect_lfo_state(states[k], models[k], where);
      }
    }
  }
}

// There is no model here: with infinite, NaN, negative or huge rates, clocks and steps, the test
// asks only that the output stays finite and within -1..1. The state is carried from call to call,
// so a bad value kept inside it would show up later.
TEST(ModProbe, LfoStaysFiniteAtEdgeSettings) {
  for (int round = 0; round < rounds(); ++round) {
    Rand r(200 + round);
    LfoState s;
    s.stream = r.u64();
    for (int call = 0; call < 300; ++call) {
      LfoInputs in;
      in.params = random_lfo_params(r);
      const double rates[] = {0.0, 1e-300, 100.0, 1e6, 1e12, kInf, -kInf, std::nan(""), -5.0};
      in.rate = rates[r.below(9)];
      const double clocks[] = {0.0, 1e9, 1e15, kInf, std::nan(""), -3.0};
      in.free_clock = clocks[r.below(6)];
      in.bar_clock = clocks[r.below(6)];
      const double dts[] = {0.0, 1.0 / 96000.0, 1e6, kInf, std::nan("")};
      const float v = lfo_step(s, in, dts[r.below(5)]);
      ASSERT_TRUE(std::isfinite(v)) << "round " << round << " call " << call << " rate " << in.rate;
      ASSERT_LE(std::abs(v), 1.0f);
      if (r.chance(10)) lfo_release(s);
      if (r.chance(10)) lfo_restart(s);
    }
  }
}

// Runs the same 96000 samples twice, cut up differently, and compares the phase and the elapsed
// time.
TEST(ModProbe, LfoPhaseDoesNotDependOnHowTimeIsCutIntoBlocks) {
  for (int round = 0; round < rounds() * 4; ++round) {
    Rand r(250 + round);
    const double sr = r.sample_rate();
    LfoInputs in;
    in.params = random_lfo_params(r);
    // Restart 1 and mode 0 make the phase a pure sum of dt x rate. The bar clock would set it
    // outright, and a mode limit would hide a difference once it was reached.
    in.params.restart = 1;
    in.params.mode = 0;
    in.rate = in.params.rate;
    LfoState one, other;
    one.stream = other.stream = r.u64();
    lfo_step(one, in, 0.0);
    lfo_step(other, in, 0.0);
    // The same 96000 samples as cells of 16 and as blocks of random lengths.
    for (int k = 0; k < 6000; ++k) lfo_step(one, in, 16.0 / sr);
    for (int left = 96000; left > 0;) {
      // The last block is cut to what is left, so both runs cover the same 96000 samples; the
      // other run makes 6000 x 16.
      const int n = std::min(left, r.block());
      lfo_step(other, in, n / sr);
      left -= n;
    }
    // Each call adds dt x rate to the phase: the two sums differ by their roundings only.
    EXPECT_NEAR(one.phase, other.phase, 1e-9 * std::max(1.0, one.phase)) << "rate " << in.rate;
    EXPECT_NEAR(one.elapsed, other.elapsed, 1e-9) << "rate " << in.rate;
  }
}

// ---------------------------------------------------------------- envelope

struct EnvModel {
  // progress is the part of the current stage already done, 0 to 1, and start is the level the
  // stage left from. phase is 0 while the stages run, 1 while the sustain holds, 2 in the release
  // and 3 when finished. stage 255 in the release means a plain fall to zero that has no drawn
  // stage. request is a release waiting for the end of a step.
  double progress = 0.0;
  float start = 0.0f, output = 0.0f;
  int phase = 0, stage = 0;
  bool request = false;
};

bool offsets_on(const EnvelopeStageOffsets* off) { return off != nullptr && (off->changed & 1) != 0; }
// Stages up to and including the peak share the attack time, those after the sustain the release
// time, and the rest the decay time. The peak is tested first, so with peak 3 and sustain 1, stage
// 2 still belongs to the attack. A sustain of 255 means none, and then no stage is in the release
// group.
int stage_group(const EnvelopeShape& sh, int i) {
  return i <= sh.peak ? 0 : (sh.sustain != 255 && i > sh.sustain) ? 2 : 1;
}
// A stage's drawn time, moved along the 0.001..20 s log-with-Off travel by its offset.
float moved_time(const EnvelopeShape& sh, const EnvelopeStageOffsets* off, int j) {
  // A zero offset returns the drawn time itself, because a trip to a position and back could
  // change its last bits.
  if (!offsets_on(off) || off->time[j] == 0.0f) return sh.time[j];
  const double pos = param_value_to_norm(TaperKind::LogOff, sh.time[j], 0.001, 20.0) + off->time[j];
  return static_cast<float>(param_norm_to_value(TaperKind::LogOff, pos, 0.001, 20.0));
}
// The level held in the sustain phase. It is made up like the level of the sustain stage in
// model_point, so moving from that stage into the hold causes no jump.
float sustain_level(const EnvelopeShape& sh, const EnvelopeParams& p, const EnvelopeStageOffsets* off) {
  const float lvl = p.sustain + (offsets_on(off) && sh.sustain != 255 ? off->level[sh.sustain] : 0.0f);
  return std::clamp(lvl, 0.0f, 1.0f);
}

// Turns a drawn stage into the level it goes to, its length in seconds and the bend of its path.
// The drawn times count only as shares of their group; the real time comes from the settings.
StagePoint model_point(const EnvelopeShape& sh, const EnvelopeParams& p, int i,
                       const EnvelopeStageOffsets* off = nullptr) {
  StagePoint sp;
  // The sustain stage takes its level from the setting and the others from the drawing. With a
  // sustain of 255 no stage index matches, and the drawing decides throughout.
  const float lvl = (i == sh.sustain ? p.sustain : sh.level[i]) + (offsets_on(off) ? off->level[i] : 0.0f);
  sp.level = std::clamp(lvl, 0.0f, 1.0f);
  const int group = stage_group(sh, i);
  const float t_group = group == 0 ? p.attack : group == 1 ? p.decay : p.release;
  float sum = sh.sums[group];
  if (offsets_on(off)) {
    // Moved times need a new sum, or the group would no longer last as long as its setting says.
    sum = 0.0f;
    for (int j = 0; j < sh.count; ++j) {
      if (stage_group(sh, j) == group) sum += moved_time(sh, off, j);
    }
  }
  // The stage's share of the group time: drawn times of 1 and 3 with an attack of 0.4 s last 0.1 s
  // and 0.3 s. A group whose times are all zero has no length, and its stages finish at once.
  sp.duration = sum > 0.0f ? t_group * moved_time(sh, off, i) / sum : 0.0f;
  const float e = std::clamp(sh.curve[i] + p.curve, -1.0f, 1.0f);
  // The bend runs from 0 at e = -1, a straight line, through 5 at e = 0 to 20 at e = 1. Both
  // halves give 5 at zero, so the setting has no jump in the middle.
  sp.z = e > 0.0f ? 5.0f * (1.0f + 3.0f * e) : 5.0f * (1.0f + e);
  return sp;
}

// The part of the way covered at progress q. With z = 5 and q = 0.5 it is 0.918 / 0.993 = 0.924,
// so a stage moves fast first and slowly at its end. Both ends are returned exactly.
double model_segment(double q, float z) {
  if (q <= 0x1p-150) return 0.0;
  if (q >= 1.0 - 0x1p-25) return 1.0;
  // At a very small z the quotient below would come near 0 / 0, so the path is taken as straight.
  if (z < 0.05f) return q;
  const double k = -1.442695 * z;
  return (1.0 - std::exp2(k * q)) / (1.0 - std::exp2(k));
}

// Spends dt on the stages in turn, so one long block can cross several of them, and takes up a
// waiting release only afterwards.
void model_envelope_step(EnvModel& m, const EnvelopeShape& sh, const EnvelopeParams& p, double dt,
                         const EnvelopeStageOffsets* off = nullptr) {
  // Odd times count as no time. The step still runs, so stages of zero length are passed even
  // then.
  if (std::isnan(dt) || dt < 0.0) dt = 0.0;
  int completions = 0;
  bool stepping = true;
  // The limit of 80 ends a step that could otherwise go on for ever: a loop whose stages have no
  // length, or an infinite dt that is never used up.
  while (stepping && completions < 80) {
    if (m.phase == 1) {
      // Read afresh on each call, so a moved sustain setting or offset is heard straight away
      // while the key is held.
      m.output = sustain_level(sh, p, off);
      break;
    }
    if (m.phase == 3) break;
    StagePoint sp;
    if (m.phase == 2 && m.stage == 255) {
      const float e = std::clamp(p.curve, -1.0f, 1.0f);
      sp.level = 0.0f;
      sp.duration = p.release;
      sp.z = e > 0.0f ? 5.0f * (1.0f + 3.0f * e) : 5.0f * (1.0f + e);
    } else {
      sp = model_point(sh, p, m.stage, off);
    }
    if (sp.duration > 0.0f) {
      // progress is kept as a fraction, so a changed time applies to what is left: halfway through
      // a 1 s stage that becomes 2 s long, another 1 s remains.
      const double remaining = (1.0 - m.progress) * sp.duration;
      // The comparison is strict: a dt that equals the remaining time completes the stage and
      // moves on with nothing left over.
      if (dt < remaining) {
        m.progress += dt / sp.duration;
        m.output = static_cast<float>(m.start + (sp.level - m.start) * model_segment(m.progress, sp.z));
        stepping = false;
        continue;
      }
      dt -= remaining;
    }
    // The next stage leaves from the exact target and not from the last point of the curve, so
    // rounding does not build up over a loop.
    m.start = m.output = sp.level;
    m.progress = 0.0;
    ++completions;
    if (m.phase == 0) {
      // The loop is tested before the sustain, so when both name the same stage the envelope keeps
      // looping and does not hold.
      if (sh.loop_start != 255 && sh.loop_end != 255 && m.stage == sh.loop_end) {
        m.stage = sh.loop_start;
      } else if (sh.sustain != 255 && m.stage == sh.sustain) {
        m.phase = 1;
      } else if (m.stage + 1 < sh.count) {
        ++m.stage;
      } else {
        m.phase = 3;
      }
    } else if (m.stage == 255 || m.stage + 1 >= sh.count) {
      m.phase = 3;
    } else {
      ++m.stage;
    }
  }
  // The release begins after the time of this step has been spent, so its first movement comes
  // with the next call. A request in phase 2 or 3 is cleared without effect.
  if (m.request) {
    m.request = false;
    if (m.phase == 0 || m.phase == 1) {
      // The release leaves from the level reached, so a key let go in the middle of the attack
      // falls from there.
      m.start = m.output;
      m.progress = 0.0;
      m.phase = 2;
      // With sustain 2 and five stages the release starts at stage 3. With no sustain, or with the
      // sustain as the last stage, nothing is drawn for it and 255 selects the plain fall.
      m.stage = (sh.sustain != 255 && sh.sustain + 1 < sh.count) ? sh.sustain + 1 : 255;
    }
  }
}

// Makes shapes of 1 to 7 stages with some zero times, and with the sustain and the loop sometimes
// left out. Peak, sustain and loop are drawn independently, so they may lie in an order a careful
// user would not draw.
EnvelopeShape random_shape(Rand& r) {
  EnvelopeShape sh;
  sh.count = static_cast<std::uint8_t>(1 + r.below(7));
  for (int i = 0; i < sh.count; ++i) {
    sh.time[i] = r.chance(15) ? 0.0f : static_cast<float>(r.uni(0.05, 3.0));
    sh.level[i] = static_cast<float>(r.uni(0.0, 1.0));
    sh.curve[i] = r.chance(40) ? 0.0f : static_cast<float>(r.uni(-1.0, 1.0));
  }
  sh.peak = static_cast<std::uint8_t>(r.below(sh.count));
  sh.sustain = r.chance(30) ? 255 : static_cast<std::uint8_t>(r.below(sh.count));
  if (r.chance(30)) {
    const int a = r.below(sh.count), b = r.below(sh.count);
    // Sorted, so that a loop runs forwards or stays on a single stage.
    sh.loop_start = static_cast<std::uint8_t>(std::min(a, b));
    sh.loop_end = static_cast<std::uint8_t>(std::max(a, b));
  }
  for (int i = 0; i < sh.count; ++i) {
    // The sums must use the same grouping as stage_group, since model_point divides by them
    // whenever no offsets are on.
    const int group = i <= sh.peak ? 0 : (sh.sustain != 255 && i > sh.sustain) ? 2 : 1;
    sh.sums[group] += sh.time[i];
  }
  return sh;
}

EnvelopeParams random_env_params(Rand& r) {
  EnvelopeParams p;
  auto time = [&r] {
    return r.chance(15) ? 0.0f : static_cast<float>(r.chance(20) ? r.uni(0.0, 20.0) : r.uni(0.0, 1.0));
  };
  p.attack = time();
  p.decay = time();
  p.release = time();
  p.sustain = static_cast<float>(r.uni(0.0, 1.0));
  p.curve = r.chance(40) ? 0.0f : static_cast<float>(r.uni(-1.0, 1.0));
  return p;
}

std::string shape_text(const EnvelopeShape& sh, const EnvelopeParams& p) {
  std::string t = "count " + std::to_string(sh.count) + " peak " + std::to_string(sh.peak) + " sus " +
                  std::to_string(sh.sustain) + " loop " + std::to_string(sh.loop_start) + ".." +
                  std::to_string(sh.loop_end) + " stages";
  for (int i = 0; i < sh.count; ++i) {
    t +=
        " (" + std::to_string(sh.time[i]) + "," + std::to_string(sh.level[i]) + "," + std::to_string(sh.curve[i]) + ")";
  }
  return t + " adsr " + std::to_string(p.attack) + " " + std::to_string(p.decay) + " " + std::to_string(p.sustain) +
         " " + std::to_string(p.release) + " curve " + std::to_string(p.curve);
}

// Before each step the test also compares one stage's point on its own, which tells a wrong length
// or level apart from a wrong walk through the stages.
TEST(ModProbe, EnvelopeFollowsItsStagesOverRandomBlocksAndReleases) {
  for (int round = 0; round < rounds() * 4; ++round) {
    Rand r(300 + round);
    const double sr = r.sample_rate();
    const EnvelopeShape sh = random_shape(r);
    EnvelopeParams p = random_env_params(r);
    EnvelopeState s;
    // Set by hand so that the state begins in the phase the model begins in.
    s.phase = 0;
    EnvModel m;
    std::size_t allocs = 0;
    for (int call = 0; call < 300 && !::testing::Test::HasFailure(); ++call) {
      const double dt = r.block() / sr;
      if (r.chance(3)) p = random_env_params(r);
      if (r.chance(2)) {  // a new note
        s = EnvelopeState{};
        s.phase = 0;
        m = EnvModel{};
      }
      // Now and then the offsets routes give the stages' times (positions) and levels.
      EnvelopeStageOffsets offsets;
      const EnvelopeStageOffsets* off = nullptr;
      if (r.chance(30)) {
        off = &offsets;
        // A fifth of the offsets have their flag off although they hold values, and these must
        // have no effect.
        offsets.changed = static_cast<std::uint8_t>(r.chance(80) ? 1 : 0);
        for (int k = 0; k < sh.count; ++k) {
          offsets.time[k] = r.chance(50) ? 0.0f : static_cast<float>(r.uni(-0.5, 0.5));
          offsets.level[k] = r.chance(50) ? 0.0f : static_cast<float>(r.uni(-0.7, 0.7));
        }
      }
      const std::string where = "round " + std::to_string(round) + " call " + std::to_string(call) + " dt " +
                                std::to_string(dt) + " " + shape_text(sh, p) + (off ? " offsets" : "");
      const int i = r.below(sh.count);
      // The level and the bend must match exactly. The length gets a small tolerance, since it
      // comes from sums and from the position travel.
      const StagePoint got_point = envelope_stage_point(sh, p, off, static_cast<std::uint8_t>(i));
      const StagePoint want_point = model_point(sh, p, i, off);
      EXPECT_EQ(got_point.level, want_point.level) << where << " stage " << i;
      EXPECT_TRUE(near(got_point.duration, want_point.duration, 1e-6)) << where << " stage " << i;
      EXPECT_EQ(got_point.z, want_point.z) << where << " stage " << i;
      if (r.chance(15)) {
        std::array<float, 16> out{};
        const std::size_t n = 1 + static_cast<std::size_t>(r.below(16));
        // The ramp runs before the step and must leave s as it was. The model works on a copy, so
        // if the ramp moved s, the comparison after the step would show it.
        envelope_ramp(s, sh, p, off, 1.0 / sr, out.data(), n);
        EnvModel copy = m;
        for (std::size_t k = 0; k < n; ++k) {
          model_envelope_step(copy, sh, p, 1.0 / sr, off);
          EXPECT_TRUE(near(out[k], copy.output, 2e-5)) << where << " ramp " << k << " " << out[k] << " " << copy.output;
        }
      }
      {
        const vesk::test::AllocationScope a;
        envelope_step(s, sh, p, off, dt);
        allocs += a.count();
      }
      model_envelope_step(m, sh, p, dt, off);
      EXPECT_EQ(s.phase, m.phase) << where;
      EXPECT_EQ(s.stage, m.stage) << where;
      EXPECT_TRUE(near(s.output, m.output, 2e-5)) << where << " output " << s.output << " model " << m.output;
      EXPECT_TRUE(std::isfinite(s.output) && s.output >= 0.0f && s.output <= 1.0f) << where;
      // The request is set after the comparisons, so it takes effect at the end of the next call
      // on both sides.
      if (r.chance(6) && !m.request) {
        s.release_request = 1;
        m.request = true;
      }
      if (r.chance(2)) {
        // A negative or NaN step counts as none, while infinity and 1e9 run the envelope to its
        // hold, its end or the limit on stages. Both sides then go on from the result.
        const double odd[] = {-1.0, std::nan(""), kInf, 1e9};
        const double d = odd[r.below(4)];
        envelope_step(s, sh, p, off, d);
        model_envelope_step(m, sh, p, d, off);
        EXPECT_EQ(s.phase, m.phase) << where << " odd dt " << d;
        EXPECT_TRUE(near(s.output, m.output, 2e-5)) << where << " odd dt " << d;
      }
    }
    EXPECT_EQ(allocs, 0u) << "allocations on the audio-thread path";
  }
}

// ---------------------------------------------------------------- random generators

struct RndModel {
  // position counts steps at the set rate and counter is the whole step already drawn for. reg is
  // the loop of type 3, drift the three layers of type 5, and voice_value the one value type 4
  // keeps from its start.
  std::array<float, 64> reg{};
  std::uint64_t stream = 0;
  double position = 0.0;
  std::int64_t counter = 0;
  struct Layer {
    double position = 0.0;
    std::int64_t counter = 0;
    float prev = 0.0f, next = 0.0f;
  };
  std::array<Layer, 3> drift{};
  float prev = 0.0f, cur = 0.0f, voice_value = 0.0f;
  int index = 0;
  bool started = false;

  // Takes one draw whatever the chance is. Draws lie from 0 to just below 1, so a chance of 0
  // always gives 0 and a chance of 1 always gives 1.
  float bit(float chance) { return draw_u(stream) < chance ? 1.0f : 0.0f; }
  float step(const RandomParams& p, std::uint64_t source, std::uint32_t start_number, double dt) {
    // The start makes only the draws its own type needs: one for types 0 to 2, 64 for type 3, none
    // for type 4 and six for type 5. If the type changes later there is no new start, and the new
    // type goes on from whatever its fields hold, zeros at first.
    if (!started) {
      started = true;
      position = 0.0;
      counter = 0;
      switch (p.type) {
        case 0:
        case 1:
          prev = cur = draw_bi(stream);
          break;
        case 2:
          prev = cur = bit(p.chance);
          break;
        case 3:
          for (float& v : reg) v = draw_bi(stream);
          index = 0;
          prev = cur = reg[0];
          break;
        case 4: {
          // The value depends on the start number alone and leaves the stream untouched. With four
          // steps, starts 0 to 3 get four different hash inputs and start 4 repeats start 0. steps
          // must not be 0 because of the remainder.
          std::uint64_t w = source + (1 + start_number % p.steps) * kG;
          voice_value = 2.0f * (static_cast<float>(splitmix64(w) >> 40) * 0x1p-24f) - 1.0f;
          break;
        }
        default:
          for (Layer& l : drift) {
            l.prev = draw_bi(stream);
            l.next = draw_bi(stream);
            l.position = 0.0;
            l.counter = 0;
          }
          break;
      }
    } else {
      const double x = dt * p.rate;
      position += x;
      const auto whole = static_cast<std::int64_t>(std::floor(position));
      if (p.type == 5) {
        // The layers run at 1/4, 1/12 and 1/40 of the rate; the two long decimals are those
        // fractions as floats, written out as doubles. At rate 12 the layers take 3, 1 and 0.3
        // steps a second.
        const double growth[3] = {0.25, 0.0833333358168602, 0.02500000037252903};
        for (int k = 0; k < 3; ++k) {
          Layer& l = drift[k];
          l.position += x * growth[k];
          const auto lw = static_cast<std::int64_t>(std::floor(l.position));
          // Each layer makes at most 16 draws a call, and the counter then jumps to the present
          // step. What a long pause missed is dropped and not made up later.
          for (int d = 0; l.counter + d < lw && d < 16; ++d) {
            l.prev = l.next;
            l.next = draw_bi(stream);
          }
          l.counter = lw;
        }
      } else if (p.type == 0 || p.type == 1 || p.type == 2) {
        // The loop compares with counter + d and leaves counter alone until it is done. Types 4
        // and 5 do not move this counter, so a change from them to types 0 to 3 catches up with at
        // most 16 draws.
        for (int d = 0; counter + d < whole && d < 16; ++d) {
          prev = cur;
          cur = p.type == 2 ? bit(p.chance) : draw_bi(stream);
        }
        counter = whole;
      } else if (p.type == 3) {
        for (int d = 0; counter < whole && d < 16; ++d) {
          ++counter;
          index = (index + 1) % p.steps;
          // Each step takes one draw to decide and a second only when the place gets a new value.
          // With a chance of 0 the loop of steps values repeats unchanged, and with 1 every place
          // visited is renewed.
          if (draw_u(stream) < p.chance) reg[index] = draw_bi(stream);
          prev = cur;
          cur = reg[index];
        }
        // Steps beyond the 16 drawn are skipped in the counter but not in index, so the loop goes
        // on from the place it reached.
        if (counter < whole) counter = whole;
      }
    }
    const float f = static_cast<float>(position - std::floor(position));
    switch (p.type) {
      case 0:
        return prev + (cur - prev) * smoothstep(unit_clamp(f));
      case 4:
        return voice_value;
      case 5: {
        float layer[3];
        for (int k = 0; k < 3; ++k) {
          const float fk = unit_clamp(static_cast<float>(drift[k].position - std::floor(drift[k].position)));
          layer[k] = drift[k].prev + (drift[k].next - drift[k].prev) * smoothstep(fk);
        }
        // The weights add up to 1, so the mix of three values within -1..1 stays within -1..1.
        return 0.55f * layer[0] + 0.3f * layer[1] + 0.15f * layer[2];
      }
      default:
        // The first part of a step, as long as smooth, runs straight from the old value to the new
        // one: with smooth 0.5, a place of 0.25 is halfway. After that the value holds. Types 0, 4
        // and 5 do not read smooth.
        if (p.smooth > 0.0f && f < p.smooth) return prev + (f / p.smooth) * (cur - prev);
        return cur;
    }
  }
};

RandomParams random_rnd_params(Rand& r) {
  RandomParams p;
  p.type = static_cast<std::uint8_t>(r.below(6));
  p.rate = static_cast<float>(r.chance(20) ? r.uni(0.01, 100.0) : r.uni(0.01, 10.0));
  p.chance = r.chance(20) ? static_cast<float>(r.below(2)) : static_cast<float>(r.uni(0.0, 1.0));
  p.smooth = r.chance(40) ? 0.0f : static_cast<float>(r.uni(0.0, 1.0));
  // The limits protect the model: type 3 uses steps as an index limit into 64 places, and the
  // tests hold type 4 to 8.
  p.steps = static_cast<std::uint8_t>(p.type == 4 ? 1 + r.below(8) : 1 + r.below(64));
  return p;
}

// Value, position, counter, stream and loop index are compared on each call. The stream matters
// most, since one missing or extra draw changes the values that follow it.
TEST(ModProbe, RandomGeneratorsFollowTheirTypesOverRandomBlocks) {
  for (int round = 0; round < rounds() * 6; ++round) {
    Rand r(400 + round);
    const double sr = r.sample_rate();
    RandomParams p = random_rnd_params(r);
    const std::uint64_t source = r.u64();
    const auto start_number = static_cast<std::uint32_t>(r.u64());
    RandomState s;
    RndModel m;
    s.stream = m.stream = r.u64();
    std::size_t allocs = 0;
    for (int call = 0; call < 300 && !::testing::Test::HasFailure(); ++call) {
      double dt = r.block() / sr;
      if (r.chance(2)) dt = r.uni(0.0, 30.0);  // a long pause
      if (r.chance(3)) {
        // Settings move; the type keeps its steps within its own limit.
        const std::uint8_t type = p.type;
        // A type that is kept may meet a step count drawn for another type, up to 64, so it is
        // brought back to 8 for type 4.
        p = random_rnd_params(r);
        if (r.chance(50)) p.type = type;
        if (p.type == 4) p.steps = static_cast<std::uint8_t>(std::min<int>(p.steps, 8));
      }
      const std::string where = "round " + std::to_string(round) + " call " + std::to_string(call) + " type " +
                                std::to_string(p.type) + " rate " + std::to_string(p.rate) + " chance " +
                                std::to_string(p.chance) + " smooth " + std::to_string(p.smooth) + " steps " +
                                std::to_string(p.steps) + " dt " + std::to_string(dt);
      float got = 0.0f;
      {
        const vesk::test::AllocationScope a;
        got = random_step(s, p, source, start_number, dt);
        allocs += a.count();
      }
      const float want = m.step(p, source, start_number, dt);
      EXPECT_TRUE(near(got, want, 2e-6)) << where << " value " << got << " model " << want;
      EXPECT_TRUE(near(s.position, m.position, 1e-12)) << where;
      EXPECT_EQ(s.counter, m.counter) << where;
      EXPECT_EQ(s.stream, m.stream) << where;
      EXPECT_EQ(static_cast<int>(s.index), m.index) << where;
    }
    EXPECT_EQ(allocs, 0u) << "allocations on the audio-thread path";
  }
}

// The type and settings change on each call without a new start, and the pauses reach 1e9 s. The
// output must stay finite and within -1..1 throughout.
TEST(ModProbe, RandomGeneratorsStayFiniteAndBoundedAtEdgeTimes) {
  for (int round = 0; round < rounds() * 4; ++round) {
    Rand r(450 + round);
    RandomState s;
    s.stream = r.u64();
    for (int call = 0; call < 200; ++call) {
      RandomParams p = random_rnd_params(r);
      // The lowest rate, the highest and a random one. At 100 steps a second, 1e9 s makes 1e11
      // steps, more than a 32-bit counter holds.
      const float rates[] = {0.01f, 100.0f, p.rate};
      p.rate = rates[r.below(3)];
      // Long pauses and host jumps: each call still draws at most 16 values per stream.
      const double dts[] = {0.0, 1e-9, 1.0 / 44100.0, 1e3, 1e6, 1e9};
      const double dt = dts[r.below(6)];
      const std::uint64_t before = s.stream;
      const float v = random_step(s, p, 0x1234u, static_cast<std::uint32_t>(call), dt);
      ASSERT_TRUE(std::isfinite(v)) << "round " << round << " call " << call << " type " << int(p.type);
      ASSERT_LE(std::abs(v), 1.0f);
      // The start draws at most 64 (a Turing register); then at most 16 steps a call: two draws a
      // Turing step, three Drift layers, none for Voice step.
      const std::uint64_t most[] = {16, 16, 16, 32, 0, 48};
      const std::uint64_t draws = (s.stream - before) / kG;
      ASSERT_LE(draws, call == 0 ? 64u : most[p.type])
          << "round " << round << " call " << call << " type " << int(p.type);
    }
  }
}

// ---------------------------------------------------------------- combiners

struct CmbModel {
  // held is the memory of operations 5 and 9. init is set after a step of any operation, so a
  // change to 5 or 9 in mid-run glides on from the held value, and only a first step takes the
  // input as it is.
  float held = 0.0f;
  bool init = false;
  float step(float a, float b, float m, int op, bool bipolar, float dt) {
    // Inputs that are not finite count as 0 before any operation sees them, so they cannot enter
    // held.
    if (!std::isfinite(a)) a = 0.0f;
    if (!std::isfinite(b)) b = 0.0f;
    if (!std::isfinite(m)) m = 0.0f;
    if (!std::isfinite(held)) held = a;
    const float au = (a + 1.0f) / 2.0f;
    float v = 0.0f;
    switch (op) {
      case 0:
        v = a + m * b;
        break;
      case 1:
        // The amount fades from a alone to the product: 0 gives a, 1 gives a x b.
        v = a * (1.0f - m + m * b);
        break;
      case 2:
        // Moves towards the mirror image, which is -a for a bipolar input and 1 - a for a unipolar
        // one. Halfway, a bipolar input gives 0 and a unipolar one 0.5.
        v = a + m * ((bipolar ? -a : 1.0f - a) - a);
        break;
      case 3:
        v = a + m * (std::abs(a) - a);
        break;
      case 4: {
        // The amount gives n from 1 to 31 and so n + 1 levels: at 0 the result is one end or the
        // other, at 1 there are 32 levels. A bipolar input is rounded on its 0..1 form and mapped
        // back.
        const float n = std::round(30.0f * m + 2.0f) - 1.0f;
        v = bipolar ? std::round(au * n) / n * 2.0f - 1.0f : std::round(a * n) / n;
        break;
      }
      case 5: {
        // The time constant is in milliseconds: an amount of 0 gives 1 ms and an amount of 1 about
        // 5000 ms, growing by equal ratios in between.
        const float tau = helvix_exp2(12.287712f * m);
        if (!init) {
          held = a;
        } else {
          held = held + (a - held) * (1.0f - helvix_exp2(dt / (tau * 0.001f) * -1.442695f));
        }
        v = held;
        break;
      }
      case 6:
        v = a;
        break;
      case 7:
        v = a + (b - a) * m;
        break;
      case 8:
        // The input must be strictly above the threshold. For a bipolar input the 0..1 form is
        // compared, so an amount of 0.5 switches at a = 0, and a = 0 itself still gives 0.
        v = (bipolar ? m < au : m < a) ? 1.0f : 0.0f;
        break;
      default: {
        const float x = std::abs(a);
        if (!init) {
          held = x;
        } else {
          // Rising levels are followed with 1 ms. Falling ones take from 10 ms at an amount of 0
          // to about 1 s at 1.
          const float tau = held < x ? 0.001f : 0.01f * helvix_exp2(6.643856f * m);
          held = held + (x - held) * (1.0f - helvix_exp2(dt / tau * -1.442695f));
        }
        v = held;
        break;
      }
    }
    init = true;
    if (std::isnan(v)) v = 0.0f;
    // The result is limited whatever the operation, so a plain pass of an input of 5 gives 1. held
    // itself is not limited, and a lag can take a while to come back from a large input.
    return std::clamp(v, -1.0f, 1.0f);
  }
};

float odd_input(Rand& r) {
  const float odd[] = {
      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -3.0f, 5.0f, 0.0f, 1.0f, -1.0f};
  return r.chance(10) ? odd[r.below(7)] : static_cast<float>(r.uni(-1.0, 1.0));
}

// The operation changes now and then while the state stays, so held values pass from one operation
// to another. A tenth of the inputs are NaN, infinite or at and beyond the ends of the range.
TEST(ModProbe, CombinersFollowTheirOperationsOverRandomInputs) {
  for (int round = 0; round < rounds() * 4; ++round) {
    Rand r(500 + round);
    const double sr = r.sample_rate();
    CombinerState s;
    CmbModel m;
    int op = r.below(10);
    for (int call = 0; call < 300 && !::testing::Test::HasFailure(); ++call) {
      if (r.chance(5)) op = r.below(10);
      CombinerInputs in;
      in.operation = static_cast<std::uint8_t>(op);
      in.amount = r.chance(10) ? static_cast<float>(r.below(2)) : static_cast<float>(r.uni(0.0, 1.0));
      in.a = odd_input(r);
      in.b = odd_input(r);
      in.a_bipolar = r.chance(50);
      const auto dt = static_cast<float>(r.block() / sr);
      const float got = combiner_step(s, in, dt);
      const float want = m.step(in.a, in.b, in.amount, op, in.a_bipolar, dt);
      EXPECT_TRUE(near(got, want, 2e-6)) << "round " << round << " call " << call << " op " << op << " m " << in.amount
                                         << " a " << in.a << " b " << in.b << " bipolar " << in.a_bipolar << " dt "
                                         << dt << ": " << got << " model " << want;
      EXPECT_EQ(s.initialised != 0, m.init);
    }
  }
}

// ---------------------------------------------------------------- Sound-scope LFO in the evaluator

std::vector<float> table_values() {
  // The defaults in table order, so a control's index in the table is also its place in this list.
  std::vector<float> v;
  for (const HelvixParamRow& row : helvix_param_table().rows()) v.push_back(static_cast<float>(row.default_value));
  return v;
}

// Beats in one cycle. Divisions 0 to 5 are fixed parts of a beat or beats, and 6 to 11 are whole
// bars, which follow the meter: division 7 is two bars, so 6 beats in 3/4. div must lie in 0..11.
double beats_of_division(int div, double beats_per_bar) {
  const double fixed[] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1.0, 2.0};
  if (div <= 5) return fixed[div];
  const double bars[] = {1.0, 2.0, 4.0, 8.0, 16.0, 32.0};
  return bars[div - 6] * beats_per_bar;
}

// Changes the host's tempo, meter and position under one Sound-wide LFO, works out the clocks
// independently and compares the clocks, the value, the state and the 16 values of the cell.
TEST(ModProbe, SoundScopeLfoFollowsTheHostClockTempoAndVoiceStarts) {
  const HelvixParamTable& table = helvix_param_table();
  for (int round = 0; round < rounds(); ++round) {
    Rand r(600 + round);
    const auto sr = static_cast<float>(r.sample_rate());
    test::EvalRig rig(table, table_values(), sr);
    // The route gives lfo.1 a target, so the evaluator has a reason to run it.
    rig.install({test::route(1, "lfo.1", "fxx.ret")});
    test::VoiceRig voice(table.count());
    LfoModel m;
    m.stream = rig.state->lfos[0].stream;
    for (std::uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(rig.state->lfos[i].stream, model_stream(0x2468ace1u, 0, 4 + i)) << "Sound-scope LFO " << i;
    }
    bool has_position = false;
    std::uint64_t last = 0;
    bool restart_pending = false;
    int held = 0;
    std::size_t allocs = 0;
    double song = r.uni(0.0, 64.0);
    for (int block = 0; block < 300 && !::testing::Test::HasFailure(); ++block) {
      // The LFO's settings as controls, within their ranges.
      if (block == 0 || r.chance(5)) {
        rig.base[rig.index("lfo.1.rate")] = static_cast<float>(r.uni(0.01, 12.0));
        rig.base[rig.index("lfo.1.sync")] = static_cast<float>(r.below(2));
        rig.base[rig.index("lfo.1.div")] = static_cast<float>(r.below(12));
        rig.base[rig.index("lfo.1.shape")] = static_cast<float>(r.below(8));
        rig.base[rig.index("lfo.1.mode")] = static_cast<float>(r.below(4));
        rig.base[rig.index("lfo.1.poly")] = 1.0f;
        rig.base[rig.index("lfo.1.trig")] = static_cast<float>(r.below(3));
        rig.base[rig.index("lfo.1.phase")] = static_cast<float>(r.below(4) * 90);
        rig.base[rig.index("lfo.1.fade")] = r.chance(70) ? 0.0f : 0.5f;
        rig.base[rig.index("lfo.1.smooth")] = r.chance(70) ? 0.0f : 0.25f;
      }
      ModBlockInput in = rig.block();
      in.tempo_valid = r.chance(70);
      in.position_valid = in.tempo_valid && r.chance(70);
      const double tempos[] = {r.uni(30.0, 300.0), 0.0, std::nan(""), 1500.0, 1.0, 1000.0};
      // Four blocks in five have an ordinary tempo. The others may get zero, NaN, a value outside
      // the accepted range, or exactly one of its ends.
      in.tempo = tempos[r.chance(80) ? 0 : r.below(6)];
      const std::uint8_t nums[] = {4, 3, 6, 7, 0};
      const std::uint8_t dens[] = {4, 8, 4, 0, 16};
      in.meter_num = nums[r.below(5)];
      in.meter_den = dens[r.below(5)];
      song += r.uni(0.0, 0.5);
      in.position = r.chance(5) ? std::nan("") : song;
      in.bar_start = r.chance(50) ? std::nan("") : std::floor(song / 4.0) * 4.0;

      // The model of this block's clocks.
      const double dt = has_position && rig.position >= last ? (rig.position - last) / static_cast<double>(sr) : 0.0;
      has_position = true;
      last = rig.position;
      // Both ends are accepted, so 1 and 1000 BPM count while 0 and 1500 fall back to 120.
      const bool tempo_ok = in.tempo_valid && std::isfinite(in.tempo) && in.tempo >= 1.0 && in.tempo <= 1000.0;
      const double tempo = tempo_ok ? in.tempo : 120.0;
      // The bar's length in quarter-note beats: 6/8 gives 3 and 7/16 gives 1.75. A zero in either
      // number falls back to 4.
      const double bpb = in.meter_num == 0 || in.meter_den == 0 ? 4.0 : in.meter_num * 4.0 / in.meter_den;
      const double free = static_cast<double>(rig.position) / static_cast<double>(sr);
      double beats = 0.0;
      if (in.tempo_valid && in.position_valid && std::isfinite(in.position)) {
        // Without a bar start from the host, the bar is counted from position 0 in whole bars:
        // position 7.5 with 3 beats a bar starts at 6.
        const double bar_start = std::isfinite(in.bar_start) ? in.bar_start : bpb * std::floor(in.position / bpb);
        beats = std::max(in.position - bar_start, 0.0);
      } else {
        // With no usable host position the beats come from the sample count at the tempo in use,
        // so the bar clock still runs when the host is stopped.
        const double x = free * tempo / 60.0;
        beats = x - bpb * std::floor(x / bpb);
      }
      const double bar_time = beats * 60.0 / tempo;

      LfoParams p;
      p.rate = rig.base[rig.index("lfo.1.rate")];
      p.sync = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.sync")]);
      p.div = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.div")]);
      p.shape = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.shape")]);
      p.mode = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.mode")]);
      p.restart = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.trig")]);
      p.phase = rig.base[rig.index("lfo.1.phase")] / 360.0f;
      p.fade = rig.base[rig.index("lfo.1.fade")];
      p.smooth = rig.base[rig.index("lfo.1.smooth")];
      // Cycles a second are beats a second divided by beats a cycle: at 120 BPM, a division of one
      // beat runs at 2 cycles a second and one of four beats at 0.5.
      const double rate = p.sync ? (tempo / 60.0) / beats_of_division(p.div, bpb) : p.rate;
      // The restart comes before the release test. A restart clears released, and with no key held
      // the LFO must then be released again in the same block. A voice start while another restart
      // setting is active is used up without effect.
      if (restart_pending && p.restart == 1) m.restart();
      restart_pending = false;
      if (held < 1 && !m.released) m.release();
      const float want = m.step(p, rate, bar_time, free, dt);

      {
        const vesk::test::AllocationScope a;
        mod_eval_block(*rig.state, rig.position, in);
        allocs += a.count();
      }
      const std::string where = "round " + std::to_string(round) + " block " + std::to_string(block) + " tempo " +
                                std::to_string(in.tempo) + " meter " + std::to_string(in.meter_num) + "/" +
                                std::to_string(in.meter_den) + " " + lfo_text(p, rate);
      EXPECT_DOUBLE_EQ(rig.state->tempo, tempo) << where;
      EXPECT_DOUBLE_EQ(rig.state->beats_per_bar, bpb) << where;
      EXPECT_TRUE(near(rig.state->bar_time, bar_time, 1e-9)) << where << " bar " << rig.state->bar_time;
      // Place 6 holds lfo.1. The lists of sources in the combiner settings count from 1 with 0 for
      // none, so the same source is number 7 there.
      const float got = rig.state->source_values[6];
      EXPECT_TRUE(near(got, want, 2e-6)) << where << " value " << got << " model " << want;
      expect_lfo_state(rig.state->lfos[0], m, where);
      // The return is a per-sample control: the LFO's 16 values of the cell come from a copy of its
      // state moved on a sample at a time, with both clocks moved along.
      EXPECT_TRUE((rig.state->sound_ramp_mask >> 6) & 1) << where;
      LfoModel copy = m;
      const double step = 1.0 / static_cast<double>(sr);
      for (int k = 0; k < 16; ++k) {
        // The first value of the ramp is the block's own value. It must not be stepped again, or
        // the copy would run a sample ahead.
        const float v = k == 0 ? want : copy.step(p, rate, bar_time + k * step, free + k * step, step);
        EXPECT_TRUE(near(rig.state->sound_ramps[6][k], v, 2e-6))
            << where << " ramp " << k << ": " << rig.state->sound_ramps[6][k] << " model " << v;
      }

      // Cells of random lengths; sometimes a voice starts or its key is released.
      rig.position += static_cast<std::uint64_t>(r.block());
      if (r.chance(8)) {
        mod_voice_start(*rig.state, voice.state, rig.voice_input(60.0f, static_cast<std::uint32_t>(block), 0));
        restart_pending = true;
        ++held;
      }
      if (r.chance(8) && held > 0) {
        --held;
        // The test plays the part of a key release on the state itself, and stops at zero.
        rig.state->held_voices = std::max(rig.state->held_voices - 1, 0);
      }
    }
    EXPECT_EQ(allocs, 0u) << "allocations in the block evaluation";
  }
}

// Compares cmb.1 with the combiner model, fed from macros, a Sound-wide LFO or the follower
// levels. The inputs are rebuilt from the settings, so the choice of source is tested along with
// the arithmetic.
TEST(ModProbe, SoundScopeCombinerReadsItsInputsAndFollowers) {
  const HelvixParamTable& table = helvix_param_table();
  for (int round = 0; round < rounds() * 2; ++round) {
    Rand r(1100 + round);
    const auto sr = static_cast<float>(r.sample_rate());
    test::EvalRig rig(table, table_values(), sr);
    rig.install({test::route(1, "cmb.1", "mac.m5")});
    rig.base[rig.index("lfo.1.poly")] = 1.0f;
    CmbModel m;
    LfoModel lfo;
    lfo.stream = rig.state->lfos[0].stream;
    bool has_position = false;
    std::uint64_t last = 0;
    for (int block = 0; block < 200 && !::testing::Test::HasFailure(); ++block) {
      if (block == 0 || r.chance(8)) {
        // Input A: none, a macro, the Sound-wide lfo.1, a follower level or out of the list.
        const float inputs_a[] = {0.0f, 25.0f, 26.3f, 7.0f, 56.0f, 57.0f, 58.0f, 60.0f, 19.0f};
        const float inputs_b[] = {0.0f, 27.0f, 28.0f, 57.0f, 7.0f};
        rig.base[rig.index("cmb.1.srca")] = inputs_a[r.below(9)];
        rig.base[rig.index("cmb.1.srcb")] = inputs_b[r.below(5)];
        rig.base[rig.index("cmb.1.op")] = static_cast<float>(r.chance(40) ? 9 : r.below(10));
      }
      rig.base[rig.index("cmb.1.amt")] = static_cast<float>(r.uni(0.0, 1.0));
      for (const char* k : {"mac.m1", "mac.m2", "mac.m3", "mac.m4"}) {
        // Macros are set a little outside 0..1, so a missing limit on the way in would show.
        rig.base[rig.index(k)] = static_cast<float>(r.uni(-0.2, 1.2));
      }
      ModBlockInput in = rig.block();
      in.follower_a = static_cast<float>(r.uni(-0.5, 1.5));
      in.follower_b = static_cast<float>(r.uni(0.0, 1.0));
      in.sidechain = static_cast<float>(r.uni(0.0, 1.0));
      mod_eval_block(*rig.state, rig.position, in);

      const double dt = has_position ? (rig.position - last) / static_cast<double>(sr) : 0.0;
      has_position = true;
      last = rig.position;
      const int op = static_cast<int>(rig.base[rig.index("cmb.1.op")]);
      auto macro = [&rig](int id) {
        return std::clamp(rig.base[rig.index("mac.m" + std::to_string(id - 24))], 0.0f, 1.0f);
      };
      // lfo.1 at its table settings: its value as the Sound-scope source.
      LfoParams lp;
      lp.rate = rig.base[rig.index("lfo.1.rate")];
      lp.restart = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.trig")]);
      lp.shape = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.shape")]);
      lp.mode = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.mode")]);
      const auto source_a = static_cast<int>(std::round(rig.base[rig.index("cmb.1.srca")]));
      const auto source_b = static_cast<int>(std::round(rig.base[rig.index("cmb.1.srcb")]));
      // The model's LFO runs only in blocks where an input reads it. It receives the time of that
      // block alone, so blocks in which it was not read are not made up later.
      const bool lfo_used = source_a == 7 || source_b == 7;
      if (lfo_used && !lfo.released) lfo.release();  // no key is held
      const double free = static_cast<double>(rig.position) / sr;
      const double x = free * 2.0;
      const double bar = (x - 4.0 * std::floor(x / 4.0)) * 0.5;
      const float lfo_value = lfo_used ? lfo.step(lp, lp.rate, bar, free, dt) : 0.0f;
      float a = 0.0f, b = 0.0f;
      bool a_bipolar = false;
      if (source_a >= 25 && source_a <= 28) a = macro(source_a);
      if (source_a == 7) {
        a = lfo_value;
        a_bipolar = true;
      }
      // The three follower levels are inputs for operation 9 only; with the others, the same
      // numbers read as 0.
      if (op == 9 && source_a == 56) a = std::clamp(in.follower_a, 0.0f, 1.0f);
      if (op == 9 && source_a == 57) a = std::clamp(in.follower_b, 0.0f, 1.0f);
      if (op == 9 && source_a == 58) a = std::clamp(in.sidechain, 0.0f, 1.0f);
      if (source_b >= 25 && source_b <= 28) b = macro(source_b);
      if (source_b == 7) b = lfo_value;
      const float want = m.step(a, b, rig.base[rig.index("cmb.1.amt")], op, a_bipolar, static_cast<float>(dt));
      EXPECT_TRUE(near(rig.state->source_values[18], want, 2e-6))
          << "round " << round << " block " << block << " op " << op << " srca " << source_a << " srcb " << source_b
          << ": " << rig.state->source_values[18] << " model " << want;
      rig.position += static_cast<std::uint64_t>(r.block());
    }
  }
}

// ---------------------------------------------------------------- voices

// One voice as the model sees it: its amp envelope, env.1, lfo.1 and rnd.1.
struct VoiceModel {
  // told_amp and told_env1 record that a key release has been passed on, so each envelope gets its
  // request once. last and has_position give a voice its own time step, which is 0 on its first
  // cell.
  EnvModel amp, env1;
  LfoModel lfo;
  RndModel rnd;
  std::uint32_t start_number = 0;
  std::uint64_t last = 0;
  float alternate = 0.0f;
  double vibrato = 0.0;
  bool has_position = false, key_released = false, told_amp = false, told_env1 = false;
};

EnvelopeParams env_params_of(const test::EvalRig& rig, const std::string& prefix) {
  EnvelopeParams p;
  p.attack = rig.base[rig.index(prefix + ".a")];
  p.decay = rig.base[rig.index(prefix + ".d")];
  p.sustain = rig.base[rig.index(prefix + ".s")];
  p.release = rig.base[rig.index(prefix + ".r")];
  p.curve = rig.base[rig.index(prefix + ".curve")];
  return p;
}

void randomise_voice_settings(Rand& r, test::EvalRig& rig) {
  for (const char* prefix : {"a.aenv", "b.aenv", "env.1"}) {
    const std::string k = prefix;
    // Short times, at most 0.4 s, so voices get through attack, decay and release within the 250
    // cells of a round.
    auto t = [&r] { return static_cast<float>(r.chance(30) ? r.uni(0.001, 0.01) : r.uni(0.001, 0.4)); };
    rig.base[rig.index(k + ".a")] = t();
    rig.base[rig.index(k + ".d")] = t();
    rig.base[rig.index(k + ".s")] = static_cast<float>(r.uni(0.0, 1.0));
    rig.base[rig.index(k + ".r")] = t();
    rig.base[rig.index(k + ".curve")] = static_cast<float>(r.chance(50) ? 0.0 : r.uni(-1.0, 1.0));
  }
  rig.base[rig.index("lfo.1.rate")] = static_cast<float>(r.uni(0.01, 20.0));
  // Sync stays off, because the model takes the rate setting directly as cycles a second.
  rig.base[rig.index("lfo.1.sync")] = 0.0f;
  rig.base[rig.index("lfo.1.shape")] = static_cast<float>(r.below(8));
  rig.base[rig.index("lfo.1.mode")] = static_cast<float>(r.below(4));
  rig.base[rig.index("lfo.1.poly")] = r.chance(25) ? 1.0f : 0.0f;  // now and then "Global"
  rig.base[rig.index("lfo.1.trig")] = static_cast<float>(r.chance(70) ? 1 : r.below(3));
  rig.base[rig.index("lfo.1.phase")] = static_cast<float>(r.below(8) * 45);
  rig.base[rig.index("lfo.1.fade")] = r.chance(70) ? 0.0f : 0.05f;
  rig.base[rig.index("lfo.1.smooth")] = r.chance(70) ? 0.0f : 0.02f;
  rig.base[rig.index("rnd.1.type")] = static_cast<float>(r.below(6));
  rig.base[rig.index("rnd.1.rate")] = static_cast<float>(r.uni(0.01, 40.0));
  // Held to 1 to 8 for every type, so that a step count is valid whichever type is drawn.
  rig.base[rig.index("rnd.1.steps")] = static_cast<float>(1 + r.below(8));
  rig.base[rig.index("rnd.1.chance")] = static_cast<float>(r.uni(0.0, 1.0));
  rig.base[rig.index("rnd.1.smooth")] = static_cast<float>(r.chance(50) ? 0.0 : r.uni(0.0, 1.0));
  rig.base[rig.index("qc.motion")] = static_cast<float>(r.uni(-1.0, 1.0));
}

// Stricter than ==: it tells 0 from -0. It also lets two NaN values with the same bits agree,
// which matters because outputs with no value are NaN.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Two copies of one Sound get the same events. rig evaluates its voices one at a time and is
// checked against the model; twin uses the grouped calls and must give the same bits as rig. The
// grouped path is so checked against the model too.
TEST(ModProbe, VoicesRunTheirOwnGeneratorsFromTheirStartsAndReleases) {
  const HelvixParamTable& table = helvix_param_table();
  constexpr std::uint32_t kSeed = 0x2468ace1u;
  for (int round = 0; round < rounds(); ++round) {
    Rand r(900 + round);
    const auto sr = static_cast<float>(r.sample_rate());
    const std::vector<Route> routes = {
        test::route(1, "lfo.1", "a.f1.cut"),           test::route(2, "env.1", "a.f2.cut"),
        test::route(3, "rnd.1", "b.f1.cut"),           test::route(4, "lfo.1", "fxx.ret"),
        test::route(5, "perf.key", "a.f1.res"),        test::route(6, "perf.alternate", "a.f2.res"),
        test::route(7, "perf.voiceindex", "b.f1.res"), test::route(8, "perf.velocity", "b.f2.res")};
    // The same Sound twice: one voice at a time, and the way the voice model groups its voices.
    test::EvalRig rig(table, table_values(), sr, kSeed);
    test::EvalRig twin(table, table_values(), sr, kSeed);
    rig.install(routes);
    twin.install(routes);
    randomise_voice_settings(r, rig);
    rig.base[rig.index("mod.4.amount")] = static_cast<float>(r.uni(-1.0, 1.0));
    rig.base[rig.index("fxx.ret")] = static_cast<float>(r.uni(-40.0, 6.0));
    // The newest voice's value of the per-voice LFO into the Sound-wide return, for the next cell.
    float newest_value = 0.0f;
    // The Sound-scope side: the restart flag, the voice counts it follows, and lfo.1 when "Global".
    bool restart_flag = false, block_has_position = false;
    int voices_before = 0, starts_now = 0, evaluated_last = 0;
    std::uint64_t block_last = 0;
    LfoModel sound_lfo;
    sound_lfo.stream = model_stream(kSeed, 0, 4);
    std::uint32_t latest_serial = 0;
    constexpr int kVoices = 4;
    std::vector<test::VoiceRig> voices, twins;
    for (int v = 0; v < kVoices; ++v) {
      voices.emplace_back(table.count(), static_cast<std::uint8_t>(v & 1));
      twins.emplace_back(table.count(), static_cast<std::uint8_t>(v & 1));
    }
    // on is set at a voice's first start and not cleared within the round, so a released voice is
    // still evaluated after its envelopes have ended.
    std::array<VoiceModel, kVoices> model{};
    std::array<bool, kVoices> on{};
    std::array<float, kVoices> notes{};
    std::array<std::uint32_t, kVoices> serials{};
    // Serial numbers start anywhere in 32 bits, so the count may wrap; being unsigned, it does so
    // harmlessly.
    auto serial = static_cast<std::uint32_t>(r.u64());
    std::uint32_t starts = 0;
    std::size_t allocs = 0;
    std::array<float, kVoices> velocities{};
    // Alternation by distinct note serials, and the voices held.
    bool alt_seen = false;
    std::uint32_t alt_serial = 0, alt_counter = 0;
    float alt_value = 0.0f;
    int held = 0;
    // The model's side of a voice start, right after the product's.
    auto model_start = [&](int v) {
      // A restart of the Sound-wide LFO is due when no voice was evaluated in the last cell and
      // this is the first start since the block. Further notes of the same chord do not ask again.
      if (voices_before == 0 && starts_now == 0) restart_flag = true;
      ++starts_now;
      VoiceModel& m = model[v];
      m = VoiceModel{};
      m.start_number = starts++;
      // The value flips with each new serial, not with each voice, so voices of one note agree:
      // serials 7, 7, 8 give 0, 0, 1.
      if (!alt_seen || alt_serial != serials[v]) {
        alt_value = static_cast<float>(alt_counter % 2);
        ++alt_counter;
        alt_seen = true;
        alt_serial = serials[v];
      }
      m.alternate = alt_value;
      std::uint64_t h = splitmix64(splitmix64(std::uint64_t{kSeed} ^ kG) ^ 0x46d528cb464bb40cull);
      h = splitmix64(h ^ (std::uint64_t{serials[v]} << 32));
      h = splitmix64(h + kG);
      EXPECT_EQ(voices[v].state.note_random, static_cast<float>(h >> 40) * 0x1p-24f) << "serial " << serials[v];
      EXPECT_EQ(voices[v].state.alternate, m.alternate) << "serial " << serials[v];
      // Adding whole steps moves the stream on as if that many draws had been made: serial 70
      // begins 6 draws in. Notes on the same voice so start from different values, repeating after
      // 64 serials.
      const std::uint64_t note_term = (serials[v] % 64) * kG;
      m.lfo.stream = note_term + model_stream(kSeed, static_cast<std::uint32_t>(v), 4);
      m.rnd.stream = note_term + model_stream(kSeed, static_cast<std::uint32_t>(v), 0);
      EXPECT_EQ(voices[v].state.lfos[0].stream, m.lfo.stream) << "voice " << v << " serial " << serials[v];
      EXPECT_EQ(voices[v].state.randoms[0].stream, m.rnd.stream) << "voice " << v << " serial " << serials[v];
      EXPECT_EQ(voices[v].state.start_number, m.start_number);
    };
    for (int cell = 0; cell < 250 && !::testing::Test::HasFailure(); ++cell) {
      if (r.chance(4)) randomise_voice_settings(r, rig);
      // Copied before the events and evaluations, so that both Sounds work from the same settings.
      twin.base = rig.base;
      // Note starts and key releases between cells; the voices of one note share its serial.
      // A voice that was silent may instead start after the block, as the voice model attaches a new
      // voice's record on its first cell.
      bool started_here = false;
      std::array<bool, kVoices> late{};
      for (int v = 0; v < kVoices; ++v) {
        if (r.chance(on[v] ? 3 : 10)) {
          // Only a voice that has been silent may start late; one that is already sounding
          // restarts before the block.
          late[v] = !on[v] && r.chance(50);
          on[v] = true;
          notes[v] = static_cast<float>(r.below(128)) + (r.chance(20) ? 0.5f : 0.0f);
          velocities[v] = static_cast<float>(r.uni(0.0, 1.2));
          // serial has already moved on after the last start, so serial - 1 is the note just
          // started. It is used only when a voice started earlier in this cell.
          serials[v] = started_here && r.chance(40) ? serial - 1 : serial++;
          latest_serial = serials[v];
          started_here = true;
          ModVoiceInput in = rig.voice_input(notes[v], serials[v], static_cast<std::uint8_t>(v));
          in.velocity = velocities[v];
          if (late[v]) continue;
          ++held;
          mod_voice_start(*rig.state, voices[v].state, in);
          in.base = twin.base;
          mod_voice_start(*twin.state, twins[v].state, in);
          EXPECT_EQ(rig.state->held_voices, held);
          model_start(v);
        } else if (on[v] && !model[v].key_released && r.chance(8)) {
          model[v].key_released = true;
          held = std::max(held - 1, 0);
          voices[v].state.key_released = true;
          twins[v].state.key_released = true;
          rig.state->held_voices = std::max(rig.state->held_voices - 1, 0);
          twin.state->held_voices = std::max(twin.state->held_voices - 1, 0);
        }
      }
      {
        const vesk::test::AllocationScope a;
        rig.eval_block();
        allocs += a.count();
      }
      twin.eval_block();
      const bool restart_now = restart_flag;
      // The block evaluation uses up the flag. A voice that starts late in this cell can set it
      // again, for the next block.
      restart_flag = false;
      voices_before = evaluated_last;
      starts_now = 0;
      const double block_dt = block_has_position ? (rig.position - block_last) / static_cast<double>(sr) : 0.0;
      block_has_position = true;
      block_last = rig.position;
      const bool lfo_global = rig.base[rig.index("lfo.1.poly")] >= 0.5f;
      const float motion = std::clamp(rig.base[rig.index("qc.motion")], -1.0f, 1.0f);
      LfoParams lp;
      lp.rate = rig.base[rig.index("lfo.1.rate")];
      lp.shape = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.shape")]);
      lp.mode = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.mode")]);
      lp.restart = static_cast<std::uint8_t>(rig.base[rig.index("lfo.1.trig")]);
      lp.phase = rig.base[rig.index("lfo.1.phase")] / 360.0f;
      lp.fade = rig.base[rig.index("lfo.1.fade")];
      lp.smooth = rig.base[rig.index("lfo.1.smooth")];
      const double free = static_cast<double>(rig.position) / sr;
      const double beats = free * 2.0;  // 120 BPM, 4/4: the fallback clock
      const double bar = (beats - 4.0 * std::floor(beats / 4.0)) * 0.5;
      {
        // lfo.1 "Global" runs at Sound scope (restarting at the first note after silence) and its
        // route into the Sound-wide return is a Sound route; "Per voice", that route follows the
        // newest voice one cell late.
        double shift = newest_value;
        // With no voice evaluated in the previous cell, the value left by the newest voice is
        // dropped and the return goes back to its base.
        if (voices_before == 0) shift = newest_value = 0.0f;
        if (lfo_global) {
          if (restart_now && lp.restart == 1) sound_lfo.restart();
          if (held < 1 && !sound_lfo.released) sound_lfo.release();
          const float value = sound_lfo.step(lp, lp.rate, bar, free, block_dt);
          EXPECT_TRUE(near(rig.state->source_values[6], value, 2e-6))
              << "round " << round << " cell " << cell << " Sound lfo " << rig.state->source_values[6] << " model "
              << value << " " << lfo_text(lp, lp.rate);
          expect_lfo_state(rig.state->lfos[0], sound_lfo, "cell " + std::to_string(cell));
          // The LFO's -1..1 becomes 0..1, times the amount scaled by 1 + motion. An amount of 0.5
          // with motion 0.5 gives 0.75, so an LFO at 0 shifts the position by 0.375; motion at -1
          // switches the route off.
          shift =
              std::clamp(rig.base[rig.index("mod.4.amount")] * (1.0f + motion), -1.0f, 1.0f) * (value + 1.0f) / 2.0f;
        }
        const std::uint16_t ret = rig.index("fxx.ret");
        const float x = rig.base[ret];
        const ParamRange range = table.range(ret);
        // The shift is added to the place on the control's travel and not to its value, so the
        // taper decides how far the value moves.
        const double pos = param_value_to_norm(table.taper(ret), x, range.min, range.max);
        const double want = shift == 0.0 ? x
                                         : param_norm_to_value(table.taper(ret), std::clamp(pos + shift, 0.0, 1.0),
                                                               range.min, range.max);
        EXPECT_NEAR(rig.sound("fxx.ret"), want, 1e-3)
            << "round " << round << " cell " << cell << " shift " << shift << (lfo_global ? " global" : " per voice");
      }
      auto late_input = [&](int v, const test::EvalRig& which) {
        ModVoiceInput in = which.voice_input(notes[v], serials[v], static_cast<std::uint8_t>(v));
        in.velocity = velocities[v];
        return in;
      };
      // These starts come after the block and before the voices, so they count as held from here
      // and reach a Sound-wide LFO one cell later.
      for (int v = 0; v < kVoices; ++v) {
        if (!late[v]) continue;
        mod_voice_start(*rig.state, voices[v].state, late_input(v, rig));
        ++held;
        model_start(v);
      }
      EXPECT_EQ(rig.state->held_voices, held);
      std::array<ModVoiceState*, kVoices> running{};
      std::size_t running_count = 0;
      for (int v = 0; v < kVoices; ++v) {
        // Voices that start late have no record in the twin yet, so they are left out of the group
        // stepped ahead.
        if (on[v] && !late[v]) running[running_count++] = &twins[v].state;
      }
      ModVoiceInput ahead;
      ahead.base = twin.base;
      // The grouped order is fixed: the running voices' LFOs together, then the beginning of the
      // voices, late starts, each voice, and the end. The LFOs must be stepped before
      // mod_eval_voice reads their values for this cell.
      mod_eval_voice_lfos(*twin.state, twin.position, {running.data(), running_count}, ahead);
      mod_voices_begin(*twin.state);
      for (int v = 0; v < kVoices; ++v) {
        if (late[v]) mod_voice_start(*twin.state, twins[v].state, late_input(v, twin));
      }
      std::array<ModVoiceInput, kVoices> twin_inputs{};
      for (int v = 0; v < kVoices; ++v) {
        if (!on[v]) continue;
        twin_inputs[v] = twin.voice_input(notes[v], serials[v], static_cast<std::uint8_t>(v));
        twin_inputs[v].velocity = velocities[v];
        mod_eval_voice(*twin.state, twin.position, twins[v].state, twin_inputs[v], twins[v].output);
      }
      mod_voices_end(*twin.state);

      for (int v = 0; v < kVoices; ++v) {
        if (!on[v]) continue;
        ModVoiceState& vs = voices[v].state;
        {
          const vesk::test::AllocationScope a;
          ModVoiceInput in = rig.voice_input(notes[v], serials[v], static_cast<std::uint8_t>(v));
          in.velocity = velocities[v];
          mod_eval_voice(*rig.state, rig.position, vs, in, voices[v].output);
          allocs += a.count();
        }
        VoiceModel& m = model[v];
        const double dt =
            m.has_position && rig.position >= m.last ? (rig.position - m.last) / static_cast<double>(sr) : 0.0;
        m.has_position = true;
        m.last = rig.position;
        const std::string where = "round " + std::to_string(round) + " cell " + std::to_string(cell) + " voice " +
                                  std::to_string(v) + " dt " + std::to_string(dt);
        // The layer's amp envelope, with its 16 values of the cell.
        const int layer = v & 1;
        EnvModel& amp = m.amp;
        // The request is set before the step, which spends its time first, so the fall begins with
        // the next cell.
        if (m.key_released && !m.told_amp) {
          m.told_amp = true;
          amp.request = true;
        }
        const EnvelopeParams amp_p = env_params_of(rig, layer == 0 ? "a.aenv" : "b.aenv");
        const EnvelopeShape shape = default_envelope_shape();
        model_envelope_step(amp, shape, amp_p, dt);
        const EnvelopeState& e = vs.envelopes[layer];
        EXPECT_EQ(e.phase, amp.phase) << where;
        EXPECT_EQ(e.stage, amp.stage) << where;
        EXPECT_TRUE(near(e.output, amp.output, 2e-5)) << where << " amp " << e.output << " model " << amp.output;
        EnvModel copy = amp;
        for (int k = 0; k < 16; ++k) {
          if (k > 0) model_envelope_step(copy, shape, amp_p, 1.0 / sr);
          EXPECT_TRUE(near(vs.amp_ramp[k], copy.output, 2e-5)) << where << " amp ramp " << k;
        }
        // env.1.
        if (m.key_released && !m.told_env1) {
          m.told_env1 = true;
          m.env1.request = true;
        }
        model_envelope_step(m.env1, shape, env_params_of(rig, "env.1"), dt);
        EXPECT_EQ(vs.envelopes[2].phase, m.env1.phase) << where;
        EXPECT_TRUE(near(vs.source_values[2], m.env1.output, 2e-5)) << where << " env.1";
        // lfo.1, per voice (a voice's own LFO stands still while the LFO is "Global").
        if (!lfo_global) {
          // While the LFO is "Global" a key release is not passed on to the voice's own LFO; it
          // arrives once the LFO is per voice again.
          if (m.key_released && !m.lfo.released) m.lfo.release();
          const float lv = m.lfo.step(lp, lp.rate, bar, free, dt);
          EXPECT_TRUE(near(vs.source_values[6], lv, 2e-6))
              << where << " lfo " << vs.source_values[6] << " model " << lv << " " << lfo_text(lp, lp.rate);
        }
        expect_lfo_state(vs.lfos[0], m.lfo, where);
        // rnd.1, per voice.
        RandomParams rp;
        rp.type = static_cast<std::uint8_t>(rig.base[rig.index("rnd.1.type")]);
        rp.rate = rig.base[rig.index("rnd.1.rate")];
        rp.steps = static_cast<std::uint8_t>(rig.base[rig.index("rnd.1.steps")]);
        rp.chance = rig.base[rig.index("rnd.1.chance")];
        rp.smooth = rig.base[rig.index("rnd.1.smooth")];
        // The source stream is the same for every voice, so for type 4 the start number alone
        // picks the value and the voices walk through one shared sequence.
        const float rv = m.rnd.step(rp, model_stream(kSeed, 0, 0), m.start_number, dt);
        EXPECT_TRUE(near(vs.source_values[14], rv, 2e-6))
            << where << " rnd type " << int(rp.type) << " " << vs.source_values[14] << " model " << rv;
        // Several voices can share the newest serial. The last of them in slot order sets the
        // value the return will use in the next cell.
        if (serials[v] == latest_serial && !lfo_global) {
          const float amount = std::clamp(rig.base[rig.index("mod.4.amount")] * (1.0f + motion), -1.0f, 1.0f);
          newest_value = amount * (vs.source_values[6] + 1.0f) / 2.0f;
        }
        // The performance values and the vibrato's own phase.
        EXPECT_EQ(vs.source_values[34], std::clamp(velocities[v], 0.0f, 1.0f)) << where;
        // Key 0 gives -1, key 127 gives 1 and key 63.5 the middle.
        EXPECT_NEAR(vs.source_values[36], std::clamp(notes[v] / 63.5f - 1.0f, -1.0f, 1.0f), 1e-6f) << where;
        EXPECT_NEAR(vs.source_values[51], std::min(v / 31.0f, 1.0f), 1e-7f) << where;
        EXPECT_EQ(vs.source_values[52], m.alternate) << where;
        // The vibrato runs at 5.5 cycles a second from the voice's start; taking off the whole
        // cycles keeps it in 0..1.
        m.vibrato += dt * 5.5;
        m.vibrato -= std::floor(m.vibrato);
        EXPECT_NEAR(vs.vibrato_phase, m.vibrato, 1e-9) << where;
        // The grouped evaluation gives the same bits.
        const ModVoiceState& tw = twins[v].state;
        for (std::size_t s = 0; s < vs.source_values.size(); ++s) {
          EXPECT_TRUE(same_bits(vs.source_values[s], tw.source_values[s])) << where << " grouped source " << s;
        }
        for (std::size_t k = 0; k < 16; ++k) EXPECT_TRUE(same_bits(vs.amp_ramp[k], tw.amp_ramp[k])) << where;
        const ModOutput& o1 = voices[v].output;
        const ModOutput& o2 = twins[v].output;
        for (std::size_t i = 0; i < o1.values.size(); ++i) {
          if (!same_bits(o1.values[i], o2.values[i])) {
            ADD_FAILURE() << where << " grouped output differs at " << table.key(static_cast<std::uint16_t>(i)) << ": "
                          << o1.values[i] << " vs " << o2.values[i];
            break;
          }
        }
      }
      for (std::size_t i = 0; i < rig.state->output.values.size(); ++i) {
        if (!same_bits(rig.state->output.values[i], twin.state->output.values[i])) {
          ADD_FAILURE() << "cell " << cell << " Sound output differs at " << table.key(static_cast<std::uint16_t>(i));
          break;
        }
      }
      evaluated_last = static_cast<int>(std::count(on.begin(), on.end(), true));
      const std::uint64_t step = static_cast<std::uint64_t>(r.chance(70) ? 16 : 1 + r.below(2048));
      rig.position += step;
      twin.position += step;
    }
    EXPECT_EQ(allocs, 0u) << "allocations in the evaluations";
  }
}

// ---------------------------------------------------------------- Sound-scope routes

// One route's shaped value for unipolar macro inputs, without smoothing.
float model_transfer(const Route& route, float a, float b, float via) {
  // Turns the 0..1 of a macro into -1..1 when the route is bipolar.
  auto to_pol = [&route](float v) { return route.bipolar ? 2.0f * v - 1.0f : v; };
  float x = to_pol(a);
  const float via_pos = std::isnan(via) ? 0.0f : std::clamp(via, 0.0f, 1.0f);
  // In a morph the via input fades from source a to source b, by at most via_amount. A morph
  // without a via stays on a.
  if (route.morph) x = x + (to_pol(b) - x) * (route.via ? via_pos * route.via_amount : 0.0f);
  // The curves work on the size, limited to 1, and the sign is put back afterwards, so a bipolar
  // input bends the same way on both sides of zero.
  const float u = std::isnan(x) ? 0.0f : std::min(std::abs(x), 1.0f);
  float shape = u;
  switch (route.curve) {
    case 1:
      shape = u * u;
      break;
    case 2:
      shape = 1.0f - (1.0f - u) * (1.0f - u);
      break;
    case 3:
      shape = u * u * (3.0f - 2.0f * u);
      break;
    case 4:
      // The S-curve mirrored about the straight line, steep at the ends and flat in the middle:
      // 0.25 gives 0.5 - 0.156 = 0.344.
      shape = 2.0f * u - u * u * (3.0f - 2.0f * u);
      break;
    case 5:
      // Four equal parts with the outputs 0, 1/3, 2/3 and 1: 0.3 falls in the second and gives
      // 1/3. The limit of 3 keeps u = 1 in the last part and does not open a fifth.
      shape = std::min(std::floor(4.0f * u), 3.0f) / 3.0f;
      break;
    case 6:
      shape = std::min(std::floor(8.0f * u), 7.0f) / 7.0f;
      break;
    default:
      break;
  }
  float y = x < 0.0f ? -shape : shape;
  // The via scales the output between 1 - via_amount and 1: with an amount of 0.5 and the via at
  // 0.2, the factor is 0.5 + 0.1 = 0.6.
  if (route.via && !route.morph) y *= (1.0f - route.via_amount) + route.via_amount * via_pos;
  return y;
}

// Random plans of 1 to 10 routes run from four macros to four others. Sources and targets do not
// overlap, so the order of the routes cannot matter and a plain sum is the whole model.
TEST(ModProbe, SoundScopeRoutesAddInPositionSpaceAndStopAtTheTravel) {
  const HelvixParamTable& table = helvix_param_table();
  const char* sources[] = {"mac.m1", "mac.m2", "mac.m3", "mac.m4"};
  const char* targets[] = {"mac.m5", "mac.m6", "mac.m7", "mac.m8"};
  for (int round = 0; round < rounds() * 2; ++round) {
    Rand r(1000 + round);
    test::EvalRig rig(table, table_values(), static_cast<float>(r.sample_rate()));
    std::vector<Route> routes;
    std::size_t allocs = 0;
    for (int block = 0; block < 200 && !::testing::Test::HasFailure(); ++block) {
      if (block == 0 || r.chance(5)) {
        routes.clear();
        const int count = 1 + r.below(10);
        for (int k = 0; k < count; ++k) {
          // Steps of three plus 0 to 2 give each route its own slot, with gaps, from 1 up to 30 at
          // most.
          Route route = test::route(1 + k * 3 + r.below(3), sources[r.below(4)], targets[r.below(4)]);
          route.bipolar = r.chance(50);
          route.curve = static_cast<std::uint8_t>(r.below(7));
          if (r.chance(25)) {
            route.via = sources[r.below(4)];
            route.via_amount = static_cast<float>(r.uni(0.0, 1.0));
          }
          if (r.chance(15)) {
            route.morph = true;
            route.src_b = sources[r.below(4)];
          }
          routes.push_back(route);
        }
        rig.install(routes);
        // A new plan clears the Sound output; the generators and smoothing carry on.
        for (const float v : rig.state->output.values) ASSERT_TRUE(std::isnan(v)) << "round " << round;
      }
      for (const char* k : sources) {
        rig.base[rig.index(k)] = static_cast<float>(r.chance(10) ? r.uni(-0.5, 1.5) : r.uni(0.0, 1.0));
      }
      for (const char* k : targets)
        rig.base[rig.index(k)] = static_cast<float>(r.chance(10) ? r.below(2) : r.uni(0.0, 1.0));
      for (const Route& route : routes) {
        rig.base[rig.index("mod." + std::to_string(route.slot) + ".amount")] =
            static_cast<float>(r.chance(10)   ? 0.0
                               : r.chance(10) ? r.uni(-1.5, 1.5)
                                              : r.uni(-1.0, 1.0));
      }
      {
        const vesk::test::AllocationScope a;
        rig.eval_block();
        allocs += a.count();
      }
      auto macro = [&rig](const std::string& key) { return std::clamp(rig.base[rig.index(key)], 0.0f, 1.0f); };
      for (const char* target : targets) {
        double sum = 0.0;
        bool written = false;
        for (const Route& route : routes) {
          if (route.dst != target) continue;
          // It is the route that counts and not its amount: a target whose route stands at 0 still
          // gets its base value, while a target without a route stays NaN.
          written = true;
          const float amount =
              std::clamp(rig.base[rig.index("mod." + std::to_string(route.slot) + ".amount")], -1.0f, 1.0f);
          const float b = route.src_b ? macro(*route.src_b) : 0.0f;
          const float via = route.via ? macro(*route.via) : 0.0f;
          sum += amount * model_transfer(route, macro(route.src), b, via);
        }
        const float x = rig.base[rig.index(target)];
        const float got = rig.sound(target);
        const std::string where = "round " + std::to_string(round) + " block " + std::to_string(block) + " " + target +
                                  " base " + std::to_string(x) + " sum " + std::to_string(sum);
        if (!written) {
          EXPECT_TRUE(std::isnan(got)) << where << ": " << got;
          continue;
        }
        // The limit is applied once, to the full sum. From a base of 0.5, shifts of +0.8 and -0.5
        // give 0.8; limiting after each route would give 0.5. A sum of exactly 0 returns the base
        // untouched.
        const double want = sum == 0.0 ? x : std::clamp(x + sum, 0.0, 1.0);
        EXPECT_NEAR(got, want, 2e-6) << where;
      }
      rig.next_cell();
    }
    EXPECT_EQ(allocs, 0u) << "allocations in the block evaluation";
  }
}

// ---------------------------------------------------------------- quick controls

TEST(ModProbe, QuickControlsScaleTheirControlsAndTouchNothingElse) {
  const HelvixParamTable& t = helvix_param_table();
  const QuickControlMap map = quick_controls_map(t);
  auto at = [&t](std::string_view key) { return t.index_of(key).index; };
  const char* cutoffs[] = {"a.f1.cut", "a.f2.cut", "b.f1.cut", "b.f2.cut"};
  const char* times[] = {"a.aenv.a", "a.aenv.d", "a.aenv.r", "b.aenv.a", "b.aenv.d", "b.aenv.r"};
  const char* sends[] = {"a.lay.send", "b.lay.send"};
  const char* mixes[] = {"verb1.mix", "verb2.mix", "delay1.mix", "delay2.mix"};
  const char* slots[] = {"fxa.slot1", "fxa.slot2", "fxa.slot3", "fxb.slot1", "fxb.slot2",
                         "fxb.slot3", "fxm.slot1", "fxm.slot2", "fxm.slot3"};
  const std::vector<float> defaults = table_values();
  for (int round = 0; round < rounds() * 50; ++round) {
    Rand r(700 + round);
    std::vector<float> base = defaults;
    for (const char* k : cutoffs)
      base[at(k)] = static_cast<float>(r.chance(10) ? r.uni(-50.0, 40000.0) : r.uni(20.0, 20000.0));
    for (const char* k : times) base[at(k)] = static_cast<float>(r.chance(10) ? r.uni(-1.0, 30.0) : r.uni(0.001, 20.0));
    for (const char* k : sends) base[at(k)] = static_cast<float>(r.uni(-0.2, 1.2));
    for (const char* k : mixes) base[at(k)] = static_cast<float>(r.uni(0.0, 1.0));
    for (const char* k : slots) {
      // Slot numbers 0 to 25, a fifth of them moved off the whole number, so the rounding that
      // finds a placed unit is tested.
      base[at(k)] = static_cast<float>(r.below(26)) + (r.chance(20) ? static_cast<float>(r.uni(-0.6, 0.6)) : 0.0f);
    }
    base[at("fxx.slot1")] = 9.0f;  // the aux rack does not count as placed
    // Each list holds the neutral value, ends, values beyond the range and a random one.
    const float tones[] = {0.0f, 0.5f, -1.0f, 1.0f, 3.0f, static_cast<float>(r.uni(-1.0, 1.0))};
    const float lengths[] = {1.0f, 0.25f, 4.0f, 10.0f, 0.0f, static_cast<float>(r.uni(0.25, 4.0))};
    const float spaces[] = {1.0f, 0.0f, 2.0f, 5.0f, -1.0f, static_cast<float>(r.uni(0.0, 2.0))};
    base[at("qc.tone")] = tones[r.below(6)];
    base[at("qc.length")] = lengths[r.below(6)];
    base[at("qc.space")] = spaces[r.below(6)];
    base[at("qc.motion")] = static_cast<float>(r.uni(-1.0, 1.0));
    std::vector<float> modulated;
    if (r.chance(50)) {
      // The modulated values may be missing, shorter than the table or complete. NaN in a place
      // means that the control has no modulated value.
      modulated.assign(r.chance(20) ? static_cast<std::size_t>(r.below(static_cast<int>(base.size()))) : base.size(),
                       std::numeric_limits<float>::quiet_NaN());
      for (const char* k : {"qc.tone", "qc.length", "qc.space"}) {
        if (at(k) < modulated.size() && r.chance(50)) modulated[at(k)] = static_cast<float>(r.uni(-1.0, 3.0));
      }
    }
    auto read = [&](const char* k) {
      const std::uint16_t i = at(k);
      // The modulated value wins when there is one; a short list or a NaN falls back to the base.
      return i < modulated.size() && !std::isnan(modulated[i]) ? modulated[i] : base[i];
    };
    const float tone = std::clamp(read("qc.tone"), -1.0f, 1.0f);
    const float length = std::clamp(read("qc.length"), 0.25f, 4.0f);
    const float space = std::clamp(read("qc.space"), 0.0f, 2.0f);

    // The marker value fills both lists. A control that quick_controls_apply should not write must
    // still hold it afterwards.
    std::vector<float> want(base.size(), -12345.0f);
    // Tone moves the cutoffs by up to two octaves either way: 0.5 doubles them and -1 divides them
    // by 4.
    const float g = helvix_exp2(2.0f * tone);
    for (const char* k : cutoffs) {
      const std::uint16_t i = at(k);
      const ParamRange range = t.range(i);
      const float lo = std::max(static_cast<float>(range.min), 20.0f),
                  hi = std::min(static_cast<float>(range.max), 20000.0f);
      // In the neutral position the base passes through unlimited, so a cutoff of 40000 stays as
      // it is; limits apply only once the tone scales it.
      want[i] = tone == 0.0f || g == 1.0f ? base[i] : std::clamp(g * base[i], lo, hi);
    }
    for (const char* k : times) {
      const std::uint16_t i = at(k);
      const ParamRange range = t.range(i);
      // Times of zero or less are kept too, since limiting them would turn "no time" into the
      // shortest one.
      want[i] = length == 1.0f || base[i] <= 0.0f
                    ? base[i]
                    : std::clamp(length * base[i], static_cast<float>(range.min), static_cast<float>(range.max));
    }
    // There is an upper limit and no lower one: a send of -0.2 with space 2 becomes -0.4.
    for (const char* k : sends) want[at(k)] = space == 1.0f ? base[at(k)] : std::min(space * base[at(k)], 1.0f);
    for (int u = 0; u < 4; ++u) {
      const auto number = static_cast<float>(9 + u);
      bool placed = false;
      // A unit counts as placed when a slot is within half a step of its number: 9.4 means unit 9,
      // and 9.6 belongs to 10.
      for (const char* k : slots) placed = placed || std::abs(base[at(k)] - number) < 0.5f;
      const std::uint16_t i = at(mixes[u]);
      want[i] = space != 1.0f && placed ? std::min(space * base[i], 1.0f) : base[i];
    }
    std::vector<float> out(base.size(), -12345.0f);
    {
      const vesk::test::AllocationScope no_alloc;
      quick_controls_apply(map, base, modulated, out);
      EXPECT_EQ(no_alloc.count(), 0u);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The comparison is exact, and the loop stops at the first difference to keep the message
      // short.
      if (out[i] != want[i]) {
        ADD_FAILURE() << "round " << round << " control " << t.key(static_cast<std::uint16_t>(i)) << " base " << base[i]
                      << " tone " << tone << " length " << length << " space " << space << ": " << out[i] << " model "
                      << want[i];
        break;
      }
    }
  }
}

// ---------------------------------------------------------------- voice glide

struct GlideModel {
  // elapsed and total count samples, and total = 0 means that no glide is running. first, last and
  // count describe the whole notes a glissando passes, and mask says which notes of the octave it
  // may use.
  float from = 0, to = 0, current = 0;
  std::uint32_t elapsed = 0, total = 0;
  std::int32_t first = 0, last = 0;
  std::uint32_t count = 0;
  std::uint16_t mask = 0xfff;
  int curve = 1;

  void jump(float pitch) {
    from = to = current = pitch;
    elapsed = total = 0;
  }
  void begin(float start, float target, float time, int c, std::uint16_t m, float sr, float factor) {
    time = std::clamp(time, 0.0f, 10.0f);
    if (factor <= 0.0f) factor = 1.0f;
    if (start == target) return jump(target);
    // Rounded to the nearest sample: 0.0011 s at 48 kHz is 52.8 samples and becomes 53.
    const auto samples = static_cast<std::uint32_t>(static_cast<double>(sr) * (time * factor) + 0.5);
    // A glide shorter than half a sample, or with an end that is not finite or lies beyond 256,
    // becomes a jump, so the path code meets usable numbers only.
    if (samples == 0 || !std::isfinite(start) || !std::isfinite(target) || std::abs(start) > 256.0f ||
        std::abs(target) > 256.0f) {
      return jump(target);
    }
    from = start;
    to = target;
    current = start;
    elapsed = 0;
    total = samples;
    curve = c;
    mask = m;
    if (c == 2) {
      const float lo = std::min(start, target), hi = std::max(start, target);
      // Only notes strictly between the ends count: from 60 to 64 they are 61 to 63, and from 60.5
      // they are the same. The ends have their own steps.
      first = static_cast<std::int32_t>(std::floor(lo)) + 1;
      last = static_cast<std::int32_t>(std::ceil(hi)) - 1;
      count = 0;
      for (std::int32_t n = first; n <= last; ++n) count += in_mask(n) ? 1 : 0;
    }
  }
  // Bit 0 stands for notes 0, 12, 24 and so on. An empty mask allows every note. The double
  // remainder keeps the place positive below zero: note -1 is place 11.
  bool in_mask(std::int32_t n) const { return mask == 0 || ((mask >> (((n % 12) + 12) % 12)) & 1) != 0; }
  float at(std::uint32_t e) const {
    if (e >= total) return to;
    const double t = static_cast<double>(e) / total;
    if (curve == 0) {
      // This path is straight in frequency: halfway from 57 to 69 the frequency is 0.75 of the
      // upper one, which is pitch 64.02 and not 63.
      const double f0 = std::exp2((from - 69.0) / 12.0), f1 = std::exp2((to - 69.0) / 12.0);
      return static_cast<float>(12.0 * std::log2(f0 + t * (f1 - f0)) + 69.0);
    }
    if (curve == 1) return static_cast<float>(from + t * (to - from));
    // The time is cut into count + 2 equal parts, for the start, each allowed note and the target.
    // From 60 to 64 with three notes between, halfway gives k = 2, the second note, 62.
    const auto k = static_cast<std::int64_t>(t * (count + 2.0));
    const std::int64_t s = std::min<std::int64_t>(k, count + 1);
    if (s <= 0) return from;
    if (k >= static_cast<std::int64_t>(count) + 1) return to;
    std::int64_t seen = 0;
    // Rising glides walk the notes upwards and falling ones downwards, so the s-th allowed note is
    // counted from the starting end.
    if (to >= from) {
      for (std::int32_t n = first; n <= last; ++n) {
        if (in_mask(n) && ++seen == s) return static_cast<float>(n);
      }
    } else {
      for (std::int32_t n = last; n >= first; --n) {
        if (in_mask(n) && ++seen == s) return static_cast<float>(n);
      }
    }
    // Reached only if count and the mask disagreed, since s lies between 1 and count here.
    return std::nanf("");
  }
  float advance(std::uint32_t n) {
    if (elapsed >= total) return current;
    // Added in 64 bits, because a block of 0xffffffff samples would wrap a 32-bit sum. The pitch
    // is then read from the total elapsed and not added up, so the way the time is cut leaves no
    // error behind.
    elapsed = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{elapsed} + n, total));
    current = at(elapsed);
    return current;
  }
};

// Each event starts or retargets a glide with random settings, then advances it in random blocks.
// The first event always starts, as there is no pitch to leave from yet.
TEST(ModProbe, GlideFollowsItsPathOverRandomNotesAndBlocks) {
  for (int round = 0; round < rounds() * 3; ++round) {
    Rand r(800 + round);
    const auto sr = static_cast<float>(r.sample_rate());
    GlideState g;
    GlideModel m;
    bool has_previous = false;
    float previous = 60.0f;
    std::size_t allocs = 0;
    for (int event = 0; event < 120 && !::testing::Test::HasFailure(); ++event) {
      // 0 and 0.001 must both count as no glide and 0.0011 as the first that does. 12 is passed
      // through by the settings and limited to 10 when the glide begins.
      const float times[] = {0.0f,
                             0.001f,
                             0.0011f,
                             static_cast<float>(r.uni(0.002, 0.5)),
                             10.0f,
                             12.0f,
                             static_cast<float>(r.uni(0.0, 0.05))};
      const float setting_time = times[r.below(7)];
      const float curve_value = static_cast<float>(r.below(4));
      const float mode_value = static_cast<float>(r.below(2));
      const GlideSettings set = glide_settings(setting_time, curve_value, mode_value);
      EXPECT_EQ(set.time, setting_time <= 0.001f ? 0.0f : setting_time) << setting_time;
      // Curve values above 2 fall back to 1, the straight line in pitch.
      EXPECT_EQ(set.curve, curve_value <= 2.0f ? static_cast<int>(curve_value) : 1);
      EXPECT_EQ(set.legato_only, static_cast<int>(mode_value));
      const std::uint16_t masks[] = {0xfff, 0xab5, 0x001, 0x000, static_cast<std::uint16_t>(r.below(4096))};
      const std::uint16_t mask = masks[r.below(5)];
      float pitch = static_cast<float>(r.below(128)) + (r.chance(20) ? static_cast<float>(r.uni(-0.5, 0.5)) : 0.0f);
      // Out of range, so a glide to or from this pitch turns into a jump.
      if (r.chance(3)) pitch = r.chance(50) ? 300.0f : -300.0f;
      if (r.chance(5)) pitch = previous;
      const bool legato = r.chance(50);
      const float factor = r.chance(80) ? 1.0f : static_cast<float>(r.uni(-1.0, 2.0));
      // A glide needs a time, and also a tied note when the mode asks for tied notes only.
      const bool glides = set.time > 0.0f && (legato || set.legato_only == 0);
      if (r.chance(50) || !has_previous) {
        voice_glide_start(g, has_previous, legato, set, mask, previous, pitch, sr, factor);
        if (has_previous && glides) {
          m.begin(previous, pitch, set.time, set.curve, mask, sr, factor);
        } else {
          m.jump(pitch);
        }
      } else {
        // The new glide starts from the pitch reached (taken as the product holds it, so that a
        // rounding difference of the path does not move the next glide's ends).
        const float reached = g.current;
        voice_glide_retarget(g, legato, set, mask, pitch, sr, factor);
        if (glides) {
          m.begin(reached, pitch, set.time, set.curve, mask, sr, factor);
        } else {
          m.jump(pitch);
        }
      }
      has_previous = true;
      previous = pitch;
      const std::string where =
          "round " + std::to_string(round) + " event " + std::to_string(event) + " from " + std::to_string(m.from) +
          " to " + std::to_string(pitch) + " time " + std::to_string(set.time) + " curve " + std::to_string(set.curve) +
          " mask " + std::to_string(mask) + " factor " + std::to_string(factor) + " sr " + std::to_string(sr);
      EXPECT_EQ(g.total, m.total) << where;
      EXPECT_EQ(g.to, m.to) << where;
      // The note range is compared only while a glissando runs, since a jump and the other two
      // curves do not set it.
      if (m.total > 0 && m.curve == 2) {
        EXPECT_EQ(g.gliss_first, m.first) << where;
        EXPECT_EQ(g.gliss_last, m.last) << where;
        EXPECT_EQ(g.gliss_count, m.count) << where;
      }
      const int blocks = 1 + r.below(12);
      for (int b = 0; b < blocks; ++b) {
        // Now and then one block is longer than any glide, to test that the count stops at the end
        // and does not wrap.
        const auto n = static_cast<std::uint32_t>(r.chance(5) ? 0xffffffffu : r.block());
        const std::uint32_t before = g.elapsed;
        float got = 0.0f;
        {
          const vesk::test::AllocationScope a;
          got = voice_glide_advance(g, n);
          allocs += a.count();
        }
        const float want = m.advance(n);
        // The path may be worked in f32 from f32 ends: a few ulps of a pitch below 256 (3e-5 each); the
        // frequency-straight path goes through a logarithm too. Glissando lands on whole notes exactly.
        const double tol = m.curve == 0 ? 1e-4 : m.curve == 1 ? 6e-5 : 0.0;
        EXPECT_TRUE(std::abs(static_cast<double>(got) - want) <= tol || (std::isnan(got) && std::isnan(want)))
            << where << " block " << b << " n " << n << ": " << got << " model " << want;
        EXPECT_EQ(g.elapsed, m.elapsed) << where;
        // The pitch at a count of samples does not depend on how the samples were cut into blocks.
        if (g.total > 0 && before < g.total) {
          EXPECT_EQ(glide_value_at(g, g.elapsed), got) << where;
        }
      }
    }
    EXPECT_EQ(allocs, 0u) << "allocations on the audio-thread path";
  }
}

}  // namespace modprobe
}  // namespace
}  // namespace vesk::helvix
