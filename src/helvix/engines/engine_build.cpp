// The engine builder: one engine per kind, built on the control side.

#include "helvix/engines/analogue_engine.h"
#include "helvix/engines/engine_slot.h"
#include "helvix/engines/granular_engine.h"
#include "helvix/engines/harmonic_engine.h"
#include "helvix/engines/modal_engine.h"
#include "helvix/engines/sample_play_engine.h"
#include "helvix/engines/spectral_engine.h"
#include "helvix/engines/wavetable_engine.h"

namespace vesk::helvix {

std::unique_ptr<SoundEngine> engine_build(std::uint8_t kind, std::uint32_t tag, const EngineConfig& config,
                                          MaterialHandle material, const CurveMap& curves, std::uint8_t part,
                                          std::uint8_t slot, float rate) {
  switch (kind) {
    case engine_kind::kAnalogue:
      material.reset();
      return analogue_engine_new(tag, part, slot, rate);
    case engine_kind::kWavetable:
      return std::make_unique<WavetableEngine>(tag, std::move(material), part, slot, rate);
    case engine_kind::kSamplePlay:
      return std::make_unique<SamplePlayEngine>(tag, material, part, slot, rate);
    case engine_kind::kHarmonic:
      return harmonic_engine_box(tag, config, std::move(material), curves, part, slot, rate);
    case engine_kind::kGranular:
      return std::make_unique<GranularEngine>(tag, material, config.grain_cap, part, slot, rate);
    case engine_kind::kSpectral:
      // Every frame of the analysis: the voice's position spans them all and it plays to the last.
      return std::make_unique<SpectralEngine>(tag, material, curves, part, slot, rate, 0);
    default:
      return std::make_unique<ModalEngine>(tag, config, part, slot, rate);
  }
}

}  // namespace vesk::helvix
