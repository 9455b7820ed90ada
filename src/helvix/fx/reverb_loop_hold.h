#pragma once
// The hold on a reverb line's loop. The decay fit reads its sections' responses as linear in their
// gains and looks only at its grid (up to 18 kHz or 0.45 of the rate): with bands crowded together
// or near that top its weights grow large and opposed, and the designed sections can then gain on
// every pass somewhere, so the network would ring louder without end (held only by its clamp). The
// hold measures the line's loop where it is largest (DC included) and, only when it would gain
// there, gives it the fit's least loss (2% of its nominal loss) at that peak; a line that loses
// everywhere keeps its gain and bits.

#include <array>
#include <span>

#include "helvix/dsp/biquad.h"

namespace vesk::helvix {

inline constexpr std::size_t kReverbSections = 6;

/// The points where a line's loop is measured first: log-spaced from 20 Hz to half the rate, each
/// as the sine and cosine of its turns per sample and of twice them.
struct ReverbLoopChecks {
  static constexpr std::size_t kPoints = 128;
  float rate = 48000.0f;
  std::array<std::array<double, 4>, kPoints> trig{};
};

/// CT: the check points at a rate.
ReverbLoopChecks reverb_loop_checks(float rate) noexcept;

/// Any: |H| of the six sections in a row at the frequency whose turns per sample have the sine s1 and
/// cosine c1 (and twice those turns s2, c2).
double reverb_cascade_magnitude(std::span<const BiquadCoefs, kReverbSections> sections, double s1, double c1,
                                double s2, double c2) noexcept;

/// RT: the loop gain of a line losing x dB per pass at 1 kHz through these sections (designed at the
/// bands' frequencies `freqs`), held as above.
double reverb_loop_hold(const ReverbLoopChecks& checks, double x, double gain,
                        std::span<const BiquadCoefs, kReverbSections> sections,
                        std::span<const float, kReverbSections> freqs) noexcept;

}  // namespace vesk::helvix
