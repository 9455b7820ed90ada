#pragma once
// The controls the engine's own voices read (generic voice, note allocation, glide, sequencer), each
// resolved once from the design's control table to a dense index, with its taper, so the audio path
// reads published values by index and never looks up a key.

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "engine/controls/control_spec.h"
#include "engine/dsp/ageing_figures.h"
#include "engine/dsp/control_correction.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

/// Keys the engine's own voices read.
enum class GenericKey : std::uint8_t {
  Tuning, PitchBend, Octave, WaveformPosition, Width, Cutoff, Resonance, Volume, EnvMod, Accent, FilterMode,
  LfoRate, LfoDepth, LfoDelay, LfoDestination,
  Attack, Decay, Sustain, Release, GatePulseWidth,
  Envelope2Attack, Envelope2Decay, Envelope2Sustain, Envelope2Release,
  FilterAttack, FilterDecay, FilterSustain, FilterRelease,
  Glide, Porta, GlideLegato, Voices, Solo, ArticulatorMode, VoiceMode, Hold, Legato,
  Tempo, StepsPerMeasure, ReferencePitch,
  SeqTempo, SeqClick, SeqPlay, SeqRec, SeqDub, SeqLoop, SeqTrack, SeqReturn, SeqUndo, SeqMerge, SeqRun,
  TapeRecord, TapeLoop, TapeShift, TapeClear, TapeUndo,
  Count
};
inline constexpr std::size_t kGenericKeyCount = static_cast<std::size_t>(GenericKey::Count);

/// Any: the control key of a GenericKey ("tuning", "pitch_bend", ...).
std::string_view generic_key_text(GenericKey k) noexcept;

/// Model tags of the design that the engine's own voices test.
struct GenericTags {
  bool oscillator = false;
  bool filter = false;
  bool envelope = false;
  bool amplifier = false;
  bool lfo = false;
  bool sequencer = false;
  bool varnik = false;   ///< velocity scale 100/127
  bool mosvar = false;   ///< legato retarget in mono mode
  bool morvah = false;   ///< the voice-mode switch
  bool amp_on_envelope2 = false;  ///< second-oscillator designs whose amplifier follows envelope2
};

/// The ageing figures a voice applies (from the design's module classifier) and its control trims.
struct VoiceAgeing : AgeingFigures {
  const ControlCorrections* trims = nullptr;  ///< control key → correction; may be null
};

/// RT: the ageing's slow pitch wander at sample n: 2^(depth × sin(2π × rate × n / sample rate) / 1200),
/// 1 without wander.
inline double ageing_wander_factor(const VoiceAgeing& a, double n, double sample_rate) noexcept {
  if (!(a.wander_depth_cents > 0.0)) return 1.0;
  return std::exp2(a.wander_depth_cents * std::sin(dsp::kTwoPi * a.wander_rate_hz * n / sample_rate) / 1200.0);
}
/// RT: the output drops out at sample n: the dropout length is above 0 and fmod(n / rate, period)
/// is below it.
inline bool ageing_dropout(const VoiceAgeing& a, double n, double sample_rate) noexcept {
  return a.dropout_length_s > 0.0 && std::fmod(n / sample_rate, a.dropout_period_s) < a.dropout_length_s;
}

/// RT: the amplifier with its ageing: gain × x, plus the bleed × x that passes a closed amplifier.
inline double ageing_amplified(double x, double gain, const VoiceAgeing& a) noexcept {
  const double y = gain * x;
  return a.vca_bleed > 0.0 ? y + x * a.vca_bleed : y;
}

/// RT: a voice's output sample: held to −1..1, a NaN (a broken control) silenced rather than passed on.
inline float voice_output_sample(double y) noexcept {
  return std::isnan(y) ? 0.0f : static_cast<float>(dsp::clamp_tolerant(y, -1.0, 1.0));
}

/// The resolved controls of one design, built on the control side.
class GenericDesign {
 public:
  GenericDesign() = default;
  /// CT: resolves every key against the table; `taper_of` gives a key's taper byte (255: none).
  GenericDesign(const ControlTable& table, GenericTags tags, FunctionRef<std::uint8_t(std::string_view)> taper_of);

  /// Any: the design's tags.
  const GenericTags& tags() const noexcept { return tags_; }
  /// Any: whether the control table has this control.
  bool has(GenericKey k) const noexcept { return present_[idx(k)]; }
  /// Any: its dense index (the "no control" index when absent).
  ControlIndex index(GenericKey k) const noexcept { return index_[idx(k)]; }
  /// Any: its taper byte.
  std::uint8_t taper(GenericKey k) const noexcept { return taper_[idx(k)]; }
  /// Any: the LFO destination (0 off, 1 cutoff, 2 pitch) of a position index of "lfo_destination".
  std::uint8_t lfo_destination_at(std::uint64_t index) const noexcept;
  /// Any: the correction for a key, or null.
  static const ControlCorrection* correction(const VoiceAgeing& ageing, GenericKey k) noexcept;

 private:
  static std::size_t idx(GenericKey k) noexcept { return static_cast<std::size_t>(k); }
  GenericTags tags_;
  std::array<ControlIndex, kGenericKeyCount> index_{};
  std::array<std::uint8_t, kGenericKeyCount> taper_{};
  std::array<bool, kGenericKeyCount> present_{};
  std::vector<std::uint8_t> lfo_destinations_;  // one per position name; past the names: 2
};

/// One call's control values: resolved values (by dense index) read through a design.
class GenericReads {
 public:
  /// RT: `values` is a published array of the design's table (size()+1 values).
  GenericReads(const GenericDesign& design, const double* values, const VoiceAgeing& ageing) noexcept
      : design_(&design), values_(values), ageing_(&ageing) {}

  /// RT: the control's value (0.0 when the design has no such control).
  double value(GenericKey k) const noexcept { return values_[design_->index(k).value]; }
  /// RT: whether the design has the control.
  bool has(GenericKey k) const noexcept { return design_->has(k); }
  /// RT: the value through the key's taper (no taper: the raw value).
  double tapered(GenericKey k) const noexcept;
  /// RT: tapered, then the ageing correction of the key when there is one.
  double aged(GenericKey k) const noexcept;
  /// RT: the design.
  const GenericDesign& design() const noexcept { return *design_; }
  /// RT: the ageing figures.
  const VoiceAgeing& ageing() const noexcept { return *ageing_; }
  /// RT: the published values by dense index of the design's table (size()+1, the last 0.0), for
  /// the voice models that resolve keys of their own.
  const double* values() const noexcept { return values_; }

 private:
  const GenericDesign* design_;
  const double* values_;
  const VoiceAgeing* ageing_;
};

/// RT: 1 without "voices"; 1 with "solo" ≥ 0.5; else max(round(voices), 1).
std::uint64_t generic_voice_count(const GenericReads& r) noexcept;
/// RT: without "glide_legato" true; else (value ≥ 0.5) ? previous voice held : true.
bool generic_glide_legato(const GenericReads& r, bool previous_held) noexcept;
/// RT: with "articulator_mode", true when its value rounded is 0 or below.
bool generic_articulator_mode(const GenericReads& r) noexcept;
/// RT: the Morvah design's voice-mode switch at 2 or more.
bool generic_voice_mode(const GenericReads& r) noexcept;

}  // namespace vesk::engine
