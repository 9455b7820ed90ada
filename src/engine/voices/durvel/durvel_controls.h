#pragma once
// The Durvel family's controls: four two-layer keyboard designs (Durvel, Yavrik, Tassik, Parsek)
// share one voice engine, and these readers turn each design's named controls into one layer's
// sound (`DurvelLayer`) and the instrument's playing settings (`DurvelPerformance`). The keys are
// resolved once, when the engine is built (`DurvelKeys`); every read takes the values afresh.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/controls/control_spec.h"
#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/control_laws.h"
#include "engine/model/manual_model.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

/// The four designs of the family.
enum class DurvelDesign : std::uint8_t { Durvel, Yavrik, Tassik, Parsek };

/// CT: the design by its model tags, asked in the order "parsek", "yavrik", "tassik"; else Durvel.
DurvelDesign durvel_design(const IrInstance& instance);

/// One oscillator of a layer.
struct DurvelOscillator {
  double pulse_width = 0.5;       ///< share of the cycle the pulse is high, 0.05..0.95
  double pwm_depth = 0.0;         ///< how far the width source swings the width: 0.45 of the cycle at 1
  std::uint64_t wave = 1;         ///< 0 triangle, 1 saw, 2 pulse of `pulse_width`, 3 square
  double tune_cents = 0.0;        ///< pitch offset (oscillator 2: its fine tune against oscillator 1)
  std::uint64_t pw_source = 0;    ///< 0 the width alone, 1 the LFO, 2 the pitch-modulation envelope
  std::int32_t range = 1;         ///< footage index r: pitch factor 2^(r − 1), r − 1 held to −1..2
  std::optional<OscillatorSwitches> switches;  ///< saw and pulse switches, replacing `wave`
};

/// One envelope of a layer.
struct DurvelEnvelope {
  double attack_s = 0.0;
  double decay_s = 0.0;           ///< time for the distance to the sustain to fall to a tenth
  double sustain = 0.0;
  double release_s = 0.0;         ///< time to fall to a tenth after the key goes up
  double key_follow = 0.0;        ///< 0, 0.5 or 1: times scale by 2^(−key_follow × (note − 60) / 12)
  bool inverted = false;          ///< swings down instead of up
  bool legato = false;            ///< a key over a held one does not restart it
};

/// The shapes an LFO of Yavrik mixes (the mean of those on).
struct DurvelLfoShapes {
  bool sine = false, square = false, sample_hold = false;
};

/// One layer's sound.
struct DurvelLayer {
  DurvelOscillator osc1, osc2;
  double lfo_rate_hz = 0.0;
  double lfo_delay_s = 0.0;
  std::uint64_t lfo_wave = 0;     ///< 0 triangle, 1 saw, 2 square, 3 random
  double lfo_pitch_depth = 0.0;   ///< two semitones either way at 1
  double env_pitch_depth = 0.0;   ///< twelve semitones at 1
  std::uint64_t pitch_env_source = 0;
  double cross_mod = 0.0;         ///< two octaves either way at 1
  double mix_osc1 = 0.0, mix_osc2 = 0.0, mix_noise = 0.0;
  double hpf_cutoff_hz = 20.0;
  double vcf_cutoff_hz = 0.0;
  double vcf_resonance = 0.0;
  double vcf_env_depth = 0.0;     ///< five octaves at 1
  double vcf_key_follow = 0.0;    ///< octaves of cutoff per octave of key around middle C
  double vcf_lfo_depth = 0.0;     ///< two octaves either way at 1
  std::uint64_t vcf_env_source = 0;
  double vca_level = 1.0;
  double vca_lfo_depth = 0.0;
  std::uint64_t vca_env_source = 0;
  std::uint64_t sub_octaves = 0;  ///< 0 off, 1 or 2 octaves below oscillator 1
  DurvelEnvelope env1, env2;
  std::optional<DurvelLfoShapes> lfo_shapes;
  bool lfo_key_trigger = false;
  bool pitch_mod_osc1 = false, pitch_mod_osc2 = false;
  bool pitch_env_inverted = false;
  bool osc2_sync = false;
  bool osc2_key_track = true;     ///< off: oscillator 2 sounds at middle C's pitch whatever the key
  bool osc2_low = false;          ///< oscillator 2 six octaves down
  bool pink_noise = false;
  bool mixer_drive = false;
  bool hpf_12db = false;
  bool hpf_on = false;
  bool vcf_four_pole = false;
  bool vcf_env_inverted = false;
  bool resonance_free = false;
  bool vca_gate_mode = false;
};

