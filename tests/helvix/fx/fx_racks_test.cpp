/*
 * Drives the racks with scripted parameter values and checks which unit holds each place, how
 * changes fade, when a rack sleeps and who ends up with a swapped unit. Rig joins a parameter
 * table, the racks and a stereo buffer, while ScaleUnit replaces a real unit where a test needs a
 * known gain, tail or reset count. A typical test sets slot rows, calls refresh_order to put that
 * order in place without a fade, then processes; rows changed later take effect through fades
 * during processing. Places are numbered rack x 3 + slot, with fxa, fxb, fxx and fxm as racks 0 to
 * 3, so fxm.slot1 is place 9.
 */
#include "helvix/fx/fx_racks.h"

#include <cmath>
#include <memory>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "fx_test_support.h"
#include "helvix/fx/unit_factory.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::kRate;

// Gives the zero-based index of a unit, while slot rows count from one and use 0 for an empty
// place, hence the + 1 wherever a row is set: util1 has index 23 and slot value 24. An unknown id
// is not reported; it yields the length of the list.
std::size_t slot_of(std::string_view id) {
  const auto& ids = kRackUnitIds;
  return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
}

// A unit that scales its input, with a tail it reports for a set number of samples.
class ScaleUnit final : public FxUnit {
 public:
  // With the default tail of 0 the unit reports its tail done after every call, loud or not.
  explicit ScaleUnit(float gain, std::uint32_t tail = 0) : gain_(gain), tail_(tail) {}
  UnitKind kind() const noexcept override { return UnitKind::Utility; }
  void reset() noexcept override {
    ++resets;
    left_ = 0;
  }
  // Loudness is judged on the input before scaling, so a unit with gain 0 still starts its tail.
  void process(const BlockValues&, const UnitContext&, std::span<float> l, std::span<float> r) noexcept override {
    bool loud = false;
    for (std::size_t i = 0; i < std::min(l.size(), r.size()); ++i) {
      loud = loud || l[i] != 0.0f || r[i] != 0.0f;
      l[i] *= gain_;
      r[i] *= gain_;
    }
    // A loud call restarts the whole tail and a silent one takes off its length, stopping at 0
    // because the count is unsigned. With a tail of 1000 and 16-sample calls, 62 silent calls
    // leave 8 and the 63rd ends it.
    left_ = loud ? tail_ : (left_ > l.size() ? left_ - static_cast<std::uint32_t>(l.size()) : 0);
  }
  bool tail_done() const noexcept override { return left_ == 0; }
  float cost(const BlockValues&) const noexcept override { return 1.0f; }
  // Public so that tests can compare the count before and after an event; they check the
  // difference where earlier steps may have reset the unit too.
  int resets = 0;

 private:
  float gain_;
  std::uint32_t tail_;
  std::uint32_t left_ = 0;
};

// The channels start at different levels, 0.5 and 0.25. The buffers hold 4096 samples, which is
// the limit for n in run().
struct Rig {
  TableValues table;
  FxRacks racks{helvix_param_table(), nullptr, kRate};
  UnitContext ctx{kRate, 120.0f, 1};
  std::vector<float> l = std::vector<float>(4096, 0.5f);
  std::vector<float> r = std::vector<float>(4096, 0.25f);
  // Works in place: a second run without a refill processes the output of the first. The values
  // are read from the table on each call, so a row set between runs is seen by the next one.
  void run(std::uint8_t rack, std::size_t n) { racks.process(rack, table.values(), ctx, std::span(l).first(n), std::span(r).first(n)); }
};

TEST(FxRacks, EmptyRacksPassOrSilenceTheAux) {
  Rig rig;
  rig.racks.refresh_order(rig.table.values());
  rig.run(0, 100);
  EXPECT_EQ(rig.l[99], 0.5f);
  std::vector<float> main_l(64, 1.0f), main_r(64, 1.0f);
  rig.racks.process_aux(rig.table.values(), rig.ctx, std::span(rig.l).first(64), std::span(rig.r).first(64), main_l, main_r);
  // An empty Aux clears its own buffer and adds nothing to the main signal. Passing its input
  // through, as an empty layer rack does, would add the dry send to the mix a second time.
  EXPECT_EQ(rig.l[0], 0.0f);
  EXPECT_EQ(main_l[63], 1.0f);
}

