/*
 * Supplies the state handling and per-step decisions of a pattern player. Parameter indices are
 * looked up by key, read as values for a block, then passed to pattern_set_params, which limits
 * them again before the player keeps them. Slots are sanitized on loading, and lane reads go
 * through the slot in use, with an optional override for one lane. Note events wait in a queue
 * kept sorted on insertion. Random choices are computed from seed, salt and key instead of a
 * running generator, so a repeated step gets the same answer. A restart resets slots and
 * parameters, so both must be supplied again afterwards.
 */
#include "helvix/play/pattern_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "base/scalar_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/mod/mod_sources.h"
#include "helvix/mod/source_settings.h"

namespace vesk::helvix {
namespace {

// Separate salts keep note order, step chance and dice from sharing random numbers when they use
// the same seed.
constexpr std::uint64_t kOrderSalt = 0x188a72fe17dea10fULL;
constexpr std::uint64_t kChanceSalt = 0xea3fbd30e9718e12ULL;
constexpr std::uint64_t kDiceSalt = 0x5f5f9bc95e2a551bULL;
// Indexed by event kind; among events at the same time the lower number goes first, so kind 6 (0)
// precedes kind 0 (4).
constexpr std::uint8_t kPriorities[12] = {4, 3, 5, 2, 2, 2, 0, 1, 5, 2, 3, 3};

// Keeps 24 bits because a float holds that many exactly. The largest result is 16777215 /
// 16777216, so 1.0 is never returned.
float top24(std::uint64_t z) noexcept { return static_cast<float>(z >> 40) * (1.0f / 16777216.0f); }

template <typename T>
T clamp_nan(T v, T lo, T hi, T if_nan) noexcept {
  // std::clamp would let a NaN through, as its comparisons are all false.
  if (std::isnan(v)) return if_nan;
  return std::clamp(v, lo, hi);
}

// The C++ remainder takes the sign of a, so n is added once: -1 with n = 16 goes to -1, then 15. n
// must be above 0.
std::size_t positive_mod(std::int64_t a, std::int64_t n) noexcept {
  return static_cast<std::size_t>(((a % n) + n) % n);
}

std::uint8_t priority_of(std::uint8_t kind) noexcept { return kind < 12 ? kPriorities[kind] : 0; }

bool entry_not_greater(const PatternQueueEntry& e, std::uint64_t time, std::uint8_t priority,
                       std::uint32_t sequence) noexcept {
  if (e.time != time) return e.time < time;
  if (e.priority != priority) return e.priority < priority;
  return e.sequence <= sequence;
}

}  // namespace

// Mixes seed, salt and key in turn and keeps no state, so draws can be made in any order or
// repeated.
float pattern_draw(std::uint32_t seed, std::uint64_t salt, std::uint64_t key) noexcept {
  std::uint64_t z = splitmix64(static_cast<std::uint64_t>(seed) ^ kSplitMixGamma);
  z = splitmix64(z ^ salt);
  z = splitmix64(z ^ key);
  z = splitmix64(z + kSplitMixGamma);
  return top24(z);
}

// With every chance at 1, pattern_step_chance passes each step without drawing.
PatternSlot pattern_slot_default() noexcept {
  PatternSlot s;
  s.lengths.fill(16);
  s.gate.fill(1);
  s.chance.fill(1.0f);
  s.dur.fill(0.5f);
  s.ratchet.fill(1);
  s.dice.fill(0.5f);
  return s;
}

// Brings slot data into the ranges that playback relies on. A NaN is replaced by a neutral value,
// because clamping cannot repair it; chance and duration fall back to the same 1 and 0.5 as a
// default slot.
void pattern_slot_sanitize(PatternSlot& s) noexcept {
  for (std::uint8_t& n : s.lengths) n = static_cast<std::uint8_t>(std::clamp<int>(n, 1, 32));
  for (std::size_t i = 0; i < kPatternSteps; ++i) {
    s.gate[i] = std::min<std::uint8_t>(s.gate[i], 3);
    s.chance[i] = clamp_nan(s.chance[i], 0.0f, 1.0f, 1.0f);
    s.pitch[i] = clamp_nan(s.pitch[i], -12.0f, 12.0f, 0.0f);
    s.octave[i] = std::clamp<std::int8_t>(s.octave[i], -2, 2);
    s.vel[i] = std::min<std::uint8_t>(s.vel[i], 127);
    s.dur[i] = clamp_nan(s.dur[i], 0.05f, 4.0f, 0.5f);
    s.ratchet[i] = static_cast<std::uint8_t>(std::clamp<int>(s.ratchet[i], 1, 4));
    s.mod[i] = clamp_nan(s.mod[i], -1.0f, 1.0f, 0.0f);
  }
  for (float& d : s.dice) d = clamp_nan(d, 0.0f, 1.0f, 0.5f);
}

// The queue is one contiguous run starting at head, not a ring. Events are ordered by time, then
// priority, then sequence, so equal events leave in the order they were pushed. Pushing time 20
// into 10, 20, 30 at equal priority places it after the existing 20 and moves only the 30.
bool pattern_queue_push(PatternQueue& q, std::uint64_t time, std::uint64_t second_time,
                        const PatternNoteEvent& event) noexcept {
  // A refused event changes nothing and uses up no sequence number.
  if (q.length >= kPatternQueueSize) return false;
  // The run touches the end of the array although there is room before head; sliding it to the
  // front frees the place that the insertion writes to.
  if (q.head + q.length >= kPatternQueueSize) {
    std::memmove(q.entries.data(), q.entries.data() + q.head, q.length * sizeof(PatternQueueEntry));
    q.head = 0;
  }
  PatternQueueEntry entry;
  entry.event = event;
  entry.time = time;
  entry.second_time = second_time;
  entry.sequence = q.sequence++;
  entry.priority = priority_of(event.kind);
  // Later events are the common case: search from the back.
  std::size_t at = q.head + q.length;
  while (at > q.head && !entry_not_greater(q.entries[at - 1], entry.time, entry.priority, entry.sequence)) --at;
  // Source and destination overlap by all but one entry, which memmove allows and memcpy does not.
  std::memmove(q.entries.data() + at + 1, q.entries.data() + at, (q.head + q.length - at) * sizeof(PatternQueueEntry));
  q.entries[at] = entry;
  ++q.length;
  return true;
}

// While the latch is off, and on the call that switches it on, the output simply copies the held
// keys. After that, releases are ignored and new keys are added. With 60 and 64 latched and 60
// still held, pressing 67 gives 60, 64, 67; after all keys were released it gives 67 alone. The
// result tells whether the output changed, counting a change of order.
bool pattern_latch_update(PatternLatch& l, std::span<const std::uint8_t> held, bool on) noexcept {
  const std::size_t n = std::min(held.size(), kPatternMaxKeys);
  const auto before = l.output;
  const std::size_t before_count = l.output_count;
  if (!on || !l.previous_switch) {
    std::copy_n(held.begin(), n, l.output.begin());
    l.output_count = n;
  } else {
    bool first_new = true;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t key = held[i];
      const auto prev_end = l.previous.begin() + static_cast<std::ptrdiff_t>(l.previous_count);
      // A key is new when the previous call did not hold it, even if it is still latched in the
      // output.
      if (std::find(l.previous.begin(), prev_end, key) != prev_end) continue;
      // The first key after a full release replaces the latched chord; further keys in the same
      // call join it.
      if (l.previous_count == 0 && first_new) {
        l.output[0] = key;
        l.output_count = 1;
        l.restart = true;
      } else {
        const auto out_end = l.output.begin() + static_cast<std::ptrdiff_t>(l.output_count);
        if (std::find(l.output.begin(), out_end, key) == out_end && l.output_count < kPatternMaxKeys) {
          l.output[l.output_count++] = key;
        }
      }
      first_new = false;
    }
  }
  if (before_count == 0 && l.output_count > 0) l.restart = true;
  // Must follow the loop above, which compares the new keys with the previous ones.
  std::copy_n(held.begin(), n, l.previous.begin());
  l.previous_count = n;
  l.previous_switch = on;
  return before_count != l.output_count || !std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(before_count), l.output.begin());
}

