#pragma once
// Control laws the voices share: control tapers, the cutoff law (20 Hz .. 16 kHz), the exponential
// knob curve, the filter-sweep bypass test and the two-layer keyboards' layer assignment.

#include <cstdint>

#include "engine/dsp/control_correction.h"

namespace vesk::engine {

/// Taper laws: 0 linear, 1 audio, 2 reverse audio, 255 none.
enum TaperLaw : std::uint8_t { kTaperLinear = 0, kTaperAudio = 1, kTaperReverseAudio = 2, kTaperNone = 255 };

/// RT: the law applied to a position clamped to 0..1 (NaN and infinities read as 0).
double apply_taper(std::uint8_t kind, double value) noexcept;
/// RT: a control's taper law (TaperLaw: 0 linear, 1 audio, 2 reverse audio, 255 none) applied to a
/// value; with no taper the value is kept as it is (unclamped).
double apply_control_taper(std::uint8_t taper, double x) noexcept;

/// RT: v' = clamp((v × scale + offset) × health, 0, 1).
double apply_correction(const ControlCorrection& c, double v) noexcept;

/// RT: the cutoff law on a raw "cutoff" value: optional taper (255 skips it), optional
/// correction, then 20 × 800^clamp(x, 0, 1) Hz.
double cutoff_law_hz(double x, std::uint8_t taper, const ControlCorrection* correction) noexcept;

/// RT: (e^(3.47·clamp(x, 0, 1)) − 1) / 31.136742 in f32: 0 at 0, 1 at 1 (NaN reads as 0).
float engine_exp_curve(float x) noexcept;

/// A filter sweep's settings as the bypass test reads them.
struct SweepSettings {
  std::uint64_t count = 0;
  double centre_hz = 0.0;
  double span_octaves = 0.0;
  double amount_a = 0.0;
  double amount_b = 0.0;
};

/// RT: true when the sweep cannot change the sound: no count, every band edge at or above 18 kHz
/// and both amounts 0.
bool engine_sweep_bypassed(const SweepSettings& sweep, double sample_rate) noexcept;

/// The two-layer keyboards' layer settings.
struct LayerAssignmentSettings {
  std::uint8_t mode = 0;          ///< 2: three-way key mode; else bit 0 = split switch on
  std::uint8_t layer_switch = 0;  ///< bit 0 = layers switch on
  std::uint64_t key_mode = 0;     ///< 0 whole, 1 split, 2 layered (mode 2 only)
  double split_point = 60.0;      ///< note number; a note on it belongs to the upper side
};

/// One or two layer indices, in sounding order.
struct LayerList {
  std::uint8_t layer[2] = {0, 0};
  std::uint8_t count = 0;
};

/// RT: the layers a note sounds on.
LayerList durvel_layer_assignment(const LayerAssignmentSettings& s, double note) noexcept;

}  // namespace vesk::engine
