// Randomise and Dice: the random stream and its check values, the scope and amount readers,
// rand.apply with the randomiser and the Pattern steps, xy.dice, and their journal texts.

#include <cmath>

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "helvix/cmd/randomise.h"

namespace vesk::helvix {
namespace {

using namespace testing;
using cmd::RandStream;

// The key must be in the table, because the result of find is used without a null check. A
// misspelt key breaks the test run instead of failing one expectation.
const HelvixParamRow& row(const char* key) { return *helvix_param_table().find(key); }

TEST(RandomStream, StartsAndDrawsAsTheCheckValuesSay) {
  RandStream zero = RandStream::randomiser(0, 0);
  // The state is read before the first draw, since next() moves the stream on. The draws below
  // depend on their order in the same way.
  EXPECT_EQ(zero.state(), 0x27d58c972d2a201dULL);
  EXPECT_NEAR(RandStream::unit(zero.next()), 0.854051, 1e-6);
  EXPECT_NEAR(RandStream::unit(zero.next()), 0.512897, 1e-6);
  RandStream one = RandStream::randomiser(1, 0);
  EXPECT_NEAR(RandStream::unit(one.next()), 0.354245, 1e-6);
  // The press number takes part in the starting state: the same seed 0 begins with 0.452145 here
  // and with 0.854051 for press 0.
  RandStream pressed = RandStream::randomiser(0, 1);
  EXPECT_NEAR(RandStream::unit(pressed.next()), 0.452145, 1e-6);

  // Dice: seed 0 draws a count of 2 and a first route from X of about +0.2256; seed 1 a count of
  // 4 and a first route from Y of about +0.2464.
  const auto first_route = [](std::uint32_t seed, int& count, bool& y, double& depth) {
    // Repeats the order in which Dice draws: the count, then for a route its destination, source,
    // magnitude and sign. Taking them in another order would give other values from the same seed.
    RandStream s = RandStream::dice(seed, 0);
    // The remainder by 5 is 0 to 4, so the count runs from 2 to 6.
    count = static_cast<int>(RandStream::upper(s.next()) % 5 + 2);
    // The value is not used here, but the draw has to be spent. Without it the source, magnitude
    // and sign would each be read one draw too early.
    s.next();  // the destination
    y = (RandStream::upper(s.next()) & 1U) != 0;
    // With a unit draw from 0 up to but not including 1, the magnitude runs from 0.15 to just
    // below 0.6, so a diced route is never too weak to hear as zero depth.
    const double magnitude = 0.15 + 0.45 * RandStream::unit(s.next());
    depth = (RandStream::upper(s.next()) & 1U) != 0 ? -magnitude : magnitude;
  };
  int count = 0;
  bool y = false;
  double depth = 0;
  first_route(0, count, y, depth);
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(y);
  EXPECT_NEAR(depth, 0.2256, 5e-5);
  first_route(1, count, y, depth);
  EXPECT_EQ(count, 4);
  EXPECT_TRUE(y);
  EXPECT_NEAR(depth, 0.2464, 5e-5);
}

TEST(RandomiseReaders, ScopesAmountsAndTheSoundsSeed) {
  // Scope and layer names are read without regard to case, and the label is built from the parsed
  // scope, not from the text that was given.
  const auto scope = cmd::parse_lock_scope(json{{"scope", "Layer"}, {"layer", "B"}});
  ASSERT_TRUE(scope);
  EXPECT_EQ(cmd::scope_label(*scope), "Layer B");
  EXPECT_EQ(cmd::scope_label(*cmd::parse_lock_scope(json{{"scope", "PATTERN"}, {"layer", "a"}})), "Layer A Pattern");
  EXPECT_EQ(cmd::scope_label(*cmd::parse_lock_scope(json{{"scope", "section"}, {"section", "lfo.3"}})), "LFO 3");
  // The amounts count from 0 in the order nudge, vary, explore, wild. An unknown name gives an
  // empty result, not a default.
  EXPECT_EQ(cmd::rand_amount("WILD")->index, 3);
  EXPECT_FALSE(cmd::rand_amount("huge"));
  // A seed outside the accepted range, negative or not whole falls back to 527113, the same as a
  // Sound without one. A whole float such as 7.0 is accepted.
  const std::pair<json, std::uint32_t> seeds[] = {{json(42), 42}, {json(nullptr), 527113}, {json(1000000), 527113},
                                                   {json(12.5), 527113}, {json(7.0), 7}, {json(-1), 527113}};
  for (const auto& [seed, expected] : seeds) {
    SoundRecord sound;
    // Null in the table stands for a Sound that has no seed member at all, so nothing is written
    // for it.
    if (!seed.is_null()) sound.ext["seed"] = seed;
    EXPECT_EQ(cmd::sound_seed(sound), expected) << seed.dump();
  }
}

// The requests run from the scope to the amount and then to the seed and press. A case that leaves
// out later members shows that the earlier one is checked first: {"scope": "section"} also lacks
// an amount, but the message names the section.
TEST(RandApply, RefusesEveryBadRequest) {
  const SoundRecord sound = rich_sound();
  // Scope names are folded to lower case, so "Everything" is reported as "everything". Section
  // names are matched as written, which is why "A.F1" is refused. A well-formed request that finds
  // no control to change is a not-found, not an invalid request.
  const Refusal cases[] = {
      {"rand.apply", json::array(), kInvalid, kInvalidCode, "scope is required (sound, layer, section, effects, pattern or macros)"},
      {"rand.apply", {{"scope", 3}}, kInvalid, kInvalidCode, "scope is required (sound, layer, section, effects, pattern or macros)"},
      {"rand.apply", {{"scope", "Everything"}}, kInvalid, kInvalidCode, "no such scope: everything"},
      {"rand.apply", {{"scope", "layer"}, {"layer", "c"}}, kInvalid, kInvalidCode, "layer is \"a\" or \"b\" for this scope"},
      {"rand.apply", {{"scope", "pattern"}}, kInvalid, kInvalidCode, "layer is \"a\" or \"b\" for this scope"},
      {"rand.apply", {{"scope", "section"}}, kInvalid, kInvalidCode, "section is required for the Section scope"},
      {"rand.apply", {{"scope", "section"}, {"section", "nope"}}, kInvalid, kInvalidCode, "no such section: nope"},
      {"rand.apply", {{"scope", "section"}, {"section", "fxa"}}, kInvalid, kInvalidCode, "Layer A rack is never randomised"},
      {"rand.apply", {{"scope", "section"}, {"section", "A.F1"}}, kInvalid, kInvalidCode, "no such section: A.F1"},
      {"rand.apply", {{"scope", "sound"}}, kInvalid, kInvalidCode, "amount is required (nudge, vary, explore or wild)"},
      {"rand.apply", {{"scope", "sound"}, {"amount", "huge"}}, kInvalid, kInvalidCode, "amount is required (nudge, vary, explore or wild)"},
      {"rand.apply", {{"scope", "sound"}, {"amount", "wild"}, {"seed", 4294967296}}, kInvalid, kInvalidCode,
       "seed is a whole number from 0 to 4294967295"},
      {"rand.apply", {{"scope", "sound"}, {"amount", "wild"}, {"seed", -1}}, kInvalid, kInvalidCode,
       "seed is a whole number from 0 to 4294967295"},
      {"rand.apply", {{"scope", "sound"}, {"amount", "wild"}, {"seed", 2.5}}, kInvalid, kInvalidCode,
       "seed is a whole number from 0 to 4294967295"},
      {"rand.apply", {{"scope", "sound"}, {"amount", "wild"}, {"press", "1"}}, kInvalid, kInvalidCode,
       "press is a whole number from 0 to 4294967295"},
      {"rand.apply", {{"scope", "sound"}, {"amount", "wild"}, {"redraw", "yes"}}, kInvalid, kInvalidCode, "redraw is true or false"},
      {"rand.apply", {{"scope", "effects"}, {"amount", "wild"}}, kNotFound, kNotFoundCode,
       "Nothing to randomise in Effects: every control there is locked, off or never randomised"},
      {"rand.apply", {{"scope", "pattern"}, {"layer", "b"}, {"amount", "wild"}}, kNotFound, kNotFoundCode,
       "Nothing to randomise in Layer B Pattern: every control there is locked, off or never randomised"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);
  SoundRecord locked = sound;
  // The prefixes cover the sections that the Sound scope draws from, so a valid request ends with
  // no candidates.
  locked.ext["locks"] = json{{"prefixes", {"a", "b", "env", "lfo", "rnd", "cmb", "mac", "mod"}}};
  expect_refusal(locked, "rand.apply", {{"scope", "sound"}, {"amount", "wild"}}, kNotFound, kNotFoundCode,
                 "Nothing to randomise in Sound: every control there is locked, off or never randomised");
}

TEST(RandApply, RowsAreReproducibleAndLabelled) {
  const SoundRecord sound = rich_sound();
  // Mixed case and a null redraw check that the row stores the parsed values: lower-case names,
  // and false for redraw. With no seed given, the row takes the Sound's 42, and the press starts
  // at 0.
  const json params = {{"scope", "Layer"}, {"layer", "B"}, {"amount", "WILD"}, {"redraw", nullptr}};
  const Played played = expect_round_trip(sound, "rand.apply", params);
  EXPECT_EQ(played.row["scope"], "layer");
  EXPECT_EQ(played.row["layer"], "b");
  EXPECT_EQ(played.row["amount"], "wild");
  EXPECT_EQ(played.row["seed"], 42u);
  EXPECT_EQ(played.row["press"], 0u);
  EXPECT_EQ(played.row["redraw"], false);
  EXPECT_EQ(played.label, "Randomise · Layer B · Wild");
  EXPECT_EQ(played.row["moved"], played.row["params"].size());
  // Calling apply again with the same Sound and parameters must give an equal row. Nothing may
  // come from a clock or from a stream kept between calls.
  const ApplyResult again = find_sound_command("rand.apply")->apply(sound, params, table());
  EXPECT_EQ(*again, played.row);
  json pressed = params;
  // Only the press differs, which is enough to give another result from the same seed.
  pressed["press"] = 1;
  EXPECT_NE(*find_sound_command("rand.apply")->apply(sound, pressed, table()), played.row);
  json seeded = params;
  // A whole float is accepted and stored as the integer 7. The next case is the highest seed that
  // fits 32 bits.
  seeded["seed"] = 7.0;
  EXPECT_EQ((*find_sound_command("rand.apply")->apply(sound, seeded, table()))["seed"], 7u);
  seeded["seed"] = 4294967295u;
  EXPECT_TRUE(find_sound_command("rand.apply")->apply(sound, seeded, table()));

  // "old" is the stored value, or null when the control sat at its default without one.
  for (const json& change : played.row["params"]) {
    const auto stored = sound.params.find(change["key"].get<std::string>());
    EXPECT_EQ(change["old"], stored != sound.params.end() ? json(stored->second) : json(nullptr));
  }
  SoundRecord sparse = sound;
  // Removing the stored value forces the null case for one control known to move with this seed.
  sparse.params.erase("b.f1.cut");
  const ChangeRow row = *find_sound_command("rand.apply")->apply(sparse, params, table());
  // Without this flag the loop would also pass if b.f1.cut were not in the row at all.
  bool seen = false;
  for (const json& change : row["params"]) {
    if (change["key"] == "b.f1.cut") {
      EXPECT_EQ(change["old"], nullptr);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
  const SoundCommand* rand_row = find_sound_command("rand.apply");
  // describe gives a text for rows that apply would refuse: an unknown amount reads as Vary and an
  // unknown scope as Sound.
  EXPECT_EQ(rand_row->describe(json{{"scope", "sound"}, {"amount", "huge"}}, table()), "Randomise · Sound · Vary");
  EXPECT_EQ(rand_row->describe(json{{"scope", "odd"}}, table()), "Randomise · Sound · Vary");
  EXPECT_EQ(rand_row->describe(json{{"scope", "section"}, {"section", "a.f1"}, {"amount", "Nudge"}}, table()),
            "Randomise · Layer A Filter 1 · Nudge");
}

TEST(Randomiser, LeavesWhatMayNotChangeAlone) {
  SoundRecord sound = rich_sound();
  // Storing a value gives the master volume an entry that a randomiser without the exclusion could
  // move.
  sound.params["out.vol"] = -3.0;
  // Plays one amount over the whole Sound and maps each changed key to its old and new value. A
  // null "old" is replaced by the table default, so that the choice check below has two numbers to
  // compare.
  const auto changed_keys = [](const SoundRecord& body, const char* amount) {
    const ChangeRow row = *find_sound_command("rand.apply")->apply(body, {{"scope", "sound"}, {"amount", amount}}, table());
    std::map<std::string, std::pair<double, double>> keys;
    for (const json& c : row["params"]) {
      const std::string key = c["key"];
      keys[key] = {c["old"].is_number() ? c["old"].get<double>() : helvix_param_table().find(key)->default_value, c["new"].get<double>()};
    }
    return keys;
  };
  const auto wild = changed_keys(sound, "wild");
  // The loop below proves little on a short list, so the test first makes sure that many controls
  // moved.
  ASSERT_GT(wild.size(), 50u);
  for (const auto& [key, values] : wild) {
    const HelvixParamRow& r = row(key.c_str());
    EXPECT_FALSE(r.kind == HelvixParamKind::Toggle) << key;
    EXPECT_EQ(r.flags & (ParamFlag::STRUCTURAL | ParamFlag::SETUP | ParamFlag::PROJECT), 0) << key;
    // rfind with position 0 matches only at the start of the key, so each entry is tested as a
    // prefix. "xy." covers the whole section, while "out.vol" names one control.
    for (const char* never : {"out.vol", "xy.", "qc.", "tun.", "key.", "vox.", "zone."}) EXPECT_NE(key.rfind(never, 0), 0u) << key;
    EXPECT_EQ(key.find(".lay.voice"), std::string::npos);
    // A choice that is listed must really have changed. Drawing the value it already had may not
    // produce a row entry.
    if (r.is_choice()) {
      EXPECT_NE(values.first, values.second);
    }
  }
  // At Vary no choice may move at all, so only continuous controls and counts can appear.
  for (const auto& [key, values] : changed_keys(sound, "vary")) EXPECT_FALSE(row(key.c_str()).is_choice()) << key;
  // Route depths change only with the control they modulate, and never under the Routes Lock.
  EXPECT_TRUE(wild.count("mod.1.amount"));
  SoundRecord locked = sound;
  locked.ext["locks"] = json{{"keys", {"a.f1.cut"}}};
  const auto kept = changed_keys(locked, "wild");
  EXPECT_FALSE(kept.count("a.f1.cut"));
  // Only a.f1.cut is locked by name. The depth in slot 1 stays still because it follows the
  // control that its route drives.
  EXPECT_FALSE(kept.count("mod.1.amount"));
  // Each assignment replaces the whole locks member, so the locks of the case before do not add to
  // this one.
  locked.ext["locks"] = json{{"routes", true}};
  for (const auto& [key, values] : changed_keys(locked, "wild")) EXPECT_FALSE(cmd::route_depth_slot(key)) << key;
  locked.ext["locks"] = json{{"never", {"a.f1.res"}}};
  EXPECT_FALSE(changed_keys(locked, "wild").count("a.f1.res"));
  // Taking a candidate away shifts the draws of every candidate after it.
  locked.ext["locks"] = json{{"keys", {"lfo.1.rate"}}};
  EXPECT_NE(changed_keys(locked, "wild").at("b.f1.cut"), wild.at("b.f1.cut"));
}

TEST(Randomiser, NumberRulesMoveByTheAmount) {
  // Plain: depth 1 reaches the drawn position in the row's own scale.
  const HelvixParamRow& var = row("a.f1.var");
  // The arguments after the row are the current value, the depth and two draws. At depth 1 the
  // start no longer matters, and the first draw of 0.5 is the result.
  EXPECT_EQ(cmd::randomise_number(var, 0.1, 1.0, 0.5, 0.9), 0.5);
  // The move covers a tenth of the way from 0.1 to the drawn 0.5: 0.1 + 0.1 x 0.4 = 0.14.
  EXPECT_NEAR(cmd::randomise_number(var, 0.1, 0.1, 0.5, 0.9), 0.14, 1e-12);
  // Decibels: silence stays, nothing below -60 dB that was above it, at most 6 x d dB.
  const HelvixParamRow& vol = row("a.lay.vol");
  EXPECT_EQ(cmd::randomise_number(vol, -144.0, 1.0, 0.5, 0.0), -144.0);
  // The second draw of 0 gives the full step down, -58 - 6 = -64, and the floor stops it at -60.
  // The next case starts below that floor and is left at -70, not lifted to it.
  EXPECT_EQ(cmd::randomise_number(vol, -58.0, 1.0, 0.5, 0.0), -60.0);
  EXPECT_EQ(cmd::randomise_number(vol, -70.0, 1.0, 0.5, 0.0), -70.0);
  // Here the second draw sets the direction and size: 1 gives +6 x 0.3 = +1.8 dB, and 0 gives -1.8
  // dB in the next case.
  EXPECT_EQ(cmd::randomise_number(vol, -30.0, 0.3, 0.5, 1.0), -28.2);
  EXPECT_EQ(cmd::randomise_number(vol, -30.0, 0.3, 0.5, 0.0), -31.8);
  // Hot controls stay within three quarters of their range.
  const HelvixParamRow& drive = row("a.f1.drive");
  // The draw is scaled into the lower three quarters of the range before it is used, so even 0.999
  // lands just short of the 0.75 position.
  EXPECT_LT(cmd::randomise_number(drive, 0.2, 1.0, 0.999, 0.0), param_row_denormalize(drive, 0.75));
  // The start is already past the limit, and a depth of 0.1 alone would not bring it back. The
  // result is held at the limit exactly.
  EXPECT_EQ(cmd::randomise_number(drive, 0.9, 0.1, 0.999, 0.0), param_row_denormalize(drive, 0.75));
  const HelvixParamRow& resonance = row("a.f1.res");  // "res" is hot too
  // The scaled position is 0.5 x 0.75 = 0.375, reached in full because the depth is 1.
  EXPECT_EQ(cmd::randomise_number(resonance, 0.1, 1.0, 0.5, 0.9), param_row_denormalize(resonance, 0.375));
  // Counts round to whole numbers.
  const double steps = cmd::randomise_number(row("rnd.1.steps"), 8.0, 1.0, 0.37, 0.0);
  EXPECT_EQ(steps, std::round(steps));
}

TEST(PatternSteps, RandomiseTheActiveSlotLaneByLane) {
  SoundRecord sound = rich_sound();
  // Holds one number for each table row, in table order, because the step randomiser looks its
  // controls up by index. A control that the Sound does not store takes its default.
  const std::vector<double> values = [&] {
    std::vector<double> v;
    for (const HelvixParamRow& r : helvix_param_table().rows()) {
      const auto it = sound.params.find(r.key);
      v.push_back(it != sound.params.end() ? it->second : r.default_value);
    }
    return v;
  }();
  // Starts a new stream on each call, so two runs with the same seed differ only through the
  // Sound, the depth and the chance.
  const auto run = [&](const SoundRecord& body, double depth, double chance, std::uint32_t seed = 0) {
    RandStream stream = RandStream::randomiser(seed, 0);
    return cmd::randomise_pattern_steps(body, 'a', values, depth, chance, stream);
  };
  // Slot 1 holds a gate lane of 1s; nudge never changes a gate, and the other lanes start from
  // their defaults over 16 steps.
  const auto nudged = run(sound, 0.1, 0.0);
  for (const auto& lane : nudged) {
    EXPECT_NE(lane.lane, "gate");
    // The slot stores only a gate lane, so a changed lane has no old value. Its new value is a
    // full 32 steps, although 16 play.
    EXPECT_FALSE(lane.old.has_value());
    EXPECT_EQ(lane.slot, 1);
    EXPECT_EQ(lane.next.size(), 32u);
  }
  // Wild: a linear lane goes to lo + (hi - lo) u for every played step, from the continued stream.
  const auto wild = run(sound, 1.0, 0.5, 5);
  // A second stream with the same seed follows the first one draw by draw, so the octave lane can
  // be worked out independently.
  RandStream check = RandStream::randomiser(5, 0);
  const auto octave = std::find_if(wild.begin(), wild.end(), [](const cmd::StepLaneChange& c) { return c.lane == "octave"; });
  ASSERT_NE(octave, wild.end());
  // A played step uses two draws whether the lane needs both or not. Three lanes of 16 steps come
  // before octave, which makes 96 draws to skip.
  for (int skip = 0; skip < 3 * 16 * 2; ++skip) check.next();  // gate, chance, pitch
  for (std::size_t i = 0; i < 16; ++i) {
    const double u = RandStream::unit(check.next());
    // The second draw of the step goes unused in this lane, but it must be taken to stay level
    // with the randomiser.
    check.next();
    // The octave lane runs from -2 to 2 and is rounded: a draw of 0.9 gives -2 + 3.6 = 1.6, so 2.
    EXPECT_EQ(octave->next[i], json(static_cast<std::int64_t>(std::round(-2 + 4 * u)))) << i;
  }
  // Step 16 counts from 0 and is the first one that does not play, so it keeps the default.
  EXPECT_EQ(octave->next[16], json(0u));

  // This is a reference into the Sound, so each edit through it is seen by the next run. The cases
  // below build on one another and reset only what they need to.
  json& slot = sound.ext["steps"]["a.pat"]["slots"][0];
  // This gate is above 3 but its step is locked below, so the lane must stay out of the result.
  // The same value on an unlocked step is brought down further on.
  slot["gate"][0] = 5;
  slot["vel"] = json::array_t(32, 0u);
  slot["vel"][1] = 0.5;
  slot["chance"] = json::array_t(32, 1u);
  slot["pitch"] = json::array_t(32, json::array({3, 2, 9}));
  // A length of 40 is more than a lane holds. Step 31 still changes below, which shows that it is
  // held at 32.
  slot["len"] = 40;
  slot["lock"] = json::array({0, 3});
  const auto stored = run(sound, 0.1, 0.0);
  // The result of find_if is used without a check, so the name must be one of the changed lanes.
  // The gate lane is not, and is counted instead.
  const auto lane = [&](const char* name) -> const cmd::StepLaneChange& {
    return *std::find_if(stored.begin(), stored.end(), [&](const cmd::StepLaneChange& c) { return c.lane == name; });
  };
  EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const cmd::StepLaneChange& c) { return c.lane == "gate"; }), 0);
  EXPECT_EQ(lane("chance").next[0], json(1u));   // locked
  EXPECT_TRUE(lane("chance").next[31].is_number_float());  // 32 steps play
  EXPECT_EQ(lane("vel").next[0], json(0u));
  EXPECT_EQ(lane("vel").next[1], json(0u));
  EXPECT_EQ(lane("vel").next[3], json(0u));
  EXPECT_TRUE(lane("chance").next[5].is_number_float());  // an integer 1 becomes the float 1.0: a change
  // The unlocked step comes out with two entries: the 2 stays and the 9 is dropped. The locked
  // step 3 keeps its three.
  EXPECT_EQ(lane("pitch").next[1].size(), 2u);
  EXPECT_EQ(lane("pitch").next[1][1], 2);
  EXPECT_EQ(lane("pitch").next[3], json::array({3, 2, 9}));  // locked
  slot["lock"] = json::array();
  slot["gate"][3] = 5;
  EXPECT_EQ(run(sound, 0.1, 0.0)[0].next[3], json(3u));  // an unlocked gate above 3 comes down to 3
  // The lengths and locks may also be kept per lane, as the Pattern document writes them.
  slot["len"] = json{{"gate", 2}};
  // Two steps play and step 1 is locked, so step 0 is the only gate that can move. With a chance
  // of 1 it does, which is why the lane is listed first.
  slot["lock"] = json{{"gate", {1}}};
  slot["gate"] = json::array_t(32, 1u);
  const auto per_lane = run(sound, 1.0, 1.0);
  ASSERT_EQ(per_lane[0].lane, "gate");
  EXPECT_EQ(per_lane[0].next[1], json(1u));
  for (std::size_t i = 2; i < 32; ++i) EXPECT_EQ(per_lane[0].next[i], json(1u));

  // Zero and negative lengths play one step. A length that is not whole or not a number counts as
  // absent and gives 16.
  const std::pair<json, int> lengths[] = {{json(0), 1}, {json(-3), 1}, {json(7.5), 16}, {json("8"), 16}};
  for (const auto& [len, played] : lengths) {
    slot["len"] = len;
    slot["lock"] = json::array();
    // A lane filled with one known value makes each change countable.
    slot["ratchet"] = json::array_t(32, 4u);
    const auto result = run(sound, 1.0, 0.0);
    const auto ratchet = std::find_if(result.begin(), result.end(), [](const cmd::StepLaneChange& c) { return c.lane == "ratchet"; });
    ASSERT_NE(ratchet, result.end());
    int moved = 0;
    for (const json& step : ratchet->next) moved += step != json(4u) ? 1 : 0;
    // An upper bound is used because a draw may land on 4 again and leave that step as it was.
    EXPECT_LE(moved, played) << len.dump();
    // The first step after the played ones must be unchanged; for a length of 0 that is index 1.
    EXPECT_EQ(ratchet->next[static_cast<std::size_t>(played)], json(4u)) << len.dump();
  }
  // The slot in use: 2.6 is slot 3, 0 is slot 1, 11 is slot 8.
  const std::pair<double, int> slots[] = {{2.6, 3}, {0.0, 1}, {11.0, 8}};
  for (const auto& [value, expected] : slots) {
    std::vector<double> v = values;
    // The slot is changed in the list of values and not in the Sound, because this is where the
    // step randomiser reads it from.
    v[sound_static_index_lookup("a.pat.slot").index] = value;
    RandStream stream = RandStream::randomiser(0, 0);
    EXPECT_EQ(cmd::randomise_pattern_steps(sound, 'a', v, 1.0, 0.0, stream).front().slot, expected);
  }
}

TEST(RandApply, PatternScopeWritesStepRowsThatPlayBack) {
  SoundRecord sound = rich_sound();
  // Slot 3 is in use while the Sound stores a single slot, so the list has to grow to three. The
  // row keeps the earlier count of 1, from which undo can cut it back.
  sound.params["a.pat.slot"] = 3.0;
  const Played played = expect_round_trip(sound, "rand.apply", {{"scope", "pattern"}, {"layer", "a"}, {"amount", "explore"}});
  EXPECT_EQ(played.row["steps_meta"], json::array({json{{"owner", "a.pat"}, {"slots_before", 1u}}}));
  EXPECT_EQ(played.row["steps_absent"], false);
  EXPECT_EQ(played.after.ext.at("steps").at("a.pat").at("slots").size(), 3u);
  EXPECT_EQ(played.row["candidates"].get<std::size_t>() >= 8, true);
  SoundRecord bare = sound;
  bare.ext.erase("steps");
  const Played fresh = expect_round_trip(bare, "rand.apply", {{"scope", "pattern"}, {"layer", "a"}, {"amount", "wild"}});
  EXPECT_EQ(fresh.row["steps_absent"], true);
  // Null marks an owner that had no slots at all, which is different from a count of 0. Together
  // with steps_absent it lets undo remove the whole member.
  EXPECT_EQ(fresh.row["steps_meta"][0]["slots_before"], nullptr);
}

TEST(XyDice, RefusesAndPlacesRoutesReproducibly) {
  SoundRecord sound = rich_sound();
  // The same limits hold here as for rand.apply: negative, fractional and too large numbers are
  // refused, and so is a boolean press.
  const Refusal cases[] = {
      {"xy.dice", {{"seed", -1}}, kInvalid, kInvalidCode, "seed is a whole number from 0 to 4294967295"},
      {"xy.dice", {{"seed", 4294967296}}, kInvalid, kInvalidCode, "seed is a whole number from 0 to 4294967295"},
      {"xy.dice", {{"seed", 2.5}}, kInvalid, kInvalidCode, "seed is a whole number from 0 to 4294967295"},
      {"xy.dice", {{"press", true}}, kInvalid, kInvalidCode, "press is a whole number from 0 to 4294967295"},
  };
  for (const Refusal& c : cases) expect_refusal(sound, c.command, c.params, c.kind, c.code, c.message);
  SoundRecord morph = sound;
  // The mode switches at the halfway point: 0.5 counts as Morph and hides Dice, while 0.49 still
  // plays.
  morph.params["xy.mode"] = 0.5;
  expect_refusal(morph, "xy.dice", json::object(), "wrong-kind", -32020, "Dice is hidden in Morph mode");
  morph.params["xy.mode"] = 0.49;
  expect_round_trip(morph, "xy.dice", json::object());
  SoundRecord locked = sound;
  locked.ext["locks"] = json{{"routes", true}};
  expect_refusal(locked, "xy.dice", json::object(), kNotFound, kNotFoundCode, "Dice: the Routes Lock keeps all 64 routes, so Dice changes none");
  SoundRecord full = sound;
  json routes = json::array();
  // No slot is free and none holds an XY route, so there is nothing that Dice may replace. This is
  // a limit, unlike the not-found cases around it.
  for (int slot = 1; slot <= 64; ++slot) routes.push_back(json{{"slot", slot}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}});
  full.ext["routes"] = routes;
  expect_refusal(full, "xy.dice", json::object(), "limit", -32021,
                 "Dice: no slot free (all 64 routes are used and none is an XY route to replace)");
  SoundRecord nothing = sound;
  json all_keys = json::array();
  // Locking each key in the table leaves no destination, which has a message of its own, apart
  // from the one for full slots.
  for (const HelvixParamRow& r : helvix_param_table().rows()) all_keys.push_back(r.key);
  nothing.ext["locks"] = json{{"keys", all_keys}};
  expect_refusal(nothing, "xy.dice", json::object(), kNotFound, kNotFoundCode,
                 "Dice: no section in use can take a route (every control there is locked or never routed)");

