#pragma once
// The engine's time: where the tempo comes from, the generic sequencer's clock as the stored values
// give it, the Varnik transport controls, and the engine clock's advance.

#include <cstdint>
#include <span>

#include "engine/sequencer/sequencer_clock.h"

namespace vesk::engine {

struct Engine;

/// RT: the tempo and where it comes from: the model's host tempo control, the design's "tempo", its
/// sequencer's tempo, or the engine's own 120.
TempoSource tempo_source(Engine& engine) noexcept;
/// RT: the step sequence the render plays: the steps set with set_played_steps, else the journal's
/// sequence handed over with adopt_journal_sequence, else the store's.
std::span<const StoredStep> played_sequence(const Engine& engine) noexcept;
/// RT: the render plays these 16 steps from now on in place of the store's sequence (for an owner
/// whose commands go to another instance's store); allocates nothing.
void set_played_steps(Engine& engine, std::span<const StoredStep, 16> steps) noexcept;
/// RT: the render plays the sequence another instance's store holds (the owner's command journal),
/// which the owner keeps alive until it hands the next; allocates nothing.
void adopt_journal_sequence(Engine& engine, std::span<const StoredStep> steps) noexcept;
/// RT: the generic sequencer's clock into engine.sound.clock (its steps reserved once).
const SequencerClock& sequencer_clock(Engine& engine) noexcept;
/// RT: the Varnik sequencer's transport controls.
TransportControls sequencer_transport_controls(Engine& engine) noexcept;
/// RT: while the engine is prepared, the clock moves on by `frames` at `beats_per_sample`.
void advance_engine_clock(Engine& engine, std::uint64_t frames, double beats_per_sample) noexcept;
/// RT: the clock starts again at a rate (a finite positive one, subnormals count, else 44100) and
/// the engine is prepared. What a new rate restarts in the voice model is set_sample_rate's.
void restart_engine_clock(Engine& engine, double rate) noexcept;

}  // namespace vesk::engine
