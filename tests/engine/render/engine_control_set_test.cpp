#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "engine/commands/command_entry.h"
#include "engine/core/engine_sound.h"
#include "engine/instance/control_values.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"
#include "engine/render/block_render.h"
#include "engine/render/control_set.h"
#include "engine/render/note_entry.h"
#include "engine/voices/vesk58/vesk58_model.h"
#include "engine_fixtures.h"

namespace vesk::engine {
namespace {

using test::apply;

// Renders out.size() frames in blocks of 512 and returns their RMS; allocates nothing.
double block_rms(Engine& e, std::span<float> out) {
  for (std::size_t p = 0; p < out.size(); p += 512) render_block(e, out.subspan(p, std::min<std::size_t>(512, out.size() - p)));
  double sum = 0.0;
  for (float x : out) sum += static_cast<double>(x) * x;
  return out.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(out.size()));
}

TEST(EngineControlSet, SetsByIndexReachTheVoicesWithoutCommandsOrAllocation) {
  Engine e = test::build(test::generic_ir(false), test::kGenericManual, "null");
  set_sample_rate(e, 48000.0);
  const ControlTable& table = e.instance.controls;
  const ControlIndex cutoff = engine_control_index(e, "cutoff");
  ASSERT_NE(cutoff, table.no_control());
  EXPECT_EQ(engine_control_index(e, "no such control"), table.no_control());
  const ControlBounds bounds = table.bounds(cutoff);

  std::vector<float> buffer(9600);
  note_on_entry(e, false, 57.0, 48000.0);
  const double open = block_rms(e, buffer);
  const std::uint64_t commands = e.instance.store.command_count;
  const std::uint64_t changes = e.instance.store.store.state().changes;

  struct Case {
    double set;
    double reads;
  };
  const Case cases[] = {
      {bounds.min + (bounds.max - bounds.min) * 0.25, bounds.min + (bounds.max - bounds.min) * 0.25},
      {bounds.max + 1e6, bounds.max},                                // clamped into the range
      {bounds.min - 1e6, bounds.min},
      {std::numeric_limits<double>::quiet_NaN(), bounds.default_value},  // not finite: the default
  };
  vesk::test::AllocationScope scope;
  for (const Case& c : cases) {
    engine_control_set(e, cutoff, c.set);
    EXPECT_EQ(engine_control_read(e, cutoff), c.reads) << c.set;
  }
  engine_control_set(e, table.no_control(), 5.0);  // ignored
  engine_control_set(e, ControlIndex{static_cast<std::uint32_t>(table.size() + 7)}, 5.0);
  EXPECT_EQ(engine_control_read(e, table.no_control()), 0.0);

  engine_control_set(e, cutoff, 0.05);  // as the command test closes the filter
  block_rms(e, std::span<float>(buffer).first(2400));
  const double closed = block_rms(e, buffer);
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_LT(closed, open * 0.5);
  // Nothing went through the store: no command, no change, no journal row.
  EXPECT_EQ(e.instance.store.command_count, commands);
  EXPECT_EQ(e.instance.store.store.state().changes, changes);
}

TEST(EngineControlSet, AStoreChangeOfTheSameControlIsTheNewerWordOthersKeepTheirs) {
  Engine built = test::build(test::generic_ir(false), test::kGenericManual, "null");
  const ControlIndex cutoff = engine_control_index(built, "cutoff");
  const ControlIndex release = engine_control_index(built, "release");
  ASSERT_NE(release, built.instance.controls.no_control());
  engine_control_set(built, cutoff, 0.3);
  engine_control_set(built, release, 0.7);
  Engine e = std::move(built);  // the published values follow the engine's table
  EXPECT_DOUBLE_EQ(engine_control_read(e, cutoff), 0.3);

  apply(e, R"({"type":"panel.set","payload":{"key":"cutoff","value":0.6}})");
  EXPECT_DOUBLE_EQ(engine_control_read(e, cutoff), 0.6);
  EXPECT_DOUBLE_EQ(engine_control_read(e, release), 0.7);
  engine_control_set(e, cutoff, 0.2);  // and a later set by index wins again
  EXPECT_DOUBLE_EQ(engine_control_read(e, cutoff), 0.2);
  apply(e, R"({"type":"panel.set","payload":{"key":"release","value":0.5}})");
  EXPECT_DOUBLE_EQ(engine_control_read(e, cutoff), 0.2);
  EXPECT_DOUBLE_EQ(engine_control_read(e, release), 0.5);
}

// Route controls set by index, as the plug-in's audio side sets them, ask for a new routing; a
// control thread beside the render compiles it and the voices play it, allocating nothing. Without
// that thread the routing in force (none) would play on for ever.
TEST(EngineRoutingRefresh, AControlThreadBesideTheRenderPutsMovedRoutesInForce) {
  constexpr std::uint32_t kEveryFeature = 0x7FF;
  auto routed = engine_from_documents(embedded_netlist_text, embedded_manual_model_text, "null", kEveryFeature);
  auto plain = engine_from_documents(embedded_netlist_text, embedded_manual_model_text, "null", kEveryFeature);
  ASSERT_TRUE(routed && plain);
  ASSERT_NE(vesk58_state(*routed), nullptr);
  auto& matrix = *vesk58_state(*routed)->mod_matrix;
  double cutoff_position = 0.0;
  for (std::size_t i = 1; i < matrix.destinations.size(); ++i)
    if (matrix.destinations[i].control == "a_f_cutoff") cutoff_position = static_cast<double>(i);
  ASSERT_GT(cutoff_position, 0.0);
  for (Engine* e : {&*routed, &*plain}) {
    // Prepared at the rate it plays, as the plug-in's DSP object prepares its engine.
    e->sample_rate = 48000.0;
    prepare_engine_sound(*e);
    set_sample_rate(*e, 48000.0);
    note_on_entry(*e, false, 57.0, 48000.0);
  }
  const auto set = [&](std::string_view key, double value) {
    engine_control_set(*routed, engine_control_index(*routed, key), value);
  };
  set("route_1_src", 7);  // LFO 1
  set("route_1_dst", cutoff_position);
  set("mod_1_amount", 1.0);
  set("a_lfo_rate", 8.0);
  const std::uint64_t takes = matrix.takes;

  std::atomic<bool> stop{false};
  std::thread control([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      engine_routing_refresh(*routed);
      std::this_thread::yield();
    }
  });
  std::vector<float> a(512), b(512);
  std::size_t allocations = 0;
  double diff = 0.0, level = 0.0;
  for (int block = 0; block < 400 && matrix.takes == takes; ++block) {
    vesk::test::AllocationScope scope;
    render_block(*routed, a);
    allocations += scope.count();

    render_block(*plain, b);
  }
  for (int block = 0; block < 40; ++block) {
    render_block(*routed, a);
    render_block(*plain, b);
    for (std::size_t i = 0; i < a.size(); ++i) {
      diff += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
      level += static_cast<double>(b[i]) * b[i];
    }
  }
  stop = true;
  control.join();
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(matrix.takes, takes) << "the routing the render asked for was compiled and taken";
  EXPECT_GT(level, 0.0);
  EXPECT_GT(std::sqrt(diff / level), 0.05) << "the LFO moves the cutoff";
}