// The units' quality is read from out.quality; the racks resolve its row when they are built, so the
// audio side never looks a key up.
TEST(FxRacks, ResolveTheQualityRowOfTheirTable) {
  const FxRacks racks{helvix_param_table(), nullptr, kRate};
  const ParamIndex expected = param_table_find(helvix_param_table(), "out.quality");
  ASSERT_TRUE(expected);
  EXPECT_TRUE(racks.quality_row());
  EXPECT_EQ(racks.quality_row().index, expected.index);
}

TEST(FxRacks, TargetOrderClaimsFirstNamingAndRoundsSlotValues) {
  Rig rig;
  rig.table.set("fxa.slot2", 3);  // comp1
  rig.table.set("fxm.slot1", 3);
  rig.table.set("fxb.slot1", 2.5f);  // rounds to 3: already claimed
  rig.table.set("fxx.slot1", 30);    // beyond the 25 units: the last, util2, as its label says
  rig.table.set("fxm.slot2", -1);
  // fxa.slot2 names unit 3 first, so places 3 and 9 stay empty although their rows name it too.
  // The value 30 is held to 25, and -1 counts as empty.
  rig.racks.refresh_order(rig.table.values());
  EXPECT_EQ(rig.racks.position(1).current, 3);
  EXPECT_EQ(rig.racks.position(9).current, 0);
  EXPECT_EQ(rig.racks.position(3).current, 0);
  EXPECT_EQ(rig.racks.position(6).current, 25);
  EXPECT_EQ(rig.racks.position(10).current, 0);
  // Switching fxa off fades comp1 out of fxa but does not move it to fxm.
  rig.table.set("fxa.on", 0);
  rig.run(0, 16);
  rig.run(3, 16);
  // A place gives up its current unit as soon as the fade starts; 16 samples are far less than the
  // whole fade. Place 9 stays empty because a rack that is off still claims the units its rows
  // name.
  EXPECT_EQ(rig.racks.position(1).current, 0);
  EXPECT_EQ(rig.racks.position(9).current, 0);
}

TEST(FxRacks, OrderChangeCrossfadesOverTenMilliseconds) {
  Rig rig;
  const std::size_t a = slot_of("util1");
  const std::size_t b = slot_of("util2");
  EXPECT_FALSE(rig.racks.swap_unit(a, std::make_unique<ScaleUnit>(0.0f)));
  EXPECT_FALSE(rig.racks.take_retired() == nullptr);
  EXPECT_FALSE(rig.racks.swap_unit(b, std::make_unique<ScaleUnit>(1.0f)));
  EXPECT_FALSE(rig.racks.take_retired() == nullptr);
  rig.table.set("fxa.slot1", static_cast<float>(a + 1));
  // Puts unit A in place at once, so the only fade in this test is the one from A to B caused by
  // the next change.
  rig.racks.refresh_order(rig.table.values());
  rig.table.set("fxa.slot1", static_cast<float>(b + 1));
  ASSERT_EQ(rig.racks.fade_length(), 480u);
  std::fill(rig.l.begin(), rig.l.end(), 1.0f);
  rig.run(0, 480);
  // B (gain 1) rises from 1/480 to 1 while A (gain 0) falls.
  EXPECT_NEAR(rig.l[0], 1.0f / 480.0f, 1e-6);
  // With input 1, the output is the ramp itself: sample k gives 0 + (1 - 0) x (k + 1) / 480, so
  // sample 239 gives 0.5 and sample 479 reaches 1.
  EXPECT_NEAR(rig.l[239], 240.0f / 480.0f, 1e-6);
  EXPECT_NEAR(rig.l[479], 1.0f, 1e-6);
  EXPECT_EQ(rig.racks.position(0).fade_left, 0u);
  EXPECT_EQ(rig.racks.position(0).outgoing, 0);
}

// One unit object cannot play in two places, so its new place stays empty until the old one has
// finished fading it out over 480 samples. The new place then takes it at the start of the next
// chunk.
TEST(FxRacks, MovingAUnitWaitsForItsFadeOut) {
  Rig rig;
  const std::size_t u = slot_of("util1");
  rig.table.set("fxb.slot1", static_cast<float>(u + 1));
  rig.racks.refresh_order(rig.table.values());
  rig.table.set("fxb.slot1", 0);
  rig.table.set("fxb.slot3", static_cast<float>(u + 1));
  rig.run(1, 480);
  EXPECT_EQ(rig.racks.position(3).current, 0);
  EXPECT_EQ(rig.racks.position(5).current, 0);  // still waiting: the fade-out ended in the last chunk
  rig.run(1, 16);
  EXPECT_EQ(rig.racks.position(5).current, u + 1);
}

