#pragma once
// The harmonic engine: up to 512 sine partials at whole multiples of the voice's frequency, their
// amplitudes a morph between the slot's drawn partial table and a spectrum, shaped by parity and
// tilt, normalised and limited by quality, by the partial limit and by Nyquist.

#include <array>
#include <limits>
#include <memory>

#include "helvix/engines/curve_map.h"
#include "helvix/engines/sound_engine.h"
#include "helvix/material/material.h"

namespace vesk::helvix {

/// CT: the slot's partial table from the curve map ("a.hm1"...): clamped values, zeros after them;
/// all 1.0 when the Sound has none.
std::array<float, 512> harmonic_partial_table(const CurveMap& curves, bool layer_b, std::uint8_t slot);
/// CT: the spectrum table B of a spectrum material: its analysis' partial amplitudes (negative and
/// non-finite as 0) for the first min(count, 512) partials, divided by the largest; all 0 without
/// a material or analysis. `count` receives that number of partials (0: no limit).
std::array<float, 512> harmonic_spectrum_table(const Material* material, std::uint16_t& count);
/// Any: 10^(t log2(h) / 20) through the portable maths; h = 0 takes log2 as -1074.
float harmonic_tilt_gain(std::uint16_t h, float tilt) noexcept;
/// RT: harmonic_tilt_gain of harmonics 1 to count (at most 512) into out, their series side by side.
void harmonic_tilt_gains(float tilt, std::size_t count, float* out) noexcept;
/// RT: how many of `count` partials of a tone at F Hz lie below nyq: the first j with !((j + 1) F < nyq).
std::uint32_t harmonic_audible(double F, double nyq, std::uint32_t count) noexcept;
/// RT: one sample's sum of partials 0..L-1 at `phase` (turns): each amp[j] times the 4097-entry sine
/// table read at phase (j + 1) + start[j], wrapped, added in partial order.
double harmonic_partial_sum(const float* amp, const float* start, const float* sine, double phase,
                            std::uint32_t L) noexcept;
/// RT: sums[i] = harmonic_partial_sum(amp, start, sine, phases[i], counts[i]) for n samples, on the
/// kernels in use (the wide one runs four samples' sums side by side), the same bits.
void harmonic_partial_sums_in_use(const float* amp, const float* start, const float* sine, const double* phases,
                                  const std::uint32_t* counts, std::size_t n, double* sums) noexcept;

/// The harmonic engine (kind 5).
class HarmonicEngine final : public SoundEngine {
 public:
  /// CT: table A from the slot's partial table; table B from the spectrum material's analysis (zero
  /// without one), whose partial count also limits the partials played.
  HarmonicEngine(std::uint32_t tag, const CurveMap& curves, std::uint8_t part, std::uint8_t slot, float rate,
                 const Material* spectrum = nullptr);
  std::uint8_t kind() const noexcept override { return 5; }
  std::uint32_t tail_word() const noexcept override { return tag_; }
  void reset_voice(std::uint32_t v, const NoteStart& note) noexcept override;
  void release_voice(std::uint32_t) noexcept override {}
  void renew() noexcept override;
  void process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
               float* out, std::size_t n) noexcept override;
  float cost(const EngineParams& settings, std::uint8_t quality) const noexcept override;

 private:
  PitchMemo pitch_memos_[8];  ///< per voice
  struct Cache {
    float morph = std::numeric_limits<float>::quiet_NaN(), parity = 0, tilt = 0;  // NaN: first block builds
    std::uint16_t count = 0, nyquist = 0;
  };
  std::uint16_t partial_count(const HarmonicParams& p, std::uint8_t quality) const noexcept;

  double rate_;
  std::array<float, 512> table_a_{}, table_b_{}, start_phase_{};
  std::uint16_t table_count_ = 0;  // partials of the spectrum (0: no limit)
  float amps_[8][512] = {};
  Cache cache_[8];
  double phase_[8] = {};
  std::uint8_t started_[8] = {};
  const float* sine_;
  std::uint32_t tag_;
  std::uint8_t slot_;
};

/// CT: the boxed harmonic engine. It copies what it plays of the spectrum material (table B and its
/// partial count) and lets the reference go; nothing of the config changes it (its 512 partials and
/// 8 voices are its own).
std::unique_ptr<SoundEngine> harmonic_engine_box(std::uint32_t tag, const EngineConfig& config, MaterialHandle material,
                                                 const CurveMap& curves, std::uint8_t part, std::uint8_t slot,
                                                 float rate);

}  // namespace vesk::helvix
