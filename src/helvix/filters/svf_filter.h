#pragma once
// The clean multimode state-variable filter of types 6..11 (low-pass, high-pass, band-pass,
// notch, peak, all-pass): a trapezoidal SVF in single precision, optionally two cascaded stages
// with Butterworth spacing. Takes new settings at once; no saturator, no solver.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "helvix/filters/filter_core.h"

namespace vesk::helvix {

/// Coefficients of one stage: h, g h, g^2 h and the damping k.
struct SvfStageCoefs {
  float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 0.0f;
};

/// The multimode filter.
class SvfFilter final : public FilterCore {
 public:
  /// Any: built for a type (not checked) and rate, prepared with the construction settings.
  SvfFilter(FilterType type, float rate) noexcept;
  void prepare(const FilterSettings& settings) noexcept override;
  void prepare_like(const FilterSettings& settings, const FilterCore& twin) noexcept override;
  void reset() noexcept override;
  void process(std::span<float> data, std::span<const float> modulation) noexcept override;
  bool process_pair(FilterCore& other, std::span<float> data, std::span<float> other_data,
                    std::span<const float> modulation) noexcept override;
  bool process_lanes(std::span<const FilterLane> lanes) noexcept override;
  float cost(std::uint8_t quality) const noexcept override;

  /// Any: stage coefficients (tests look at them).
  const SvfStageCoefs& stage1() const noexcept { return stage1_; }
  /// Any: whether the two-stage form is on.
  bool two_stage() const noexcept { return two_stage_; }
  /// Any: the cutoff angle kept for modulation.
  double angle() const noexcept { return angle_; }

 private:
  // Whether the coefficients are those of this rate and the settings' cutoff, resonance and variant (all
  // they depend on) by their bits: field by field, the cutoff and resonance (side by side in both) at
  // once, so that the ways out at rest build no array.
  bool prepared_for(float rate, const FilterSettings& s) const noexcept {
    static_assert(offsetof(FilterSettings, resonance) == offsetof(FilterSettings, cutoff) + sizeof(float));
    return prepared_ && std::bit_cast<std::uint32_t>(rate) == prepared_from_[0] &&
           std::memcmp(&s.cutoff, &prepared_from_[1], 2 * sizeof(float)) == 0 &&
           std::bit_cast<std::uint32_t>(s.variant) == prepared_from_[3];
  }
  // prepare past its way out at rest.
  void prepare_work(const FilterSettings& settings) noexcept;
  // prepare_like past its way out at rest: the twin's coefficients where they fit, else prepare.
  void take_twin_or_prepare(const FilterSettings& settings, const FilterCore& twin, float rate,
                            const std::uint32_t (&from)[4]) noexcept;
  template <int Type>
  void run_steady(std::span<float> data) noexcept;
  template <int Type>
  static void run_steady_lanes(SvfFilter* const* filters, float* const* data, int count, std::size_t n) noexcept;
  // process_lanes' filters (of one type and form) once gathered.
  static void run_lanes(SvfFilter* const* filters, float* const* data, std::size_t count, std::size_t n) noexcept;
  // Whether each pair of lanes (0 and 1, 2 and 3, ...) has the same input bits, coefficients and memories.
  static bool pairs_alike(SvfFilter* const* filters, float* const* data, std::size_t count, std::size_t n) noexcept;

  SvfStageCoefs stage1_, stage2_;
  // The two stages' memories side by side: the runs side by side read and write them as one row.
  struct Memories {
    float ic1a = 0.0f, ic2a = 0.0f, ic1b = 0.0f, ic2b = 0.0f;
  };
  Memories mem_;
  double angle_ = 0.0;
  float rate_ = 0.0f;
  float peak_term_ = 0.0f;
  float k1_ = 0.0f, k2_ = 0.0f;
  FilterType type_;
  bool two_stage_ = false;
  bool in_run_ = false;             ///< set only while process_lanes gathers its lanes
  bool prepared_ = false;           ///< the coefficients are those of prepared_from_
  std::uint32_t prepared_from_[4] = {};  ///< bits of the rate, cutoff, resonance and variant read last
  bool damped_ = false;                  ///< k1_ and k2_ are those of damped_from_
  std::uint32_t damped_from_[2] = {};    ///< bits of the resonance, and the two-stage form, they were made for
};

/// One f32 trapezoidal SVF step; returns (band, low) and updates the memories, each kept only
/// when finite and not tiny. Shared by the multimode and creative filters.
struct SvfStep {
  float band, low;
};
/// RT: the step.
SvfStep svf_step(const SvfStageCoefs& c, float x, float& ic1, float& ic2) noexcept;
/// Any: stage coefficients for tan g (f32) and damping k, computed in double, stored as f32.
SvfStageCoefs svf_stage_coefs(float g, float k) noexcept;

/// CT: the filter object itself, unboxed; the type is not checked.
SvfFilter svf_filter_new(FilterType type, float rate) noexcept;

}  // namespace vesk::helvix
