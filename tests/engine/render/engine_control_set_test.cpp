#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace vesk::engine
