// The filter factory: type numbers to builders, the empty filter, construction settings and the
// solver fields per quality.

#include <new>

#include "base/invariant.h"
#include "helvix/filters/analogue_cores.h"
#include "helvix/filters/creative_filters.h"
#include "helvix/filters/filter_core.h"
#include "helvix/filters/svf_filter.h"

namespace vesk::helvix {
namespace {

// Stands in for any type number outside 0..17: no state, leaves the data untouched.
class EmptyFilter final : public FilterCore {
 public:
  // Every override does nothing, so audio passes through unchanged at zero cost. The inherited
  // process_pair and process_lanes return false, which sends a caller back to process.
  void prepare(const FilterSettings&) noexcept override {}
  void reset() noexcept override {}
  void process(std::span<float>, std::span<const float>) noexcept override {}
  float cost(std::uint8_t) const noexcept override { return 0.0f; }
};

// Non-null storage is built into and stays the caller's; null storage gives a heap object that the
// caller must delete.
FilterCore* make_empty(const FilterPlace& place) {
  return place.storage != nullptr ? new (place.storage) EmptyFilter() : new EmptyFilter();
}

FilterCore* make_svf(FilterType type, float rate, const FilterPlace& place) {
  // Placement new checks no size, so an SvfFilter grown past the reserved bytes has to stop the
  // build here.
  static_assert(sizeof(SvfFilter) <= kFilterStorageSize);
  return place.storage != nullptr ? new (place.storage) SvfFilter(type, rate) : new SvfFilter(type, rate);
}

FilterCore* make_core(FilterType type, float rate, const FilterPlace& place) {
  switch (type) {
    case filter_type::kLadder: return make_ladder_core(rate, place);
    case filter_type::kCascade: return make_cascade_core(rate, place);
    case filter_type::kDiode: return make_diode_core(rate, place);
    case filter_type::kSallenKey: return make_sallen_key_core(rate, place);
    case filter_type::kMorphSvf: return make_morph_svf_core(rate, place);
    case filter_type::kOta: return make_ota_core(rate, place);
    default: return make_empty(place);
  }
}

// Comb and flanger share one builder, told apart by the flag. The default takes 18 and above, and
// also 0..11 when creative_filter_build passes them.
FilterCore* make_creative(FilterType type, float rate, const FilterPlace& place) {
  switch (type) {
    case filter_type::kComb: return make_comb_filter(rate, false, place);
    case filter_type::kFlanger: return make_comb_filter(rate, true, place);
    case filter_type::kFormant: return make_formant_filter(rate, place);
    case filter_type::kPhaser: return make_phaser_filter(rate, place);
    case filter_type::kDrawn: return make_drawn_filter(rate, place);
    case filter_type::kResonator: return make_resonator_filter(rate, place);
    default: return make_empty(place);
  }
}

// Any type number at the place given: in place, or on the heap with no storage.
FilterCore* make_filter(FilterType type, float rate, const FilterPlace& place) {
  // The tests rely on ascending type numbers and on this order: 8 fails the first, passes the
  // second and goes to the SVF; 200 fails both and ends as the empty filter in make_creative.
  if (type <= filter_type::kOta) return make_core(type, rate, place);
  if (type <= filter_type::kAllPass) return make_svf(type, rate, place);
  return make_creative(type, rate, place);
}

}  // namespace

// Only the quality and solver fields change; rate, cutoff and the rest stay. A quality above 2
// gets the Render solver fields but is stored as given, so 7 stays 7.
void filter_settings_set_quality(FilterSettings& s, std::uint8_t quality) noexcept {
  s.quality = quality;
  if (quality == 0) {
    s.solver_on = 0;
    s.solver_iterations = 0;
    s.solver_tolerance = 0.0f;
  } else if (quality == 1) {
    s.solver_on = 1;
    s.solver_iterations = 2;
    s.solver_tolerance = 0.0001f;
  } else {
    s.solver_on = 1;
    s.solver_iterations = 12;
    s.solver_tolerance = 1e-7f;
  }
}

// The solver fields repeat the quality 1 branch above, so the two must change together. The rate
// is passed on unchecked.
FilterSettings filter_construction_settings(float rate) noexcept {
  FilterSettings s;
  s.solver_on = 1;
  s.solver_iterations = 2;
  s.solver_tolerance = 0.0001f;
  s.sample_rate = rate;
  s.cutoff = 1000.0f;
  s.resonance = 0.0f;
  s.drive = 0.0f;
  s.variant = 0.0f;
  s.quality = 1;
  return s;
}

FilterCore* make_filter_in_place(FilterType type, float rate, const FilterPlace& place) noexcept {
  // Without storage the builders would allocate, which the callers here (the audio thread's slot
  // rebuilds among them) must never do.
  if (place.storage == nullptr) broken_invariant("a filter built in place has its storage");
  return make_filter(type, rate, place);
}

// The virtual destructor ends the actual filter type and leaves the storage ready for another
// build. A heap filter belongs in a FilterPtr instead, as its memory would leak here.
void destroy_filter_in_place(FilterCore* filter) noexcept {
  if (filter != nullptr) filter->~FilterCore();
}

// The empty place has null storage, which selects the heap, so FilterPtr may delete the result.
FilterPtr filter_build(FilterType type, float rate) { return FilterPtr(make_filter(type, rate, {})); }

FilterPtr filter_core_build(FilterType type, float rate) {
  return FilterPtr(type <= filter_type::kOta ? make_core(type, rate, {}) : make_empty({}));
}

FilterPtr svf_filter_build(FilterType type, float rate) {
  // Both bounds are needed because make_svf checks no type itself: 3 and 12 both give the empty
  // filter.
  return FilterPtr(type >= filter_type::kLowPass && type <= filter_type::kAllPass ? make_svf(type, rate, {})
                                                                                   : make_empty({}));
}

FilterPtr creative_filter_build(FilterType type, float rate) { return FilterPtr(make_creative(type, rate, {})); }

}  // namespace vesk::helvix
