/*
 * Runs the effect racks block by block: control values pass through a value map into Helvix
 * values, a prepare step takes them together with a waiting convolution unit, and then the racks
 * process layers, aux and master. Preparation comes before processing in a block, and it must not
 * allocate once running. The convolution tests follow one unit through its life: setting a
 * material builds it on the control side, a preparation swaps it in or leaves it waiting while an
 * earlier swap fades, and the unit it replaced comes back to be freed.
 */
#include "engine/voices/vesk58/rack_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "alloc_counter.h"
#include "engine/voices/vesk58/helvix_values.h"
#include "engine/voices/vesk58/section_use.h"
#include "helvix/fx/unit_factory.h"
#include "helvix/params/param_table.h"
#include "full_fixture.h"
#include "vesk58_fixture.h"

namespace vesk::engine::vesk58 {
namespace {

using test::Build;

// The id stands for the content: two calls with the same id count as the same material in the
// tests below, although each call makes its own handle.
helvix::MaterialHandle impulse(std::uint8_t id) { return test::sine_material(id, 2, 2400); }

// Rack controls on the voice's panel, carried into the Helvix values the racks read.
struct RackRig {
  // Members initialise in declaration order, so the table comes first and the map is ready before
  // its size is used. Controls start as NaN, and a rack whose slots were left that way counts as
  // empty.
  RackRig()
      : table(test::vesk58_table(Build::Full)),
        panel(table, test::vesk58_switched_off(Build::Full)),
        map(table, test::vesk58_switched_off(Build::Full)),
        controls(table.size(), std::numeric_limits<double>::quiet_NaN()),
        helvix_values(map.size()) {}
  // An unknown key leaves the array alone. The assertion ends this helper and marks the test
  // failed, but the calling test runs on.
  void set(std::string_view key, double v) {
    const auto i = Vesk58Panel::index_of(table, key);
    ASSERT_GE(i, 0) << key;
    controls[static_cast<std::size_t>(i)] = v;
  }
  // Converts the whole control array on every call, so a later set() shows up in the Helvix values
  // after another call and not before.
  helvix::BlockValues values() {
    map.fill(controls, helvix_values);
    return {helvix_values, {}};
  }
  const ControlTable& table;
  Vesk58Panel panel;
  HelvixValueMap map;
  std::vector<double> controls;
  std::vector<float> helvix_values;
};

TEST(RackSetup, RackUseCountsRoundedSlotPositions) {
  RackRig rig;
  const struct {
    double value;
    bool used;
  } cases[] = {{0.4, false}, {0.5, true}, {0, false}, {25, true}, {-0.4, false}};
  // Positions are rounded before they are compared with 0: 0.4 and -0.4 round to the empty
  // position, 0.5 rounds up to 1. Rack 0 is checked beside it because filling a slot of fxx, rack
  // 2, must not mark another rack.
  for (const auto& c : cases) {
    rig.set("fxx_slot2", c.value);
    EXPECT_EQ(rack_has_units(rig.panel, rig.controls, 2), c.used) << c.value;
    EXPECT_FALSE(rack_has_units(rig.panel, rig.controls, 0));
  }
  rig.set("b_pat_on", 0.5);
  EXPECT_TRUE(part_pattern_on(rig.panel, rig.controls, 1));
  EXPECT_FALSE(part_pattern_on(rig.panel, rig.controls, 0));

  Vesk58Model model;
  // The last case left slot 2 rounding to 0, so part b's pattern is the one thing switched on
  // here. The model's flag overrides even that.
  EXPECT_TRUE(vesk58_effects_in_use(model, rig.panel, rig.controls));
  model.effects = false;
  EXPECT_FALSE(vesk58_effects_in_use(model, rig.panel, rig.controls));
}

TEST(RackSetup, NewRacksHoldPlayersRowsAndClearEvents) {
  auto racks = vesk58_racks_new(7, 0.0);
  // The racks were asked for at rate 0.0, which falls back to 48000.
  EXPECT_EQ(racks->sample_rate, 48000.0f);
  ASSERT_TRUE(racks->racks && racks->players[0] && racks->players[1]);
  // The two parts must resolve to different pattern rows, or both players would follow one part's
  // switch.
  EXPECT_NE(racks->pattern_rows[0].on, racks->pattern_rows[1].on);
  for (const RackNoteEvent& e : racks->events) ASSERT_EQ(e.kind, 3);
  EXPECT_FALSE(racks->order_refreshed);
  EXPECT_FALSE(racks->conv_present);
}

// A build whose rack slot controls are switched off (the product's) can place no unit, so it builds
// none (they cost megabytes an instance at high rates) and plays its patterns all the same; the full
// build builds every unit.
TEST(RackSetup, ABuildWithoutRackSlotsBuildsNoUnits) {
  for (const Build build : {Build::Product, Build::Full}) {
    test::Vesk58Rig rig(192000.0, 512, build);
    ASSERT_TRUE(rig.state().racks && rig.state().racks->racks);
    const helvix::FxRacks& racks = *rig.state().racks->racks;
    std::size_t built = 0;
    for (std::size_t u = 0; u < helvix::kRackUnits; ++u) built += racks.has_unit(u) ? 1 : 0;
    EXPECT_EQ(built, build == Build::Product ? 0u : helvix::kRackUnits);
    rig.set("a_pat_on", 1);
    rig.note_on(60);
    const std::uint64_t before = rig.state().note_counter;
    std::vector<float> l, r;
    // 200 blocks of 512 frames are 102400 frames, about 0.53 s at 192000 Hz, long enough for one
    // held key to start several pattern notes.
    for (int b = 0; b < 200; ++b) rig.render(512, l, r);
    EXPECT_GT(rig.state().note_counter, before + 2);  // the pattern's steps
  }
}

TEST(RackSetup, PlacedRacksWithSendsRenderFiniteAudioWithoutAllocating) {
  RackRig rig;
  // A unit in each position kind: EQ, reverb and delay on the layers, chorus on the aux, limiter on master.
  const struct {
    std::string_view key;
    double position;
  } placement[] = {{"fxa_slot1", 1},  {"fxa_slot2", 9},  {"fxb_slot1", 7}, {"fxb_slot3", 11},
                   {"fxx_slot1", 16}, {"fxx_slot2", 10}, {"fxm_slot1", 6}, {"fxm_slot2", 24}};
  for (const auto& p : placement) rig.set(p.key, p.position);
  for (std::string_view on : {"fxa_on", "fxb_on", "fxx_on", "fxm_on"}) rig.set(on, 1);
  rig.set("a_lay_send", 0.6);
  rig.set("b_lay_send", 0.4);
  auto racks = vesk58_racks_new(11, 48000.0);
  // Set once before the first block, so the 60 preparations below must add up to a single swap.
  vesk58_racks_set_convolution(*racks, impulse(4));
  const helvix::BlockValues values = rig.values();
  const helvix::UnitContext ctx{48000.0f, 120.0f, 1};

  std::mt19937 noise(5);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  constexpr std::size_t kBlock = 512;
  std::vector<float> a_l(kBlock), a_r(kBlock), b_l(kBlock), b_r(kBlock), x_l(kBlock), x_r(kBlock), m_l(kBlock),
      m_r(kBlock);
  double energy = 0;
  bool finite = true;
  std::size_t allocations = 0;
  for (int block = 0; block < 60; ++block) {
    // Counts from here to the reading after the master rack, so the preparation and all rack calls
    // of the block fall inside it.
    test::AllocationScope scope;
    for (std::size_t i = 0; i < kBlock; ++i) {
      // Noise for 30 blocks, then silence for 30, so that the tails of reverb and delay are also
      // checked for finite values.
      const bool sound = block < 30;
      a_l[i] = a_r[i] = sound ? u(noise) : 0.0f;
      b_l[i] = b_r[i] = sound ? u(noise) : 0.0f;
    }
    vesk58_racks_prepare(*racks, values);
    racks->racks->process(0, values, ctx, a_l, a_r);
    racks->racks->process(1, values, ctx, b_l, b_r);
    // The layer racks work in place, so these buffers now hold processed sound. The sends are
    // mixed by hand with the same 0.6 and 0.4 as the send controls, and the master gets the plain
    // sum.
    for (std::size_t i = 0; i < kBlock; ++i) {
      x_l[i] = 0.6f * a_l[i] + 0.4f * b_l[i];
      x_r[i] = 0.6f * a_r[i] + 0.4f * b_r[i];
      m_l[i] = a_l[i] + b_l[i];
      m_r[i] = a_r[i] + b_r[i];
    }
    racks->racks->process_aux(values, ctx, x_l, x_r, m_l, m_r);
    racks->racks->process(3, values, ctx, m_l, m_r);
    // Blocks 0 and 1 are left out, so the count covers the steady state.
    if (block >= 2) allocations += scope.count();
    for (std::size_t i = 0; i < kBlock; ++i) {
      finite = finite && std::isfinite(m_l[i]) && std::isfinite(m_r[i]);
      energy += static_cast<double>(m_l[i]) * m_l[i];
    }
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(finite);
  EXPECT_GT(energy, 1.0);
  EXPECT_TRUE(racks->order_refreshed);
  EXPECT_EQ(racks->swaps_done, 1u);
}

TEST(RackSetup, ConvolutionMaterialBuildsOneUnitPerChange) {
  RackRig rig;
  auto racks = vesk58_racks_new(3, 48000.0);
  const helvix::BlockValues values = rig.values();
  // Looks the unit up by its id, so the test does not depend on where conv1 stands in the unit
  // list.
  const auto conv = [] {
    const auto& ids = helvix::kRackUnitIds;
    return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), "conv1") - ids.begin());
  }();
  // The address serves as the unit's identity: a swap puts another object in the same place.
  helvix::FxUnit* const built = &racks->racks->unit(conv);

