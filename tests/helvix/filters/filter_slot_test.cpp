// Filter slots: the two instances, variant and type crossfades, handed-over filters and their
// retirement, and rebuilding for another type without allocating.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "filter_test_support.h"
#include "helvix/filters/filter_slot.h"

namespace vesk::helvix {
namespace {

using test::settings_at;

// A filter that multiplies by a constant and records its last prepared variant.
class GainFilter final : public FilterCore {
 public:
  explicit GainFilter(float g) : gain(g) {}
  void prepare(const FilterSettings& s) noexcept override { variant = s.variant; }
  void reset() noexcept override {}
  void process(std::span<float> data, std::span<const float>) noexcept override {
    for (float& v : data) v *= gain;
  }
  float cost(std::uint8_t) const noexcept override { return 1.0f; }
  float gain;
  float variant = -1.0f;
};

// A filter handed over as the control side hands one: in a box that owns it.
HandoffBox<FilterCore>* boxed(std::unique_ptr<FilterCore> filter) {
  return new HandoffBox<FilterCore>{std::move(filter)};
}
SlotFilter handed(HandoffBox<FilterCore>* box) { return SlotFilter{box->object.get(), box}; }

TEST(FilterSlot, NewSlotHoldsTwoInstancesAndTenMilliseconds) {
  FilterSlot slot = filter_slot_new(filter_type::kLadder, 44100.0f);
  EXPECT_EQ(slot.ten_ms, 441u);
  EXPECT_NE(slot.current.filter, nullptr);
  EXPECT_NE(slot.next.filter, nullptr);
  EXPECT_EQ(slot.state, SlotState::Steady);
  EXPECT_EQ(filter_slot_new(0, 48000.0f).ten_ms, 480u);
  EXPECT_EQ(filter_slot_new(0, 0.0f).rate, 48000.0f);
  EXPECT_EQ(crossfade_samples(0.0f), 1u);
}

TEST(FilterSlot, VariantBucketsFollowTheThresholds) {
  const struct {
    FilterType type;
    float variant;
    std::uint32_t bucket;
  } cases[] = {{0, 0.5f, 1}, {0, 0.49f, 0}, {1, 0.25f, 1}, {5, 0.99f, 3}, {14, 1.0f / 6.0f, 1},
               {14, 0.99f, 5}, {4, 0.9f, 0}, {12, 1.0f, 0}, {3, std::nanf(""), 0}, {200, 1.0f, 0}};
  for (const auto& c : cases) EXPECT_EQ(filter_variant_bucket(c.type, c.variant), c.bucket) << int(c.type);
}

// The outgoing instance plays its old mode for the whole fade, whichever way the variant moved:
// up from bucket 0 it is prepared at 0.25, down from bucket 1 at 0.75.
TEST(FilterSlot, VariantCrossfadePreparesTheOutgoingInstanceInItsOldMode) {
  for (const bool upward : {true, false}) {
    FilterSlot slot = filter_slot_new(filter_type::kLadder, 44100.0f);
    const float from = upward ? 0.4f : 0.6f, to = upward ? 0.6f : 0.4f;
    std::vector<float> block(441, 1.0f);
    filter_slot_take(slot, settings_at(1, 44100.0f, 1000.0f, 0.0f, from), 0);
    filter_slot_process(slot, block, {});
    ASSERT_EQ(slot.state, SlotState::Steady);
    // Probes in place of the two ladders, to see what each instance is prepared with.
    destroy_filter_in_place(slot.current.filter);
    destroy_filter_in_place(slot.next.filter);
    auto* outgoing = new GainFilter(1.0f);
    auto* incoming = new GainFilter(1.0f);
    slot.current = handed(boxed(std::unique_ptr<FilterCore>(outgoing)));
    slot.next = handed(boxed(std::unique_ptr<FilterCore>(incoming)));
    filter_slot_take(slot, settings_at(1, 44100.0f, 1000.0f, 0.0f, to), 0);
    ASSERT_EQ(slot.state, SlotState::VariantFade);
    EXPECT_EQ(slot.remaining, 441u);
    EXPECT_EQ(outgoing->variant, upward ? 0.25f : 0.75f);
    EXPECT_EQ(incoming->variant, to);
    filter_slot_process(slot, block, {});
    EXPECT_EQ(slot.state, SlotState::Steady);
    EXPECT_EQ(slot.current.filter, incoming);  // the instances swapped places
    EXPECT_EQ(slot.next.filter, outgoing);
  }
}

// A 30-sample remainder of a fade in a 100-sample block: samples 0..29 mixed (from the old filter
// towards the new one), the rest from the new current alone; the first mixed sample is all old.
TEST(FilterSlot, TypeCrossfadeMixesLinearlyAndEndsInsideTheBlock) {
  FilterSlot slot = filter_slot_new(filter_type::kLadder, 48000.0f);
  std::vector<float> block(100, 1.0f);
  slot.current.filter->reset();
  filter_slot_install(slot, boxed(std::make_unique<GainFilter>(0.0f)), filter_type::kComb);
  EXPECT_EQ(slot.state, SlotState::TypeFade);
  EXPECT_EQ(slot.type, filter_type::kComb);
  EXPECT_EQ(slot.previous_type, filter_type::kLadder);
  // Replace the outgoing ladder by a probe passing 1 so the mix is easy to read.
  filter_slot_install(slot, boxed(std::make_unique<GainFilter>(1.0f)), filter_type::kComb);  // same type: next
  slot.remaining = 30;
  slot.ten_ms = 30;
  filter_slot_process(slot, block, {});
  EXPECT_FLOAT_EQ(block[0], 1.0f);                 // w = 0: all old (next passes 1)
  EXPECT_NEAR(block[29], 1.0f / 30.0f, 1e-6f);      // w = 1 - 1/T
  for (std::size_t i = 30; i < 100; ++i) EXPECT_EQ(block[i], 0.0f) << i;  // the new current alone
  EXPECT_EQ(slot.state, SlotState::Steady);
  EXPECT_EQ(slot.handoff->overflow(), 0u);
}

// The bucket follows the thresholds of the type in use: the same variant read again after a type
// change gives the new type's bucket (0.6 is bucket 1 of the ladder's two and 2 of the cascade's four).
TEST(FilterSlot, SameVariantAfterATypeChangeTakesTheNewTypesBucket) {
  FilterSlot slot = filter_slot_new(filter_type::kLadder, 48000.0f);
  const FilterSettings s = settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.6f);
  filter_slot_take(slot, s, filter_type::kLadder);
  EXPECT_EQ(slot.bucket, 1u);
  filter_slot_install(slot, boxed(std::make_unique<GainFilter>(1.0f)), filter_type::kCascade);
  std::vector<float> block(slot.ten_ms, 1.0f);
  filter_slot_process(slot, block, {});
  ASSERT_EQ(slot.state, SlotState::Steady);
  filter_slot_take(slot, s, filter_type::kCascade);
  EXPECT_EQ(slot.bucket, 2u);
  EXPECT_EQ(slot.state, SlotState::Steady);  // across types no variant fade
}

TEST(FilterSlot, MorphSvfTakesVariantChangesWithoutCrossfade) {
  FilterSlot slot = filter_slot_new(filter_type::kMorphSvf, 48000.0f);
  filter_slot_take(slot, settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.3f), 4);
  filter_slot_take(slot, settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.7f), 4);
  EXPECT_EQ(slot.state, SlotState::Steady);
}