// On failure the result holds the first key that was not found. Choice counts are fetched here so
// that pattern_read_params needs only the indices and the block's values.
std::variant<PatternParamIndices, std::string> pattern_param_indices(const ParamSource& source, std::uint8_t layer) {
  const std::string prefix = layer == 0 ? "a.pat." : "b.pat.";
  PatternParamIndices ix;
  const std::pair<const char*, std::uint16_t*> rows[] = {
      {"on", &ix.on},       {"mode", &ix.mode},   {"rate", &ix.rate},   {"order", &ix.order}, {"oct", &ix.oct},
      {"swing", &ix.swing}, {"strum", &ix.strum}, {"latch", &ix.latch}, {"slot", &ix.slot}};
  for (const auto& [suffix, field] : rows) {
    const std::string key = prefix + suffix;
    const ParamIndex found = source.index_of(key);
    if (!found) return key;
    *field = found.index;
  }
  ix.rate_count = source.choice_count(ix.rate);
  ix.order_count = source.choice_count(ix.order);
  return ix;
}

PatternParams pattern_read_params(const PatternParamIndices& ix, const BlockValues& v) noexcept {
  PatternParams p;
  // Without the test, a count of 0 would wrap to a huge cap when 1 is subtracted.
  const std::uint32_t rate_cap = std::min<std::uint32_t>(ix.rate_count > 0 ? ix.rate_count - 1 : 0, kPatternMaxRate);
  const std::uint32_t order_cap = std::min<std::uint32_t>(ix.order_count > 0 ? ix.order_count - 1 : 0, 8);
  p.rate = static_cast<std::uint8_t>(round_capped(v.read(ix.rate), rate_cap));
  p.order = static_cast<std::uint8_t>(round_capped(v.read(ix.order), order_cap));
  p.on = v.read(ix.on) >= 0.5f ? 1 : 0;
  p.mode = round_capped(v.read(ix.mode), 255) > 0 ? 1 : 0;
  p.octaves = static_cast<std::uint8_t>(std::max<std::uint32_t>(round_capped(v.read(ix.oct), 4), 1));
  // A NaN swing or strum is left for pattern_set_params, which gives it its default.
  p.swing = clampf(v.read(ix.swing), 0.5f, 0.75f);
  p.strum = clampf(v.read(ix.strum), 0.0f, 0.1f);
  p.latch = v.read(ix.latch) >= 0.5f ? 1 : 0;
  // The parameter counts slots from 1 and the player from 0: 3 becomes 2, and a reading of 0 is
  // raised to 1 and so becomes 0.
  p.slot = static_cast<std::uint8_t>(std::max<std::uint32_t>(round_capped(v.read(ix.slot), 8), 1) - 1);
  return p;
}

