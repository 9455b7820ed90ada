/*
 * Pins the plug-in's published parameter list and the functions that name, group and convert its
 * values. Position in the list is the shared key: an index from param_index picks the entry,
 * equals its id, and also picks the matching slot of the initial values. Host-visible facts are
 * written out as literals, so adding, moving or renaming a parameter fails here until the numbers
 * are changed on purpose.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "plugin/export_documents.h"
#include "plugin/published_params.h"

namespace vesk::plugin {
namespace {

const ParamSpec& by_key(std::string_view key) {
  const auto i = param_index(key);
  EXPECT_TRUE(i.has_value()) << key;
  return published_parameters()[*i];
}

// Asked while this program's statics are still being set up (a host may ask from a module's own
// start-up): the plug-in's statics may not be set up yet, and the list must not be cut short.
const std::size_t kListedAtStartUp = published_parameters().size();

// One size was taken during static initialisation, the other is taken now, so a list still being
// filled at start-up would show up as a difference.
TEST(PublishedParams, TheListAskedForAtStartUpIsWhole) {
  EXPECT_EQ(kListedAtStartUp, 124u);
  EXPECT_EQ(published_parameters().size(), 124u);
}

TEST(PublishedParams, ListShapeAndServiceParameters) {
  const auto list = published_parameters();
  // Stops the test on a wrong size, because the checks below index up to 123.
  ASSERT_EQ(list.size(), 124u);
  std::set<std::string> names;
  int toggles = 0, choices = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, i);
    EXPECT_TRUE(names.insert(list[i].name).second) << list[i].name;
    // The last five of the 124 entries are service parameters. Entry 119 is itself a toggle, so
    // counting it would give 11 instead of 10.
    if (i < 119) {
      toggles += list[i].kind == ParamKind::Toggle;
      choices += list[i].kind == ParamKind::Choice;
    }
    // Stepped values run from 0 to steps inclusive, so 16 steps mean 17 values. Service entries
    // are left out because they report 0 steps even when they are toggles.
    if (list[i].kind != ParamKind::Continuous && list[i].group != "service") {
      EXPECT_EQ(list[i].min, 0);
      EXPECT_EQ(list[i].max, list[i].steps);
      EXPECT_EQ(list[i].au_unit, 1u);
    }
  }
  EXPECT_EQ(toggles, 10);
  EXPECT_EQ(choices, 19);
  const char* service[] = {"service.midi", "service.clock", "service.trim", "service.release", "service.age"};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(list[119 + k].key, service[k]);
    EXPECT_EQ(list[119 + k].group, "service");
    EXPECT_EQ(list[119 + k].steps, 0u);
    EXPECT_EQ(list[119 + k].au_unit, 0u);
  }
  EXPECT_EQ(list[119].kind, ParamKind::Toggle);
  EXPECT_EQ(list[121].kind, ParamKind::Continuous);
  EXPECT_EQ(list[123].default_value, 0);
}

TEST(PublishedParams, SteppedAndContinuousEntries) {
  const ParamSpec& voices = by_key("voices_active");
  EXPECT_EQ(voices.kind, ParamKind::Choice);
  EXPECT_EQ(voices.steps, 16u);
  EXPECT_EQ(voices.default_value, 0);
  EXPECT_EQ(by_key("a_osc1_wave").default_value, 6);
  EXPECT_EQ(by_key("a_osc1_wave").steps, 6u);
  EXPECT_EQ(by_key("b_osc1_wave").default_value, 0);
  EXPECT_EQ(by_key("a_f_slope").kind, ParamKind::Toggle);
  EXPECT_EQ(by_key("a_f_slope").steps, 1u);
  const ParamSpec& oct = by_key("a_pat_oct");  // unit "oct" is not a stepped unit
  EXPECT_EQ(oct.kind, ParamKind::Continuous);
  EXPECT_EQ(oct.min, 1);
  const ParamSpec& split = by_key("split");
  EXPECT_EQ(split.kind, ParamKind::Continuous);
  EXPECT_EQ(split.min, 36);
  EXPECT_EQ(split.max, 96);
  EXPECT_EQ(by_key("a_f_cutoff").to_text(2400), "2.4 kHz");
  EXPECT_EQ(by_key("a_osc1_wave").to_text(3), "3");
}

TEST(PublishedParams, DisplayNamesAndGroups) {
  EXPECT_EQ(by_key("a_osc1_wave").name, "Part A OSC1 Wave");
  EXPECT_EQ(by_key("a_f_env").name, "Part A Filter ENV Amount");
  // The letter after the slash comes out lower-cased, since only a space starts a new word.
  EXPECT_EQ(by_key("balance").name, "Part A/b Balance");
  EXPECT_EQ(by_key("mode").name, "Mode");
  EXPECT_EQ(display_name("DUAL  PART"), "Dual  Part");
  EXPECT_EQ(display_name("ÉTÉ LFO x2"), "Été LFO x2");
  EXPECT_EQ(group_of_key("fx.delay.time"), "delay");
  // A key needs a second dot to name a group; with one dot it falls back to "manual".
  EXPECT_EQ(group_of_key("fx.delay"), "manual");
  EXPECT_EQ(group_of_key("a_level"), "manual");
}

TEST(PublishedParams, ConversionsAndSanitising) {
  const std::uint32_t pat_rate = *param_index("a_pat_rate");
  EXPECT_EQ(engine_to_param_value(pat_rate, 3), 3);
  const std::uint32_t voices = *param_index("voices_active");
  // Half-to-even rounding would give 2 here.
  EXPECT_EQ(param_to_engine_value(voices, 2.5), 3);  // halves away from zero
  EXPECT_EQ(param_to_engine_value(*param_index("a_f_cutoff"), 123.4), 123.4);
  // An index past the end of the list returns its value unchanged.
  EXPECT_EQ(param_to_engine_value(9999, 7), 7);
  const ParamSpec& toggle = by_key("a_mute");
  EXPECT_EQ(param_sanitize(toggle, 0.5), 1);
  EXPECT_EQ(param_sanitize(toggle, 0.49), 0);
  const ParamSpec& choice = by_key("a_osc2_wave");
  EXPECT_EQ(param_sanitize(choice, 2.5), 3);
  EXPECT_EQ(param_sanitize(choice, 99), 4);
  // Not-a-number becomes the default here, but the minimum in param_denormalize below.
  EXPECT_EQ(param_sanitize(choice, std::nan("")), choice.default_value);
  const ParamSpec& cutoff = by_key("a_f_cutoff");
  EXPECT_EQ(param_denormalize(cutoff, 1.5), cutoff.max);
  EXPECT_EQ(param_denormalize(cutoff, std::nan("")), cutoff.min);
  EXPECT_DOUBLE_EQ(param_normalize(cutoff, cutoff.max), 1.0);
  const auto initial = initial_param_values();
  ASSERT_EQ(initial.size(), 124u);
  EXPECT_EQ(initial[voices], 0);
  EXPECT_EQ(initial[*param_index("master")], 0.8);
}

}  // namespace
}  // namespace vesk::plugin
