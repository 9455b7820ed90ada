// Every design the engine plays, and the product voice with every feature but the Sound document's,
// on panels drawn at random: each control at one end of its range or anywhere between, keys struck,
// released and all let go at random, host tempos sensible or wild, blocks of several lengths at
// several rates. Whatever the settings, every sample is finite and no block allocates. (Such panels
// found a filter loop that grew to infinity and an LFO whose phase did.) The seeds are fixed, so a
// failure repeats.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "design_fixtures.h"
#include "engine/controls/build_features.h"
#include "engine/core/engine.h"
#include "engine/core/engine_readers.h"
#include "engine/core/engine_sound.h"
#include "engine/render/block_render.h"
#include "engine/render/control_set.h"
#include "engine/render/note_entry.h"
#include "signals.h"

namespace vesk::engine {
namespace {

// Every feature but "sound", whose block step writes and loads the Sound on the audio thread.
constexpr std::uint32_t kFeaturesButSound = 0x3FF;

// A third, a half or all of the controls set as the plug-in sets them, by index: each to its lower
// end, its upper end or a point between (selectors to whole positions).
void set_random_panel(Engine& e, std::mt19937& rng) {
  const unsigned share = 1 + rng() % 3;
  const auto& controls = e.instance.controls.controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlSpec& c = controls[i];
    if (rng() % share != 0) continue;
    const unsigned pick = rng() % 4;
    double v = pick == 0 ? c.min : pick == 1 ? c.max : c.min + (c.max - c.min) * (rng() % 1001) / 1000.0;
    if (c.unit == "positions") v = std::round(v);
    engine_control_set(e, ControlIndex{static_cast<std::uint32_t>(i)}, v);
  }
}

struct Played {
  bool finite = true;
  std::size_t allocations = 0;
};

// Host tempos a host may send, sensible or not (every finite positive one is taken as given).
constexpr double kTempos[] = {1e-300, 0.01, 30.0, 120.0, 999.0, 1e6, 1e300};

// Half a second in blocks of `block` frames: a chord of four keys, then keys at random between the
// blocks, and the host's clock at a random tempo (or none) for each block.
Played play_at_random(Engine& e, std::mt19937& rng, std::size_t block) {
  Played p;
  double beat = 0.0;
  for (int k = 0; k < 4; ++k) note_on_entry(e, false, static_cast<double>(24 + rng() % 96), e.sample_rate);
  std::vector<float> out(block);
  const auto blocks = static_cast<int>(e.sample_rate / 2.0 / static_cast<double>(block));
  for (int b = 0; b < blocks; ++b) {
    const unsigned dice = rng();
    const double key = static_cast<double>(rng() % 128);
    const double tempo = kTempos[rng() % std::size(kTempos)];
    if (dice % 3 == 0) {
      e.host_transport.reset();
    } else {
      beat += 0.5;
      e.host_transport = HostTransport{tempo, true, beat, true};
    }
    vesk::test::AllocationScope scope;
    if (dice % 4 == 0) note_on_entry(e, false, key, e.sample_rate);
    if (dice % 5 == 1) note_off(e, key);
    if (dice % 50 == 2) all_notes_off(e);
    render_block(e, out);
    const std::span<const float> right = take_right_channel(e);
    p.allocations += scope.count();
    p.finite = p.finite && vesk::test::all_finite(out) && vesk::test::all_finite(right);
    engine_routing_refresh(e);  // the control side's turn between blocks
  }
  return p;
}

constexpr double kRates[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
constexpr std::size_t kBlocks[] = {64, 333, 512, 1024};

TEST(RandomPanels, EveryDesignGivesFiniteSoundAndAllocatesNothing) {
  std::mt19937 rng(41);
  for (const test::DesignFixture& f : test::design_fixtures()) {
    for (int trial = 0; trial < 3; ++trial) {
      Result<Engine> built = engine_from_documents(f.netlist, f.manual, f.modules);
      ASSERT_TRUE(built) << built.error();
      Engine e = std::move(*built);
      const double rate = kRates[rng() % std::size(kRates)];
      const std::size_t block = kBlocks[rng() % std::size(kBlocks)];
      set_sample_rate(e, rate);
      set_random_panel(e, rng);
      const Played p = play_at_random(e, rng, block);
      EXPECT_TRUE(p.finite) << f.name << " trial " << trial << " at " << rate << " Hz";
      EXPECT_EQ(p.allocations, 0u) << f.name << " trial " << trial << " at " << rate << " Hz";
    }
  }
}

TEST(RandomPanels, TheProductVoiceWithEveryFeatureGivesFiniteSoundAndAllocatesNothing) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 24; ++trial) {
    Result<Engine> built = engine_from_embedded_documents(kFeaturesButSound);
    ASSERT_TRUE(built) << built.error();
    Engine e = std::move(*built);
    const double rate = kRates[1 + rng() % 3];  // its cost grows with the rate: 44.1 to 96 kHz
    const std::size_t block = kBlocks[rng() % std::size(kBlocks)];
    set_sample_rate(e, rate);
    set_random_panel(e, rng);
    const Played p = play_at_random(e, rng, block);
    EXPECT_TRUE(p.finite) << "trial " << trial << " at " << rate << " Hz";
    EXPECT_EQ(p.allocations, 0u) << "trial " << trial << " at " << rate << " Hz";
  }
}

}  // namespace
}  // namespace vesk::engine