std::unique_ptr<PatternPlayer> pattern_player_new(std::uint8_t layer, std::uint32_t seed) {
  auto p = std::make_unique<PatternPlayer>();
  p->layer = layer;
  p->seed = seed;
  pattern_player_restart(*p);
  return p;
}

void pattern_player_restart(PatternPlayer& p) noexcept {
  static_assert(std::is_nothrow_default_constructible_v<PatternPlayer> && std::is_trivially_destructible_v<PatternPlayer>,
                "a player is made again in place, on the audio thread");
  // Copied out first, because constructing the player again wipes them.
  const std::uint8_t layer = p.layer;
  const std::uint32_t seed = p.seed;
  std::construct_at(&p);  // in place: the queue is too large for a temporary on the audio thread's stack
  p.layer = layer;
  p.seed = seed;
  p.slots.fill(pattern_slot_default());
  p.velocities.fill(100);
}

// Each slot is sanitized after copying, so the caller's data stays as it was. Overrides are
// dropped, which puts the slot chosen by the parameters back in use.
void pattern_load_slots(PatternPlayer& p, std::span<const PatternSlot, kPatternSlots> slots) noexcept {
  for (std::size_t i = 0; i < kPatternSlots; ++i) {
    p.slots[i] = slots[i];
    pattern_slot_sanitize(p.slots[i]);
  }
  // In state 2 pattern_lane_value ignores the override lane.
  p.override_state = 2;
  p.slot_override = false;
  p.pending_switch = false;
}

