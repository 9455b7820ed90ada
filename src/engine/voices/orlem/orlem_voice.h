#pragma once
// The Orlem's voice on a generic voice record: three oscillators, noise and a ring modulator whose
// signals meet sixteen destinations in a 16 × 16 patch matrix at four strengths, beside fixed paths:
// the mixer into the filter, the filter into the trapezoid-shaped amplifier, an output low-pass, a
// panner and a stereo tank reverb. The matrix reads each source one sample late.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/dsp/comb_allpass.h"
#include "engine/generic/voice_record.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

inline constexpr std::size_t kOrlemPins = 16;

/// The Orlem's controls, resolved in the design's table.
struct OrlemKeys {
  std::array<std::array<ControlIndex, kOrlemPins>, kOrlemPins> pins;  ///< [source][destination]
  std::array<ControlIndex, 6> mix;  ///< osc1 sine, ramp, pulse; osc2 sine, ramp, pulse
  ControlIndex osc1_freq, osc2_freq, osc1_range, osc2_range, osc3_range, osc3_rate, osc3_shape, osc3_level;
  ControlIndex osc2_shape, osc1_sym, osc2_sym, noise_amount, noise_colour, ring_level, stick_x, stick_y;
  ControlIndex stick_range1, stick_range2, vcf_level, volume, out_filter, rev_level, rev_mix, in_level1, in_level2;
  ControlIndex out_centre, attack, env_on, env_off, env_trig, decay, ext_patch, tuning;
  ShapedKey width, cutoff, resonance, env_mod;
  bool has_oscillator = true;
};

/// A spring-reverb tank: four combs into two all-passes.
using OrlemTank = CombAllPassBank<double>;

/// The Orlem's state of one generic voice record.
struct OrlemVoiceState final : VoiceModelState {
  OrlemTank tank_l, tank_r;
  double env_level = 0.0, env_timer = 0.0;
  std::uint8_t env_stage = 1;     ///< 0 idle, 1 attack, 2 on, 3 decay, 4 off
  std::array<double, 3> osc_phase{};
  double red_noise = 0.0, out_lp = 0.0;
  std::array<double, kOrlemPins> sources{};
  double last_l = 0.0, last_r = 0.0;
  bool gate_was = true;
  bool restart = false;           ///< the step player struck the voice again

  /// CT: the tanks sized for a rate (room for nothing longer).
  explicit OrlemVoiceState(double rate);
  /// OFF: the tanks sized again for a new rate (allocates), silent: a note sizes its lines within that
  /// room, so tanks kept from a lower rate would leave them short.
  void rate_set(double rate) override;
  /// RT: a new note: every line silent at the rate's lengths (within their room), the shaper in attack.
  void start(double note, double rate) noexcept override;
  /// RT: the step player struck the voice again: the shaper restarts at the next block.
  void restruck() noexcept override { restart = true; }
};

/// CT: the keys in the instance's table.
OrlemKeys orlem_keys(const IrInstance& instance);
/// Any: the key of the connection from a source to a destination ("pm" and two digits each).
std::string_view orlem_matrix_key(std::uint32_t source, std::uint32_t destination);
/// Any: a connection's weight from its control value: 1 to 4 (truncated) give 0.25 to 1, others 0.
double orlem_pin_weight(double value) noexcept;
/// Any: the sources with non-finite values at 0 and every value held to −4..4.
std::array<double, kOrlemPins> orlem_sanitise_sources(const std::array<double, kOrlemPins>& sources) noexcept;
/// RT: one sample through a tank.
double orlem_tank_step(OrlemTank& tank, double input) noexcept;
/// CT: why the voice is silent, or none.
std::optional<std::string> orlem_silence_note(const IrInstance& instance, const OrlemKeys& keys, const double* values);
/// RT: renders the voice: its two channels averaged into `out`; a record without Orlem state is silent.
void orlem_render_voice(const OrlemKeys& keys, const double* values, const VoiceAgeing& ageing, VoiceRecord& voice,
                        std::span<float> out) noexcept;

}  // namespace vesk::engine