// How much the signal changes from sample to sample for its level: a closed filter takes it down.
double xy_brightness(const std::vector<float>& x) {
  double d = 0.0, level = 0.0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    d += (static_cast<double>(x[i]) - x[i - 1]) * (static_cast<double>(x[i]) - x[i - 1]);
    level += static_cast<double>(x[i]) * x[i];
  }
  return level > 0.0 ? std::sqrt(d / level) : 0.0;
}

// A Sound with a Variation on each corner of the XY pad: moving the pad by index, as the plug-in's
// audio side does, morphs part a's cutoff between the corners once a control thread beside the render
// has recomputed the morph; the render allocates nothing meanwhile. With xy_mode off the pad's moves
// leave the Sound playing exactly as it does untouched.
TEST(EngineRoutingRefresh, TheXyPadMorphsTheLoadedSoundsCornersFromTheControlThread) {
  constexpr std::uint32_t kEveryFeature = 0x7FF;
  constexpr std::string_view kSound = R"({"corners": [1, 2, 3, 4], "variations": [
      {"n": 1, "params": {"a_f_cutoff": 200}}, {"n": 2, "params": {"a_f_cutoff": 1000}},
      {"n": 3, "params": {"a_f_cutoff": 1000}}, {"n": 4, "params": {"a_f_cutoff": 12000}}]})";
  auto build = [&] {
    auto e = engine_from_documents(embedded_netlist_text, embedded_manual_model_text, "null", kEveryFeature);
    if (!e) return e;
    e->sample_rate = 48000.0;
    prepare_engine_sound(*e);
    set_sample_rate(*e, 48000.0);
    load_sound_json(*e, kSound);
    engine_control_set(*e, engine_control_index(*e, "mode"), 0);  // every note plays part a
    engine_control_set(*e, engine_control_index(*e, "a_f_cutoff"), 3000);
    note_on_entry(*e, false, 48.0, 48000.0);
    return e;
  };
  auto morphing = build(), moved_off = build(), untouched = build();
  ASSERT_TRUE(morphing && moved_off && untouched);
  const ControlIndex cutoff = engine_control_index(*morphing, "a_f_cutoff");
  const auto set = [](Engine& e, std::string_view key, double value) {
    engine_control_set(e, engine_control_index(e, key), value);
  };
  vesk58::Vesk58State& state = *vesk58_state(*morphing);
  // The cutoff the audio side's overrides set, NaN while they set none.
  const auto morphed_cutoff = [&] {
    if (state.xy_box != nullptr && state.xy_box->object)
      for (const auto& [index, value] : state.xy_box->object->set)
        if (index == cutoff.value) return value;
    return std::numeric_limits<double>::quiet_NaN();
  };

  std::atomic<bool> stop{false};
  std::thread control([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      engine_routing_refresh(*morphing);
      engine_routing_refresh(*moved_off);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<float> block(512);
  std::size_t allocations = 0;
  // Moves the pad, renders until the morph's cutoff is in force, then returns the next 20 blocks.
  const auto play_at = [&](double x, double y, auto settled) {
    set(*morphing, "xy_x", x);
    set(*morphing, "xy_y", y);
    for (int tries = 0; tries < 20000 && !settled(morphed_cutoff()); ++tries) {
      vesk::test::AllocationScope scope;
      render_block(*morphing, block);
      allocations += scope.count();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::vector<float> out;
    for (int i = 0; i < 20; ++i) {
      vesk::test::AllocationScope scope;
      render_block(*morphing, block);
      allocations += scope.count();
      out.insert(out.end(), block.begin(), block.end());
    }
    return out;
  };
  set(*morphing, "xy_mode", 1);
  const auto closed = play_at(0.0, 0.0, [](double c) { return c == 200.0; });
  EXPECT_EQ(morphed_cutoff(), 200.0) << "corner 1's cutoff";
  const auto open = play_at(1.0, 1.0, [](double c) { return c == 12000.0; });
  EXPECT_EQ(morphed_cutoff(), 12000.0) << "corner 4's cutoff";
  play_at(0.5, 0.5, [](double c) { return c > 200.0 && c < 12000.0 && c != 1000.0; });
  EXPECT_GT(morphed_cutoff(), 200.0) << "between the corners";
  EXPECT_LT(morphed_cutoff(), 12000.0);
  EXPECT_GT(xy_brightness(open), 2.0 * xy_brightness(closed));
  // xy_mode off: the overrides go, and the panel's own cutoff plays again.
  set(*morphing, "xy_mode", 0);
  play_at(0.0, 0.0, [&](double) { return state.xy_box != nullptr && state.xy_box->object && state.xy_box->object->set.empty(); });
  EXPECT_TRUE(std::isnan(morphed_cutoff()));

  // Off from the start: the pad moves through the same path, and the render stays the untouched one's.
  std::vector<float> other(512);
  double largest = 0.0;
  for (int b = 0; b < 60; ++b) {
    if (b % 10 == 0) {
      set(*moved_off, "xy_x", (b / 10) % 2);
      set(*moved_off, "xy_y", (b / 10) % 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    vesk::test::AllocationScope scope;
    render_block(*moved_off, block);
    allocations += scope.count();
    render_block(*untouched, other);
    for (std::size_t i = 0; i < block.size(); ++i)
      largest = std::max(largest, std::fabs(static_cast<double>(block[i]) - other[i]));
  }
  stop = true;
  control.join();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(largest, 0.0);
  EXPECT_EQ(vesk58_state(*moved_off)->xy_box, nullptr) << "nothing to morph was ever handed over";
}

}  // namespace
}  // namespace vesk::engine