void pattern_set_params(PatternPlayer& p, const PatternParams& given) noexcept {
  // Held to range here as well as when read, because the step engine indexes slots, divides by the
  // octave count and looks the rate up in a table with these values.
  PatternParams params = given;
  params.octaves = given.octaves == 0 ? 1 : std::min<std::uint8_t>(given.octaves, 4);
  params.slot = std::min<std::uint8_t>(given.slot, kPatternSlots - 1);
  params.swing = clamp_nan(given.swing, 0.5f, 0.75f, 0.5f);
  params.strum = clamp_nan(given.strum, 0.0f, 0.1f, 0.0f);
  params.rate = std::min<std::uint8_t>(given.rate, kPatternMaxRate);
  // Only a change in the requested slot cancels an override; passing the same slot again leaves it
  // running.
  if (params.slot != p.last_requested_slot) {
    p.slot_override = false;
    p.pending_switch = false;
    p.last_requested_slot = params.slot;
  }
  // Compares with the parameters still held, so it has to run before they are replaced.
  if (params.octaves != p.params.octaves) p.built_octaves = 0;
  p.params = params;
}

float pattern_mod_output(const PatternPlayer& p) noexcept { return clamp_nan(p.mod_value, -1.0f, 1.0f, 0.0f); }

bool pattern_note_off_pending(const PatternPlayer& p, std::uint8_t note, std::uint64_t before) noexcept {
  // Checks the whole run, because entries are sorted by time and not by second_time.
  for (std::size_t i = 0; i < p.queue.length; ++i) {
    const PatternQueueEntry& e = p.queue.entries[p.queue.head + i];
    if (e.event.kind == 1 && e.event.note == note && e.second_time < before) return true;
  }
  return false;
}

// The position in this list is the lane number. An unknown name gives 255, for which pattern_dice
// returns only NaN.
std::uint8_t pattern_lane_from_name(std::string_view name) noexcept {
  static constexpr std::string_view kNames[8] = {"gate", "chance", "pitch", "octave", "vel", "dur", "ratchet", "mod"};
  for (std::uint8_t i = 0; i < 8; ++i) {
    if (kNames[i] == name) return i;
  }
  return 255;
}

// Rolls new values for one lane, with amount setting how far they stray from neutral. Locked steps
// stay NaN, meaning no new value. The same arguments give the same result.
std::array<float, kPatternSteps> pattern_dice(std::uint8_t lane, std::uint64_t seed_word, std::uint32_t lock_mask,
                                              float amount) noexcept {
  std::array<float, kPatternSteps> out;
  out.fill(std::numeric_limits<float>::quiet_NaN());
  if (lane > 7) return out;
  const float a = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 1.0f);
  const std::uint64_t base = splitmix64(splitmix64((seed_word & 0xffffffffULL) ^ kSplitMixGamma) ^ kDiceSalt);
  for (std::uint32_t i = 0; i < kPatternSteps; ++i) {
    if ((lock_mask >> i) & 1u) continue;
    // The step index enters the hash directly, so locking one step does not change what the others
    // roll.
    const std::uint64_t z = splitmix64((((seed_word >> 32) << 32) + i) ^ base);
    const float u1 = top24(splitmix64(z + kSplitMixGamma));
    const float u2 = top24(splitmix64(z + 2 * kSplitMixGamma));
    const float v = 2.0f * u2 - 1.0f;
    float value = 0.0f;
    switch (lane) {
      case kLaneGate:
        // At full amount, draws below 0.35 give 0, those from 0.8 up give 3, those from 0.7 up
        // give 2, and the rest give 1. At amount 0 every step gives 1.
        value = u1 < 0.35f * a ? 0.0f : (u1 >= 1.0f - 0.2f * a ? 3.0f : (u1 >= 1.0f - 0.3f * a ? 2.0f : 1.0f));
        break;
      case kLaneChance: value = 1.0f - a * u1; break;
      case kLanePitch: value = std::round(a * v * 12.0f); break;
      case kLaneOctave: value = std::round(2.0f * a * v); break;
      case kLaneVel: value = std::clamp(std::round(a * v * 63.0f) + 64.0f, 1.0f, 127.0f); break;
      // Spreads evenly in octaves around 0.5: at full amount from 0.5 / 8 = 0.0625 up towards 4.
      case kLaneDur: value = std::clamp(0.5f * helvix_exp2(3.0f * a * v), 0.05f, 4.0f); break;
      case kLaneRatchet: value = std::min(std::floor(a * u1 * 4.0f), 3.0f) + 1.0f; break;
      default: value = a * v; break;
    }
    out[i] = value;
  }
  return out;
}

