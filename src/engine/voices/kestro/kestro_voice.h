#pragma once
// One Kestro voice: four wavetable oscillators cross-faded by a smoothed x/y position that a five-point
// vector envelope, the LFO and the panel move, a four-pole ladder low-pass with its envelope, an
// amplifier envelope, and a pan by the voice's slot. Also the controls every entry reads, resolved to
// their places once, and the vector envelope's step.

#include <array>
#include <cstdint>
#include <span>

#include "engine/controls/control_spec.h"
#include "engine/dsp/ladder_filter.h"
#include "engine/generic/envelope.h"
#include "engine/voices/kestro/kestro_part_readers.h"
#include "engine/voices/kestro/kestro_waves.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

/// The Kestro's controls, resolved in the design's table.
struct KestroKeys {
  std::array<KestroOscillatorKeys, 4> osc;
  AdsrKeys feg, aeg;
  ControlIndex vec_x, vec_y, vcf_cut, vcf_res, vcf_env, vcf_key, volume, bend, bend_range, mod, tuning;
  std::array<ControlIndex, 5> venv_x, venv_y;
  ControlIndex venv_rate, venv_depth, venv_dir, venv_mode, venv_loop, venv_hold;
  ControlIndex lfo_wave, lfo_rate, lfo_depth, lfo_delay, lfo_pitch, lfo_filter, lfo_vec, chorus_on, voice_mode;
};

/// The vector envelope's five points and motion.
struct KestroVectorParams {
  std::array<double, 5> x{}, y{};  ///< P1..P5, 0..1 each; they sit at t = 0, 0.2, 0.45, 0.7, 0.95
  double rate = 0.001;             ///< seconds a unit of t takes, at least 0.001
  double depth = 0.0;              ///< 0..1
  std::uint64_t direction = 0;     ///< 0 forward, 1 backward, 2 alternate
  std::uint64_t mode = 0;          ///< 0 one per voice, 1 one for all restarted on a key on silence, 2 one for all
  bool loop = false, hold = false;
};

/// The controls of one entry call.
struct KestroParams {
  std::array<KestroOscillator, 4> osc;
  Adsr feg, aeg;
  double vec_x = 0.0, vec_y = 0.0;
  double vcf_cut = 0.0, vcf_res = 0.0, vcf_env = 0.0, vcf_key = 0.0;
  double volume = 0.0, bend = 0.0, bend_range = 0.0, mod = 0.0, tuning = 0.0;
  KestroVectorParams vector;
  std::uint64_t lfo_wave = 0;
  double lfo_rate = 0.0, lfo_depth = 0.0, lfo_delay = 0.0;
  bool lfo_pitch = false, lfo_filter = false, lfo_vec = false, chorus_on = false, mono = false;
};

/// A vector envelope's position: t along the five points, its direction and whether it was let go.
struct KestroVector {
  double t = 0.0;
  double direction = 1.0;
  bool released = false;
};

/// One sounding note.
struct KestroVoice {
  Envelope filter_env, amp_env;
  KestroVector vector;             ///< the voice's own vector envelope (vector mode 0)
  double note = 0.0;
  std::uint64_t serial = 0;
  std::uint64_t slot = 0;          ///< its pan position
  double rate = 44100.0;
  std::uint64_t samples = 0;       ///< samples since the start
  std::array<double, 4> phase{};   ///< oscillators a, b, c, d in cycles
  double lfo_phase = 0.0;
  double r1 = 0.0, r2 = 0.0;       ///< the random LFO's pair, −1..1
  double x = 0.0, y = 0.0;         ///< the smoothed position
  LadderState ladder;
  double amp_level = 0.0;
  std::array<double, 4> weight{};  ///< the corners' weights of the position
  std::uint32_t generator = 0;
  bool gate = true;
};

/// CT: the keys in the design's table.
KestroKeys kestro_keys(const ControlTable& table);
/// RT: the controls under these values.
KestroParams kestro_read_controls(const KestroKeys& keys, const double* values) noexcept;

/// RT: one step of a vector envelope by `step` (1 / (rate × seconds)); returns its (x, y) point.
std::pair<double, double> kestro_vector_step(KestroVector& v, const KestroVectorParams& p, double step) noexcept;

/// RT: a new gated voice: envelopes from the controls, the smoothed position and weights from the
/// panel's, its random pair seeded from the note and serial.
KestroVoice kestro_voice_new(const KestroParams& p, double note, std::uint64_t serial, std::uint64_t slot,
                             double rate) noexcept;

/// The pan gains of a slot among `limit` voices.
struct KestroPan {
  double left = 1.0, right = 1.0;
};
/// Any: n = max(limit, 2); p = −0.7 + 1.4 × min(slot / (n − 1), 1); θ = π/4 (1 + p); √2 cos θ, √2 sin θ.
KestroPan kestro_pan(std::uint64_t slot, std::uint64_t limit) noexcept;

/// RT: adds one voice into both buffers (as long as each other) and advances it; `path` holds the
/// shared vector envelope's points (x then y, one per frame) or is empty for the voice's own.
void kestro_render_voice(KestroVoice& v, const KestroParams& p, const std::array<const KestroWaveSet*, 4>& waves,
                         std::span<const double> path_x, std::span<const double> path_y, std::span<float> left,
                         std::span<float> right, KestroPan pan) noexcept;

}  // namespace vesk::engine