// A unit moved towards a rack that is not processed leaves its place and waits for the other: it
// holds no place, yet holds what it played, and a restart must clear that too.
TEST(FxRacks, RestartResetsAUnitWaitingBetweenPlaces) {
  Rig rig;
  const std::size_t u = slot_of("util1");
  rig.racks.swap_unit(u, std::make_unique<ScaleUnit>(1.0f));
  rig.racks.take_retired();
  auto& unit = static_cast<ScaleUnit&>(rig.racks.unit(u));
  // A second unit that never gets a place shows that restart() leaves units alone if they have not
  // played.
  const std::size_t idle = slot_of("util2");
  rig.racks.swap_unit(idle, std::make_unique<ScaleUnit>(1.0f));
  rig.racks.take_retired();
  auto& never_ran = static_cast<ScaleUnit&>(rig.racks.unit(idle));
  rig.table.set("fxa.slot1", static_cast<float>(u + 1));
  rig.racks.refresh_order(rig.table.values());
  rig.run(0, 64);
  rig.table.set("fxa.slot1", 0);
  rig.table.set("fxm.slot1", static_cast<float>(u + 1));
  // 512 samples outlast the 480-sample fade, so place 0 has neither a current nor an outgoing unit
  // when restart() is called.
  rig.run(0, 512);  // the fade out of fxa ends; fxm is never processed, so the unit waits
  ASSERT_EQ(rig.racks.position(0).current, 0);
  ASSERT_EQ(rig.racks.position(0).outgoing, 0);
  ASSERT_EQ(rig.racks.position(9).current, 0);
  const int resets = unit.resets;
  rig.racks.restart();
  EXPECT_EQ(unit.resets, resets + 1);
  EXPECT_EQ(never_ran.resets, 0);
}

TEST(FxRacks, SleepsAfterSilenceAndResetsUnitsBeforeANote) {
  Rig rig;
  const std::size_t u = slot_of("util1");
  rig.racks.swap_unit(u, std::make_unique<ScaleUnit>(1.0f, 1000));
  rig.racks.take_retired();
  rig.table.set("fxa.slot1", static_cast<float>(u + 1));
  rig.racks.refresh_order(rig.table.values());
  auto& unit = static_cast<ScaleUnit&>(rig.racks.unit(u));
  rig.run(0, 64);
  std::fill(rig.l.begin(), rig.l.end(), 0.0f);
  std::fill(rig.r.begin(), rig.r.end(), 0.0f);
  rig.run(0, 1024);  // the tail keeps the rack awake for 1000 samples
  EXPECT_FALSE(rig.racks.silence(0).asleep);
  // The first 1024 silent samples mostly go to the 1000-sample tail, and the rack needs a further
  // stretch of silence after it before it sleeps.
  rig.run(0, 1024);
  EXPECT_TRUE(rig.racks.silence(0).asleep);
  const int resets = unit.resets;
  // The sound arrives in the middle of a chunk. The unit must be reset once before that chunk is
  // processed, and sample 5 must come out whole, with no fade-in on waking.
  rig.l[5] = 0.7f;
  rig.run(0, 16);
  EXPECT_FALSE(rig.racks.silence(0).asleep);
  EXPECT_EQ(unit.resets, resets + 1);
  EXPECT_EQ(rig.l[5], 0.7f);
}

