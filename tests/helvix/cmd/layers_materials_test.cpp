// layer.init, layer.copy, section.paste, layer.print and material.assign.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "helvix/cmd/material_target.h"

namespace vesk::helvix {
namespace {

using namespace testing;

// A null id leaves the member out, while an empty string writes an empty id. The tests need both:
// a record without an id gets one from the command, and a record with an empty id is refused.
json material(const char* id, const char* kind, char digit, const char* name = "M") {
  json m = {{"kind", kind}, {"hash", hash(digit)}, {"name", name}, {"path", ""}};
  if (id != nullptr) m["id"] = id;
  return m;
}

// Initialising a layer resets its parameters, drops its entries in the shared maps and removes the
// routes that lead into it. The other layer and the routes to shared destinations have to come
// through untouched.
TEST(LayerInit, ResetsALayerAndItsIncomingRoutes) {
  // An array has no members to read, so this command reports the missing layer and not the wrong
  // type of its parameters.
  expect_refusal(rich_sound(), "layer.init", json::array(), kInvalid, kInvalidCode, "layer is required (text)");
  expect_refusal(rich_sound(), "layer.init", {{"layer", "layer"}}, kInvalid, kInvalidCode, "layer is A or B");
  expect_refusal(rich_sound(), "layer.init", {{"layer", "c"}}, kInvalid, kInvalidCode, "layer is A or B");

  SoundRecord sound = rich_sound();
  // Slot 1 leads to the layer as a whole and slot 2 to a control inside it; both go. Slot 3 leads
  // to the other layer, slot 4 to the output and slot 5 has no destination, so these three stay.
  sound.ext["routes"] = json::array({route(1, "lfo.1", "a"), route(2, "lfo.1", "a.hp.cut"), route(3, "lfo.1", "b.hp.cut"),
                                     route(4, "lfo.1", "out.vol"), json{{"slot", 5}, {"src", "lfo.1"}}});
  sound.params["mod.2.amount"] = 0.6;
  // An assignment in the other layer, so that the check on "assign" below can tell clearing one
  // layer from clearing the whole map.
  sound.ext["assign"]["b.s1"] = "m1";
  // The odd spelling is on purpose: the word "layer" may come before the letter, and case is
  // ignored.
  const Played played = expect_round_trip(sound, "layer.init", {{"layer", "LAYER a"}});
  const json& routes = played.after.ext.at("routes");
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].at("slot"), 3);
  EXPECT_EQ(played.after.params.at("mod.1.amount"), 0.0);  // written as its default, not removed
  // The depth of 0.6 belonged to a removed route. Left in place, it would pass to the next route
  // that takes slot 2.
  EXPECT_EQ(played.after.params.at("mod.2.amount"), 0.0);
  EXPECT_EQ(played.after.params.at("a.f1.cut"), 8000.0);
  EXPECT_EQ(played.after.params.at("b.lay.on"), 1.0);
  EXPECT_EQ(played.after.ext.at("assign"), json({{"b.s1", "m1"}}));
  // The map is removed as a whole once its last entry has gone, not kept as an empty object.
  EXPECT_EQ(played.after.ext.count("steps"), 0u);
  EXPECT_TRUE(played.after.ext.at("curves").contains("mod.3"));  // route 3 stays, so does its curve
  EXPECT_EQ(played.label, "Initialised Layer A");

  // In this Sound Layer B is off. The same command switches it on, and the label then says "Added"
  // where it said "Initialised" above.
  const SoundRecord off = sound_from(json{{"name", "Off"}});
  const Played added = expect_round_trip(off, "layer.init", {{"layer", "b"}});
  EXPECT_EQ(added.after.params.at("b.lay.on"), 1.0);
  EXPECT_EQ(added.label, "Added Layer B");
}

