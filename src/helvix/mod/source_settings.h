#pragma once
// Where each modulator, macro, XY and quick-control setting is read from. A setting is resolved
// once into a constant or a control index, then read every block through a lookup chain, so that
// routes aimed at a setting move it.

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/scalar_math.h"
#include "helvix/params/param_source.h"

namespace vesk::helvix {

/// The index that means "use the constant".
inline constexpr std::uint16_t kNoControl = 0xffff;

/// A constant, or the index of the control whose current value is the setting.
struct Setting {
  float constant = 0.0f;              ///< the value when index is kNoControl; else the default
  std::uint16_t index = kNoControl;   ///< control index or kNoControl
};

/// Settings of an envelope: attack, decay, sustain, release, curve.
struct EnvelopeSettings {
  Setting a, d, s, r, curve;
};
/// Settings of an LFO.
struct LfoSettings {
  Setting rate, sync, div, shape, mode, poly, trig, phase, fade, smooth;
};
/// Settings of a random generator.
struct RandomSettings {
  Setting type, rate, steps, chance, smooth;
};
/// Settings of a combiner, with its own number minus 1.
struct CombinerSettings {
  Setting op, amt, srca, srcb;
  std::uint8_t own_index = 0;
};
/// Settings of the XY pad.
struct XySettings {
  Setting x, y, mode;
};
/// Settings of the four quick controls.
struct QuickSettings {
  Setting tone, length, motion, space;
};

/// Per-block envelope values.
struct EnvelopeParams {
  float attack = 0, decay = 0, sustain = 0, release = 0, curve = 0;
};
/// Per-block LFO values.
struct LfoParams {
  float rate = 0, phase = 0, fade = 0, smooth = 0;
  std::uint8_t div = 0, shape = 0, mode = 0, restart = 0, sync = 0, scope = 0;
};
/// Per-block random-generator values.
struct RandomParams {
  float rate = 0, chance = 0, smooth = 0;
  std::uint8_t type = 0, steps = 1;
};
/// What a combiner input is.
enum class CombinerInput : std::uint8_t { None = 0, Source = 1, LayerA = 2, LayerB = 3, Sidechain = 4 };
/// Per-block combiner values.
struct CombinerParams {
  float amount = 0;
  CombinerInput input_a = CombinerInput::None;
  std::uint8_t source_a = 0;
  std::uint8_t has_b = 0;
  std::uint8_t source_b = 0;
  std::uint8_t operation = 0;
};
/// Per-block XY values.
struct XyParams {
  float x = 0, y = 0;
  std::uint8_t morph = 0;
};
/// Per-block quick-control values.
struct QuickParams {
  float tone = 0, length = 1, motion = 0, space = 1;
};

/// A fallback order over value arrays by control index: each of the first three answers when it
/// holds the index and the value is not NaN; base always answers.
struct ValueChain {
  std::span<const float> first, second, third;  ///< may be empty
  std::span<const float> base;                  ///< one entry per control
};

/// Stops the program: a control index beyond the base values.
[[noreturn]] void chain_index_beyond_base() noexcept;
/// RT: the value of control i along the chain; i outside base stops the program.
[[gnu::always_inline]] inline float chain_value(const ValueChain& chain, std::uint16_t i) noexcept {
  // Read on every evaluation of every voice: written out, so nothing is built per read, and taken
  // inline (a few compares; a call cost as much).
  if (i < chain.first.size() && !std::isnan(chain.first[i])) return chain.first[i];
  if (i < chain.second.size() && !std::isnan(chain.second[i])) return chain.second[i];
  if (i < chain.third.size() && !std::isnan(chain.third[i])) return chain.third[i];
  if (i >= chain.base.size()) chain_index_beyond_base();
  return chain.base[i];
}
/// RT: the setting's constant, or its control's value along the chain.
[[gnu::always_inline]] inline float setting_value(const Setting& setting, const ValueChain& chain) noexcept {
  return setting.index == kNoControl ? setting.constant : chain_value(chain, setting.index);
}

/// CT: (default, index) of prefix "." suffix, or (fallback, kNoControl).
Setting resolve_setting(const ParamSource& controls, std::string_view prefix, std::string_view suffix,
                        float fallback);
/// CT: (default, index) of a whole key, or (fallback, kNoControl).
Setting resolve_key(const ParamSource& controls, std::string_view key, float fallback) noexcept;
/// CT: an envelope's settings; a prefix ending "aenv" takes the amp fallbacks.
EnvelopeSettings envelope_settings(const ParamSource& controls, std::string_view prefix);
/// CT: an LFO's settings.
LfoSettings lfo_settings(const ParamSource& controls, std::string_view prefix);
/// CT: a random generator's settings.
RandomSettings random_settings(const ParamSource& controls, std::string_view prefix);
/// CT: a combiner's settings; own_index from the number after the ".".
CombinerSettings combiner_settings(const ParamSource& controls, std::string_view prefix);
/// CT: mac.m1 .. mac.m8.
std::array<Setting, 8> macro_settings(const ParamSource& controls) noexcept;
/// CT: xy.x, xy.y, xy.mode.
XySettings xy_settings(const ParamSource& controls) noexcept;
/// CT: qc.tone, qc.length, qc.motion, qc.space.
QuickSettings quick_settings(const ParamSource& controls) noexcept;
/// CT: mod.1.amount .. mod.64.amount.
std::array<Setting, 64> route_amount_settings(const ParamSource& controls);

/// RT: envelope values, clamped.
EnvelopeParams read_envelope_params(const EnvelopeSettings& s, const ValueChain& chain) noexcept;
/// RT: LFO values, clamped and rounded.
LfoParams read_lfo_params(const LfoSettings& s, const ValueChain& chain) noexcept;
/// RT: random-generator values, clamped and rounded.
RandomParams read_random_params(const RandomSettings& s, const ValueChain& chain) noexcept;
/// Every field of a reread_*_params call.
inline constexpr std::uint16_t kAllSettings = 0xFFFF;
/// RT: reads again, in place, the fields of p whose bits are set in `fields` (bit k: the k-th setting
/// of the settings record, in its declared order); the others kept.
void reread_envelope_params(const EnvelopeSettings& s, const ValueChain& chain, EnvelopeParams& p,
                            std::uint16_t fields) noexcept;
/// RT: as reread_envelope_params, for an LFO.
void reread_lfo_params(const LfoSettings& s, const ValueChain& chain, LfoParams& p, std::uint16_t fields) noexcept;
/// RT: as reread_envelope_params, for a random generator; a new type reads the steps again.
void reread_random_params(const RandomSettings& s, const ValueChain& chain, RandomParams& p,
                          std::uint16_t fields) noexcept;
/// RT: combiner values; inputs that would read this combiner or a later one read none.
CombinerParams read_combiner_params(const CombinerSettings& s, const ValueChain& chain) noexcept;
/// The last combiner values read, and the four setting values they came from (as bits).
struct CombinerParamsMemo {
  std::array<std::uint32_t, 4> read{};
  CombinerParams params{};
  bool valid = false;
};
/// RT: read_combiner_params, answered from the memo while the four values it reads keep their bits.
CombinerParams read_combiner_params(const CombinerSettings& s, const ValueChain& chain,
                                    CombinerParamsMemo& memo) noexcept;
/// RT: XY values.
XyParams read_xy_params(const XySettings& s, const ValueChain& chain) noexcept;
/// RT: quick-control values, clamped.
QuickParams read_quick_params(const QuickSettings& s, const ValueChain& chain) noexcept;
/// RT: the same clamps as read_quick_params on already read values.
QuickParams clamp_quick_params(float tone, float length, float motion, float space) noexcept;

/// Any: round to nearest with halves away from zero; negative or NaN gives 0; capped at cap.
std::uint32_t round_capped(float v, std::uint32_t cap) noexcept;

}  // namespace vesk::helvix
