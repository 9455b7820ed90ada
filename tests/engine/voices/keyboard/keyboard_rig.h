#pragma once
// A keyboard design played as a host plays it: built through engine_from_documents from its design
// fixture, its controls set by panel.set commands, notes in, blocks out at 48 kHz.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "design_fixtures.h"
#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "engine/render/block_render.h"
#include "engine/render/note_entry.h"
#include "engine/render/sequencer_entry.h"
#include "signals.h"

namespace vesk::engine::test {

/// A small generator of our own for the seeded probes, so a seed gives the same run on every
/// standard library: SplitMix64's steps from a state each probe scrambles from its seed its own way.
struct Dice {
  std::uint64_t s;
  std::uint64_t next() {
    s += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1p-53; }
};

/// One control setting of a case.
using Setting = std::pair<std::string_view, double>;

struct KeyboardRig {
  Engine e;
  double rate = 48000.0;

  explicit KeyboardRig(std::string_view fixture, double sample_rate = 48000.0) : e(make(fixture)), rate(sample_rate) {
    set_sample_rate(e, rate);
  }
  static Engine make(std::string_view fixture) {
    const DesignFixture& f = design_fixture(fixture);
    Result<Engine> built = engine_from_documents(f.netlist, f.manual, f.modules);
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }
  /// Sets a control through the command entry (refusals fail the test), then refreshes the engine.
  void set(std::string_view key, double value) {
    const std::string json = std::string(R"({"type":"panel.set","payload":{"key":")") + std::string(key) +
                             R"(","value":)" + std::to_string(value) + "}}";
    const Result<std::string> out = apply_command_json(e, json, host_participant());
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->find("rejected"), std::string::npos) << key << ": " << *out;
    refresh_engine_controls(e);
  }
  void set_all(std::initializer_list<Setting> settings) {
    for (const auto& [k, v] : settings) set(k, v);
  }
  void on(double note) { note_on_entry(e, false, note, rate); }
  void off(double note) { note_off(e, note); }
  /// Renders `frames` mono samples in blocks of `block`.
  std::vector<float> render(std::size_t frames, std::size_t block = 512) {
    std::vector<float> out(frames);
    for (std::size_t p = 0; p < out.size(); p += block)
      render_block(e, std::span<float>(out).subspan(p, std::min(block, out.size() - p)));
    return out;
  }
  /// The values the voices read now.
  const double* values() { return engine_control_values(e); }
};

using vesk::test::Crossings;
using vesk::test::cents;
using vesk::test::crossings_in;

/// The frequency of a signal from its rising zero crossings, placed by linear interpolation.
inline double crossing_hz(const std::vector<float>& s, double rate, std::size_t skip = 0) {
  return crossings_in(s, rate, skip).hz;
}


/// The largest magnitude of a stretch of samples.
inline double peak_of(const std::vector<float>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  double p = 0.0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, static_cast<double>(std::fabs(s[i])));
  return p;
}

/// Every sample finite.
inline bool all_finite(const std::vector<float>& s) {
  for (float x : s)
    if (!std::isfinite(x)) return false;
  return true;
}

/// A note's frequency on the plain law.
inline double plain_hz(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

}  // namespace vesk::engine::test

namespace vesk::engine::test {

/// A values array of an engine's table as a reader takes it, every control at its default, set by
/// hand without the controls' ranges (to test a reader's own laws beyond them).
struct HandValues {
  const ControlTable& table;
  std::vector<double> values;
  explicit HandValues(const Engine& e) : table(e.instance.controls), values(table.size() + 1, 0.0) {
    for (std::size_t i = 0; i < table.size(); ++i) values[i] = table.controls()[i].default_value;
  }
  HandValues& set(std::string_view key, double value) {
    const ControlIndex i = table.index_of(key);
    EXPECT_NE(i, table.no_control()) << key;
    values[i.value] = value;
    return *this;
  }
  const double* data() const { return values.data(); }
};

}  // namespace vesk::engine::test
