/*
 * Feeds each member check values at and just past its limits and compares the sentence it returns.
 * Checks that return a CheckResult are empty on success, and message_of turns that into "ok"; the
 * seed and scale checks instead return the parsed value and hand their sentence out through a
 * pointer. The exact wording matters, and so does which fault is named when a value holds several.
 * The repair of meta is tested apart from its check, because it changes the value in place and
 * adds notes where the check would refuse.
 */
#include "helvix/sound/sound_checks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helvix/params/param_table.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix {
namespace {

using nlohmann::json;

// Copies one step 32 times, the length a lane must have, so a case can spoil a single step and
// leave the rest valid.
json lane(const json& step) { return json::array_t(32, step); }

// An empty CheckResult means the value passed, so a case can expect "ok" in the same table as the
// refusals.
std::string message_of(const CheckResult& r) { return r ? *r : std::string("ok"); }

TEST(SoundChecks, PatternLanesAndSlots) {
  // Removing one of 32 steps leaves 31, the count the message has to quote.
  json short_gate = lane(1);
  short_gate.erase(short_gate.begin());
  json bad_vel = lane(100);
  bad_vel[0] = 128;
  json bad_last = lane(1);
  bad_last[31] = 9;
  // The slot with both a bad vel and a short gate reports the gate, since members are visited in
  // key order and the first fault ends the check. Steps are counted from 1 in messages, so index
  // 31 is step 32.
  const std::pair<json, std::string> slot_cases[] = {
      {json{{"gate", short_gate}}, "gate holds 32 steps, not 31"},
      {json{{"gate", json::object()}}, "gate is a list of 32 steps"},
      {json{{"velocity", lane(1)}}, "velocity is not a Pattern lane"},
      {json{{"vel", bad_vel}}, "vel step 1 is out of range"},
      {json{{"gate", bad_last}}, "gate step 32 is out of range"},
      {json{{"vel", bad_vel}, {"gate", short_gate}}, "gate holds 32 steps, not 31"},
      {json{{"pitch", lane(json::array({3.5, 0}))}}, "ok"},
      {json{{"pitch", lane(json::array({-12, 1}))}}, "ok"},
      {json{{"pitch", lane(json::array({12.5, 0}))}}, "pitch step 1 is out of range"},
      {json{{"pitch", lane(json::array({3, 2}))}}, "pitch step 1 is out of range"},
      {json{{"pitch", lane(3)}}, "pitch step 1 is out of range"},
      {json{{"dur", lane(0.05)}}, "ok"},
      {json{{"dur", lane(0.049)}}, "dur step 1 is out of range"},
      {json{{"octave", lane(-2)}}, "ok"},
      {json{{"octave", lane(-3)}}, "octave step 1 is out of range"},
      {json{{"ratchet", lane(0)}}, "ratchet step 1 is out of range"},
      {json{{"len", json{{"gate", 33}}}}, "len gate is 1 to 32"},
      {json{{"len", 3}}, "len is an object of lane lengths"},
      {json{{"lock", json{{"vel", json::array({0, 32})}}}}, "lock vel lists step indices 0 to 31"},
      {json{{"dice", json{{"mod", 1.5}}}}, "dice mod is 0 to 1"},
      {json::object(), "ok"},
      {json::array(), "a Pattern slot is an object"},
  };
  for (const auto& [slot, expected] : slot_cases) EXPECT_EQ(message_of(check_pattern_slot(slot)), expected) << slot.dump();

  EXPECT_EQ(message_of(check_pattern(json{{"slots", json::array_t(9, json::object())}})), "a Pattern holds at most 8 slots");
  // The extra member is named even though slots itself is present and valid.
  EXPECT_EQ(message_of(check_pattern(json{{"slots", json::array()}, {"x", 1}})), "a Pattern holds slots and nothing else");
  EXPECT_EQ(message_of(check_pattern(json::object())), "a Pattern holds slots");
  EXPECT_EQ(message_of(check_pattern(json{{"slots", json::array()}})), "ok");
  EXPECT_EQ(message_of(check_pattern(5)), "a Pattern is an object with slots");
}

TEST(SoundChecks, SeedAndScale) {
  // The float 12.0 passes because it has no fraction; 1000000 is the first value past the range.
  for (const json& ok : {json(0), json(999999), json(12.0)}) EXPECT_TRUE(check_seed(ok)) << ok.dump();
  for (const json& bad : {json(1000000), json(-1), json(2.5)}) {
    std::string message;
    EXPECT_FALSE(check_seed(bad, &message));
    EXPECT_EQ(message, "the Seed is a whole number from 0 to 999999");
  }
  const auto flags = check_scale(json::array({0, 4, 7}));
  // The result holds one flag per semitone, so notes 0, 4 and 7 set three of twelve.
  ASSERT_TRUE(flags);
  EXPECT_TRUE((*flags)[4]);
  EXPECT_FALSE((*flags)[5]);
  std::string message;
  EXPECT_FALSE(check_scale(json::array({0, 0}), &message));
  EXPECT_EQ(message, "a scale is distinct semitones from 0 to 11");
  EXPECT_FALSE(check_scale(json::array({12}), &message));
  EXPECT_EQ(message, "a scale is distinct semitones from 0 to 11");
  // Thirteen zeros break both the count and the distinct rule, and the count is reported because
  // it is tested first.
  EXPECT_FALSE(check_scale(json::array_t(13, 0), &message));
  EXPECT_EQ(message, "a scale holds at most 12 notes");
  EXPECT_TRUE(check_scale(json::array()));
}

TEST(SoundChecks, Tuning) {
  std::string name64;
  for (int i = 0; i < 64; ++i) name64 += "\xc3\xa9";  // 64 characters, 128 bytes
  // The name limit counts characters and not bytes, so 64 two-byte letters pass at 128 bytes.
  // EXPECT_FALSE here means no complaint.
  EXPECT_FALSE(check_tuning(json{{"name", name64}, {"tun", "x"}}));
  EXPECT_EQ(message_of(check_tuning(json{{"name", name64 + "e"}, {"tun", "x"}})), "a tuning has a name of up to 64 characters");
  EXPECT_EQ(message_of(check_tuning(json{{"name", "n"}, {"scl", "x"}})), "a tuning is {name, scl, kbm} or {name, tun}");
  // A null scl beside a text tun is still refused, so null does not count as leaving the member
  // out.
  EXPECT_EQ(message_of(check_tuning(json{{"name", "n"}, {"tun", "x"}, {"scl", nullptr}})), "a tuning is {name, scl, kbm} or {name, tun}");
  EXPECT_FALSE(check_tuning(json{{"name", "n"}, {"scl", std::string(8192, 'a')}, {"kbm", std::string(8192, 'b')}}));
  // The limit is on the sum of the texts: 8192 + 8192 is exactly 16384 and passes, one byte more
  // fails. Both sizes round to 16.0 KB, which is why the message shows the same figure twice.
  // 17000 / 1024 gives 16.6.
  EXPECT_EQ(message_of(check_tuning(json{{"name", "n"}, {"scl", std::string(8192, 'a')}, {"kbm", std::string(8193, 'b')}})),
            "a tuning file is at most 16.0 KB (this one is 16.0 KB)");
  EXPECT_EQ(message_of(check_tuning(json{{"name", "n"}, {"tun", std::string(17000, 'a')}})),
            "a tuning file is at most 16.0 KB (this one is 16.6 KB)");
  EXPECT_EQ(message_of(check_tuning(json{{"name", "n"}, {"x", "y"}})), "a tuning holds name, scl, kbm or tun");
}

TEST(SoundChecks, EnvelopesCurvesSpectra) {
  // The second stage has a bend c that is a text; the check passes it, because the bend's range is
  // tested on numbers.
  const json st = json::array({json{{"t", 0.1}, {"l", 1}}, json{{"t", 1}, {"l", 0.5}, {"c", "x"}}, json{{"t", 2}, {"l", 0}}});
  // Three stages have indices 0 to 2, so a peak of 3 names none of them.
  EXPECT_EQ(message_of(check_envelope(json{{"st", st}, {"pk", 3}})), "pk names no stage");
  EXPECT_EQ(message_of(check_envelope(json{{"st", st}, {"pk", 1}, {"sus", 1}})), "ok");
  EXPECT_EQ(message_of(check_envelope(json{{"st", st}, {"pk", 0}, {"loop", json::array({1, 1})}})), "loop is [i, j] with i before j");
  EXPECT_EQ(message_of(check_envelope(json{{"st", st}, {"pk", 0}, {"loop", json::array({2, 1})}})), "loop is [i, j] with i before j");
  EXPECT_EQ(message_of(check_envelope(json{{"st", st}, {"pk", 0}, {"loop", nullptr}})), "ok");
  EXPECT_EQ(message_of(check_envelope(json{{"st", json::array({json{{"t", 61}, {"l", 0}}})}, {"pk", 0}})),
            "stage 1 is out of range (t 0-60 s, l 0-1, c -1 to 1)");
  EXPECT_EQ(message_of(check_envelope(json{{"st", json::array({json::object()})}, {"pk", 0}})), "a stage needs a time t");

  const json same_x = json{{"pts", json::array({json::array({0, 0}), json::array({0.5, 0.2}), json::array({0.5, 0.8})})}};
  const json at_one = json{{"pts", json::array({json::array({0, 0}), json::array({1, 0.2})})}};
  // An LFO curve needs strictly rising x below 1, so both inputs fail here. A route curve accepts
  // them, as equal x values make a step and x may reach 1.
  EXPECT_EQ(message_of(check_curve(drawn_kind::kLfo, same_x)), "point 3 does not follow the one before");
  EXPECT_EQ(message_of(check_curve(drawn_kind::kLfo, at_one)), "point 2 has x outside the curve");
  EXPECT_EQ(message_of(check_curve(drawn_kind::kRoute, same_x)), "ok");
  EXPECT_EQ(message_of(check_curve(drawn_kind::kRoute, at_one)), "ok");
  const json low_y = json{{"pts", json::array({json::array({0, -0.5}), json::array({1, 0})})}};
  // Shape curves reach down to -1, filter curves stop at 0.
  EXPECT_EQ(message_of(check_curve(drawn_kind::kShape, low_y)), "ok");
  EXPECT_EQ(message_of(check_curve(drawn_kind::kFilter, low_y)), "point 1 has y outside 0 to 1");
  EXPECT_EQ(message_of(check_curve(drawn_kind::kFilter, json{{"pts", json::array({json::array({0, 0})})}})),
            "a curve holds 2 to 64 points, not 1");
  EXPECT_EQ(message_of(check_spectrum(json{{"a", json::array()}})), "a spectrum holds 1 to 512 partials, not 0");
  EXPECT_EQ(message_of(check_spectrum(json{{"a", json::array({0.5, 2})}})), "a partial level is 0 to 1");
}

TEST(SoundChecks, MetaTipsMacros) {
  EXPECT_EQ(message_of(check_meta(json{{"description", nullptr}})), "ok");
  EXPECT_EQ(message_of(check_meta(json{{"tips", nullptr}})), "tips is a list");
  // Bars must be stored as an unsigned integer, so 4.0 is refused where other members accept a
  // whole float.
  EXPECT_EQ(message_of(check_meta(json{{"clip", json{{"bars", 4.0}, {"notes", json::array()}}}})), "a clip is 1 to 8 bars");
  EXPECT_EQ(message_of(check_meta(json{{"clip", json{{"bars", 4u}}}})), "a clip lists notes");
  EXPECT_EQ(message_of(check_meta(json{{"usage", std::string(141, 'u')}})), "usage is text of at most 140 characters");
  for (const json& bad : {json("   "), json(""), json(std::string(17, 'm'))})
    EXPECT_EQ(message_of(check_macros(bad)), "a Macro name is 1 to 16 characters");
  EXPECT_EQ(message_of(check_macros(json(std::string(16, 'm')))), "ok");

  const json tip = json{{"key", "a.f1.cut"}, {"lo", 1}, {"hi", 2}, {"note", "n"}};
  json meta = json{{"tips", json::array_t(8, tip)}, {"author", std::string(130, 'a')}};
  LoadNotes notes;
  // Eight tips are cut to six and 130 letters to 128, with one note for each change; the author's
  // note comes before that of the tips.
  check_meta_parts(meta, notes);
  EXPECT_EQ(meta["tips"].size(), 6u);
  EXPECT_EQ(meta["author"].get<std::string>().size(), 128u);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].text, "meta.author");
  EXPECT_EQ(notes[1].text, "meta.tips");
  // A category is cut to 64 characters (not bytes) with its own note.
  json category = json{{"category", std::string(60, 'c') + "\u00e9\u00e9\u00e9\u00e9\u00e9"}};  // 65
  notes.clear();
  check_meta_parts(category, notes);
  EXPECT_EQ(category["category"].get<std::string>(), std::string(60, 'c') + "\u00e9\u00e9\u00e9\u00e9");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "meta.category");

  // Two of the seven entries are malformed and are dropped without a note. The five that stay are
  // within the limit of six, so nothing is cut and the notes stay empty.
  json five = json{{"tips", json::array({tip, tip, json{{"key", "x"}}, tip, tip, 3, tip})}};
  notes.clear();
  check_meta_parts(five, notes);
  EXPECT_EQ(five["tips"].size(), 5u);
  EXPECT_TRUE(notes.empty());
}

TEST(SoundChecks, ParameterNumbers) {
  const HelvixParamTable& table = helvix_param_table();
  // Takes the index without looking at whether the key was found, so the keys used below must
  // exist in the table.
  const auto row = [&](const char* key) { return table.index_of(key).index; };
  EXPECT_EQ(message_of(sound_check_number(table, row("a.sub.on"), 0.5)), "a.sub.on is a switch: 0 or 1, not 0.5");
  EXPECT_EQ(message_of(sound_check_number(table, row("out.bounce"), 2)), "out.bounce is a choice of 2 values: 2 is not one of them");
  EXPECT_EQ(message_of(sound_check_number(table, row("out.bounce"), 1.0)), "ok");
  EXPECT_EQ(message_of(sound_check_number(table, row("a.f1.cut"), 10)), "a.f1.cut: 10 is outside 20 to 20000");
  // NAN needs its own test ahead of the range, since it compares false with both bounds.
  EXPECT_EQ(message_of(sound_check_number(table, row("a.f1.cut"), NAN)), "a.f1.cut: NaN is not a number");
}

}  // namespace
}  // namespace vesk::helvix
