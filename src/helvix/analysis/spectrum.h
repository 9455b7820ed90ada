#pragma once
// Short-time spectra of recordings and the partial tracker: 2048-point Hann-windowed transforms
// every 256 frames (two real channels through one complex transform), peaks followed from frame to
// frame with their exact frequency from the phase advance, and a second, longer look around the
// loudest moment. All in f64 with the portable series, so every platform gets the same partials.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "helvix/dsp/fft.h"
#include "helvix/material/material.h"

namespace vesk::helvix {

/// CT: the plan of an n-point analysis transform; n must be a power of two of at least 2 (else the
/// program stops). Allocates.
FftPlan64 analysis_fft_plan(std::size_t n);
/// Any: the forward transform X[k] = sum x[m] e^(-2 pi i k m / n), unscaled, in place; both arrays
/// must hold exactly n values (else the program stops).
void analysis_fft(const FftPlan64& plan, std::span<double> re, std::span<double> im) noexcept;
/// Any: the angle of (x, y) in radians by a series; the sign of a zero is not looked at.
double analysis_atan2(double y, double x) noexcept;

/// The 2048-point window, transform and work arrays of one analysis.
struct SpectrumAnalyser {
  std::vector<double> window;  ///< periodic Hann, w[0] = 0
  FftPlan64 plan;
  std::vector<double> re, im;
};

/// Bins 0..1024 of one frame: magnitude (a sine of amplitude A reads A) and the complex value.
struct SpectrumFrame {
  std::vector<double> mag, re, im;
};

/// CT: a fresh analyser. Allocates.
SpectrumAnalyser spectrum_analyser_new();
/// CT: a frame of 1025 bins. Allocates.
SpectrumFrame spectrum_frame_new();
/// Any: frame j (centred on frame position 256 j) of interleaved samples (channels 0 and 1 used).
void spectrum_frame_interleaved(SpectrumAnalyser& a, std::span<const float> samples, std::size_t channels,
                                std::size_t j, SpectrumFrame& out) noexcept;
/// Any: frame j of a left channel and an optional right one (empty when absent) of the same length.
void spectrum_frame_pair(SpectrumAnalyser& a, std::span<const float> left, std::span<const float> right, std::size_t j,
                         SpectrumFrame& out) noexcept;

/// One followed peak.
struct PeakTrack {
  double bin = 0.0;         ///< fractional bin where it was last seen
  double amp_sum = 0.0;     ///< sum of amplitudes
  double amp_hz_sum = 0.0;  ///< sum of amplitude x Hz
  double energy = 0.0;      ///< sum of squared amplitudes
  double peak_amp = 0.0;    ///< largest amplitude
  double peak_phase = 0.0;  ///< phase in that frame
  std::uint32_t frames_seen = 0;
  std::uint8_t misses = 0;  ///< consecutive frames without a match
};

/// The tracker of one analysis.
struct PartialTracker {
  std::vector<double> first_mag, first_phase, prev_re, prev_im;
  std::vector<PeakTrack> tracks, finished;
  std::vector<std::uint8_t> claimed;
  std::uint64_t region_after = 0, region_last = UINT64_MAX;
  std::uint64_t frames_pushed = 0, frames_analysed = 0;
  std::uint64_t loudest_frame = 0;
  double loudest_energy = -1.0;
  double rate = 48000.0;
};

/// CT: a tracker for a recording of `frames` frames at the rate.
PartialTracker partial_tracker_new(std::uint64_t frames, double rate);
/// CT: feeds frame j (frames in ascending order from 0).
void partial_tracker_push(PartialTracker& t, std::uint64_t j, const SpectrumFrame& frame);
/// CT: at most min(max_count, 512) partials in ascending frequency.
std::vector<Partial> partial_tracker_finish(const PartialTracker& t, std::size_t max_count);
/// CT: re-measures partials with a longer transform around a frame position of a mono signal.
void refine_partials(std::vector<Partial>& partials, std::span<const double> mono, std::uint64_t position, double rate);

}  // namespace vesk::helvix
