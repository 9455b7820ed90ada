// sound.set, tip.set, map.set and map.clear, lock.set: the Sound's members other than its
// parameters and routes.

#include <gtest/gtest.h>

#include <variant>

#include "command_fixture.h"
#include "helvix/sound/sound_checks.h"

namespace vesk::helvix {
namespace {

using namespace testing;

// Gives a Pattern lane of 32 steps that all hold the same value. The parentheses around array_t
// matter: they convert the vector straight into a JSON array, where braces could wrap it in a
// further list. Because the steps are equal, a bad value is already wrong at the first one, which
// is why lane(7) on gate is reported as step 1.
json lane(json value) { return json(json::array_t(32, std::move(value))); }

// Runs each bad request against one Sound and checks kind, code and the exact message, so
// rewording a message in the command means editing its row here. Kinds are kept apart: an owner
// that does not exist or holds nothing is kNotFound, while a value of the wrong shape or range is
// kInvalid.
TEST(SoundSet, RefusesEveryBadRequest) {
  SoundRecord sound = rich_sound();
  // Stores a Pattern for Layer B whose slots is a number where a list belongs. The gate lane row
  // on b.pat needs it: that request is well formed, so the refusal has to come from what the Sound
  // already stores.
  sound.ext["steps"]["b.pat"] = json{{"slots", 5}};
  // Several rows differ in one detail to pin which check answers. Slot "2" fails as not a number,
  // while 9 and 2.5 are numbers and fail as outside 1 to 8. foo.1 can own no curve at all, while
  // lfo.2 can but has none to remove. A null value does not remove everywhere: for seed it is
  // refused like 1000000 is.
  const Refusal cases[] = {
      {"sound.set", json::array(), kInvalid, kInvalidCode, "the parameters are an object"},
      {"sound.set", {{"value", 1}}, kInvalid, kInvalidCode, "member is required (text)"},
      {"sound.set", {{"member", "seed"}}, kInvalid, kInvalidCode, "value is required (null removes)"},
      {"sound.set", {{"member", "params"}, {"value", 1}}, kInvalid, kInvalidCode,
       "member is curves, steps, seed, tuning, scale, macros or meta, not params"},
      {"sound.set", {{"member", "curves"}, {"value", 1}}, kInvalid, kInvalidCode, "owner is required for curves"},
      {"sound.set", {{"member", "steps"}, {"owner", 3}, {"value", 1}}, kInvalid, kInvalidCode, "owner is required for steps"},
      {"sound.set", {{"member", "curves"}, {"owner", "foo.1"}, {"value", 1}}, kNotFound, kNotFoundCode, "foo.1 owns no drawn curve"},
      {"sound.set", {{"member", "curves"}, {"owner", "lfo.2"}, {"value", nullptr}}, kNotFound, kNotFoundCode,
       "LFO 2 holds no drawn data"},
      {"sound.set", {{"member", "curves"}, {"owner", "lfo.1"}, {"value", {{"pts", {{0, 0}}}}}}, kInvalid, kInvalidCode,
       "a curve holds 2 to 64 points, not 1"},
      {"sound.set", {{"member", "curves"}, {"owner", "env.1"}, {"value", {{"st", json::array()}}}}, kInvalid, kInvalidCode,
       "an envelope holds 1 to 32 stages, not 0"},
      {"sound.set", {{"member", "curves"}, {"owner", "a.hm1"}, {"value", {{"a", {2}}}}}, kInvalid, kInvalidCode,
       "a partial level is 0 to 1"},
      {"sound.set", {{"member", "steps"}, {"owner", "c.pat"}, {"value", nullptr}}, kNotFound, kNotFoundCode, "c.pat owns no Pattern"},
      {"sound.set", {{"member", "steps"}, {"owner", "a.pat"}, {"value", {{"slots", 1}}}}, kInvalid, kInvalidCode, "a Pattern holds slots"},
      {"sound.set", {{"member", "steps"}, {"owner", "a.pat"}, {"lane", "gate"}, {"slot", "2"}, {"value", lane(1)}}, kInvalid,
       kInvalidCode, "slot is a number"},
      {"sound.set", {{"member", "steps"}, {"owner", "a.pat"}, {"lane", "gate"}, {"slot", 9}, {"value", lane(1)}}, kInvalid,
       kInvalidCode, "slot is 1 to 8"},
      {"sound.set", {{"member", "steps"}, {"owner", "a.pat"}, {"lane", "gate"}, {"slot", 2.5}, {"value", lane(1)}}, kInvalid,
       kInvalidCode, "slot is 1 to 8"},
      {"sound.set", {{"member", "steps"}, {"owner", "a.pat"}, {"lane", "fizz"}, {"value", lane(1)}}, kInvalid, kInvalidCode,
       "fizz is not a Pattern lane"},
      {"sound.set", {{"member", "steps"}, {"owner", "a.pat"}, {"lane", "gate"}, {"value", lane(7)}}, kInvalid, kInvalidCode,
       "gate step 1 is out of range"},
      {"sound.set", {{"member", "steps"}, {"owner", "b.pat"}, {"lane", "gate"}, {"value", lane(1)}}, kInvalid, kInvalidCode,
       "the stored Pattern is malformed"},
      {"sound.set", {{"member", "seed"}, {"value", nullptr}}, kInvalid, kInvalidCode, "the Seed is a whole number from 0 to 999999"},
      {"sound.set", {{"member", "seed"}, {"value", 1000000}}, kInvalid, kInvalidCode, "the Seed is a whole number from 0 to 999999"},
      {"sound.set", {{"member", "tuning"}, {"value", nullptr}}, kNotFound, kNotFoundCode, "no tuning is loaded"},
      {"sound.set", {{"member", "tuning"}, {"value", 3}}, kInvalid, kInvalidCode, "a tuning is an object"},
      {"sound.set", {{"member", "scale"}, {"value", {0, 0}}}, kInvalid, kInvalidCode, "a scale is distinct semitones from 0 to 11"},
      {"sound.set", {{"member", "macros"}, {"owner", "mac.m9"}, {"value", "x"}}, kNotFound, kNotFoundCode,
       "mac.m9 is not a Macro or an XY axis"},
      {"sound.set", {{"member", "macros"}, {"owner", "mac.m2"}, {"value", "   "}}, kInvalid, kInvalidCode,
       "a Macro name is 1 to 16 characters"},
      {"sound.set", {{"member", "meta"}, {"value", 5}}, kInvalid, kInvalidCode, "meta is an object"},
      {"sound.set", {{"member", "meta"}, {"owner", "tips"}, {"value", json::array()}}, kInvalid, kInvalidCode,
       "Tips are set with tip.set"},
      {"sound.set", {{"member", "meta"}, {"owner", std::string(65, 'x')}, {"value", 1}}, kNotFound, kNotFoundCode,
       std::string(65, 'x') + " is not a field of meta"},
      {"sound.set", {{"member", "meta"}, {"owner", ""}, {"value", 1}}, kNotFound, kNotFoundCode, " is not a field of meta"},
      {"sound.set", {{"member", "meta"}, {"owner", "author"}, {"value", 5}}, kInvalid, kInvalidCode,
       "author is text of at most 128 characters"},
  };
  // The command travels in the row, so the same struct also serves tables that mix commands, such
  // as map.set with map.clear.
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);
  // Uses a fresh rich_sound() because the shared one was given a b.pat entry above. Removal is
  // refused as not found when there are no stored steps for the layer.
  expect_refusal(rich_sound(), "sound.set", {{"member", "steps"}, {"owner", "b.pat"}, {"value", nullptr}}, kNotFound, kNotFoundCode,
                 "Layer B Pattern holds no stored steps");
}

// Plays one accepted edit for each kind of member and compares the label it gets. The later blocks
// then look at the resulting Sound where the label alone would not show the effect.
TEST(SoundSet, EditsEachMemberWithItsLabel) {
  SoundRecord sound = rich_sound();
  // A value between two slots, so that the lane edit without a slot further down has to round. It
  // is set before the copy into routed, which therefore carries it too.
  sound.params["a.pat.slot"] = 2.5;
  // Adds an empty second slot, so slot 3 lies just past the end of the stored list and writing to
  // it has to extend the list.
  sound.ext["steps"]["a.pat"]["slots"].push_back(json::object());
  const json two_stages = {{"st", {{{"t", 0.1}, {"l", 1}}, {{"t", 0.2}, {"l", 0}}}}, {"pk", 0}};
  // The same Sound with two more routes, aimed at stages 3 and 4 of env.1. Cutting that envelope
  // to two_stages leaves both without a target, which is the case the label's "and 2 routes"
  // reports.
  SoundRecord routed = sound;
  routed.ext["routes"].push_back(json{{"slot", 6}, {"src", "lfo.2"}, {"dst", "env.1.st3t"}});
  routed.ext["routes"].push_back(json{{"slot", 7}, {"src", "lfo.2"}, {"dst", "env.1.st4l"}});
  // Gives route slot 6 a non-zero amount, so the check on the cut envelope can tell a reset amount
  // from one that was zero all along.
  routed.params["mod.6.amount"] = 0.5;
  // The body is a pointer because the rows share two Sounds declared above; both must outlive the
  // loop. Labels come from the edit's own content where it has a name: tuning "Just" and axis name
  // "Width" appear in theirs, and a seed of 7.0 is accepted as a whole number and shown as 7.
  const struct {
    const SoundRecord* body;
    json params;
    const char* label;
  } cases[] = {
      {&sound, {{"member", "seed"}, {"value", 7.0}}, "Seed 7"},
      {&sound, {{"member", "meta"}, {"value", {{"author", "Bo"}}}}, "Sound details edited"},
      {&sound, {{"member", "meta"}, {"owner", "clip"}, {"value", {{"bars", 1u}, {"notes", json::array()}}}}, "Preview clip set"},
      {&sound, {{"member", "meta"}, {"owner", "author"}, {"value", "Bo"}}, "Sound author edited"},
      {&sound, {{"member", "steps"}, {"owner", "a.pat"}, {"lane", "gate"}, {"value", lane(2)}}, "Layer A Pattern gate lane applied"},
      {&sound, {{"member", "steps"}, {"owner", "a.pat"}, {"value", {{"slots", json::array()}}}}, "Layer A Pattern edited"},
      {&sound, {{"member", "steps"}, {"owner", "a.pat"}, {"value", nullptr}}, "Layer A Pattern cleared"},
      {&sound, {{"member", "scale"}, {"value", {4}}}, "Custom scale set"},
      {&sound, {{"member", "curves"}, {"owner", "lfo.1"}, {"value", {{"pts", {{0, 0}, {0.5, 1}}}}}}, "LFO 1 shape edited"},
      {&sound, {{"member", "curves"}, {"owner", "env.1"}, {"value", nullptr}}, "Mod 1 stages reset"},
      {&sound, {{"member", "curves"}, {"owner", "a.f1"}, {"value", {{"pts", {{0, 0}, {1, 1}}}}}}, "Layer A Filter 1 curve edited"},
      {&routed, {{"member", "curves"}, {"owner", "env.1"}, {"value", two_stages}}, "Mod 1 stages edited and 2 routes"},
      {&sound, {{"member", "tuning"}, {"value", {{"name", "Just"}, {"scl", "a"}, {"kbm", "b"}}}}, "Loaded tuning Just"},
      {&sound, {{"member", "macros"}, {"owner", "mac.m1"}, {"value", nullptr}}, "Macro 1 name cleared"},
      {&sound, {{"member", "macros"}, {"owner", "xy.x"}, {"value", "Width"}}, "XY X named Width"},
  };
  // The parameters are added to the failure text because the rows share this line, and without
  // them a failed label would not say which request caused it.
  for (const auto& c : cases) EXPECT_EQ(expect_round_trip(*c.body, "sound.set", c.params).label, c.label) << c.params.dump();

  // A lane without a slot goes to the Pattern slot in use (2.5 rounds to 3): the stored Pattern
  // grows from two slots to three.
  const Played laned = expect_round_trip(sound, "sound.set", {{"member", "steps"}, {"owner", "a.pat"}, {"lane", "vel"}, {"value", lane(9)}});
  EXPECT_EQ(laned.after.ext.at("steps").at("a.pat").at("slots").size(), 3u);
  // Index 2 is slot 3, since slots count from 1 in the parameters and from 0 in the stored list.
  // The new slot holds the full 32 steps that were sent.
  EXPECT_EQ(laned.after.ext.at("steps").at("a.pat").at("slots")[2].at("vel"), lane(9));
  // An envelope cut to two stages takes the routes to its later stages with it.
  const Played cut = expect_round_trip(routed, "sound.set", {{"member", "curves"}, {"owner", "env.1"}, {"value", two_stages}});
  // Two routes were added to routed and the label counts two removed, so the four left are those
  // that rich_sound() brought.
  EXPECT_EQ(cut.after.ext.at("routes").size(), 4u);
  // Removing the route also takes its amount from 0.5 back to 0. The parameter must still be
  // present, as at() throws on a missing key.
  EXPECT_EQ(cut.after.params.at("mod.6.amount"), 0.0);
  // Clearing what is not there: a missing scale changes nothing, a missing clip is still a clip edit.
  SoundRecord bare = sound;
  const ApplyResult none = find_sound_command("sound.set")->apply(bare, {{"member", "scale"}, {"value", nullptr}}, table());
  // The checks below dereference the result, so the test stops here if the edit was refused.
  ASSERT_TRUE(none);
  // A row without "ext" is how an edit says that it leaves that part of the Sound alone. Clearing
  // an absent scale succeeds in this form and is not refused, unlike clearing an absent tuning.
  EXPECT_EQ(none->count("ext"), 0u);
  EXPECT_EQ(find_sound_command("sound.set")->describe(*find_sound_command("sound.set")->apply(bare, {{"member", "meta"}, {"owner", "clip"}, {"value", nullptr}}, table()), table()),
            "Preview clip cleared");
  // describe works from the row alone, so it needs a general label for a row that names no member.
  EXPECT_EQ(find_sound_command("sound.set")->describe(json::object(), table()), "Sound edited");
}

// Covers three sides of the limit: an edit that crosses it, an edit on a Sound already above it,
// and bulk kept outside the counted members.
TEST(SoundSet, HoldsTheSoundToItsSizeLimitOnlyWhenItGrows) {
  SoundRecord sound = rich_sound();
  // 200 KB of notes stays below the 256 KB limit by itself. The 100 KB added by grow brings the
  // text to at least 300 KB, so the edit and not the starting Sound is what crosses the line.
  sound.ext["meta"]["notes"] = std::string(200 * 1024, 'n');
  const json grow = {{"member", "meta"}, {"owner", "more"}, {"value", std::string(100 * 1024, 'm')}};
  SoundRecord grown = sound;
  grown.ext["meta"]["more"] = grow["value"];
  // Builds the result of the edit by hand and measures it as saved text after normalising. The
  // refusal has to quote this size, so the command must report the size of the real text and not a
  // rough estimate.
  const std::size_t size = sound_to_text(normalise_sound(grown, table()), table()).size();
  // Guards the premise of the test: were the limit raised above this size, the refusal expected
  // next would no longer apply.
  ASSERT_GT(size, kSoundSizeLimit);
  expect_refusal(sound, "sound.set", grow, kLimit, kLimitCode,
                 "this edit would make the Sound " + kib_text(size) + " and a Sound is at most 256.0 KB");
  // Already over the limit: an edit that does not make it larger passes.
  expect_round_trip(grown, "sound.set", {{"member", "meta"}, {"owner", "more"}, {"value", "short"}});
  // Size kept in members the estimate does not count is not held to the limit.
  SoundRecord other = rich_sound();
  // 300 KB here is over the limit before the edit starts, and the small edit to meta makes the
  // Sound slightly larger still, yet it is accepted.
  other.ext["other"] = json{{"notes", std::string(300 * 1024, 'o')}};
  expect_round_trip(other, "sound.set", {{"member", "meta"}, {"owner", "more"}, {"value", "x"}});
}

// Checks the refusals first, then fills the Sound up to six Tips, and last removes the one Tip of
// a fresh Sound. The middle part depends on its order, because each step starts from the Sound the
// previous one produced.
TEST(TipSet, RefusesAndKeepsAtMostSixTips) {
  SoundRecord sound = rich_sound();
  // lo and hi come as a pair: sending one makes the other required. They are also held to the
  // control's own rules, so 2 is outside the range of a.f1.res and 0.5 is refused for the switch
  // a.f1.on. A missing note differs from a null one: null asks for removal and is refused as not
  // found when there is no Tip.
  const Refusal cases[] = {
      {"tip.set", 1, kInvalid, kInvalidCode, "the parameters are an object"},
      {"tip.set", {{"note", "x"}}, kInvalid, kInvalidCode, "key is required (text)"},
      {"tip.set", {{"key", "a.f9.cut"}, {"note", "x"}}, kInvalid, kInvalidCode, "a.f9.cut is not a control"},
      {"tip.set", {{"key", "a.f1.res"}, {"note", nullptr}}, kNotFound, kNotFoundCode, "Layer A Filter 1 resonance has no Tip"},
      {"tip.set", {{"key", "a.f1.res"}, {"note", 5}}, kInvalid, kInvalidCode,
       "note is required (text of up to 140 characters, or null to remove)"},
      {"tip.set", {{"key", "a.f1.res"}}, kInvalid, kInvalidCode, "note is required (text of up to 140 characters, or null to remove)"},
      {"tip.set", {{"key", "a.f1.res"}, {"note", "  \t "}}, kInvalid, kInvalidCode, "a Tip needs words"},
      {"tip.set", {{"key", "a.f1.res"}, {"note", std::string(141, 'x')}}, kLimit, kLimitCode,
       "a Tip's note is at most 140 characters, this one has 141"},
      {"tip.set", {{"key", "a.f1.res"}, {"note", "x"}, {"hi", 1}}, kInvalid, kInvalidCode, "lo is required (a number)"},
      {"tip.set", {{"key", "a.f1.res"}, {"note", "x"}, {"lo", 0}}, kInvalid, kInvalidCode, "hi is required (a number)"},
      {"tip.set", {{"key", "a.f1.res"}, {"note", "x"}, {"lo", 0.8}, {"hi", 0.2}}, kInvalid, kInvalidCode,
       "lo and hi are values of Layer A Filter 1 resonance from 0 to 1, lo first"},
      {"tip.set", {{"key", "a.f1.res"}, {"note", "x"}, {"lo", 0}, {"hi", 2}}, kInvalid, kInvalidCode, "a.f1.res: 2 is outside 0 to 1"},
      {"tip.set", {{"key", "a.f1.on"}, {"note", "x"}, {"lo", 0}, {"hi", 0.5}}, kInvalid, kInvalidCode,
       "a.f1.on is a switch: 0 or 1, not 0.5"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);

  // rich_sound() already has a Tip on a.f1.cut, so these five bring the count to six. With lo and
  // hi both 0 they also show that "lo first" allows equal values.
  for (const char* key : {"a.f1.res", "a.f1.drive", "a.f1.var", "a.f2.res", "a.f2.drive"}) {
    sound = expect_round_trip(sound, "tip.set", {{"key", key}, {"note", "n"}, {"lo", 0}, {"hi", 0}}).after;
  }
  // The seventh Tip is on a control that has none yet, which is what makes it count against the
  // limit.
  expect_refusal(sound, "tip.set", {{"key", "b.f1.res"}, {"note", "n"}, {"lo", 0}, {"hi", 1}}, kLimit, kLimitCode,
                 "a Sound holds at most 6 Tips");
  std::string wide;
  // Adds a two-byte UTF-8 character 140 times, 280 bytes in all. The note is accepted, so the
  // limit of 140 counts characters and not bytes.
  for (int i = 0; i < 140; ++i) wide += "\xc3\xa9";
  // The Sound is full, but a.f1.cut already has a Tip: setting it replaces that Tip and leaves the
  // count at six, so the limit does not refuse it.
  const Played replaced = expect_round_trip(sound, "tip.set", {{"key", "a.f1.cut"}, {"note", wide}, {"lo", 300}, {"hi", 300}});
  EXPECT_EQ(replaced.after.ext.at("meta").at("tips")[0].at("note"), wide);
  EXPECT_EQ(replaced.label, "Tip on Layer A Filter 1 cutoff");

  SoundRecord one = rich_sound();
  // Without author the Tip is the last thing in meta. Removing it must then drop meta itself, so
  // that no empty object is left in the Sound.
  one.ext["meta"].erase("author");
  const Played removed = expect_round_trip(one, "tip.set", {{"key", "a.f1.cut"}, {"note", nullptr}});
  EXPECT_EQ(removed.after.ext.count("meta"), 0u);
  EXPECT_EQ(removed.label, "Removed Tip on Layer A Filter 1 cutoff");
}

// Canonical form, as checked here, means entries ordered by cc with chan and mode written out: 255
// for any channel and "pickup" where none was given.
TEST(MidiMaps, LearnAndForgetInCanonicalForm) {
  SoundRecord sound = rich_sound();
  // The channel is checked in two stages with separate messages: 256 is outside 0 to 255, while 16
  // is inside that range but is neither a channel from 0 to 15 nor 255. Mode names are matched by
  // exact case, so "Jump" is refused. out.quality is a real control that cannot be learned, which
  // gives a different kind from the unknown "nope".
  const Refusal cases[] = {
      {"map.set", json::array(), kInvalid, kInvalidCode, "the parameters are an object"},
      {"map.set", {{"key", "a.f1.cut"}}, kInvalid, kInvalidCode, "cc is required (0 to 127)"},
      {"map.set", {{"cc", "74"}, {"key", "a.f1.cut"}}, kInvalid, kInvalidCode, "cc is a number"},
      {"map.set", {{"cc", 74.5}, {"key", "a.f1.cut"}}, kInvalid, kInvalidCode, "cc is a whole number from 0 to 127"},
      {"map.set", {{"cc", 128}, {"key", "a.f1.cut"}}, kInvalid, kInvalidCode, "cc is a whole number from 0 to 127"},
      {"map.set", {{"cc", 1}, {"chan", 16}, {"key", "a.f1.cut"}}, kInvalid, kInvalidCode, "chan is 0 to 15, or 255 for any channel"},
      {"map.set", {{"cc", 1}, {"chan", 256}, {"key", "a.f1.cut"}}, kInvalid, kInvalidCode, "chan is a whole number from 0 to 255"},
      {"map.set", {{"cc", 1}}, kInvalid, kInvalidCode, "key is required (text)"},
      {"map.set", {{"cc", 1}, {"key", "nope"}}, kNotFound, kNotFoundCode, "nope is not a control"},
      {"map.set", {{"cc", 1}, {"key", "out.quality"}}, kInvalid, kInvalidCode, "out.quality cannot be learned"},
      {"map.set", {{"cc", 1}, {"key", "a.f1.cut"}, {"mode", "Jump"}}, kInvalid, kInvalidCode, "mode is pickup, jump or scale"},
      {"map.set", {{"cc", 1}, {"key", "a.f1.cut"}, {"mode", 2}}, kInvalid, kInvalidCode, "mode is pickup, jump or scale"},
      {"map.clear", 3, kInvalid, kInvalidCode, "the parameters are an object"},
      {"map.clear", json::object(), kInvalid, kInvalidCode, "cc or key is required"},
      {"map.clear", {{"cc", -1}}, kInvalid, kInvalidCode, "cc is a whole number from 0 to 127"},
      {"map.clear", {{"cc", 5}}, kNotFound, kNotFoundCode, "no such mapping"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);

  // Stored mappings in a loose form: cc 5 twice, once as 5.0, a cc of 300 beyond the MIDI range,
  // and missing channels and modes. Each edit below has to tidy this list as well as make its own
  // change.
  sound.ext["maps"] = json::array({json{{"cc", 5}, {"key", "a.f1.res"}}, json{{"cc", 5.0}, {"key", "a.f1.cut"}},
                                   json{{"cc", 300}, {"key", "a.f1.cut"}}, json{{"cc", 74}, {"chan", 3}, {"key", "a.f2.cut"}}});
  // A null mode counts as not given and becomes "pickup". The new cc 7 lands between 5 and 74,
  // although it was learned last.
  const Played learned = expect_round_trip(sound, "map.set", {{"cc", 7.0}, {"key", "a.f1.drive"}, {"mode", nullptr}});
  // Of the two mappings on cc 5 for any channel the first stays, and the one on cc 300 is gone.
  // The comparison treats 5u and 5 as equal, so it checks values and not which integer kind is
  // stored.
  EXPECT_EQ(learned.after.ext.at("maps"),
            json::array({json{{"cc", 5u}, {"chan", 255u}, {"key", "a.f1.res"}, {"mode", "pickup"}},
                         json{{"cc", 7u}, {"chan", 255u}, {"key", "a.f1.drive"}, {"mode", "pickup"}},
                         json{{"cc", 74u}, {"chan", 3u}, {"key", "a.f2.cut"}, {"mode", "pickup"}}}));
  EXPECT_EQ(learned.label, "Learned CC 7 → Layer A Filter 1 drive");
  const Played replaced = expect_round_trip(sound, "map.set", {{"cc", 74}, {"chan", 1}, {"key", "a.f1.cut"}, {"mode", "jump"}});
  EXPECT_EQ(replaced.after.ext.at("maps")[1], json({{"cc", 74u}, {"chan", 1u}, {"key", "a.f1.cut"}, {"mode", "jump"}}));
  // Channels are stored from 0 and shown from 1, so chan 1 reads as channel 2. For 255 the label
  // leaves the channel out, as in the one for CC 7 above.
  EXPECT_EQ(replaced.label, "Learned CC 74 on channel 2 → Layer A Filter 1 cutoff");
  // Both cc and key: every mapping that matches either goes; "what" names the first.
  const Played both = expect_round_trip(sound, "map.clear", {{"cc", 74}, {"key", "a.f1.res"}});
  EXPECT_EQ(both.row["what"]["key"], "a.f1.res");
  // The cc 74 mapping goes by its cc and the one on a.f1.res by its key. Neither entry on a.f1.cut
  // matches, and after tidying one of them is left.
  EXPECT_EQ(both.after.ext.at("maps").size(), 1u);
  EXPECT_EQ(both.label, "Forgot CC 5 → Layer A Filter 1 resonance");
  SoundRecord last = rich_sound();
  // Forgetting the last mapping removes the maps member, so the Sound does not keep an empty list.
  EXPECT_EQ(expect_round_trip(last, "map.clear", {{"key", "a.f1.cut"}}).after.ext.count("maps"), 0u);
  // The label reads what the row holds: a cc that is a non-negative integer of either sign kind,
  // a channel only from 0 to 15.
  const SoundCommand* map = find_sound_command("map.set");
  // The largest unsigned 64-bit value must be printed in full, without wrapping to a negative
  // number. As a channel it is outside 0 to 15 and is left out of the label.
  EXPECT_EQ(map->describe(json{{"what", {{"cc", 18446744073709551615ULL}, {"chan", 18446744073709551615ULL}, {"key", "x"}}}}, table()),
            "Learned CC 18446744073709551615 → x");
  // A negative cc reads as 0, a signed 0 is still a valid channel, "cleared" turns Learned into
  // Forgot, and a missing key shows as a question mark.
  EXPECT_EQ(map->describe(json{{"what", {{"cc", std::int64_t{-3}}, {"chan", std::int64_t{0}}, {"cleared", true}}}}, table()),
            "Forgot CC 0 on channel 1 → ?");
  // Floating-point numbers do not count as integers here, even when whole: cc falls back to 0 and
  // the channel is dropped. map.set therefore has to turn a cc such as 7.0 into an integer before
  // it goes into the row.
  EXPECT_EQ(map->describe(json{{"what", {{"cc", 7.0}, {"chan", 2.0}}}}, table()), "Learned CC 0 → ?");
}

// Covers two separate sets of marks in ext.locks, plain locks and Never randomise marks, and how
// the entries of a request are sorted into keys, prefixes and flags.
TEST(LockSet, LocksMarksAndLabels) {
  const SoundRecord sound = rich_sound();
  // A prefix has to be a known one, not just the start of some key: "a.la" is refused although
  // "a.lay" is accepted below. The last two rows fix the order of checks: with an empty text in
  // both, an unknown key is reported first, and the text is complained about once the key is
  // valid.
  const Refusal cases[] = {
      {"lock.set", json::array(), kInvalid, kInvalidCode, "the parameters are an object"},
      {"lock.set", {{"on", 1}, {"key", "routes"}}, kInvalid, kInvalidCode, "on is true or false"},
      {"lock.set", {{"on", nullptr}, {"key", "routes"}}, kInvalid, kInvalidCode, "on is required (true or false)"},
      {"lock.set", {{"on", true}, {"never", "yes"}, {"key", "routes"}}, kInvalid, kInvalidCode, "never is true or false"},
      {"lock.set", {{"on", true}, {"prefixes", nullptr}}, kInvalid, kInvalidCode, "prefixes is a list"},
      {"lock.set", {{"on", true}, {"prefixes", {1}}}, kInvalid, kInvalidCode, "a prefix is text"},
      {"lock.set", {{"on", true}, {"keys", "a.f1.cut"}}, kInvalid, kInvalidCode, "keys is a list"},
      {"lock.set", {{"on", true}, {"keys", {true}}}, kInvalid, kInvalidCode, "a key is text"},
      {"lock.set", {{"on", true}, {"prefix", 3}}, kInvalid, kInvalidCode, "prefix is text"},
      {"lock.set", {{"on", true}, {"key", nullptr}}, kInvalid, kInvalidCode, "key is text"},
      {"lock.set", {{"on", true}}, kInvalid, kInvalidCode,
       "prefixes is required (a list of section prefixes, keys, routes, tuning or mpe)"},
      {"lock.set", {{"on", true}, {"keys", {"a.la"}}}, kInvalid, kInvalidCode, "no such prefix: a.la"},
      {"lock.set", {{"on", true}, {"never", true}, {"key", "tuning"}}, kInvalid, kInvalidCode,
       "tuning cannot be marked Never randomise"},
      {"lock.set", {{"on", true}, {"key", "nope"}, {"text", ""}}, kInvalid, kInvalidCode, "no such prefix: nope"},
      {"lock.set", {{"on", true}, {"key", "a.f1"}, {"text", ""}}, kInvalid, kInvalidCode, "text is a sentence of up to 128 characters"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);

  const Played routes = expect_round_trip(sound, "lock.set", {{"on", true}, {"prefixes", {"routes"}}});
  // Routes are locked by a flag of their own and not by an entry in prefixes. The a.f2.cut lock
  // that rich_sound() holds must survive the edit.
  EXPECT_EQ(routes.after.ext.at("locks"), json({{"keys", {"a.f2.cut"}}, {"routes", true}}));
  EXPECT_EQ(routes.label, "Locked Routes");
  SoundRecord only_routes = rich_sound();
  // With routes unlocked, nothing here is locked any more: a false tuning flag and the unrelated
  // items entry do not keep the locks member in the Sound.
  only_routes.ext["locks"] = json{{"routes", true}, {"tuning", false}, {"items", 1}};
  const Played unlocked = expect_round_trip(only_routes, "lock.set", {{"on", false}, {"key", "routes"}});
  EXPECT_EQ(unlocked.after.ext.count("locks"), 0u);
  EXPECT_EQ(unlocked.label, "Unlocked Routes");

  const Played never = expect_round_trip(sound, "lock.set", {{"on", true}, {"never", true}, {"prefix", "a.f1"}});
  // Refers into never.after, so it is valid for as long as never exists.
  const json& marked = never.after.ext.at("locks").at("never");
  // Marking a section stores its ten controls one by one, not the prefix. The sorted order checked
  // below keeps the saved list independent of the order in which they were found.
  EXPECT_EQ(marked.size(), 10u);
  EXPECT_EQ(marked[0], "a.f1.cut");
  EXPECT_TRUE(std::is_sorted(marked.begin(), marked.end()));
  EXPECT_EQ(never.label, "Marked Never randomise: Layer A Filter 1");
  // Starts from the marked Sound to show that clearing the same prefix takes all ten marks out
  // again. The emptied list disappears too, leaving just the lock that was there before.
  const Played cleared = expect_round_trip(never.after, "lock.set", {{"on", false}, {"never", true}, {"prefix", "a.f1"}});
  EXPECT_EQ(cleared.after.ext.at("locks"), json({{"keys", {"a.f2.cut"}}}));
  EXPECT_EQ(cleared.label, "Cleared Never randomise on Layer A Filter 1");

  // Both entries are sent under "keys", but each is stored by what it is: a.lay goes to prefixes
  // and a.f2.cut to keys. a.f2.cut was locked already, so it is not listed twice, yet the label
  // counts both entries sent.
  const Played prefix = expect_round_trip(sound, "lock.set", {{"on", true}, {"keys", {"a.lay", "a.f2.cut"}}});
  EXPECT_EQ(prefix.after.ext.at("locks"), json({{"keys", {"a.f2.cut"}}, {"prefixes", {"a.lay"}}}));
  EXPECT_EQ(prefix.label, "Locked 2 sections");
  // A text in the request takes the place of the section name in the label.
  EXPECT_EQ(expect_round_trip(sound, "lock.set", {{"on", true}, {"key", "a.f1.cut"}, {"mpe", 1}, {"text", "Bass only"}}).label,
            "Locked Bass only");
  // Unlocking what is not locked changes nothing and still gives a row.
  const ApplyResult nothing = find_sound_command("lock.set")->apply(sound, {{"on", false}, {"key", "a.f1.cut"}}, table());
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->count("ext"), 0u);
  // The row still says what was asked for, so there is something to describe even though the Sound
  // stays as it was.
  EXPECT_TRUE(nothing->contains("what"));
}

// Builds empty lists inside one another, counting the innermost as the first level: 1 gives [] and
// 3 gives [[[]]]. json::array is used for the wrapping because it makes a list even around a
// single element.
json meta_nested_lists(int levels) {
  json value = json::array();
  for (int i = 1; i < levels; ++i) value = json::array({value});
  return value;
}

// An edit must not produce a Sound that can be saved but not opened again, so the accepted depth
// is tested by reading the saved text back.
TEST(SoundSet, KeepsMetaWithinTheNestingItsReaderOpens) {
  const SoundRecord sound = rich_sound();
  // meta itself and the document around it take two of the reader's 128 levels.
  const Played fits =
      expect_round_trip(sound, "sound.set", {{"member", "meta"}, {"owner", "more"}, {"value", meta_nested_lists(126)}});
  const std::string text = sound_to_text(normalise_sound(fits.after, table()), table());
  // The reader returns one of several alternatives, and holding ReadSound means that the text was
  // opened.
  EXPECT_TRUE(std::holds_alternative<ReadSound>(read_sound_text(text, table())));

  // One level more than the case above. The message counts meta itself, so a value of 126 levels
  // makes 127 and passes, while 127 makes 128 and is refused.
  expect_refusal(sound, "sound.set", {{"member", "meta"}, {"owner", "more"}, {"value", meta_nested_lists(127)}},
                 kInvalid, kInvalidCode, "meta nests at most 127 levels deep");
  // Replacing meta as a whole has to meet the same limit; otherwise the value refused with an
  // owner could be stored by leaving the owner out.
  expect_refusal(sound, "sound.set", {{"member", "meta"}, {"value", {{"more", meta_nested_lists(127)}}}}, kInvalid,
                 kInvalidCode, "meta nests at most 127 levels deep");
}

}  // namespace
}  // namespace vesk::helvix
