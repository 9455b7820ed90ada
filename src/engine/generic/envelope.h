#pragma once
// The generic voice's envelope: a linear attack, an exponential decay towards the sustain level
// without end, and an exponential release. Times become time constants of rate × T / ln 10 samples.

#include <cstdint>

namespace vesk::engine {

/// Envelope stages.
inline constexpr std::uint8_t kEnvelopeIdle = 0;
inline constexpr std::uint8_t kEnvelopeAttack = 1;
inline constexpr std::uint8_t kEnvelopeDecay = 2;
inline constexpr std::uint8_t kEnvelopeRelease = 3;

/// One envelope.
struct Envelope {
  std::uint64_t release_set = 0;  ///< 1 when the design gives this envelope a release
  double release_tau = 0.0;       ///< release time constant in samples
  std::uint64_t counter = 0;      ///< samples since the stage began
  double level = 0.0;
  std::uint64_t attack_samples = 0;
  double decay_tau = 0.0;
  double sustain = 0.0;
  double release_start = 0.0;
  double attack_start = 0.0;
  std::uint8_t stage = kEnvelopeIdle;
};

/// Any: rate × T / ln 10 when T is positive and finite, else 0 (an instant stage).
double time_constant_samples(double seconds, double rate) noexcept;
/// Any: round(rate × T) (half away from zero) when T is positive and finite, else 0.
std::uint64_t attack_length_samples(double seconds, double rate) noexcept;

/// Any: a sustain level: held to 0..1, 0 when not finite.
double sustain_level(double sustain) noexcept;
/// Any: an envelope in its attack, with a release, from its four times in seconds at a rate: the
/// attack round(rate × a) samples, the decay and release time constants, the sustain level.
Envelope envelope_with_times(double attack, double decay, double sustain, double release, double rate) noexcept;
/// RT: the sustain and release follow their controls (the attack and decay stay as started).
void envelope_follow(Envelope& e, double sustain, double release, double rate) noexcept;

/// RT: one step; returns the new level.
double envelope_step(Envelope& e) noexcept;

/// RT: starts the release: with a release, stage 3 from max(level, 0) unless idle; without one, an
/// attack moves to the decay stage and any other stage is left alone.
void envelope_release(Envelope& e) noexcept;
/// RT: gives the envelope its release (a design that sets it each block); a key already let go
/// (`held` false) while the envelope had none starts it now, or the voice would keep its sustain.
void envelope_give_release(Envelope& e, bool held) noexcept;

}  // namespace vesk::engine
