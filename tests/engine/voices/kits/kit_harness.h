#pragma once
// Drives a drum kit's engine as a host does: built from its design fixture, set to a rate, notes and
// panel values through the engine's entries, blocks rendered with the host's beat at each block's
// start, and the strikes the kit made read back as (frame, part) from its sounding parts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "design_fixtures.h"
#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "engine/core/engine_sound.h"
#include "engine/render/block_render.h"
#include "engine/voices/kits/kit_model.h"

namespace vesk::engine::test {

/// A rate at which a beat at 120 per minute is 16384 frames: every sixteenth lands on a whole frame.
inline constexpr double kExactRate = 32768.0;
/// Frames per beat at 120 a minute and kExactRate.
inline constexpr std::size_t kBeat = 16384;

inline Engine kit_engine(std::string_view fixture, double rate = kExactRate) {
  const DesignFixture& f = design_fixture(fixture);
  Result<Engine> e = engine_from_documents(f.netlist, f.manual, f.modules);
  if (!e) throw std::runtime_error(e.error());
  set_sample_rate(*e, rate);
  return std::move(*e);
}

inline void command(Engine& e, const std::string& json) {
  const Result<std::string> out = apply_command_json(e, json, host_participant());
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->find("rejected"), std::string::npos) << *out;
  refresh_engine_controls(e);
}

inline void panel(Engine& e, std::string_view key, double value) {
  command(e, std::string(R"({"type":"panel.set","payload":{"key":")") + std::string(key) + R"(","value":)" +
                 std::to_string(value) + "}}");
}

/// Stores a step sequence of these notes (each a played step).
inline void sequence(Engine& e, std::initializer_list<double> notes) {
  std::string steps;
  for (double n : notes) steps += (steps.empty() ? "" : ",") + std::string(R"({"note":)") + std::to_string(n) + "}";
  command(e, R"({"type":"sequence.set","payload":{"steps":[)" + steps + "]}}");
}

/// One strike: the frame it sounded from (counted from the first rendered frame) and its part.
struct Strike {
  std::int64_t frame;
  std::uint32_t part;
  friend bool operator==(const Strike&, const Strike&) = default;
};

inline std::ostream& operator<<(std::ostream& o, const Strike& s) { return o << "(" << s.frame << ", " << s.part << ")"; }

/// Renders `blocks` blocks of `frames`; before each the host's beat is `beat(block)` at `tempo` (no
/// host transport when `tempo` is 0). Returns the strikes and appends the samples to `out`.
inline std::vector<Strike> play_blocks(Engine& e, std::size_t blocks, std::size_t frames, double tempo,
                                       const std::function<double(std::size_t)>& beat,
                                       std::vector<float>* out = nullptr) {
  std::vector<Strike> strikes;
  std::uint64_t seen = kit_state(e).serial;
  std::vector<float> left(frames), right(frames);
  for (std::size_t b = 0; b < blocks; ++b) {
    if (tempo > 0.0) e.host_transport = HostTransport{tempo, beat(b), true};
    render_block(e, left, right);
    if (out) out->insert(out->end(), left.begin(), left.end());
    const DrumKit& kit = kit_state(e);
    std::vector<Strike> fresh;
    for (std::size_t k = 0; k < kit.count; ++k)
      if (kit.parts[k].serial > seen)
        fresh.push_back({static_cast<std::int64_t>((b + 1) * frames) - static_cast<std::int64_t>(kit.parts[k].counter),
                         kit.parts[k].part});
    std::stable_sort(fresh.begin(), fresh.end(), [](const Strike& a, const Strike& c) { return a.frame < c.frame; });
    strikes.insert(strikes.end(), fresh.begin(), fresh.end());
    seen = kit.serial;
  }
  return strikes;
}

/// The host plays on from `start` beats at `tempo`, block after block.
inline std::function<double(std::size_t)> steady(double start, double tempo, std::size_t frames, double rate = kExactRate) {
  return [=](std::size_t b) { return start + static_cast<double>(b * frames) * tempo / 60.0 / rate; };
}

inline std::vector<float> render_frames(Engine& e, std::size_t frames, std::size_t block = 256) {
  std::vector<float> out(frames), right(block);
  for (std::size_t p = 0; p < frames; p += block) {
    const std::size_t n = std::min(block, frames - p);
    render_block(e, std::span<float>(out).subspan(p, n), std::span<float>(right).first(n));
  }
  return out;
}

inline double peak_of(const std::vector<float>& s) {
  double p = 0.0;
  for (float x : s) p = std::fmax(p, std::fabs(static_cast<double>(x)));
  return p;
}

}  // namespace vesk::engine::test