std::size_t pattern_note_order(std::uint8_t order, std::size_t count, std::int64_t step, std::uint32_t seed,
                               std::uint8_t layer) noexcept {
  // Also keeps the up-and-down period 2 * n - 2 from being 0 for a single note.
  if (count < 2) return 0;
  const auto n = static_cast<std::int64_t>(count);
  const std::size_t r = positive_mod(step, n);
  // Walks up and back without repeating the end notes: 4 notes give 0 1 2 3 2 1, a period of 6.
  auto up_down = [&]() {
    const std::size_t p = positive_mod(step, 2 * n - 2);
    return p < count ? p : 2 * count - 2 - p;
  };
  switch (order) {
    case 0: return r;
    case 1: return count - 1 - r;
    case 2: return up_down();
    case 3: return count - 1 - up_down();
    case 4: return r;
    case 5: {
      // The layer sits above the low 32 bits of the step, so two layers with one seed draw
      // different orders.
      const std::uint64_t key = (static_cast<std::uint64_t>(step) & 0xffffffffULL) + (static_cast<std::uint64_t>(layer) << 32);
      const auto i = static_cast<std::size_t>(pattern_draw(seed, kOrderSalt, key) * static_cast<float>(count));
      // The float product can round up to count itself, hence the limit.
      return std::min(i, count - 1);
    }
    // Alternates between the two ends, moving inwards: 4 notes give 0 3 1 2.
    case 6: return r % 2 == 0 ? r / 2 : count - 1 - (r - 1) / 2;
    // The same walk backwards, from the middle outwards: 4 notes give 2 1 3 0.
    case 7: {
      const std::size_t f = count - 1 - r;
      return f % 2 == 0 ? f / 2 : count - 1 - (f - 1) / 2;
    }
    default: return 0;
  }
}

const PatternSlot& pattern_slot_in_use(const PatternPlayer& p) noexcept {
  // override_slot is not limited by pattern_set_params, so it is wrapped here.
  if (p.slot_override) return p.slots[p.override_slot % kPatternSlots];
  return p.slots[p.params.slot];  // pattern_set_params keeps it below kPatternSlots
}

float pattern_lane_value(const PatternPlayer& p, std::uint8_t lane, std::int64_t step) noexcept {
  const PatternSlot& s = pattern_slot_in_use(p);
  // Each lane wraps at its own length, so lanes can run against each other: step 17 reads index 1
  // in a lane of 16 and index 2 in a lane of 5.
  const std::size_t len = std::clamp<std::size_t>(s.lengths[lane], 1, kPatternSteps);
  const std::size_t i = positive_mod(step, static_cast<std::int64_t>(len));
  // An override value that is not finite leaves the slot's own value in force for that step.
  if (p.override_state != 2 && p.override_lane == lane && std::isfinite(p.override_values[i])) {
    return p.override_values[i];
  }
  switch (lane) {
    case kLaneGate: return s.gate[i];
    case kLaneChance: return s.chance[i];
    case kLanePitch: return s.pitch[i];
    case kLaneOctave: return s.octave[i];
    case kLaneVel: return s.vel[i];
    case kLaneDur: return s.dur[i];
    case kLaneRatchet: return s.ratchet[i];
    default: return s.mod[i];
  }
}

bool pattern_step_chance(const PatternPlayer& p, std::int64_t step) noexcept {
  const float c = pattern_lane_value(p, kLaneChance, step);
  if (c >= 1.0f) return true;
  // Negated so that a NaN chance blocks the step, as 0 does.
  if (!(c > 0.0f)) return false;
  // The layer goes into the high half as 8 * layer + 1, so layer 0 uses 1 and layer 1 uses 9. A
  // negative step keeps its low 32 bits: -1 becomes 0xffffffff.
  const std::uint64_t key = (static_cast<std::uint64_t>(step) & 0xffffffffULL) +
                            ((static_cast<std::uint64_t>(p.layer) * 8 + 1) << 32);
  return pattern_draw(p.seed, kChanceSalt, key) < c;
}

}  // namespace vesk::helvix