// A published filter of another type arriving during a fade waits and is installed when the fade
// ends, starting its own type fade; replaced heap filters travel back through the retire ring.
TEST(FilterSlot, HandedOverFilterWaitsForTheRunningFadeAndRetiresThroughTheRing) {
  FilterSlot slot = filter_slot_new(filter_type::kLadder, 48000.0f);
  HandoffControl<FilterCore> control(slot.handoff);
  filter_slot_take(slot, settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.0f), 0);
  filter_slot_take(slot, settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.9f), 0);
  ASSERT_EQ(slot.state, SlotState::VariantFade);
  control.publish(filter_build(filter_type::kLowPass, 48000.0f));
  filter_slot_take(slot, settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.9f), filter_type::kLowPass);
  EXPECT_EQ(slot.pending_type, filter_type::kLowPass);
  std::vector<float> block(480, 0.1f);
  filter_slot_process(slot, block, {});
  EXPECT_EQ(slot.type, filter_type::kLowPass);
  EXPECT_EQ(slot.state, SlotState::TypeFade);
  // A second published filter of the same type replaces next; the previous next (in place) is
  // destroyed where it lives, and both boxes stay with their filters.
  control.publish(filter_build(filter_type::kLowPass, 48000.0f));
  filter_slot_process(slot, block, {});
  filter_slot_take(slot, settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.0f), filter_type::kLowPass);
  EXPECT_EQ(slot.previous_type, filter_type::kLowPass);
  EXPECT_EQ(control.reclaim(), 0u);
  control.publish(filter_build(filter_type::kLowPass, 48000.0f));
  filter_slot_take(slot, settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.0f), filter_type::kLowPass);
  EXPECT_EQ(control.reclaim(), 1u);  // the replaced next, in the box it came in
  EXPECT_EQ(slot.handoff->overflow(), 0u);
}

