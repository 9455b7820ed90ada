#pragma once
// The engine's sequencer entries: starting a pattern and the status text, both the voice model's;
// where the tempo comes from and the clocks are the engine's (engine/core/engine_clock.h).

#include <cstdint>
#include <string>

#include "base/result.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"

namespace vesk::engine {

struct Engine;

/// OFF: sets the rate, then starts the design's sequencer; returns the status text, or fails with the
/// refusal text of a design that cannot play a pattern.
Result<std::string> play_pattern(Engine& engine, double sample_rate);
/// OFF: the sequencer's status as compact JSON, keys in byte order (it reads the engine's values,
/// which a render may be folding).
std::string sequencer_status_json(Engine& engine);
/// RT: the status's "step" when it is a whole number, else -1, read without writing the text.
std::int32_t sequencer_step(const Engine& engine) noexcept;

}  // namespace vesk::engine
