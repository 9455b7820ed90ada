/*
 * Applies chorus, ensemble, phaser and flanger to a stereo span in place, each driven by slow sine
 * sweeps. A block enters through process, which hands run to fx_run_widest; run reads the bound
 * parameters into smoother targets, then per sample advances the sweeps, turns them into delays or
 * filter coefficients, and mixes the wet result with the cleaned input. Chorus, ensemble and
 * flanger keep one sample ring per channel, while the phaser keeps filter stages. The first block
 * after construction or reset snaps the smoothers to their targets. tail_done rests on a count of
 * silent input.
 */
#include "helvix/fx/unit_helpers.h"
#include "helvix/fx/modulation_units.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "helvix/dsp/series_math.h"
#include "helvix/dsp/smoother.h"
#include "helvix/fx/delay_unit.h"

namespace vesk::helvix {

namespace {

// A sine sweep kept as a rotating (cosine, sine) pair.
struct Phasor {
  double c = 1.0;
  double s = 0.0;
  // The angle is in turns, not radians. The same call makes a start phase and a per-sample step:
  // 0.5 Hz at 48000 samples a second is 1/96000 turn, so 96000 rotations complete one sweep.
  static Phasor at(double turns) noexcept {
    const auto [sine, cosine] = sin_cos_turns(turns);
    return {cosine, sine};
  }
  // Adds the step's angle by complex multiplication, which spares a sine call per sample. The new
  // cosine waits in c2 because the sine's line still needs the old one.
  void rotate(const Phasor& step) noexcept {
    const double c2 = c * step.c - s * step.s;
    s = s * step.c + c * step.s;
    c = c2;
  }
  // Scales the pair back to length 1, since rounding in repeated rotations lets it drift and the
  // sweep's depth would drift with it. A zero pair has no direction to keep and is left alone,
  // which avoids dividing by zero.
  void normalise() noexcept {
    const double length = std::sqrt(c * c + s * s);
    if (length != 0.0) {
      c /= length;
      s /= length;
    }
  }
};

// The start value matters only until the first block: each unit overwrites it with the target
// while its started flag is false.
Smoother smoother_at(double start, double rate) noexcept {
  Smoother s = linear_smoother_new(start);
  smoother_set_time(s, 0.003f, static_cast<float>(rate));
  return s;
}

// Keeps the ring's length and storage, so a reset allocates nothing.
void clear(TapRing& ring) noexcept {
  std::fill(ring.samples.begin(), ring.samples.end(), 0.0f);
  ring.write = 0;
}

// ---------------------------------------------------------------------------------------------
class ChorusUnit final : public FxUnit {
 public:
  ChorusUnit(std::string_view instance, const ParamSource& params, float sample_rate) : rate_(unit_rate(sample_rate)) {
    static constexpr const char* kKeys[4] = {"voices", "rate", "depth", "mix"};
    static constexpr float kDefaults[4] = {2, 0.5f, 0.4f, 0.5f};
    refs_ = unit_param_refs(params, instance, kKeys, kDefaults);
    // 0.025 is the longest sweep in seconds, 0.015 + 0.01 at full depth. At a rate of 48000 that
    // is 1200 samples, and the ring gets 1224.
    const auto length = static_cast<std::size_t>(std::ceil(0.025 * rate_)) + 24;
    for (TapRing& line : lines_) line = tap_ring_new(length);
    // A four-point read also touches samples beside the delay, so the longest delay allowed stops
    // short of the ring's length. At 48000 it is 1219, still above the 1201 the sweep can ask for.
    read_max_ = static_cast<double>(length - 5);
    // Once this many silent inputs have gone in (1216 at 48000), even the longest delay of 1201
    // finds only silence in the rings.
    silence_needed_ = static_cast<std::uint32_t>(std::ceil(0.025 * rate_)) + 16;
    reset_phasors();
  }
  UnitKind kind() const noexcept override { return UnitKind::Chorus; }
  void reset() noexcept override {
    for (TapRing& line : lines_) clear(line);
    reset_phasors();
    mix_ = smoother_at(0.5, rate_);
    depth_ = smoother_at(0.0, rate_);
    started_ = false;
    counter_ = 0;
    // The rings were just emptied, so the count restarts at the held value rather than at zero.
    silence_ = kHeldSilence;
  }
  void process(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept override {
    fx_run_widest<&ChorusUnit::run>(*this, v, ctx, left, right);
  }
  // process's work (fx_run_widest).
  [[gnu::always_inline]] void run(const BlockValues& v, const UnitContext&, std::span<float> left,
                                  std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    const int voices = voice_count(v);
    const float rate = std::clamp(param_ref_read(refs_[1], v), 0.05f, 10.0f);
    // The sine and cosine of the step are worked out only when the rate moves. The cache starts at
    // -1, below the lowest clamped rate of 0.05, so the first block always computes the step.
    if (std::fabs(rate - rate_cache_) > 1e-6f) {
      step_ = Phasor::at(rate / rate_);
      rate_cache_ = rate;
    }
    depth_.target = std::clamp(param_ref_read(refs_[2], v), 0.0f, 1.0f);
    mix_.target = std::clamp(param_ref_read(refs_[3], v), 0.0f, 1.0f);
    // The targets must be set before this, as the values are copied from them. Without the snap,
    // the first block would fade in from the constructor's start values.
    if (!started_) {
      depth_.value = depth_.target;
      mix_.value = mix_.target;
      started_ = true;
    }
    // Targets change only above, so a smoother at rest here stays at rest for the whole block and
    // its value can be used without stepping it.
    const bool depth_rests = linear_smoother_resting(depth_), mix_rests = linear_smoother_resting(mix_);
    // In runs of up to 16 samples: each sample's controls and reads first (they do not hang on the
    // audio), then, when every read of the run lies before the run's later writes (the usual case:
    // the shortest delay is several milliseconds), the run's reads at once, else one sample at a time.
    constexpr std::size_t kRun = 16;
    constexpr std::size_t kPer = 8;
    for (std::size_t from = 0; from < n; from += kRun) {
      const std::size_t m = std::min(kRun, n - from);
      // Each entry is set before it is read (no clearing: 2.5 KB a run).
      std::array<float, kRun> in_l, in_r, mixes;
      std::array<double, kPer * kRun> spots;
      std::array<float, kPer * kRun> got;
      // Each sample's reads: its voices' pairs, voices 0 and 1 sharing one (at most kPer).
      const std::size_t reads = 2 * static_cast<std::size_t>(std::max(voices, 2) - 1);
      // Every sample's reads alternate between the lines, left first.
      std::array<const TapRing*, kPer> slot_rings;
      for (std::size_t r = 0; r < kPer; ++r) slot_rings[r] = &lines_[r % 2];
      // Stays true only while every read of the run reaches back past the samples the run has yet
      // to write. At 48000 and full depth the shortest delay is 241 samples, far above the 17 that
      // sample 15 needs.
      bool ahead = true;
      // The phasors stay in lanes over the run (in memory only around a normalise).
      PhasorLanes lanes;
      load_phasors(lanes);
      // The count, the step and the sample rate in locals over the run: as members they were read back each sample.
      std::uint64_t counter = counter_;
      const Phasor step = step_;
      const double sample_rate = rate_;
      // The inputs and the mix in loops of their own (neither hangs on the other or on the sweep).
      for (std::size_t i = 0; i < m; ++i) {
        // The inputs are copied out first because the outputs later overwrite the same spans, and
        // both the dry part and the silence count still need them.
        in_l[i] = clean_sample(left[from + i]);
        in_r[i] = clean_sample(right[from + i]);
      }
      if (mix_rests) {
        std::fill_n(mixes.begin(), m, static_cast<float>(mix_.value));
      } else {
        for (std::size_t i = 0; i < m; ++i) mixes[i] = static_cast<float>(linear_smoother_step(mix_));
      }
      for (std::size_t i = 0; i < m; ++i) {
        const double depth = depth_rests ? depth_.value : linear_smoother_step(depth_);
        // normalise works on the members, so the lanes are stored first and loaded again after.
        // Without the store the rotations since the run began would be lost; without the load the
        // corrected pairs would be. The counter runs on across blocks, so the spacing of 64 does
        // not depend on block size.
        if (counter % 64 == 0) {
          store_phasors(lanes);
          for (Phasor& p : phasors_) p.normalise();
          load_phasors(lanes);
        }
        ++counter;
        rotate_phasors(lanes, step);
        // Every voice's delay, 1 + rate max(0.015 + 0.01 depth s, 0), in the phasors' lanes: read by the
        // voice's index, the sines were kept in memory, which each rotation then waited on.
        PhasorV4 swing = 0.015 + 0.01 * depth * lanes.s;
        // With depth at most 1 and a sine near -1, the swing stays around 0.005 or more, so this
        // floor is only a guard.
        swing = swing < 0.0 ? PhasorV4{} : swing;  // std::max(swing, 0.0)
        // The added 1 makes up for the sample's own write, which has already moved the ring on by
        // the time it is read.
        const PhasorV4 delays = 1.0 + sample_rate * swing;
        const auto delay = [&](int k) { return delays[k]; };
        // This sample's reads: left and right of voice 0 (or voices 0 and 1), then the extra voices' pairs.
        // Sample i reads after its own write; from the ring after the run's first write it reads as
        // if i more samples were there, which needs every read at least i + 2 back.
        const double floor = static_cast<double>(i) + 2.0;
        const std::size_t at = i * reads;
        // With a single voice both sides use voice 0's delay, each from its own line. From two
        // voices up, the right side takes voice 1, a quarter turn ahead, which widens the image.
        const double spot_l0 = delay(0), spot_r0 = delay(voices > 1 ? 1 : 0);
        ahead &= spot_l0 >= floor;
        ahead &= spot_r0 >= floor;
        spots[at] = spot_l0;
        spots[at + 1] = spot_r0;
        std::size_t listed = 2;
        for (int k = 2; k < voices; ++k) {
          // An extra voice has one delay for both sides; only the line it is read from differs, so
          // it sits in the centre.
          const double spot_l = delay(k), spot_r = delay(k);
          ahead &= spot_l >= floor;
          ahead &= spot_r >= floor;
          spots[at + listed++] = spot_l;
          spots[at + listed++] = spot_r;
        }
      }
      store_phasors(lanes);
      counter_ = counter;
      if (ahead) {
        // Only the first sample is pushed before the reads, because tap_read_runs_slots takes
        // sample i as if i more had been pushed. Pushing the whole run first would shift every
        // delay. The remaining m - 1 samples follow once the reads are done.
        tap_push(lines_[0], in_l[0]);
        tap_push(lines_[1], in_r[0]);
        tap_read_runs_slots(slot_rings.data(), spots.data(), reads, m, read_max_, got.data());
        tap_push_run(lines_[0], in_l.data() + 1, m - 1);
        tap_push_run(lines_[1], in_r.data() + 1, m - 1);
      } else {
        for (std::size_t i = 0; i < m; ++i) {
          // Here a read may fall on a sample this same run writes, so each sample is pushed before
          // its own reads and no look-ahead is applied.
          tap_push(lines_[0], in_l[i]);
          tap_push(lines_[1], in_r[i]);
          tap_read_many(slot_rings.data(), spots.data() + i * reads, reads, read_max_, got.data() + i * reads);
        }
      }
      if (voices == 2) {
        // Two voices: each sample's wet pair is its own two reads (the loop below with no extra
        // voices), the samples side by side.
        for (std::size_t i = 0; i < m; ++i) {
          const float mix = mixes[i];
          left[from + i] = mix * got[2 * i] + in_l[i] * (1.0f - mix);
          right[from + i] = mix * got[2 * i + 1] + in_r[i] * (1.0f - mix);
        }
      }
      for (std::size_t i = 0; i < m && voices != 2; ++i) {
        const float L = in_l[i], R = in_r[i], mix = mixes[i];
        const float* g = got.data() + i * reads;
        float wet_l = 0, wet_r = 0;
        // A lone voice sounds on both sides at half gain. With three or four voices, the first
        // pair keeps full gain per side and each extra voice adds half to both.
        if (voices == 1) {
          wet_l = 0.5f * g[0];
          wet_r = 0.5f * g[1];
        } else {
          wet_l = g[0];
          wet_r = g[1];
          for (std::size_t r = 2; r < reads; r += 2) {
            wet_l += 0.5f * g[r];
            wet_r += 0.5f * g[r + 1];
          }
        }
        left[from + i] = mix * wet_l + L * (1.0f - mix);
        right[from + i] = mix * wet_r + R * (1.0f - mix);
      }
      // Input is counted, not output: the chorus has no feedback, so silence in the rings follows
      // from enough silent input alone.
      count_silence_run(silence_, in_l.data(), in_r.data(), m);
    }
  }
  std::uint32_t tail_length(const BlockValues& v) const noexcept override {
    // With no wet signal nothing outlasts the input. Writing the test as a negated comparison also
    // sends a NaN mix here.
    if (!(param_ref_read(refs_[3], v) > 0.0f)) return 0;
    const double depth = std::clamp(param_ref_read(refs_[2], v), 0.0f, 1.0f);
    // The longest delay this depth can reach, plus 2. Depth 0 at 48000 gives 720 + 2 = 722
    // samples.
    return static_cast<std::uint32_t>(std::ceil(rate_ * std::max(0.015 + 0.01 * depth, 0.0))) + 2;
  }
  bool tail_done() const noexcept override { return silence_ >= silence_needed_; }
  float cost(const BlockValues& v) const noexcept override { return 9.0f * static_cast<float>(voice_count(v)) + 3.0f; }

 private:
  // The upper bound of 4 matches the four phasor lanes and keeps a sample's reads within the 8
  // slots, so raising it means widening both.
  int voice_count(const BlockValues& v) const noexcept { return choice_index(param_ref_read(refs_[0], v), 1, 4); }
  void reset_phasors() noexcept {
    // Quarter-turn spacing starts the four sines at 0, 1, 0 and -1, so the voices' delays move
    // apart from the outset.
    for (std::size_t k = 0; k < 4; ++k) phasors_[k] = Phasor::at(0.25 * static_cast<double>(k));
  }
  // The four phasors' cosines and sines, a lane each.
  using PhasorV4 = double __attribute__((vector_size(32)));
  struct PhasorLanes {
    PhasorV4 c, s;
  };
  // (Taken and given by reference: no four-lane value crosses a call of the portable build.)
  [[gnu::always_inline]] void load_phasors(PhasorLanes& p) const noexcept {
#pragma GCC diagnostic push
// Every lane is set here; the compiler, holding the lanes in registers, takes the first as a read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    for (std::size_t k = 0; k < 4; ++k) {
      p.c[k] = phasors_[k].c;
      p.s[k] = phasors_[k].s;
    }
#pragma GCC diagnostic pop
  }
  [[gnu::always_inline]] void store_phasors(const PhasorLanes& p) noexcept {
    for (std::size_t k = 0; k < 4; ++k) phasors_[k] = {p.c[k], p.s[k]};
  }
  // Phasor::rotate of the four phasors side by side (each lane the scalar operations in their order).
  [[gnu::always_inline]] static void rotate_phasors(PhasorLanes& p, const Phasor& step) noexcept {
    const PhasorV4 c2 = p.c * step.c - p.s * step.s;
    p.s = p.s * step.c + p.c * step.s;
    p.c = c2;
  }
  std::array<ParamRef, 4> refs_{};
  std::array<TapRing, 2> lines_;
  // Must stay declared above the smoothers: members are initialised in declaration order, and
  // theirs read this rate.
  double rate_;
  double read_max_;
  std::array<Phasor, 4> phasors_{};
  Phasor step_{};
  std::uint64_t counter_ = 0;
  Smoother mix_ = smoother_at(0.5, rate_);
  Smoother depth_ = smoother_at(0.0, rate_);
  float rate_cache_ = -1.0f;
  std::uint32_t silence_ = kHeldSilence;
  std::uint32_t silence_needed_;
  bool started_ = false;
};

// ---------------------------------------------------------------------------------------------
class EnsembleUnit final : public FxUnit {
 public:
  EnsembleUnit(std::string_view instance, const ParamSource& params, float sample_rate) : rate_(unit_rate(sample_rate)) {
    static constexpr const char* kKeys[4] = {"voices", "detune", "width", "mix"};
    static constexpr float kDefaults[4] = {3, 0.35f, 1, 0.3f};
    refs_ = unit_param_refs(params, instance, kKeys, kDefaults);
    // 0.0657 s is the longest voice delay: voice 5 sits at 62 ms, and its two sweeps add up to 2.5
    // and 1.2 ms at full detune. The same figure sets the silence needed and the tail length, so
    // all three must change together.
    const auto length = static_cast<std::size_t>(std::ceil(0.0657 * rate_)) + 24;
    for (TapRing& line : lines_) line = tap_ring_new(length);
    read_max_ = static_cast<double>(length - 5);
    // These speeds, 1.13 and 0.47 turns a second, are fixed; the detune control scales how far the
    // delays move, not how fast.
    fast_step_ = Phasor::at(1.13 / rate_);
    slow_step_ = Phasor::at(0.47 / rate_);
    silence_needed_ = static_cast<std::uint32_t>(std::ceil(0.0657 * rate_)) + 16;
    reset_phasors();
  }
  UnitKind kind() const noexcept override { return UnitKind::Ensemble; }
  void reset() noexcept override {
    for (TapRing& line : lines_) clear(line);
    reset_phasors();
    mix_ = smoother_at(0.5, rate_);
    detune_ = smoother_at(0.0, rate_);
    width_ = smoother_at(1.0, rate_);
    started_ = false;
    silence_ = kHeldSilence;
  }
  void process(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept override {
    fx_run_widest<&EnsembleUnit::run>(*this, v, ctx, left, right);
  }
  // process's work (fx_run_widest).
  [[gnu::always_inline]] void run(const BlockValues& v, const UnitContext&, std::span<float> left,
                                  std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    const int voices = voice_count(v);
    detune_.target = std::clamp(param_ref_read(refs_[1], v), 0.0f, 1.0f);
    width_.target = std::clamp(param_ref_read(refs_[2], v), 0.0f, 1.0f);
    mix_.target = std::clamp(param_ref_read(refs_[3], v), 0.0f, 1.0f);
    if (!started_) {
      detune_.value = detune_.target;
      width_.value = width_.target;
      mix_.value = mix_.target;
      started_ = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float L = clean_sample(left[i]), R = clean_sample(right[i]);
      const double detune = linear_smoother_step(detune_);
      const auto width = static_cast<float>(linear_smoother_step(width_));
      const auto mix = static_cast<float>(linear_smoother_step(mix_));
      // All six pairs turn whatever the voice count, so a voice switched in later joins at its
      // proper phase rather than at a stale one.
      for (std::size_t k = 0; k < 6; ++k) {
        fast_[k].rotate(fast_step_);
        slow_[k].rotate(slow_step_);
      }
      tap_push(lines_[0], L);
      tap_push(lines_[1], R);
      float wet_l = 0, wet_r = 0;
      for (int k = 0; k < voices; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        // Voices sit 10 ms apart from 12 ms up, each swayed by its own fast and slow sine. With
        // detune at 0 the delays hold still at 12, 22, 32 ms and so on.
        const double seconds = (12.0 + 10.0 * k) * 0.001 + 0.0025 * detune * fast_[kk].s + 0.0012 * detune * slow_[kk].s;
        const double delay = std::clamp(seconds * rate_, 2.0, read_max_) + 1.0;
        // Spreads the voices evenly from left to right, scaled by width. Three voices at full
        // width get p of -1, 0 and 1. The division relies on voice_count giving at least 2.
        const float p = (2.0f * static_cast<float>(k) / static_cast<float>(voices - 1) - 1.0f) * width;
        // The cap at 1 means panning only lowers the far side and never boosts the near one: p =
        // -1 gives gains of 1 left and 0 right, while p = 0 gives 1 on both.
        wet_l += tap_read(lines_[0], delay, read_max_) * std::min(1.0f - p, 1.0f);
        wet_r += tap_read(lines_[1], delay, read_max_) * std::min(1.0f + p, 1.0f);
      }
      left[i] = mix * wet_l + (1.0f - mix) * L;
      right[i] = mix * wet_r + (1.0f - mix) * R;
      count_silence(silence_, L, R);
    }
  }
  std::uint32_t tail_length(const BlockValues& v) const noexcept override {
    if (!(param_ref_read(refs_[3], v) > 0.0f)) return 0;
    return static_cast<std::uint32_t>(std::ceil(rate_ * 0.0657)) + 2;
  }
  bool tail_done() const noexcept override { return silence_ >= silence_needed_; }
  float cost(const BlockValues& v) const noexcept override { return 10.0f * static_cast<float>(voice_count(v)) + 5.0f; }

 private:
  // The upper bound of 6 matches the size of the fast and slow phasor arrays, and the lower bound
  // of 2 keeps the pan formula's divisor above zero.
  int voice_count(const BlockValues& v) const noexcept { return choice_index(param_ref_read(refs_[0], v), 2, 6); }
  void reset_phasors() noexcept {
    for (std::size_t k = 0; k < 6; ++k) {
      // Each voice starts 0.618 turn after the one before, so no two begin together: the six fast
      // phases are about 0.618, 0.236, 0.854, 0.472, 0.090 and 0.708 turn.
      const double turns = static_cast<double>(k + 1) * 0.6180339887498949;
      fast_[k] = Phasor::at(turns);
      slow_[k] = Phasor::at(turns + 0.2912859970626636);
    }
  }
  std::array<ParamRef, 4> refs_{};
  std::array<TapRing, 2> lines_;
  double rate_;
  double read_max_;
  std::array<Phasor, 6> fast_{}, slow_{};
  Phasor fast_step_{}, slow_step_{};
  Smoother mix_ = smoother_at(0.5, rate_);
  Smoother detune_ = smoother_at(0.0, rate_);
  Smoother width_ = smoother_at(1.0, rate_);
  std::uint32_t silence_ = kHeldSilence;
  std::uint32_t silence_needed_;
  bool started_ = false;
};

// The sweep and the three smoothed controls the phaser and the flanger share: a sweep rate whose
// rotation step is recomputed only when it moves, and depth, feedback and mix that snap at the first
// block after construction or reset.
struct FeedbackSweep {
  Phasor step{};
  float rate_cache = 0.0f;
  Smoother depth{}, fb{}, mix{};
  bool started = false;

