#pragma once
// Machinery shared by the six analogue cores: a coefficient block that glides to new targets
// over a ramp as long as the interval between the last two prepares, per-sample cutoff
// modulation in octaves, the solver block and failure count, and the non-finite output guard.
// Each core supplies its targets, derived coefficients, modulation scale and tick.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "helvix/filters/filter_core.h"
#include "helvix/filters/filter_maths.h"

namespace vesk::helvix {

/// Cutoff scale of the four-stage cores: sqrt 2 / max(k, 1)^(1/4), the root as two square roots.
inline double four_stage_scale(double k) noexcept {
  return 1.4142135623730951 / std::sqrt(std::sqrt(k > 1.0 ? k : 1.0));
}

/// Solver settings a tick reads.
struct ZdfSolver {
  double tolerance = 0.0;       ///< 0 when the solver is off
  std::uint32_t iterations = 1; ///< the settings' count when on and at least 2, else 1
  bool on = false;              ///< bit 0 of solver_on
};

/// Base of a core D with NB ramped base coefficients and NS state values. With D::kTargetsFromSettings
/// its targets() is a function of the settings alone (what else the settings set, D::take_settings
/// takes), so the targets of unchanged settings are reused, also from a twin core.
template <typename D, int NB, int NS>
class ZdfCore : public RampedCore {
 public:
  static constexpr int kBase = NB;
  static constexpr int kStates = NS;

  void prepare(const FilterSettings& s) noexcept override { prepare_with(s, nullptr); }

  void prepare_like(const FilterSettings& s, const FilterCore& twin) noexcept override {
    prepare_with(s, &twin);
  }

  void reset() noexcept override {
    idle_ = false;
    held_ = false;
    for (double& v : st_) v = 0.0;
    failures_ = 0;
    for (int j = 0; j < NB; ++j) c_[j] += step_[j] * static_cast<double>(ramp_remaining_);
    ramp_remaining_ = 0;
    D::derive(c_);
  }

  void process(std::span<float> data, std::span<const float> modulation) noexcept override {
    double mod_set[16];
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (ramp_remaining_ > 0) {
        for (int j = 0; j < NB; ++j) c_[j] += step_[j];
        --ramp_remaining_;
        D::derive(c_);
      }
      const double* set = c_;
      if (i < modulation.size()) {
        modulated(static_cast<double>(modulation[i]), mod_set);
        set = mod_set;
      }
      const double x = static_cast<double>(data[i]);
      double y = 0.0;
      if (fmath::finite(x)) {
        y = self().tick(fmath::flush_tiny(x), set);
      } else {
        y = x;  // a non-finite input clears the state like a runaway output
      }
      if (!fmath::finite(y)) {
        for (double& v : st_) v = 0.0;
        data[i] = 0.0f;
      } else {
        data[i] = static_cast<float>(y);
      }
    }
    count_pending(data.size());
  }

  std::uint32_t take_count() noexcept override {
    const std::uint32_t n = failures_;
    failures_ = 0;
    return n;
  }

  /// Solver block, read by the section helpers of the state-variable cores.
  const ZdfSolver& solver() const noexcept { return solver_; }
  /// Counts one sample whose solve did not converge.
  void count_failure() noexcept { ++failures_; }

  /// Marks the core fresh from its builder: its next prepare jumps.
  void mark_built() noexcept {
    idle_ = false;
    held_ = false;
    first_prepare_ = true;
    targets_kept_ = false;
    ramp_length_ = 16;
    pending_ = 0;
    failures_ = 0;
  }

  const double* coefficients() const noexcept override { return c_; }
  std::uint32_t ramp_remaining() const noexcept override { return ramp_remaining_; }
  std::uint32_t ramp_length() const noexcept override { return ramp_length_; }

 protected:
  // The coefficient set for one modulated sample: the cutoff angle scaled by 2^m, held between
  // the 1 Hz floor and 0.45 pi, back through the tangent; derived values recomputed.
  void modulated(double m, double* out) const noexcept {
    for (int j = 0; j < 16; ++j) out[j] = c_[j];
    const double scale = self().mod_scale(c_);
    const double g0 = scale == 1.0 ? c_[0] : c_[0] / scale;
    double w = fmath::series_atan(g0) * fmath::exp2_octaves(m);
    if (w < floor_) w = floor_;
    if (w > fmath::kTopAngle) w = fmath::kTopAngle;
    const double g = fmath::tan_doubled(w);
    out[0] = scale == 1.0 ? g : g * scale;
    D::derive(out);
  }

  /// Cutoff coefficient from the settings for this core's rate.
  double g_from(const FilterSettings& s) const noexcept {
    return fmath::cutoff_coefficient(static_cast<double>(s.cutoff), fs_);
  }

