// ab.select, ab.copy, preset.load with its load merge, and alg.update.

#include <cmath>

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "command_fixture.h"
#include "helvix/sound/sound_checks.h"

namespace vesk::helvix {
namespace {

using namespace testing;

// Starts from a minimal valid preset envelope and then assigns the given members over it key by
// key, so a case can add a member or replace one of the defaults. A replaced member is taken
// whole, not merged: document({{"kind", "state"}}) keeps the format and product but is no longer a
// preset.
json document(json members) {
  json doc = {{"format", "qorvel.state"}, {"schema", 1u}, {"kind", "preset"}, {"product", "qorvel-helvix"}, {"name", "Pad"}};
  for (auto& [k, v] : members.items()) doc[k] = v;
  return doc;
}

// Sends the document as the "doc" member of preset.load and returns only the record after the
// play. The row and label are dropped, so a test that needs them calls expect_round_trip itself.
SoundRecord load(const SoundRecord& sound, const json& doc) {
  return expect_round_trip(sound, "preset.load", {{"doc", doc}}).after;
}

// Takes the record by value, so the erasures leave the caller's copy whole. With the two
// comparison members gone, equal text means that a switch changed nothing else.
std::string sound_part(SoundRecord record) {
  record.ext.erase("slot");
  record.ext.erase("other");
  return record_text(record);
}

TEST(AbCompare, SwitchesAndCopiesTheComparisonSlots) {
  SoundRecord sound = rich_sound();
  sound.params["out.quality"] = 2.0;
  // The parameters are 7 here, an empty object on the way back and null further down: ab.select
  // works without reading a request from them. The Sound has no "other" yet, so the row records
  // had_slot false and a null other.
  const Played first = expect_round_trip(sound, "ab.select", 7);
  EXPECT_EQ(first.row["from"], "A");
  EXPECT_EQ(first.row["had_slot"], false);
  EXPECT_EQ(first.row["other"], nullptr);
  EXPECT_EQ(first.after.ext.at("slot"), "B");
  // The slot being left is stored in its normalised form, which is why the expectation goes
  // through normalise_sound instead of comparing with the raw record.
  EXPECT_EQ(first.after.ext.at("other"), normalise_sound(sound, table()));
  EXPECT_EQ(sound_part(first.after), sound_part(sound));  // B starts as a copy of A
  EXPECT_EQ(first.label, "Switched to B");

  // Edit B, switch back: A returns, the edited B is stored; instance members stay live.
  SoundRecord edited = first.after;
  // The four edits cover both halves of the split. The cutoff and the variations belong to the
  // Sound and must come back from A, while out.quality and maps belong to the instance and must
  // stay as edited.
  edited.params["a.f1.cut"] = 3000.0;
  edited.params["out.quality"] = 0.0;
  edited.ext["maps"] = json::array();
  edited.ext.erase("variations");
  const Played back = expect_round_trip(edited, "ab.select", json::object());
  EXPECT_EQ(back.after.ext.at("slot"), "A");
  EXPECT_EQ(back.after.params.at("a.f1.cut"), 1200.0);
  EXPECT_EQ(back.after.params.at("out.quality"), 0.0);
  EXPECT_EQ(back.after.ext.at("maps"), json::array());
  EXPECT_EQ(back.after.ext.at("variations"), sound.ext.at("variations"));
  // The edit made in B is now in the stored slot, so another switch would find 3000 there and not
  // lose it.
  EXPECT_EQ(back.after.ext.at("other").at("params").at("a.f1.cut"), 3000.0);
  EXPECT_EQ(back.label, "Switched to A");

  // Only the exact text "B" counts as slot B. Lower case, a longer text and a number are each read
  // as A, so the switch goes to B.
  for (const json& slot : {json("b"), json("BB"), json(1)}) {
    SoundRecord odd = sound;
    odd.ext["slot"] = slot;
    EXPECT_EQ(expect_round_trip(odd, "ab.select", nullptr).row["to"], "B");
  }
  SoundRecord live_b = sound;
  live_b.ext["slot"] = "B";
  // The copy goes from the live slot to the stored one. B stays live, and what A held is replaced
  // by the normalised live Sound.
  const Played copied = expect_round_trip(live_b, "ab.copy", json::object());
  EXPECT_EQ(copied.label, "Copied B → A");
  EXPECT_EQ(copied.after.ext.at("other"), normalise_sound(live_b, table()));
  EXPECT_EQ(copied.after.ext.at("slot"), "B");
}

TEST(AbCompare, UndoPutsANonFiniteValueBackAsZeroAndRefusesMalformedRows) {
  SoundRecord sound = rich_sound();
  sound.params["a.f1.res"] = std::nan("");
  const SoundCommand* select = find_sound_command("ab.select");
  // apply only builds the row; the record changes when redo plays it. redo and undo return an
  // error that is empty on success, hence ASSERT_FALSE below and ->message for the malformed rows.
  const ChangeRow row = *select->apply(sound, json::object(), table());
  // JSON has no NaN, so the row already holds null for this value. Undo therefore cannot restore
  // the NaN and writes 0.0 in its place.
  EXPECT_EQ(row["cur_raw"]["params"]["a.f1.res"], nullptr);
  SoundRecord played = sound;
  ASSERT_FALSE(select->redo(played, row, table()));
  ASSERT_FALSE(select->undo(played, row, table()));
  EXPECT_EQ(played.params.at("a.f1.res"), 0.0);

  // The first row has a good "to" but no cur_norm, the second has cur_norm but a number for "to",
  // so each message can come from one member only.
  const std::pair<json, std::string_view> redo_cases[] = {
      {json{{"to", "B"}}, "the row's payload is malformed (cur_norm)"},
      {json{{"cur_norm", json::object()}, {"to", 2}}, "the row's payload is malformed (to)"},
  };
  for (const auto& [bad, message] : redo_cases) {
    SoundRecord copy = sound;
    EXPECT_EQ(select->redo(copy, bad, table())->message, message);
  }
  // Each row is valid one step further than the row before it: cur_raw, then name, then params,
  // then ext. That pins the member named in the message.
  const std::pair<json, std::string_view> undo_cases[] = {
      {json::object(), "the row's payload is malformed (cur_raw)"},
      {json{{"cur_raw", {{"name", 1}}}}, "the row's payload is malformed (name)"},
      {json{{"cur_raw", {{"name", "x"}, {"params", json::array()}}}}, "the row's payload is malformed (params)"},
      {json{{"cur_raw", {{"name", "x"}, {"params", json::object()}, {"ext", 3}}}}, "the row's payload is malformed (ext)"},
  };
  for (const auto& [bad, message] : undo_cases) {
    // A fresh copy for each row keeps one case from changing the record that the next one starts
    // from.
    SoundRecord copy = sound;
    EXPECT_EQ(select->undo(copy, bad, table())->message, message);
  }
}

TEST(PresetLoad, RefusesEveryBadRequest) {
  const SoundRecord sound = rich_sound();
  // Nests far past the reader's limit in both forms. The text version fails at column 129, the
  // 129th opening bracket. The document version was never text, so its message carries no line or
  // column.
  json deep = json::array();
  for (int i = 0; i < 200; ++i) deep = json::array({deep});
  std::string deep_text = std::string(200, '[') + std::string(200, ']');
  // The notes alone are as long as the limit, so the envelope around them pushes the text over it.
  // The same document passed as "doc" must report the same size, which means it is measured as
  // compact text.
  const std::string huge = write_compact(document({{"meta", {{"notes", std::string(kSoundFileLimit, 'x')}}}}));
  // Several cases sit just outside a bound: a name of 65 characters, and a count of 1000001 or 0.
  // The next test accepts 64 and 1000000. A count given as text gets its own message, apart from
  // numbers that are out of range or not whole. The "prev" object with preset and params but no
  // ext is refused as a malformed state.
  const Refusal cases[] = {
      {"preset.load", "Init", kInvalid, kInvalidCode, "the parameters are an object"},
      {"preset.load", {{"name", "x"}}, kInvalid, kInvalidCode, "json, doc or builtin is required"},
      {"preset.load", {{"builtin", "init"}}, kNotFound, kNotFoundCode, "no built-in Sound called init"},
      {"preset.load", {{"builtin", 5}}, kInvalid, kInvalidCode, "json, doc or builtin is required"},
      {"preset.load", {{"doc", nullptr}}, kUnreadable, kUnreadableCode, "Not opened: this is not a Qorvel file"},
      {"preset.load", {{"json", "{"}}, kUnreadable, kUnreadableCode,
       "Not opened: this is not valid JSON (EOF while parsing an object at line 1 column 1)"},
      {"preset.load", {{"json", deep_text}}, kUnreadable, kUnreadableCode,
       "Not opened: this is not valid JSON (recursion limit exceeded at line 1 column 129)"},
      {"preset.load", {{"doc", deep}}, kUnreadable, kUnreadableCode, "Not opened: this is not valid JSON (recursion limit exceeded)"},
      {"preset.load", {{"json", huge}}, kUnreadable, kUnreadableCode,
       "Not opened: this file is " + kib_text(huge.size()) + " and the limit is 1024.0 KB"},
      {"preset.load", {{"doc", json::parse(huge)}}, kUnreadable, kUnreadableCode,
       "Not opened: this file is " + kib_text(huge.size()) + " and the limit is 1024.0 KB"},
      {"preset.load", {{"doc", document({{"kind", "state"}})}}, kUnreadable, kUnreadableCode,
       "Not opened: this file is a saved instance, not a Sound"},
      {"preset.load", {{"builtin", "Init"}, {"name", ""}}, kInvalid, kInvalidCode, "name is text of up to 64 characters"},
      {"preset.load", {{"builtin", "Init"}, {"name", std::string(65, 'n')}}, kInvalid, kInvalidCode, "name is text of up to 64 characters"},
      {"preset.load", {{"builtin", "Init"}, {"name", 5}}, kInvalid, kInvalidCode, "name is text of up to 64 characters"},
      {"preset.load", {{"builtin", "Init"}, {"count", 1000001}}, kInvalid, kInvalidCode, "count is a whole number from 1"},
      {"preset.load", {{"builtin", "Init"}, {"count", 2.5}}, kInvalid, kInvalidCode, "count is a whole number from 1"},
      {"preset.load", {{"builtin", "Init"}, {"count", 0}}, kInvalid, kInvalidCode, "count is a whole number from 1"},
      {"preset.load", {{"builtin", "Init"}, {"count", "3"}}, kInvalid, kInvalidCode, "count is a number"},
      {"preset.load", {{"builtin", "Init"}, {"prev", 5}}, kInvalid, kInvalidCode, "the row's payload is malformed (state)"},
      {"preset.load", {{"builtin", "Init"}, {"prev", {{"preset", "x"}, {"params", json::object()}}}}, kInvalid, kInvalidCode,
       "the row's payload is malformed (state)"},
      {"preset.load", {{"builtin", "Init"}, {"text", "   "}}, kInvalid, kInvalidCode, "text is a sentence of up to 128 characters"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);
}

TEST(PresetLoad, LoadsFromTextDocumentOrInitAndLabelsTheLoad) {
  const SoundRecord sound = rich_sound();
  // A "json" member that is not text is passed over, so the built-in is used. A null count is
  // treated as absent, which leaves the plain "Loaded" label.
  const Played init = expect_round_trip(sound, "preset.load", {{"json", 5}, {"builtin", "Init"}, {"count", nullptr}});
  EXPECT_EQ(init.after.name, "Init");
  EXPECT_EQ(init.after.params.at("a.f1.cut"), 8000.0);
  EXPECT_EQ(init.after.ext.at("locks"), sound.ext.at("locks"));  // instance members stay
  EXPECT_EQ(init.label, "Loaded Init");
  const Played text = expect_round_trip(
      sound, "preset.load", {{"json", write_compact(document({{"name", "Text"}}))}, {"doc", document({{"name", "Doc"}})}, {"count", 1000000}});
  // When both are given, "json" wins over "doc". A count above 1 turns the label into the browsing
  // form, and 1000000 is still accepted.
  EXPECT_EQ(text.after.name, "Text");
  EXPECT_EQ(text.label, "Browsed 1000000 Sounds → Text");
  // The "name" parameter replaces the name of the loaded Sound; 64 characters is the longest
  // allowed.
  EXPECT_EQ(expect_round_trip(sound, "preset.load", {{"builtin", "Init"}, {"name", std::string(64, 'n')}}).after.name, std::string(64, 'n'));
  // A given text becomes the label as it stands, even though the count of 4 would otherwise ask
  // for the browsing form.
  EXPECT_EQ(expect_round_trip(sound, "preset.load", {{"builtin", "Init"}, {"text", "Tried the bright pad"}, {"count", 4}}).label,
            "Tried the bright pad");
  const SoundCommand* load_row = find_sound_command("preset.load");
  // describe must cope with a bare row: a missing name shows as "?", and a count of 1 reads as an
  // ordinary load.
  EXPECT_EQ(load_row->describe(json::object(), table()), "Loaded ?");
  EXPECT_EQ(load_row->describe(json{{"what", {{"name", "Pad"}, {"count", 1}}}}, table()), "Loaded Pad");

  // A row that stands for an earlier Sound: its text values come back as 0.
  const json prev = {{"preset", "Before"}, {"params", {{"a.f1.cut", "high"}}}, {"ext", json::object()}};
  // The caller's "prev" goes into the row unchanged, and undo returns to it, not to the record
  // that apply was given.
  const ChangeRow row = *load_row->apply(sound, {{"builtin", "Init"}, {"prev", prev}}, table());
  EXPECT_EQ(row["prev"], prev);
  SoundRecord undone = sound;
  ASSERT_FALSE(load_row->undo(undone, row, table()));
  EXPECT_EQ(undone.name, "Before");
  // The whole map is compared, because undo replaces the parameters instead of merging them:
  // nothing from the loaded Init or from rich_sound may remain.
  EXPECT_EQ(undone.params, (std::map<std::string, double>{{"a.f1.cut", 0.0}}));
  EXPECT_EQ(load_row->undo(undone, json::object(), table())->message, "the row's payload is malformed (prev)");
  // This row has a name and params but no ext, so redo refuses it before it can load half a Sound.
  EXPECT_EQ(load_row->redo(undone, json{{"name", "x"}, {"params", json::object()}}, table())->message,
            "the row's payload is malformed (state)");
}

TEST(LoadMerge, TakesTheLoadedRoutesAndRebuildsEveryDepth) {
  SoundRecord sound = rich_sound();
  // rich_sound brings locks of its own. They are removed so that no current route or value has a
  // reason to survive the load.
  sound.ext.erase("locks");
  const SoundRecord merged =
      load(sound, document({{"routes", {route(2, "lfo.4", "a.f1.cut"), route(5, "lfo.5", "a.f1.res")}},
                            {"params", {{"mod.2.amount", 0.7}, {"mod.5.amount", -0.1}}}}));
  EXPECT_EQ(merged.ext.at("routes").size(), 2u);
  EXPECT_EQ(merged.ext.at("routes")[0]["src"], "lfo.4");
  EXPECT_EQ(merged.params.at("mod.2.amount"), 0.7);
  EXPECT_EQ(merged.params.at("mod.5.amount"), -0.1);
  // The current Sound has 0.5 in mod.1.amount. Slots 1 and 3 have no loaded route, so their depths
  // go to 0 and cannot act on a route placed there later.
  EXPECT_EQ(merged.params.at("mod.1.amount"), 0.0);
  EXPECT_EQ(merged.params.at("mod.3.amount"), 0.0);
  // Keyed members end absent rather than empty, and the route curve "mod.3" left with its route.
  EXPECT_EQ(merged.ext.count("curves"), 0u);
  EXPECT_EQ(merged.ext.count("materials"), 0u);
  EXPECT_EQ(merged.ext.at("maps"), sound.ext.at("maps"));
}

// The loaded document collides with the current Sound on purpose: a route in the same slot, a
// route to a locked control, a curve under the same key and a Material under the same id. The
// expectations show which side wins each time and where the loser goes.
TEST(LoadMerge, KeepsWhatTheLocksProtect) {
  SoundRecord sound = rich_sound();
  sound.params["out.quality"] = 2.0;
  sound.params["a.f2.cut"] = 500.0;
  // Slot 6 gets a route to the locked a.f2.cut, together with a curve and a depth. The three must
  // survive as a set, although the document has its own route, curve and depth for slot 6.
  sound.ext["routes"].push_back(json{{"slot", 6}, {"src", "lfo.6"}, {"dst", "a.f2.cut"}});
  sound.ext["curves"]["mod.6"] = json{{"pts", {{0, 0}, {1, 0.5}}}};
  sound.params["mod.6.amount"] = 0.6;
  sound.ext["tuning"] = json{{"name", "Mine"}, {"tun", "x"}};
  sound.ext["scale"] = json::array({0u, 2u});
  sound.ext["locks"] = json{{"keys", {"a.f2.cut", "a.lay.vol", "key.scale", "a.s1"}}, {"tuning", true}};
  sound.params.erase("a.lay.vol");
  const json loaded = document({{"params", {{"out.quality", 0}, {"a.f2.cut", 900.0}, {"a.lay.vol", -6.0}, {"mod.6.amount", 0.2},
                                            {"mod.1.amount", 0.1}}},
                                {"routes", {route(6, "lfo.7", "b.f1.cut"), route(1, "lfo.8", "a.f2.cut")}},
                                {"curves", {{"mod.6", {{"pts", {{0, 1}, {1, 1}}}}}}},
                                {"tuning", {{"name", "Theirs"}, {"tun", "y"}}},
                                {"scale", {5}},
                                {"materials", {{{"id", "m1"}, {"kind", "recording"}, {"hash", hash('9')}}}},
                                {"assign", {{"a.s1", "m1"}, {"b.s1", "m1"}}}});
  const SoundRecord merged = load(sound, loaded);
  // out.quality is not among the locked keys. It stays at 2.0 because it belongs to the instance,
  // so the loaded 0 is not taken.
  EXPECT_EQ(merged.params.at("out.quality"), 2.0);
  EXPECT_EQ(merged.params.at("a.f2.cut"), 500.0);
  EXPECT_EQ(merged.params.at("a.lay.vol"), -6.0);  // locked, but the current Sound does not hold it
  const json& routes = merged.ext.at("routes");
  // The kept route to the locked a.f2.cut stays in slot 6 with its depth; the loaded route in slot
  // 6 moves to the lowest unmarked slot (1) with the depth it had in slot 6; the loaded route to
  // a.f2.cut is not loaded.
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0]["slot"], 1u);
  EXPECT_EQ(routes[0]["src"], "lfo.7");
  EXPECT_EQ(routes[1]["src"], "lfo.6");
  // The 0.2 is the document's mod.6.amount, which moved with its route. The document's own
  // mod.1.amount of 0.1 belonged to the route that was not loaded, so it must not appear here.
  EXPECT_EQ(merged.params.at("mod.1.amount"), 0.2);
  EXPECT_EQ(merged.params.at("mod.6.amount"), 0.6);
  EXPECT_EQ(merged.params.at("mod.4.amount"), 0.0);
  // The key mod.6 still belongs to the kept route, so its curve is the current one and not the
  // flat curve from the document.
  EXPECT_EQ(merged.ext.at("curves").at("mod.6"), sound.ext.at("curves").at("mod.6"));
  EXPECT_EQ(merged.ext.at("tuning"), sound.ext.at("tuning"));
  EXPECT_EQ(merged.ext.at("scale"), sound.ext.at("scale"));
  // The locked a.s1 keeps its Material; the loaded "m1" of another hash gets a new id, which the
  // unlocked b.s1 follows.
  EXPECT_EQ(merged.ext.at("assign"), json({{"a.s1", "m1"}, {"b.s1", "m2"}}));
  EXPECT_EQ(merged.ext.at("materials").size(), 2u);
  // The current Material stays first under its own id. Renaming that one instead would break the
  // locked assignment that points to it.
  EXPECT_EQ(merged.ext.at("materials")[0]["hash"], hash('1'));
  EXPECT_EQ(merged.ext.at("materials")[1]["id"], "m2");