// A rack asleep on silence may be passed the silence instead of processing it: its records, the
// Aux return and what it does with the next sound stay as processing would leave them.
TEST(FxRacks, SleepingRacksPassedSilenceEndAsProcessingLeavesThem) {
  auto make = [] {
    auto rig = std::make_unique<Rig>();
    for (const char* id : {"util1", "util2"}) {
      rig->racks.swap_unit(slot_of(id), std::make_unique<ScaleUnit>(0.5f, 1000));
      rig->racks.take_retired();
    }
    rig->table.set("fxa.slot1", static_cast<float>(slot_of("util1") + 1));
    rig->table.set("fxx.slot1", static_cast<float>(slot_of("util2") + 1));
    return rig;
  };
  // Bit n stands for rack n, so 1 is rack 0 and 4 is rack 2.
  constexpr std::uint8_t kMask = 1u | 4u;  // Layer A and Aux
  auto block = [](Rig& rig, float level) {
    std::fill(rig.l.begin(), rig.l.begin() + 512, level);
    std::fill(rig.r.begin(), rig.r.begin() + 512, level);
    std::vector<float> main_l(512, 0.0f), main_r(512, 0.0f);
    rig.run(0, 512);
    rig.racks.process_aux(rig.table.values(), rig.ctx, std::span(rig.l).first(512), std::span(rig.r).first(512),
                          main_l, main_r);
    // The Aux takes layer A's output as its input, and the sum covers both the return added to
    // main and the Aux buffer, so a difference in either rack shows.
    return main_l[100] + rig.l[100];
  };
  auto processed = make(), passed = make();
  EXPECT_FALSE(passed->racks.sleeps_through_silence(kMask, passed->table.values()));  // no order made yet
  for (Rig* rig : {processed.get(), passed.get()}) {
    block(*rig, 0.3f);
    // 6 x 512 = 3072 silent samples, well past the 1000-sample tails, put both racks to sleep.
    for (int b = 0; b < 6; ++b) block(*rig, 0.0f);
  }
  ASSERT_TRUE(passed->racks.sleeps_through_silence(kMask, passed->table.values()));
  for (int b = 0; b < 5; ++b) {
    block(*processed, 0.0f);
    // Passes the same 512 samples per block that the other rig processes, so the silence counters
    // compared below should match exactly.
    passed->racks.pass_silence(kMask, passed->table.values(), 512);
  }
  for (std::size_t rack : {0u, 2u}) {
    const RackSilence& a = processed->racks.silence(rack);
    const RackSilence& b = passed->racks.silence(rack);
    EXPECT_EQ(std::tie(a.input_silent, a.tail_silent, a.output_silent, a.asleep),
              std::tie(b.input_silent, b.tail_silent, b.output_silent, b.asleep))
        << rack;
  }
  EXPECT_EQ(block(*processed, 0.7f), block(*passed, 0.7f));
  EXPECT_EQ(static_cast<ScaleUnit&>(processed->racks.unit(slot_of("util1"))).resets,
            static_cast<ScaleUnit&>(passed->racks.unit(slot_of("util1"))).resets);
  // Awake, or with a unit about to move in, a rack does not sleep through silence.
  EXPECT_FALSE(passed->racks.sleeps_through_silence(kMask, passed->table.values()));
  for (int b = 0; b < 6; ++b) block(*passed, 0.0f);
  EXPECT_TRUE(passed->racks.sleeps_through_silence(kMask, passed->table.values()));
  passed->table.set("fxa.slot1", static_cast<float>(slot_of("eq1") + 1));
  EXPECT_FALSE(passed->racks.sleeps_through_silence(kMask, passed->table.values()));
  // The answer covers only the racks in the mask: layer A has a change waiting, but the Aux alone
  // can still sleep on.
  EXPECT_TRUE(passed->racks.sleeps_through_silence(4u, passed->table.values()));
}

// swap_unit gives a result that tests true when it refuses the unit and false when it accepts it.
// A placed unit is replaced through a crossfade, an unplaced one at once; either way the old unit
// is collected with take_retired, which yields it once and then null.
TEST(FxRacks, SwapsAreRefusedWhileOneIsPendingOrUntaken) {
  Rig rig;
  const std::size_t u = slot_of("util1");
  rig.table.set("fxa.slot1", static_cast<float>(u + 1));
  rig.racks.refresh_order(rig.table.values());
  EXPECT_FALSE(rig.racks.swap_unit(u, std::make_unique<ScaleUnit>(0.0f)));  // placed: crossfades
  EXPECT_TRUE(rig.racks.swap_unit(u, std::make_unique<ScaleUnit>(1.0f)));   // pending: refused
  // Index 30 lies beyond the 25 units, so there is nothing to replace.
  EXPECT_TRUE(rig.racks.swap_unit(30, std::make_unique<ScaleUnit>(1.0f)));
  std::fill(rig.l.begin(), rig.l.end(), 1.0f);
  rig.run(0, 480);
  EXPECT_NEAR(rig.l[479], 0.0f, 1e-6);  // the new unit (gain 0) has taken over
  rig.run(0, 16);
  EXPECT_NE(rig.racks.take_retired(), nullptr);
  EXPECT_EQ(rig.racks.take_retired(), nullptr);
  const std::size_t unplaced = slot_of("util2");
  EXPECT_FALSE(rig.racks.swap_unit(unplaced, std::make_unique<ScaleUnit>(1.0f)));
  EXPECT_NE(rig.racks.take_retired(), nullptr);  // retired at once
}