  // Removing a material that was never there builds nothing.
  vesk58_racks_set_convolution(*racks, nullptr);
  vesk58_racks_prepare(*racks, values);
  EXPECT_EQ(racks->swaps_done, 0u);

  vesk58_racks_set_convolution(*racks, impulse(1));
  vesk58_racks_set_convolution(*racks, impulse(1));  // same content: nothing new
  EXPECT_EQ(racks->conv_shared->replaced(), 0u);
  // Opened after the calls that build the unit, because the limit on allocation applies to the
  // preparation alone.
  test::AllocationScope scope;
  vesk58_racks_prepare(*racks, values);
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_EQ(racks->swaps_done, 1u);
  helvix::FxUnit* const placed = &racks->racks->unit(conv);
  EXPECT_NE(placed, built);

  // Removing the material builds a conv1 without one.
  vesk58_racks_set_convolution(*racks, nullptr);
  // The flag follows the material and not the unit: it is already false here, while the swap to
  // the empty conv1 is still to come.
  EXPECT_FALSE(racks->conv_present);
  vesk58_racks_prepare(*racks, values);
  EXPECT_EQ(racks->swaps_done, 2u);
  EXPECT_NE(&racks->racks->unit(conv), placed);
  // Units given back reach the control side and are freed there.
  vesk58_racks_set_convolution(*racks, impulse(2));
  vesk58_racks_prepare(*racks, values);
  EXPECT_GT(vesk58_racks_reclaim(*racks), 0u);
}