  // Computes the step at once and caches its rate, so block leaves it alone if the first rate read
  // is the same. The start values given are replaced by the targets at that first block.
  void init(double rate, float rate_hz, double depth_start, double fb_start) noexcept {
    step = Phasor::at(rate_hz / rate);
    rate_cache = rate_hz;
    mix = smoother_at(0.5, rate);
    depth = smoother_at(depth_start, rate);
    fb = smoother_at(fb_start, rate);
    started = false;
  }
  // Keeps the last rate rather than a default. The clamp matches the one in block, so the cache
  // holds a rate that block could have set.
  void reset(double rate) noexcept { init(rate, std::clamp(rate_cache, 0.05f, 10.0f), 0.0, 0.0); }
  void block(double rate, float rate_hz, float depth_target, float fb_target, float mix_target) noexcept {
    rate_hz = std::clamp(rate_hz, 0.05f, 10.0f);
    if (std::fabs(rate_hz - rate_cache) > 1e-6f) {
      step = Phasor::at(rate_hz / rate);
      rate_cache = rate_hz;
    }
    depth.target = std::clamp(depth_target, 0.0f, 1.0f);
    // Feedback may be negative, which inverts the returned signal, but its size stays below 1 so
    // that the loop dies away.
    fb.target = std::clamp(fb_target, -0.95f, 0.95f);
    mix.target = std::clamp(mix_target, 0.0f, 1.0f);
    if (!started) {
      depth.value = depth.target;
      fb.value = fb.target;
      mix.value = mix.target;
      started = true;
    }
  }
};

// ---------------------------------------------------------------------------------------------
class PhaserUnit final : public FxUnit {
 public:
  PhaserUnit(std::string_view instance, const ParamSource& params, float sample_rate) : rate_(unit_rate(sample_rate)) {
    static constexpr const char* kKeys[5] = {"poles", "rate", "depth", "fb", "mix"};
    static constexpr float kDefaults[5] = {6, 0.3f, 0.6f, 0.3f, 0.5f};
    refs_ = unit_param_refs(params, instance, kKeys, kDefaults);
    sweep_.init(rate_, 0.3f, 0.0, 0.3);
    coefficients(1.0);
  }
  UnitKind kind() const noexcept override { return UnitKind::Phaser; }
  void reset() noexcept override {
    stages_ = {};
    phasor_ = {};
    counter_ = 0;
    sweep_.reset(rate_);
    count_in_use_ = 0;
    silence_ = kHeldSilence;
    coefficients(1.0);
  }
  void process(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept override {
    fx_run_widest<&PhaserUnit::run>(*this, v, ctx, left, right);
  }
  // process's work (fx_run_widest).
  [[gnu::always_inline]] void run(const BlockValues& v, const UnitContext&, std::span<float> left,
                                  std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    const auto poles = static_cast<std::size_t>(choice_index(param_ref_read(refs_[0], v), 2, 12));
    // A new pole count moves the feedback tap to another stage and may bring back stages with old
    // contents, so both channels start again from zero. The 0 set by reset matches no valid count
    // and forces this too.
    if (poles != count_in_use_) {
      stages_ = {};
      count_in_use_ = poles;
    }
    sweep_.block(rate_, param_ref_read(refs_[1], v), param_ref_read(refs_[2], v), param_ref_read(refs_[3], v),
                 param_ref_read(refs_[4], v));
    for (std::size_t i = 0; i < n; ++i) {
      const float in[2] = {clean_sample(left[i]), clean_sample(right[i])};
      const double depth = linear_smoother_step(sweep_.depth);
      const auto fb = static_cast<float>(linear_smoother_step(sweep_.fb));
      const auto mix = static_cast<float>(linear_smoother_step(sweep_.mix));
      last_fb_ = fb;
      // Twelve exponentials and tangents are too much work for each sample, so they are refreshed
      // every 16. At full depth the exponent swings by 1.5 either way, moving the stages between
      // about 0.35 and 2.83 times their base frequencies.
      if (counter_ % 16 == 0) coefficients(helvix_exp2(static_cast<float>(phasor_.s * depth * 1.5)));
      phasor_.rotate(sweep_.step);
      ++counter_;
      float out[2];
      for (std::size_t ch = 0; ch < 2; ++ch) {
        Chain& chain = stages_[ch];
        // The feedback is the last active stage's output from the previous sample, as this
        // sample's is not known yet. The clamp bounds what can build up in the loop.
        float x = std::clamp(in[ch] + fb * chain.y[poles - 1], -8.0f, 8.0f);
        for (std::size_t k = 0; k < poles; ++k) {
          // A first-order all-pass step: it shifts phase but leaves every frequency's level
          // unchanged. The notches appear only when the result is mixed with the dry input.
          float y = coef_[k] * (x + chain.y[k]) - chain.x[k];
          // A non-finite value would otherwise stay in the stage's memory and return through the
          // feedback for good.
          if (!std::isfinite(y)) y = 0;
          chain.x[k] = x;
          chain.y[k] = y;
          x = y;
        }
        out[ch] = mix * x + (1.0f - mix) * in[ch];
      }
      left[i] = out[0];
      right[i] = out[1];
      count_silence(silence_, in[0], in[1]);
    }
  }
  std::uint32_t tail_length(const BlockValues& v) const noexcept override {
    if (!(param_ref_read(refs_[4], v) > 0.0f)) return 0;
    const float fb = std::clamp(param_ref_read(refs_[3], v), -0.95f, 0.95f);
    // The counts are for 48000 samples a second and scale with the rate: about 53 ms without
    // feedback and 1.75 s with it. tail_done uses the same figures.
    return static_cast<std::uint32_t>(rate_ / 48000.0 * (std::fabs(fb) <= 1e-6f ? 2560.0 : 84000.0));
  }
  bool tail_done() const noexcept override {
    return silence_ >= rate_ / 48000.0 * (std::fabs(last_fb_) <= 1e-6f ? 2560.0 : 84000.0);
  }
  float cost(const BlockValues& v) const noexcept override {
    return 2.0f * std::round(std::clamp(param_ref_read(refs_[0], v), 2.0f, 12.0f)) + 5.0f;
  }

 private:
  struct Chain {
    std::array<float, 12> y{};
    std::array<float, 12> x{};
  };
  void coefficients(double sweep) noexcept {
    for (std::size_t k = 0; k < 12; ++k) {
      // The exponent multiplies each stage's frequency by 1.5: 160, 240, 360 Hz and on to about
      // 13840 Hz at stage 11. All twelve are computed, so a change of pole count needs no refresh.
      const double f = sweep * 160.0 * helvix_exp2(static_cast<float>(k) * 0.5849625007211562f);
      // Keeps the frequency below half the sample rate. At full sweep the top stage would reach
      // about 39 kHz, which at 48000 is held just under 24 kHz, where the tangent is still finite.
      const double w = std::clamp(f / rate_, 1e-5, 0.499999);
      const auto [s, c] = sin_cos_turns(w / 2.0);
      const double t = s / std::max(c, 1e-9);
      // t is the tangent of half the stage's angle. For 160 Hz at 48000, t is about 0.0105 and the
      // coefficient about 0.979; at a quarter of the sample rate it is 0.
      coef_[k] = static_cast<float>((1.0 - t) / (1.0 + t));
    }
  }
  std::array<ParamRef, 5> refs_{};
  double rate_;
  std::array<Chain, 2> stages_{};
  std::array<float, 12> coef_{};
  Phasor phasor_{};
  FeedbackSweep sweep_{};
  std::uint64_t counter_ = 0;
  std::size_t count_in_use_ = 6;
  // Holds the latest smoothed feedback for tail_done, which is given no block values.
  float last_fb_ = 0.0f;
  std::uint32_t silence_ = kHeldSilence;
};

// ---------------------------------------------------------------------------------------------
class FlangerUnit final : public FxUnit {
 public:
  FlangerUnit(std::string_view instance, const ParamSource& params, float sample_rate) : rate_(unit_rate(sample_rate)) {
    static constexpr const char* kKeys[4] = {"rate", "depth", "fb", "mix"};
    static constexpr float kDefaults[4] = {0.2f, 0.5f, 0.5f, 0.5f};
    refs_ = unit_param_refs(params, instance, kKeys, kDefaults);
    const auto length = static_cast<std::size_t>(std::ceil(0.01 * rate_)) + 24;
    for (TapRing& line : lines_) line = tap_ring_new(length);
    read_max_ = static_cast<double>(length - 5);
    sweep_.init(rate_, 0.2f, 0.5, 0.5);
  }
  UnitKind kind() const noexcept override { return UnitKind::Flanger; }
  void reset() noexcept override {
    for (TapRing& line : lines_) clear(line);
    phasor_ = {};
    counter_ = 0;
    sweep_.reset(rate_);
    silence_ = kHeldSilence;
  }
  void process(const BlockValues& v, const UnitContext& ctx, std::span<float> left, std::span<float> right) noexcept override {
    fx_run_widest<&FlangerUnit::run>(*this, v, ctx, left, right);
  }
  // process's work (fx_run_widest).
  [[gnu::always_inline]] void run(const BlockValues& v, const UnitContext&, std::span<float> left,
                                  std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    sweep_.block(rate_, param_ref_read(refs_[0], v), param_ref_read(refs_[1], v), param_ref_read(refs_[2], v),
                 param_ref_read(refs_[3], v));
    for (std::size_t i = 0; i < n; ++i) {
      const float in[2] = {clean_sample(left[i]), clean_sample(right[i])};
      const double depth = linear_smoother_step(sweep_.depth);
      const auto fb = static_cast<float>(linear_smoother_step(sweep_.fb));
      const auto mix = static_cast<float>(linear_smoother_step(sweep_.mix));
      last_depth_ = static_cast<float>(depth);
      last_fb_ = fb;
      if (counter_ % 64 == 0) phasor_.normalise();
      ++counter_;
      phasor_.rotate(sweep_.step);
      // Sweeps from 0.1 ms up to 10 ms at full depth, or 4.8 to 480 samples at 48000. No 1 is
      // added here, unlike in the chorus and ensemble, because the read comes before this sample's
      // push.
      const double delay = std::clamp(rate_ * (9.9 * depth * (0.5 + 0.5 * phasor_.s) + 0.1) * 0.001, 2.0, read_max_);
      float out[2];
      for (std::size_t ch = 0; ch < 2; ++ch) {
        const float w = tap_read(lines_[ch], delay, read_max_);
        // The delayed sample goes back in with the input, so the read has to come first. The clamp
        // limits the loop before its value is stored.
        tap_push(lines_[ch], std::clamp(w * fb + in[ch], -8.0f, 8.0f));
        out[ch] = mix * w + (1.0f - mix) * in[ch];
      }
      left[i] = out[0];
      right[i] = out[1];
      count_silence(silence_, in[0], in[1]);
    }
  }
  std::uint32_t tail_length(const BlockValues& v) const noexcept override {
    if (!(param_ref_read(refs_[3], v) > 0.0f)) return 0;
    const double depth = std::clamp(param_ref_read(refs_[1], v), 0.0f, 1.0f);
    const float fb = std::clamp(param_ref_read(refs_[2], v), -0.95f, 0.95f);
    return span(depth, fb);
  }
  bool tail_done() const noexcept override {
    // Added in 64 bits because span can return the largest 32-bit value, and 16 more would wrap
    // round to a tiny count and end the tail at once.
    const std::uint64_t needed = static_cast<std::uint64_t>(span(last_depth_, last_fb_)) + 16;
    return silence_ >= needed;
  }
  float cost(const BlockValues&) const noexcept override { return 13.0f; }