TEST(FxRacks, AuxReturnAddsAtTheReturnLevel) {
  Rig rig;
  rig.table.set("fxx.slot1", static_cast<float>(slot_of("util1") + 1));
  rig.table.set("fxx.ret", -6.0f);
  rig.racks.refresh_order(rig.table.values());
  std::vector<float> main_l(64, 0.0f), main_r(64, 0.0f);
  rig.racks.process_aux(rig.table.values(), rig.ctx, std::span(rig.l).first(64), std::span(rig.r).first(64), main_l, main_r);
  // -6 dB is a factor of about 0.501, so the 0.5 input adds about 0.2506 to the silent main
  // buffer.
  EXPECT_NEAR(main_l[10], 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-4);
}

TEST(FxRacks, FullRacksStayFiniteAndSleepAfterTheirTails) {
  Rig rig;
  const char* const kPlaces[4][3] = {{"verb1", "delay1", "chor1"}, {"eq1", "dist1", "lofi1"},
                                     {"phas1", "flng1", "shift1"}, {"filt1", "util1", "conv1"}};
  const char* const kRacks[4] = {"fxa", "fxb", "fxx", "fxm"};
  for (int rack = 0; rack < 4; ++rack) {
    for (int s = 0; s < 3; ++s) {
      rig.table.set(std::string(kRacks[rack]) + ".slot" + std::to_string(s + 1), static_cast<float>(slot_of(kPlaces[rack][s]) + 1));
    }
  }
  rig.racks.refresh_order(rig.table.values());
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> main_l(512), main_r(512);
  // Integer division gives 1875 blocks, of which the first 281 are loud; the remaining 17 seconds
  // let the long tails run out.
  for (int block = 0; block < 20 * 48000 / 512; ++block) {  // 3 s of noise and impulses, then silence
    for (std::size_t i = 0; i < 512; ++i) {
      const bool loud = block < 3 * 48000 / 512;
      rig.l[i] = loud ? noise(rng) : 0.0f;
      rig.r[i] = loud ? noise(rng) : 0.0f;
      main_l[i] = main_r[i] = 0.0f;
    }
    if (block % 40 == 0 && block < 3 * 48000 / 512) rig.l[7] = 1.0f;
    // All racks are chained here: fxa feeds fxb, that feeds the Aux, and the Aux return is the
    // only input of fxm. A non-finite sample would therefore spread to the buffers checked below.
    rig.run(0, 512);
    rig.run(1, 512);
    rig.racks.process_aux(rig.table.values(), rig.ctx, std::span(rig.l).first(512), std::span(rig.r).first(512), main_l, main_r);
    rig.racks.process(3, rig.table.values(), rig.ctx, main_l, main_r);
    for (std::size_t i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(main_l[i]) && std::isfinite(rig.l[i])) << block;
  }
  for (std::size_t rack = 0; rack < 4; ++rack) EXPECT_TRUE(rig.racks.silence(rack).asleep) << rack;
}

TEST(FxRacks, ProcessingAllocatesNothing) {
  Rig rig;
  for (const char* key : {"fxa.slot1", "fxb.slot1", "fxx.slot1", "fxm.slot1"}) rig.table.set(key, 24);
  rig.table.set("fxb.slot1", 25);
  rig.racks.refresh_order(rig.table.values());
  rig.run(0, 512);
  // Counting starts only after the order is made and a first block has run, so setup allocations
  // are left out.
  vesk::test::AllocationScope counter;
  for (int block = 0; block < 20; ++block) {
    // Each block changes the unit fxa names, and at 25 it claims the one fxb names as well. Fades
    // and moves between racks thus happen while allocations are counted, and each 480-sample fade
    // fits in a 512-sample block.
    rig.table.set("fxa.slot1", block % 2 ? 24.0f : 25.0f);
    for (std::uint8_t rack = 0; rack < 4; ++rack) rig.run(rack, 512);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace vesk::helvix