  /// Drive gains into target[2] (input) and target[3] (output).
  static void drive_gains(double drive, double* target) noexcept {
    target[2] = drive >= 0.0 ? (1.0 + 3.0 * (drive < 1.0 ? drive : 1.0)) * fmath::kEightFifteenths
                             : fmath::kEightFifteenths;
    const double d = clamp01(drive);
    target[3] = (15.0 / 8.0) / (1.0 + 3.0 * d);
  }

  /// Base targets of the Ladder and Cascade: k = 4.2 r and the cutoff scaled with it.
  void four_stage_targets(const FilterSettings& s, double* t) const noexcept;

  /// Resonance clamped to 0..1 (NaN gives 0).
  static double resonance(const FilterSettings& s) noexcept { return clamp01(s.resonance); }

  /// What a core with targets from the settings alone takes from them besides (none here).
  void take_settings(const FilterSettings&) noexcept {}

  /// Newton convergence of the Sallen-Key, Ladder and Cascade cores.
  bool converged(double step) const noexcept { return 1.0 * 4.0 * step * step < solver_.tolerance; }

  /// Adds n samples run to the count since the last prepare (which saturates).
  void count_pending(std::size_t n) noexcept {
    const std::uint64_t total = static_cast<std::uint64_t>(pending_) + n;
    pending_ = total > 4294967295ULL ? 4294967295U : static_cast<std::uint32_t>(total);
  }

  void clear_state() noexcept {
    for (double& v : st_) v = 0.0;
  }

  // The fields every prepare reads come first, the memories next, so that a prepare at rest (the usual
  // case once per chunk, when the core has left the cache since) reads the object's first three cache
  // lines and no others.
  std::uint32_t pending_ = 0;
  std::uint32_t ramp_length_ = 16;
  std::uint32_t held_length_ = 0;
  std::uint32_t ramp_remaining_ = 0;
  bool first_prepare_ = true;
  /// Set by a prepare, cleared by reset and mark_built: while no sample has run since (pending_ is
  /// still 0), the same settings again would leave everything as it is.
  bool idle_ = false;
  /// Set by a prepare that found the kept targets reached (no ramp), over held_length_ samples;
  /// cleared by one that starts a ramp, by reset and mark_built. While it holds, c_ stays as that
  /// prepare left it (only a ramp moves it), so the same settings over the same length would work out
  /// the same steps and again no ramp.
  bool held_ = false;

 private:
  bool targets_kept_ = false;
  FilterSettings kept_settings_;

 protected:
  double st_[NS] = {};
  ZdfSolver solver_;
  std::uint32_t failures_ = 0;
  double floor_ = fmath::kPi / 48000.0;
  double fs_ = 48000.0;
  double c_[16] = {};
  double step_[16] = {};

 private:
  // Every field, floats by their bits (a NaN matches itself, -0 does not match 0): the six floats lie
  // side by side, so their bytes are compared at once (a few wide loads instead of a test and branch
  // per field).
  static bool same_settings(const FilterSettings& a, const FilterSettings& b) noexcept {
    static_assert(offsetof(FilterSettings, variant) - offsetof(FilterSettings, solver_tolerance) == 5 * sizeof(float));
    return a.solver_on == b.solver_on && a.solver_iterations == b.solver_iterations && a.quality == b.quality &&
           std::memcmp(&a.solver_tolerance, &b.solver_tolerance, 6 * sizeof(float)) == 0;
  }

  // Targets of kept_settings_ (for a core whose targets follow from the settings alone).
  double kept_targets_[16] = {};

  // prepare, with a twin (or null) whose kept targets may fit when it is of the same kind.
  void prepare_with(const FilterSettings& s, const FilterCore* other) noexcept {
    if constexpr (D::kTargetsFromSettings) {
      // An instance that has not run since its last prepare (a slot's second one) and is given the
      // same settings again: its states are flushed, its targets, solver and ramp already these.
      if (idle_ && pending_ == 0 && targets_kept_ && same_settings(s, kept_settings_)) return;
    }
    idle_ = true;
    // flush_tiny by index over the known count (the range form became a loop of unknown length with a test
    // per pair), as its one test on the magnitude: |v| < 1e-30 holds for just the values its two tests
    // catch (a NaN fails either way), so a pair takes a mask, a compare and a select instead of two
    // compares and a mask joined.
    for (int i = 0; i < NS; ++i) st_[i] = std::fabs(st_[i]) < 1e-30 ? 0.0 : st_[i];
    // The ramp's length, as below.
    const std::uint32_t length = pending_ > 0 ? std::min<std::uint32_t>(pending_, 4096U)
                                              : (ramp_length_ < 2 ? 1U : ramp_length_);
    if constexpr (D::kTargetsFromSettings) {
      // Settings that hold on a core at rest (the usual case from chunk to chunk): everything the
      // work below would make (the same steps, again no ramp, the same length) is what it holds already.
      if (held_ && length == held_length_ && targets_kept_ && same_settings(s, kept_settings_)) {
        pending_ = 0;
        return;
      }
    }
    prepare_work(s, other, length);
  }

