/*
 * Resolves control keys into settings, then turns those settings into limited, ready-to-use
 * parameter values. The first half builds key names and looks them up through resolve_key, which
 * yields a control index or a fallback constant. The second half reads settings through a
 * ValueChain, so a value earlier in the chain replaces the base one, and then clamps, rounds or
 * wraps the result. Full reads and partial rereads go through the same field functions, so both
 * apply the same limits. Nothing is remembered here between calls: the one cache,
 * CombinerParamsMemo, is held by the caller.
 */
#include "helvix/mod/source_settings.h"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/invariant.h"
#include "helvix/mod/mod_sources.h"

namespace vesk::helvix {

namespace {

// round_capped, taken inline by the settings' readers here: they round several settings per read.
[[gnu::always_inline]] inline std::uint32_t rounded_capped(float v, std::uint32_t cap) noexcept {
  // Written as a negated comparison so that NaN, for which every ordered comparison is false,
  // returns 0 along with zero and negatives.
  if (!(v > 0.0f)) return 0;
  const float r = std::round(v);  // halves away from zero
  // The cap is tested while the value is still a float, because converting an infinite or too
  // large float to an integer is undefined. With cap 11, 2.5 gives 3 and 1e20 gives 11.
  if (r >= static_cast<float>(cap)) return cap;
  return static_cast<std::uint32_t>(r);
}

// A source's whole settings through its field reader, taken inline (its field tests fold away).
template <class Params, auto Fields, class Settings>
[[gnu::always_inline]] inline Params all_fields(const Settings& s, const ValueChain& c) noexcept {
  // Starts from the member defaults; kAllSettings then sets every field bit, so each field the
  // reader knows is overwritten.
  Params p;
  Fields(s, c, p, kAllSettings);
  return p;
}

}  // namespace

std::uint32_t round_capped(float v, std::uint32_t cap) noexcept { return rounded_capped(v, cap); }

void chain_index_beyond_base() noexcept { broken_invariant("an index beyond the table the base values cover"); }

Setting resolve_key(const ParamSource& controls, std::string_view key, float fallback) noexcept {
  const ParamIndex found = controls.index_of(key);
  // A key without a control keeps kNoControl, so setting_value returns the fallback and never
  // consults the chain.
  if (!found) return Setting{fallback, kNoControl};
  return Setting{controls.default_value(found.index), found.index};
}

Setting resolve_setting(const ParamSource& controls, std::string_view prefix, std::string_view suffix,
                        float fallback) {
  // Builds the key in a string that may allocate, which is why this and the prefix-based resolvers
  // are not noexcept and belong outside the real-time path.
  std::string key;
  key.reserve(prefix.size() + 1 + suffix.size());
  key.append(prefix).append(".").append(suffix);
  return resolve_key(controls, key, fallback);
}

EnvelopeSettings envelope_settings(const ParamSource& controls, std::string_view prefix) {
  // The size test comes first because size() - 4 would wrap around on a shorter prefix and make
  // substr throw.
  const bool amp = prefix.size() > 3 && prefix.substr(prefix.size() - 4) == "aenv";
  EnvelopeSettings s;
  s.a = resolve_setting(controls, prefix, "a", amp ? 0.002f : 0.01f);
  s.d = resolve_setting(controls, prefix, "d", amp ? 0.3f : 0.5f);
  s.s = resolve_setting(controls, prefix, "s", amp ? 0.8f : 0.0f);
  s.r = resolve_setting(controls, prefix, "r", amp ? 0.25f : 0.3f);
  s.curve = resolve_setting(controls, prefix, "curve", 0.0f);
  return s;
}

LfoSettings lfo_settings(const ParamSource& controls, std::string_view prefix) {
  LfoSettings s;
  s.rate = resolve_setting(controls, prefix, "rate", 2.0f);
  s.sync = resolve_setting(controls, prefix, "sync", 0.0f);
  s.div = resolve_setting(controls, prefix, "div", 4.0f);
  s.shape = resolve_setting(controls, prefix, "shape", 0.0f);
  s.mode = resolve_setting(controls, prefix, "mode", 0.0f);
  s.poly = resolve_setting(controls, prefix, "poly", 0.0f);
  s.trig = resolve_setting(controls, prefix, "trig", 1.0f);
  s.phase = resolve_setting(controls, prefix, "phase", 0.0f);
  s.fade = resolve_setting(controls, prefix, "fade", 0.0f);
  s.smooth = resolve_setting(controls, prefix, "smooth", 0.0f);
  return s;
}

RandomSettings random_settings(const ParamSource& controls, std::string_view prefix) {
  RandomSettings s;
  s.type = resolve_setting(controls, prefix, "type", 0.0f);
  s.rate = resolve_setting(controls, prefix, "rate", 4.0f);
  s.steps = resolve_setting(controls, prefix, "steps", 8.0f);
  s.chance = resolve_setting(controls, prefix, "chance", 0.5f);
  s.smooth = resolve_setting(controls, prefix, "smooth", 0.0f);
  return s;
}

CombinerSettings combiner_settings(const ParamSource& controls, std::string_view prefix) {
  CombinerSettings s;
  s.op = resolve_setting(controls, prefix, "op", 1.0f);
  s.amt = resolve_setting(controls, prefix, "amt", 0.5f);
  s.srca = resolve_setting(controls, prefix, "srca", 0.0f);
  s.srcb = resolve_setting(controls, prefix, "srcb", 0.0f);
  const auto dot = prefix.find('.');
  if (dot != std::string_view::npos) {
    // The number in the key counts from 1 and own_index from 0, so a prefix ending ".3" gives 2.
    // The upper limit of 256 keeps the result within a byte; without a usable number own_index
    // stays 0.
    const auto n = parse_decimal_index(prefix.substr(dot + 1));
    if (n && *n >= 1 && *n <= 256) s.own_index = static_cast<std::uint8_t>(*n - 1);
  }
  return s;
}

std::array<Setting, 8> macro_settings(const ParamSource& controls) noexcept {
  // Whole literal keys let these lookups go straight to resolve_key without building a string, so
  // the function can be noexcept.
  static constexpr std::array<std::string_view, 8> kKeys = {"mac.m1", "mac.m2", "mac.m3", "mac.m4",
                                                            "mac.m5", "mac.m6", "mac.m7", "mac.m8"};
  std::array<Setting, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) out[i] = resolve_key(controls, kKeys[i], 0.5f);
  return out;
}

