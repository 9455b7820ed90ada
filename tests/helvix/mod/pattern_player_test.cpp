/*
 * Exercises the pattern player piece by piece: slot clean-up, reading and limiting parameters, the
 * key latch, note orders, dice values and the event queue. The pieces are called directly, without
 * rendering a pattern, and the tests share no state. Many inputs are out of range or NaN on
 * purpose, to fix which value the player falls back to.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "helvix/params/param_table.h"
#include "helvix/play/pattern_player.h"

namespace vesk::helvix {
namespace {

TEST(PatternPlayer, NewPlayerAndSanitisedSlots) {
  const auto p = pattern_player_new(1, kPatternSeedB);
  EXPECT_EQ(p->params.rate, 3);
  EXPECT_EQ(p->params.swing, 0.5f);
  EXPECT_EQ(p->scale, kNoScale);
  EXPECT_EQ(p->velocities[64], 100);
  EXPECT_EQ(p->slots[7].lengths[5], 16);
  EXPECT_EQ(kPatternSeedB, (kPatternSeedA * 3u) | 1u);
  PatternSlot s = pattern_slot_default();
  s.lengths[0] = 0;
  s.lengths[1] = 40;
  s.gate[0] = 9;
  // A clamp does not reliably catch NaN, because comparisons with it are false, so each float lane
  // has its own fallback: 1 for chance, 0.5 for dur and dice, 0 for mod.
  s.chance[0] = NAN;
  s.pitch[0] = 30.0f;
  s.octave[0] = -7;
  s.vel[0] = 200;
  s.dur[0] = NAN;
  s.ratchet[0] = 0;
  s.ratchet[1] = 9;
  s.mod[0] = NAN;
  s.dice[0] = NAN;
  pattern_slot_sanitize(s);
  EXPECT_EQ(s.lengths[0], 1);
  EXPECT_EQ(s.lengths[1], 32);
  EXPECT_EQ(s.gate[0], 3);
  EXPECT_EQ(s.chance[0], 1.0f);
  EXPECT_EQ(s.pitch[0], 12.0f);
  EXPECT_EQ(s.octave[0], -2);
  EXPECT_EQ(s.vel[0], 127);
  EXPECT_EQ(s.dur[0], 0.5f);
  EXPECT_EQ(s.ratchet[0], 1);
  EXPECT_EQ(s.ratchet[1], 4);
  EXPECT_EQ(s.mod[0], 0.0f);
  EXPECT_EQ(s.dice[0], 0.5f);
}

TEST(PatternPlayer, ReadParamsRoundsAndCaps) {
  const HelvixParamTable& t = helvix_param_table();
  const auto ix = pattern_param_indices(t, 1);
  ASSERT_TRUE(std::holds_alternative<PatternParamIndices>(ix));
  const PatternParamIndices& i = std::get<PatternParamIndices>(ix);
  EXPECT_EQ(i.on, t.index_of("b.pat.on").index);
  EXPECT_EQ(i.rate_count, 18u);
  std::vector<float> base(t.count(), 0.0f);
  // NaN in the modulation array means that the parameter is not modulated and its base value
  // counts. Starting with NaN everywhere lets the test modulate single parameters.
  std::vector<float> mod(t.count(), NAN);
  base[i.order] = 12.0f;
  // 30 is past the last of the 18 rates and is held to index 17.
  base[i.rate] = 30.0f;
  base[i.oct] = 9.0f;
  base[i.slot] = 0.0f;
  base[i.swing] = 0.9f;
  base[i.on] = 0.2f;
  // The base of 0.2 alone would round to off; the modulation value turns the pattern on.
  mod[i.on] = 0.7f;
  // A half rounds up, so 0.5 selects mode 1.
  base[i.mode] = 0.5f;
  const PatternParams p = pattern_read_params(i, BlockValues{base, mod});
  EXPECT_EQ(p.order, 8);
  EXPECT_EQ(p.rate, 17);
  EXPECT_EQ(p.octaves, 4);
  EXPECT_EQ(p.slot, 0);
  EXPECT_EQ(p.swing, 0.75f);
  EXPECT_EQ(p.on, 1);
  EXPECT_EQ(p.mode, 1);
  const auto missing = pattern_param_indices(t, 2);
  EXPECT_TRUE(std::holds_alternative<PatternParamIndices>(missing));  // any layer but 0 reads b
  // A swing or strum that is not a number is left for pattern_set_params to default.
  base[i.swing] = NAN;
  base[i.strum] = NAN;
  const PatternParams unset = pattern_read_params(i, BlockValues{base, mod});
  EXPECT_TRUE(std::isnan(unset.swing));
  EXPECT_TRUE(std::isnan(unset.strum));
}

TEST(PatternPlayer, SetParamsHoldsEachSettingToItsRange) {
  struct Case {
    PatternParams given;
    std::uint8_t octaves, slot, rate;
    float swing, strum;
  };
  // The rows cover values above the range, NaN, values partly in range and values below it. Swing
  // stays within 0.5 to 0.75 and strum within 0 to 0.1, and NaN becomes the lower end of each.
  const Case cases[] = {
      {{.swing = 0.6f, .strum = 0.05f, .rate = 40, .octaves = 0, .slot = 9}, 1, 7, 17, 0.6f, 0.05f},
      {{.swing = NAN, .strum = NAN, .rate = 255, .octaves = 9, .slot = 255}, 4, 7, 17, 0.5f, 0.0f},
      {{.swing = 0.9f, .strum = 0.5f, .rate = 12, .octaves = 3, .slot = 5}, 3, 5, 12, 0.75f, 0.1f},
      {{.swing = 0.1f, .strum = -1.0f, .rate = 0, .octaves = 2, .slot = 0}, 2, 0, 0, 0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    const auto p = pattern_player_new(0, kPatternSeedA);
    pattern_set_params(*p, c.given);
    EXPECT_EQ(p->params.octaves, c.octaves);
    EXPECT_EQ(p->params.slot, c.slot);
    EXPECT_EQ(p->last_requested_slot, c.slot);
    EXPECT_EQ(p->params.rate, c.rate);
    EXPECT_EQ(p->params.swing, c.swing);
    EXPECT_EQ(p->params.strum, c.strum);
  }
}

TEST(PatternPlayer, LatchKeepsReleasedKeysAndStartsANewChord) {
  PatternLatch l;
  const std::vector<std::uint8_t> ceg = {60, 64, 67}, none = {}, d = {62}, c = {60}, ce = {60, 64};
  EXPECT_TRUE(pattern_latch_update(l, ceg, true));
  EXPECT_TRUE(l.restart);
  // The flag is cleared by hand so that the check after the next chord proves it was set again.
  l.restart = false;
  EXPECT_FALSE(pattern_latch_update(l, none, true));
  EXPECT_EQ(l.output_count, 3u);
  // All keys were up before this one, so 62 replaces the latched chord. In the second latch 60 is
  // still held when 64 arrives, so 64 joins it.
  EXPECT_TRUE(pattern_latch_update(l, d, true));
  ASSERT_EQ(l.output_count, 1u);
  EXPECT_EQ(l.output[0], 62);
  EXPECT_TRUE(l.restart);
  PatternLatch m;
  pattern_latch_update(m, none, true);
  pattern_latch_update(m, c, true);
  pattern_latch_update(m, ce, true);
  ASSERT_EQ(m.output_count, 2u);
  EXPECT_EQ(m.output[1], 64);
  PatternLatch off;
  pattern_latch_update(off, ceg, false);
  EXPECT_TRUE(pattern_latch_update(off, none, false));
  EXPECT_EQ(off.output_count, 0u);
  std::vector<std::uint8_t> forty;
  // The keys run from 40 to 79, but the output holds 32, so the last one kept is 40 + 31 = 71.
  for (int k = 0; k < 40; ++k) forty.push_back(static_cast<std::uint8_t>(40 + k));
  PatternLatch many;
  pattern_latch_update(many, forty, false);
  EXPECT_EQ(many.output_count, 32u);
  EXPECT_EQ(many.output[31], 71);
}

TEST(PatternPlayer, NoteOrders) {
  auto seq = [](std::uint8_t order, std::size_t count, int steps) {
    std::vector<std::size_t> out;
    for (int s = 0; s < steps; ++s) out.push_back(pattern_note_order(order, count, s, 1, 0));
    return out;
  };
  // With three notes, up and down repeats every four steps, because neither the top nor the bottom
  // note is played twice in a row.
  EXPECT_EQ(seq(2, 3, 7), (std::vector<std::size_t>{0, 1, 2, 1, 0, 1, 2}));
  EXPECT_EQ(seq(3, 3, 5), (std::vector<std::size_t>{2, 1, 0, 1, 2}));
  // Order 6 works from the outer notes inwards, and order 7 starts at the middle note and works
  // outwards.
  EXPECT_EQ(seq(6, 5, 5), (std::vector<std::size_t>{0, 4, 1, 3, 2}));
  EXPECT_EQ(seq(7, 5, 5), (std::vector<std::size_t>{2, 3, 1, 4, 0}));
  EXPECT_EQ(seq(1, 4, 4), (std::vector<std::size_t>{3, 2, 1, 0}));
  // An unknown order falls back to the first note.
  EXPECT_EQ(seq(9, 4, 2), (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(pattern_note_order(0, 1, 5, 1, 0), 0u);
  // Order 5 is checked only for staying below the note count and for giving the same index again
  // for the same arguments.
  for (int s = 0; s < 50; ++s) EXPECT_LT(pattern_note_order(5, 6, s, 7, 1), 6u);
  EXPECT_EQ(pattern_note_order(5, 6, 3, 7, 1), pattern_note_order(5, 6, 3, 7, 1));
}

TEST(PatternPlayer, DiceAmountZeroAndLocks) {
  const float expect[8] = {1, 1, 0, 0, 64, 0.5f, 1, 0};
  for (std::uint8_t lane = 0; lane < 8; ++lane) {
    // The lock mask 0x5 has bits 0 and 2 set, so steps 0 and 2 come back as NaN. With an amount of
    // 0 the other steps get the fixed value of their lane, whatever the seed.
    const auto v = pattern_dice(lane, 0x123456789abcdefULL, 0x5u, 0.0f);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_TRUE(std::isnan(v[2]));
    for (std::size_t i = 0; i < 32; ++i) {
      if (i != 0 && i != 2) {
        EXPECT_EQ(v[i], expect[lane]) << int(lane) << " " << i;
      }
    }
  }
  // There are eight lanes, 0 to 7, so lane 8 yields NaN for every step.
  for (const float x : pattern_dice(8, 1, 0, 1.0f)) EXPECT_TRUE(std::isnan(x));
  const auto gates = pattern_dice(0, 42, 0, 1.0f);
  for (const float g : gates) EXPECT_TRUE(g == 0 || g == 1 || g == 2 || g == 3);
  EXPECT_EQ(pattern_lane_from_name("ratchet"), 6);
  EXPECT_EQ(pattern_lane_from_name("slide"), 255);
}

TEST(PatternPlayer, QueueOrdersByTimePriorityAndInsertion) {
  PatternQueue q;
  const PatternNoteEvent on{0, 60, 0, -1, 1.0f, 0.0f}, off{1, 60, 0, -1, 0.0f, 0.0f};
  pattern_queue_push(q, 100, 100, on);
  // The four pushes get sequence numbers 0 to 3 and end up in the order 2, 1, 0, 3: time 50 first,
  // then the note off, then the two equal note ons as they were pushed.
  pattern_queue_push(q, 100, 50, off);
  pattern_queue_push(q, 50, 50, on);
  pattern_queue_push(q, 100, 100, on);
  ASSERT_EQ(q.length, 4u);
  EXPECT_EQ(q.entries[0].time, 50u);
  EXPECT_EQ(q.entries[1].event.kind, 1);  // a note off before a note on at the same sample
  EXPECT_EQ(q.entries[2].sequence, 0u);
  EXPECT_EQ(q.entries[3].sequence, 3u);
  PatternQueue full;
  for (std::size_t i = 0; i < kPatternQueueSize; ++i) ASSERT_TRUE(pattern_queue_push(full, i, i, on));
  EXPECT_FALSE(pattern_queue_push(full, 1, 1, on));
  // Entry i holds time i, so moving the head to 100 leaves time 100 as the earliest. After the
  // move down it sits at index 0, and 5000 goes in at the end.
  full.head = 100;  // entries run to the end of the array: they move down first
  full.length = kPatternQueueSize - 100;
  EXPECT_TRUE(pattern_queue_push(full, 5000, 5000, off));
  EXPECT_EQ(full.head, 0u);
  EXPECT_EQ(full.entries[0].time, 100u);
  EXPECT_EQ(full.entries[full.length - 1].time, 5000u);
}

}  // namespace
}  // namespace vesk::helvix
