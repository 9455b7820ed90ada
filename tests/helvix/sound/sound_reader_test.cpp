/*
 * Checks how a Sound becomes a SoundState: which values are taken, which are adjusted, and which
 * are put in the state's unknown bag, with notes to match. Documents go in through
 * sound_from_text_doc and records through sound_to_state, and the two treat the same value
 * differently in places. Several tests then write the state back with state_to_sound to show that
 * material set aside returns to its place in the output.
 */
#include "helvix/sound/sound_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helvix/params/param_table.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_writer.h"
#include "sound_fixtures.h"
#include "test_sources.h"

namespace vesk::helvix {
namespace {

using nlohmann::json;
using testing::header_only;
using testing::header_with;
using testing::note_texts;

using Texts = std::vector<std::string>;

// The key must name a row of the table, because the index found is used directly on the state's
// params, which are stored in table order.
double param(const SoundState& s, const char* key) { return s.params[helvix_param_table().index_of(key).index]; }

ReadSound read_doc(const json& doc) { return sound_from_text_doc(doc, helvix_param_table()); }

TEST(SoundReader, HeaderOnlyIsTheInitSoundWithItsName) {
  ReadSound read = read_doc(header_only());
  SoundState init = init_sound(helvix_param_table());
  // A document without a name gives an empty one, so the init Sound's name is cleared before the
  // states are compared.
  init.name = "";
  EXPECT_EQ(read.state, init);
  EXPECT_TRUE(read.notes.empty());
  EXPECT_EQ(read_doc(header_with("name", "Pad")).state.name, "Pad");
  json both = header_with("name", "N");
  both["preset"] = "P";
  EXPECT_EQ(read_doc(both).state.name, "N");
  EXPECT_EQ(read_doc(header_with("preset", "P")).state.name, "P");
  json number_name = header_with("name", 5);
  number_name["preset"] = "P";
  // The presence of "name" decides, not its type: a number there gives an empty name and "preset"
  // is not consulted.
  EXPECT_EQ(read_doc(number_name).state.name, "");
  ReadSound long_name = read_doc(header_with("name", std::string(70, 'n')));
  EXPECT_EQ(long_name.state.name.size(), 64u);
  EXPECT_EQ(note_texts(long_name.notes, LoadNoteKind::Adjusted), Texts{"name"});
}

TEST(SoundReader, ParamsAreSettledOrSetAside) {
  // These cover the different outcomes. A choice of 3.5 rounds to 4, past the last choice 3, so
  // the row keeps its default 0 and the original 3.5 goes to the bag. A switch at 0.7 becomes 1
  // with a note, an unknown key is kept aside, and "ui.zoom" is dropped without a note.
  ReadSound read = read_doc(header_with("params", json{{"ui.zoom", 2},
                                                       {"x.unknown", 7},
                                                       {"a.sub.wave", 3.5},
                                                       {"a.sub.on", 0.7},
                                                       {"a.f1.cut", 100.0},
                                                       {"a.f1.res", "high"},
                                                       {"out.quality", 0}}));
  const SoundState& s = read.state;
  EXPECT_EQ(param(s, "a.sub.wave"), 0.0);
  EXPECT_EQ(param(s, "a.sub.on"), 1.0);
  EXPECT_EQ(param(s, "a.f1.cut"), 100.0);
  EXPECT_EQ(param(s, "out.quality"), 1.0);  // an instance setting is not taken from a Sound
  EXPECT_EQ(s.unknown["params"], json({{"x.unknown", 7}}));
  EXPECT_EQ(s.unknown["choices"], json({{"a.sub.wave", 3.5}}));
  // The notes follow key order, because a json object iterates its members sorted, not as written
  // above.
  EXPECT_EQ(note_texts(read.notes, LoadNoteKind::SetAside), (Texts{"a.sub.wave = 4", "x.unknown"}));
  EXPECT_EQ(note_texts(read.notes, LoadNoteKind::Adjusted), (Texts{"a.f1.res", "a.sub.on"}));

  EXPECT_EQ(param(read_doc(header_with("params", json{{"a.sub.wave", 2.4}})).state, "a.sub.wave"), 2.0);
  // Below the range a choice is noted as Adjusted; being set aside is for choices past the end.
  ReadSound negative = read_doc(header_with("params", json{{"a.sub.wave", -1}}));
  EXPECT_EQ(note_texts(negative.notes, LoadNoteKind::Adjusted), Texts{"a.sub.wave"});
  EXPECT_TRUE(read_doc(header_with("params", json{{"a.sub.on", 1.0}})).notes.empty());
  // A choice far past the last one is noted with its rounded number, however large.
  ReadSound huge = read_doc(header_with("params", json{{"a.sub.wave", 1e20}}));
  // 1e20 does not fit a 64-bit integer, so the number in the note cannot be made by a cast to one.
  EXPECT_EQ(note_texts(huge.notes, LoadNoteKind::SetAside), Texts{"a.sub.wave = 100000000000000000000"});
  EXPECT_EQ(huge.state.unknown["choices"], json({{"a.sub.wave", 1e20}}));

  // The choice kept aside is written back while the row holds its default.
  const json written = state_to_sound(s, helvix_param_table());
  // The value written is the 3.5 from the file, not the rounded 4 nor the row's default 0.
  EXPECT_EQ(written["params"]["a.sub.wave"], json(3.5));
  EXPECT_EQ(written["params"]["x.unknown"], json(7));
  EXPECT_FALSE(written["params"].contains("ui.zoom"));
  EXPECT_FALSE(written["params"].contains("out.quality"));
}

TEST(SoundReader, StateModeClampsChoicesAndReadsTheBag) {
  SoundRecord record;
  record.name = "R";
  record.params["a.sub.wave"] = 3.5;
  record.ext["unknown"] = json{{"members", json{{"later", 1}}}};
  record.ext["format"] = "ignored";
  ReadSound read = sound_to_state(record, helvix_param_table());
  // A record clamps where a document sets aside: 3.5 rounds to 4 and is held at the last choice,
  // 3, with no note.
  EXPECT_EQ(param(read.state, "a.sub.wave"), 3.0);
  EXPECT_TRUE(read.notes.empty());
  EXPECT_EQ(read.state.unknown, json({{"members", json{{"later", 1}}}}));
  // In a record "unknown" is the bag itself; in a document it is just another unrecognised member
  // and is set aside by name.
  ReadSound doc = read_doc(header_with("unknown", json{{"a", 1}}));
  EXPECT_EQ(note_texts(doc.notes, LoadNoteKind::SetAside), Texts{"member unknown"});
}

TEST(SoundReader, SeedCases) {
  // Whole numbers outside the range are clamped to 0 or 999999, while a fraction or a string falls
  // back to 527113. 42.0 is whole, so it passes without a note.
  const std::tuple<json, std::uint32_t, bool> cases[] = {{-5, 0, true},        {1234567, 999999, true}, {12.5, 527113, true},
                                                        {"7", 527113, true}, {42.0, 42, false}};
  for (const auto& [seed, expected, noted] : cases) {
    ReadSound read = read_doc(header_with("seed", seed));
    EXPECT_EQ(read.state.seed, expected) << seed.dump();
    EXPECT_EQ(note_texts(read.notes, LoadNoteKind::Adjusted) == Texts{"seed"}, noted) << seed.dump();
  }
}

TEST(SoundReader, RoutesTakenSetAsideAndFieldsKept) {
  const json r3 = json{{"slot", 3}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}};
  const json r4 = json{{"slot", 4}, {"src", "lfo.2"}, {"dst", "a.f1.cut"}, {"colour", "red"}};
  const json no_slot = json{{"src", "lfo.1"}, {"dst", "a.f1.cut"}};
  ReadSound read = read_doc(header_with("routes", json::array({r4, r3, r3, no_slot})));
  ASSERT_EQ(read.state.routes.size(), 2u);
  // Routes are held in slot order although slot 4 came first in the document; the notes below keep
  // document order.
  EXPECT_EQ(read.state.routes[0].slot, 3);
  EXPECT_EQ(note_texts(read.notes, LoadNoteKind::SetAside), (Texts{"route 4 fields", "route 3", "route "}));
  // The extra field is stored under its slot together with src and dst, which tie it to the route
  // it came from.
  EXPECT_EQ(read.state.unknown["route_fields"]["4"],
            json({{"src", "lfo.2"}, {"dst", "a.f1.cut"}, {"fields", json{{"colour", "red"}}}}));
  const json written = state_to_sound(read.state, helvix_param_table());
  // The two live routes come first, slot 4 with its colour merged back in, followed by the two set
  // aside: the repeated slot 3 and the one without a slot.
  ASSERT_EQ(written["routes"].size(), 4u);
  EXPECT_EQ(written["routes"][1]["colour"], "red");
  EXPECT_EQ(written["routes"][2], r3);
}

TEST(SoundReader, CurvesStepsMaterialsAssign) {
  const json curve = json{{"pts", json::array({json::array({0, 0}), json::array({1, 1})})}};
  json doc = header_only();
  doc["curves"] = json{{"mod.3", curve}, {"nope", curve}};
  doc["steps"] = json{{"a.pat", json{{"slots", json::array()}}}, {"c.pat", json{{"slots", json::array()}}}};
  // "sha256:" with nothing after it is no usable hash, and an id of 65 characters is too long.
  // Both entries are set aside whole, while m2 is taken and just its extra field is kept apart.
  doc["materials"] = json::array({json{{"id", "m1"}, {"kind", "table"}, {"hash", "sha256:"}},
                                  json{{"id", "m2"}, {"kind", "table"}, {"hash", "sha256:x"}, {"extra", 1}},
                                  json{{"id", std::string(65, 'i')}, {"kind", "table"}, {"hash", "sha256:x"}}});
  doc["assign"] = json{{"a.s1", "m9"}, {"a.s9", "m2"}};
  ReadSound read = read_doc(doc);
  EXPECT_EQ(read.state.curves.size(), 1u);
  EXPECT_EQ(read.state.steps.size(), 1u);
  ASSERT_EQ(read.state.materials.size(), 1u);
  EXPECT_EQ(read.state.materials[0].id, "m2");
  // An assignment to an absent material is still taken and reported as missing; one to an unknown
  // target such as "a.s9" is set aside.
  EXPECT_EQ(read.state.assign.at("a.s1"), "m9");
  EXPECT_EQ(note_texts(read.notes, LoadNoteKind::MissingMaterial), Texts{"m9"});
  EXPECT_EQ(note_texts(read.notes, LoadNoteKind::SetAside),
            (Texts{"curves nope", "steps c.pat", "material m1", "material m2 fields", "material " + std::string(65, 'i'),
                   "assign a.s9"}));
  const json written = state_to_sound(read.state, helvix_param_table());
  EXPECT_EQ(written["materials"][0]["extra"], 1);
  EXPECT_EQ(written["materials"].size(), 3u);
  EXPECT_TRUE(written["curves"].contains("nope"));
  EXPECT_TRUE(written["steps"].contains("c.pat"));
}

TEST(SoundReader, VariationsCornersMacrosAlgTuningScale) {
  json doc = header_only();
  // A long name is cut to 12 characters and a cutoff of 5 is raised to 20, each with a note. A
  // number out of range, a repeated number, an unknown row or a switch at 0.5 sets the whole
  // variation aside, although a switch at 0.7 in the main params is merely adjusted.
  doc["variations"] = json::array({json{{"n", 3}, {"name", std::string(20, 'v')}},
                                   json{{"n", 9}},
                                   json{{"n", 3}},
                                   json{{"n", 1}, {"params", json{{"no.row", 1}}}},
                                   json{{"n", 2}, {"params", json{{"a.f1.cut", 5.0}}}},
                                   json{{"n", 4}, {"params", json{{"a.sub.on", 0.5}}}}});
  doc["corners"] = json::array({1, 2, 3});
  doc["macros"] = json{{"mac.m1", "   "}, {"mac.m2", std::string(16, 'x')}, {"mac.m3", std::string(17, 'x')}, {"vox.mode", "x"}};
  doc["alg"] = json{{"osc", 0}, {"table", 2}};
  doc["tuning"] = json{{"name", "n"}};
  doc["scale"] = json::array();
  ReadSound read = read_doc(doc);
  ASSERT_EQ(read.state.variations.size(), 2u);
  // Variations are held in order of n, so number 2 comes before number 3, which stood first in the
  // document.
  EXPECT_EQ(read.state.variations[0]["n"], 2);
  EXPECT_EQ(read.state.variations[0]["params"]["a.f1.cut"], json(20.0));
  EXPECT_EQ(read.state.variations[1]["name"], std::string(12, 'v'));
  // Three entries where four are needed discard the whole list, leaving zeros.
  EXPECT_EQ(read.state.corners, (std::array<std::uint8_t, 4>{}));
  EXPECT_EQ(read.state.macros.size(), 1u);
  EXPECT_EQ(read.state.alg.size(), 1u);
  EXPECT_FALSE(read.state.tuning);
  ASSERT_TRUE(read.state.scale);  // present, with no note set
  // The order is that of the reader's own stages: "alg" sorts first in the document but is
  // reported last.
  EXPECT_EQ(note_texts(read.notes, LoadNoteKind::Adjusted),
            (Texts{"variation 3 name", "variation 2 a.f1.cut", "corners", "tuning", "alg osc"}));
  EXPECT_EQ(note_texts(read.notes, LoadNoteKind::SetAside),
            (Texts{"variation 9", "variation 3", "variation 1", "variation 4", "macros mac.m1", "macros mac.m3",
                   "macros vox.mode"}));
}

TEST(SoundReader, ReadsAgainstAnotherSource) {
  // The state has one value per row of the source it is read against, here two. The gain of 2.0 is
  // clamped to that row's maximum of 1.
  testing::TestSource source({{"a.sub.on", 0, 1, 0, 64}, {"gain", 0, 1, 0.7f}});
  json doc = header_with("params", json{{"gain", 2.0}});
  ReadSound read = sound_from_text_doc(doc, source);
  ASSERT_EQ(read.state.params.size(), 2u);
  EXPECT_EQ(read.state.params[1], 1.0);
  // The default is the float 0.7f, which widened to double is 0.699999988079071 and does not equal
  // 0.7.
  EXPECT_EQ(init_sound(source).params[1], 0.699999988079071);
}

TEST(SoundReader, RouteFieldKeysReadAsSlotNumbers) {
  const json fields = json{{"src", "lfo.2"}, {"dst", "a.f1.cut"}, {"fields", json{{"colour", "red"}}}};
  struct Case {
    const char* key;
    bool kept;
  };
  // Signs and leading zeros differ here from the curve keys: "+4" and "0004" both mean slot 4. The
  // key 260 must fail as out of range, since cut to 8 bits it would be 260 - 256 = 4 and match the
  // route. "5" is a valid number but has no route to belong to.
  const Case cases[] = {{"4", true},     {"0004", true},  {"+4", true},   {"+0004", true},
                        {"000000000000000000000000004", true},              {"5", false},
                        {"4x", false},   {"-4", false},   {"+", false},     {"", false},
                        {"260", false},  {"99999999999999999999999", false}};
  for (const Case& c : cases) {
    SoundRecord record;
    record.ext["routes"] = json::array({json{{"slot", 4}, {"src", "lfo.2"}, {"dst", "a.f1.cut"}}});
    record.ext["unknown"] = json{{"route_fields", json{{c.key, fields}}}};
    const ReadSound read = sound_to_state(record, helvix_param_table());
    ASSERT_EQ(read.state.routes.size(), 1u) << c.key;
    EXPECT_EQ(read.state.unknown.contains("route_fields"), c.kept) << c.key;
  }
}

TEST(SoundReader, RecordRoundTripKeepsTheBag) {
  json doc = header_with("future", json{{"x", 1}});
  doc["params"] = json{{"x.unknown", 7}, {"a.f1.cut", 440.0}};
  ReadSound first = read_doc(doc);
  const SoundRecord record = state_members_value(first.state, helvix_param_table());
  const ReadSound second = sound_to_state(record, helvix_param_table());
  // State equality includes the bag, so the unknown member and the unknown parameter must both
  // survive the trip through the record.
  EXPECT_EQ(second.state, first.state);
}

}  // namespace
}  // namespace vesk::helvix
