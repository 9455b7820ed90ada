// The Sound side of the product voice: controls to Sound keys and back, the Sound readers at load,
// the document commands and the Sound command runner.

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/controls/vesk58_controls.h"
#include "engine/controls/vesk58_mirror_rows.h"
#include "engine/voices/vesk58/doc_commands.h"
#include "engine/voices/vesk58/param_names.h"
#include "engine/voices/vesk58/sound_load.h"
#include "engine/voices/vesk58/sound_mapping.h"
#include "engine/voices/vesk58/sound_runner.h"
#include "helvix/engines/engine_slot.h"
#include "helvix/engines/harmonic_engine.h"
#include "helvix/engines/spectral_partials.h"
#include "helvix/material/material_id.h"
#include "helvix/sound/sound_state.h"
#include "vesk58_fixture.h"

namespace vesk::engine::vesk58 {
namespace {

using json = nlohmann::json;

// Every control of the voice's table at a value: whole positions for selectors and engines, routes
// either complete or empty (the only route states a Sound can hold).
ControlValues random_controls(std::mt19937_64& rng) {
  ControlValues out;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const ControlSpec& spec : test::vesk58_table(test::Build::Full).controls()) {
    const std::string name(spec.key);
    // Routes are filled in slot by slot below, since independent random values for source and
    // destination would give half-complete routes that do not survive the round trip.
    if (is_route_control(name)) continue;
    double v = spec.min + unit(rng) * (spec.max - spec.min);
    // Rounding follows the scaling, so the result stays within the range of a selector whose
    // limits are whole.
    if (spec.unit == "positions") v = std::round(v);
    // Replaces the value just drawn: the floor of a number from 0 up to but not including 6 gives
    // one of the six engine positions, 0 to 5.
    if (is_engine_control(name)) v = std::floor(unit(rng) * 6.0);
    out[name] = v;
  }
  for (int n = 1; n <= kRouteSlots; ++n) {
    const bool on = unit(rng) < 0.5;
    const std::string k = "route_" + std::to_string(n) + "_";
    // A live source runs from 1 to 55 and a destination from 1 to 746, because the draw stays
    // below 1 and the floor adds at most 54 or 745. Position 0 is kept for an empty route.
    out[k + "src"] = on ? 1 + std::floor(unit(rng) * 55) : 0;
    out[k + "dst"] = on ? 1 + std::floor(unit(rng) * 746) : 0;
    out[k + "curve"] = on ? std::floor(unit(rng) * 8) : 0;
  }
  return out;
}

// The controls a view stands for: its parameters and its routes.
ControlValues controls_of_view(const SoundView& view) {
  // Parameters that stand for no control are dropped. The routes are written last, and the view
  // must carry a "routes" entry, since at() throws when it is missing.
  ControlValues out;
  for (const auto& [key, value] : view.params)
    if (auto pair = sound_param_to_control(key, value)) out.insert(*pair);
  for (const auto& [name, value] : route_controls_from_routes(view.ext.at("routes"))) out[name] = value;
  return out;
}

TEST(SoundMapping, ControlsToSoundAndBackIsTheIdentity) {
  std::mt19937_64 rng(58);
  // The starting values first, then random states.
  ControlValues defaults;
  // Route controls start at 0 here whatever their table default is, because an empty route comes
  // back from a Sound as three zeros.
  for (const ControlSpec& spec : test::vesk58_table(test::Build::Full).controls())
    defaults[std::string(spec.key)] = is_route_control(spec.key) ? 0.0 : spec.default_value;
  // A Sound stores engines as whole numbers, so a fractional default could not come back
  // unchanged.
  for (auto& [name, v] : defaults)
    if (is_engine_control(name)) v = std::round(v);
  // The full build's table must cover every control row, otherwise the round trip would pass over
  // some controls without notice.
  ASSERT_EQ(defaults.size(), vesk58_control_rows().size());
  EXPECT_EQ(controls_of_view(sound_view_from_controls(defaults, json::object())), defaults);
  // The generator is seeded with a constant, so a state number in a failure message leads to the
  // same values on the next run.
  for (int i = 0; i < 1000; ++i) {
    const ControlValues controls = random_controls(rng);
    const SoundView view = sound_view_from_controls(controls, json::object());
    const ControlValues back = controls_of_view(view);
    ASSERT_EQ(back, controls) << "state " << i;
    // And the Sound made from those controls again keeps every key and value.
    const SoundView again = sound_view_from_controls(back, json::object());
    // The first comparison shows that controls survive the Sound. These two show the other
    // direction, that nothing in the view depends on more than the controls.
    ASSERT_EQ(again.params, view.params);
    ASSERT_EQ(again.ext.at("routes"), view.ext.at("routes"));
  }
}

TEST(SoundMapping, KeysEnginesAndOwnControls) {
  EXPECT_EQ(control_name_to_key("a_s1_engine"), "a.s1.engine");
  EXPECT_EQ(control_name_to_key("mb1_band2_makeup"), "mb1.band2.makeup");
  EXPECT_EQ(control_name_to_key("fxa_slot1"), "fxa.slot1");
  EXPECT_EQ(key_to_control_name("mb1.band2.makeup"), "mb1_band2_makeup");
  // A key without a control gives an empty result and not a name made by swapping dots for
  // underscores.
  EXPECT_FALSE(key_to_control_name("a.s9.nothing"));
  // Voice positions Off, Analogue, Wavetable, Harmonic, Modal, Sample; Sound Off, Analogue, Wavetable,
  // Sample, Harmonic, Modal.
  const struct { double position, sound; } engines[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, 3}};
  for (const auto& e : engines) {
    // The numberings agree for 0 to 2 and differ after that, so both directions are checked with
    // the same pairs.
    EXPECT_EQ(sound_engine_of_position(e.position), e.sound);
    EXPECT_EQ(position_of_sound_engine(e.sound), e.position);
  }
  // A position above the last one gives the last engine: 7.6 is read as position 5, Sample, which
  // is 3 in the Sound.
  EXPECT_EQ(sound_engine_of_position(7.6), 3);
  // The same number means different engines on the two sides: Sound 3 is position 5, and position
  // 3 is Sound 4.
  EXPECT_EQ(sound_param_to_control("a.s2.engine", 3)->second, 5);
  EXPECT_EQ(controls_to_sound_params({{"a_s2_engine", 3}}).front(), (std::pair<std::string, double>{"a.s2.engine", 4}));
  EXPECT_FALSE(control_stays_own("voices_active"));
  EXPECT_FALSE(control_stays_own("route_64_curve"));
  EXPECT_FALSE(control_stays_own("a_s1_lvl"));
  // Position 0 is "none", which leaves the destinations 1 to 746 that the random states draw from.
  EXPECT_EQ(vesk58_route_destination_keys().size(), 747u);
}

