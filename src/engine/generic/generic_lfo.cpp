/*
 * Settings are read once per call, and the step then runs per sample on a phase the caller keeps,
 * so the oscillation carries on across calls. The step yields two multipliers, at most one of
 * which differs from 1.
 */
#include "engine/generic/generic_lfo.h"

#include <cmath>

#include "engine/dsp/control_laws.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

GenericLfo read_generic_lfo(const GenericReads& r) noexcept {
  GenericLfo lfo;
  if (!r.design().tags().lfo || !r.has(GenericKey::LfoRate)) return lfo;
  lfo.destination = r.has(GenericKey::LfoDestination)
                        ? r.design().lfo_destination_at(dsp::round_count(r.value(GenericKey::LfoDestination)))
                        : 2;
  if (r.has(GenericKey::LfoDelay)) {
    const double d = r.value(GenericKey::LfoDelay);
    lfo.delay = d > 0.0 ? d : 0.0;  // NaN gives 0
  }
  lfo.rate = r.value(GenericKey::LfoRate);
  lfo.depth = dsp::clamp_tolerant(r.tapered(GenericKey::LfoDepth), 0.0, 1.0);
  return lfo;
}

std::pair<double, double> generic_lfo_step(const GenericLfo& lfo, double& phase, std::uint64_t t,
                                           double sr) noexcept {
  if (lfo.destination == 255) return {1.0, 1.0};
  phase += lfo.rate / sr;
  // Subtracting the floor, not 1, also wraps a step of several cycles: 2.3 becomes 0.3.
  if (phase >= 1.0) phase -= std::floor(phase);
  const double s = std::sin(dsp::kTwoPi * phase);
  const double fade = lfo.delay > 0.0 ? std::fmin(static_cast<double>(t) / (sr * lfo.delay), 1.0) : 1.0;
  // The phase has already moved by here, so a switched-off LFO keeps its place in the cycle.
  if (lfo.destination == 0) return {1.0, 1.0};
  if (lfo.destination == 1) return {1.0, std::exp2(s * fade * lfo.depth)};
  // At full depth and fade, s = 1 gives 2^(50/1200), about 1.029.
  return {std::exp2(s * fade * lfo.depth * 50.0 / 1200.0), 1.0};
}

}  // namespace vesk::engine