XySettings xy_settings(const ParamSource& controls) noexcept {
  return XySettings{resolve_key(controls, "xy.x", 0.5f), resolve_key(controls, "xy.y", 0.5f),
                    resolve_key(controls, "xy.mode", 0.0f)};
}

QuickSettings quick_settings(const ParamSource& controls) noexcept {
  return QuickSettings{resolve_key(controls, "qc.tone", 0.0f), resolve_key(controls, "qc.length", 1.0f),
                       resolve_key(controls, "qc.motion", 0.0f), resolve_key(controls, "qc.space", 1.0f)};
}

std::array<Setting, 64> route_amount_settings(const ParamSource& controls) {
  std::array<Setting, 64> out{};
  for (int n = 1; n <= 64; ++n) {
    // Route numbers in the keys start at 1 while the array starts at 0: "mod.1.amount" lands in
    // slot 0 and "mod.64.amount" in slot 63.
    out[static_cast<std::size_t>(n - 1)] =
        resolve_key(controls, "mod." + std::to_string(n) + ".amount", 1.0f);
  }
  return out;
}

namespace {

// reread_envelope_params, taken inline by the full read too (whose field tests then fold away).
[[gnu::always_inline]] inline void envelope_fields(const EnvelopeSettings& s, const ValueChain& c, EnvelopeParams& p,
                                                   std::uint16_t fields) noexcept {
  // Bit k stands for the k-th member of EnvelopeSettings, so reordering that struct means
  // reordering these tests too. A clear bit leaves the value in p as it was.
  if (fields & (1u << 0)) p.attack = clampf(setting_value(s.a, c), 0.0f, 20.0f);
  if (fields & (1u << 1)) p.decay = clampf(setting_value(s.d, c), 0.0f, 20.0f);
  if (fields & (1u << 2)) p.sustain = clampf(setting_value(s.s, c), 0.0f, 1.0f);
  if (fields & (1u << 3)) p.release = clampf(setting_value(s.r, c), 0.0f, 20.0f);
  if (fields & (1u << 4)) p.curve = clampf(setting_value(s.curve, c), -1.0f, 1.0f);
}

// Settings field k of an LFO (bit k of a reread) into p.
[[gnu::always_inline]] inline void lfo_field(const LfoSettings& s, const ValueChain& c, LfoParams& p,
                                             unsigned k) noexcept {
  // The case numbers follow the declared order of LfoSettings, which callers rely on when they
  // build a field mask. Note that the poly setting fills p.scope and trig fills p.restart.
  switch (k) {
    case 0: p.rate = clampf(setting_value(s.rate, c), 0.01f, 100.0f); break;
    case 1: p.sync = setting_value(s.sync, c) >= 0.5f ? 1 : 0; break;
    case 2: p.div = static_cast<std::uint8_t>(rounded_capped(setting_value(s.div, c), 11)); break;
    case 3: p.shape = static_cast<std::uint8_t>(rounded_capped(setting_value(s.shape, c), 7)); break;
    case 4: p.mode = static_cast<std::uint8_t>(rounded_capped(setting_value(s.mode, c), 3)); break;
    case 5: p.scope = setting_value(s.poly, c) >= 0.5f ? 1 : 0; break;
    case 6: p.restart = static_cast<std::uint8_t>(rounded_capped(setting_value(s.trig, c), 2)); break;
    case 7: {
      // Degrees become a fraction of a turn in 0 up to but not including 1: 450 gives 1.25 and
      // then 0.25, while -90 gives -0.25 and then 0.75.
      float turns = setting_value(s.phase, c) / 360.0f;
      turns = turns - std::trunc(turns);  // keeps the sign of the value
      if (turns < 0.0f) turns += 1.0f;
      if (turns >= 1.0f) turns = 0.0f;  // -tiny + 1 rounds up to 1 in f32
      p.phase = turns;
      break;
    }
    case 8: p.fade = clampf(setting_value(s.fade, c), 0.0f, 20.0f); break;
    case 9: p.smooth = clampf(setting_value(s.smooth, c), 0.0f, 1.0f); break;
    default: break;
  }
}

// reread_random_params, taken inline by the full read too (whose field tests then fold away).
[[gnu::always_inline]] inline void random_fields(const RandomSettings& s, const ValueChain& c, RandomParams& p,
                                                 std::uint16_t fields) noexcept {
  // The step count's cap follows the type: a new type reads the steps again.
  if (fields & (1u << 0)) {
    // The type has to be stored before the steps are read below, since their cap depends on
    // p.type.
    p.type = static_cast<std::uint8_t>(rounded_capped(setting_value(s.type, c), 5));
    fields = static_cast<std::uint16_t>(fields | (1u << 2));
  }
  if (fields & (1u << 1)) p.rate = clampf(setting_value(s.rate, c), 0.01f, 100.0f);
  if (fields & (1u << 2)) {
    // When only the steps bit is set, p.type still comes from an earlier read, so p must already
    // be filled. A setting of 20 gives 8 under type 4 and 20 under the others; as the setting
    // itself is read again, leaving type 4 restores the 20.
    std::uint32_t steps = rounded_capped(setting_value(s.steps, c), p.type == 4 ? 8 : 64);
    // Zero, negative and NaN settings all round to 0 and are raised here, so the step count is
    // never below 1.
    p.steps = static_cast<std::uint8_t>(steps < 1 ? 1 : steps);
  }
  if (fields & (1u << 3)) p.chance = clampf(setting_value(s.chance, c), 0.0f, 1.0f);
  if (fields & (1u << 4)) p.smooth = clampf(setting_value(s.smooth, c), 0.0f, 1.0f);
}

// A whole read: fields 0 .. N - 1 in order, each written out (their switches fold away).
template <std::size_t N, class Field>
[[gnu::always_inline]] inline void every_field(Field field) noexcept {
  // The fold over the comma operator calls field strictly left to right, with K running from 0 to
  // N - 1.
  [&]<std::size_t... K>(std::index_sequence<K...>) { (field(static_cast<unsigned>(K)), ...); }(
      std::make_index_sequence<N>{});
}

// A reread: the fields whose bits are set, in order, visiting only those (a few of an LFO's ten cost
// a few steps, not ten tests).
template <class Field>
[[gnu::always_inline]] inline void set_fields(std::uint16_t fields, Field field) noexcept {
  // bits &= bits - 1 clears the lowest set bit, so a mask of 0b100100 visits field 2, then field
  // 5, and stops.
  for (unsigned bits = fields; bits != 0; bits &= bits - 1) field(static_cast<unsigned>(std::countr_zero(bits)));
}

}  // namespace

