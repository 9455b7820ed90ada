// The voice key sets: which keys each voice model owns, generated families included.
#include <gtest/gtest.h>

#include <string_view>

#include "design_fixtures.h"
#include "engine/controls/voice_key_sets.h"

namespace vesk::engine {
namespace {

using KeySet = bool (*)(std::string_view);

// Calls each voice's predicate directly on hand-picked keys, without building any controls, so it
// also pins down the keys that must be refused, which the builder test below cannot show.
TEST(VoiceKeySets, MembersAndNearMisses) {
  struct Case {
    // A plain function pointer, so rows for different voices share one table and each row picks
    // the predicate it asks.
    KeySet set;
    std::string_view key;
    bool member;
  };
  // Near misses sit beside members to fix the edges of each generated family. The varnik number
  // may have a plus sign or leading zeros, so partial_+7 and phase_007 pass, but it must use up
  // the whole suffix and stay in range: phase_1a, partial_0 and partial_25 fail, and the
  // twenty-digit number must be refused, not wrapped into range. The orlem pm keys need exactly
  // four digits, and pm9999 passes, so their value is not limited to a smaller range. A bare arr_
  // counts as a member, while t1.tempo does not, though tempo alone does.
  const Case cases[] = {
      {pelloran_keys, "op6_ks_curve", true},     {pelloran_keys, "algorithm", true},
      {pelloran_keys, "op0_on", false},          {pelloran_keys, "op7_on", false},
      {pelloran_keys, "op1_", false},            {pelloran_keys, "op1on", false},
      {pelloran_keys, "opera", false},           {varnik_keys, "partial_24", true},
      {varnik_keys, "phase_1", true},            {varnik_keys, "partial_+7", true},
      {varnik_keys, "phase_007", true},          {varnik_keys, "partial_0", false},
      {varnik_keys, "partial_25", false},        {varnik_keys, "partial_", false},
      {varnik_keys, "phase_-1", false},          {varnik_keys, "phase_1a", false},
      {varnik_keys, "phase_+", false},           {varnik_keys, "partial_99999999999999999999", false},
      {varnik_keys, "seq_merge", true},          {kestro_keys, "osc_c_fine", true},
      {kestro_keys, "venv_y5", true},            {kestro_keys, "aeg_r", true},
      {kestro_keys, "venv_rate", true},          {kestro_keys, "osc_e_fine", false},
      {kestro_keys, "osc_ab_fine", false},       {kestro_keys, "venv_z1", false},
      {kestro_keys, "venv_x6", false},           {kestro_keys, "venv_x", false},
      {kestro_keys, "venv_", false},             {kestro_keys, "feg_q", false},
      {kestro_keys, "feg_ab", false},            {lindqar_keys, "t8.env_amount", true},
      {lindqar_keys, "tempo", true},             {lindqar_keys, "t9.level", false},
      {lindqar_keys, "t10.level", false},        {lindqar_keys, "t1.tempo", false},
      {cadrel_keys, "arr_", true},               {cadrel_keys, "arr_anything", true},
      {cadrel_keys, "arr", false},               {cadrel_keys, "tuning", true},
      {orlem_keys, "pm0315", true},              {orlem_keys, "pm9999", true},
      {orlem_keys, "pm015", false},              {orlem_keys, "pm01515", false},
      {orlem_keys, "rear_view", true},           {welmo_keys, "synth_ride_decay", true},
      {welmo_keys, "synth_kick_decay", false},   {pellik_keys, "high_decay", true},
      {pellik_keys, "top_pitch", false},         {tobrin_keys, "lt_attack", true},
      {tobrin_keys, "lt_tune2", true},           {tobrin_keys, "bd_step_16", true},
      {tobrin_keys, "bd_step_17", false},        {tobrin_keys, "xx_level", false},
      {ostrel_keys, "ch_tune", true},            {ostrel_keys, "sd_snap", true},
      {tolvik_keys, "tom_mid_pitch", true},      {tolvik_keys, "tom_mid_tune", false},
      {merrant_keys, "cowbell_step_+3", true},   {merrant_keys, "cowbell_step_0", false},
      {gaskel_keys, "snar2_start", true},        {gaskel_keys, "snare2_start", false},
      {vintor_keys, "voice_clap", true},         {vintor_keys, "voice_tom", false},
      {hestel_keys, "v12_decay", true},          {hestel_keys, "v13_decay", false},
      {belvo_keys, "gate_level_16", true},       {belvo_keys, "gate_step_0", false},
      {belvo_keys, "kb_octave", true},           {nalvi_keys, "deg3_break", true},
      {nalvi_keys, "deg4_break", false},         {nalvi_keys, "deg1_breakpoint", false},
      {nalvi_keys, "fx_mix", true},              {parsek_keys, "cutoff", true},
      {parsek_keys, "pmod_filt", true},          {yavrik_keys, "upper.aenv_r", true},
      {yavrik_keys, "upper.volume", false},      {yavrik_keys, "split_point", true},
      {tassik_keys, "lower.vca_mode", true},     {tassik_keys, "lower.volume", false},
      {durvel_keys, "lower.env2_key", true},     {durvel_keys, "middle.env2_key", false},
      {durvel_keys, "bend_filter_depth", true},  {durvel_keys, "", false},
  };
  // EXPECT, not ASSERT, so one wrong row does not hide the rows after it. The message gives the
  // key alone, which is blank for the empty durvel key.
  for (const Case& c : cases) EXPECT_EQ(c.set(c.key), c.member) << c.key;
}

// Every key a voice's builder makes is one of that voice's keys.
TEST(VoiceKeySets, HoldEveryKeyTheirBuildersMake) {
  // Ties a fixture's design name to the predicate that must accept its keys.
  struct Owner {
    std::string_view design;
    KeySet set;
  };
  // Kept by hand and not compared with design_fixtures(), so a new design is checked here only
  // once it has a row.
  const Owner owners[] = {
      {"gaskel", gaskel_keys},   {"welmo", welmo_keys},     {"pellik", pellik_keys},   {"tobrin", tobrin_keys},
      {"ostrel", ostrel_keys},   {"tolvik", tolvik_keys},   {"merrant", merrant_keys}, {"vintor", vintor_keys},
      {"cadrel", cadrel_keys},   {"hestel", hestel_keys},   {"varnik", varnik_keys},   {"orlem", orlem_keys},
      {"belvo", belvo_keys},     {"pelloran", pelloran_keys}, {"kestro", kestro_keys}, {"nalvi", nalvi_keys},
      {"lindqar", lindqar_keys}, {"parsek", parsek_keys},   {"yavrik", yavrik_keys},   {"tassik", tassik_keys},
      {"durvel", durvel_keys},
  };
  // Checks one direction only: a predicate may accept keys that no builder makes, as cadrel_keys
  // does with arr_anything. A design that built no controls would pass without a single check; the
  // count is asserted in voice_builders_test.cpp. The loop names the controls member directly,
  // which keeps a result returned by value alive until the loop ends.
  for (const Owner& o : owners)
    for (const ControlSpec& c : test::build_fixture_controls(test::design_fixture(o.design)).controls)
      EXPECT_TRUE(o.set(c.key)) << o.design << ": " << c.key;
}

}  // namespace
}  // namespace vesk::engine
