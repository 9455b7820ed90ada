/*
 * Checks how the engine's state is written as JSON text and how its stored parts are read back.
 * One group of tests compares whole serialized states, character by character, so key order and
 * number form count. Another runs the readers for steps, vintages and trims over inputs they
 * accept and refuse, and compares the exact messages. The last turns records into JSON values and
 * reads steps and vintages back to the same record.
 */
#include "engine/state_sync/state_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"

namespace vesk::engine {
namespace {

using nlohmann::json;

std::string text_of(const StateSnapshot& s) {
  std::string out;
  serialize_state_snapshot(s, out);
  return out;
}

TEST(StateSnapshot, Serialize_NewStateIsEmptyWithNullVintage) {
  EXPECT_EQ(text_of(StateSnapshot{}),
            R"({"controls":{},"patches":[],"held":{},"sequence":[],"vintage":null,"changes":0})");
}

TEST(StateSnapshot, Serialize_WritesEveryMemberInItsFixedOrder) {
  StateSnapshot s;
  s.controls["resonance"] = 0.5;
  s.controls["cutoff"] = 3.0;
  // JSON has no NaN, so this value is written as null, while the whole number 3.0 keeps its .0.
  s.controls["drive"] = std::numeric_limits<double>::quiet_NaN();
  s.patches.insert({"vco:out", "vcf:in"});
  s.patches.insert({"lfo:out", "vco:fm"});
  // Held keys are ordered as numbers, so 9 comes before 60; sorted as text they would be the other
  // way round.
  s.held[60] = 1.0;
  s.held[9] = 0.25;
  s.sequence.push_back({60.0, true, false, 1.0});
  s.sequence.push_back({62.5, false, true, 0.0});
  s.vintage = Vintage{10.0, 2.5, "dry \"desert\"", 42, {{"cutoff", {1.1, -0.02}}, {"a", {0.5, 0.0}}}};
  s.changes = 3;
  EXPECT_EQ(text_of(s),
            R"({"controls":{"cutoff":3.0,"drive":null,"resonance":0.5},)"
            R"("patches":[["lfo:out","vco:fm"],["vco:out","vcf:in"]],)"
            R"("held":{"9":0.25,"60":1.0},)"
            R"("sequence":[{"note":60.0,"accent":true,"slide":false,"value":1.0},)"
            R"({"note":62.5,"accent":false,"slide":true,"value":0.0}],)"
            R"("vintage":{"years":10.0,"hours":2.5,"climate":"dry \"desert\"","seed":42,)"
            R"("trims":{"a":{"scale":0.5,"offset":0.0},"cutoff":{"scale":1.1,"offset":-0.02}}},)"
            R"("changes":3})");
}

TEST(StateSnapshot, Serialize_VintageWithoutTrimsHasNoTrimsKey) {
  StateSnapshot s;
  // 1e20 shows a double written with an exponent. The empty trims map leaves its key out, while
  // the other defaults are written.
  s.vintage = Vintage{1e20, 0.0, "", 0, {}};
  EXPECT_EQ(text_of(s), R"({"controls":{},"patches":[],"held":{},"sequence":[],)"
                        R"("vintage":{"years":1e20,"hours":0.0,"climate":"","seed":0},"changes":0})");
}

struct ReadCase {
  const char* what;  // "step", "vintage", "trim", "steps"
  const char* input;
  const char* error;  // null when the value reads
};

// Gives the reader's message, or an empty string when the value reads, so one comparison serves
// both kinds of case. A what other than step, vintage or trim goes to the steps reader.
std::string read_error(const ReadCase& c) {
  const json value = json::parse(c.input);
  const std::string what = c.what;
  if (what == "step") { auto r = read_stored_step(value); return r ? "" : r.error(); }
  if (what == "vintage") { auto r = read_vintage(value); return r ? "" : r.error(); }
  if (what == "trim") { auto r = read_trim(value); return r ? "" : r.error(); }
  auto r = read_stored_steps(value);
  return r ? "" : r.error();
}

TEST(StateSnapshot, Readers_FollowTheRecordRulesWithTheirMessages) {
  // A record is read from an object or from an array of its fields in order. Unknown keys are
  // passed over, and a left-out field with a default is filled in, but null is not the same as
  // left out and is refused. An array longer than the record is refused too. A seed must be a
  // whole number in form as well as in value: 3.0 is refused like 1.5.
  const ReadCase cases[] = {
      {"step", R"({"note":60})", nullptr},
      {"step", R"({"note":60,"bogus":[{"x":1}]})", nullptr},
      {"step", R"([61,true])", nullptr},
      {"step", R"({"accent":true})", "missing field `note`"},
      {"step", R"({"note":60,"value":null})", "invalid type: null, expected f64"},
      {"step", R"({"note":60,"accent":1})", "invalid type: integer `1`, expected a boolean"},
      {"step", R"([])", "invalid length 0, expected struct StoredStep with 4 elements"},
      {"step", R"([1,false,false,1,5])", "invalid length 5, expected fewer elements in array"},
      {"step", R"("x")", "invalid type: string \"x\", expected struct StoredStep"},
      {"vintage", R"({"years":5})", nullptr},
      {"vintage", R"([5,1,"wet",3,{"cutoff":[1.5,0.1]}])", nullptr},
      {"vintage", R"([])", "invalid length 0, expected struct Vintage with 5 elements"},
      {"vintage", R"({"years":1,"seed":-1})", "invalid value: integer `-1`, expected u64"},
      {"vintage", R"({"years":1,"seed":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"vintage", R"({"years":1,"seed":3.0})", "invalid type: floating point `3.0`, expected u64"},
      {"vintage", R"({"years":1,"climate":null})", "invalid type: null, expected a string"},
      {"vintage", R"({"years":1,"trims":[]})", "invalid type: sequence, expected a map"},
      {"vintage", R"({"years":1,"trims":{"cutoff":{"scale":2}}})", "missing field `offset`"},
      {"trim", R"({"scale":1})", "missing field `offset`"},
      {"trim", R"([1])", "invalid length 1, expected struct Trim with 2 elements"},
      {"trim", R"({"scale":1,"offset":true})", "invalid type: boolean `true`, expected f64"},
      {"steps", R"(null)", "invalid type: null, expected a sequence"},
      {"steps", R"({})", "invalid type: map, expected a sequence"},
      {"steps", R"([{"note":1},{}])", "missing field `note`"},
      {"steps", R"([])", nullptr},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(read_error(c), c.error ? c.error : "") << c.what << " " << c.input;
}

TEST(StateSnapshot, Readers_FillDefaults) {
  const StoredStep step = *read_stored_step(json::parse(R"({"note":60})"));
  EXPECT_EQ(step, (StoredStep{60.0, false, false, 1.0}));
  const Vintage v = *read_vintage(json::parse(R"({"years":5})"));
  EXPECT_EQ(v, (Vintage{5.0, 0.0, "", 0, {}}));
  // In array form a trim is the pair [scale, offset], so 1.5 is the scale.
  const Vintage a = *read_vintage(json::parse(R"([5,1,"wet",3,{"cutoff":[1.5,0.1]}])"));
  EXPECT_EQ(a, (Vintage{5.0, 1.0, "wet", 3, {{"cutoff", {1.5, 0.1}}}}));
}

TEST(StateSnapshot, ToValue_WritesKeysSortedAndReadsBack) {
  const StoredStep step{60.0, false, true, 1.0};
  // A JSON value sorts its keys, so accent comes before note here, although the state's text
  // writes note first.
  EXPECT_EQ(write_compact(stored_step_to_value(step)), R"({"accent":false,"note":60.0,"slide":true,"value":1.0})");
  EXPECT_EQ(*read_stored_step(stored_step_to_value(step)), step);

  const Vintage plain{10.0, 0.0, "", 7, {}};
  EXPECT_EQ(write_compact(vintage_to_value(plain)), R"({"climate":"","hours":0.0,"seed":7,"years":10.0})");
  const Vintage trimmed{10.0, 1.5, "tropical", 7, {{"cutoff", {1.2, -0.1}}}};
  EXPECT_EQ(write_compact(vintage_to_value(trimmed)),
            R"({"climate":"tropical","hours":1.5,"seed":7,"trims":{"cutoff":{"offset":-0.1,"scale":1.2}},"years":10.0})");
  EXPECT_EQ(*read_vintage(vintage_to_value(trimmed)), trimmed);
  EXPECT_EQ(write_compact(trim_to_value({1.0, 0.0})), R"({"offset":0.0,"scale":1.0})");
}

}  // namespace
}  // namespace vesk::engine