// A copy first removes the routes into the target layer, then gives a new slot to a copy of each
// route into the source layer. That order matters, as the freed slots count towards the ones the
// copies need.
TEST(LayerCopy, CopiesParametersEntriesAndRoutesIntoTheOtherLayer) {
  expect_refusal(rich_sound(), "layer.copy", {{"from", "Layer A"}, {"to", "a"}}, kInvalid, kInvalidCode,
                 "from and to are the same layer");
  expect_refusal(rich_sound(), "layer.copy", {{"to", "a"}}, kInvalid, kInvalidCode, "from is required (text)");
  expect_refusal(rich_sound(), "layer.copy", {{"from", "a"}, {"to", "x"}}, kInvalid, kInvalidCode, "to is A or B");

  SoundRecord sound = rich_sound();
  // Slots 1, 2 and 5 lead into Layer A and will be copied; 6 and 7 lead into Layer B and will be
  // replaced. Slot 1 also takes its source and its via from Layer A, so both have to be renamed in
  // the copy.
  sound.ext["routes"] = json::array({json{{"slot", 1}, {"src", "a.aenv"}, {"dst", "a.f1.cut"}, {"via", "a.pat"}},
                                     json{{"slot", 2}, {"src", "lfo.1"}, {"dst", "a.f1.res"}},
                                     json{{"slot", 5}, {"src", "lfo.2"}, {"dst", "a.f1.drive"}, {"curve", "drawn"}},
                                     route(6, "lfo.3", "b.f1.cut"), route(7, "lfo.3", "b.f1.res")});
  // A drawn curve and a depth are stored under the route's slot, outside the route itself. Both
  // must follow the copy of route 5 to its new slot.
  sound.ext["curves"]["mod.5"] = json{{"pts", {{0, 0}, {1, 1}}}};
  sound.params["mod.5.amount"] = 0.9;
  // A depth of zero makes slot 3 a clean slot, which is offered before free slots with a left-over
  // depth. The slot numbers expected below depend on this.
  sound.params["mod.3.amount"] = 0.0;
  const Played played = expect_round_trip(sound, "layer.copy", {{"from", "a"}, {"to", "B"}});
  EXPECT_EQ(played.label, "Copied Layer A → B");
  EXPECT_EQ(played.row["what"]["routes"], json(3u));
  const json& routes = played.after.ext.at("routes");
  // Five routes, less the two into Layer B, plus three copies make six. They are sorted by slot,
  // so the copies in slots 3, 4 and 6 are found at index 2, 3 and 5.
  ASSERT_EQ(routes.size(), 6u);
  // The two routes into b went first; the copies take slots 3, 4 and 6 (6 and 7 were freed).
  EXPECT_EQ(routes[2], json({{"slot", 3u}, {"src", "b.aenv"}, {"dst", "b.f1.cut"}, {"pol", "uni"}, {"curve", "linear"},
                             {"smooth", {0u, 0u}}, {"via", "b.pat"}, {"viaAmt", 1u}, {"mute", false}, {"mode", "add"}}));
  // A source that belongs to neither layer is shared by the original and the copy; just the
  // sources of Layer A are renamed.
  EXPECT_EQ(routes[3]["src"], "lfo.1");
  EXPECT_EQ(routes[5]["slot"], 6u);
  // The copy of route 5 sits in slot 6, so the depth of 0.9 and the drawn curve are now found
  // under mod.6 as well.
  EXPECT_EQ(played.after.params.at("mod.6.amount"), 0.9);
  EXPECT_EQ(played.after.ext.at("curves").at("mod.6"), sound.ext.at("curves").at("mod.5"));
  EXPECT_EQ(played.after.params.at("b.f1.cut"), 1200.0);
  EXPECT_EQ(played.after.ext.at("steps").at("b.pat"), sound.ext.at("steps").at("a.pat"));

  // Fills all the remaining slots: 8 to 63 in the loop, then 3, 4 and 64. Removing the routes into
  // Layer B frees 6 and 7, which is one slot short of the three that are needed.
  SoundRecord crowded = sound;
  for (int slot = 8; slot <= 63; ++slot) crowded.ext["routes"].push_back(route(slot, "lfo.4", "out.vol"));
  crowded.ext["routes"].push_back(route(3, "lfo.4", "out.vol"));
  crowded.ext["routes"].push_back(route(4, "lfo.4", "out.vol"));
  crowded.ext["routes"].push_back(route(64, "lfo.4", "out.vol"));
  expect_refusal(crowded, "layer.copy", {{"from", "a"}, {"to", "b"}}, kLimit, kLimitCode,
                 "Copy layer needs 3 route slots and 2 are free");
  // A second route in slot 6 that leads to the output. It stays when the route into Layer B goes,
  // so slot 6 remains taken and 7 is the single free one. The message changes to "1 is free"
  // accordingly.
  crowded.ext["routes"].push_back(route(6, "lfo.4", "out.vol"));
  expect_refusal(crowded, "layer.copy", {{"from", "a"}, {"to", "b"}}, kLimit, kLimitCode,
                 "Copy layer needs 3 route slots and 1 is free");
}

