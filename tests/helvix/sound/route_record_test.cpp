/*
 * Follows one modulation route from JSON to a Route, through the check of its ends, and back to
 * text. read_route decides whether the form can be read at all; check_route_ends then looks at the
 * route against the table, and may adjust it with a note or refuse it. Cases start from one small
 * route and change a member at a time. Writing is compared as exact text and also by reading it
 * back, since floats must survive the trip unchanged.
 */
#include "helvix/sound/route_record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "base/json_writer.h"
#include "comma_locale.h"
#include "helvix/params/param_table.h"

namespace vesk::helvix {
namespace {

using nlohmann::json;

// The slot is the float 3.0 on purpose, as a float without a fraction has to read as a slot
// number.
json base_route() { return json{{"slot", 3.0}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}}; }

// Takes the route by value and returns the altered copy, so cases do not affect one another. An
// existing key is replaced and a missing one is added.
json with(json route, const char* key, json value) {
  route[key] = std::move(value);
  return route;
}

TEST(RouteRecord, ReadsMinimalRouteWithDefaults) {
  const auto route = read_route(base_route());
  ASSERT_TRUE(route);
  EXPECT_EQ(route->slot, 3);
  EXPECT_EQ(route->curve, route_curve::kLinear);
  EXPECT_FALSE(route->bipolar);
  EXPECT_FALSE(route->morph);
  EXPECT_EQ(route->via_amount, 1.0f);
  LoadNotes notes;
  const auto checked = check_route_ends(*route, helvix_param_table(), notes);
  ASSERT_TRUE(checked);
  // A route with nothing to correct comes back equal and leaves no note.
  EXPECT_EQ(*checked, *route);
  EXPECT_TRUE(notes.empty());
}

TEST(RouteRecord, FormsThatReadAndFail) {
  struct Case {
    json route;
    bool reads;
  };
  // A pol or curve of the wrong type falls back to its default, while an unknown text refuses the
  // route. A null via or viaAmt reads like a missing one. Out-of-range smooth values still read
  // here, because the later check clamps them.
  const Case cases[] = {
      {with(base_route(), "pol", 1), true},          {with(base_route(), "pol", nullptr), true},
      {with(base_route(), "pol", "BI"), false},      {with(base_route(), "curve", 7), true},
      {with(base_route(), "curve", "Linear"), false}, {with(base_route(), "smooth", json::array({0.5})), false},
      {with(base_route(), "smooth", json::array({3, -1})), true}, {with(base_route(), "via", 5), false},
      {with(base_route(), "via", nullptr), true},    {with(base_route(), "viaAmt", nullptr), true},
      {with(base_route(), "slot", 5.5), false},      {with(base_route(), "slot", "5"), false},
      {with(base_route(), "slot", 0), false},        {with(base_route(), "slot", 65), false},
      {with(base_route(), "mute", 1), false},        {with(base_route(), "mode", "mix"), false},
      {json::array(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_route(c.route).has_value(), c.reads) << c.route.dump();
  EXPECT_EQ(read_route(with(base_route(), "curve", 7))->curve, route_curve::kLinear);
}

TEST(RouteRecord, EndsCheckClampsAndRefuses) {
  const HelvixParamTable& table = helvix_param_table();
  LoadNotes notes;
  auto clamped = check_route_ends(*read_route(with(base_route(), "smooth", json::array({3, -1}))), table, notes);
  ASSERT_TRUE(clamped);
  EXPECT_EQ(clamped->smooth_rise, 2.0f);
  EXPECT_EQ(clamped->smooth_fall, 0.0f);
  // Both smooth values were clamped, 3 to 2 and -1 to 0, yet the route gets a single note.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "route 3");
  notes.clear();
  EXPECT_EQ(check_route_ends(*read_route(with(base_route(), "viaAmt", 2)), table, notes)->via_amount, 1.0f);
  EXPECT_EQ(notes.size(), 1u);

  // Morph mode without a second source is refused, while a second source without morph mode is
  // dropped and the route kept.
  EXPECT_FALSE(check_route_ends(*read_route(with(base_route(), "mode", "morph")), table, notes));
  auto add_with_b = check_route_ends(*read_route(with(base_route(), "srcB", "lfo.2")), table, notes);
  ASSERT_TRUE(add_with_b);
  EXPECT_FALSE(add_with_b->src_b);
  EXPECT_FALSE(check_route_ends(*read_route(with(base_route(), "src", "lfo.9")), table, notes));
  EXPECT_FALSE(check_route_ends(*read_route(with(base_route(), "via", "nope")), table, notes));
}

TEST(RouteRecord, DestinationCheck) {
  const HelvixParamTable& table = helvix_param_table();
  // The result carries the error, so an empty one means the destination is accepted.
  EXPECT_FALSE(check_route_destination("a.f1.cut", table));
  EXPECT_FALSE(check_route_destination("lfo.3.pt2y", table));
  const auto structural = check_route_destination("vox.mode", table);
  ASSERT_TRUE(structural);
  EXPECT_EQ(structural->kind, "not-a-destination");
  EXPECT_EQ(structural->message, "vox.mode cannot be modulated (a structural or set-up control)");
  const auto unknown = check_route_destination("no.such", table);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind, "unknown-destination");
  EXPECT_EQ(unknown->message, "no.such is not a control or a drawn point");
}

TEST(RouteRecord, WritesAndReadsBack) {
  json full = base_route();
  full["srcB"] = "lfo.2";
  full["mode"] = "morph";
  full["smooth"] = json::array({0.1, 1});
  full["curve"] = "drawn";
  LoadNotes notes;
  const auto route = check_route_ends(*read_route(full), helvix_param_table(), notes);
  ASSERT_TRUE(route);
  const json written = route_to_json(*route);
  // Defaults are written out too, such as mute and a null via. The float 0.1f appears as 0.1 and
  // not as its longer double value, and a whole float appears without a fraction.
  EXPECT_EQ(write_compact(written),
            R"({"curve":"drawn","dst":"a.f1.cut","mode":"morph","mute":false,"pol":"uni","slot":3,"smooth":[0.1,1],"src":"lfo.1","srcB":"lfo.2","via":null,"viaAmt":1})");
  EXPECT_EQ(*read_route(written), *route);
  EXPECT_FALSE(route_to_json(*read_route(base_route())).contains("srcB"));
}

// Every float a route holds comes back from its written text as the same float.
TEST(RouteRecord, AFloatWhoseTextRoundsTwiceReadsBackAsItself) {
  Route route = *read_route(base_route());
  // The constant has 25 bits but its last one is zero, so it fits a float's 24-bit significand
  // exactly.
  const float hard = std::ldexp(float{0x15c87fa}, -84 - 24);  // "7.038531e-26", a step off when cast
  route.via_amount = hard;
  route.smooth_rise = hard;
  const auto back = read_route(json::parse(write_compact(route_to_json(route))));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->via_amount, hard);
  EXPECT_EQ(back->smooth_rise, hard);
  EXPECT_EQ(*back, route);
}

TEST(RouteRecord, F32JsonNumbers) {
  EXPECT_EQ(write_compact(f32_json_number(3.0f)), "3");
  EXPECT_EQ(write_compact(f32_json_number(-2.0f)), "-2");
  // Small whole floats are written as integers, but 1e7 keeps its fraction; infinity, which JSON
  // cannot hold, becomes 0.
  EXPECT_EQ(write_compact(f32_json_number(1e7f)), "10000000.0");
  EXPECT_EQ(write_compact(f32_json_number(0.5f)), "0.5");
  EXPECT_EQ(write_compact(f32_json_number(0.1f)), "0.1");
  EXPECT_EQ(write_compact(f32_json_number(INFINITY)), "0");
  // A host's locale with a decimal comma changes no number (its strtod read "0.5" as 0).
  test::CommaLocale comma;
  // Without a comma locale to switch to, the lines below would repeat the checks above, so the
  // test ends here.
  if (!comma.active()) return;
  EXPECT_EQ(write_compact(f32_json_number(0.5f)), "0.5");
  EXPECT_EQ(write_compact(f32_json_number(-0.1f)), "-0.1");
}

}  // namespace
}  // namespace vesk::helvix