  // The same id with the same hash is listed once; a tuning lock without a current tuning leaves none.
  SoundRecord same = rich_sound();
  same.ext["locks"] = json{{"keys", {"a.s1"}}, {"tuning", true}};
  const SoundRecord once = load(same, document({{"materials", {{{"id", "m1"}, {"kind", "recording"}, {"hash", hash('1')}}}},
                                                {"tuning", {{"name", "Theirs"}, {"tun", "y"}}}}));
  EXPECT_EQ(once.ext.at("materials").size(), 1u);
  EXPECT_EQ(once.ext.count("tuning"), 0u);

  // The Routes Lock keeps every current route and loads none.
  SoundRecord routes_locked = rich_sound();
  routes_locked.ext["locks"] = json{{"routes", true}};
  const SoundRecord kept = load(routes_locked, loaded);
  EXPECT_EQ(kept.ext.at("routes").size(), 4u);
  // The depths stay with the kept routes: slot 1 remains at 0.5 although the document asks for
  // 0.1.
  EXPECT_EQ(kept.params.at("mod.1.amount"), 0.5);
  EXPECT_EQ(kept.params.at("mod.4.amount"), 0.0);

  // With every slot marked, a colliding loaded route is dropped.
  SoundRecord full = rich_sound();
  json all = json::array();
  // The 64 routes all lead to the one locked control, so the lock keeps them all. The loaded route
  // from slot 6 finds no place to move to, and the loaded route to a.f2.cut is left out in any
  // case.
  for (int slot = 1; slot <= 64; ++slot) all.push_back(json{{"slot", slot}, {"src", "lfo.1"}, {"dst", "a.f2.cut"}});
  full.ext["routes"] = all;
  full.ext["locks"] = json{{"keys", {"a.f2.cut"}}};
  EXPECT_EQ(load(full, loaded).ext.at("routes").size(), 64u);
}

TEST(AlgUpdate, WritesRaisedVersionsIntoTheOtherSlot) {
  SoundRecord sound = rich_sound();
  // osc starts low enough to be raised, while zdf is already above the version that a later case
  // offers.
  sound.ext["alg"] = json{{"osc", 1u}, {"zdf", 3u}};
  // A version must be a whole number that fits 32 bits: 4294967296 is one too many, and 4294967295
  // is accepted further down.
  const Refusal cases[] = {
      {"alg.update", json::array(), kInvalid, kInvalidCode, "the parameters are an object"},
      {"alg.update", {{"current", nullptr}}, kInvalid, kInvalidCode, "current is an object of module versions"},
      {"alg.update", {{"current", {1}}}, kInvalid, kInvalidCode, "current is an object of module versions"},
      {"alg.update", {{"current", {{"osc", 0}}}}, kInvalid, kInvalidCode, "a version is a whole number from 1"},
      {"alg.update", {{"current", {{"osc", 1.5}}}}, kInvalid, kInvalidCode, "a version is a whole number from 1"},
      {"alg.update", {{"current", {{"osc", "2"}}}}, kInvalid, kInvalidCode, "a version is a whole number from 1"},
      {"alg.update", {{"current", {{"osc", 4294967296u}}}}, kInvalid, kInvalidCode, "a version is a whole number from 1"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);

  const Played all = expect_round_trip(sound, "alg.update", json::object());
  EXPECT_EQ(all.row["what"]["changed"], json::array());
  EXPECT_EQ(all.row["what"]["slot"], "B");
  // Without "current" nothing is listed as changed, yet the other slot still receives a full set
  // of nine versions. The live Sound keeps its two.
  EXPECT_EQ(all.after.ext.at("other").at("alg").size(), 9u);
  EXPECT_EQ(all.after.ext.at("alg"), sound.ext.at("alg"));
  EXPECT_EQ(all.label, "Update algorithms · Rich");
  const Played raised = expect_round_trip(sound, "alg.update", {{"current", {{"osc", 2}, {"zdf", 1}, {"foo", 4294967295u}}}});
  // Versions only go up. osc goes from 1 to 2, zdf stays at 3 although 1 is offered, and foo,
  // which the Sound lacks, counts as 1 before the change. The texts come in key order, so foo
  // stands before osc.
  EXPECT_EQ(raised.row["what"]["changed"], json::array({"foo 1 → 4294967295", "osc 1 → 2"}));
  EXPECT_EQ(raised.after.ext.at("other").at("alg"), json({{"foo", 4294967295u}, {"osc", 2u}, {"zdf", 3u}}));
  SoundRecord live_b = sound;
  live_b.ext["slot"] = "B";
  live_b.ext["other"] = json{{"name", "old"}};
  const Played to_a = expect_round_trip(live_b, "alg.update", {{"current", json::object()}});
  EXPECT_EQ(to_a.row["what"]["slot"], "A");
  // The content that the update replaced is kept in the row as "old", which is what undo needs to
  // put the slot back.
  EXPECT_EQ(to_a.row["ext"][0]["old"], json({{"name", "old"}}));
}

}  // namespace
}  // namespace vesk::helvix
