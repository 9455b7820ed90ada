// The state document's two written forms and its readers.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json_writer.h"
#include "host/document/patch_matrix.h"
#include "host/document/plugin_state.h"
#include "test_plugin.h"

namespace vesk::host {
namespace {

using testing::state_text;

using Json = nlohmann::json;

// Params are listed out of key order and the preset name holds quotes, so both written forms must
// sort and escape to match the texts below. `ext` stays empty, and an empty `ext` is left out of
// the output.
PluginState sample_state() {
  PluginState s;
  s.params = {{"b", 3.0}, {"a", 0.25}};
  s.preset = "Warm \"pad\"";
  s.cables = {{"vesk58:out", "vesk58:gate", 2}};
  return s;
}

// The canonical text keeps params, preset, cables, then ext, and a cable's from, to, c. The object
// value sorts keys at each level, so the same state starts with "cables" and each cable with "c".
// The two texts differ byte for byte and can't stand in for one another.
TEST(PluginStateForms, CanonicalTextKeepsDeclarationOrderAndObjectValueSortsKeys) {
  PluginState s = sample_state();
  EXPECT_EQ(state_text(s),
            R"({"params":{"a":0.25,"b":3.0},"preset":"Warm \"pad\"","cables":[{"from":"vesk58:out","to":"vesk58:gate","c":2}]})");
  EXPECT_EQ(write_compact(plugin_state_to_json(s)),
            R"({"cables":[{"c":2,"from":"vesk58:out","to":"vesk58:gate"}],"params":{"a":0.25,"b":3.0},"preset":"Warm \"pad\""})");
  s.ext["doc"] = Json{{"x", 1}};
  s.ext["a"] = 2.0;
  // Taking everything from `,"ext"` to the end also shows that ext is the last member. Its keys
  // come out sorted though "doc" was added first, and 2.0 keeps its decimal point.
  EXPECT_EQ(state_text(s).substr(state_text(s).find(",\"ext\"")), R"(,"ext":{"a":2.0,"doc":{"x":1}}})");
  for (const PluginState& t : {sample_state(), s}) EXPECT_EQ(plugin_state_encoded_len(t), state_text(t).size());
}

// The object form is written straight from the state (once per change, for its event and its
// replies); it is the text the object value gives, and so is a change record written around it.
TEST(PluginStateForms, ObjectTextWrittenStraightIsTheObjectValuesText) {
  // This state gathers what a hand-written writer can get wrong: control characters, a two-byte
  // UTF-8 key, exponents, the largest 64-bit unsigned integer, a null ext value, and both ends of
  // a cable's 0 to 255 `c`.
  PluginState odd;
  odd.params = {{"k\n", -1e-7}, {"\xC3\xA9", 1e300}, {"w", 2.0}};
  odd.preset = std::string("\x01tab\there", 9);
  odd.cables = {{"a", "b", 0}, {"vesk58:out", "vesk58:voct", 255}};
  odd.ext["doc"] = Json{{"n", -42}, {"u", 18446744073709551615ull}, {"a", Json::array({"\\", 0.5, Json::object()})}};
  odd.ext["b"] = nullptr;
  for (const PluginState& s : {PluginState{}, sample_state(), odd}) {
    std::string text;
    plugin_state_object_write(s, text);
    EXPECT_EQ(text, write_compact(plugin_state_to_json(s)));
    ChangeRecord r;
    r.instance = "i";
    r.changed = "w";
    r.state = s;
    r.browse = BrowseHistory{2, "walk"};
    std::string record;
    // The record is built around the state text already written into `text`, so the state isn't
    // serialized a second time; the result must still equal serializing the whole record.
    change_record_write(r, text, record);
    EXPECT_EQ(record, write_compact(change_record_to_json(r)));
  }
}

TEST(PluginStateForms, EncodedLengthCountsEscapesAndUnicode) {
  PluginState s;
  s.params = {{"k\n", -1e-7}, {"\xC3\xA9", 1e300}};
  s.preset = std::string("\x01tab\there", 9);
  s.ext["doc"] = Json{{"n", -42}, {"u", 18446744073709551615ull}, {"t", true}, {"f", false}, {"z", nullptr},
                      {"a", Json::array({"\\", 0.5, Json::object()})}};
  EXPECT_EQ(plugin_state_encoded_len(s), state_text(s).size());
  // Each ext value is also measured alone, so errors that cancel out in the total still show.
  for (const auto& [k, v] : s.ext) EXPECT_EQ(json_text_len(v), write_compact(v).size());
}

