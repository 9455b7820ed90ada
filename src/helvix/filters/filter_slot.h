#pragma once
// One filter position of the voice filter region: the filter in use and a second instance of its
// type, with 10 ms crossfades between filter types and across the type's discrete modes. Both
// instances live in memory the slot reserves when it is made (comb lines included), so
// rebuilding the slot for another type allocates nothing. A control thread may also hand the slot
// a filter built elsewhere through its handoff; such a filter stays in the box it came in and goes
// back in it through the retire ring once replaced, so the audio side never frees one.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "helvix/filters/filter_core.h"
#include "helvix/rt/handoff.h"

namespace vesk::helvix {

/// A filter the slot holds: in one of its two reserved places, or handed over in its box.
struct SlotFilter {
  FilterCore* filter = nullptr;           ///< the object, or null
  HandoffBox<FilterCore>* box = nullptr;  ///< a handed-over filter's box, which owns it; null in place
};

/// Crossfade states.
enum class SlotState : std::uint8_t { TypeFade = 0, VariantFade = 1, Steady = 2 };

/// The slot. Movable; its filters never move (their memory is a separate block).
struct FilterSlot {
  SlotState state = SlotState::Steady;     ///< running crossfade, if any
  std::uint32_t remaining = 0;             ///< samples left of it
  SlotFilter pending_install;              ///< a handed-over filter waiting for a fade to end
  FilterType pending_type = 255;           ///< its type; 255 = none
  SlotFilter current;                      ///< the filter in use (the outgoing one in a variant fade)
  SlotFilter next;                         ///< the other instance
  std::shared_ptr<HandoffShared<FilterCore>> handoff;  ///< capacity 4; control side publishes into it
  std::uint32_t bucket = 0;                ///< variant bucket last seen
  std::uint32_t outgoing_bucket = 0;       ///< the bucket the outgoing instance plays in a variant fade
  std::uint32_t seen_variant = 0;          ///< bits of the variant whose bucket seen_bucket holds
  FilterType seen_type = 255;              ///< and its type (255: none yet)
  std::uint8_t seen_bucket = 0;            ///< bucket of seen_type at seen_variant
  float rate = 48000.0f;                   ///< Hz the filters run at
  std::uint32_t ten_ms = 480;              ///< samples of a crossfade
  FilterType type = 0;                     ///< type of current
  FilterType previous_type = 0;            ///< type of next

  /// Reserved memory of the two places.
  struct Places;
  std::unique_ptr<Places> places;
  // Last: a take reads every field above (once per chunk, when the slot has usually left the cache),
  // and this way they share two cache lines instead of lying on both sides of the fade's buffer.
  float scratch[64] = {};                  ///< the second instance's output during a fade

  FilterSlot();
  FilterSlot(FilterSlot&&) noexcept;
  FilterSlot& operator=(FilterSlot&&) noexcept;
  ~FilterSlot();
};

/// CT: a slot with two filters of the type at the rate (48000 when not above 0); the comb lines
/// are reserved for reserve_rate (at least the rate). Allocates.
FilterSlot filter_slot_new(FilterType type, float rate, float reserve_rate = 0.0f);
/// RT: rebuilds both instances for another type and rate in the reserved places; a type change
/// is heard at once, without a crossfade. Allocates and frees nothing (handed-over filters go back
/// in their boxes).
void filter_slot_rebuild(FilterSlot& slot, FilterType type, float rate) noexcept;
/// RT: once per block before processing: takes handed-over filters, starts a variant crossfade
/// when the variant crosses one of the type's thresholds, and prepares the instances. `like` (a slot
/// taken just before, perhaps with the same settings, such as the other channel's) may hand its
/// filters' work over to these; the result is the same without it.
void filter_slot_take(FilterSlot& slot, const FilterSettings& settings, FilterType type,
                      const FilterSlot* like = nullptr) noexcept;
/// RT: asks the cache for what filter_slot_take reads (the slot's fields, its handoff's flag, the
/// filters' first lines: where a core keeps what a prepare reads) and changes nothing: the slots of
/// several voices asked together miss the cache side by side instead of one after another.
inline void filter_slot_prefetch(const FilterSlot& slot) noexcept {
  __builtin_prefetch(&slot.rate);
  __builtin_prefetch(slot.handoff->pending_address());
  // (addresses as integers: the lines past a small filter's end are only looked at, never reached by
  // a pointer)
  const FilterCore* const other = slot.next.filter != nullptr ? slot.next.filter : slot.current.filter;
  const auto current = reinterpret_cast<std::uintptr_t>(slot.current.filter);
  const auto next = reinterpret_cast<std::uintptr_t>(other);
  for (std::uintptr_t line = 0; line < 3; ++line) {
    __builtin_prefetch(reinterpret_cast<const void*>(current + 64 * line));
    __builtin_prefetch(reinterpret_cast<const void*>(next + 64 * line));
  }
}
/// RT: filters data in place (in chunks of 64 samples), cross-fading while a fade runs.
void filter_slot_process(FilterSlot& slot, std::span<float> data, std::span<const float> modulation) noexcept;
/// RT: filter_slot_process of two slots (the two channels of one stage) with the same modulation;
/// their filters run side by side when both are steady and can.
void filter_slot_process_pair(FilterSlot& a, FilterSlot& b, std::span<float> data_a, std::span<float> data_b,
                              std::span<const float> modulation) noexcept;
/// One stage of a run of stages: its two channels' slots and data, with the modulation both take.
struct SlotStage {
  FilterSlot* left = nullptr;
  FilterSlot* right = nullptr;
  std::span<float> data_left, data_right;
  std::span<const float> modulation;
};
/// RT: filter_slot_process_pair of each stage (at most eight): the filters of two, four or eight stages
/// side by side when all are steady and can, else four or two stages at a time, else stage by stage.
void filter_slot_process_stages(std::span<const SlotStage> stages) noexcept;
/// RT: installs the handed-over filter in a box (which keeps owning it) as type t (same type: as the
/// new second instance; another type: as current, starting a type crossfade). Frees nothing: the
/// filter it replaces, if handed over, goes back in its own box through the retire ring.
void filter_slot_install(FilterSlot& slot, HandoffBox<FilterCore>* box, FilterType t) noexcept;
/// RT: resets both instances and ends any crossfade where it stands.
void filter_slot_reset(FilterSlot& slot) noexcept;
/// RT: hands a drawn response to both instances.
void filter_slot_set_curve(FilterSlot& slot, std::span<const float> points) noexcept;

/// Any: the variant bucket of a type (thresholds reached) and the number of buckets.
std::uint32_t filter_variant_bucket(FilterType type, float variant) noexcept;
/// Any: buckets of a type (1 when it has no thresholds).
std::uint32_t filter_variant_buckets(FilterType type) noexcept;
/// Any: samples in 10 ms at a rate, at least 1, rounding half away from zero.
std::uint32_t crossfade_samples(float rate) noexcept;

}  // namespace vesk::helvix