EnvelopeParams read_envelope_params(const EnvelopeSettings& s, const ValueChain& c) noexcept {
  return all_fields<EnvelopeParams, envelope_fields>(s, c);
}

LfoParams read_lfo_params(const LfoSettings& s, const ValueChain& c) noexcept {
  LfoParams p;
  // The count must match the cases of lfo_field: a setting added there but not counted here would
  // keep its default on a full read.
  every_field<10>([&](unsigned k) { lfo_field(s, c, p, k); });
  return p;
}

RandomParams read_random_params(const RandomSettings& s, const ValueChain& c) noexcept {
  return all_fields<RandomParams, random_fields>(s, c);
}

void reread_envelope_params(const EnvelopeSettings& s, const ValueChain& c, EnvelopeParams& p,
                            std::uint16_t fields) noexcept {
  envelope_fields(s, c, p, fields);
}

void reread_lfo_params(const LfoSettings& s, const ValueChain& c, LfoParams& p, std::uint16_t fields) noexcept {
  // Mask bits above 9, as in kAllSettings, reach the default case of lfo_field and change nothing.
  set_fields(fields, [&](unsigned k) { lfo_field(s, c, p, k); });
}

void reread_random_params(const RandomSettings& s, const ValueChain& c, RandomParams& p,
                          std::uint16_t fields) noexcept {
  random_fields(s, c, p, fields);
}

