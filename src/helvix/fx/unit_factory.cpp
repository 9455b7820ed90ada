/*
 * Turns a rack slot index into a newly built processing unit. The index picks an id from
 * kRackUnitIds, the start of that id picks the builder, and the whole id goes on to the builder,
 * so two slots of one type still get different instance ids.
 */
#include "helvix/fx/unit_factory.h"

#include "helvix/fx/convolution_unit.h"
#include "helvix/fx/delay_unit.h"
#include "helvix/fx/distortion_units.h"
#include "helvix/fx/dynamics_units.h"
#include "helvix/fx/eq_unit.h"
#include "helvix/fx/filter_shift_units.h"
#include "helvix/fx/modulation_units.h"
#include "helvix/fx/reverb_unit.h"
#include "helvix/fx/utility_unit.h"

namespace vesk::helvix {

std::unique_ptr<FxUnit> fx_unit_new(std::size_t slot, const ParamSource& params,
                                    std::shared_ptr<const ImpulseResponse> impulse, float sample_rate) {
  // This test must come before the array read, which has no bounds check of its own.
  if (slot >= kRackUnitIds.size()) return std::make_unique<EmptyUnit>(UnitKind::Utility);
  const std::string_view id = kRackUnitIds[slot];
  // No prefix tested here begins another, so the order of these tests does not affect the result;
  // a new prefix such as "de" would also catch "delay" ids if tested earlier.
  if (id.starts_with("eq")) return eq_unit_new(id, params, sample_rate);
  if (id.starts_with("comp")) return compressor_unit_new(id, params, sample_rate);
  if (id.starts_with("mb")) return multiband_unit_new(id, params, sample_rate);
  if (id.starts_with("lim")) return limiter_unit_new(id, params, sample_rate);
  if (id.starts_with("verb")) return reverb_unit_new(id, params, sample_rate);
  if (id.starts_with("delay")) return delay_unit_new(id, params, sample_rate);
  if (id.starts_with("sat")) return sat_unit_build(id, params, sample_rate);
  if (id.starts_with("dist")) return dist_unit_build(id, params, sample_rate);
  if (id.starts_with("lofi")) return lofi_unit_build(id, params, sample_rate);
  if (id.starts_with("chor")) return chorus_unit_new(id, params, sample_rate);
  if (id.starts_with("ens")) return ensemble_unit_new(id, params, sample_rate);
  if (id.starts_with("phas")) return phaser_unit_new(id, params, sample_rate);
  if (id.starts_with("flng")) return flanger_unit_new(id, params, sample_rate);
  if (id.starts_with("shift")) return shifter_unit_new(id, params, sample_rate);
  if (id.starts_with("filt")) return filter_unit_new(id, params, sample_rate);
  // The other branches ignore impulse, which may share ownership with the caller.
  if (id.starts_with("conv")) return convolve_unit_build(id, params, impulse, sample_rate);
  // An id that matches no prefix ends here too, so a new unit type needs its own test above.
  return std::make_unique<UtilityUnit>(params, id, sample_rate);
}

}  // namespace vesk::helvix