// Sections are of the same kind when the controls of the one exist in the other. The refusal names
// the first control found missing, which helps when a section gains or loses a control.
TEST(SectionPaste, CopiesOneSectionOntoAnotherOfTheSameKind) {
  const SoundRecord sound = rich_sound();
  // The order of the checks is part of what is tested: with two unknown sections the message names
  // "from". A section can't be pasted onto itself or onto one that contains it or lies inside it.
  const Refusal cases[] = {
      {"section.paste", json::array(), kInvalid, kInvalidCode, "the parameters are an object"},
      {"section.paste", {{"to", "b.f1"}}, kInvalid, kInvalidCode, "from is required (text)"},
      {"section.paste", {{"from", "a.f1"}}, kInvalid, kInvalidCode, "to is required (text)"},
      {"section.paste", {{"from", "nope"}, {"to", "nope2"}}, kInvalid, kInvalidCode, "no such section: nope"},
      {"section.paste", {{"from", "a.f1"}, {"to", "nope2"}}, kInvalid, kInvalidCode, "no such section: nope2"},
      {"section.paste", {{"from", "a.f1"}, {"to", "b.f1"}, {"with_routes", "yes"}}, kInvalid, kInvalidCode,
       "with_routes is true or false"},
      {"section.paste", {{"from", "a.f1"}, {"to", "a.f1"}}, kInvalid, kInvalidCode, "Paste: from and to are the same section"},
      {"section.paste", {{"from", "a"}, {"to", "a.f1"}}, kInvalid, kInvalidCode, "Paste: a and a.f1 overlap"},
      {"section.paste", {{"from", "a.f1"}, {"to", "a.amp"}}, kInvalid, kInvalidCode,
       "Paste: a.f1 and a.amp are not sections of the same kind (a.amp.on does not exist)"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);

  // A null with_routes reads as not given, and without the flag the routes are left out: the
  // values of the filter are copied, and the list of routes stays equal.
  const Played plain = expect_round_trip(sound, "section.paste", {{"from", "a.f1"}, {"to", "b.f1"}, {"with_routes", nullptr}});
  EXPECT_EQ(plain.label, "Pasted Filter 1");
  EXPECT_EQ(plain.row["what"]["routes"], json(0u));
  EXPECT_EQ(plain.after.params.at("b.f1.cut"), 1200.0);
  EXPECT_EQ(plain.after.ext.at("routes"), sound.ext.at("routes"));  // the route into b.f1 stays

  SoundRecord routed = sound;
  // Moves the second route into a.f1, so that two routes lead into the source section and the
  // count of 2 below can be reached.
  routed.ext["routes"][1]["dst"] = "a.f1.res";
  const Played with = expect_round_trip(routed, "section.paste", {{"from", "a.f1"}, {"to", "b.f1"}, {"with_routes", true}});
  EXPECT_EQ(with.label, "Pasted Filter 1 with routes");
  EXPECT_EQ(with.row["what"]["routes"], json(2u));
  EXPECT_EQ(with.after.ext.at("routes")[3]["src"], "lfo.1");  // the copies take slots 4 and 5 (5 was freed)
  // The paste crosses from Layer A to Layer B, so the layer's own source changes from "a.aenv" to
  // "b.aenv" while "lfo.1" above stays as it is.
  EXPECT_EQ(with.after.ext.at("routes")[4]["src"], "b.aenv");
  EXPECT_EQ(with.after.ext.at("routes")[4]["dst"], "b.f1.res");
  const Played same_layer = expect_round_trip(routed, "section.paste", {{"from", "a.f1"}, {"to", "a.f2"}, {"with_routes", true}});
  // Within one layer the source keeps its name. The route into b.f1 is not replaced this time, so
  // the list has six routes and the second copy is the last of them.
  EXPECT_EQ(same_layer.after.ext.at("routes")[5]["src"], "a.aenv");
  // The value depends on the Sound and not on the sections: the same paste from a.f1 to a.f2 gives
  // true here and false on the empty Sound below.
  EXPECT_EQ(same_layer.row["what"]["layered"], true);
  EXPECT_EQ(expect_round_trip(sound_from(json::object()), "section.paste", {{"from", "a.f1"}, {"to", "a.f2"}}).row["what"]["layered"],
            false);
}

// Printing replaces sources of a layer by one Zone set. The command picks a slot to play it, sets
// that slot up, switches off the other listed sources and removes routes, all in one row that undo
// can take back.
TEST(LayerPrint, PrintsAZoneSetIntoASourceSlot) {
  SoundRecord sound = rich_sound();
  // One character more than the 512 a path may have.
  std::string long_path(513, 'p');
  // A few pairs are easily confused. A slot outside 1 to 64, or one written as 3.0, is invalid,
  // but a proper slot without a route is "not found". Source names are matched with their case, so
  // "S1" is refused. Row names in params work with or without the layer in front, as "nope" and
  // "a.s1.engine" show, and the messages give the full name.
  const Refusal cases[] = {
      {"layer.print", 3, kInvalid, kInvalidCode, "the parameters are an object"},
      {"layer.print", {{"material", "m3"}}, kInvalid, kInvalidCode, "layer is required (text)"},
      {"layer.print", {{"layer", "a"}}, kInvalid, kInvalidCode, "material is required"},
      {"layer.print", {{"layer", "a"}, {"material", "m9"}}, kNotFound, kNotFoundCode, "no Material m9 in this Sound"},
      {"layer.print", {{"layer", "a"}, {"material", {{"hash", "sha256:"}, {"kind", "zoneset"}}}}, kInvalid, kInvalidCode,
       "material is {id?, hash, name, kind: zoneset, path}"},
      {"layer.print", {{"layer", "a"}, {"material", material("", "zoneset", '5')}}, kInvalid, kInvalidCode,
       "material is {id?, hash, name, kind: zoneset, path}"},
      {"layer.print", {{"layer", "a"}, {"material", material("m1", "zoneset", '5')}}, kTaken, kTakenCode,
       "Material id m1 names another Material"},
      {"layer.print", {{"layer", "a"}, {"material", nullptr}}, kInvalid, kInvalidCode, "material is an id or a record"},
      {"layer.print", {{"layer", "a"}, {"material", "m1"}}, kWrongKind, kWrongKindCode, "Print layer plays a Zone set, not a recording"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"sources", "s1"}}, kInvalid, kInvalidCode, "sources is a list"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"sources", json::array()}}, kInvalid, kInvalidCode,
       "sources lists at least one source"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"sources", {"S1"}}}, kInvalid, kInvalidCode,
       "sources lists s1, s2, s3, sub or noi"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"params", nullptr}}, kInvalid, kInvalidCode, "params is an object of rows"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"params", {{"nope", 1}}}}, kInvalid, kInvalidCode, "a.nope is not a control"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"params", {{"s1.lvl", "1"}}}}, kInvalid, kInvalidCode, "a.s1.lvl is a number"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"params", {{"a.s1.engine", 99}}}}, kInvalid, kInvalidCode,
       "a.s1.engine is a choice of 6 values: 99 is not one of them"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"removed_routes", 3}}, kInvalid, kInvalidCode,
       "removed_routes is a list of slots"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"removed_routes", {3.0}}}, kInvalid, kInvalidCode,
       "removed_routes lists route slots"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"removed_routes", {65}}}, kInvalid, kInvalidCode,
       "removed_routes lists route slots"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"removed_routes", {{{"slot", 0}}}}}, kInvalid, kInvalidCode,
       "removed_routes lists route slots"},
      {"layer.print", {{"layer", "a"}, {"material", "m3"}, {"removed_routes", {{{"slot", 7}}}}}, kNotFound, kNotFoundCode,
       "route slot 7 is empty"},
      // A new Material keeps the limits material.assign keeps.
      {"layer.print", {{"layer", "a"}, {"material", json{{"hash", hash('6')}, {"kind", "zoneset"}, {"name", std::string(129, 'n')}}}},
       kInvalid, kInvalidCode, "a Material's name is at most 128 characters and its path 512"},
      {"layer.print", {{"layer", "a"}, {"material", json{{"hash", hash('6')}, {"kind", "zoneset"}, {"path", long_path}}}}, kInvalid,
       kInvalidCode, "a Material's name is at most 128 characters and its path 512"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);

  // The noise source is listed first, yet the Zone set goes to S2, the listed source that can read
  // a Material. The noise source is switched off.
  const Played by_id = expect_round_trip(sound, "layer.print", {{"layer", "a"}, {"material", "m3"}, {"sources", {"noi", "s2"}}});
  EXPECT_EQ(by_id.label, "Printed Layer A");
  EXPECT_EQ(by_id.row["what"], json({{"layer", "A"}, {"material", "Keys"}, {"id", "m3"}, {"removed_routes", 0u}, {"source", "S2"}}));
  EXPECT_EQ(by_id.after.params.at("a.s2.engine"), 3.0);  // Sample
  EXPECT_EQ(by_id.after.params.at("a.smp2.mode"), 0.0);  // Play
  EXPECT_EQ(by_id.after.params.at("a.noi.on"), 0.0);
  // S1 is not among the listed sources, so its engine and its place in the mix are not the print's
  // to change.
  EXPECT_EQ(by_id.after.params.at("a.s1.engine"), 3.0);
  EXPECT_EQ(by_id.after.ext.at("assign").at("a.s2"), "m3");
  // The Material was already in the list, so printing adds no second entry. The next call names it
  // by its hash instead of its id, with the same result.
  EXPECT_EQ(by_id.after.ext.at("materials"), sound.ext.at("materials"));
  EXPECT_EQ(expect_round_trip(sound, "layer.print", {{"layer", "a"}, {"material", hash('2')}}).after.ext.at("materials"),
            sound.ext.at("materials"));

  const Played fresh = expect_round_trip(sound, "layer.print", {{"layer", "b"}, {"material", material(nullptr, "zoneset", '7', "Strings")}});
  // The new record came without an id. The list holds m1 and m3, so the first free one is m2. No
  // sources were sent either, and the Zone set goes to S1 of the layer.
  EXPECT_EQ(fresh.after.ext.at("materials").back().at("id"), "m2");
  EXPECT_EQ(fresh.after.ext.at("assign").at("b.s1"), "m2");
  // Id and hash both match an entry of the list, so this is the same Material. The stored record
  // is used, and the other name that was sent is dropped.
  const Played reused = expect_round_trip(sound, "layer.print", {{"layer", "a"}, {"material", material("m3", "zoneset", '2', "Other name")}});
  EXPECT_EQ(reused.row["what"]["material"], "Keys");

  SoundRecord sub = sound;
  // Switched on beforehand, so that the zero expected after the print is a real change.
  sub.params["a.sub.on"] = 1.0;
  const Played subbed = expect_round_trip(sub, "layer.print", {{"layer", "a"}, {"material", "m3"}, {"sources", {"sub"}}});
  EXPECT_EQ(subbed.after.params.at("a.sub.on"), 0.0);
  // The sub source can't play a Zone set. With nothing else listed, the print falls back to S1.
  EXPECT_EQ(subbed.row["what"]["source"], "S1");
  // The caller's params are applied after the print's own settings: S1 would be on engine 3, and
  // the 0 that was sent wins.
  const Played overridden = expect_round_trip(sound, "layer.print", {{"layer", "a"}, {"material", "m3"}, {"params", {{"s1.engine", 0}}}});
  EXPECT_EQ(overridden.after.params.at("a.s1.engine"), 0.0);

  SoundRecord routed = sound;
  // Slots 1 and 7 are named in removed_routes, one as a number and one as an object. Slot 2 is not
  // named but goes as well, since it leads into a part of the replaced source, which makes three.
  // The route into the filter stays.
  routed.ext["routes"] = json::array({route(1, "lfo.1", "a.smp1.pos"), route(2, "lfo.1", "a.an1.pw"), route(3, "lfo.1", "a.f1.cut"),
                                      route(7, "lfo.1", "b.f1.cut")});
  const Played cleaned = expect_round_trip(routed, "layer.print",
                                           {{"layer", "a"}, {"material", "m3"}, {"sources", {"s1"}}, {"removed_routes", {1, {{"slot", 7}}}}});
  EXPECT_EQ(cleaned.row["what"]["removed_routes"], json(3u));
  // Slot 7 leads into Layer B and is still removed: a listed slot goes whatever its destination
  // is.
  EXPECT_EQ(cleaned.after.ext.at("routes"), json::array({route(3, "lfo.1", "a.f1.cut")}));
}