  // The rest of prepare_with, a call of its own: the usual ways out above then save and restore none of
  // the registers this work takes.
  [[gnu::noinline]] void prepare_work(const FilterSettings& s, const FilterCore* other, std::uint32_t length) noexcept {
    const double fs = s.sample_rate > 0.0f ? static_cast<double>(s.sample_rate) : 48000.0;
    // Coefficients made for another rate give another cutoff at this one: a new rate is taken at
    // once, not glided to from them.
    const bool new_rate = fs != fs_;
    if (new_rate) {
      fs_ = fs;
      floor_ = fmath::kPi / fs_;
    }
    double target[16] = {};
    if constexpr (D::kTargetsFromSettings) {
      // Settings often hold from block to block, and a stage's channels and a slot's two instances
      // take the same ones: the targets of the settings last seen are kept, and reused or taken from
      // the twin when they fit.
      if (!targets_kept_ || !same_settings(s, kept_settings_)) {
        const bool same_kind = other != nullptr && other != this && typeid(*other) == typeid(D);
        const ZdfCore* twin = same_kind ? static_cast<const D*>(other) : nullptr;
        if (twin != nullptr && twin->targets_kept_ && same_settings(s, twin->kept_settings_)) {
          for (int j = 0; j < NB; ++j) kept_targets_[j] = twin->kept_targets_[j];
        } else {
          self().targets(s, fs_, kept_targets_);
        }
        kept_settings_ = s;
        targets_kept_ = true;
      }
      for (int j = 0; j < NB; ++j) target[j] = kept_targets_[j];
      self().take_settings(s);
    } else {
      self().targets(s, fs_, target);
    }
    solver_.on = (s.solver_on & 1U) != 0;
    solver_.tolerance = solver_.on ? static_cast<double>(s.solver_tolerance) : 0.0;
    solver_.iterations = (solver_.on && s.solver_iterations >= 2) ? s.solver_iterations : 1U;
    const std::uint32_t n = length;
    if (pending_ > 0) ramp_length_ = n;
    held_ = false;
    if (first_prepare_ || new_rate) {
      for (int j = 0; j < NB; ++j) {
        c_[j] = target[j];
        step_[j] = 0.0;
      }
      D::derive(c_);
      ramp_remaining_ = 0;
      first_prepare_ = false;
    } else {
      bool moves = false;
      for (int j = 0; j < NB; ++j) {
        // A target that holds needs no division: 0 / n is that 0, its sign kept.
        const double d = target[j] - c_[j];
        step_[j] = d == 0.0 ? d : d / static_cast<double>(n);
        const double diff = target[j] > c_[j] ? target[j] - c_[j] : c_[j] - target[j];
        const double mag = target[j] < 0.0 ? -target[j] : target[j];
        if (diff > (mag + 1e-12) * 1e-13) moves = true;
      }
      ramp_remaining_ = moves ? n : 0U;
      held_ = !moves;
      held_length_ = n;
    }
    pending_ = 0;
  }

  D& self() noexcept { return static_cast<D&>(*this); }
  const D& self() const noexcept { return static_cast<const D&>(*this); }
};

template <typename D, int NB, int NS>
void ZdfCore<D, NB, NS>::four_stage_targets(const FilterSettings& s, double* t) const noexcept {
  const double k = 4.2 * resonance(s);
  t[0] = g_from(s) * four_stage_scale(k);
  t[1] = k;
  drive_gains(static_cast<double>(s.drive), t);
}

/// CT: builds core D (place null: heap), prepares it with the construction settings and marks
/// it so that the owner's first prepare jumps too.
template <typename D>
FilterCore* build_zdf_core(float rate, const FilterPlace& place) {
  static_assert(sizeof(D) <= kFilterStorageSize);
  D* core = place.storage != nullptr ? new (place.storage) D() : new D();
  core->prepare(filter_construction_settings(rate));
  core->mark_built();
  return core;
}

/// Variant index 0..3 of the cores with four modes: floor(4 x variant in 0..1), NaN gives 0.
inline int variant_index4(float variant) noexcept {
  const int idx = static_cast<int>(4.0 * clamp01(variant));
  return idx > 3 ? 3 : idx;
}

/// Cost figure of a row of three by quality (any other quality uses the last).
inline float cost_row(std::uint8_t q, float a, float b, float c) noexcept {
  return q == 0 ? a : (q == 1 ? b : c);
}

}  // namespace vesk::helvix
