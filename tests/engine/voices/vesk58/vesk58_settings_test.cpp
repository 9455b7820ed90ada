/*
 * Checks how stored control values become the typed settings the engine reads. Most tests build a
 * rig, set a control by key, read the settings back through the rig's panel and values, and
 * compare one field with a literal. The readers clamp to the control's range, round whole-number
 * fields, turn switches into flags and fall back to defaults. The remaining tests cover the bulk
 * read into a map, the quick controls applied on top of finished settings, and which optional
 * sections a setting brings into use.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/voices/vesk58/panel.h"
#include "engine/voices/vesk58/section_use.h"
#include "engine/voices/vesk58/settings.h"
#include "signals.h"
#include "vesk58_fixture.h"

namespace vesk::test {
namespace {
using namespace engine::vesk58;

TEST(Vesk58Settings, EmptyValuesReadTableDefaults) {
  Vesk58Rig rig;
  const ControlsSnapshot s = read_controls_snapshot(rig.panel(), rig.values());
  EXPECT_EQ(s.parts[0].osc1_wave, 6u);  // SUPERSAW
  EXPECT_EQ(s.parts[1].osc1_wave, 0u);  // SAW
  EXPECT_EQ(s.parts[0].osc2_fine, 6.0);
  EXPECT_EQ(s.parts[1].osc2_fine, 6.0);
  EXPECT_EQ(s.parts[0].f_cutoff, 2400.0);
  EXPECT_TRUE(s.parts[0].f_slope);
  EXPECT_EQ(s.parts[0].aenv_s, 0.6);
  // Follows from the concert pitch default of 440, which is no shift at all.
  EXPECT_EQ(s.parts[0].tuning_offset, 0.0);
  EXPECT_EQ(s.global.mode, 1u);  // DUAL
  EXPECT_EQ(s.global.split, 60.0);
  EXPECT_EQ(s.global.part_detune, 8.0);
  EXPECT_EQ(s.global.master, 0.8);
  EXPECT_EQ(s.global.fx.g_f_cutoff, 18000.0);
  EXPECT_EQ(s.global.fx.fx_spring_drive, 6.0);
}

// Each row pins one treatment. Halves round away from zero (2.5 gives 3, -2.5 gives -3), and the
// result stays in range, so 6.5 on a wave ending at 6 gives 6. Flags do not share one threshold:
// a_mute turns on at 0.5 and a_f_slope is still off at 0.49, but the envelope curve turns on for a
// value as small as 0.0001.
TEST(Vesk58Settings, FieldTreatments) {
  const struct {
    const char* key;
    double set;
    // Captureless lambdas convert to this plain pointer. Returning double lets flags, indices and
    // real values share one expected column.
    double (*field)(const ControlsSnapshot&);
    double expected;
  } cases[] = {
      {"a_osc1_wave", 6.5, [](const ControlsSnapshot& s) { return double(s.parts[0].osc1_wave); }, 6},
      {"a_osc1_wave", -0.4, [](const ControlsSnapshot& s) { return double(s.parts[0].osc1_wave); }, 0},
      {"a_osc1_wave", 2.5, [](const ControlsSnapshot& s) { return double(s.parts[0].osc1_wave); }, 3},
      {"split", 60.5, [](const ControlsSnapshot& s) { return s.global.split; }, 61},
      {"b_aenv_curve", 0.0001, [](const ControlsSnapshot& s) { return double(s.parts[1].aenv_curve); }, 1},
      {"a_aenv_curve", 0.0, [](const ControlsSnapshot& s) { return double(s.parts[0].aenv_curve); }, 0},
      {"a_f_slope", 0.49, [](const ControlsSnapshot& s) { return double(s.parts[0].f_slope); }, 0},
      {"a_mute", 0.5, [](const ControlsSnapshot& s) { return double(s.parts[0].mute); }, 1},
      {"a_fenv_a", 0.0, [](const ControlsSnapshot& s) { return s.parts[0].fenv_a; }, 0.001},
      {"a_f_cutoff", 50000, [](const ControlsSnapshot& s) { return s.parts[0].f_cutoff; }, 20000},
      {"a_osc1_coarse", -2.5, [](const ControlsSnapshot& s) { return s.parts[0].osc1_coarse; }, -3},
      {"g_f_type", 1.6, [](const ControlsSnapshot& s) { return double(s.global.fx.g_f_type); }, 2},
      {"mode", 2.2, [](const ControlsSnapshot& s) { return double(s.global.mode); }, 2},
  };
  for (const auto& c : cases) {
    // A fresh rig per row keeps an earlier row's value from reaching the next reading.
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set(c.key, c.set);
    EXPECT_EQ(c.field(read_controls_snapshot(rig.panel(), rig.values())), c.expected) << c.key << " " << c.set;
  }
}

// Keys read into a map take control_value's reading: clamped, the default when unset, 0 when the
// table has no such control; an entry already in the map under a key read is replaced.
TEST(Vesk58Settings, KeysReadIntoAMapTakeTheClampedValues) {
  const engine::ControlTable& table = vesk58_table(Build::Full);
  const engine::ControlValueMap set{{"a_f_cutoff", 50000.0}, {"split", 60.5}, {"b_level", test::kNaN}};
  engine::ControlValueMap out{{"a_f_cutoff", 1.0}, {"kept", 3.0}};
  const std::string_view keys[] = {"a_f_cutoff", "a_aenv_s", "no_such_control", "split", "b_level", "a_f_cutoff"};
  read_keys_into_map(keys, table, set, out);
  // Five distinct keys are read, a_f_cutoff being listed twice, and "kept" was there before: six
  // entries. This has to come before the lookups below, because operator[] would itself insert a
  // missing key with 0 and hide a skipped one.
  EXPECT_EQ(out.size(), 6u);
  EXPECT_EQ(out["a_f_cutoff"], 20000.0);
  EXPECT_EQ(out["a_aenv_s"], 0.6);
  EXPECT_EQ(out["no_such_control"], 0.0);
  EXPECT_EQ(out["split"], 60.5);  // whole-number fields round where a reader takes them, not here
  // A stored NaN reads as if the control were unset, so the expected value is the reading from an
  // empty map.
  EXPECT_EQ(out["b_level"], control_value(table, "b_level", {}));
  EXPECT_EQ(out["kept"], 3.0);
}

TEST(Vesk58Settings, ConcertPitchGivesOneTuningOffsetForBothParts) {
  const struct {
    // The offset is in semitones from 440: 12 * log2(415 / 440) = -1.0127. The literals have four
    // decimals, hence the 1e-4 tolerance below.
    double a4, offset;
  } cases[] = {{440, 0.0}, {415, -1.0127}, {466, 0.9939}};
  for (const auto& c : cases) {
    // The full build is needed here: the product build reads tun_a4 as 440 whatever is set, which
    // would make every offset 0.
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set("tun_a4", c.a4);
    const ControlsSnapshot s = read_controls_snapshot(rig.panel(), rig.values());
    EXPECT_NEAR(s.parts[0].tuning_offset, c.offset, 1e-4) << c.a4;
    EXPECT_EQ(s.parts[0].tuning_offset, s.parts[1].tuning_offset);
  }
  Vesk58Rig rig(48000.0, 512, Build::Full);
  rig.set("tun_a4", 440);
  // Exact, unlike the loop's check: at 440 not even a tiny rounding residue may detune the parts.
  EXPECT_EQ(read_controls_snapshot(rig.panel(), rig.values()).parts[0].tuning_offset, 0.0);
}

TEST(Vesk58Settings, SwitchedOffControlsReadTheirDefaults) {
  // The modulation section is not part of this product's build: its controls stay at their defaults,
  // while the voice modes are live.
  for (const Build build : {Build::Product, Build::Full}) {
    Vesk58Rig rig(48000.0, 512, build);
    rig.set("route_1_src", 3);
    rig.set("route_1_dst", 5);
    rig.set("mod_1_amount", 0.5);
    rig.set("tun_a4", 466);
    rig.set("vox_mode", 1);
    const bool full = build == Build::Full;
    EXPECT_EQ(rig.panel().route(1, RouteField::src, rig.values()), full ? 3.0 : 0.0);
    EXPECT_EQ(read_voice_alloc_settings(rig.panel(), rig.values()).tun_a4, full ? 466.0 : 440.0);
    // The counterpart to the two checks above: a live control takes its set value in both builds.
    EXPECT_EQ(read_voice_alloc_settings(rig.panel(), rig.values()).vox_mode, 1u);
  }
}

// A glide time of 0.001 or less reads as no glide. Just above that the value is kept as a float,
// so the expected number goes through float too; a plain 0.0011 would not compare equal. The voice
// count stays within 1 to 32, so 0.4 gives 1 rather than 0.
TEST(Vesk58Settings, VoiceAllocationTreatments) {
  const struct {
    const char* key;
    double set;
    double (*field)(const VoiceAllocSettings&);
    double expected;
  } cases[] = {
      {"vox_glide", 0.001, [](const VoiceAllocSettings& s) { return double(s.glide_time); }, 0.0},
      {"vox_glide", 0.0011, [](const VoiceAllocSettings& s) { return double(s.glide_time); }, double(0.0011f)},
      {"vox_gcurve", 1.4, [](const VoiceAllocSettings& s) { return double(s.glide_curve); }, 1},
      {"vox_gcurve", 1.6, [](const VoiceAllocSettings& s) { return double(s.glide_curve); }, 2},
      {"vox_gcurve", -3, [](const VoiceAllocSettings& s) { return double(s.glide_curve); }, 0},
      {"vox_count", 0.4, [](const VoiceAllocSettings& s) { return double(s.vox_count); }, 1},
      {"vox_count", 33, [](const VoiceAllocSettings& s) { return double(s.vox_count); }, 32},
      {"key_scale", 17, [](const VoiceAllocSettings& s) { return double(s.key_scale); }, 16},
      {"vox_gmode", 1, [](const VoiceAllocSettings& s) { return double(s.glide_legato_only); }, 1},
      {"vox_mode", 1.5, [](const VoiceAllocSettings& s) { return double(s.vox_mode); }, 2},
      {"b_amp_mode", 0.5, [](const VoiceAllocSettings& s) { return double(s.amp_mode[1]); }, 1},
  };
  for (const auto& c : cases) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set(c.key, c.set);
    EXPECT_EQ(c.field(read_voice_alloc_settings(rig.panel(), rig.values())), c.expected) << c.key << " " << c.set;
  }
}

TEST(Vesk58Settings, QuickControlsActOnCutoffsEnvelopesAndSpace) {
  ControlsSnapshot snap;
  snap.parts[0].f_cutoff = 2400;
  snap.parts[1].f_cutoff = 8000;
  snap.parts[0].aenv_r = 10;
  snap.parts[0].aenv_s = 0.6;
  snap.parts[0].fenv_a = 0.5;
  snap.parts[0].send_spring = 0.7;
  snap.parts[0].send_delay = 0.3;
  snap.parts[0].send_dist = 0.4;
  VoiceAllocSettings q;
  q.qc_tone = 1;
  q.qc_length = 4;
  q.qc_space = 0;
  // Works directly on the two structs, with no panel or table involved. Tone 1 multiplies cutoffs
  // by four and length 4 multiplies the release by four, each up to a limit; space 0 silences
  // spring and delay.
  apply_quick_controls_to_settings(snap, q);
  // 2400 * 4, with room for rounding in the factor. The capped results below equal their limit
  // exactly: 8000 * 4 = 32000 is cut to 20000.
  EXPECT_DOUBLE_EQ(snap.parts[0].f_cutoff, 9600);
  EXPECT_EQ(snap.parts[1].f_cutoff, 20000);
  EXPECT_EQ(snap.global.fx.g_f_cutoff, 20000);  // beyond its own control's 18 kHz
  EXPECT_EQ(snap.parts[0].aenv_r, 20);          // capped, not 40
  // Sustain is a level, not a time, so the length control leaves it alone.
  EXPECT_EQ(snap.parts[0].aenv_s, 0.6);
  EXPECT_EQ(snap.parts[0].fenv_a, 0.5);
  EXPECT_EQ(snap.parts[0].send_spring, 0);
  EXPECT_EQ(snap.parts[0].send_delay, 0);
  EXPECT_EQ(snap.global.fx.fx_spring_mix, 0);
  EXPECT_EQ(snap.global.fx.fx_delay_mix, 0);
  // Distortion is not part of space: its send and its mix stay as they were.
  EXPECT_EQ(snap.parts[0].send_dist, 0.4);
  EXPECT_EQ(snap.global.fx.fx_dist_mix, 0.5);
}

// One control is moved off its default per row, and all three answers are checked, so a control
// must bring in its own section and no other. Filter type 2 needs none, while type 3 brings in
// helvix for part A.
TEST(Vesk58Settings, SectionUseFollowsTheirSwitches) {
  const struct {
    const char* key;
    double set;
    bool mod, effects, helvix_a;
  } cases[] = {
      {"vox_mode", 0, false, false, false},  {"vox_mode", 1, true, false, false},
      {"vox_count", 8, true, false, false},  {"vox_glide", 0.2, true, false, false},
      {"tun_a4", 441, true, false, false},   {"a_pat_on", 1, false, true, false},
      {"a_f_type", 2, false, false, false},  {"a_f_type", 3, false, false, true},
      {"a_sub_on", 1, false, false, true},   {"fxm_slot2", 1, false, true, false},
      {"qc_tone", 0.5, true, false, false},
  };
  for (const auto& c : cases) {
    Vesk58Rig rig(48000.0, 512, Build::Full);
    rig.set(c.key, c.set);
    const Vesk58Model& m = rig.state().model;
    EXPECT_EQ(vesk58_mod_in_use(m, rig.panel(), rig.values()), c.mod) << c.key;
    EXPECT_EQ(vesk58_effects_in_use(m, rig.panel(), rig.values()), c.effects) << c.key;
    // Part 0 is the one the "a_" keys set.
    EXPECT_EQ(vesk58_part_uses_helvix(m, rig.panel(), rig.values(), 0), c.helvix_a) << c.key;
  }
}

}  // namespace
}  // namespace vesk::test