// An assignment links a target to an entry in the list of Materials, adding the entry first when a
// new record is sent. Whether a kind fits depends on the target and, for the sources, on the
// engine they are set to.
TEST(MaterialAssign, AssignsAndClearsWithinTheTargetsKinds) {
  SoundRecord sound = rich_sound();
  std::string long_path(513, 'p');
  // Target names are matched exactly, so "a.s0" and "a.s01" are refused like "a.s4". A clear that
  // is false counts as not given and leads to the message about id, hash or record. Clearing a
  // target that reads nothing is refused as not found, which keeps an empty step out of the
  // history of edits.
  const Refusal cases[] = {
      {"material.assign", json::array(), kInvalid, kInvalidCode, "the parameters are an object"},
      {"material.assign", {{"target", 5}}, kInvalid, kInvalidCode, "target is required (text)"},
      {"material.assign", {{"target", "a.s4"}, {"id", "m1"}}, kInvalid, kInvalidCode, "a.s4 reads no Material"},
      {"material.assign", {{"target", "a.s0"}}, kInvalid, kInvalidCode, "a.s0 reads no Material"},
      {"material.assign", {{"target", "a.s01"}}, kInvalid, kInvalidCode, "a.s01 reads no Material"},
      {"material.assign", {{"target", "conv3"}}, kInvalid, kInvalidCode, "conv3 reads no Material"},
      {"material.assign", {{"target", "c.s1"}}, kInvalid, kInvalidCode, "c.s1 reads no Material"},
      {"material.assign", {{"target", "a.hm1.a"}}, kInvalid, kInvalidCode, "a.hm1.a reads no Material"},
      {"material.assign", {{"target", "a.s1"}, {"id", "m1"}, {"text", ""}}, kInvalid, kInvalidCode,
       "text is a sentence of up to 128 characters"},
      {"material.assign", {{"target", "b.noi"}, {"clear", true}}, kNotFound, kNotFoundCode, "Layer B Noise reads no Material"},
      {"material.assign", {{"target", "a.s1"}, {"clear", false}}, kInvalid, kInvalidCode, "id, hash or record is required"},
      {"material.assign", {{"target", "a.s1"}, {"record", {{"hash", "sha256:"}, {"kind", "table"}}}}, kInvalid, kInvalidCode,
       "record is {id?, hash: sha256:..., name, kind: table | recording | zoneset, path}"},
      {"material.assign", {{"target", "a.s1"}, {"record", material("", "recording", '5')}}, kInvalid, kInvalidCode,
       "record is {id?, hash: sha256:..., name, kind: table | recording | zoneset, path}"},
      {"material.assign", {{"target", "a.s1"}, {"record", nullptr}}, kInvalid, kInvalidCode,
       "record is {id?, hash: sha256:..., name, kind: table | recording | zoneset, path}"},
      {"material.assign", {{"target", "a.s1"}, {"record", material("m1", "recording", '5')}}, kTaken, kTakenCode,
       "Material id m1 names another Material"},
      {"material.assign", {{"target", "a.s1"}, {"record", json{{"hash", hash('5')}, {"kind", "recording"}, {"path", long_path}}}},
       kInvalid, kInvalidCode, "a Material's name is at most 128 characters and its path 512"},
      {"material.assign", {{"target", "a.s1"}, {"id", "m9"}}, kNotFound, kNotFoundCode, "no Material m9 in this Sound"},
      {"material.assign", {{"target", "a.s1"}, {"hash", hash('9')}}, kNotFound, kNotFoundCode, "no Material with that hash in this Sound"},
      {"material.assign", {{"target", "a.s2"}, {"id", "m1"}}, kWrongKind, kWrongKindCode, "S2 reads a table, not a recording"},
      {"material.assign", {{"target", "a.s3"}, {"id", "m1"}}, kWrongKind, kWrongKindCode, "S3 is on Off, which reads no Material"},
      {"material.assign", {{"target", "b.s1"}, {"id", "m1"}}, kWrongKind, kWrongKindCode, "Layer B S1 is on Analogue, which reads no Material"},
      {"material.assign", {{"target", "a.hm2.b"}, {"id", "m1"}}, kWrongKind, kWrongKindCode,
       "Harmonic 2 spectrum B reads a table, not a recording"},
      {"material.assign", {{"target", "conv1"}, {"id", "m3"}}, kWrongKind, kWrongKindCode, "Convolve 1 reads a recording, not a zoneset"},
      {"material.assign", {{"target", "a.s1"}, {"record", material(nullptr, "table", '5')}}, kWrongKind, kWrongKindCode,
       "S1 reads a recording or zoneset, not a table"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);

  // A null material clears the target just as clear: true does.
  const Played cleared = expect_round_trip(sound, "material.assign", {{"target", "a.s1"}, {"material", nullptr}});
  // It was the only assignment, so the map goes too. The Materials themselves stay in the list and
  // can be assigned again by id.
  EXPECT_EQ(cleared.after.ext.count("assign"), 0u);
  EXPECT_EQ(cleared.after.ext.at("materials").size(), 2u);
  EXPECT_EQ(cleared.label, "S1 now reads nothing");
  // The row keeps what the target read before, so the edit can be described and taken back.
  EXPECT_EQ(cleared.row["what"]["old"]["id"], "m1");

  // A record without an id takes the id of the Material with its hash, else the first free "m" id
  // that neither the list nor the set-aside Materials use.
  const Played same_hash = expect_round_trip(sound, "material.assign", {{"target", "conv2"}, {"record", material(nullptr, "recording", '1', "x")}});
  // The hash decides here: the record has the hash of m1, so m1 is assigned, and the different
  // name in the record adds no entry.
  EXPECT_EQ(same_hash.after.ext.at("materials").size(), 2u);
  EXPECT_EQ(same_hash.after.ext.at("assign").at("conv2"), "m1");
  const Played fresh = expect_round_trip(sound, "material.assign", {{"target", "a.noi"}, {"record", material(nullptr, "recording", '8', "Rain")}});
  EXPECT_EQ(fresh.after.ext.at("materials").back().at("id"), "m2");
  EXPECT_EQ(fresh.label, "Noise now reads \"Rain\"");
  SoundRecord kept = sound;
  // The list uses m1 and m3 and the set-aside Materials use m2, so m4 is the first free id. The
  // numeric id 4 is not text and doesn't block it.
  kept.ext["unknown"] = json{{"materials", json::array({json{{"id", "m2"}}, json{{"id", 4}}})}};
  EXPECT_EQ(expect_round_trip(kept, "material.assign", {{"target", "a.noi"}, {"record", material(nullptr, "recording", '8')}})
                .after.ext.at("materials").back().at("id"),
            "m4");
  // A text sent by the caller takes the place of the label the command would build itself.
  EXPECT_EQ(expect_round_trip(sound, "material.assign", {{"target", "a.s1"}, {"hash", hash('2')}, {"text", "Keys in"}}).label, "Keys in");

  // 64 Materials: a new record is refused before its name and path are looked at.
  SoundRecord full = sound;
  json list = json::array();
  // All 64 entries share one hash, so the limit counts entries and not different contents. The
  // record sent below has another hash and would need a 65th.
  for (int i = 1; i <= 64; ++i) list.push_back(json{{"id", "x" + std::to_string(i)}, {"kind", "recording"}, {"hash", hash('a')}});
  full.ext["materials"] = list;
  expect_refusal(full, "material.assign", {{"target", "a.noi"}, {"record", {{"hash", hash('b')}, {"kind", "recording"}, {"path", long_path}}}},
                 kLimit, kLimitCode, "a Sound lists at most 64 Materials");
  // Printing can add a Material as well and keeps the same limit.
  expect_refusal(full, "layer.print", {{"layer", "a"}, {"material", {{"hash", hash('b')}, {"kind", "zoneset"}}}}, kLimit, kLimitCode,
                 "a Sound lists at most 64 Materials");
  std::string wide_name;
  // 128 characters in 256 bytes: the limit on a name counts characters, so this name is accepted,
  // while 129 are refused in the print cases above.
  for (int i = 0; i < 128; ++i) wide_name += "\xc3\xa9";
  expect_round_trip(sound, "material.assign", {{"target", "a.noi"}, {"record", json{{"hash", hash('b')}, {"kind", "recording"}, {"name", wide_name}}}});
}

TEST(MaterialAssign, AMaterialPathIsKeptAsTextAndNeverOpened) {
  // A named pipe blocks whoever opens it for reading: the command must not even try.
  const auto dir = std::filesystem::temp_directory_path() / ("vesk_cmd_fifo_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "material.wav";
  // Without the pipe the test would prove nothing, so a failure to create it ends the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A pipe, a relative path that climbs upwards and a path that does not exist. All three are
  // accepted, because the command judges a path by its length and not by what is on the disk.
  for (const std::string& path : {fifo.string(), std::string("../../../etc/passwd"), std::string("/no/such/dir/x.wav")}) {
    json record = material(nullptr, "recording", '5');
    record["path"] = path;
    const Played played = expect_round_trip(rich_sound(), "material.assign", {{"target", "a.noi"}, {"record", record}});
    // The path comes back character for character: it is neither resolved nor made absolute. If
    // the command did open the pipe, the test would hang instead of reaching this line.
    EXPECT_EQ(played.after.ext.at("materials").back().at("path"), path);
  }
  std::filesystem::remove_all(dir);
}

TEST(MaterialTargets, LabelEveryTarget) {
  // Layer A is the unmarked case, so its targets have no layer in their label while those of Layer
  // B do. A name that is no target, such as "xyz" or "a.s4", is returned as it came, so the caller
  // still has a text to show.
  const std::pair<const char*, const char*> cases[] = {
      {"a.s2", "S2"},       {"b.s1", "Layer B S1"}, {"a.hm3.b", "Harmonic 3 spectrum B"}, {"b.hm2.b", "Layer B Harmonic 2 spectrum B"},
      {"a.noi", "Noise"},   {"b.noi", "Layer B Noise"}, {"conv1", "Convolve 1"},        {"xyz", "xyz"}, {"a.s4", "a.s4"}};
  for (const auto& [target, label] : cases) EXPECT_EQ(material_target_label(target), label);
}

}  // namespace
}  // namespace vesk::helvix