 private:
  // The longest delay, once for the first pass and once for each feedback repeat. At full depth
  // and 48000 a pass is 480 samples, so 9 repeats give about 4800. Results too large for 32 bits
  // become kAllOnes, since converting them directly would be undefined.
  std::uint32_t span(double depth, float fb) const noexcept {
    const std::uint32_t repeats = feedback_repeats(std::min(std::fabs(fb), 0.999999f));
    const double samples = std::ceil((0.1 + 9.9 * depth) * 0.001 * rate_ * (static_cast<double>(repeats) + 1.0));
    return samples >= 4294967295.0 ? kAllOnes : static_cast<std::uint32_t>(samples);
  }
  std::array<ParamRef, 4> refs_{};
  std::array<TapRing, 2> lines_;
  double rate_;
  double read_max_;
  Phasor phasor_{};
  FeedbackSweep sweep_{};
  std::uint64_t counter_ = 0;
  float last_depth_ = 0.0f;
  float last_fb_ = 0.0f;
  std::uint32_t silence_ = kHeldSilence;
};

}  // namespace

// The caller becomes sole owner. The constructors leave their units ready to process, so no reset
// is needed first.
std::unique_ptr<FxUnit> chorus_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<ChorusUnit>(instance, params, sample_rate);
}
std::unique_ptr<FxUnit> ensemble_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<EnsembleUnit>(instance, params, sample_rate);
}
std::unique_ptr<FxUnit> phaser_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<PhaserUnit>(instance, params, sample_rate);
}
std::unique_ptr<FxUnit> flanger_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<FlangerUnit>(instance, params, sample_rate);
}

}  // namespace vesk::helvix