TEST(SoundMapping, RoutesBothWays) {
  // Five slots go in and three come out. Slot 5 has no source, and source 56 in slot 4 lies past
  // the last one, 55. In slot 3 the source 24.4 rounds to 24 and the curve 9 is held at 7,
  // "drawn".
  const json routes = routes_from_controls({{"route_3_src", 24.4}, {"route_3_dst", 1}, {"route_3_curve", 9},
                                            {"route_5_src", 0}, {"route_5_dst", 12},
                                            {"route_1_src", 37}, {"route_1_dst", 2},
                                            {"route_2_src", 38}, {"route_2_dst", 2},
                                            {"route_4_src", 56}, {"route_4_dst", 2}});
  ASSERT_EQ(routes.size(), 3u);
  // The routes come out in slot order, not in the order of the controls, so slot 1 is first. The
  // polarity follows from the source: key is bipolar, the modulation wheel unipolar.
  EXPECT_EQ(routes[0]["src"], "perf.key");
  EXPECT_EQ(routes[0]["pol"], "bi");
  EXPECT_EQ(routes[1]["src"], "perf.modwheel");
  EXPECT_EQ(routes[1]["pol"], "uni");
  EXPECT_EQ(routes[2], (json{{"slot", 3}, {"src", "b.pat"}, {"dst", control_name_to_key("a_osc1_coarse")},
                             {"pol", "bi"}, {"curve", "drawn"}, {"smooth", {0.0, 0.0}}, {"mode", "add"}}));
  const ControlValues back = route_controls_from_routes(routes);
  // Reading routes fills every slot, 64 times three fields, so that loading a Sound also clears
  // the slots it does not use.
  EXPECT_EQ(back.size(), 192u);
  // Slot 5 had a destination but no source. It never became a route, so its destination 12 is gone
  // after the round trip.
  EXPECT_EQ(back.at("route_5_src"), 0);
  EXPECT_EQ(back.at("route_5_dst"), 0);
  EXPECT_EQ(back.at("route_3_curve"), 7);
  // "none" as destination, unknown names, bad slots and later duplicates.
  const ControlValues odd = route_controls_from_routes(json::parse(R"([
      {"slot": 7, "src": "lfo.1", "dst": "none", "curve": "zigzag"},
      {"slot": 8, "src": "nope", "dst": "a.s1.lvl"},
      {"slot": 65, "src": "lfo.1", "dst": "a.s1.lvl"},
      {"slot": 2.0, "src": "lfo.1", "dst": "a.s1.lvl"},
      {"slot": 9, "src": "lfo.1", "dst": "a.s1.lvl", "curve": "exp"},
      {"slot": 9, "src": "lfo.2", "dst": "a.s1.lvl"}])"));
  // A destination of "none" keeps the source, lfo.1 at position 7, with destination 0, and the
  // unknown curve name reads as 0.
  EXPECT_EQ(odd.at("route_7_src"), 7);
  EXPECT_EQ(odd.at("route_7_dst"), 0);
  EXPECT_EQ(odd.at("route_7_curve"), 0);
  // An unknown source name empties the slot even though its destination is valid.
  EXPECT_EQ(odd.at("route_8_src"), 0);
  // The slot must be an integer in the JSON: 2.0 is passed over like the out-of-range 65.
  EXPECT_EQ(odd.at("route_2_src"), 0);
  // The later entry for slot 9 replaces the earlier one as a whole. Its source is lfo.2, position
  // 8, and as it names no curve the "exp" of the first entry does not linger.
  EXPECT_EQ(odd.at("route_9_src"), 8);
  EXPECT_EQ(odd.at("route_9_curve"), 0);
  EXPECT_EQ(route_controls_from_routes(json("x")).at("route_1_src"), 0);
}

TEST(SoundMapping, OlderDocumentsAreUpgraded) {
  const json old = json::parse(R"({"params": {"a.s1.engine": 3}, "variations": [{"n": 1, "params": {"b.s3.engine": 4}}],
      "steps": {"a.s1.engine": 3}, "curves": {"x": {"a.s1.engine": 3}}, "a.s1.engine": 3})");
  const json up = vesk58_doc_upgrade(old);
  // Engine numbers move up by one here, 3 to 4 and 4 to 5, but just inside "params" and the
  // "params" of the Variations. The same key under steps, curves or the top level is other data
  // and keeps its value.
  EXPECT_EQ(up["params"]["a.s1.engine"], 4);
  EXPECT_EQ(up["variations"][0]["params"]["b.s3.engine"], 5);
  EXPECT_EQ(up["steps"]["a.s1.engine"], 3);
  EXPECT_EQ(up["curves"]["x"]["a.s1.engine"], 3);
  EXPECT_EQ(up["a.s1.engine"], 3);
  EXPECT_EQ(up["vesk58v"], 2);
  EXPECT_EQ(old["params"]["a.s1.engine"], 3);  // the input is left alone
  // The version mark makes the upgrade safe to repeat. Without it a second run would shift 4 on to
  // 5.
  EXPECT_EQ(vesk58_doc_upgrade(up), up);
  // A mark written as the float 2.0 does not count as the integer mark, so this document is
  // upgraded and its engine moves from 4 to 5.
  const json again = vesk58_doc_upgrade(json::parse(R"({"vesk58v": 2.0, "params": {"a.s1.engine": 4}})"));
  EXPECT_EQ(again["params"]["a.s1.engine"], 5);
  // A document that is no object has nothing to upgrade and comes back as it was.
  EXPECT_EQ(vesk58_doc_upgrade(json(7)), json(7));
}