TEST(PluginStateRead, ObjectArrayAndTextForms) {
  auto a = plugin_state_from_text(R"({"params":{},"preset":""})");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->cables.empty());
  EXPECT_TRUE(a->ext.empty());
  // In the array form position decides the field: params, preset, cables, ext. The last two may be
  // left out, and the integer 3 is read as a double, so it is written back as 3.0.
  auto b = plugin_state_from_text(R"([{"x":3},"P"])");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->params.at("x"), 3.0);
  EXPECT_EQ(state_text(*b), R"({"params":{"x":3.0},"preset":"P","cables":[]})");
  // An unknown member such as `zzz` is skipped, and a key repeated inside params is accepted,
  // unlike a repeated top-level field, which is an error.
  auto c = plugin_state_from_text(R"({"params":{"x":1,"x":2},"preset":"p","zzz":[1],"ext":{"doc":3}})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->params.at("x"), 2.0);  // the last value wins inside params
  EXPECT_TRUE(json_same(c->ext.at("doc"), Json(3)));
  // A cable may be an array too; with two elements its `c` is 0, while one element is refused.
  auto d = plugin_state_from_json(Json::array({Json::object(), "p", Json::array({Json::array({"o", "i"})})}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->cables, (std::vector<Cable>{{"o", "i", 0}}));
}

TEST(PluginStateRead, FailuresNameWhatIsWrong) {
  struct Case { const char* text; const char* starts; } cases[] = {
      {R"({"preset":""})", "missing field `params`"},
      {R"({"params":{}})", "missing field `preset`"},
      {R"({"params":{},"params":{},"preset":""})", "duplicate field `params`"},
      {R"([{}])", "invalid length 1, expected struct PluginState with 4 elements"},
      {R"([{},"p",[],{},5])", "trailing characters"},
      {R"(5)", "invalid type: integer `5`, expected struct PluginState"},
      {R"({"params":{"a":"x"},"preset":""})", "invalid type: string \"x\", expected f64"},
      {R"({"params":{},"preset":""} x)", "trailing characters"},
      {R"({"params":{},"preset":"","cables":[{"from":"a","to":"b","c":256}]})", "invalid value: integer `256`, expected u8"},
      {R"({"params":{},"preset":"","cables":[{"from":"a","to":"b","c":-1}]})", "invalid value: integer `-1`, expected u8"},
      {R"({"params":{},"preset":"","cables":[["a"]]})", "invalid length 1, expected struct Cable with 3 elements"},
  };
  for (const Case& c : cases) {
    auto r = plugin_state_from_text(c.text);
    ASSERT_FALSE(r) << c.text;
    // `rfind` with position 0 matches only at the start, so text after the expected prefix is
    // allowed here. Errors from already parsed values are compared whole below.
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << c.text << " -> " << r.error();
  }
  EXPECT_EQ(plugin_state_from_json(Json(5)).error(), "invalid type: integer `5`, expected struct PluginState");
  EXPECT_EQ(plugin_state_from_json(Json::array({Json::object()})).error(),
            "invalid length 1, expected struct PluginState with 4 elements");
  // A fractional `c` is refused, not rounded.
  EXPECT_EQ(cable_from_json(Json{{"from", "a"}, {"to", "b"}, {"c", 2.5}}).error(), "invalid type: floating point `2.5`, expected u8");
  EXPECT_EQ(cable_from_json(Json(1)).error(), "invalid type: integer `1`, expected struct Cable");
}

TEST(ChangeRecordForm, ChangedIsNullWhenAbsentAndHistoryHasTwoOrFiveKeys) {
  ChangeRecord r;
  r.instance = "i";
  r.seq = 4;
  r.revision = 9;
  r.source = Source::Preset;
  r.state = sample_state();
  // Without compaction the history writes only redo and undo; setting it below adds compacted,
  // oldest_seq and pinned_at_risk.
  r.history = {2, 1, {}};
  EXPECT_EQ(write_compact(change_record_to_json(r)),
            R"({"changed":null,"history":{"redo":1,"undo":2},"instance":"i","revision":9,"seq":4,"source":"preset",)"
            R"("state":{"cables":[{"c":2,"from":"vesk58:out","to":"vesk58:gate"}],"params":{"a":0.25,"b":3.0},"preset":"Warm \"pad\""}})");
  r.history.compaction = History::Compaction{true, 7, {3, 5}};
  EXPECT_EQ(write_compact(history_to_json(r.history)),
            R"({"compacted":true,"oldest_seq":7,"pinned_at_risk":[3,5],"redo":1,"undo":2})");
  EXPECT_EQ(write_compact(param_descriptor_to_json(testing::make_param(2, "mode", 0, 7, 0, ParamKind::Choice))),
            R"({"au_unit":0,"bypass":false,"default":0.0,"group":"","id":2,"key":"mode","kind":"choice","max":7.0,"min":0.0,"name":"mode","steps":7,"unit":""})");
}

