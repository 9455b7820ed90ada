#pragma once
// The engine's sequencer entries: starting a pattern, the status text, the generic sequencer's clock,
// where the tempo comes from and the transport controls.

#include <string>

#include "base/result.h"
#include "engine/sequencer/sequencer_clock.h"

namespace vesk::engine {

struct Engine;

/// CT: sets the rate, then starts the design's sequencer; returns the status text, or fails with the
/// refusal text of a design that cannot play a pattern.
Result<std::string> play_pattern(Engine& engine, double sample_rate);
/// CT: the sequencer's status as compact JSON, keys in byte order.
std::string sequencer_status_json(Engine& engine);
/// RT: the generic sequencer's clock into engine.sound.clock (its steps reserved once).
const SequencerClock& sequencer_clock(Engine& engine) noexcept;
/// RT: the tempo and where it comes from.
TempoSource tempo_source(Engine& engine) noexcept;
/// RT: the Varnik sequencer's transport controls.
TransportControls sequencer_transport_controls(Engine& engine) noexcept;

inline constexpr std::string_view kGorrinPatternRefusal =
    "the Gorrin's sequencer plays when its RUN key is on, and it keeps time by its own LFO/CLK rate: turn RUN on "
    "to play the stored steps";
inline constexpr std::string_view kNoSequencerRefusal = "the design has no sequencer block, so a pattern cannot be played";

}  // namespace vesk::engine