  // One candidate left: exactly one route, whatever the count draw.
  all_keys.erase(std::find(all_keys.begin(), all_keys.end(), json("a.f1.res")));
  nothing.ext["locks"] = json{{"keys", all_keys}};
  const Played single = expect_round_trip(nothing, "xy.dice", {{"seed", 1}});
  // Seed 1 draws a count of 4, as the stream test shows, but one destination can take only one
  // route.
  EXPECT_EQ(single.row["count"], 1u);
  EXPECT_EQ(single.label, "Dice · 1 route");

  // Seed 0: two routes; the three XY routes that are not locked go (their depths to 0).
  SoundRecord xy = sound;
  // Slots 1, 2 and 9 hold XY routes that may go, slot 4 leads to a locked control and slot 10 is
  // not an XY route. Five routes less three plus the two new ones leaves four.
  xy.ext["routes"] = json::array({json{{"slot", 1}, {"src", "xy.x"}, {"dst", "a.f1.cut"}}, json{{"slot", 2}, {"src", "xy.y"}, {"dst", "a.f1.res"}},
                                  json{{"slot", 4}, {"src", "xy.y"}, {"dst", "a.f2.cut"}}, json{{"slot", 9}, {"src", "xy.x"}, {"dst", "b.f1.res"}},
                                  json{{"slot", 10}, {"src", "lfo.1"}, {"dst", "b.f1.cut"}}});
  // Slot 9 is emptied and not filled again, since the new routes take slots 1 and 2. Its depth has
  // to be cleared along with the route.
  xy.params["mod.9.amount"] = 0.7;
  xy.ext["seed"] = 0u;
  // An empty vector becomes a JSON array, which is not an object, so the seed comes from the
  // Sound.
  const Played diced = expect_round_trip(xy, "xy.dice", std::vector<int>{});
  EXPECT_EQ(diced.row["seed"], 0u);
  EXPECT_EQ(diced.row["count"], 2u);
  EXPECT_EQ(diced.row["replaced"], 3u);
  const json& after = diced.after.ext.at("routes");
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0]["slot"], 1u);  // the freed slots, lowest first
  EXPECT_EQ(after[1]["slot"], 2u);
  EXPECT_EQ(after[2]["dst"], "a.f2.cut");  // its destination is locked: it stays
  EXPECT_EQ(diced.after.params.at("mod.9.amount"), 0.0);
  EXPECT_EQ(diced.label, "Dice · 2 routes");
  for (const json& r : {after[0], after[1]}) {
    const double depth = diced.after.params.at("mod." + std::to_string(r["slot"].get<int>()) + ".amount");
    // The magnitude runs from 0.15 to below 0.6 with either sign, the same range that the stream
    // test works out.
    EXPECT_TRUE((depth >= 0.15 && depth < 0.6) || (depth <= -0.15 && depth > -0.6)) << depth;
    const HelvixParamRow& target = row(r["dst"].get<std::string>().c_str());
    // A control whose range crosses zero gets a two-sided route, and one that starts or ends at
    // zero gets a one-sided route.
    EXPECT_EQ(r["pol"], target.min < 0 && target.max > 0 ? "bi" : "uni");
    EXPECT_EQ(r["curve"], "linear");
  }
  // The same Sound, seed and press give the same row; parameters that are no object dice with
  // the Sound's seed.
  EXPECT_EQ(*find_sound_command("xy.dice")->apply(xy, {{"seed", 0}, {"press", nullptr}}, table()), diced.row);
  const SoundCommand* dice = find_sound_command("xy.dice");
  // A negative or missing count reads as 0, and only 1 takes the singular.
  const std::pair<json, std::string_view> texts[] = {{json{{"count", 1}}, "Dice · 1 route"}, {json{{"count", 0}}, "Dice · 0 routes"},
                                                     {json{{"count", -4}}, "Dice · 0 routes"}, {json::object(), "Dice · 0 routes"}};
  for (const auto& [r, text] : texts) EXPECT_EQ(dice->describe(r, table()), text);

  // Every slot used, three of them by unlocked XY routes: at most three routes, into those slots.
  SoundRecord crowded = full;
  // Slots count from 1 and the array from 0, hence the subtraction. Seed 1 would draw four routes,
  // but only these three slots can be reused.
  for (int slot : {5, 20, 64}) crowded.ext["routes"][slot - 1]["src"] = "xy.x";
  const Played three = expect_round_trip(crowded, "xy.dice", {{"seed", 1}});
  EXPECT_LE(three.row["count"].get<int>(), 3);
  EXPECT_EQ(three.row["replaced"], 3u);
}

