// var.store, var.recall and var.rebase, the XY morph and corners, and their journal texts.

#include <cmath>

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "command_fixture.h"
#include "helvix/cmd/xy_morph.h"
#include "helvix/params/param_row.h"

namespace vesk::helvix {
namespace {

using namespace testing;

// Builds one entry of a Variation list as the morph tests pass it to xy_morph: n and name first,
// then the members of the difference between base and state merged in at the same level, not
// nested under a key of their own.
json variation(int n, const char* name, const SoundSnapshot& base, const SoundSnapshot& state) {
  json v = {{"n", n}, {"name", name}};
  const json delta = state_delta_b(base, state);
  for (const auto& [k, value] : delta.items()) v[k] = value;
  return v;
}

// A Sound whose Variations hold enough differences that a store comes close to the size limit.
SoundRecord heavy_sound(int changed) {
  SoundRecord sound = sound_from(json{{"name", "Heavy"}});
  int n = 0;
  for (const HelvixParamRow& row : helvix_param_table().rows()) {
    // The count is an upper bound: if the table runs out of fitting rows first, the Sound has
    // fewer differences than asked for.
    if (n == changed) break;
    // rfind with position 0 can match at the start alone, so this is a prefix test for the pad's
    // own xy. keys.
    if (row.kind != HelvixParamKind::Number || row.has_flag(ParamFlag::PROJECT) || row.key.rfind("xy.", 0) == 0) continue;
    // A row whose maximum is its default would use up a count without adding any difference to the
    // stored Variation.
    if (row.max == row.default_value) continue;
    sound.params[row.key] = row.max;
    ++n;
  }
  return sound;
}

// Several cases carry two bad fields at once, and the expected message shows which is read first.
// With n 9 and morph 1 the complaint is about n; with a bad morph.x and a name too long it is
// about morph.x; with bad corners and that same name it is about the corners. Reordering the
// checks in the command changes these answers.
TEST(VarStore, RefusesInTheOrderItReads) {
  const SoundRecord sound = rich_sound();
  // One character past the limit of 12, so it is refused wherever the name is reached.
  const std::string thirteen = "abcdefghijklm";
  // The op is matched by exact case and before n is looked at: "Store" without an n is refused for
  // its op. An op left out means store, so an empty object or an array gets as far as the missing
  // n. The highest n is 8 throughout, but 0 is allowed for a corner and for a recall, where it
  // stands for the base.
  const Refusal cases[] = {
      {"var.store", {{"op", "Store"}}, kInvalid, kInvalidCode, "op is store, rename or corner (not Store)"},
      {"var.store", json::object(), kInvalid, kInvalidCode, "n is required (a Variation number from 1 to 8)"},
      {"var.store", json::array(), kInvalid, kInvalidCode, "n is required (a Variation number from 1 to 8)"},
      {"var.store", {{"n", 3.5}}, kInvalid, kInvalidCode, "n is required (a Variation number from 1 to 8)"},
      {"var.store", {{"n", "3"}}, kInvalid, kInvalidCode, "n is required (a Variation number from 1 to 8)"},
      {"var.store", {{"n", 0}}, kInvalid, kInvalidCode, "n is a Variation number from 1 to 8"},
      {"var.store", {{"n", 9}, {"morph", 1}}, kInvalid, kInvalidCode, "n is a Variation number from 1 to 8"},
      {"var.store", {{"n", 1}, {"morph", {{"x", 1.5}, {"y", 0}}}, {"name", thirteen}}, kInvalid, kInvalidCode,
       "morph.x is a number from 0 to 1"},
      {"var.store", {{"n", 1}, {"morph", nullptr}}, kInvalid, kInvalidCode, "morph.x is a number from 0 to 1"},
      {"var.store", {{"n", 1}, {"morph", {{"x", 0}, {"y", "a"}}}}, kInvalid, kInvalidCode, "morph.y is a number from 0 to 1"},
      {"var.store", {{"n", 1}, {"morph", {{"x", 0}, {"y", 0}}}, {"corners", {1, 2, 3}}, {"name", thirteen}}, kInvalid, kInvalidCode,
       "corners are four Variation numbers from 0 to 8"},
      {"var.store", {{"n", 1}, {"morph", {{"x", 0}, {"y", 0}}}, {"corners", {1, 2, 3, 9}}}, kInvalid, kInvalidCode,
       "corners are four Variation numbers from 0 to 8"},
      {"var.store", {{"n", 1}, {"name", thirteen}}, kInvalid, kInvalidCode, "a Variation name is at most 12 characters (13 given)"},
      {"var.store", {{"op", "rename"}, {"n", 1}}, kInvalid, kInvalidCode, "name is required to rename"},
      {"var.store", {{"op", "rename"}, {"n", 1}, {"name", thirteen}}, kInvalid, kInvalidCode,
       "a Variation name is at most 12 characters (13 given)"},
      {"var.store", {{"op", "rename"}, {"n", 5}, {"name", "x"}}, kNotFound, kNotFoundCode, "Variation 5 is empty: nothing to rename"},
      {"var.store", {{"op", "corner"}, {"corner", 4}, {"n", 1}}, kInvalid, kInvalidCode, "corner is 0 to 3, bottom left to top right"},
      {"var.store", {{"op", "corner"}, {"corner", 1}, {"n", -1}}, kInvalid, kInvalidCode, "n is a Variation number from 0 to 8"},
      {"var.store", {{"op", "corner"}, {"corner", 1}}, kInvalid, kInvalidCode, "n is required (a Variation number from 1 to 8)"},
      {"var.store", {{"op", "corner"}, {"corner", 1}, {"n", 5}}, kNotFound, kNotFoundCode,
       "Variation 5 is empty: store it before putting it on a corner"},
      {"var.recall", {{"n", 6}}, kNotFound, kNotFoundCode, "Variation 6 is empty: nothing is stored there"},
      {"var.recall", {{"morph", {{"x", 2}, {"y", 0}}}}, kInvalid, kInvalidCode, "morph.x is a number from 0 to 1"},
      {"var.recall", {{"n", 9}}, kInvalid, kInvalidCode, "n is a Variation number from 0 to 8"},
      {"var.rebase", {{"mode", "Keep"}}, kInvalid, kInvalidCode, "mode is keep or follow (not Keep)"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);
  // This needs a Sound of its own: rich_sound holds Variations, so a rebase there has something to
  // work on.
  expect_refusal(sound_from(json::object()), "var.rebase", {{"mode", "follow"}}, kNotFound, kNotFoundCode,
                 "no Variation is stored: there is nothing to rebase");
}

TEST(VarStore, KeepsEveryVariationWithinItsSizeLimit) {
  // Find a Sound whose stored Variation with a one-byte name is just under the limit, then give
  // the name the bytes to land on 8192 exactly, and one more.
  const SoundCommand* store = find_sound_command("var.store");
  int changed = 380;
  std::size_t size = 0;
  // Each round rebuilds the Sound with one more changed control and asks for the stored size
  // through apply, which gives the row and leaves the Sound to redo.
  for (; changed < 800; ++changed) {
    const ApplyResult row = store->apply(heavy_sound(changed), {{"n", 1}, {"name", "x"}}, table());
    ASSERT_TRUE(row);
    size = (*row)["size"].get<std::size_t>();
    // The 46 comes from what a name can hold. Stopping with at most 46 bytes free means the exact
    // name needs at most 47 bytes and the one that goes over at most 48, which is twelve
    // characters of four bytes each. Stopping earlier would ask for a name that twelve characters
    // cannot fill.
    if (size + 46 >= 8192) break;
  }
  // The sizes below are unsigned: a size above 8192 would make 8192 - size wrap round to a huge
  // name length.
  ASSERT_LE(size, 8192u);
  const SoundRecord sound = heavy_sound(changed);
  const auto name_of = [](std::size_t bytes) {  // at most 12 characters of one to four bytes
    static const char* const kChars[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    std::string name;
    // Each round picks the widest character that still leaves one byte for every slot after it.
    // For 15 bytes the first slot sees 15 left and 11 slots to come, so it takes 4 bytes; the
    // other 11 take one byte each, which makes 15 bytes in 12 characters.
    for (std::size_t slots = std::min<std::size_t>(bytes, 12); slots > 0; --slots) {
      const std::size_t left = bytes - name.size();
      // kChars is ordered by width, so a character of w bytes sits at index w - 1.
      name += kChars[std::min<std::size_t>(4, left - (slots - 1)) - 1];
    }
    return name;
  };
  // The extra byte replaces the "x" that size already counts. At a size of 8160 the name gets 33
  // bytes, and 8160 - 1 + 33 is 8192.
  const std::string exact = name_of(8192 - size + 1);
  const Played fits = expect_round_trip(sound, "var.store", {{"n", 1}, {"name", exact}});
  EXPECT_EQ(fits.row["size"], 8192u);
  // The size in the row is the length of the entry's compact JSON text, so the limit counts bytes
  // of text, with names and punctuation included.
  EXPECT_EQ(write_compact(fits.row["variation"]["new"]).size(), 8192u);
  const std::string over = name_of(8192 - size + 2);
  const std::size_t controls = fits.row["controls"].get<std::size_t>();
  // The message estimates how many controls fit from the average bytes per control, and both
  // divisions drop their remainders. With 400 controls, 8193 / 400 gives 20 and 8192 / 20 gives
  // 409. The expected text has to divide in the same two steps to agree.
  const std::size_t per_entry = 8193 / controls;
  expect_refusal(sound, "var.store", {{"n", 1}, {"name", over}}, "limit", -32021,
                 "Variation 1 would take 8193 bytes; a Variation holds at most 8192 (about " + std::to_string(8192 / per_entry) +
                     " controls). Save this as a new Sound instead.");
  // Keep as heard against a base that differs in one more control makes the full Variation too
  // large; the rebase stops there and changes nothing.
  SoundSnapshot moved_base = default_snapshot();
  // To sound as before over this base, the Variation must carry util2.width with its old value,
  // and an entry already at 8192 bytes has no room for it.
  moved_base.params["util2.width"] = 0.5;
  const ApplyResult rebased = find_sound_command("var.rebase")->apply(
      fits.after, {{"mode", "keep"}, {"base", state_to_json(default_snapshot())}, {"new_base", state_to_json(moved_base)}}, table());
  ASSERT_FALSE(rebased);
  EXPECT_EQ(rebased.error().kind, "limit");
  const std::string& message = rebased.error().message;
  // The exact size is left open: the prefix pins its first digits, 82, and the search below checks
  // the rest of the sentence.
  EXPECT_EQ(message.rfind("Keep as heard would make Variation 1 " + exact + " take 82", 0), 0u) << message;
  EXPECT_NE(message.find(" bytes (limit 8192); choose Follow, or trim the Variation first."), std::string::npos) << message;
}

TEST(VarStore, StoresRenamesAndPutsVariationsOnCorners) {
  const SoundRecord sound = rich_sound();
  const json base = variation_base_param(sound);
  // A store without a name into a slot that is already named keeps that name.
  EXPECT_EQ(expect_round_trip(sound, "var.store", {{"n", 1}, {"base", base}}).row["name"], "Warm");
  // A null name counts as no name given, so the slot gets its default name. The label prints the
  // number and then the name, hence "Variation 3" twice.
  const Played named = expect_round_trip(sound, "var.store", {{"n", 3}, {"base", base}, {"name", nullptr}});
  EXPECT_EQ(named.row["name"], "Variation 3");
  EXPECT_EQ(named.label, "Stored Variation 3 Variation 3");
  // Twelve accented letters take more than twelve bytes in UTF-8, which shows that the name limit
  // counts characters and not bytes.
  EXPECT_EQ(expect_round_trip(sound, "var.store", {{"n", 3}, {"name", "ÀÉÎÕÜÇàéîõüç"}}).row["name"], "ÀÉÎÕÜÇàéîõüç");
  const Played blend = expect_round_trip(sound, "var.store", {{"n", 4}, {"morph", {{"x", 1.0 / 3}, {"y", 0}}}, {"base", base}});
  EXPECT_EQ(blend.row["op"], "blend");
  // At x = 1/3 on the bottom edge the bottom left corner weighs 2/3 and the bottom right 1/3, so
  // the rounded shares are 67 and 33 and the top corners get nothing.
  EXPECT_EQ(blend.row["morph"]["percent"], json::array({67, 33, 0, 0}));
  EXPECT_EQ(blend.label, "Stored Morph blend as Variation 4 Variation 4");
  // An empty name is a valid rename, unlike a missing one, which is refused. The label then ends
  // after the number.
  const Played renamed = expect_round_trip(sound, "var.store", {{"op", "rename"}, {"n", 2}, {"name", ""}});
  EXPECT_EQ(renamed.after.ext.at("variations")[1]["name"], "");
  EXPECT_EQ(renamed.label, "Renamed Variation 2");
  // Number 0 empties a corner and needs no stored Variation. The parameter counts corners from 0
  // while the label counts from 1, so corner 0 reads as "Corner 1".
  const Played emptied = expect_round_trip(sound, "var.store", {{"op", "corner"}, {"corner", 0}, {"n", 0}});
  EXPECT_EQ(emptied.after.ext.at("corners"), json::array({0u, 2u, 0u, 0u}));
  EXPECT_EQ(emptied.label, "Corner 1 now Variation 0");

  // A malformed corners member comes back as it was on undo.
  SoundRecord odd = sound;
  odd.ext["corners"] = "x";
  const Played cornered = expect_round_trip(odd, "var.store", {{"op", "corner"}, {"corner", 3}, {"n", 2}});
  EXPECT_EQ(cornered.row["corners"]["old"], "x");
  // With no usable old corners the change starts from the defaults 1, 2, 3, 4, and the last one
  // becomes 2.
  EXPECT_EQ(cornered.after.ext.at("corners"), json::array({1u, 2u, 3u, 2u}));

  // The first store into a Sound without Variations: undo removes the member again, unless a
  // later store left something in it.
  const SoundRecord bare = sound_from(json::object());
  const SoundCommand* store = find_sound_command("var.store");
  const ChangeRow first = *store->apply(bare, {{"n", 1}}, table());
  SoundRecord one = bare;
  // redo and undo return an error when they fail and nothing when they succeed, so ASSERT_FALSE
  // here means the row was played.
  ASSERT_FALSE(store->redo(one, first, table()));
  const ChangeRow second = *store->apply(one, {{"n", 2}}, table());
  SoundRecord two = one;
  ASSERT_FALSE(store->redo(two, second, table()));
  // This undoes the first store while the second is still in place. Variation 1 goes, Variation 2
  // stays, and so the member must stay too.
  ASSERT_FALSE(store->undo(two, first, table()));
  EXPECT_EQ(two.ext.at("variations").size(), 1u);
  ASSERT_FALSE(store->undo(one, first, table()));
  EXPECT_EQ(one.ext.count("variations"), 0u);

  // Entries without a number 1..8 go the first time a store row is played.
  SoundRecord junk = sound;
  // Of these six, the last one survives: 1.0 is a whole number in range, while 1.5, a missing n
  // and the bare 4 are not valid entries. With the newly stored Variation 2 that leaves two.
  junk.ext["variations"] = json::array({json{{"n", 0}}, json{{"n", 9}}, json{{"n", 1.5}}, json{{"name", "x"}}, 4, json{{"n", 1.0}}});
  SoundRecord cleaned = junk;
  ASSERT_FALSE(store->redo(cleaned, *store->apply(junk, {{"n", 2}}, table()), table()));
  EXPECT_EQ(cleaned.ext.at("variations").size(), 2u);
  EXPECT_EQ(cleaned.ext.at("variations")[0]["n"], 1.0);

  // Rows can be handed to redo without having come from apply, so a row that lacks what its op
  // needs must give an error with a message. The last row has no op and is treated as a store.
  const std::pair<json, std::string_view> bad_rows[] = {
      {json{{"op", "corner"}}, "a corner row keeps its corners"},
      {json{{"op", "store"}, {"variation", json::object()}}, "a Variation row keeps its n"},
      {json{{"n", 1}}, "a Variation row keeps the Variation"},
  };
  for (const auto& [row, message] : bad_rows) {
    SoundRecord copy = sound;
    EXPECT_EQ(store->redo(copy, row, table())->message, message);
  }
}

TEST(VarRecall, RecallsAVariationTheBaseOrTheMorph) {
  SoundRecord sound = rich_sound();
  // The pad's position and mode and the output quality are given values here to show that a recall
  // leaves them as they are, even a recall of the base.
  sound.params["xy.x"] = 0.2;
  sound.params["xy.mode"] = 1.0;
  sound.params["out.quality"] = 2.0;
  const Played base = expect_round_trip(sound, "var.recall", {{"n", 0}});
  EXPECT_EQ(base.row["n"], 0);
  EXPECT_EQ(base.row["name"], "base");
  // The base has the cutoff at 8000 and Variation 1 at 800, so this one control tells which state
  // was recalled.
  EXPECT_EQ(base.after.params.at("a.f1.cut"), 8000.0);
  EXPECT_EQ(base.after.params.at("xy.x"), 0.2);
  EXPECT_EQ(base.after.params.at("xy.mode"), 1.0);
  EXPECT_EQ(base.after.params.at("out.quality"), 2.0);
  EXPECT_EQ(base.after.ext.count("routes"), 0u);  // the base has no routes: the emptied list goes
  EXPECT_EQ(base.label, "Recalled the base");
  const Played warm = expect_round_trip(sound, "var.recall", {{"n", 1}, {"base", variation_base_param(sound)}});
  EXPECT_EQ(warm.after.params.at("a.f1.cut"), 800.0);
  EXPECT_EQ(warm.label, "Recalled Variation 1");
  // The point (0, 0) lies exactly on the bottom left corner, which holds Variation 1, so the morph
  // must give the same cutoff as recalling Variation 1 directly.
  const Played corner = expect_round_trip(sound, "var.recall", {{"morph", {{"x", 0}, {"y", 0}}}, {"base", variation_base_param(sound)}});
  EXPECT_EQ(corner.after.params.at("a.f1.cut"), 800.0);
  EXPECT_EQ(corner.row["percent"], json::array({100, 0, 0, 0}));
  EXPECT_EQ(corner.label, "Recalled Morph · 100, 0, 0, 0%");
}

TEST(VarRebase, KeepsWhatEachVariationSoundsLikeOrFollowsTheBase) {
  const SoundRecord sound = rich_sound();
  const Played follow = expect_round_trip(sound, "var.rebase", {{"mode", "follow"}});
  // Follow leaves the stored differences untouched and lets them be heard over the new base, so
  // the row's two lists are equal.
  EXPECT_EQ(follow.row["before"], follow.row["after"]);
  const json base = variation_base_param(sound_from(json::object()));
  SoundRecord extra = sound;
  extra.ext["variations"][0]["colour"] = "red";
  // The number 1 is accepted as a mode and read as keep; the row then stores the word. The old and
  // new base are the same here, so the sound cannot change, yet the entry is still rebuilt.
  const Played keep = expect_round_trip(extra, "var.rebase", {{"mode", 1}, {"base", base}, {"new_base", base}});
  EXPECT_EQ(keep.row["mode"], "keep");
  // Rebuilding from the computed difference keeps n, name and the differing controls. The unknown
  // "colour" member does not come through.
  EXPECT_EQ(keep.after.ext.at("variations")[0], json({{"n", 1u}, {"name", "Warm"}, {"params", {{"a.f1.cut", 800.0}}}}));
  // Against a new base the difference is recomputed so the Variation still sounds the same.
  const json new_base = variation_base_param(sound);
  // With no mode given, the rebase keeps what is heard.
  const Played moved = expect_round_trip(sound, "var.rebase", {{"base", base}, {"new_base", new_base}});
  // Laying the rewritten difference over the new base gives what a player would hear, which is
  // what keep has to preserve; the stored difference itself may look quite different.
  const SoundSnapshot heard = apply_state(read_state_row(new_base), moved.after.ext.at("variations")[1]);
  EXPECT_EQ(heard.params.at("a.f1.cut"), 5000.0);
  EXPECT_EQ(heard.params.at("b.lay.on"), 0.0);  // the old base had layer B off
  EXPECT_EQ(find_sound_command("var.rebase")->redo(extra, json::object(), table())->message, "a rebase row keeps every Variation");
}

TEST(XyMorph, CornersWeightsPercentagesAndHeldControls) {
  SoundRecord sound;
  EXPECT_EQ(xy_corners(sound), (Corners{1, 2, 3, 4}));
  // In a list of four, a bad entry becomes an empty corner by itself: 9 is out of range and "x" is
  // no number, so both turn into 0.
  sound.ext["corners"] = json::array({5, 0, 9, "x"});
  EXPECT_EQ(xy_corners(sound), (Corners{5, 0, 0, 0}));
  // A list of the wrong length is ignored as a whole, valid entries included, and the defaults
  // apply.
  sound.ext["corners"] = json::array({5, 0, 2});
  EXPECT_EQ(xy_corners(sound), (Corners{1, 2, 3, 4}));
  // Four empty corners are no member, as the Sound's state keeps them: saved and read back, the
  // pad plays the same corners.
  sound.ext["corners"] = json::array({0, 0, "x", 0});
  EXPECT_EQ(xy_corners(sound), (Corners{1, 2, 3, 4}));

  const SoundSnapshot base = default_snapshot();
  SoundSnapshot one = base;
  one.params["a.f1.cut"] = 1000.0;
  one.params["a.f1.type"] = 7.0;
  one.params["mod.7.amount"] = 0.8;
  one.routes[7] = json{{"slot", 7u}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}};
  SoundSnapshot two = base;
  two.params["a.s1.engine"] = 3.0;  // a held control, in corner 2 only
  two.params["a.f1.type"] = 9.0;
  SoundSnapshot three = base;
  three.params["a.f1.cut"] = 1234.5;
  const json list = json::array({variation(1, "", base, one), variation(2, "", base, two), variation(3, "", base, three)});
  // Corners run bottom left, bottom right, top left, top right, so the base sits bottom left,
  // Variation 1 bottom right, Variation 2 top left and Variation 3 top right.
  const Corners corners = {0, 1, 2, 3};
  const SoundSnapshot current = base;

  const MorphResult middle = xy_morph(current, base, list, corners, 0.5, 0.5);
  EXPECT_EQ(middle.weights, (std::array<double, 4>{0.25, 0.25, 0.25, 0.25}));
  EXPECT_EQ(middle.percent, (std::array<int, 4>{25, 25, 25, 25}));
  // A control that cannot be blended takes the value of the nearest corner. In the exact middle
  // all four are equally near, and the tie goes to the top right.
  EXPECT_EQ(middle.state.params.at("a.f1.type"), 4.0);  // nearest corner: top right (Variation 3, the default)
  // A held control is neither blended nor switched: it keeps its current value, its key is
  // reported, and the corner that wanted another value is flagged.
  EXPECT_EQ(middle.held_keys, std::vector<std::string>{"a.s1.engine"});
  EXPECT_EQ(middle.held, (std::array<bool, 4>{false, false, true, false}));
  EXPECT_EQ(middle.state.params.at("a.s1.engine"), current.params.at("a.s1.engine"));
  // A step left and up from the middle makes the top left corner the nearest, so the type jumps to
  // the 9 of Variation 2.
  EXPECT_EQ(xy_morph(current, base, list, corners, 0.49, 0.51).state.params.at("a.f1.type"), 9.0);
  EXPECT_EQ(xy_morph(current, base, list, corners, 1.0 / 3, 0).percent, (std::array<int, 4>{67, 33, 0, 0}));
  // Exactly on a corner the stored value must come back unchanged, with no rounding from a trip
  // through the normalized scale.
  EXPECT_EQ(xy_morph(current, base, list, corners, 1, 1).state.params.at("a.f1.cut"), 1234.5);
  // The position is clamped, so x = -2 counts as 0, and a NaN counts as the middle, 0.5. That
  // splits the weight evenly between the two left corners.
  EXPECT_EQ(xy_morph(current, base, list, corners, -2, std::nan("")).weights, (std::array<double, 4>{0.5, 0, 0.5, 0}));

  // A route depth counts as 0 at a corner without the route, and is blended in the row's own scale.
  const MorphResult half = xy_morph(current, base, list, corners, 0.5, 0);
  const HelvixParamRow& depth = *helvix_param_table().find("mod.7.amount");
  EXPECT_EQ(half.state.params.at("mod.7.amount"),
            param_row_denormalize(depth, 0.5 * param_row_normalize(depth, 0.0) + 0.5 * param_row_normalize(depth, 0.8)));
  // The route comes along although only one of the two weighted corners has it; its blended depth
  // is what makes it fade.
  EXPECT_EQ(half.state.routes, one.routes);
  // A corner whose Variation is not stored sounds like the base.
  EXPECT_EQ(corner_state(base, list, {0, 5, 0, 0}, 1), base);
}

TEST(JournalTexts, VariationRowsReadBack) {
  // Entries that are not whole numbers are left out, not rounded: 30.5 and "x" both vanish and 40
  // and 30 remain. The numbers are printed without a range check, so -5 and 105 read back as they
  // are.
  const std::pair<json, std::string_view> recall[] = {
      {json{{"percent", {40, 30.5, "x", 30}}}, "Recalled Morph · 40, 30%"},
      {json{{"percent", json::array()}}, "Recalled Morph · %"},
      {json{{"percent", {-5, 105}}}, "Recalled Morph · -5, 105%"},
      {json{{"n", 0}}, "Recalled the base"},
      {json{{"n", 4}}, "Recalled Variation 4"},
      {json{{"n", 4.0}}, "Recalled Variation 4"},
  };
  for (const auto& [row, text] : recall) EXPECT_EQ(find_sound_command("var.recall")->describe(row, table()), text);
  // Describing a row must yield text for any row, where apply would refuse. An unknown op such as
  // "Rename" reads as a store, and a missing corner or n counts as 0. The largest integer stays as
  // it is, since adding 1 for the label would overflow.
  const std::pair<json, std::string_view> store[] = {
      {json{{"n", 3}}, "Stored Variation 3"},
      {json{{"n", 2}, {"name", "Bright"}, {"op", "rename"}}, "Renamed Variation 2 Bright"},
      {json{{"op", "corner"}, {"corner", 0}, {"n", 5}}, "Corner 1 now Variation 5"},
      {json{{"op", "corner"}, {"n", 5}}, "Corner 1 now Variation 5"},
      {json{{"op", "corner"}, {"corner", INT64_MAX}, {"n", 5}}, "Corner 9223372036854775807 now Variation 5"},
      {json{{"op", "Rename"}, {"n", 2}, {"name", "B"}}, "Stored Variation 2 B"},
      {json::object(), "Stored Variation 0"},
  };
  for (const auto& [row, text] : store) EXPECT_EQ(find_sound_command("var.store")->describe(row, table()), text);
  // The mode is matched by exact case and anything but "follow" reads as keep.
  EXPECT_EQ(find_sound_command("var.rebase")->describe(json{{"mode", "Follow"}}, table()), "Rebased Variations · Keep as heard");
  EXPECT_EQ(find_sound_command("var.rebase")->describe(json{{"mode", "follow"}}, table()), "Rebased Variations · Follow");
}

}  // namespace
}  // namespace vesk::helvix