namespace {

// Input settings hold a source id plus 1, with 0 for none. Ids 18 to 21 are accepted only below 18
// + own_index: with own_index 2, settings 19 and 20 (ids 18 and 19) pass, while 21 and 22 are
// refused. This ordering means a combiner never takes its input from itself or from a later one,
// so no cycle can form among them.
CombinerParams combiner_params_of(const CombinerSettings& s, float op, float amt, float a, float b) noexcept {
  CombinerParams p;
  p.operation = static_cast<std::uint8_t>(rounded_capped(op, 9));
  p.amount = clampf(amt, 0.0f, 1.0f);
  // A combiner may read a source only when it is not itself or a later combiner.
  auto accepted = [&](std::uint32_t id) { return id >= 22 || id < 18u + s.own_index; };
  if (!std::isnan(a)) {
    // The cap lies far above the highest valid choice on purpose: an oversized value such as 70
    // stays out of range and selects nothing, where a cap of 55 would turn it into a real source.
    const std::uint32_t r = rounded_capped(a, 1000);
    if (r >= 1 && r <= 55 && accepted(r - 1)) {
      p.input_a = CombinerInput::Source;
      p.source_a = static_cast<std::uint8_t>(r - 1);
    } else if (r >= 56 && r <= 58 && p.operation == 9) {
      // Maps 56, 57 and 58 to the enum values 2, 3 and 4 (LayerA, LayerB, Sidechain), so the
      // enum's numbering must not change. Under operations other than 9 these choices leave the
      // input at None.
      p.input_a = static_cast<CombinerInput>(r - 54);
    }
  }
  if (!std::isnan(b)) {
    // The second input takes sources only; a refused or absent one leaves has_b at 0.
    const std::uint32_t r = rounded_capped(b, 1000);
    if (r >= 1 && r <= 55 && accepted(r - 1)) {
      p.has_b = 1;
      p.source_b = static_cast<std::uint8_t>(r - 1);
    }
  }
  return p;
}

}  // namespace

CombinerParams read_combiner_params(const CombinerSettings& s, const ValueChain& c) noexcept {
  const float op = setting_value(s.op, c);
  const float amt = setting_value(s.amt, c);
  const float a = setting_value(s.srca, c);
  const float b = setting_value(s.srcb, c);
  return combiner_params_of(s, op, amt, a, b);
}

CombinerParams read_combiner_params(const CombinerSettings& s, const ValueChain& c,
                                    CombinerParamsMemo& memo) noexcept {
  const std::array<float, 4> v = {setting_value(s.op, c), setting_value(s.amt, c), setting_value(s.srca, c),
                                   setting_value(s.srcb, c)};
  // Comparing bits rather than floats lets an unchanged NaN count as unchanged; as a float it
  // would never equal itself and would force a rebuild on each call.
  const auto bits = std::bit_cast<std::array<std::uint32_t, 4>>(v);
  // own_index also shapes the result but is not part of the comparison, so a memo must stay with
  // one CombinerSettings and be invalidated if those settings are resolved again.
  if (!memo.valid || bits != memo.read) {
    memo.params = combiner_params_of(s, v[0], v[1], v[2], v[3]);
    memo.read = bits;
    memo.valid = true;
  }
  return memo.params;
}

XyParams read_xy_params(const XySettings& s, const ValueChain& c) noexcept {
  XyParams p;
  p.x = clampf(setting_value(s.x, c), 0.0f, 1.0f);
  p.y = clampf(setting_value(s.y, c), 0.0f, 1.0f);
  // A switch read from a continuous control: 0.5 and above is on, and NaN compares false and so is
  // off.
  p.morph = setting_value(s.mode, c) >= 0.5f ? 1 : 0;
  return p;
}

// Kept apart from the chain read so that values obtained elsewhere get the same limits. A length
// of 10 becomes 4, and a length of 0 becomes 0.25, so a finite length never reaches zero.
QuickParams clamp_quick_params(float tone, float length, float motion, float space) noexcept {
  return QuickParams{clampf(tone, -1.0f, 1.0f), clampf(length, 0.25f, 4.0f), clampf(motion, -1.0f, 1.0f),
                     clampf(space, 0.0f, 2.0f)};
}

QuickParams read_quick_params(const QuickSettings& s, const ValueChain& c) noexcept {
  return clamp_quick_params(setting_value(s.tone, c), setting_value(s.length, c),
                            setting_value(s.motion, c), setting_value(s.space, c));
}

}  // namespace vesk::helvix
