/*
 * Computes an envelope one sample at a time from its stage and a counter of samples since that
 * stage began. Attack passes into decay by itself, while release starts only through
 * envelope_release or envelope_give_release.
 */
#include "engine/generic/envelope.h"

#include <cmath>
#include <numbers>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

double time_constant_samples(double seconds, double rate) noexcept {
  // Dividing by ln 10 makes T the time to fall to a tenth of the distance: 1 s at 48000 Hz gives
  // about 20846 samples.
  return (seconds > 0.0 && std::isfinite(seconds)) ? rate * seconds / std::numbers::ln10 : 0.0;
}

std::uint64_t attack_length_samples(double seconds, double rate) noexcept {
  return (seconds > 0.0 && std::isfinite(seconds)) ? dsp::round_count(rate * seconds) : 0;
}

double sustain_level(double sustain) noexcept {
  return std::isfinite(sustain) ? dsp::clamp_tolerant(sustain, 0.0, 1.0) : 0.0;
}

Envelope envelope_with_times(double attack, double decay, double sustain, double release, double rate) noexcept {
  Envelope e;
  e.release_set = 1;
  e.release_tau = time_constant_samples(release, rate);
  e.attack_samples = attack_length_samples(attack, rate);
  e.decay_tau = time_constant_samples(decay, rate);
  e.sustain = sustain_level(sustain);
  e.stage = kEnvelopeAttack;
  return e;
}

void envelope_follow(Envelope& e, double sustain, double release, double rate) noexcept {
  e.sustain = sustain_level(sustain);
  e.release_tau = time_constant_samples(release, rate);
}

double envelope_step(Envelope& e) noexcept {
  switch (e.stage) {
    case kEnvelopeIdle:
      e.level = 0.0;
      break;
    case kEnvelopeAttack:
      ++e.counter;
      // The counter rises first, so 4 attack samples from zero give 0.25, 0.5, 0.75 and 1, and a
      // zero-length attack reaches 1 on its first step.
      if (e.counter >= e.attack_samples) {
        e.stage = kEnvelopeDecay;
        e.counter = 0;
        e.level = 1.0;
      } else {
        e.level = e.attack_start +
                  (static_cast<double>(e.counter) / static_cast<double>(e.attack_samples)) * (1.0 - e.attack_start);
      }
      break;
    case kEnvelopeDecay:
      ++e.counter;
      // Computed afresh from the counter, so a changed sustain shows on the next step.
      e.level = e.decay_tau > 0.0
                    ? e.sustain + (1.0 - e.sustain) * std::exp(-static_cast<double>(e.counter) / e.decay_tau)
                    : e.sustain;
      break;
    default: {
      ++e.counter;
      const double c = e.release_set == 1 ? e.release_tau : 0.0;
      e.level = c > 0.0 ? e.release_start * std::exp(-static_cast<double>(e.counter) / c) : 0.0;
      break;
    }
  }
  return e.level;
}

void envelope_release(Envelope& e) noexcept {
  if (e.release_set == 1) {
    if (e.stage == kEnvelopeIdle) return;
    e.stage = kEnvelopeRelease;
    e.counter = 0;
    // Starting from the present level avoids a jump when the key is let go during the attack.
    e.release_start = e.level > 0.0 ? e.level : 0.0;  // NaN gives 0
  } else if (e.stage == kEnvelopeAttack) {
    e.stage = kEnvelopeDecay;
    e.counter = 0;
    e.level = e.level > 0.0 ? e.level : 0.0;
  }
}

void envelope_give_release(Envelope& e, bool held) noexcept {
  // Must be set before the call below, which otherwise takes the branch for envelopes without a
  // release.
  e.release_set = 1;
  if (!held && (e.stage == kEnvelopeAttack || e.stage == kEnvelopeDecay)) envelope_release(e);
}

}  // namespace vesk::engine
