// Every design's controls builders on small fixtures: counts and order, ranges every set value
// clamps into, the engine's live controls and the store's panel.set, and memory over many builds.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "base/intern.h"
#include "design_fixtures.h"
#include "engine/commands/command_entry.h"
#include "engine/controls/control_spec.h"
#include "engine/core/engine.h"
#include "engine/instance/inert_controls.h"

namespace vesk::engine::test {
namespace {

TEST(VoiceBuilders, EveryDesignMakesItsControlsOnceInOrder) {
  for (const DesignFixture& f : design_fixtures()) {
    SCOPED_TRACE(f.name);
    const StatedControls built = build_fixture_controls(f);
    ASSERT_EQ(built.controls.size(), f.count);
    EXPECT_EQ(built.controls.front().key, f.first_key);
    EXPECT_EQ(built.controls.back().key, f.last_key);
    std::set<std::string_view> keys;
    for (const ControlSpec& c : built.controls) {
      EXPECT_TRUE(keys.insert(c.key).second) << "twice: " << c.key;
      EXPECT_FALSE(c.label.empty()) << c.key;
      EXPECT_FALSE(c.source.empty()) << c.key;
      EXPECT_FALSE(c.note.empty()) << c.key;
    }
  }
}

TEST(VoiceBuilders, EveryValueAControlTakesStaysInItsRange) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double sets[] = {std::nan(""), kInf, -kInf, -1e300, 1e300, 0.0, -1.0, 1.0, 0.5, 1e6};
  for (const DesignFixture& f : design_fixtures()) {
    SCOPED_TRACE(f.name);
    const StatedControls built = build_fixture_controls(f);
    const ControlTable table(built.controls);
    for (const ControlSpec& c : built.controls) {
      ASSERT_TRUE(std::isfinite(c.min) && std::isfinite(c.max) && c.min <= c.max) << c.key;
      const double unset = control_value(table, c.key, ControlValueMap{});
      EXPECT_TRUE(unset >= c.min && unset <= c.max) << c.key << " starts at " << unset;
      for (const double set : sets) {
        ControlValueMap values;
        values.insert_or_assign(c.key, set);
        const double v = control_value(table, c.key, values);
        EXPECT_TRUE(v >= c.min && v <= c.max) << c.key << " set to " << set << " reads " << v;
      }
    }
  }
}

TEST(VoiceBuilders, EngineListsEveryControlLiveAndTakesPanelSetOnIt) {
  for (const DesignFixture& f : design_fixtures()) {
    SCOPED_TRACE(f.name);
    Result<Engine> engine = engine_from_documents(f.netlist, f.manual, f.modules);
    ASSERT_TRUE(engine) << engine.error();
    std::set<std::string_view> live;
    for (const ControlSpec* c : live_controls(engine->instance)) live.insert(c->key);
    std::string inert_notes;
    for (const InertControl& c : inert_controls(engine->instance)) inert_notes += c.key + ": " + c.note + "\n";
    for (const ControlSpec& c : build_fixture_controls(f).controls) {
      ASSERT_TRUE(live.contains(c.key)) << c.key << " is not live\n" << inert_notes;
      const ControlSpec* own = engine->instance.controls.find(c.key);
      ASSERT_NE(own, nullptr);
      // The store takes the control at its far end (a voice may refuse a value by a rule of its own, as
      // the Gorrin's TIE key does over a rest, but never for want of the control) and at its start.
      for (const double value : {own->max, own->default_value}) {
        const std::string request = R"({"type":"panel.set","payload":{"key":")" + std::string(c.key) +
                                    R"(","value":)" + std::to_string(value) + "}}";
        const Result<std::string> outcome = apply_command_json(*engine, request, host_participant());
        ASSERT_TRUE(outcome) << c.key << ": " << outcome.error();
        EXPECT_EQ(outcome->find("publishes no control"), std::string::npos) << *outcome;
        if (value == own->default_value) {
          EXPECT_TRUE(outcome->starts_with(R"({"result":"applied")")) << *outcome;
        }
      }
    }
  }
}

// Resident memory of the process now, in kilobytes (0 where the system does not say).
long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// 2,500 rounds: resident memory settles about 370 kB above its start in the first few hundred and then
// stays, so a bound of 1 MB shows any growth above about 260 bytes a round (ten thousand rounds under
// a 4 MB bound showed 360 bytes, in four times the time). A sanitizer build runs a few: its own checks
// cover what leaks, and its quarantine of freed memory makes resident memory grow on purpose.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRounds = 50;
constexpr bool kSanitized = true;
#else
constexpr int kRounds = 2500;
constexpr bool kSanitized = false;
#endif

TEST(VoiceBuilders, BuildingEveryDesignManyTimesKeepsMemoryFlat) {
  std::vector<std::pair<const DesignFixture*, ManualModel>> designs;
  for (const DesignFixture& f : design_fixtures()) designs.emplace_back(&f, parse_manual_model(f.manual).value());
  std::vector<std::optional<DesignModules>> modules;
  for (const DesignFixture& f : design_fixtures()) modules.push_back(read_optional_design_modules(f.modules).value());
  std::vector<StatedControls> starts;
  for (const auto& [f, manual] : designs) starts.push_back(StatedControls{{}, stated_quantities(manual)});
  // Half the designs on each of two threads: the keys they form go through one table at once.
  auto build_share = [&](std::size_t share) {
    for (std::size_t i = share; i < designs.size(); i += 2) {
      StatedControls design = starts[i];
      designs[i].first->build(design, designs[i].second, modules[i] ? &*modules[i] : nullptr);
    }
  };
  build_share(0);
  build_share(1);
  const std::size_t keys = interned_count();
  const long before = resident_kb();
  std::thread other([&] {
    for (int round = 0; round < kRounds; ++round) build_share(1);
  });
  for (int round = 0; round < kRounds; ++round) build_share(0);
  other.join();
  EXPECT_EQ(interned_count(), keys);
  const long after = resident_kb();
  std::printf("%d builds of %zu designs: resident memory %ld kB -> %ld kB\n", kRounds, designs.size(), before, after);
  if (!kSanitized) {
    EXPECT_LE(after - before, 1024);
  }
}

}  // namespace
}  // namespace vesk::engine::test
