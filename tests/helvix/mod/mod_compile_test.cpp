/*
 * Checks what the compiler makes of a list of routes: the error it reports first, or a plan whose
 * steps are ordered so that values exist before they are read. Tests compile routes with optional
 * drawn curves, then inspect the plan's fields or flatten its order into node numbers. Feedback
 * loops need a route cut before they can be ordered. Further tests cover curve data: point lists
 * and envelopes brought into range, and JSON read into the typed form the compiler takes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fake_controls.h"
#include "helvix/mod/drawn_curves.h"
#include "helvix/mod/mod_plan.h"
#include "helvix/params/param_table.h"
#include "mod_test_util.h"

namespace vesk::helvix {
namespace {

using test::compile_error;
using test::compile_ok;
using test::route;

// Flattens the steps into one number space: sources keep their ids 0 to 54, routes follow from 55,
// and destinations come after the last route. With one route, destination 0 is therefore node 56.
std::vector<int> order_nodes(const ModPlan& plan) {
  std::vector<int> nodes;
  const int routes = static_cast<int>(plan.routes.size());
  for (const PlanStep& s : plan.order) {
    nodes.push_back(s.kind == PlanStep::Source ? s.index : s.kind == PlanStep::Route ? 55 + s.index
                                                                                     : 55 + routes + s.index);
  }
  return nodes;
}

// Where a step sits in the evaluation order, a smaller place meaning it runs earlier; -1 if the
// plan has no such step.
int place(const ModPlan& plan, std::uint8_t kind, std::uint8_t index) {
  for (std::size_t i = 0; i < plan.order.size(); ++i) {
    if (plan.order[i].kind == kind && plan.order[i].index == index) return static_cast<int>(i);
  }
  return -1;
}

TEST(ModCompile, NoRoutesGivesFineTuneDestinationsAndTheSourceOrder) {
  const auto plan = compile_ok({}, helvix_param_table());
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->routes.empty());
  // Six destinations exist even without a route, one for each fine-tune control, because the
  // motion vibrato writes through them.
  ASSERT_EQ(plan->destinations.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(plan->fine_dest[i], i);
    EXPECT_EQ(plan->destinations[i].built_in, 1);
  }
  std::vector<int> expected;
  for (int s = 0; s <= 17; ++s) expected.push_back(s);
  for (int s = 22; s <= 54; ++s) expected.push_back(s);
  // Sources 18 to 21 are the combiners, which read other sources and so come after them.
  for (int s = 18; s <= 21; ++s) expected.push_back(s);
  for (int d = 0; d < 6; ++d) expected.push_back(55 + d);
  EXPECT_EQ(order_nodes(*plan), expected);
  // Envelope slot 2 is env.1, as the two amp envelopes take slots 0 and 1. Undrawn, it has three
  // stages and sustains at stage 1.
  EXPECT_EQ(plan->envelopes[2].count, 3);
  EXPECT_EQ(plan->envelopes[2].sustain, 1);
  EXPECT_EQ(plan->param_dest.size(), helvix_param_table().count());
}

TEST(ModCompile, FailuresComeInTheirOrder) {
  // 33 of the 65 routes are active and slot 64 occurs twice, yet the error is the route count: it
  // includes muted routes and is checked before the slots.
  std::vector<Route> many;
  for (int i = 1; i <= 65; ++i) {
    many.push_back(route(i > 64 ? 64 : i, "lfo.1", "a.f1.cut"));
    many.back().mute = i % 2 == 0;
  }
  EXPECT_EQ(compile_error(many, helvix_param_table()).kind, ModCompileErrorKind::TooManyRoutes);

  // The unknown source in each route shows that slots are checked before names. Slot 0 is out of
  // range; in 3, 5, 3 the repeated 3 is reported.
  auto bad_slot = [](std::vector<int> slots) {
    std::vector<Route> routes;
    for (const int s : slots) routes.push_back(route(s, "nope", "a.f1.cut"));
    return compile_error(routes, helvix_param_table());
  };
  EXPECT_EQ(bad_slot({3, 0, 5}).slot, 0);
  EXPECT_EQ(bad_slot({3, 5, 3}).slot, 3);
  EXPECT_EQ(bad_slot({3, 5, 3}).kind, ModCompileErrorKind::BadSlot);

  Route muted = route(1, "lfo.1", "vox.mpe");
  // Muting does not spare a route from validation.
  muted.mute = true;
  EXPECT_EQ(compile_error({muted}, helvix_param_table()).kind, ModCompileErrorKind::NotModulatable);

  Route morph = route(1, "lfo.1", "a.f1.cut");
  morph.morph = true;
  ModCompileError e = compile_error({morph}, helvix_param_table());
  EXPECT_EQ(e.kind, ModCompileErrorKind::NoSuchSource);
  EXPECT_EQ(e.name, "");

  Route add = route(1, "lfo.1", "a.f1.cut");
  // Without a morph the second source is still looked up, then dropped from the compiled route.
  add.src_b = "lfo.9";
  EXPECT_EQ(compile_error({add}, helvix_param_table()).name, "lfo.9");
  add.src_b = "lfo.2";
  const auto plan = compile_ok({add}, helvix_param_table());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->routes[0].src_b, kNone8);

  Route order = route(1, "nope", "nowhere");
  // All three names are wrong: the source is reported first and, once that is valid, the via ahead
  // of the destination.
  order.via = "bad";
  EXPECT_EQ(compile_error({order}, helvix_param_table()).name, "nope");
  order.src = "lfo.1";
  EXPECT_EQ(compile_error({order}, helvix_param_table()).name, "bad");

  // Keys that miss by one detail: an envelope or LFO number too high, point 65 or 0, stage 33, a
  // leading zero, a missing or surplus last letter, points on an envelope or a route, stages on an
  // LFO.
  for (const char* dst : {"env.5.st1l", "lfo.9.pt1x", "lfo.1.pt65y", "a.aenv.st33t", "a.aenv.st01t", "env.1.st1",
                          "env.1.st1lx", "mod.3.pt2y", "lfo.1.st1t", "env.1.pt1x", "lfo.1.pt0x"}) {
    const ModCompileError err = compile_error({route(1, "lfo.1", dst)}, helvix_param_table());
    EXPECT_EQ(err.kind, ModCompileErrorKind::NoSuchDestination) << dst;
    EXPECT_EQ(err.name, dst);
  }
}

TEST(ModCompile, PointAndStageDestinations) {
  const auto plan = compile_ok({route(1, "lfo.1", "lfo.4.pt12y"), route(2, "lfo.1", "env.2.st3l"),
                                route(3, "lfo.1", "a.aenv.st1t")},
                               helvix_param_table());
  ASSERT_TRUE(plan);
  // Keys count from one and the plan from zero: lfo.4.pt12y is slot 3, item 11, coordinate 1 for
  // y. The owner is source 9, since the LFOs start at source 6.
  const PlanDestination& pt = plan->destinations[0];
  EXPECT_EQ(pt.kind, 1);
  EXPECT_EQ(pt.slot, 3);
  EXPECT_EQ(pt.item, 11);
  EXPECT_EQ(pt.coordinate, 1);
  EXPECT_EQ(pt.min, -1.0f);
  EXPECT_EQ(pt.owner_kind, 2);
  EXPECT_EQ(pt.owner, 9);
  // env.2 is slot 3 because the amp envelopes come first; l, the level, is coordinate 1.
  const PlanDestination& st = plan->destinations[1];
  EXPECT_EQ(st.kind, 2);
  EXPECT_EQ(st.slot, 3);
  EXPECT_EQ(st.item, 2);
  EXPECT_EQ(st.coordinate, 1);
  const PlanDestination& time = plan->destinations[2];
  EXPECT_EQ(time.slot, 0);
  EXPECT_EQ(time.taper, 3);
  EXPECT_EQ(time.span, std::log2(20000.0));
  EXPECT_EQ(plan->lfo_dests[3], std::vector<std::uint16_t>{0});
  EXPECT_EQ(plan->env_dests[3], std::vector<std::uint16_t>{1});
  EXPECT_EQ(plan->env_dests[0], std::vector<std::uint16_t>{2});
  // Each point destination comes before its owner in the order.
  EXPECT_LT(place(*plan, PlanStep::Destination, 0), place(*plan, PlanStep::Source, 9));
  EXPECT_LT(place(*plan, PlanStep::Destination, 1), place(*plan, PlanStep::Source, 3));
}

TEST(ModCompile, SharedDestinationsMutedRoutesAndMasks) {
  Route muted = route(7, "rnd.1", "a.f1.res");
  muted.mute = true;
  Route via = route(9, "mac.m1", "fxx.ret");
  via.via = "xy.x";
  via.via_amount = 3.0f;
  const auto plan = compile_ok({route(2, "lfo.1", "a.f1.cut"), muted, route(5, "env.1", "a.f1.cut"), via}, helvix_param_table());
  ASSERT_TRUE(plan);
  // The muted route counts as input but leaves no compiled route, destination, slot entry or
  // source bit.
  ASSERT_EQ(plan->routes.size(), 3u);
  EXPECT_EQ(plan->input_count, 4u);
  EXPECT_EQ(plan->route_count, 3u);
  EXPECT_EQ(plan->routes[0].destination, plan->routes[1].destination);
  EXPECT_EQ(plan->param_dest[helvix_param_table().index_of("a.f1.cut").index], plan->routes[0].destination);
  EXPECT_EQ(plan->param_dest[helvix_param_table().index_of("a.f1.res").index], kNone16);
  // The table is indexed by slot minus one: slot 7 is muted and has no route, slot 5 is the second
  // compiled one.
  EXPECT_EQ(plan->route_by_slot[6], kNone8);
  EXPECT_EQ(plan->route_by_slot[4], 1);
  // lfo.1, env.1, mac.m1 and xy.x: a via counts as a source.
  EXPECT_EQ(plan->used_sources, (1ULL << 6) | (1ULL << 2) | (1ULL << 24) | (1ULL << 32));
  EXPECT_EQ(plan->ramp_sources, (1ULL << 24) | (1ULL << 32));  // fxx.ret moves per sample
  EXPECT_EQ(plan->routes[2].via_amount, 1.0f);
  EXPECT_EQ(plan->routes[0].amount.index, helvix_param_table().index_of("mod.2.amount").index);
  EXPECT_EQ(plan->routes[0].src_is_generator, 1);
  EXPECT_EQ(plan->routes[1].src_is_generator, 0);
  // FNV-1a over slot, src, src_b, via, destination, curve, pol, mode.
  std::uint32_t h = 2166136261u;
  // Byte order matters to the hash, and 0xff stands for no second source and no via. Installing a
  // plan relies on these identities to decide whether a route's smoothing carries on.
  for (const std::uint8_t b : {2, 6, 0xff, 0xff, static_cast<int>(plan->routes[0].destination), 0, 0, 0}) {
    h = (h ^ b) * 16777619u;
  }
  EXPECT_EQ(plan->routes[0].identity, h);
  // A fine-tune control that a route moves keeps one destination.
  const auto fine = compile_ok({route(1, "lfo.1", "b.s2.fine")}, helvix_param_table());
  ASSERT_TRUE(fine);
  // The route's destination takes the place of the built-in one, so the total stays six instead of
  // seven. fine_dest[4] is b.s2.fine, the fifth fine-tune control.
  EXPECT_EQ(fine->destinations.size(), 6u);
  EXPECT_EQ(fine->fine_dest[4], 0);
  EXPECT_EQ(fine->destinations[0].built_in, 0);
}

TEST(ModCompile, FeedbackLoopIsCutAtTheRouteReadingTheFirstSource) {
  // The loop runs from lfo.1 through route 0 and lfo.2.rate to lfo.2, then through route 1 and
  // lfo.1.rate back to lfo.1. lfo.1 has the lower source id, so the route reading it is cut.
  const auto plan = compile_ok({route(4, "lfo.1", "lfo.2.rate"), route(9, "lfo.2", "lfo.1.rate")}, helvix_param_table());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->cut_slots, std::vector<std::uint8_t>{4});
  EXPECT_EQ(plan->routes[0].cut, 1);
  EXPECT_EQ(plan->routes[1].cut, 0);
  // The cut route runs before lfo.1, so it reads lfo.1 of the previous block; everything else
  // follows the edges.
  EXPECT_LT(place(*plan, PlanStep::Route, 0), place(*plan, PlanStep::Source, 6));
  EXPECT_LT(place(*plan, PlanStep::Route, 0), place(*plan, PlanStep::Destination, 0));
  EXPECT_LT(place(*plan, PlanStep::Destination, 0), place(*plan, PlanStep::Source, 7));
  EXPECT_LT(place(*plan, PlanStep::Source, 7), place(*plan, PlanStep::Route, 1));
  EXPECT_LT(place(*plan, PlanStep::Route, 1), place(*plan, PlanStep::Destination, 1));
  EXPECT_LT(place(*plan, PlanStep::Destination, 1), place(*plan, PlanStep::Source, 6));
  EXPECT_EQ(plan->order.size(), 55u + 2u + plan->destinations.size());
}

TEST(ModCompile, RouteOnItsOwnAmountIsCutAndHeldBackToTheEnd) {
  const auto plan = compile_ok({route(3, "mac.m2", "mod.3.amount")}, helvix_param_table());
  ASSERT_TRUE(plan);
  // Cutting frees the route from waiting for mac.m2, but its amount is its own destination, so
  // route and destination still wait for each other.
  EXPECT_EQ(plan->cut_slots, std::vector<std::uint8_t>{3});
  EXPECT_EQ(plan->destinations[0].owner_kind, 3);
  // Route node 55 and destination node 56 stay in a loop; mac.m2 (25) follows the route, and the
  // combiners follow mac.m2. They all come last, in index order.
  const std::vector<int> nodes = order_nodes(*plan);
  const std::vector<int> tail(nodes.end() - 7, nodes.end());
  EXPECT_EQ(tail, (std::vector<int>{18, 19, 20, 21, 25, 55, 56}));
}

TEST(ModCompile, PointListsNormalise) {
  const std::vector<ShapePoint> pts = {{0.2f, 0.1f, 0}, {0.5f, 0.2f, 0}, {0.5f, 0.3f, 0}, {0.1f, 0.4f, 0}};
  const auto lfo = shape_points_from_curve(pts, true);
  ASSERT_EQ(lfo.size(), 3u);
  EXPECT_EQ(lfo[0].x, 0.1f);
  EXPECT_EQ(lfo[1].x, 0.2f);
  EXPECT_EQ(lfo[2].x, 0.5f);
  EXPECT_EQ(lfo[2].y, 0.2f);  // the first of the two at 0.5
  // A transfer curve takes the same normal form: x strictly increasing, the first of equal x kept.
  const auto transfer = shape_points_from_curve(pts, false);
  ASSERT_EQ(transfer.size(), 3u);
  EXPECT_EQ(transfer[2].x, 0.5f);
  EXPECT_EQ(transfer[2].y, 0.2f);
  const auto run = shape_points_from_curve({{0.5f, 0.1f, 0}, {0.5f, 0.6f, 0}, {0.5f, 0.9f, 0}}, false);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0].y, 0.1f);
  const auto clamped =
      shape_points_from_curve({{2.0f, -3.0f, 9.0f}, {NAN, 0.5f, 0}, {0.3f, 0.5f, NAN}}, true);
  // The point with a NaN x is gone; the one at x 2 is held just below 1, its y and bend are
  // clamped to -1 and 1, and a NaN bend becomes 0.
  ASSERT_EQ(clamped.size(), 2u);
  EXPECT_EQ(clamped[1].x, 0.999999f);
  EXPECT_EQ(clamped[1].y, -1.0f);
  EXPECT_EQ(clamped[1].bend, 1.0f);
  EXPECT_EQ(clamped[0].bend, 0.0f);
  std::vector<ShapePoint> many;
  for (int i = 0; i < 80; ++i) many.push_back({i / 80.0f, 0.5f, 0});
  EXPECT_EQ(shape_points_from_curve(many, false).size(), 64u);
}

TEST(ModCompile, PointsSharingAnXOfARouteCurveCompileToTheFirst) {
  Route r = route(5, "mac.m1", "a.f1.res");
  r.curve = 7;
  ModCurves curves;
  // Keeping (0.5, 0.2) makes the value at 0.75 halfway from 0.2 to 1.0, which is 0.6; keeping
  // (0.5, 0.8) would give 0.9. A route's curve is found under its slot, here mod.5.
  curves.drawn["mod.5"] = {{0.0f, 0.0f, 0}, {0.5f, 0.2f, 0}, {0.5f, 0.8f, 0}, {1.0f, 1.0f, 0}};
  curves.drawn["cmb.1"] = {{0.0f, 0.0f, 0}, {0.5f, 0.0f, 0}, {0.5f, 1.0f, 0}, {1.0f, 1.0f, 0}};
  const auto plan = compile_ok({r}, helvix_param_table(), curves);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->routes[0].drawn, 0);
  const auto& pts = plan->drawn[0];
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_NEAR(curve_eval(pts.data(), pts.size(), 0.49f), 0.196f, 1e-6f);
  EXPECT_EQ(curve_eval(pts.data(), pts.size(), 0.5f), 0.2f);
  EXPECT_NEAR(curve_eval(pts.data(), pts.size(), 0.75f), 0.6f, 1e-6f);  // 0.2 to 1.0 over 0.5..1
  ASSERT_TRUE(plan->cmb_shapes[0]);
  ASSERT_EQ(plan->cmb_shapes[0]->size(), 3u);
  EXPECT_NEAR(curve_eval(plan->cmb_shapes[0]->data(), 3, 0.75f), 0.5f, 1e-6f);
  EXPECT_EQ(curve_eval(plan->cmb_shapes[0]->data(), 3, 0.4f), 0.0f);
}

TEST(ModCompile, CurvesAndEnvelopesFromTheSound) {
  Route drawn = route(2, "mac.m1", "a.f1.res");
  drawn.curve = 7;
  ModCurves curves;
  curves.drawn["lfo.3"] = {{0.1f, NAN, 0}, {0.2f, NAN, 0}};
  curves.drawn["lfo.4"] = {{0.25f, 1.0f, 0}, {0.75f, -1.0f, 0}};
  // One point is too few for a combiner curve, which is then left out.
  curves.drawn["cmb.2"] = {{0.5f, 0.5f, 0}};
  StageEnvelope big;
  // Forty stages are cut to 32, and peak and loop are clamped to the last stage, 31. The sustain
  // of 10 lies before the peak, so it is raised to 31.
  for (int i = 0; i < 40; ++i) big.stages.push_back({1.0f, 0.5f, 0.0f});
  big.pk = 50;
  big.sus = 10;
  big.loop = std::pair{35u, 36u};
  curves.envelopes["env.1"] = big;
  StageEnvelope low;
  low.stages = {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {2, 0, 0}};
  low.pk = 3;
  // The sustain is raised to the peak at stage 3, and a loop that ends before it starts is
  // dropped, giving 255. The sums are stage times up to the peak (1+1+1+1), from there to the
  // sustain (none) and after it (2).
  low.sus = 1;
  low.loop = std::pair{3u, 1u};
  curves.envelopes["a.aenv"] = low;
  const auto plan = compile_ok({drawn}, helvix_param_table(), curves);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->routes[0].drawn, kNone16);  // "mod.2" is missing
  EXPECT_EQ(plan->lfo_shapes[2].present, 0u);
  EXPECT_EQ(plan->lfo_shapes[3].present, 1u);
  EXPECT_EQ(plan->lfo_shapes[3].count, 2);
  EXPECT_FALSE(plan->cmb_shapes[1]);
  const EnvelopeShape& e = plan->envelopes[2];
  EXPECT_EQ(e.count, 32);
  EXPECT_EQ(e.peak, 31);
  EXPECT_EQ(e.sustain, 31);
  EXPECT_EQ(e.loop_start, 31);
  EXPECT_EQ(e.loop_end, 31);
  const EnvelopeShape& a = plan->envelopes[0];
  EXPECT_EQ(a.sustain, 3);
  EXPECT_EQ(a.loop_start, 255);
  EXPECT_EQ(a.sums[0], 4.0f);
  EXPECT_EQ(a.sums[1], 0.0f);
  EXPECT_EQ(a.sums[2], 2.0f);
}

TEST(ModCompile, SameInputSameResult) {
  // Routes 2 and 3 form a loop through cmb.1 and lfo.1, so the choice of the cut must repeat as
  // well as the order.
  std::vector<Route> routes = {route(1, "lfo.1", "a.f1.cut"), route(2, "cmb.1", "lfo.1.rate"),
                               route(3, "lfo.1", "cmb.1.amt")};
  const auto a = compile_ok(routes, helvix_param_table());
  const auto b = compile_ok(routes, helvix_param_table());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(order_nodes(*a), order_nodes(*b));
  EXPECT_EQ(a->cut_slots, b->cut_slots);
}

}  // namespace
}  // namespace vesk::helvix

#include <nlohmann/json.hpp>

#include "helvix/mod/mod_curves.h"

namespace vesk::helvix {
namespace {

TEST(ModCurves, SoundCurvesReadIntoTheTypedForm) {
  const std::map<std::string, nlohmann::json> sound = {
      {"lfo.2", nlohmann::json::parse(R"({"pts":[[0.1,-0.5],[0.6,0.5,0.25]]})")},
      {"mod.3", nlohmann::json::parse(R"({"pts":[[0,0],[0.5,0.2],[0.5,0.8],[1,1]]})")},
      {"env.2", nlohmann::json::parse(R"({"st":[{"t":1,"l":1},{"t":2,"l":0.5,"c":-0.5},{"t":1,"l":0}],
                                         "pk":0,"sus":1,"loop":[0,1]})")},
      {"a.f1", nlohmann::json::parse(R"({"pts":[[0,0],[1,1]]})")}};
  // a.f1 has points too but is neither a modulator nor a route, so two drawn curves remain of
  // three.
  const ModCurves curves = mod_curves_from_json(sound);
  ASSERT_EQ(curves.drawn.size(), 2u);
  EXPECT_EQ(curves.drawn.at("lfo.2")[1].bend, 0.25f);
  ASSERT_EQ(curves.envelopes.size(), 1u);
  const StageEnvelope& env = curves.envelopes.at("env.2");
  ASSERT_EQ(env.stages.size(), 3u);
  EXPECT_EQ(env.stages[1].c, -0.5f);
  EXPECT_EQ(env.sus, 1u);
  EXPECT_EQ(env.loop, (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
  Route r = test::route(3, "mac.m1", "a.f1.res");
  r.curve = 7;
  const auto plan = test::compile_ok({r}, helvix_param_table(), curves);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->drawn[0].size(), 3u);  // the second point at 0.5 goes
  EXPECT_EQ(plan->envelopes[3].loop_end, 1);
  EXPECT_EQ(plan->envelopes[3].sums[0], 1.0f);
  EXPECT_EQ(plan->lfo_shapes[1].count, 2);
}

}  // namespace
}  // namespace vesk::helvix
