#pragma once
// What the spectral engine resynthesises: the strongest partials of a material's analysis,
// weighted by the slot's drawn mask over frequency; drawn curves with bent segments and their
// 1025-point lookup tables. Built where engines are built (control side).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "helvix/engines/curve_map.h"
#include "helvix/material/material.h"

namespace vesk::helvix {

/// One point of a drawn curve; shape (-1..1) bends the segment that starts here.
struct CurvePoint {
  float x = 0.0f;      ///< position
  float y = 0.0f;      ///< level
  float shape = 0.0f;  ///< bend of the following segment
};

/// One picked partial.
struct SpectralPartial {
  double frequency = 0.0;   ///< Hz
  double phase = 0.0;       ///< turns
  std::uint32_t bin = 0;    ///< round(frequency x 2048 / rate), 0..1024
  float amplitude = 0.0f;   ///< linear
  float weight = 1.0f;      ///< mask weight 0..1
};

/// The partials picked from one material, with the analysis they came from.
struct PartialList {
  std::vector<SpectralPartial> partials;              ///< at most 64
  std::shared_ptr<const MaterialAnalysis> analysis;   ///< shared, may be none
};

/// CT: up to `most` partials, loudest first: the analysis' partials, else the loudest bins of
/// its first spectrum, else none.
std::vector<SpectralPartial> partials_pick(const MaterialAnalysis* analysis, std::size_t most, float rate);
/// CT: the mask curve of a layer's sample slot ("a.smp1.mask", else "a.smp1"); empty when none.
std::vector<CurvePoint> curve_lookup(const CurveMap& curves, std::uint8_t layer, std::uint8_t slot);
/// Any: a drawn curve at x: flat beyond its ends, bent segments between; 2x - 1 without points.
double drawn_curve_eval(std::span<const CurvePoint> points, double x) noexcept;
/// CT: the partial list of each material, in order, weighted by the slot's mask.
std::vector<PartialList> spectral_partial_lists(std::span<const MaterialHandle> materials, const CurveMap& curves,
                                                std::uint8_t layer, std::uint8_t slot, float rate);
/// Any: the curve at i / 1024 (i = 0..1024) held to -1..1; the ramp -1..1 with fewer than 2 points.
std::array<float, 1025> curve_table(std::span<const CurvePoint> points) noexcept;
/// CT: the points of a stored point curve: flat (x, y, shape) triples (a partial triple is dropped).
std::vector<CurvePoint> curve_points_from_triples(const std::vector<float>& triples);

}  // namespace vesk::helvix
