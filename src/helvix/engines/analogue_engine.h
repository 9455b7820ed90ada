#pragma once
// The analogue engine: Single (triangle-saw-square-narrow morph), DCO (saw/pulse with a locked
// sub of six shapes) and Multisaw (seven detuned saws), on the band-limited oscillator core.

#include <memory>

#include "helvix/engines/band_limited_osc.h"
#include "helvix/engines/sound_engine.h"

namespace vesk::helvix {

/// One unison voice of the analogue engine.
struct AnalogueVoice {
  float shape_start[2] = {}, shape_reached[2] = {};  ///< carried shape amounts
  BlepRing ring;                                     ///< corrections of all oscillators
  double sub_prev = 0.0;                             ///< DCO sub phase of the previous sample
  float sub_delayed[8] = {};                         ///< DCO sub naive values lining up with corrections
  std::uint32_t sub_head = 0;                        ///< oldest entry of sub_delayed
  float wave_start = 0.0f, wave_reached = 0.0f;      ///< wave ramp
  float pw_start = 0.5f, pw_reached = 0.5f;          ///< pulse width ramp
  float sub_start = 0.0f, sub_reached = 0.0f;        ///< sub level ramp
  OscPhase osc[7];                                   ///< oscillator phases
  float drift = 0.0f;                                ///< -1..1, drawn at reset
  std::uint8_t started = 0;                          ///< set by the first reset
  std::uint8_t first_block = 0;                      ///< set by every reset
};

/// The analogue engine (kind 0).
class AnalogueEngine final : public SoundEngine {
 public:
  /// CT: an engine at a rate (at least 1); builds the shared step tables if needed.
  AnalogueEngine(std::uint32_t tag, std::uint8_t part, std::uint8_t slot, float rate);
  std::uint8_t kind() const noexcept override { return 0; }
  std::uint32_t tail_word() const noexcept override { return tag_; }
  void reset_voice(std::uint32_t v, const NoteStart& note) noexcept override;
  void release_voice(std::uint32_t) noexcept override {}
  void process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
               float* out, std::size_t n) noexcept override;
  void renew() noexcept override;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  void process_wide(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                    float* out, std::size_t n) noexcept override;
#endif
  float cost(const EngineParams& settings, std::uint8_t quality) const noexcept override;

  /// Any: the multisaw ratios for the detune last seen.
  const double* multisaw_ratios() const noexcept { return ratios_; }
  /// Any: a voice's state (tests).
  const AnalogueVoice& voice(std::uint32_t v) const noexcept { return voices_[engine_voice_index(v)]; }

 private:
  PitchMemo pitch_memos_[8];  ///< per voice
  void set_detune(float cents) noexcept;
  // process's work and its builds for the portable instructions and the wide kernels (each out of
  // line, so that process, which picks one, saves and restores no registers of theirs).
  template <bool kWide>
  void process_body(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                    float* out, std::size_t n) noexcept;
  void process_portable(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
                        float* out, std::size_t n) noexcept;

  double rate_;
  double ratios_[7] = {};
  const BlepTables* table_;
  AnalogueVoice voices_[8];
  std::uint32_t tag_;
  float detune_ = 15.0f;
  std::uint8_t part_, slot_;
};

/// CT: the boxed analogue engine.
std::unique_ptr<SoundEngine> analogue_engine_new(std::uint32_t tag, std::uint8_t part, std::uint8_t slot,
                                                 float rate);

}  // namespace vesk::helvix