// However many handed-over filters the slot holds (here current, next and one waiting for a fade) and
// however they leave (replaced by a take, a fade's end or a rebuild), the audio side frees none: each
// goes back in its own box, and the control side's reclaim destroys it.
TEST(FilterSlot, HandedOverFiltersAreNeverFreedOnTheAudioSide) {
  int destroyed = 0;  // first: the slot, destroyed before it, still holds a counted filter
  FilterSlot slot = filter_slot_new(filter_type::kLadder, 48000.0f);
  HandoffControl<FilterCore> control(slot.handoff);
  const FilterSettings s = settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.0f);
  std::vector<float> block(slot.ten_ms, 0.1f);
  control.publish(std::make_unique<test::CountedFilter>(destroyed));  // A: another type, a fade starts
  filter_slot_take(slot, s, filter_type::kLowPass);
  ASSERT_EQ(slot.state, SlotState::TypeFade);
  control.publish(std::make_unique<test::CountedFilter>(destroyed));  // B: waits for the fade
  filter_slot_take(slot, s, filter_type::kLowPass);
  EXPECT_EQ(slot.pending_type, filter_type::kLowPass);
  filter_slot_process(slot, block, {});  // the fade ends: B, of the same type, becomes next
  ASSERT_EQ(slot.state, SlotState::Steady);
  control.publish(std::make_unique<test::CountedFilter>(destroyed));  // C: another type; B leaves
  filter_slot_take(slot, s, filter_type::kComb);
  ASSERT_EQ(slot.state, SlotState::TypeFade);
  control.publish(std::make_unique<test::CountedFilter>(destroyed));  // D: waits
  filter_slot_take(slot, s, filter_type::kPhaser);
  control.publish(std::make_unique<test::CountedFilter>(destroyed));  // E: takes D's place as the one waiting
  filter_slot_take(slot, s, filter_type::kPhaser);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(control.reclaim(), 2u);  // B and D
  EXPECT_EQ(destroyed, 2);
  vesk::test::AllocationScope scope;
  filter_slot_rebuild(slot, filter_type::kLadder, 48000.0f);  // C (current), A (next) and E (waiting)
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(control.reclaim(), 3u);
  EXPECT_EQ(destroyed, 5);
  // Installed directly, a boxed filter leaves the same way.
  filter_slot_install(slot, boxed(std::make_unique<test::CountedFilter>(destroyed)), filter_type::kLadder);
  filter_slot_install(slot, boxed(std::make_unique<test::CountedFilter>(destroyed)), filter_type::kLadder);
  EXPECT_EQ(destroyed, 5);
  EXPECT_EQ(control.reclaim(), 1u);
  EXPECT_EQ(destroyed, 6);
  EXPECT_EQ(slot.handoff->overflow(), 0u);
}

TEST(FilterSlot, RebuildAndProcessingAllocateNothing) {
  FilterSlot slot = filter_slot_new(filter_type::kLadder, 192000.0f);
  std::vector<float> block(64, 0.25f), mod(64, 0.5f);
  test::Noise noise;
  for (float& v : block) v = noise.next();
  vesk::test::AllocationScope scope;
  for (int type = 0; type < 20; ++type) {
    filter_slot_rebuild(slot, static_cast<FilterType>(type), 192000.0f);
    for (int b = 0; b < 4; ++b) {
      filter_slot_take(slot, settings_at(2, 192000.0f, 800.0f, 0.8f, b * 0.3f), static_cast<FilterType>(type));
      filter_slot_process(slot, block, mod);
    }
  }
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace vesk::helvix
