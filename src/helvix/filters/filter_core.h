#pragma once
// The filter interface every Helvix layer filter and every filter of the effect racks' filter
// unit implements, the settings record it takes, the 18 type numbers and the builders.
// Building allocates; every other operation is fit for the audio thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vesk::helvix {

/// Filter type number: 0..17 in the order of the filter type choice labels; others are empty.
using FilterType = std::uint8_t;

/// Type numbers by name.
namespace filter_type {
inline constexpr FilterType kLadder = 0, kCascade = 1, kDiode = 2, kSallenKey = 3, kMorphSvf = 4, kOta = 5,
                            kLowPass = 6, kHighPass = 7, kBandPass = 8, kNotch = 9, kPeak = 10, kAllPass = 11,
                            kComb = 12, kFormant = 13, kPhaser = 14, kFlanger = 15, kDrawn = 16, kResonator = 17;
inline constexpr int kCount = 18;
}  // namespace filter_type

/// What prepare takes. Every filter clamps what it reads, so values may lie outside the ranges.
struct FilterSettings {
  std::uint8_t solver_on = 1;          ///< bit 0: solve the cores' non-linear equation by Newton
  std::uint8_t solver_iterations = 2;  ///< Newton iterations allowed
  float solver_tolerance = 0.0001f;    ///< convergence tolerance
  float sample_rate = 48000.0f;        ///< Hz; zero or below keeps the rate (48000 when none)
  float cutoff = 1000.0f;              ///< Hz
  float resonance = 0.0f;              ///< 0..1
  float drive = 0.0f;                  ///< 0..1
  float variant = 0.0f;                ///< 0..1, the type's second control
  std::uint8_t quality = 1;            ///< 0 Draft, 1 Standard, 2 Render (for the owner)
};

/// Any: the solver fields for a quality: Draft off, Standard 2 iterations at 1e-4, Render 12
/// iterations at 1e-7; also sets the quality field.
void filter_settings_set_quality(FilterSettings& settings, std::uint8_t quality) noexcept;

class FilterCore;

/// One filter of a run side by side: the filter, its data (filtered in place) and its modulation
/// (cutoff offsets in octaves per sample, as process takes them).
struct FilterLane {
  FilterCore* filter = nullptr;
  std::span<float> data;
  std::span<const float> modulation;
};

/// A filter object. One thread at a time; no operation but building and dropping allocates.
class FilterCore {
 public:
  virtual ~FilterCore() = default;
  /// RT: takes new settings (the analogue cores ramp to them, the others jump).
  virtual void prepare(const FilterSettings& settings) noexcept = 0;
  /// RT: prepare, where `twin` (a filter prepared before, perhaps with these same settings) may hand
  /// over what it worked out from them; the result is prepare's either way.
  virtual void prepare_like(const FilterSettings& settings, const FilterCore& /*twin*/) noexcept {
    prepare(settings);
  }
  /// RT: clears the memory so the next sample starts from silence; zeroes the failure count.
  virtual void reset() noexcept = 0;
  /// RT: filters data in place; modulation holds a cutoff offset in octaves per sample and may
  /// be shorter than data (then only its first samples are modulated) or empty (none).
  virtual void process(std::span<float> data, std::span<const float> modulation) noexcept = 0;
  /// RT: filters data through this filter and other_data through `other` (with the same
  /// modulation), both exactly as process would, when the two filters can run side by side; false
  /// (with nothing processed) when they cannot.
  virtual bool process_pair(FilterCore& /*other*/, std::span<float> /*data*/, std::span<float> /*other_data*/,
                            std::span<const float> /*modulation*/) noexcept {
    return false;
  }
  /// RT: filters each lane's data through its filter with its own modulation (the first lane's filter
  /// is this one), all exactly as process would, when the filters can run side by side; false (with
  /// nothing processed) when they cannot.
  virtual bool process_lanes(std::span<const FilterLane> /*lanes*/) noexcept { return false; }
  /// RT: samples whose Newton solve ran out of iterations since the last take or reset; zeroes it.
  virtual std::uint32_t take_count() noexcept { return 0; }
  /// Any: relative cost of running at quality 0, 1 or 2 with the present variant.
  virtual float cost(std::uint8_t quality) const noexcept = 0;
  /// RT: a drawn response of up to 64 points; only the drawn filter uses it.
  virtual void set_curve(std::span<const float> /*points*/) noexcept {}
};

using FilterPtr = std::unique_ptr<FilterCore>;

/// What the six analogue cores (types 0..5) show of their coefficient ramp.
class RampedCore : public FilterCore {
 public:
  /// Any: the coefficient block c0, c1, ... (base coefficients first).
  virtual const double* coefficients() const noexcept = 0;
  /// Any: samples left of the running ramp.
  virtual std::uint32_t ramp_remaining() const noexcept = 0;
  /// Any: the last ramp length.
  virtual std::uint32_t ramp_length() const noexcept = 0;
};

/// Where a filter is built: on the heap (place null) or in place in storage reserved earlier,
/// with a reserved delay line for the comb. Building in place allocates nothing.
struct FilterPlace {
  void* storage = nullptr;         ///< kFilterStorageSize bytes aligned for any object, or null
  std::span<float> comb_line = {}; ///< delay memory for a comb or flanger built in place
};

/// Bytes a filter object built in place needs at most.
inline constexpr std::size_t kFilterStorageSize = 3328;

/// CT: builds type 0..5 by the core builder, 6..11 by the SVF builder, 12..17 by the creative
/// builder; any other number gives the empty filter. Allocates.
FilterPtr filter_build(FilterType type, float rate);
/// CT: one of the six analogue cores (or the empty filter), prepared with the construction settings.
FilterPtr filter_core_build(FilterType type, float rate);
/// CT: the multimode state-variable filter of types 6..11 (or the empty filter).
FilterPtr svf_filter_build(FilterType type, float rate);
/// CT: the creative filter of types 12..17 (or the empty filter).
FilterPtr creative_filter_build(FilterType type, float rate);

/// Any: builds a filter of any type number in storage reserved earlier (place.storage set, with the
/// comb's line); allocates nothing and throws nothing once filter_tables_prepare has run. The caller
/// destroys it with destroy_filter_in_place.
FilterCore* make_filter_in_place(FilterType type, float rate, const FilterPlace& place) noexcept;
/// Any: destroys a filter built in place (runs its destructor, frees nothing).
void destroy_filter_in_place(FilterCore* filter) noexcept;

/// CT: makes the process-wide tables that filters share (the drawn filter's 128-point FFT plan)
/// before any audio thread needs them. Idempotent.
void filter_tables_prepare();

/// Any: construction settings of every builder: solver on, 2 iterations, 1e-4, the rate,
/// 1000 Hz, no resonance, drive or variant, quality 1.
FilterSettings filter_construction_settings(float rate) noexcept;

}  // namespace vesk::helvix
