/*
 * Classifies modulation sources by id, turns a control row into the range and owner a destination
 * starts from, and derives the seeded random values. control_destination takes its limits from the
 * row's flags, then has dest_key_owner split the key text to find the owner. Randomness is a
 * chain: mod_streams hashes the seed into two roots, mod_stream works from base and
 * mod_note_random from seed_hash. The functions hold no state, so equal arguments give equal
 * results.
 */
#include "helvix/mod/mod_sources.h"

#include <cmath>

#include "base/ascii_text.h"
#include "helvix/dsp/series_math.h"
#include "helvix/params/param_row.h"

namespace vesk::helvix {
namespace {

constexpr std::uint64_t kStreamSalt = 0x751fde9874b8c709ULL;
constexpr std::uint64_t kNoteRandomSalt = 0x46d528cb464bb40cULL;

// Splits "first.second.rest" into its first two parts; rest may be empty.
struct KeyHead {
  std::string_view first, second;
  bool has_rest = false;
};
KeyHead key_head(std::string_view key) noexcept {
  KeyHead h;
  const auto d1 = key.find('.');
  if (d1 == std::string_view::npos) {
    h.first = key;
    return h;
  }
  h.first = key.substr(0, d1);
  const std::string_view tail = key.substr(d1 + 1);
  const auto d2 = tail.find('.');
  // Without a second dot, d2 is npos and substr takes the whole tail: "mac.m3" gives "mac", "m3"
  // and has_rest false, while "env.2.a" gives "env", "2" and has_rest true.
  h.second = tail.substr(0, d2);
  h.has_rest = d2 != std::string_view::npos;
  return h;
}

// Owner numbers accept a leading "+", never a "-".
std::optional<std::uint64_t> owner_number(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return ascii_digits_value(text);
}

}  // namespace

// Ids not listed, kNoSource among them, fall to false.
bool mod_source_fixed_per_voice(ModSourceId id) noexcept {
  switch (id) {
    case 0: case 1: case 2: case 3: case 4: case 5:
    case 14: case 15: case 16: case 17:
    case 34: case 35: case 36: case 40: case 41: case 42: case 43:
    case 51: case 52: case 53: case 54:
      return true;
    default:
      return false;
  }
}

bool mod_source_fixed_bipolar(ModSourceId id) noexcept {
  // The range 6 to 23 runs from the first LFO through kPatB; the single ids are kKey, kPitchBend,
  // kMpePitch and kUnisonIndex.
  return (id >= 6 && id <= 23) || id == 36 || id == 38 || id == 41 || id == 53;
}

ControlDestination control_destination(const ParamSource& controls, std::uint16_t i) noexcept {
  ControlDestination d;
  const std::uint16_t flags = controls.flags(i);
  // CHOICE is tested before TOGGLE, so a row with both flags gets the choice range. Both stepped
  // branches leave taper and span at 0.
  if (flags & ParamFlag::CHOICE) {
    std::uint16_t n = controls.choice_count(i);
    if (n <= 1) n = 1;
    d.min = 0.0f;
    // Five choices give a maximum of 4. One or none still gives 1, so the range never has zero
    // width.
    d.max = static_cast<float>(n - 1 > 1 ? n - 1 : 1);
    d.stepped = 1;
  } else if (flags & ParamFlag::TOGGLE) {
    d.min = 0.0f;
    d.max = 1.0f;
    d.stepped = 1;
  } else {
    const ParamRange r = controls.range(i);
    d.min = r.min;
    d.max = r.max;
    d.taper = static_cast<std::uint8_t>(controls.taper(i));
    d.span = range_octaves(d.taper, d.min, d.max);
  }
  const auto [kind, owner] = dest_key_owner(controls.key(i));
  d.owner_kind = kind;
  d.owner = owner;
  d.ramp = (flags & ParamFlag::RAMP) ? 1 : 0;
  return d;
}

std::pair<std::uint8_t, std::uint8_t> dest_key_owner(std::string_view key) noexcept {
  const KeyHead h = key_head(key);
  auto numbered = [&](std::uint64_t lo, std::uint64_t hi) -> std::optional<std::uint64_t> {
    // A number counts only when a further part follows it, so "lfo.3" alone names no owner.
    if (!h.has_rest) return std::nullopt;
    const auto n = owner_number(h.second);
    if (!n || *n < lo || *n > hi) return std::nullopt;
    return n;
  };
  constexpr std::pair<std::uint8_t, std::uint8_t> kOther{1, 0};
  // Numbered modulators: prefix, last number, owner of number 1; routes own their amounts.
  static constexpr struct {
    std::string_view prefix;
    std::uint64_t last;
    std::uint8_t kind, first_owner;
  } kNumbered[] = {{"env", 4, 2, 2}, {"lfo", 8, 2, 6}, {"rnd", 4, 2, 14}, {"cmb", 4, 2, 18}, {"mod", 64, 3, 0}};
  for (const auto& n : kNumbered) {
    if (h.first != n.prefix) continue;
    if (const auto number = numbered(1, n.last)) {
      return {n.kind, static_cast<std::uint8_t>(n.first_owner + *number - 1)};
    }
    return kOther;
  }
  if (h.first == "mac" && h.second.size() >= 2 && h.second.front() == 'm') {
    const auto n = owner_number(h.second.substr(1));
    // "mac.m1" maps to 24, which is kMacro1, and "mac.m8" to 31.
    if (n && *n >= 1 && *n <= 8) return {2, static_cast<std::uint8_t>(*n + 23)};
    return kOther;
  }
  if (h.first == "xy") {
    if (key == "xy.x") return {2, 32};
    if (key == "xy.y") return {2, 33};
    return kOther;
  }
  if (h.first == "a" || h.first == "b") {
    // The layer envelope settings belong to source 0 for layer a and 1 for layer b; other layer
    // keys are kind 0 unless the next line sends them to kOther.
    if (h.second == "aenv" && h.has_rest) return {2, static_cast<std::uint8_t>(h.first == "a" ? 0 : 1)};
    if (h.second == "lay" || h.second == "pat" || h.second == "zone") return kOther;
    return {0, 0};
  }
  return kOther;
}

double range_octaves(std::uint8_t taper, float min, float max) noexcept {
  if ((taper == 1 || taper == 3) && min > 0.0f && min < max) {
    // Widening to double before dividing keeps the ratio from being rounded to float: 20 to 20000
    // gives log2(1000), about 9.97 octaves.
    return helvix_log2_checked(static_cast<double>(max) / static_cast<double>(min));
  }
  return 0.0;
}

std::optional<std::uint64_t> parse_decimal_index(std::string_view text) noexcept {
  // "7" and "0" pass but "07" does not, so an index has one spelling.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  return ascii_digits_value(text);
}

ModStreams mod_streams(std::uint32_t seed) noexcept {
  ModStreams s;
  s.seed_hash = splitmix64(static_cast<std::uint64_t>(seed) ^ kSplitMixGamma);
  s.base = splitmix64(s.seed_hash ^ kStreamSalt);
  return s;
}

std::uint64_t mod_stream(const ModStreams& streams, std::uint32_t voice_index, std::uint32_t k) noexcept {
  // The voice index fills the low 32 bits and k the high 32, so no two pairs share an input word.
  // The cast must come before the shift, since k itself has only 32 bits.
  return splitmix64(streams.base ^ (static_cast<std::uint64_t>(voice_index) | static_cast<std::uint64_t>(k) << 32));
}

float mod_note_random(const ModStreams& streams, std::uint32_t serial) noexcept {
  std::uint64_t h = splitmix64(streams.seed_hash ^ kNoteRandomSalt);
  h = splitmix64(h ^ (static_cast<std::uint64_t>(serial) << 32));
  h = splitmix64(h + kSplitMixGamma);
  // Keeps the top 24 bits, 0 to 16777215, and divides by 2^24. A float holds 24 significant bits,
  // so the largest result is exact and cannot round up to 1.
  return static_cast<float>(static_cast<double>(h >> 40) / 16777216.0);
}

}  // namespace vesk::helvix
