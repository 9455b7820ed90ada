#pragma once
// Pitch and loudness of recordings: a few long windows through the normalised square difference
// function (the first key maximum within 0.93 of the highest, sharpened by its octave multiples)
// summarised by a clarity-weighted median; and the integrated loudness of ITU-R BS.1770
// (K-weighting, 400 ms blocks at 75 % overlap, absolute and relative gates).

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vesk::helvix {

/// The result of one pitch window.
struct PitchFrame {
  bool voiced = false;
  double f0 = 0.0;       ///< Hz
  double clarity = 0.0;  ///< 0..1
};

/// Any: the range of samples around the signal's active part, or none for silence.
std::optional<std::pair<std::size_t, std::size_t>> pitch_region(std::span<const double> signal) noexcept;
/// CT: w windows of at most L samples spread over the active region (empty for silence).
std::vector<PitchFrame> pitch_frames(std::span<const double> signal, double rate, std::size_t w, std::size_t L);
/// CT: one window's fundamental.
PitchFrame pitch_window(std::span<const double> window, double rate);
/// CT: the clarity-weighted median fundamental of the voiced frames of at least clarity q, and
/// their mean clarity.
std::optional<std::pair<double, double>> pitch_summary(std::span<const PitchFrame> frames, double q);
/// Any: the refined peak (position, value) of a sampled curve at index a.
std::pair<double, double> parabolic_peak(std::span<const double> v, std::size_t a) noexcept;
/// Any: the peak of a curve within a half-width b of a centre a, or none.
std::optional<std::pair<double, double>> peak_near(std::span<const double> v, double a, double b) noexcept;
/// CT: the integrated loudness in LUFS of a left and an optional right channel (empty: the left
/// counts on both); -144 for silence or no signal.
float loudness_lufs(std::span<const float> left, std::span<const float> right, float rate);

}  // namespace vesk::helvix
