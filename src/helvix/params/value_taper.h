#pragma once
// Tapers map a parameter's value to a 0..1 position (what knobs, host automation and modulation
// move) and back. The decibel and Off tapers keep the first 1% of travel for silence or Off.

#include <cstddef>
#include <cstdint>

namespace vesk::helvix {

/// How a value maps to a position; any byte above 3 behaves as LogOff.
enum class TaperKind : std::uint8_t {
  Linear = 0,   ///< min..max evenly
  Log = 1,      ///< 0 < min < max, even in octaves
  Decibel = 2,  ///< fader that reaches silence at -144 dB, knee at -60 dB
  LogOff = 3,   ///< log, with 0 meaning Off at position 0
};

/// Silence floor of the decibel taper (dB).
inline constexpr double kTaperFloorDb = -144.0;
/// Knee of the decibel taper (dB): every level from the floor to here sits at the Off step.
inline constexpr double kTaperKneeDb = -60.0;
/// Positions 0 .. this belong to silence or Off.
inline constexpr double kTaperOffStep = 0.01;

/// Any: position in 0..1 of a value; NaN and anything below the range give 0.
double param_value_to_norm(TaperKind taper, double value, double min, double max) noexcept;
/// Any: value of a position; the position is limited to 0..1 first (NaN counts as 0).
double param_norm_to_value(TaperKind taper, double position, double min, double max) noexcept;

/// Any: param_value_to_norm of n values into out (which may be values); a Log taper's logarithms are
/// made side by side, with the same bits as one at a time.
void param_value_to_norm_many(TaperKind taper, const double* values, double min, double max, double* out,
                              std::size_t n) noexcept;
/// Any: param_norm_to_value of n positions into out (which may be positions); a Log taper's
/// exponentials are made side by side, with the same bits as one at a time.
void param_norm_to_value_many(TaperKind taper, const double* positions, double min, double max, double* out,
                              std::size_t n) noexcept;
/// Any: param_value_to_norm_many with a Log taper's octaves, log2(max / min), given: a caller that
/// converts both ways works them once. Other tapers do not read them.
void param_value_to_norm_many(TaperKind taper, const double* values, double min, double max, double octaves,
                              double* out, std::size_t n) noexcept;
/// Any: param_norm_to_value_many with a Log taper's octaves given, as above.
void param_norm_to_value_many(TaperKind taper, const double* positions, double min, double max, double octaves,
                              double* out, std::size_t n) noexcept;

/// Any: the same mapping as param_value_to_norm, for the plug-in shell and the host document.
double taper_normalize(TaperKind taper, double value, double min, double max) noexcept;
/// Any: the same mapping as param_norm_to_value, for the plug-in shell and the host document.
double taper_denormalize(TaperKind taper, double position, double min, double max) noexcept;
/// Any: 2^x, the same function as helvix_exp2_clamped.
double taper_exp2(double x) noexcept;
/// Any: log2(x), the same function as helvix_log2_checked.
double taper_log2(double x) noexcept;

}  // namespace vesk::helvix