// Stricter than the JSON library's own ==, which takes 3 and 3.0 as equal, and 0.0 and -0.0 too.
// Signed and unsigned 3 still match, and the rule holds inside nested arrays and objects.
TEST(JsonSame, NumbersMatchOnlyInTheSameRepresentation) {
  EXPECT_FALSE(json_same(Json(3), Json(3.0)));
  EXPECT_TRUE(json_same(Json(3), Json(3u)));
  EXPECT_FALSE(json_same(Json(0.0), Json(-0.0)));
  EXPECT_TRUE(json_same(Json{{"a", Json::array({1, 2.5})}}, Json{{"a", Json::array({1, 2.5})}}));
  EXPECT_FALSE(json_same(Json{{"a", Json::array({1, 2})}}, Json{{"a", Json::array({1, 2.0})}}));
}

TEST(PanelTargetRead, StringNullOrRefused) {
  EXPECT_EQ(panel_target_from_json(Json("p"))->panel, "p");
  // Null is a successful read that carries no panel, distinct from the error a number gives.
  EXPECT_FALSE(panel_target_from_json(Json(nullptr))->panel.has_value());
  EXPECT_EQ(panel_target_from_json(Json(1)).error(), "data did not match any variant of untagged enum PanelTarget");
}

// A value that isn't finite becomes the default before shaping: NaN on the toggle gives 0.7, which
// is at least 0.5 and so 1, and INFINITY on `x` gives -10, not the upper bound 6. Choices round
// and stay in range: 2.5 gives 3, and 7.6 gives 7, not 8.
TEST(ParamSanitize, ShapesValuesByKind) {
  using testing::make_param;
  const ParamSpec toggle = make_param(0, "t", 0, 1, 0.7, ParamKind::Toggle);
  const ParamSpec choice = make_param(1, "c", 0, 7, 0, ParamKind::Choice);
  const ParamSpec cont = make_param(2, "x", -60, 6, -10);
  struct Case { const ParamSpec* row; double in; double out; } cases[] = {
      {&toggle, 0.49, 0}, {&toggle, 0.5, 1}, {&toggle, 7, 1}, {&toggle, -3, 0}, {&toggle, NAN, 1},
      {&choice, 2.5, 3}, {&choice, 1.49, 1}, {&choice, 7.6, 7}, {&choice, -0.5, 0},
      {&cont, -100, -60}, {&cont, 100, 6}, {&cont, -3.25, -3.25}, {&cont, INFINITY, -10}, {&cont, -INFINITY, -10},
  };
  for (const Case& c : cases) EXPECT_EQ(param_sanitize(*c.row, c.in), c.out) << c.row->key << " " << c.in;
  // With min equal to max the range is zero wide, so the result is a fixed 0 instead of a division
  // by zero.
  EXPECT_EQ(param_normalize(make_param(3, "flat", 2, 2, 2), 5), 0.0);
}

// A min above max ends the process rather than returning a value, so a descriptor's ranges must be
// ordered before values are sanitized.
TEST(ParamSanitizeDeathTest, AnUnorderedRangeStopsNamingItsBounds) {
  const ParamSpec broken = testing::make_param(0, "b", 2, 1, 1);
  EXPECT_DEATH((void)param_sanitize(broken, 0.5), "min > max, or either was NaN\\. min = 2, max = 1 \\(");
}

TEST(PatchMatrix, SetsOneBitPerKnownPair) {
  const auto d = testing::test_descriptor();
  // The first two cables join the same pair and differ only in `c`, so the bit is set once, not
  // added up to 2; the unknown jack "nope" contributes nothing.
  const std::vector<Cable> cables = {{"vesk58:out", "vesk58:gate", 0}, {"vesk58:out", "vesk58:gate", 9}, {"vesk58:out", "nope", 0}};
  const PatchMatrix m = patch_matrix_build(d->outputs, d->inputs, cables);
  PatchMatrix expected{};
  // Entry 2 belongs to the gate input, and its lowest bit stands for the output "vesk58:out".
  expected[2] = 1;
  EXPECT_EQ(m, expected);
  EXPECT_EQ(patch_matrix_build(d->outputs, d->inputs, {}), PatchMatrix{});
}

}  // namespace
}  // namespace vesk::host