/// Tassik's two keyboard switches.
struct DurvelZoneSwitches {
  bool zones = false;  ///< lower layer below the zone point, upper at and above
  bool layer = false;  ///< the lower layer joins the upper one
};

/// The instrument's playing settings.
struct DurvelPerformance {
  std::uint64_t key_mode = 0;       ///< 0 whole, 1 zones, 2 dual
  double zone_point = 60.0;         ///< note where the upper zone begins
  std::uint64_t voice_assign = 0;   ///< 0 poly 1, 1 poly 2, 2 unison, 3 solo
  std::uint64_t note_priority = 0;  ///< 0 last, 1 lowest, 2 highest
  double glide_time_s = 0.0;
  double arp_tempo_bpm = 120.0;
  std::uint64_t arp_direction = 0;  ///< 0 up, 1 down, 2 up and down, 3 random
  std::uint64_t arp_step = 1;       ///< 0 an eighth, 1 a sixteenth, 2 a thirty-second
  std::uint64_t arp_range = 0;      ///< octaves walked, minus one
  double bend_pitch_depth = 0.0;    ///< semitones at full bend
  double bend_filter_depth = 0.0;   ///< two octaves at 1
  double bend = 0.0;
  double tuning_cents = 0.0;
  double volume = 0.0;              ///< the render's gain is twice this
  double mod_wheel = 0.0;
  std::uint64_t voice_count = 8;
  std::uint64_t voices_per_layer = 4;
  double layer_mix = 1.0;           ///< the upper layer's level while both layers sound a key
  double unison_spread_cents = 12.0;
  std::optional<DurvelZoneSwitches> zone_switches;  ///< Tassik's switches, in place of `key_mode`
  bool glide_on = false;
  bool glide_legato = false;
  bool hold = false;
  bool arp_on = false;
  bool arp_latch = false;
};

/// Tassik's figures from the manual model's stated values.
struct TassikFigures {
  std::uint64_t voice_count = 6;
  bool voice_count_found = false;
  double unison_spread_cents = 0.0;
  bool unison_spread_found = false;
  double attenuator_step_db = 2.0;
};

/// CT: the voice count: the first stated value named "voice count" (case ignored) whose number is at
/// least 2, rounded and held to 2..12; else 6, not found.
std::pair<std::uint64_t, bool> tassik_voice_count(std::span<const ModelValue> values);
/// CT: the unison spread: the first stated value named "Poly-to-Unison note difference", when its
/// number is at least 0; else 0, not found.
std::pair<double, bool> tassik_unison_spread(std::span<const ModelValue> values);
/// CT: the attenuator step: (high − low) / (count − 1) dB from "VCA attenuator range" ("low ~ high")
/// and "VCA attenuator step count", when all three read, the count is at least 2 and high > low; else 2.
double tassik_attenuator_step(std::span<const ModelValue> values);
/// CT: the three figures.
TassikFigures tassik_figures(std::span<const ModelValue> values);

/// The family's keys, resolved once in the design's table, with the design and Tassik's figures.
struct DurvelKeys {
  static constexpr std::size_t kLayerKeys = 147;
  static constexpr std::size_t kPerformanceKeys = 31;
  DurvelDesign design = DurvelDesign::Durvel;
  std::array<std::array<ControlIndex, kLayerKeys>, 2> layer{};  ///< "upper." and "lower." keys (Parsek: unprefixed)
  std::array<ControlIndex, kPerformanceKeys> performance{};
  ShapedKey cutoff, resonance, env_mod;                        ///< Parsek's shaped keys
  TassikFigures tassik;
};

/// CT: the keys of the instance's design.
DurvelKeys durvel_keys(const IrInstance& instance);

/// RT: one layer's sound (0 upper, 1 lower; Parsek has one layer and ignores the index).
DurvelLayer durvel_read_layers(const DurvelKeys& keys, std::uint8_t layer, const double* values) noexcept;
/// RT: the playing settings.
DurvelPerformance durvel_read_performance(const DurvelKeys& keys, const double* values) noexcept;
/// RT: the layers a note sounds (0 upper, 1 lower), in sounding order.
LayerList durvel_trigger_flags(const DurvelPerformance& performance, double note) noexcept;

}  // namespace vesk::engine
