/*
 * Runs compiled plans cell by cell and checks the numbers they give. Most tests build an EvalRig,
 * set base values by key, install routes, then repeat a cycle: mod_eval_block for the Sound-wide
 * part, mod_voice_start for new notes, mod_eval_voice for each voice, and a step of 16 samples.
 * Block and voices share one state, so the order matters: voices use what the block worked out,
 * and the next block picks up what the newest voice left. Other tests compare whole runs bit by
 * bit, to show that grouping voices or running their LFOs ahead changes nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_counter.h"
#include "eval_fixture.h"
#include "helvix/params/param_table.h"
#include "mixed_sound.h"
#include "references.h"

namespace vesk::helvix {
namespace {

using test::EvalRig;
using test::FakeControls;
using test::route;
using test::mixed_routes;
using test::VoiceRig;

// One base value per table row, in table order, so that a control's index finds its value here.
std::vector<float> table_defaults() {
  std::vector<float> v;
  for (const HelvixParamRow& r : helvix_param_table().rows()) v.push_back(static_cast<float>(r.default_value));
  return v;
}

TEST(ModEval, PlanWithoutRoutesLeavesEveryOutputNaN) {
  // No install call: mod_prepare already leaves the state with a plan that has no routes.
  EvalRig rig(helvix_param_table(), table_defaults());
  VoiceRig v(helvix_param_table().count());
  rig.eval_block();
  mod_voice_start(*rig.state, v.state, rig.voice_input(60, 1, 0));
  mod_eval_voice(*rig.state, rig.position, v.state, rig.voice_input(60, 1, 0), v.output);
  for (const float x : rig.state->output.values) ASSERT_TRUE(std::isnan(x));
  for (const float x : v.output.values) ASSERT_TRUE(std::isnan(x));
  // NaN marks a control that nothing moves. BlockValues then falls back to the base value, here
  // the cutoff's default of 8000.
  const BlockValues bv{rig.base, v.output.values};
  EXPECT_EQ(bv.read(rig.index("a.f1.cut")), 8000.0f);
  // The voice's own amp envelope runs even though no route reads it.
  EXPECT_GT(v.state.amp_ramp[15], 0.0f);
}

// A plan naming a position past the evaluator's arrays stops at its install, not in the walk.
TEST(ModEvalDeathTest, APlanStepPastTheFixedLimitsStopsAtItsInstall) {
  EvalRig rig(helvix_param_table(), table_defaults());
  const PlanStep bad[] = {{PlanStep::Route, 68}, {PlanStep::Destination, 71}, {PlanStep::Source, 55}};
  for (const PlanStep& step : bad) {
    // Each bad plan is a copy of the valid installed one with a single step added, so nothing else
    // can trip the check. Sources end at 54, which makes 55 the first id out of range.
    auto plan = std::make_unique<ModPlan>(*rig.state->plan);
    plan->order.push_back(step);
    EXPECT_DEATH((void)mod_install_plan(*rig.state, std::move(plan)), "a modulation plan step is out of bounds");
  }
  auto wide = std::make_unique<ModPlan>(*rig.state->plan);
  // Here the order stays valid and only the route list grows, so a second check, on sizes, has to
  // catch it.
  wide->routes.resize(66);
  EXPECT_DEATH((void)mod_install_plan(*rig.state, std::move(wide)), "a modulation plan holds more positions");
}

TEST(ModOutput, WrittenRowsKeepTheirOrderAndTheClearUnwritesThem) {
  ModOutput out = mod_values_new(kOutputRoom + 2);
  // Row 5 appears twice: the list of written rows records every append and does not merge
  // duplicates.
  const std::uint16_t rows[] = {5, 0, 79, 5};
  for (const std::uint16_t r : rows) {
    out.values[r] = 1.0f;
    out.written.push_back(r);
  }
  ASSERT_EQ(out.written.size(), 4u);
  EXPECT_TRUE(std::equal(out.written.begin(), out.written.end(), std::begin(rows)));
  // Clearing turns the written rows back to NaN as well as emptying the list; a stale value would
  // otherwise read as modulation in the next cell.
  mod_output_clear(out);
  EXPECT_TRUE(out.written.empty());
  for (const float x : out.values) ASSERT_TRUE(std::isnan(x));
  // The room holds one row per destination position; past it an append is dropped, never grown into.
  for (std::size_t i = 0; i < kOutputRoom + 2; ++i) out.written.push_back(static_cast<std::uint16_t>(i));
  // The last two appends are dropped and the first kOutputRoom rows stay as they were.
  EXPECT_EQ(out.written.size(), kOutputRoom);
  EXPECT_EQ(out.written.data()[kOutputRoom - 1], kOutputRoom - 1);
}

TEST(ModEval, ClocksTempoAndMeter) {
  EvalRig rig(helvix_param_table(), table_defaults());
  // A tempo of 0, NaN or 1001, or one not marked valid, gives way to 120 BPM. Beats per bar count
  // quarter notes: 6/8 gives 6 x 4 / 8 = 3, and a meter with a zero numerator falls back to 4.
  const struct {
    double tempo;
    bool valid;
    std::uint8_t num, den;
    double expect_tempo, expect_bpb;
  } cases[] = {{0, true, 4, 4, 120, 4}, {NAN, true, 4, 4, 120, 4}, {1001, true, 4, 4, 120, 4},
               {90, false, 4, 4, 120, 4}, {90, true, 6, 8, 90, 3},  {140, true, 0, 4, 140, 4}};
  for (const auto& c : cases) {
    ModBlockInput in = rig.block();
    in.tempo = c.tempo;
    in.tempo_valid = c.valid;
    in.meter_num = c.num;
    in.meter_den = c.den;
    mod_eval_block(*rig.state, rig.position, in);
    EXPECT_EQ(rig.state->tempo, c.expect_tempo);
    EXPECT_EQ(rig.state->beats_per_bar, c.expect_bpb);
  }
  // A synced Sound-wide LFO on "1 bar" in 6/8 at 120 BPM runs at 2/3 Hz.
  rig.base[rig.index("lfo.1.poly")] = 1.0f;
  rig.base[rig.index("lfo.1.sync")] = 1.0f;
  rig.base[rig.index("lfo.1.div")] = 6.0f;
  rig.base[rig.index("lfo.1.trig")] = 1.0f;
  rig.install({route(1, "lfo.1", "fxx.ret")});
  ModBlockInput in = rig.block();
  in.tempo = 120.0;
  in.tempo_valid = true;
  in.meter_num = 6;
  in.meter_den = 8;
  rig.next_cell();
  mod_eval_block(*rig.state, rig.position, in);
  const double phase0 = rig.state->lfos[0].phase;
  // 4800 samples at 48 kHz are 0.1 s, or 0.0667 cycles at 2/3 Hz. Time comes from the change in
  // position since the last block, not from a count of cells.
  rig.position += 4800;
  mod_eval_block(*rig.state, rig.position, in);
  EXPECT_NEAR(rig.state->lfos[0].phase - phase0, 0.1 * (2.0 / 3.0), 1e-12);
  // A position that goes back (a host's loop) is no time at all; the clock runs on from there.
  const double phase1 = rig.state->lfos[0].phase;
  rig.position -= 2400;
  mod_eval_block(*rig.state, rig.position, in);
  EXPECT_EQ(rig.state->lfos[0].phase, phase1);
  rig.position += 4800;
  mod_eval_block(*rig.state, rig.position, in);
  EXPECT_NEAR(rig.state->lfos[0].phase - phase1, 0.1 * (2.0 / 3.0), 1e-12);
}

// A synced LFO runs at (tempo / 60) / beats: the divisions up to "1/2" (two beats) are fixed beat
// lengths whatever the meter, from "1 bar" on they are 1, 2, 4 ... 32 bars of the meter's beats.
TEST(ModEval, SyncedLfoRunsAtEachDivisionsRate) {
  const double beats_of[12] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2, -1, -2, -4, -8, -16, -32};  // < 0: bars
  const struct {
    double tempo;
    std::uint8_t num, den;
    double beats_per_bar;
  } clocks[] = {{120, 4, 4, 4}, {90, 6, 8, 3}, {137, 7, 4, 7}};
  for (const auto& clock : clocks) {
    for (int div = 0; div < 12; ++div) {
      // A new rig per case, so no phase or clock carries over from the case before.
      EvalRig rig(helvix_param_table(), table_defaults());
      rig.base[rig.index("lfo.1.poly")] = 1.0f;
      rig.base[rig.index("lfo.1.sync")] = 1.0f;
      rig.base[rig.index("lfo.1.div")] = static_cast<float>(div);
      rig.base[rig.index("lfo.1.trig")] = 1.0f;
      rig.install({route(1, "lfo.1", "fxx.ret")});
      ModBlockInput in = rig.block();
      in.tempo = clock.tempo;
      in.tempo_valid = true;
      in.meter_num = clock.num;
      in.meter_den = clock.den;
      mod_eval_block(*rig.state, rig.position, in);
      const double phase0 = rig.state->lfos[0].phase;
      rig.position += 4800;  // 0.1 s
      mod_eval_block(*rig.state, rig.position, in);
      // Division 0 at 120 BPM gives 0.1 x 2 / (1/16) = 3.2 cycles, so the phase has to count whole
      // turns instead of wrapping at 1. Division 6 in 7/4 at 137 BPM spans 7 beats and gives about
      // 0.0326.
      const double beats = beats_of[div] > 0 ? beats_of[div] : -beats_of[div] * clock.beats_per_bar;
      EXPECT_NEAR(rig.state->lfos[0].phase - phase0, 0.1 * (clock.tempo / 60.0) / beats, 1e-12)
          << "div " << div << " at " << clock.tempo << " in " << int(clock.num) << "/" << int(clock.den);
    }
  }
}

// Two voices, notes 0 and 127, read perf.key into a Sound-wide control: only the newest voice
// counts, and its value arrives one cell late.
TEST(ModEval, NewestVoiceDrivesSoundWideDestinationsOneCellLate) {
  EvalRig rig(helvix_param_table(), table_defaults());
  rig.base[rig.index("mod.1.amount")] = 0.5f;
  rig.base[rig.index("mod.2.amount")] = 0.25f;
  rig.install({route(1, "perf.key", "mac.m3"), route(2, "perf.key", "a.f1.res")});
  const std::uint16_t mac = rig.index("mac.m3"), res = rig.index("a.f1.res");
  VoiceRig low(helvix_param_table().count()), high(helvix_param_table().count());

  rig.eval_block();
  // The same source feeds a Sound-wide control and a layer control. Scope 2 means the newest voice
  // drives the route from the previous cell; scope 1 means each voice works it out for itself.
  EXPECT_EQ(rig.state->route_scope[0], 2);
  EXPECT_EQ(rig.state->route_scope[1], 1);
  EXPECT_EQ(rig.sound("mac.m3"), 0.5f);  // no voice in the previous cell: base value
  mod_voice_start(*rig.state, low.state, rig.voice_input(0, 1, 0));
  mod_voice_start(*rig.state, high.state, rig.voice_input(127, 2, 1));
  // Serial 2 is the higher note serial and so marks the newest voice; its note 127 is what the
  // Sound-wide route keeps.
  mod_eval_voice(*rig.state, rig.position, low.state, rig.voice_input(0, 1, 0), low.output);
  mod_eval_voice(*rig.state, rig.position, high.state, rig.voice_input(127, 2, 1), high.output);
  // Per-voice route into a layer control: each voice gets its own value.
  EXPECT_FLOAT_EQ(low.output.values[res], 0.0f);
  EXPECT_FLOAT_EQ(high.output.values[res], 0.25f);
  // A voice does not write the Sound-wide control; the newest one's route value is stored in the
  // state for the next block.
  EXPECT_TRUE(std::isnan(low.output.values[mac]));
  EXPECT_EQ(rig.state->newest_route_values[0][0], 0.5f);  // from the note-127 voice

  rig.next_cell();
  rig.eval_block();
  // The base of 0.5 plus the full amount of 0.5.
  EXPECT_FLOAT_EQ(rig.sound("mac.m3"), 1.0f);
  mod_eval_voice(*rig.state, rig.position, low.state, rig.voice_input(0, 1, 0), low.output);
  mod_eval_voice(*rig.state, rig.position, high.state, rig.voice_input(127, 2, 1), high.output);

  // A cell without voices, then the next block reads nothing from the route.
  rig.next_cell();
  // This block still sees the voices of the cell before, so the value holds at 1.0. The next one
  // follows a cell in which no voice ran and drops to the base.
  rig.eval_block();
  EXPECT_FLOAT_EQ(rig.sound("mac.m3"), 1.0f);
  rig.next_cell();
  rig.eval_block();
  EXPECT_FLOAT_EQ(rig.sound("mac.m3"), 0.5f);
}

TEST(ModEval, LfoScopeFollowsItsPolySettingFromTheNextCell) {
  EvalRig rig(helvix_param_table(), table_defaults());
  // A poly setting of 1 means one LFO for the whole Sound, 0 one for each voice. The route to the
  // cutoff is per voice either way, because its destination is; the one to mac.m4 changes from
  // scope 0, Sound-wide, to 2, newest voice.
  rig.base[rig.index("lfo.1.poly")] = 1.0f;
  rig.install({route(1, "lfo.1", "a.f1.cut"), route(2, "lfo.1", "mac.m4")});
  rig.eval_block();
  EXPECT_EQ(rig.state->route_scope[0], 1);
  EXPECT_EQ(rig.state->route_scope[1], 0);
  EXPECT_FALSE(rig.state->per_voice[6]);
  rig.base[rig.index("lfo.1.poly")] = 0.0f;
  // The plan is not installed again: the block works the scopes out from the current settings.
  rig.next_cell();
  rig.eval_block();
  EXPECT_EQ(rig.state->route_scope[0], 1);
  EXPECT_EQ(rig.state->route_scope[1], 2);
  EXPECT_TRUE(rig.state->per_voice[6]);
}

TEST(ModEval, RouteOnAModulatorSettingActsInTheSameCell) {
  EvalRig rig(helvix_param_table(), table_defaults());
  rig.base[rig.index("lfo.2.poly")] = 1.0f;
  rig.base[rig.index("lfo.2.trig")] = 1.0f;
  rig.base[rig.index("lfo.2.rate")] = 1.0f;
  rig.base[rig.index("mod.1.amount")] = 1.0f;
  rig.base[rig.index("mac.m1")] = 1.0f;
  // mac.m1 at 1 with amount 1 lifts the rate from 1 Hz to 100 Hz. 480 samples are 0.01 s, so the
  // LFO makes one whole turn; at the base rate it would make 0.01.
  rig.install({route(1, "mac.m1", "lfo.2.rate"), route(2, "lfo.2", "fxx.ret")});
  rig.eval_block();
  EXPECT_EQ(rig.sound("lfo.2.rate"), 100.0f);
  rig.position += 480;
  rig.eval_block();
  EXPECT_NEAR(rig.state->lfos[1].phase, 0.01 * 100.0, 1e-9);
}

TEST(ModEval, InstallKeepsSmoothingOfRoutesThatKeepTheirPlace) {
  EvalRig rig(helvix_param_table(), table_defaults());
  Route slow = route(1, "mac.m1", "mac.m5");
  slow.smooth_rise = 2.0f;
  slow.smooth_fall = 2.0f;
  Route other = route(2, "mac.m2", "mac.m6");
  other.smooth_rise = 2.0f;
  rig.base[rig.index("mod.1.amount")] = 1.0f;
  rig.base[rig.index("mod.2.amount")] = 1.0f;
  rig.install({slow, other});
  rig.eval_block();
  const float s0 = rig.state->route_smoothing[0];
  rig.base[rig.index("mac.m1")] = 1.0f;
  // Same routes in the same positions, so the identities match and the smoother carries on. A rise
  // of 2 s moves it by 16 / 48000 / 2, about 0.00017, in one cell.
  rig.install({slow, other});
  rig.next_cell();
  rig.eval_block();
  EXPECT_NEAR(rig.state->route_smoothing[0], s0 + (16.0f / 48000.0f) / 2.0f, 1e-6f);  // still slewing
  rig.install({other, slow});  // swapped positions: both restart
  rig.next_cell();
  rig.eval_block();
  // After the swap the identities at both positions differ, so the smoother starts afresh and
  // stands at its target of 1 at once.
  EXPECT_EQ(rig.state->route_smoothing[1], 1.0f);
  EXPECT_EQ(rig.state->route_identities[1], rig.state->plan->routes[1].identity);
}

TEST(VoiceMod, PerformanceSourcesAlternateAndStreams) {
  EvalRig rig(helvix_param_table(), table_defaults());
  rig.install({route(1, "perf.key", "a.f1.res"), route(2, "perf.voiceindex", "a.f2.res"),
               route(3, "perf.alternate", "b.f1.res"), route(4, "perf.noterandom", "b.f2.res"),
               route(5, "rnd.1", "a.s1.pan"), route(6, "lfo.3", "a.s2.pan")});
  rig.eval_block();
  auto start = [&](VoiceRig& v, float note, std::uint32_t serial, std::uint8_t index) {
    mod_voice_start(*rig.state, v.state, rig.voice_input(note, serial, index));
    mod_eval_voice(*rig.state, rig.position, v.state, rig.voice_input(note, serial, index), v.output);
  };
  VoiceRig a(helvix_param_table().count()), b(helvix_param_table().count(), 1), c(helvix_param_table().count());
  // Voices a and b share note serial 1 on different layers; c belongs to the next note.
  start(a, 0, 1, 0);
  start(b, 63.5f, 1, 40);
  start(c, 127, 2, 31);
  // Source 36 is the key, mapped from notes 0 to 127 onto -1 to 1: 63.5 is the middle, 0. Source
  // 51 is the voice index, which reaches 1 at 31, so index 40 is held there too.
  EXPECT_EQ(a.state.source_values[36], -1.0f);
  EXPECT_EQ(b.state.source_values[36], 0.0f);
  EXPECT_EQ(c.state.source_values[36], 1.0f);
  EXPECT_EQ(b.state.source_values[51], 1.0f);
  EXPECT_EQ(c.state.source_values[51], 1.0f);
  // perf.alternate flips per note, not per voice, while start_number counts the voice starts and
  // reaches 2 for the third.
  EXPECT_EQ(a.state.alternate, 0.0f);
  EXPECT_EQ(b.state.alternate, 0.0f);  // same note serial, other layer
  EXPECT_EQ(c.state.alternate, 1.0f);
  EXPECT_EQ(a.state.start_number, 0u);
  EXPECT_EQ(c.state.start_number, 2u);
  EXPECT_GT(b.state.amp_ramp[15], 0.0f);  // layer b's amp envelope runs for a layer-b voice
  EXPECT_EQ(a.state.envelopes[1].phase, 0);
  EXPECT_EQ(a.state.envelopes[1].output, 0.0f);  // not computed for a layer-a voice

  // Serials 5 and 69 lie 64 apart. Their LFO and random streams coincide, yet their per-note
  // random values differ.
  VoiceRig s5(helvix_param_table().count()), s69(helvix_param_table().count());
  start(s5, 60, 5, 3);
  start(s69, 60, 69, 3);
  EXPECT_NE(s5.state.note_random, s69.state.note_random);
  EXPECT_EQ(s5.state.randoms[0].started, 1);
  // The streams are compared on voices that have been started but not evaluated, so they hold
  // exactly what the start gave them. The last check shows that two random sources do not share
  // one stream.
  VoiceRig fresh5(helvix_param_table().count()), fresh69(helvix_param_table().count());
  mod_voice_start(*rig.state, fresh5.state, rig.voice_input(60, 5, 3));
  mod_voice_start(*rig.state, fresh69.state, rig.voice_input(60, 69, 3));
  EXPECT_EQ(fresh69.state.lfos[2].stream, fresh5.state.lfos[2].stream);
  EXPECT_EQ(fresh69.state.randoms[0].stream, fresh5.state.randoms[0].stream);
  EXPECT_NE(fresh69.state.randoms[1].stream, fresh5.state.randoms[0].stream);
}

TEST(VoiceMod, MotionVibratoSwingsFineTuneFiftyCents) {
  // 16 samples at 352 Hz are 1/22 s: a quarter turn of the 5.5 Hz vibrato.
  EvalRig rig(helvix_param_table(), table_defaults(), 352.0f);
  rig.base[rig.index("qc.motion")] = 1.0f;
  VoiceRig v(helvix_param_table().count());
  rig.eval_block();
  mod_voice_start(*rig.state, v.state, rig.voice_input(60, 1, 0));
  mod_eval_voice(*rig.state, rig.position, v.state, rig.voice_input(60, 1, 0), v.output);
  // The vibrato starts at phase 0 on the voice's first cell: the control is written, but with no
  // shift.
  EXPECT_FLOAT_EQ(v.output.values[rig.index("a.s1.fine")], 0.0f);
  rig.next_cell();
  rig.eval_block();
  mod_eval_voice(*rig.state, rig.position, v.state, rig.voice_input(60, 1, 0), v.output);
  EXPECT_NEAR(v.output.values[rig.index("a.s1.fine")], 50.0f, 1e-3f);
  EXPECT_NEAR(v.output.values[rig.index("b.s3.fine")], 50.0f, 1e-3f);
  // All six fine-tune controls are ramped through the cell, with no route installed.
  EXPECT_EQ(v.output.ramp_controls.size(), 6u);
  rig.base[rig.index("qc.motion")] = 0.0f;
  rig.next_cell();
  rig.eval_block();
  mod_eval_voice(*rig.state, rig.position, v.state, rig.voice_input(60, 1, 0), v.output);
  // With motion at 0 the control is not written at all, which differs from writing 0: a reader
  // goes back to the base value.
  EXPECT_TRUE(std::isnan(v.output.values[rig.index("a.s1.fine")]));
}

// Over whole cycles the motion vibrato moves every fine-tune control by motion x 50 sin(2 pi 5.5 t)
// cents, t counted from each voice's own note start.
TEST(VoiceMod, MotionVibratoFollowsItsSineAtFivePointFiveHertzInEachVoicesPhase) {
  for (const float motion : {0.4f, 1.0f}) {
    EvalRig rig(helvix_param_table(), table_defaults());
    rig.base[rig.index("qc.motion")] = motion;
    VoiceRig first(helvix_param_table().count()), second(helvix_param_table().count());
    // The second voice starts 97 cells, 1552 samples, after the first: about 0.18 of a vibrato
    // turn. A phase shared by the voices would put it well off its own sine. The 600 cells span
    // 0.2 s, or 1.1 turns.
    const int second_starts = 97;
    for (int cell = 0; cell < 600; ++cell) {
      rig.eval_block();
      if (cell == 0) mod_voice_start(*rig.state, first.state, rig.voice_input(60, 1, 0));
      if (cell == second_starts) mod_voice_start(*rig.state, second.state, rig.voice_input(64, 2, 1));
      const struct {
        VoiceRig& voice;
        int start;
        std::uint8_t index;
        float note;
        std::uint32_t serial;
      } voices[] = {{first, 0, 0, 60, 1}, {second, second_starts, 1, 64, 2}};
      for (const auto& v : voices) {
        if (cell < v.start) continue;
        mod_eval_voice(*rig.state, rig.position, v.voice.state, rig.voice_input(v.note, v.serial, v.index),
                       v.voice.output);
        const double t = (cell - v.start) * 16.0 / 48000.0;
        const double want = motion * 50.0 * std::sin(2 * M_PI * 5.5 * t);
        // Positions are f32 over the control's range: within 1e-3 cents.
        for (const char* key : {"a.s1.fine", "b.s3.fine"})
          ASSERT_NEAR(v.voice.output.values[rig.index(key)], want, 1e-3)
              << key << " motion " << motion << " voice " << int(v.index) << " cell " << cell;
      }
      rig.next_cell();
    }
  }
}

TEST(VoiceMod, RestartForgetsSmoothingAndNoteLfosStartFromTheirPhase) {
  EvalRig rig(helvix_param_table(), table_defaults());
  Route slow = route(1, "perf.velocity", "a.f1.res");
  slow.smooth_rise = 1.0f;
  rig.base[rig.index("mod.1.amount")] = 1.0f;
  rig.base[rig.index("lfo.1.shape")] = 2.0f;  // saw
  rig.base[rig.index("lfo.1.trig")] = 1.0f;   // restart on note
  rig.base[rig.index("lfo.1.phase")] = 90.0f;
  rig.install({slow, route(2, "lfo.1", "a.f2.res")});
  VoiceRig v(helvix_param_table().count());
  // Both notes use the same voice record. Between them the LFO runs on for ten cells, so the
  // second pass fails if the start does not put the phase back to 90 degrees; the smoothed route
  // must likewise reach 0.8 in the first cell in spite of its 1 s rise.
  for (int note = 0; note < 2; ++note) {
    ModVoiceInput in = rig.voice_input(60, static_cast<std::uint32_t>(note + 1), 0);
    in.velocity = 0.8f;
    rig.eval_block();
    mod_voice_start(*rig.state, v.state, in);
    mod_eval_voice(*rig.state, rig.position, v.state, in, v.output);
    EXPECT_FLOAT_EQ(v.output.values[rig.index("a.f1.res")], 0.8f);   // jumps at once
    // A saw runs from -1 to 1 over a turn, so a quarter turn gives 2 x 0.25 - 1 = -0.5.
    EXPECT_FLOAT_EQ(v.state.source_values[6], -0.5f);                 // saw at a quarter turn
    for (int cell = 0; cell < 10; ++cell) {
      rig.next_cell();
      rig.eval_block();
      mod_eval_voice(*rig.state, rig.position, v.state, in, v.output);
    }
  }
}

// Voices of one cell share the reads of settings no per-voice route moves; a setting a voice's own
// route moves stays that voice's. Either way each voice gets the bits it gets when it plays alone.
TEST(VoiceMod, VoicesOfOneCellGiveTheBitsTheyGiveAlone) {
  auto setup = [](EvalRig& rig) {
    for (const char* k : {"lfo.1.poly", "lfo.2.poly"}) rig.base[rig.index(k)] = 0.0f;  // per voice
    rig.base[rig.index("lfo.1.rate")] = 2.0f;
    rig.base[rig.index("lfo.2.rate")] = 3.0f;
    rig.base[rig.index("mod.1.amount")] = 1.0f;
    rig.base[rig.index("mod.2.amount")] = 0.5f;
    rig.base[rig.index("mod.3.amount")] = 0.25f;
    // Route 1 gives each voice its own LFO 1 rate, while LFO 2 has the same settings for both
    // voices and can share its reads.
    rig.install({route(1, "perf.key", "lfo.1.rate"), route(2, "lfo.1", "a.f1.cut"), route(3, "lfo.2", "a.f1.res")});
  };
  const float notes[2] = {36.0f, 96.0f};
  auto input = [&](const EvalRig& rig, int v) {
    return rig.voice_input(notes[v], static_cast<std::uint32_t>(v + 1), static_cast<std::uint8_t>(v));
  };
  const std::size_t count = helvix_param_table().count();
  EvalRig together(helvix_param_table(), table_defaults());
  setup(together);
  VoiceRig both[2] = {VoiceRig(count), VoiceRig(count)};
  together.eval_block();
  for (int v = 0; v < 2; ++v) mod_voice_start(*together.state, both[v].state, input(together, v));
  // Values are kept as bit patterns, since float comparison would call 0 and -0 equal and NaN
  // unequal to itself.
  std::vector<std::vector<std::uint32_t>> bits[2];
  for (int cell = 0; cell < 40; ++cell) {
    for (int v = 0; v < 2; ++v) {
      mod_eval_voice(*together.state, together.position, both[v].state, input(together, v), both[v].output);
      bits[v].push_back({std::bit_cast<std::uint32_t>(both[v].output.values[together.index("a.f1.cut")]),
                         std::bit_cast<std::uint32_t>(both[v].output.values[together.index("a.f1.res")])});
    }
    together.next_cell();
    together.eval_block();
  }
  // The key moves LFO 1's rate per voice: the two voices' LFO 1 ran apart, LFO 2 kept step.
  EXPECT_NE(both[0].state.lfos[0].phase, both[1].state.lfos[0].phase);
  EXPECT_EQ(both[0].state.lfos[1].phase, both[1].state.lfos[1].phase);
  for (int v = 0; v < 2; ++v) {
    EvalRig alone(helvix_param_table(), table_defaults());
    setup(alone);
    VoiceRig one(count);
    alone.eval_block();
    mod_voice_start(*alone.state, one.state, input(alone, v));
    // The lone voice keeps the note, serial and index it had in the pair, as serial and index feed
    // its own sources and random streams.
    for (int cell = 0; cell < 40; ++cell) {
      mod_eval_voice(*alone.state, alone.position, one.state, input(alone, v), one.output);
      const std::vector<std::uint32_t> got = {std::bit_cast<std::uint32_t>(one.output.values[alone.index("a.f1.cut")]),
                                              std::bit_cast<std::uint32_t>(one.output.values[alone.index("a.f1.res")])};
      ASSERT_EQ(got, bits[v][static_cast<std::size_t>(cell)]) << "voice " << v << " cell " << cell;
      alone.next_cell();
      alone.eval_block();
    }
  }
}

// A per-voice source routed onto a Sound-wide control: only the newest voice's value moves it, also
// when that voice is not the last of a group evaluated together.
TEST(VoiceMod, OnlyTheNewestVoiceOfAGroupMovesASoundControl) {
  struct Note {
    float note;
    std::uint32_t serial;
  };
  // Plays the given notes for four cells and returns the macro's bits after each following block,
  // as the newest voice's value reaches the Sound one cell late.
  auto run = [](const std::vector<Note>& notes) {
    EvalRig rig(helvix_param_table(), table_defaults());
    rig.base[rig.index("mod.1.amount")] = 0.5f;
    rig.install({route(1, "perf.key", "mac.m5")});
    std::vector<VoiceRig> voices;
    for (std::size_t i = 0; i < notes.size(); ++i) voices.emplace_back(helvix_param_table().count());
    auto input = [&](std::size_t i) {
      return rig.voice_input(notes[i].note, notes[i].serial, static_cast<std::uint8_t>(i));
    };
    rig.eval_block();
    for (std::size_t i = 0; i < notes.size(); ++i) mod_voice_start(*rig.state, voices[i].state, input(i));
    std::vector<std::uint32_t> bits;
    for (int cell = 0; cell < 4; ++cell) {
      // Between begin and end the evaluator may hold voices back and finish them together, so
      // outputs are to be read only after mod_voices_end.
      mod_voices_begin(*rig.state);
      for (std::size_t i = 0; i < notes.size(); ++i)
        mod_eval_voice(*rig.state, rig.position, voices[i].state, input(i), voices[i].output);
      mod_voices_end(*rig.state);
      rig.next_cell();
      rig.eval_block();
      bits.push_back(std::bit_cast<std::uint32_t>(rig.sound("mac.m5")));
    }
    return bits;
  };
  // The newest note, serial 3, stands first in the group. If the last voice evaluated won instead,
  // the result would match note 60, which the last check rules out.
  const std::vector<std::uint32_t> group = run({{84.0f, 3}, {36.0f, 1}, {60.0f, 2}});
  EXPECT_EQ(group, run({{84.0f, 3}}));
  EXPECT_NE(group, run({{60.0f, 2}}));  // the key moves it
}

// The voices' free LFOs run ahead side by side (mod_eval_voice_lfos) give each voice the bits of its
// own evaluation: sine, triangle and smoothed random shapes, a fade, an LFO a per-voice route moves
// and one feeding a ramp (both left to the voices), envelopes stepped ahead (and one whose attack a
// per-voice route moves, left to the voices), a release, and a voice that joins late.
TEST(VoiceMod, LfosRunAheadGiveTheVoiceByVoiceBits) {
  auto setup = [](EvalRig& rig) {
    const struct {
      const char* key;
      float value;
    } settings[] = {{"lfo.1.rate", 3.0f},  {"lfo.2.rate", 5.0f},  {"lfo.2.shape", 1.0f}, {"lfo.3.rate", 7.0f},
                    {"lfo.3.shape", 6.0f}, {"lfo.3.smooth", 0.02f}, {"lfo.4.rate", 60.0f}, {"lfo.4.fade", 0.05f},
                    {"lfo.5.rate", 4.0f},  {"lfo.6.rate", 6.0f},  {"lfo.4.mode", 3.0f},
                    {"env.1.a", 0.004f},   {"env.1.d", 0.006f},   {"env.1.s", 0.5f},   {"env.1.r", 0.005f},
                    {"env.2.a", 0.0f},     {"env.2.d", 0.01f},    {"env.2.curve", -0.5f}, {"env.3.a", 0.003f}};
    for (const char* k : {"lfo.1.poly", "lfo.2.poly", "lfo.3.poly", "lfo.4.poly", "lfo.5.poly", "lfo.6.poly"})
      rig.base[rig.index(k)] = 0.0f;
    for (const auto& c : settings) rig.base[rig.index(c.key)] = c.value;
    for (const char* k : {"mod.1.amount", "mod.2.amount", "mod.3.amount", "mod.4.amount", "mod.5.amount",
                          "mod.6.amount", "mod.7.amount", "mod.8.amount", "mod.9.amount", "mod.10.amount",
                          "mod.11.amount"})
      rig.base[rig.index(k)] = 0.5f;
    rig.install({route(1, "lfo.1", "a.f1.cut"), route(2, "lfo.2", "a.f1.res"), route(3, "lfo.3", "b.f1.cut"),
                 route(4, "lfo.4", "b.f1.res"), route(5, "perf.key", "lfo.5.rate"), route(6, "lfo.5", "a.f2.cut"),
                 route(7, "lfo.6", "a.lay.vol"), route(8, "env.1", "a.f2.res"), route(9, "env.2", "b.f2.res"),
                 route(10, "perf.key", "env.3.a"), route(11, "env.3", "b.f2.cut")});
  };
  const std::size_t count = helvix_param_table().count();
  // Rig 0 is the reference and evaluates voice by voice; rig 1 gets the same Sound and input plus
  // the run ahead.
  EvalRig rigs[2] = {EvalRig(helvix_param_table(), table_defaults()), EvalRig(helvix_param_table(), table_defaults())};
  constexpr int kVoices = 4;
  std::vector<VoiceRig> voices[2];
  for (int r = 0; r < 2; ++r) {
    setup(rigs[r]);
    for (int v = 0; v < kVoices; ++v) voices[r].emplace_back(count);
    rigs[r].eval_block();
  }
  auto input = [](const EvalRig& rig, int v) {
    return rig.voice_input(40.0f + 11.0f * static_cast<float>(v), static_cast<std::uint32_t>(v + 1),
                           static_cast<std::uint8_t>(v));
  };
  std::size_t ahead_taken = 0, envelopes_ahead = 0, moved_ahead = 0;
  for (int cell = 0; cell < 80; ++cell) {
    // Three voices play from the first cell and the fourth joins at cell 10, so the group size
    // changes mid-run.
    const int playing = cell < 10 ? kVoices - 1 : kVoices;
    for (int r = 0; r < 2; ++r) {
      EvalRig& rig = rigs[r];
      std::vector<ModVoiceState*> running;
      for (int v = 0; v < playing; ++v) {
        if (cell == 30 && v == 1) voices[r][1].state.key_released = true;
        // A voice whose note starts in this cell is kept out: it is started only below, so it has
        // no running LFO or envelope to step ahead.
        if (cell > 0 && !(cell == 10 && v == kVoices - 1)) running.push_back(&voices[r][v].state);
      }
      if (r == 1) {
        // Comes before any mod_eval_voice of the cell, because those then take the values worked
        // out here instead of their own. One voice's input serves the whole group.
        mod_eval_voice_lfos(*rig.state, rig.position, running, input(rig, 0));
        for (const ModVoiceState* v : running) {
          // The masks have one bit per LFO and per envelope taken. Bit 4 is env.3, as the envelope
          // slots start with the two amp envelopes.
          ahead_taken += std::popcount(v->ahead_mask);
          envelopes_ahead += std::popcount(v->envelopes_ahead);
          moved_ahead += (v->envelopes_ahead >> 4) & 1;
        }
      }
      for (int v = 0; v < playing; ++v) {
        if (cell == 0 || (cell == 10 && v == kVoices - 1)) mod_voice_start(*rig.state, voices[r][v].state, input(rig, v));
        mod_eval_voice(*rig.state, rig.position, voices[r][v].state, input(rig, v), voices[r][v].output);
      }
    }
    for (int v = 0; v < playing; ++v) {
      const ModOutput& a = voices[0][v].output;
      const ModOutput& b = voices[1][v].output;
      // Written rows must agree in order as well as number, then values, ramps and source values
      // bit for bit.
      ASSERT_EQ(a.written, b.written) << "cell " << cell << " voice " << v;
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.values[i]), std::bit_cast<std::uint32_t>(b.values[i]))
            << "cell " << cell << " voice " << v << " control " << i;
      ASSERT_EQ(a.ramps.size(), b.ramps.size());
      for (std::size_t k = 0; k < a.ramps.size(); ++k)
        ASSERT_EQ(0, std::memcmp(a.ramps[k].data(), b.ramps[k].data(), sizeof a.ramps[k])) << "cell " << cell;
      ASSERT_EQ(0, std::memcmp(voices[0][v].state.source_values.data(), voices[1][v].state.source_values.data(),
                               sizeof voices[0][v].state.source_values));
    }
    for (EvalRig& rig : rigs) {
      rig.next_cell();
      rig.eval_block();
    }
  }
  // LFOs 1 to 4 ran ahead for every running voice; 5 (moved per voice) and 6 (a ramp's) did not.
  EXPECT_GT(ahead_taken, 0u);
  EXPECT_EQ(ahead_taken % 4, 0u);
  // Envelopes 1 and 2 stepped ahead; envelope 3 (its attack moved per voice) did not.
  EXPECT_GT(envelopes_ahead, 0u);
  EXPECT_EQ(moved_ahead, 0u);
}

TEST(VoiceMod, SoundLfoRestartsOnlyAtTheFirstNoteAfterSilence) {
  EvalRig rig(helvix_param_table(), table_defaults());
  rig.base[rig.index("lfo.1.poly")] = 1.0f;
  rig.base[rig.index("lfo.1.trig")] = 1.0f;
  rig.install({route(1, "lfo.1", "mac.m1")});
  rig.eval_block();
  for (int i = 0; i < 50; ++i) {
    rig.next_cell();
    rig.eval_block();
  }
  EXPECT_GT(rig.state->lfos[0].phase, 0.0);
  VoiceRig v(helvix_param_table().count()), w(helvix_param_table().count());
  // The note starts after this cell's block has run, so the restart shows in the next one.
  mod_voice_start(*rig.state, v.state, rig.voice_input(60, 1, 0));
  mod_eval_voice(*rig.state, rig.position, v.state, rig.voice_input(60, 1, 0), v.output);
  rig.next_cell();
  rig.eval_block();
  EXPECT_EQ(rig.state->lfos[0].phase, 0.0);  // restarted
  mod_eval_voice(*rig.state, rig.position, v.state, rig.voice_input(60, 1, 0), v.output);
  rig.next_cell();
  // This start precedes the block, so a restart would show at once.
  mod_voice_start(*rig.state, w.state, rig.voice_input(62, 2, 1));
  rig.eval_block();
  EXPECT_GT(rig.state->lfos[0].phase, 0.0);  // a voice sounded in the previous cell
}

// The result of one run: every Sound value, then each voice's values and ramps, cell after cell as
// bit patterns. Two runs can be compared by position only because this order is fixed.
struct MixedRun {
  std::vector<std::uint32_t> bits;
  std::size_t grouped = 0;  // voices that waited for mod_voices_end
};

// Per-voice sources moving per-voice LFOs' settings (each voice its own rate, shape values and
// ramps), log and linear rows, LFO points and envelope stages.
std::vector<Route> per_voice_setting_routes() {
  std::vector<Route> routes = {route(1, "perf.key", "lfo.1.rate"),  route(2, "perf.velocity", "lfo.2.rate"),
                               route(3, "env.1", "lfo.3.smooth"),    route(4, "lfo.1", "a.f1.cut"),
                               route(5, "lfo.2", "a.s1.fine"),       route(6, "lfo.3", "b.f2.res"),
                               route(7, "rnd.1", "a.lay.vol"),       route(8, "lfo.1", "lfo.2.pt1y"),
                               route(9, "perf.noterandom", "env.2.st2l"), route(10, "lfo.2", "a.s2.pan")};
  for (std::size_t i = 0; i < routes.size(); ++i) {
    // Curves 0 to 6 only: 7 is a drawn curve, and these routes come with no point lists.
    routes[i].curve = static_cast<std::uint8_t>(i % 7);
    routes[i].bipolar = i % 2 == 0;
  }
  return routes;
}

// With `together`, each cell's voices are evaluated between mod_voices_begin and mod_voices_end; with
// `staggered`, the notes after the first round start a cell or two apart (their LFOs' phases apart).
MixedRun run_mixed(int cells, bool together = false, int voice_count = 4, bool per_voice_settings = false,
                   bool staggered = false) {
  ModCurves curves;
  const std::vector<Route> routes = per_voice_settings ? per_voice_setting_routes() : mixed_routes(curves);
  EvalRig rig(helvix_param_table(), test::mixed_base());
  if (per_voice_settings) {
    // Free-running rates, so that each voice's own rate gives its own values.
    for (const char* k : {"lfo.1.sync", "lfo.2.sync", "lfo.3.sync"}) rig.base[rig.index(k)] = 0.0f;
    rig.base[rig.index("lfo.3.shape")] = 1.0f;
    rig.base[rig.index("mod.4.amount")] = -0.25f;  // the cutoff off its upper end
  }
  rig.install(routes, curves);
  std::vector<VoiceRig> voices;
  for (int i = 0; i < voice_count; ++i)
    voices.emplace_back(helvix_param_table().count(), static_cast<std::uint8_t>(i % 2));
  MixedRun run;
  for (int cell = 0; cell < cells; ++cell) {
    ModBlockInput in = rig.block();
    in.tempo_valid = true;
    in.tempo = 128.0;
    mod_eval_block(*rig.state, rig.position, in);
    if (together) mod_voices_begin(*rig.state);
    for (std::size_t i = 0; i < voices.size(); ++i) {
      // Every 40 cells a new round of notes begins, with serials four higher, and cell 30 of the
      // round releases the voices. For four voices that gives serials 1 to 4, then 5 to 8.
      const ModVoiceInput vin = rig.voice_input(48.0f + 7.0f * static_cast<float>(i),
                                                static_cast<std::uint32_t>(i + 1 + (cell / 40) * 4),
                                                static_cast<std::uint8_t>(i));
      // The first round is not staggered, as each voice must be started before it is evaluated.
      // Later, voices start 0, 1 or 2 cells in, and one still waiting plays on from its last note.
      const int start_at = staggered && cell >= 40 ? static_cast<int>(i % 3) : 0;
      if (cell % 40 == start_at) mod_voice_start(*rig.state, voices[i].state, vin);
      if (cell % 40 == 30) voices[i].state.key_released = true;
      mod_eval_voice(*rig.state, rig.position, voices[i].state, vin, voices[i].output);
    }
    if (together) {
      // Read before mod_voices_end, which finishes the waiting voices.
      run.grouped += rig.state->pending_count;
      mod_voices_end(*rig.state);
    }
    for (const float x : rig.state->output.values) run.bits.push_back(std::bit_cast<std::uint32_t>(x));
    for (const VoiceRig& v : voices) {
      for (const float x : v.output.values) run.bits.push_back(std::bit_cast<std::uint32_t>(x));
      for (const auto& ramp : v.output.ramps) {
        for (const float x : ramp) run.bits.push_back(std::bit_cast<std::uint32_t>(x));
      }
    }
    rig.next_cell();
  }
  return run;
}

TEST(ModEval, SixtyFourMixedRoutesCompileToTheDescribedPlan) {
  ModCurves curves;
  const auto plan = test::compile_ok(mixed_routes(curves), helvix_param_table(), curves);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->route_count, 64u);
  EXPECT_LE(plan->destinations.size(), kDestPositions);
  EXPECT_EQ(plan->order.size(), 55u + 64u + plan->destinations.size());
  EXPECT_FALSE(plan->cut_slots.empty());
  // Slots 63 and 64 drive each other's LFO rates. Slot 64 reads lfo.1, the lower source id, so it
  // is one of the routes cut.
  EXPECT_NE(std::find(plan->cut_slots.begin(), plan->cut_slots.end(), 64), plan->cut_slots.end());
  EXPECT_NE(plan->ramp_sources, 0u);
  EXPECT_FALSE(plan->lfo_dests[3].empty());
  EXPECT_FALSE(plan->env_dests[3].empty());
  // Every route that is not cut comes after its sources and before its destination.
  std::vector<int> at(55 + 64 + plan->destinations.size());
  // The inverse of the order: for each node its place, numbered as sources, then 64 routes, then
  // destinations.
  for (std::size_t i = 0; i < plan->order.size(); ++i) {
    const PlanStep s = plan->order[i];
    at[s.kind == 0 ? s.index : s.kind == 1 ? 55 + s.index : 55 + 64 + s.index] = static_cast<int>(i);
  }
  for (std::size_t r = 0; r < plan->routes.size(); ++r) {
    const PlanRoute& pr = plan->routes[r];
    // Holds for cut routes too; only their source may come later.
    EXPECT_LT(at[55 + r], at[55 + 64 + pr.destination]) << r;
    if (!pr.cut) {
      EXPECT_LT(at[pr.src], at[55 + r]) << r;
    }
  }
  // The scopes after one block: all three kinds occur.
  EvalRig rig(helvix_param_table(), test::mixed_base());
  rig.install(mixed_routes(curves), curves);
  rig.eval_block();
  // Counts routes by scope: 0 Sound-wide, 1 per voice, 2 newest voice.
  int scopes[3] = {0, 0, 0};
  for (std::size_t r = 0; r < 64; ++r) ++scopes[rig.state->route_scope[r]];
  EXPECT_GT(scopes[0], 0);
  EXPECT_GT(scopes[1], 0);
  EXPECT_GT(scopes[2], 0);
}

// Twice alike; and alike whether each voice is evaluated alone or the cell's voices phase by phase
// together (one group of 4; groups of 16 and 4 for 20 voices).
TEST(ModEval, SixtyFourMixedRoutesEvaluateToIdenticalBitsTwice) {
  const MixedRun a = run_mixed(120);
  const MixedRun b = run_mixed(120);
  for (const bool settings : {false, true}) {
    for (const int voices : {4, 20}) {
      for (const bool staggered : {false, true}) {
        // The plain four-voice case is run a, already at hand, so it is not run again.
        const MixedRun alone =
            voices == 4 && !settings && !staggered ? a : run_mixed(120, false, voices, settings, staggered);
        const MixedRun together = run_mixed(120, true, voices, settings, staggered);
        ASSERT_EQ(alone.bits.size(), together.bits.size());
        EXPECT_EQ(std::memcmp(alone.bits.data(), together.bits.data(), alone.bits.size() * sizeof(std::uint32_t)), 0)
            << voices << " voices, per-voice settings " << settings << ", staggered " << staggered;
        // Four either way: all of a group of 4, or what remains of 20 after a full group of 16 has
        // been finished.
        EXPECT_EQ(together.grouped, 120u * 4u) << "voices still waiting at the end of each cell";
      }
    }
  }
  ASSERT_EQ(a.bits.size(), b.bits.size());
  EXPECT_EQ(std::memcmp(a.bits.data(), b.bits.data(), a.bits.size() * sizeof(std::uint32_t)), 0);
  std::size_t written = 0;
  // Guards against a hollow match: runs that wrote nothing would be all NaN and identical as well.
  for (const std::uint32_t x : a.bits) written += std::isnan(std::bit_cast<float>(x)) ? 0 : 1;
  EXPECT_GT(written, 1000u);
}

// The evaluation is bit-exact on every machine (series maths, no fused multiply-adds): a hash of
// every value the 64-route Sound writes in 120 cells guards it. Set VESK_REWRITE_REFERENCES=1 to
// print a fresh reference when a change is meant to alter the modulation.
TEST(ModEval, SixtyFourMixedRoutesMatchTheirReference) {
  const MixedRun run = run_mixed(120);
  std::uint64_t h = 14695981039346656037ULL;
  // FNV-1a's xor and multiply, taken over whole 32-bit words rather than bytes. It depends on
  // order, so a change to what run_mixed records, or to the mixed Sound, changes the hash even if
  // the evaluator stays the same.
  for (const std::uint32_t x : run.bits) h = (h ^ x) * 1099511628211ULL;
  constexpr std::uint64_t kReference = 0x323f06519e3330f0ULL;
  if (vesk::test::rewrite_references()) {
    std::printf("mixed-route reference: 0x%016llx\n", static_cast<unsigned long long>(h));
  }
  // The comparison runs in rewrite mode too, so after a meant change the test passes only once the
  // constant has been updated.
  EXPECT_EQ(h, kReference) << std::hex << h;
}

TEST(ModEval, EvaluationAllocatesNothingAfterWarmUp) {
  ModCurves curves;
  const std::vector<Route> routes = mixed_routes(curves);
  EvalRig rig(helvix_param_table(), table_defaults());
  rig.install(routes, curves);
  std::vector<VoiceRig> voices;
  for (int i = 0; i < 8; ++i) voices.emplace_back(helvix_param_table().count(), static_cast<std::uint8_t>(i % 2));
  auto cell = [&](int n) {
    rig.eval_block();
    // Every other cell holds the voices' log values back until its last voice.
    const bool together = n % 2 == 1;
    if (together) mod_voices_begin(*rig.state);
    for (std::size_t i = 0; i < voices.size(); ++i) {
      const ModVoiceInput vin = rig.voice_input(60, static_cast<std::uint32_t>(i + 1 + n), static_cast<std::uint8_t>(i));
      if (n % 50 == 0) mod_voice_start(*rig.state, voices[i].state, vin);
      if (n % 50 == 25) voices[i].state.key_released = true;
      mod_eval_voice(*rig.state, rig.position, voices[i].state, vin, voices[i].output);
    }
    if (together) mod_voices_end(*rig.state);
    rig.next_cell();
  };
  // Cells 0 to 3 warm up both ways of evaluating, so buffers grown on first use are in place
  // before the count starts.
  for (int n = 0; n < 4; ++n) cell(n);
  const vesk::test::AllocationScope scope;
  // These cells include note starts at 50, 100 and on to 250 and releases at 25, 75 and on to 275,
  // so those may not allocate either.
  for (int n = 4; n < 300; ++n) cell(n);
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace vesk::helvix

namespace vesk::helvix {
namespace {

using test::EvalRig;
using test::route;
using test::VoiceRig;

TEST(ModEval, CombinerScopeFollowsItsInputsInOrder) {
  EvalRig rig(helvix_param_table(), table_defaults());
  // The stored choice is the source id plus one: 35 selects source 34, and 19 selects source 18,
  // cmb.1.
  rig.base[rig.index("cmb.1.srca")] = 35.0f;  // perf.velocity (id 34): per voice
  rig.base[rig.index("cmb.2.srca")] = 19.0f;  // cmb.1
  rig.base[rig.index("cmb.3.srca")] = 25.0f;  // mac.m1
  rig.base[rig.index("cmb.4.srca")] = 21.0f;  // cmb.3
  // Two chains: velocity through cmb.1 to cmb.2, and mac.m1 through cmb.3 to cmb.4. Being per
  // voice passes down the first chain, so its route onto the Sound-wide mac.m5 has scope 2; the
  // second stays Sound-wide throughout.
  rig.install({route(1, "cmb.2", "mac.m5"), route(2, "cmb.4", "mac.m6")});
  rig.eval_block();
  EXPECT_TRUE(rig.state->per_voice[18]);
  EXPECT_TRUE(rig.state->per_voice[19]);
  EXPECT_FALSE(rig.state->per_voice[20]);
  EXPECT_FALSE(rig.state->per_voice[21]);
  EXPECT_EQ(rig.state->route_scope[0], 2);
  EXPECT_EQ(rig.state->route_scope[1], 0);
  EXPECT_TRUE(rig.state->used[18]);  // cmb.2 reads cmb.1, so cmb.1 is needed too
  // The inputs at the far end of the chains are needed too, although no route names them.
  EXPECT_TRUE(rig.state->used[34]);
  EXPECT_TRUE(rig.state->used[24]);
}

TEST(ModEval, RoutesMoveLfoPointsAndEnvelopeStages) {
  EvalRig rig(helvix_param_table(), table_defaults());
  ModCurves curves;
  curves.drawn["lfo.1"] = {{0.0f, 0.0f, 0}, {0.5f, 1.0f, 0}};
  rig.base[rig.index("lfo.1.poly")] = 1.0f;
  rig.base[rig.index("lfo.1.shape")] = 7.0f;
  rig.base[rig.index("lfo.1.trig")] = 1.0f;
  rig.base[rig.index("mod.1.amount")] = -0.25f;
  rig.base[rig.index("mod.2.amount")] = -0.5f;
  rig.base[rig.index("mac.m1")] = 1.0f;
  rig.install({route(1, "mac.m1", "lfo.1.pt1y"), route(2, "mac.m1", "a.aenv.st1l"), route(3, "lfo.1", "fxx.ret")},
              curves);
  rig.eval_block();
  // Point 1's y moves by 2 x -0.25: the drawn LFO starts at -0.5.
  EXPECT_EQ(rig.state->scratch->lfo_offsets[0].y[0], -0.25f);
  EXPECT_EQ(rig.state->source_values[6], -0.5f);
  VoiceRig v(helvix_param_table().count());
  const ModVoiceInput in = rig.voice_input(60, 1, 0);
  mod_voice_start(*rig.state, v.state, in);
  mod_eval_voice(*rig.state, rig.position, v.state, in, v.output);
  const EnvelopeParams p{0.002f, 0.3f, 0.8f, 0.25f, 0.0f};
  // The first stage's level of 1 moves by -0.5 to 0.5. The offsets sit in the state's shared
  // scratch, not in the voice, so they are read right after this voice's evaluation.
  EXPECT_EQ(envelope_stage_point(rig.state->plan->envelopes[0], p, &rig.state->scratch->env_offsets[0], 0).level, 0.5f);
  // Ten cells are 160 samples, about 3.3 ms, enough for the envelope to pass its first stage and
  // enter stage 1.
  for (int i = 0; i < 10; ++i) {
    rig.next_cell();
    rig.eval_block();
    mod_eval_voice(*rig.state, rig.position, v.state, in, v.output);
  }
  EXPECT_EQ(v.state.envelopes[0].stage, 1);
  EXPECT_EQ(v.state.envelopes[0].start_level, 0.5f);  // the attack peaked at the moved level
}

}  // namespace
}  // namespace vesk::helvix