TEST(RandomiseNumber, SignedFeedbackStaysWithinThreeQuartersOfItsSpan) {
  // phas1.fb runs -0.95..0.95: the hot rule keeps a new value within +-0.7125.
  const HelvixParamRow* row = helvix_param_table().find("phas1.fb");
  ASSERT_NE(row, nullptr);
  // Makes sure the control still reaches below zero. Without that the cases below would no longer
  // test a signed range.
  ASSERT_LT(row->min, 0.0);
  // A draw of 0 goes to the lower end of the reduced span, 0.75 x -0.95 = -0.7125, and a draw of 1
  // to the upper end.
  EXPECT_DOUBLE_EQ(cmd::randomise_number(*row, 0.0, 1.0, 0.0, 0.5), -0.7125);
  EXPECT_DOUBLE_EQ(cmd::randomise_number(*row, 0.0, 1.0, 1.0, 0.5), 0.7125);
  // Depth 0.5 stops halfway between the start 0 and the target 0.7125. In the next case the target
  // is the middle, 0, so the start 0.95 moves halfway down to 0.475.
  EXPECT_DOUBLE_EQ(cmd::randomise_number(*row, 0.0, 0.5, 1.0, 0.5), 0.35625);
  EXPECT_DOUBLE_EQ(cmd::randomise_number(*row, 0.95, 0.5, 0.5, 0.5), 0.475);
  // Steps of 0.125 are exact in binary, so the loop reaches 1.0 and covers both ends. Two of the
  // starting values lie outside the limit, but the results may not.
  for (double u = 0.0; u <= 1.0; u += 0.125)
    for (double v : {-0.95, 0.3, 0.95}) EXPECT_LE(std::fabs(cmd::randomise_number(*row, v, 1.0, u, 0.5)), 0.7125);
}

}  // namespace
}  // namespace vesk::helvix