TEST(RackSetup, ARefusedSwapStaysPendingUntilTheNextPreparation) {
  RackRig rig;
  rig.set("fxa_slot1", 23);  // Convolve 1 placed and playing: a swap crossfades
  rig.set("fxa_on", 1);
  auto racks = vesk58_racks_new(5, 48000.0);
  const helvix::BlockValues values = rig.values();
  const helvix::UnitContext ctx{48000.0f, 120.0f, 1};
  std::vector<float> l(512, 0.1f), r(512, 0.1f);
  vesk58_racks_prepare(*racks, values);
  // One processed block puts the first unit into use, so that replacing it starts a crossfade.
  racks->racks->process(0, values, ctx, l, r);

  vesk58_racks_set_convolution(*racks, impulse(1));
  vesk58_racks_prepare(*racks, values);
  ASSERT_EQ(racks->swaps_done, 1u);
  // The first swap is still crossfading: the racks refuse the next unit, which stays pending.
  vesk58_racks_set_convolution(*racks, impulse(2));
  vesk58_racks_prepare(*racks, values);
  EXPECT_EQ(racks->swaps_done, 1u);
  ASSERT_NE(racks->conv_current, nullptr);
  // The shared object still owns its unit, which is how a unit that has not been placed is
  // recognised. After the swap below the same pointer is empty, because the racks have taken the
  // unit over.
  EXPECT_TRUE(static_cast<bool>(racks->conv_current->object->unit));
  // Once the fade is done the pending unit is placed at the next preparation.
  for (int i = 0; i < 8 && racks->swaps_done < 2; ++i) {
    // At most 8 blocks, 4096 frames or about 85 ms at 48000 Hz, are allowed for the fade.
    // Processing advances it, and the preparation after it tries the waiting unit again.
    racks->racks->process(0, values, ctx, l, r);
    vesk58_racks_prepare(*racks, values);
  }
  EXPECT_EQ(racks->swaps_done, 2u);
  EXPECT_FALSE(static_cast<bool>(racks->conv_current->object->unit));
}

}  // namespace
}  // namespace vesk::engine::vesk58