TEST(SoundLoadReaders, PatternSlotsReadCellByCell) {
  const json steps = json::parse(R"({"a.pat": {"slots": [
      {"gate": [0, 5, -2, 1.0, "x"], "pitch": [[3, 1], [-2], 7, [], [4, 0.4999999], [3, 1, 9]],
       "len": {"gate": 0, "vel": 40, "mod": 2.5, "lane": 4}, "lock": {"pitch": [0, 31, 32, 1.0]},
       "vel": [64, 64.0, 200], "octave": [-5, 1.0], "ratchet": [0, 9], "dice": {"vel": 0.25}},
      {}, "x", {"chance": [0.5]}, {}, {}, {}, {}, {}, {"chance": [0.1]}]}})");
  const PartSlots slots = pattern_slots_from_steps(steps, "a.pat");
  const helvix::PatternSlot& s = slots[0];
  // 5 is held at 3 and -2 at 0. The string and the sixth, absent cell take the gate default, 1.
  EXPECT_EQ((std::vector<int>{s.gate[0], s.gate[1], s.gate[2], s.gate[3], s.gate[4], s.gate[5]}),
            (std::vector<int>{0, 3, 0, 1, 1, 1}));
  // A pitch cell may be a bare number, [pitch] or [pitch, slide]. An empty array and an array of
  // three both read as 0.
  EXPECT_EQ((std::vector<float>{s.pitch[0], s.pitch[1], s.pitch[2], s.pitch[3], s.pitch[4], s.pitch[5]}),
            (std::vector<float>{3, -2, 7, 0, 4, 0}));  // an array of three is no pitch cell
  // The slide is a yes or no taken from the second number: 1 sets it, 0.4999999 does not.
  EXPECT_EQ((std::vector<int>{s.slide[0], s.slide[1], s.slide[2], s.slide[3], s.slide[4], s.slide[5]}),
            (std::vector<int>{1, 0, 0, 0, 0, 0}));
  // Lane lengths are held between 1 and 32, so 0 becomes 1 and 40 becomes 32. The fraction 2.5 and
  // the lane without an entry take the default 16.
  EXPECT_EQ(s.lengths[helvix::kLaneGate], 1);
  EXPECT_EQ(s.lengths[helvix::kLaneVel], 32);
  EXPECT_EQ(s.lengths[helvix::kLaneMod], 16);
  EXPECT_EQ(s.lengths[helvix::kLaneDur], 16);
  // One bit per locked step: steps 0 and 31 set the lowest and highest of 32 bits. Step 32 has no
  // bit, and the float 1.0 is no step number, or bit 1 would be set too.
  EXPECT_EQ(s.lock[helvix::kLanePitch], 0x80000001u);
  // Whole numbers only in the whole-number lanes.
  EXPECT_EQ((std::vector<int>{s.vel[0], s.vel[1], s.vel[2]}), (std::vector<int>{64, 0, 127}));
  // The octave -5 is held at -2, and 1.0 reads as the default 0 because it is a float.
  EXPECT_EQ((std::vector<int>{s.octave[0], s.octave[1]}), (std::vector<int>{-2, 0}));
  // Ratchets run from 1 to 4, so 0 and 9 land on the two ends.
  EXPECT_EQ((std::vector<int>{s.ratchet[0], s.ratchet[1]}), (std::vector<int>{1, 4}));
  EXPECT_FLOAT_EQ(s.dice[helvix::kLaneVel], 0.25f);
  // A lane the "dice" entry does not mention keeps 0.5.
  EXPECT_FLOAT_EQ(s.dice[helvix::kLaneGate], 0.5f);
  EXPECT_FLOAT_EQ(slots[3].chance[0], 0.5f);    // the string in position 2 left slot 3 alone
  EXPECT_FLOAT_EQ(slots[2].chance[0], 1.0f);
  EXPECT_EQ(slots[7].lengths[0], 16);           // elements past the eighth are ignored
  // A Sound without steps still yields slots filled with the defaults, here a gate of 1.
  EXPECT_EQ(pattern_slots_from_steps(json(), "b.pat")[0].gate[0], 1);
}

