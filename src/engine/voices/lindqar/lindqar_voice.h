#pragma once
// One Lindqar voice: one key on one part, playing the part's wave (or two waves in the double
// oscillator mode) from the wave memory with its loop, through an envelope, a four-pole low-pass that
// the strike, the envelope and the key pressure open, a tone tilt and a pan, onto the left and right
// buses and the part's effect send. A stolen voice fades out over 192 samples.

#include <cstdint>
#include <span>

#include "engine/dsp/four_pole_filter.h"
#include "engine/generic/envelope.h"
#include "engine/voices/lindqar/lindqar_state.h"
#include "engine/voices/lindqar/lindqar_waves.h"

namespace vesk::engine {

inline constexpr std::uint64_t kLindqarStealFade = 192;

/// One sounding key on one part.
struct LindqarVoice {
  Envelope envelope;
  bool fading = false;
  std::uint64_t fade_left = 0;
  const LindqarWave* wave1 = nullptr;
  const LindqarWave* wave2 = nullptr;
  double note = 0.0;
  std::uint64_t part = 0;
  std::uint64_t serial = 0;
  std::uint64_t cost = 1;           ///< oscillators it spends
  double position1 = 0.0, position2 = 0.0;
  double pitch = 0.0;               ///< Hz
  FourPoleFilter filter;
  double tilt = 0.0;
  std::uint64_t age = 0;
  double last_level = 0.0;
  double velocity = 1.0;            ///< 1/127..1
  double pressure = 0.0;
  bool key_held = true;
  bool double_mode = false;
  bool sequenced = false;           ///< started by the track sequencer's step, not by a key
};

/// The four buses a chunk is rendered onto, each at least offset + frames long.
struct LindqarBuses {
  std::span<float> left, right, reverb, chorus;
};

/// RT: a new voice of a part: the envelope from the part's times, its waves, its cost from the stated
/// counts (double or single mode), the key's pitch and the strike.
LindqarVoice lindqar_voice_setup(std::uint64_t part_index, const LindqarPart& part, const LindqarSettings& settings,
                                 std::uint64_t serial, double note, double rate, double velocity) noexcept;
/// RT: the key let go: out of its hold, the envelope into its release.
void lindqar_release_voice(LindqarVoice& voice) noexcept;
/// RT: frames offset..offset+frames of the voice onto the buses; the pitch factor glides from p0 to p1.
void lindqar_render_voice(LindqarVoice& voice, const LindqarPart& part, const LindqarControls& controls, bool audible,
                          const LindqarBuses& buses, std::size_t offset, std::size_t frames, double rate, double p0,
                          double p1) noexcept;
/// Any: the voice has ended: its steal fade ran out, or it is let go, below 1e-4 and 64 samples old.
bool lindqar_voice_ended(const LindqarVoice& voice) noexcept;

}  // namespace vesk::engine
