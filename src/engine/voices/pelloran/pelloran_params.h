#pragma once
// The Pelloran's controls: a six-operator frequency-modulation voice's global and per-operator
// controls read into one record per call, and the number of voices the manual lets sound at once.

#include <array>
#include <cstdint>

#include <span>

#include "engine/controls/control_spec.h"
#include "engine/controls/stated_quantities.h"

namespace vesk::engine {

struct IrInstance;

/// One operator's controls.
struct PelloranOperator {
  std::array<double, 4> rates{};   ///< envelope rates, 0..99
  std::array<double, 4> levels{};  ///< envelope levels, 0..99
  double ratio = 0.0;              ///< frequency as a multiple of the voice's
  double detune = 0.0;             ///< steps of 2 cents, rounded
  double level = 0.0;              ///< output level 0..99
  double vel = 0.0;                ///< velocity sensitivity 0..7
  double ks_break = 0.0;           ///< key-scaling break point, 0 standing for note 21
  double ks_depth = 0.0;           ///< positive scales above the break, negative below
  double ks_rate = 0.0;            ///< envelope rate scaling by key
  double ams = 0.0;                ///< amplitude-modulation sensitivity 0..3
  bool on = false;
  bool ks_curve = false;           ///< the squared key-scaling curve
};

/// The Pelloran's controls for one call.
struct PelloranParams {
  std::array<double, 4> peg_rates{};
  std::array<double, 4> peg_levels{};  ///< 50 is no pitch shift
  std::uint64_t algorithm = 1;         ///< 1..32
  double feedback = 0.0;               ///< 0..7
  double volume = 0.0;                 ///< dB
  double master_tune = 0.0;            ///< cents
  double transpose = 0.0;              ///< semitones
  double glide_time = 0.0;             ///< seconds
  double bend = 0.0, bend_range = 0.0, mod = 0.0;
  std::uint64_t lfo_wave = 0;          ///< 0..5
  double lfo_speed = 0.0, lfo_delay = 0.0, lfo_pmd = 0.0, lfo_amd = 0.0;
  double pms = 0.0;
  double modw_range = 0.0;
  std::array<PelloranOperator, 6> operators{};
  bool mono = false, lfo_sync = false, osc_sync = false, modw_pitch = false, modw_amp = false, modw_bias = false;
};

/// The Pelloran's keys, resolved when the engine is built, and its voice count.
struct PelloranKeys {
  struct OperatorKeys {
    std::array<ControlIndex, 4> rates, levels;
    ControlIndex ratio, detune, level, vel, ks_break, ks_depth, ks_rate, ams, on, ks_curve;
  };
  std::array<ControlIndex, 4> peg_rates, peg_levels;
  ControlIndex algorithm, feedback, volume, master_tune, transpose, mono, glide_time, bend, bend_range, mod, lfo_wave,
      lfo_speed, lfo_delay, lfo_pmd, lfo_amd, lfo_sync, pms, osc_sync, modw_range, modw_pitch, modw_amp, modw_bias;
  std::array<OperatorKeys, 6> operators;
  std::uint64_t voice_count = 16;
  double volume_floor = -44.0;  ///< the volume control's minimum (−44 without the control)
};

/// CT: the voices that may sound at once: the manual's count of simultaneous sounds held to 1..32,
/// or 16 when it states none.
std::uint64_t pelloran_voice_count(std::span<const StatedQuantity> quantities);

/// CT: the keys of an instance and its voice count: the manual's count of simultaneous sounds held to
/// 1..32, or 16 when it states none.
PelloranKeys pelloran_keys(const IrInstance& instance);
/// RT: the controls under these values.
PelloranParams pelloran_read_controls(const PelloranKeys& keys, const double* values) noexcept;
/// RT: one operator's controls (n = 1..6).
PelloranOperator pelloran_read_operator(const PelloranKeys& keys, const double* values, int n) noexcept;

}  // namespace vesk::engine