TEST(SoundLoadReaders, CurvesAndScale) {
  const CurveSet set = curves_from_sound(json::parse(R"({
      "few": {"pts": [[0, 0]]}, "bad": {"pts": "x", "a": [1]}, "nost": {"st": [], "a": [0.5]},
      "a.hm1": {"a": [0.5, "x", 1]}, "env": {"st": [{"t": 0.1, "l": 1}], "loop": [0]},
      "env2": {"st": [{"t": 0.1, "l": 1, "c": 0.5}, {"t": "x"}], "pk": 1, "sus": 0, "loop": [0, 1]},
      "a.f1": {"pts": [[0, 0], [1, 1, 0.25], [0.5]]}, "lfo.1": {"pts": [[0, 0], [1, 1]]},
      "a.amp.vel": {"pts": [[0, 0], [1, 1]]}})"));
  // Too few points, points that are no list (which also hide the amplitudes beside them) and an
  // empty stage list (which hides them too) give no curve of any kind.
  for (const char* name : {"few", "bad", "nost"}) {
    EXPECT_FALSE(set.curves.contains(name)) << name;
    EXPECT_FALSE(set.amplitudes.contains(name)) << name;
    EXPECT_FALSE(set.shapes.drawn.contains(name)) << name;
    EXPECT_FALSE(set.shapes.envelopes.contains(name)) << name;
  }
  // The string among the levels is dropped and the rest close up, so the list has two entries and
  // not three.
  EXPECT_EQ(set.curves.at("a.hm1"), (std::vector<float>{0.5f, 1.0f}));
  EXPECT_EQ(set.amplitudes.at("a.hm1"), (std::vector<float>{0.5f, 1.0f}));
  // Points are flattened to triples of x, y and curvature, with 0 where the curvature is missing.
  // The point [0.5] has no y and is left out.
  EXPECT_EQ(set.curves.at("a.f1"), (std::vector<float>{0, 0, 0, 1, 1, 0.25f}));
  EXPECT_EQ(set.shapes.drawn.at("a.f1").size(), 2u);
  // The engines see only the part curves; the modulation sees every point curve.
  EXPECT_FALSE(set.curves.contains("lfo.1"));
  EXPECT_FALSE(set.curves.contains("a.amp.vel"));
  EXPECT_TRUE(set.shapes.drawn.contains("lfo.1"));
  const helvix::StageEnvelope& env = set.shapes.envelopes.at("env");
  // Missing fields fall back one by one: no "pk" means 0, no "sus" means no sustain stage, and a
  // loop given by one number is no loop.
  EXPECT_EQ(env.stages.size(), 1u);
  EXPECT_EQ(env.pk, 0u);
  EXPECT_FALSE(env.sus);
  EXPECT_FALSE(env.loop);
  const helvix::StageEnvelope& env2 = set.shapes.envelopes.at("env2");
  EXPECT_EQ(env2.pk, 1u);
  // Sustain at stage 0 is a real setting and differs from the absent sustain above, so test for
  // presence and not for a value above zero.
  EXPECT_EQ(env2.sus, 0u);
  EXPECT_EQ(env2.loop, (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
  EXPECT_FLOAT_EQ(env2.stages[0].c, 0.5f);

  const struct { const char* scale; std::uint16_t mask; } scales[] = {
      {"[true, false, true]", 5}, {"[0, 4, 7, 12, \"a\"]", 145}, {"[true, 4]", 16}, {"[]", 0}, {"\"x\"", 0}};
  // Bit n stands for note n. [0, 4, 7, 12, "a"] gives 1 + 16 + 128 = 145, with 12 and the string
  // left out. A list of booleans marks notes by place, but [true, 4] is mixed: it is read as
  // numbers, and just the 4 counts.
  for (const auto& c : scales) EXPECT_EQ(scale_mask_from_sound(json::parse(c.scale)), c.mask) << c.scale;

  // A curve list whose single entry is unreadable counts as no curves at all.
  const SoundLoad failed = vesk58_load_patterns(json::parse(R"({"curves": {"a": {"pts": [[0, 0]]}}})"));
  EXPECT_FALSE(failed.has_curves);
  const SoundLoad vel = vesk58_load_patterns(json::parse(R"({"curves": {"b.amp.vel": {"pts": [[0, 0], [1, 0.5]]}}})"));
  EXPECT_TRUE(vel.has_curves);
  // Velocity curves are held by part, 0 for a and 1 for b, with a null pointer where the Sound has
  // none. Readers must check before they dereference.
  EXPECT_EQ(vel.velocity[0], nullptr);
  ASSERT_NE(vel.velocity[1], nullptr);
  EXPECT_EQ(vel.velocity[1]->size(), 2u);
}

// A recording whose analysis lists partials at 6 and 12 kHz (a quarter and a half of 24 kHz).
helvix::MaterialHandle two_partials() {
  // The samples are silent, so the partials the tests see can come from the analysis alone.
  auto rec = std::make_shared<helvix::Recording>();
  rec->samples.assign(4800, 0.0f);
  auto analysis = std::make_shared<helvix::MaterialAnalysis>();
  analysis->partials = {{6000.0f, 1.0f, 0.0f}, {12000.0f, 0.5f, 0.0f}};
  auto m = std::make_shared<helvix::Material>();
  m->payload = std::shared_ptr<const helvix::Recording>(rec);
  m->analysis = analysis;
  return m;
}

std::vector<float> mask_weights(const json& curves) {
  // Passes the JSON through the Sound's own curve reader and then the engine's partial lists, so
  // the test covers how the two agree on names and forms. One material goes in and the first list
  // is read.
  const CurveSet set = curves_from_sound(curves);
  const helvix::MaterialHandle materials[1] = {two_partials()};
  std::vector<float> w;
  const std::vector<helvix::PartialList> lists = helvix::spectral_partial_lists(materials, set.curves, 0, 0, 48000.0f);
  for (const auto& p : lists.front().partials) w.push_back(p.weight);
  return w;
}

// The engines read a sample mask or a source shape as a point curve and a harmonic spectrum as its
// levels: a curve of the other form under such a name is none of them.
TEST(SoundLoadReaders, EnginesReadOnlyTheFormTheirCurveNameHolds) {
  const std::vector<float> plain = mask_weights(json::object());
  // Without a mask the weight is a partial's place below 24 kHz: 6000 / 24000 = 0.25 and 12000 /
  // 24000 = 0.5.
  ASSERT_EQ(plain, (std::vector<float>{0.25f, 0.5f}));
  // Six levels have the length of two flattened points, so a reader that looked at the numbers
  // alone would take them for a mask. The weights must stay as they are without one.
  EXPECT_EQ(mask_weights(json::parse(R"({"a.smp1.mask": {"a": [0.1, 0.1, 0.1, 0.1, 0.1, 0.1]}})")), plain);
  // The point mask holds; levels under the ".mask" name do not hide it.
  EXPECT_EQ(mask_weights(json::parse(R"({"a.smp1": {"pts": [[0, 1], [1, 1]]},
                                          "a.smp1.mask": {"a": [0.1, -1, 0, 0.2, -1, 0]}})")),
            (std::vector<float>{1.0f, 1.0f}));

  // Six levels again, which would pass for two points of a shape if the form were not checked.
  const CurveSet shapes = curves_from_sound(json::parse(R"({"a.s1.sh1": {"a": [0.5, 0.5, 0.5, 0.5, 0.5, 0.5]}})"));
  const auto table = helvix::shape_table_lookup(0, 0, 1, shapes.curves);
  EXPECT_FLOAT_EQ(table[0], -1.0f);  // the ramp of a slot without a shape curve
  EXPECT_FLOAT_EQ(table[1024], 1.0f);

  // The reverse case: these two points flatten to 0, 1, 0, 1, 1, 0. Read as levels they would put
  // 0 on the first partial, where the table below must hold 1.
  const CurveSet spectra = curves_from_sound(json::parse(R"({"a.hm1": {"pts": [[0, 1], [1, 1]]}})"));
  const auto levels = helvix::harmonic_partial_table(spectra.curves, false, 0);
  EXPECT_FLOAT_EQ(levels[0], 1.0f);  // the table of a slot without a spectrum
  EXPECT_FLOAT_EQ(levels[6], 1.0f);
}

// A Sound's Pattern cells and curve indices written as whole-valued floats (3.0, 100.0) are whole
// numbers to the Sound; the voice reads them as those numbers, not as the lane defaults.
json lane_of_each(double v) {
  // The parameter is a double, so the JSON library stores each cell as a float even when the value
  // is whole. That is the form this test needs.
  json a = json::array();
  for (int i = 0; i < 32; ++i) a.push_back(v);
  return a;
}

TEST(SoundLoad, WholeFloatsInAPatternReadAsTheirNumbers) {
  const json slot = {{"gate", lane_of_each(3.0)},    {"vel", lane_of_each(100.0)},  {"octave", lane_of_each(1.0)},
                     {"ratchet", lane_of_each(2.0)}, {"len", {{"gate", 8.0}}}, {"lock", {{"gate", {1.0, 2.0}}}}};
  const json sound = {{"format", "qorvel.state"},
                      {"schema", 1},
                      {"kind", "preset"},
                      {"product", "qorvel-helvix"},
                      {"name", "Floats"},
                      {"steps", {{"a.pat", {{"slots", json::array({slot})}}}}},
                      {"curves", {{"env.1", {{"st", {{{"t", 0.1}, {"l", 1}}, {{"t", 0.2}, {"l", 0.5}}}}, {"pk", 1.0}}}}}};
  // The pattern reader by itself takes 64.0 for the velocity default, as the cell test above
  // shows. The floats must therefore become integers on the way from this command to that reader.
  const auto ran = run_sound_command({}, json::object(), "preset.load", {{"doc", sound}});
  ASSERT_TRUE(std::holds_alternative<SoundCommandResult>(ran));
  const json& document = *std::get<SoundCommandResult>(ran).document;

  const SoundLoad load = vesk58_load_patterns(document);
  const helvix::PatternSlot& s = load.a_slots[0];
  EXPECT_EQ(s.gate[0], 3);      // an accent, not a plain note
  EXPECT_EQ(s.vel[0], 100);     // not 0, the played velocity
  EXPECT_EQ(s.octave[0], 1);
  EXPECT_EQ(s.ratchet[0], 2);
  EXPECT_EQ(s.lengths[0], 8);   // not the default 16
  // Steps 1 and 2 are locked, so bits 1 and 2 are set: 2 + 4 = 6.
  EXPECT_EQ(s.lock[0], 0x6u);
  EXPECT_EQ(load.curves->shapes.envelopes.at("env.1").pk, 1u);
  // One lane set by the editor, its cells written as floats, reads the same.
  const auto set = run_sound_command({}, document, "sound.set",
                                     {{"member", "steps"}, {"owner", "a.pat"}, {"lane", "ratchet"}, {"slot", 1},
                                      {"value", lane_of_each(4.0)}});
  ASSERT_TRUE(std::holds_alternative<SoundCommandResult>(set));
  // The command counts slots from 1 and the loaded array from 0, so slot 1 is a_slots[0].
  EXPECT_EQ(vesk58_load_patterns(*std::get<SoundCommandResult>(set).document).a_slots[0].ratchet[0], 4);
  // The same cells written as integers read the same.
  json ints = document;
  // Replaces the velocity lane alone; the rest of the document stays as the command returned it.
  ints["steps"]["a.pat"]["slots"][0]["vel"] = json::array();
  for (int i = 0; i < 32; ++i) ints["steps"]["a.pat"]["slots"][0]["vel"].push_back(100);
  EXPECT_EQ(vesk58_load_patterns(ints).a_slots[0].vel[0], 100);
}

std::string hash_text(std::uint8_t first) {
  // One byte differs and the rest are zero, which is enough to tell two hashes apart after a trip
  // through the "sha256:" text form.
  helvix::MaterialHash h{};
  h[0] = first;
  return "sha256:" + helvix::hex_lower(h);
}

TEST(SoundLoadReaders, MaterialAssignments) {
  const json bad = {{"materials", {{{"id", "m1"}, {"hash", "sha256:xyz"}}}}, {"assign", {{"conv1", "m1"}}}};
  // The hash cannot be read, so the record does not count, and the assignment that names it falls
  // away as well.
  EXPECT_TRUE(material_assignments(bad).empty());
  const MaterialLoad none = vesk58_load_materials(&bad);
  EXPECT_FALSE(none.conv1);
  EXPECT_FALSE(none.has_assignments);

  const json twice = {{"materials", {{{"id", "m1"}, {"hash", hash_text(1)}}, {{"id", "m1"}, {"hash", hash_text(2)}}}},
                      {"assign", {{"a.s1", "m1"}, {"a.s2", 7}, {"a.s3", "m9"}}}};
  const MaterialAssignments a = material_assignments(twice);
  // Of three assignments one holds: 7 is no id string, and m9 is not in the material list.
  ASSERT_EQ(a.size(), 1u);
  // Two records share the id m1 and the later one wins, so the first hash byte is 2.
  EXPECT_EQ(a.at("a.s1")[0], 2);
  EXPECT_TRUE(vesk58_load_materials(&twice).has_assignments);

  const MaterialLoad absent = vesk58_load_materials(nullptr);
  // Without a Sound both parts still get a material set, each its own object with empty entries,
  // so a caller need not check the set before reading its entries.
  ASSERT_TRUE(absent.a_materials && absent.b_materials);
  EXPECT_NE(absent.a_materials, absent.b_materials);
  for (const auto& m : absent.a_materials->entries) EXPECT_FALSE(m);
  EXPECT_FALSE(absent.conv1);
}

TEST(SoundLoadReaders, XyMorphGivesOnlyTheControlsThatChange) {
  ControlValues values{{"a_s1_lvl", 0.5}, {"xy_x", 0.0}, {"xy_y", 0.0}};
  // Corner 1 holds Variation 1 (a louder slot 1 and one route); the other corners are empty.
  const json sound = json::parse(R"({"corners": [1, 0, 0, 0],
      "variations": [{"n": 1, "params": {"a.s1.lvl": 0.9},
                      "routes": [{"slot": 4, "src": "lfo.1", "dst": "a.s1.lvl", "pol": "bi", "curve": "exp"}]}]})");
  // At x = 0 and y = 0 the first corner counts alone, so its Variation's values should come out
  // unmixed.
  const auto at_corner = xy_morph_controls(sound, values, 0.0, 0.0);
  bool level = false, route = false;
  for (const auto& [name, v] : at_corner) {
    // A name that is missing from the result leaves its flag false, so the checks below cover
    // presence as well as value.
    if (name == "a_s1_lvl") level = std::fabs(v - 0.9) < 1e-6;
    if (name == "route_4_curve") route = v == 1;
  }
  EXPECT_TRUE(level);
  EXPECT_TRUE(route);
  // Where the morph reproduces the present state nothing changes.
  ControlValues moved = values;
  // Applies the reported changes and asks again. An empty answer shows that the result is a
  // difference against the values passed in and not a full list.
  for (const auto& [name, v] : at_corner) moved[name] = v;
  EXPECT_TRUE(xy_morph_controls(sound, moved, 0.0, 0.0).empty());
}

// --- Document commands ---------------------------------------------------------------------------

struct Doc {
  ControlValues controls;
  json sound = json::object();
  // Builds the view anew from the current controls and Sound, so a test can change either between
  // calls. Nothing is written back: a counter in the result does not reach the Sound here. A wrong
  // outcome is reported and an empty command returned, so the test can go on.
  DocTranslated run(std::string_view name, const json& params) const {
    DocCommand c = doc_command_translate(sound_view_from_controls(controls, sound), controls, name, params);
    EXPECT_TRUE(std::holds_alternative<DocTranslated>(c)) << name;
    return std::holds_alternative<DocTranslated>(c) ? std::get<DocTranslated>(c) : DocTranslated{};
  }
  json cell(std::string_view name, const json& params, std::size_t i) const { return run(name, params).params["value"][i]; }
};

TEST(DocCommands, PatternCellPresses) {
  Doc d;
  const DocTranslated step = d.run("doc.step", {{"lane", "gate"}, {"x", 0.5}});
  EXPECT_EQ(step.name, "sound.set");
  EXPECT_EQ(step.params["member"], "steps");
  EXPECT_EQ(step.params["owner"], "a.pat");
  EXPECT_EQ(step.params["slot"], 1);
  EXPECT_FALSE(step.counter);
  // x spans the lane: 0.5 of the default 16 steps is cell 8. The default gate 1 moves on to 3.
  EXPECT_EQ(step.params["value"][8], 3);
  // The gate cycle through stored cells: 3, 2, 0, 1 and a stored 2.0.
  const struct { json stored; json next; } cycle[] = {{3, 2}, {2, 0}, {0, 1}, {1, 3}, {2.0, 3}, {7, 0}, {-1, 0}};
  // The cycle runs 1, 3, 2, 0 and back to 1. A stored 2.0 behaves like the default 1, as it does
  // in the loader, and a value outside 0 to 3 goes to 0.
  for (const auto& c : cycle) {
    json cells = json::array();
    for (int i = 0; i < 16; ++i) cells.push_back(c.stored);
    d.sound = {{"steps", {{"a.pat", {{"slots", {{{"gate", cells}}}}}}}}};
    EXPECT_EQ(d.cell("doc.step", {{"lane", "gate"}, {"x", 0.5}}, 8), c.next) << c.stored;
  }
  d.sound = {{"steps", {{"a.pat", {{"slots", {{{"len", {{"vel", 5}, {"mod", 0}}}}}}}}}}};
  // With 5 steps, x = 1.0 would point at cell 5, one past the end, so it is held at cell 4. The
  // velocity is 0.5 * 127 = 63.5, rounded to 64.
  EXPECT_EQ(d.cell("doc.step", {{"lane", "vel"}, {"x", 1.0}, {"y", 0.5}}, 4), 64);
  // JSON comparison treats 64 and 64.0 as equal, so the type needs its own check. The loader reads
  // no floats in this lane.
  EXPECT_TRUE(d.cell("doc.step", {{"lane", "vel"}, {"x", 1.0}, {"y", 0.5}}, 4).is_number_integer());
  // A stored length of 0 counts as 1, so any x falls on cell 0.
  EXPECT_EQ(d.cell("doc.step", {{"lane", "mod"}, {"x", 0.7}, {"y", 1.0}}, 0), 1.0);
  EXPECT_EQ(d.cell("doc.step", {{"lane", "pitch"}, {"x", 0.0}, {"y", 0.75}}, 0), json::array({6, 0.0}));
  // Pitch is the lane kept as a float inside a [pitch, slide] pair, while octave and ratchet below
  // must be integers to be read back.
  EXPECT_TRUE(d.cell("doc.step", {{"lane", "pitch"}, {"x", 0.0}, {"y", 0.75}}, 0)[0].is_number_float());
  EXPECT_TRUE(d.cell("doc.step", {{"lane", "octave"}, {"y", 1.0}}, 0).is_number_integer());
  EXPECT_TRUE(d.cell("doc.step", {{"lane", "ratchet"}, {"y", 0.5}}, 0).is_number_integer());
  EXPECT_EQ(d.cell("doc.step", {{"lane", "chance"}, {"y", 0.25}}, 0), 0.25);
  // The selection controls choose part, lane and slot; "route" names the selected route's curve.
  d.sound = json::object();
  // Selections are rounded: part 0.6 becomes 1, which is b, slot 3.4 becomes 3 and route 63.7
  // becomes 64. The slot is read from the chosen part's own control, b_pat_slot.
  d.controls = {{"snd_part", 0.6}, {"b_pat_slot", 3.4}, {"snd_lane", 4}, {"snd_route", 63.7}};
  const DocTranslated b = d.run("doc.step", {{"y", 1.0}});
  EXPECT_EQ(b.params["owner"], "b.pat");
  EXPECT_EQ(b.params["slot"], 3);
  EXPECT_EQ(b.params["lane"], "vel");
  EXPECT_EQ(d.run("doc.curve", {{"owner", "route"}}).params["owner"], "mod.64");
  d.controls.clear();
  // With no selection control present, the first route is taken.
  EXPECT_EQ(d.run("doc.curve", {{"owner", "route"}}).params["owner"], "mod.1");
  // Unknown lanes are refused; other names pass through.
  const DocCommand gat = doc_command_translate(SoundView{}, {}, "doc.step", {{"lane", "gat"}});
  // Refusal and pass-through are separate outcomes: a doc command with bad input carries a
  // message, while a name this translator does not handle is left to be run under its own name.
  ASSERT_TRUE(std::holds_alternative<DocFailed>(gat));
  EXPECT_EQ(std::get<DocFailed>(gat).message, "no lane gat");
  EXPECT_TRUE(std::holds_alternative<DocPassThrough>(doc_command_translate(SoundView{}, {}, "route.add", {})));
}

TEST(DocCommands, CountersScaleCurvesCornersLocks) {
  Doc d;
  const DocTranslated rand = d.run("doc.rand", json::object());
  // The counter pair is what is to be stored after the command, one more than the press number
  // sent along. The seed is the fallback for a Sound that has none.
  EXPECT_EQ(rand.name, "rand.apply");
  EXPECT_EQ(rand.params, (json{{"scope", "sound"}, {"amount", "vary"}, {"seed", 527113}, {"press", 0}}));
  EXPECT_EQ(rand.counter, (std::pair<std::string, std::int64_t>{"presses", 1}));
  const DocTranslated xy = d.run("doc.dice_xy", json::object());
  EXPECT_EQ(xy.name, "xy.dice");
  EXPECT_EQ(xy.params, (json{{"seed", 527113}, {"press", 0}}));
  EXPECT_EQ(xy.counter, (std::pair<std::string, std::int64_t>{"dice", 1}));

  // A Sound without a scale is treated as holding note 0 alone. Pressing 0 therefore tries to
  // remove the last note and changes nothing, and pressing 4 adds to it.
  EXPECT_EQ(d.run("doc.scale", {{"note", 0}}).params["value"], json::array({0}));
  EXPECT_EQ(d.run("doc.scale", {{"note", 4}}).params["value"], json::array({0, 4}));
  d.sound = {{"scale", {4}}};
  // The last note of a scale cannot be taken out, so the command does not write an empty scale.
  EXPECT_EQ(d.run("doc.scale", {{"note", 4}}).params["value"], json::array({4}));
  d.sound = {{"scale", {0, 4, 7}}};
  EXPECT_EQ(d.run("doc.scale", {{"note", 4}}).params["value"], json::array({0, 7}));

  d.sound = json::object();
  const json lfo = d.run("doc.curve", {{"owner", "lfo.1"}, {"x", 0.5}, {"y", 1.0}}).params["value"]["pts"];
  // The starting curve has four points, and x = 0.5 lies far enough from its neighbours to add a
  // fifth between them.
  EXPECT_EQ(lfo, json::parse("[[0,0,0],[0.25,1,0],[0.5,1.0,0],[0.75,-1,0],[0.99,0,0]]"));
  // 0.26 is close enough to the point at 0.25 to move it, so the count stays at 4. For this curve
  // y from 0 to 1 maps to -1 to 1, which puts y = 0.0 at -1.
  const json near = d.run("doc.curve", {{"owner", "lfo.1"}, {"x", 0.26}, {"y", 0.0}}).params["value"]["pts"];
  EXPECT_EQ(near.size(), 4u);
  EXPECT_EQ(near[1][1], -1.0);
  // A harmonic list has 16 bars, and x = 1.0 is held at the last, index 15. Its y is stored as
  // given, not spread over -1 to 1, and the untouched first bar keeps its starting 1.
  const json hm = d.run("doc.curve", {{"owner", "a.hm1"}, {"x", 1.0}, {"y", 0.25}}).params["value"]["a"];
  EXPECT_EQ(hm.size(), 16u);
  EXPECT_EQ(hm[15], 0.25);
  EXPECT_EQ(hm[0], 1.0);

  d.sound = {{"variations", {{{"n", 1}}, {{"n", 3}}}}};
  const DocTranslated corner = d.run("doc.corner", {{"corner", 0}});
  EXPECT_EQ(corner.name, "var.store");
  // The press steps through the Variations that exist, so it reaches 3 without stopping at the
  // absent 2.
  EXPECT_EQ(corner.params, (json{{"n", 3}, {"op", "corner"}, {"corner", 0}}));
  d.sound["corners"] = {3, 2, 3, 4};
  // From 3, the highest Variation stored, the corner goes on to 0, which means empty.
  EXPECT_EQ(d.run("doc.corner", {{"corner", 0}}).params["n"], 0);

  d.sound = {{"locks", {{"routes", true}}}};
  const DocTranslated unlock = d.run("doc.lock", {{"group", 4}});
  EXPECT_EQ(unlock.name, "lock.set");
  // Group 4 is held as the "routes" flag of the lock record and not as a list of prefixes. It is
  // set here, so the press clears it.
  EXPECT_EQ(unlock.params["on"], false);
  EXPECT_EQ(unlock.params["label"], "Routes");
  d.sound = json::object();
  EXPECT_EQ(d.run("doc.lock", {{"group", 4}}).params["on"], true);
}

TEST(DocCommands, DiceLaneWritesWholeNumbersWhereTheLoaderReadsThem) {
  Doc d;
  d.sound = {{"seed", 12}, {"lane_dice", 4}};
  for (const char* lane : {"gate", "octave", "vel", "ratchet"}) {
    const DocTranslated dice = d.run("doc.dice_lane", {{"lane", lane}});
    // The stored count is 4, so 5 is the number to keep after this press.
    EXPECT_EQ(dice.counter, (std::pair<std::string, std::int64_t>{"lane_dice", 5}));
    // All 32 cells are drawn whatever the length of the lane, so lengthening it later uncovers
    // drawn cells.
    ASSERT_EQ(dice.params["value"].size(), 32u);
    for (const json& cell : dice.params["value"]) EXPECT_TRUE(cell.is_number_integer()) << lane;
  }
  // The same press gives the same cells; the next press others.
  const json first = d.run("doc.dice_lane", {{"lane", "pitch"}}).params["value"];
  // The draw depends on the seed and the stored count. Translating alone does not advance the
  // count, so two calls in a row agree.
  EXPECT_EQ(first, d.run("doc.dice_lane", {{"lane", "pitch"}}).params["value"]);
  d.sound["lane_dice"] = 5;
  EXPECT_NE(first, d.run("doc.dice_lane", {{"lane", "pitch"}}).params["value"]);
  // What the dice wrote reads back as written.
  const json vel = d.run("doc.dice_lane", {{"lane", "vel"}}).params["value"];
  // Passes the drawn cells through the loader's reader. Cells out of range or of the wrong type
  // would come back changed.
  const PartSlots slots = pattern_slots_from_steps({{"a.pat", {{"slots", {{{"vel", vel}}}}}}}, "a.pat");
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(slots[0].vel[i], vel[i].get<int>());
}

// --- The runner ------------------------------------------------------------------------------------

SoundCommandResult ran(const std::variant<SoundCommandResult, std::string>& r) {
  EXPECT_TRUE(std::holds_alternative<SoundCommandResult>(r)) << (std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "");
  // Falls back to an empty result after a refusal, so the test reports the message above and does
  // not throw on the wrong alternative.
  return std::holds_alternative<SoundCommandResult>(r) ? std::get<SoundCommandResult>(r) : SoundCommandResult{};
}
std::string refused(const std::variant<SoundCommandResult, std::string>& r) {
  EXPECT_TRUE(std::holds_alternative<std::string>(r));
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

TEST(SoundRunner, ReadingsAndRefusals) {
  const json sound = {{"seed", 5}, {"materials", {{{"id", "m1"}, {"name", "Pad"}}, {{"id", "m1"}, {"name", "Pad 2"}}}}};
  const SoundCommandResult read = ran(run_sound_command({}, sound, "doc.read", json::object()));
  // Reading hands the Sound back in the result row, with no new document and no label, since
  // nothing has changed.
  EXPECT_EQ(read.row, sound);
  EXPECT_FALSE(read.document);
  EXPECT_TRUE(read.label.empty());

  const SoundCommandResult base = ran(run_sound_command({{"a_s1_lvl", 0.3}, {"route_1_src", 7}, {"route_1_dst", 3}},
                                                        sound, "doc.base", json::object()));
  EXPECT_EQ(base.label, "Set the base of the Variations");
  ASSERT_TRUE(base.document);
  // The controls passed in are written into the new document: route 1 appears in its "routes", and
  // the version mark shows that engines use the current numbers.
  EXPECT_TRUE((*base.document).contains("base"));
  EXPECT_EQ((*base.document)["routes"].size(), 1u);
  EXPECT_EQ((*base.document)["vesk58v"], 2);

  const SoundCommandResult relinked = ran(run_sound_command({}, sound, "material.relink", {{"id", "m1"}, {"path", "/x.wav"}}));
  // Both records have the id m1. The label takes the name of the later one, but the path goes into
  // both, so it does not matter which record a reader picks.
  EXPECT_EQ(relinked.label, "Located \"Pad 2\"");
  EXPECT_EQ((*relinked.document)["materials"][0]["path"], "/x.wav");
  EXPECT_EQ((*relinked.document)["materials"][1]["path"], "/x.wav");

  const struct { const char* name; json params; const char* text; } refusals[] = {
      {"material.relink", {{"id", "m2"}, {"path", "/x"}}, "not-found (-32023): the Sound lists no Material m2"},
      {"material.relink", {{"path", "/x"}}, "material.relink: the record's id"},
      {"material.relink", {{"id", "m1"}}, "material.relink: the file's path"},
      {"material.pick", {{"path", "/x"}}, "material.pick: a target (a.s1 .. b.s3, a.hm1.b, a.noi, b.noi or conv1)"},
      {"material.pick", {{"target", "a.s1"}}, "material.pick: the file's path"},
      {"route.clear", json::object(), "no document command route.clear"},
      {"doc.step", {{"lane", "gat"}}, "no lane gat"},
      {"sound.set", json(3), "invalid params (-32602): the parameters are an object"},
  };
  // The texts are compared whole, so a change of wording or order of checks shows here. With its
  // id missing, relink asks for that before it looks at the list, and pick asks for the target
  // before the path.
  for (const auto& r : refusals) EXPECT_EQ(refused(run_sound_command({}, sound, r.name, r.params)), r.text) << r.name;
}

TEST(SoundRunner, EditCommandsGiveTheDocumentAndChangedControls) {
  // A parameter edit that renumbers the engine: Sound value 3 (Sample) is position 5.
  const ControlValues controls{{"a_s1_engine", 2}, {"a_s1_lvl", 0.5}};
  const SoundCommandResult set = ran(run_sound_command(controls, json::object(), "route.add",
                                                       {{"src", "lfo.1"}, {"dst", "a.s1.lvl"}, {"amount", 0.5}}));
  // The new route comes back as route controls, and the document leaves "routes" out, so the
  // controls are its one home.
  EXPECT_EQ(set.document->count("routes"), 0u);
  EXPECT_EQ((*set.document)["vesk58v"], 2);
  EXPECT_FALSE(set.label.empty());
  // Only the route controls whose values moved (the new route's curve is linear, 0, as before).
  int route_controls = 0;
  // Counts the route controls that came back. Unchanged ones are left out of the result, which is
  // why source and destination make two.
  for (const auto& [name, v] : set.controls)
    if (is_route_control(name)) ++route_controls;
  EXPECT_EQ(route_controls, 2);
  EXPECT_EQ(set.controls.at("route_1_src"), 7);

  // Document commands run with their counters stored in the new Sound.
  const SoundCommandResult rand = ran(run_sound_command(controls, json::object(), "doc.rand", json::object()));
  // The translator merely names the counter; the runner writes it, and that makes the next press a
  // different one.
  EXPECT_EQ((*rand.document)["presses"], 1);
  // Each press draws anew: a second Dice, from the first one's Sound and controls, moves them again.
  const SoundCommandResult dice = ran(run_sound_command(controls, json::object(), "doc.dice_xy", json::object()));
  ASSERT_TRUE(dice.document);
  ASSERT_FALSE(dice.controls.empty());
  // The result lists changed controls alone, so they are laid over the old ones to get the full
  // state for the second press.
  ControlValues diced = controls;
  for (const auto& [name, v] : dice.controls) diced[name] = v;
  const SoundCommandResult again = ran(run_sound_command(diced, *dice.document, "doc.dice_xy", json::object()));
  // The second press started from the first one's document, where the count was 1.
  EXPECT_EQ((*again.document)["dice"], 2);
  EXPECT_FALSE(again.controls.empty());
  const SoundCommandResult scale = ran(run_sound_command(controls, json::object(), "doc.scale", {{"note", 4}}));
  EXPECT_EQ((*scale.document)["scale"], json::array({0, 4}));
  // The scale lives in the document and has no control, so nothing moves on the control side.
  EXPECT_TRUE(scale.controls.empty());
  const SoundCommandResult step = ran(run_sound_command(controls, json::object(), "doc.step", {{"lane", "vel"}, {"y", 0.5}}));
  ASSERT_TRUE(step.document);
  // Without x the press falls on cell 0. The Sound had no steps before, so the command has to
  // create the part, its slots and the lane.
  EXPECT_EQ((*step.document)["steps"]["a.pat"]["slots"][0]["vel"][0], 64);
  const SoundCommandResult curve =
      ran(run_sound_command(controls, json::object(), "doc.curve", {{"owner", "lfo.1"}, {"x", 0.5}, {"y", 1.0}}));
  ASSERT_TRUE(curve.document);
  EXPECT_EQ((*curve.document)["curves"]["lfo.1"]["pts"].size(), 5u);
  // A Variation command runs on the Sound's base: the present state when the Sound keeps none.
  const SoundCommandResult stored = ran(run_sound_command(controls, json::object(), "var.store", {{"n", 1}}));
  ASSERT_TRUE(stored.document);
  // The Variation needs something to differ from, so a Sound without a base gains one in the same
  // step.
  EXPECT_TRUE(stored.document->contains("base"));
  EXPECT_EQ((*stored.document)["variations"].size(), 1u);
  // A slot engine edit comes back in the voice's numbering: Sound 3 (Sample) is position 5.
  const SoundCommandResult engine = ran(run_sound_command(
      controls, json::object(), "preset.load", json::parse(R"({"doc": {"format": "qorvel.state", "schema": 1, "kind": "preset",
          "product": "qorvel-helvix", "name": "Pad", "params": {"a.s1.engine": 3}}})")));
  ASSERT_TRUE(engine.controls.contains("a_s1_engine"));
  // The edit goes in with the Sound's number and comes out as a position, because the controls
  // returned belong to the voice.
  EXPECT_EQ(engine.controls.at("a_s1_engine"), 5);
}

// A stored curve is the starting point: a harmonic list shorter than 16 keeps its numbers and takes
// zeros after them, and stored points keep their [x, y] and [x, y, c] forms, other elements dropped.
TEST(DocCommands, CurvesStartFromTheStoredCurve) {
  Doc d;
  d.sound = {{"curves", {{"a.hm1", {{"a", {0.5, 0.5, "x", 0.5}}}}}}};
  // The string is dropped first, leaving three levels. Then x = 0.1 picks bar 1, since 0.1 * 16 =
  // 1.6, and sets it to 1.0.
  EXPECT_EQ(d.run("doc.curve", {{"owner", "a.hm1"}, {"x", 0.1}, {"y", 1.0}}).params["value"]["a"],
            json::parse("[0.5,1.0,0.5,0,0,0,0,0,0,0,0,0,0,0,0,0]"));
  d.sound = {{"curves", {{"lfo.1", {{"pts", json::parse(R"([[0,0],[0.5,0.5,0.2],[1],"bad",[0.9,"a"],[0.3,0.1,0,5]])")}}}}}};
  // Two stored points are usable. x = 0.52 is near the one at 0.5, which takes the new height but
  // keeps its own x and its curvature 0.2.
  EXPECT_EQ(d.run("doc.curve", {{"owner", "lfo.1"}, {"x", 0.52}, {"y", 1.0}}).params["value"]["pts"],
            json::parse("[[0.0,0.0,0.0],[0.5,1.0,0.2]]"));
  // 0.2 is far from both points, so a new one is added in x order with curvature 0. Its y of 0.5
  // maps to the middle, 0.0.
  EXPECT_EQ(d.run("doc.curve", {{"owner", "lfo.1"}, {"x", 0.2}, {"y", 0.5}}).params["value"]["pts"],
            json::parse("[[0.0,0.0,0.0],[0.2,0.0,0.0],[0.5,0.5,0.2]]"));
}

// A lock group counts as locked when each of its prefixes is in the lock record, as a prefix or as a
// key; one missing leaves it unlocked.
TEST(DocCommands, LockGroupsToggleOnTheirPrefixes) {
  Doc d;
  for (const int g : {0, 1, 3, 7, 8}) {
    // The prefixes are taken from the command's own answer, so the test need not repeat the group
    // table.
    const json prefixes = d.run("doc.lock", {{"group", g}}).params["prefixes"];
    // At least two are needed: with one taken away below, the record must still hold something, or
    // the partial case would be the same as no lock.
    ASSERT_GE(prefixes.size(), 2u) << g;
    d.sound = {{"locks", {{"prefixes", prefixes}}}};
    EXPECT_EQ(d.run("doc.lock", {{"group", g}}).params["on"], false) << g;
    d.sound = {{"locks", {{"keys", prefixes}}}};
    EXPECT_EQ(d.run("doc.lock", {{"group", g}}).params["on"], false) << g;
    json partial = prefixes;
    partial.erase(partial.begin());
    d.sound = {{"locks", {{"prefixes", partial}}}};
    EXPECT_EQ(d.run("doc.lock", {{"group", g}}).params["on"], true) << g;
    // Clears the record so that the next group starts without the locks of this one.
    d.sound = json::object();
  }
}

}  // namespace
}  // namespace vesk::engine::vesk58
