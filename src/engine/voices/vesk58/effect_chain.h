#pragma once
// The Vesk58's own master section: distortion, spring and tape-echo sends fed by the parts' send
// levels, then a master state-variable filter with its own envelope and LFO over the whole mix.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/voices/vesk58/fx_circuits.h"
#include "engine/voices/vesk58/settings.h"
#include "engine/voices/vesk58/spring_tank.h"

namespace vesk::engine::vesk58 {

/// A stereo span of one block inside the prepared buffers.
struct StereoBus {
  float* left = nullptr;
  float* right = nullptr;
};
/// The four part channels of a block: part a left/right, part b left/right.
struct PartChannels {
  const float* a_left;
  const float* a_right;
  const float* b_left;
  const float* b_right;
};

/// The effect chain's block buffers (dry bus, three send buses, output), sized when prepared.
struct Vesk58FxBuffers {
  std::size_t frames = 0;
  std::vector<float> storage;  // 12 x frames
  /// RT: the dry bus, the send buses 0..2, the output and the auxiliary bus (views of `storage`).
  StereoBus dry() noexcept { return bus(0); }
  StereoBus send(int n) noexcept { return bus(1 + n); }
  StereoBus out() noexcept { return bus(4); }
  StereoBus aux() noexcept { return bus(5); }
  /// CT: room for blocks of up to `frames`.
  void resize(std::size_t max_frames) {
    frames = max_frames;
    storage.assign(12 * max_frames, 0.0f);
  }

 private:
  StereoBus bus(int i) noexcept {
    float* base = storage.data() + static_cast<std::size_t>(2 * i) * frames;
    return {base, base + frames};
  }
};

/// The master filter's envelope, LFO and integrators.
struct MasterFilterState {
  double env = 0;
  std::uint8_t stage = 0;  ///< 0 idle, 1 attack, 2 decay-sustain, 3 release
  double lfo_phase = 0;
  double sh_value = 0;
  std::uint32_t sh_state = 0x2545F491u;
  double s1[2] = {0, 0}, s2[2] = {0, 0};
};

/// The named control values the chain gives its circuits for a set of master settings.
struct FxControlValues {
  double dist, color_mix_h, color_mix_l, level;  ///< both distortion channels
  double repeat_rate, intensity, echo_volume;     ///< the tape echo (mode 0, instrument 1, microphones 0)
};
/// Any: the circuit controls of a set of master settings.
FxControlValues fx_control_values(const MasterFxSettings& settings) noexcept;

/// The effect chain of the voice.
struct Vesk58Fx {
  bool applied = false;        ///< `cache` holds the settings last applied to the circuits
  MasterFxSettings cache;
  PedalUnit dist[2];           ///< left, right
  TapeEchoUnit echo;
  SpringTank spring;
  MasterFilterState master;
  double sample_rate = 44100;
  std::size_t silent[3] = {0, 0, 0};  ///< samples of silence per send stage (dist, spring, delay); asleep above the rate
  std::uint64_t applies = 0;          ///< times settings reached the circuits
};

/// CT: a chain at a rate (44100 when not a positive finite number), springs tuned at pressure 0.
std::unique_ptr<Vesk58Fx> vesk58_fx_setup(double sample_rate);
/// RT: whether the master filter leaves the signal as it is (low-pass wide open, no envelope or LFO).
bool master_filter_transparent(const MasterFxSettings& settings, double sample_rate) noexcept;
/// RT: one block: dry copy, the three sends, the master filter. `out` gets n frames.
void vesk58_fx_process(Vesk58Fx& fx, const MasterFxSettings& settings, StereoBus dry, StereoBus const sends[3],
                       StereoBus out, std::size_t n) noexcept;

/// RT: a block of silence through the chain when every send stage sleeps and the master filter is
/// transparent: the settings reach the circuits and the master envelope and LFO move on, as
/// vesk58_fx_process does with silent input (whose output is then silent too). False, with nothing
/// done, otherwise.
bool vesk58_fx_idle(Vesk58Fx& fx, const MasterFxSettings& settings, std::size_t n) noexcept;
/// RT: left (or right) of part a plus part b over lo..hi.
void bus_sum(const PartChannels& parts, StereoBus out, std::size_t lo, std::size_t hi) noexcept;
/// RT: a x ga + b x gb per channel over lo..hi.
void bus_weighted_sum(const PartChannels& parts, float ga, float gb, StereoBus out, std::size_t lo,
                      std::size_t hi) noexcept;
/// RT: send bus n (0 dist, 1 spring, 2 delay) from the parts' send levels over lo..hi.
void send_bus(const PartChannels& parts, const ControlsSnapshot& snapshot, int n, StereoBus out, std::size_t lo,
              std::size_t hi) noexcept;

}  // namespace vesk::engine::vesk58
