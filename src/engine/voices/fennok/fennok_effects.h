#pragma once
// The Fennok's effects after its voices: a stereo chorus with feedback on a quadrature sweep, a
// stereo delay whose two lines feed each other and whose time its own LFO swings, and the output
// stage with the patch volume and a soft knee under full scale.

#include <cstdint>
#include <utility>
#include <vector>

namespace vesk::engine {

struct FennokParams;

/// The effect rings and their positions, made for one rate.
struct FennokEffects {
  std::vector<float> chorus;             ///< floor(0.03 r) + 8 samples
  std::vector<float> delay_left, delay_right;  ///< floor(0.703 r) + 8 samples each
  double rate = 0.0;
  std::uint64_t chorus_write = 0;
  double chorus_phase = 0.0;
  std::uint64_t delay_write = 0;
  double delay_smooth = 0.0;             ///< samples; 0 until the first sample sets it
  double delay_phase = 0.0;
};

/// The per-block constants of the effects.
struct FennokEffectBlock {
  double delay_target = 1.0;   ///< samples
  double chorus_base = 0.0, chorus_swing = 0.0, delay_swing = 0.0;
};

/// CT: room in every ring for rates up to `most_rate`.
void fennok_effects_reserve(FennokEffects& effects, double most_rate);
/// RT: the effects made anew (silent) for a rate, within their room; false when a ring lacks it (then
/// the rings keep their lengths).
bool fennok_effects_restart(FennokEffects& effects, double rate) noexcept;
/// RT: the block's constants.
FennokEffectBlock fennok_effect_block(const FennokParams& p, double rate) noexcept;
/// RT: one sample of dry sums through the chorus, the delay and the output stage.
std::pair<double, double> fennok_effects_step(FennokEffects& f, const FennokParams& p, const FennokEffectBlock& b,
                                              double dry_left, double dry_right) noexcept;

}  // namespace vesk::engine
