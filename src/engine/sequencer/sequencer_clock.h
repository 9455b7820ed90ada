#pragma once
// The engine's generic step sequencer: its clock (steps, tempo, length), the running pattern, the
// step player on the monophonic voice, the transport controls, the tempo source and the status texts.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/generic/generic_controls.h"
#include "engine/generic/generic_voices.h"
#include "engine/state_sync/state_snapshot.h"

namespace vesk::engine {

/// The generic sequencer's clock: exactly `length` steps (length ≥ 1) and a tempo.
struct SequencerClock {
  std::vector<StoredStep> steps;
  double tempo = 120.0;
  std::uint64_t length = 1;
};

/// The running pattern of the generic sequencer (absent until a pattern is played).
struct PatternState {
  std::vector<StoredStep> steps;
  std::uint64_t length = 1;
  double tempo = 120.0;
  std::uint64_t position = 0;
  std::uint64_t sample_counter = 0;
  std::uint64_t samples_per_step = 0;
  double sample_rate = 44100.0;
};

/// Where the tempo comes from.
struct TempoSource {
  double tempo = 120.0;
  std::string_view text;
};

/// The Varnik sequencer's transport controls.
struct TransportControls {
  double tempo = 0.0;
  double click = 0.0;
  std::uint64_t track = 0;
  double return_ = 0.0;
  double undo = 0.0;
  double merge = 0.0;
  bool play = false, rec = false, dub = false, loop = false;
};

inline constexpr std::string_view kTempoBelvo = "the Belvo's host tempo control";
inline constexpr std::string_view kTempoManual = "the manual's tempo";
inline constexpr std::string_view kTempoSequencer = "the design's sequencer tempo";
inline constexpr std::string_view kTempoOwn = "120, the engine's own: nothing states a tempo";

/// Any: 60 / tempo × 0.25 for a positive finite tempo, else 0.125 (a step is a sixteenth).
double step_seconds(double tempo) noexcept;
/// Any: round(seconds × rate) half away from zero (negative gives 0; non-finite seconds give 0).
std::uint64_t samples_per_step(double seconds, double rate) noexcept;

/// RT: fills `clock` from the defaults, the stored values and the stored sequence: length =
/// max(round(steps per measure), 1); the sequence cut or padded with reference-note rests.
/// Grows `clock.steps` only past its reserved capacity.
void fill_sequencer_clock(SequencerClock& clock, double tempo, double steps_per_measure,
                          std::span<const StoredStep> stored, double reference_note) noexcept;

/// RT: the block render's refresh: takes the clock's steps, tempo and length; recomputes the samples
/// per step when the tempo or the length changed.
void refresh_pattern(PatternState& pattern, const SequencerClock& clock) noexcept;

/// CT: a pattern started at a rate (position 0).
PatternState start_pattern(const SequencerClock& clock, double sample_rate);

/// RT: the transport controls from the control values.
TransportControls read_transport_controls(const GenericReads& r) noexcept;

/// RT: plays one step on the generic mono voice (builds it on the first step).
void play_step_mono(GenericVoices& voices, const GenericReads& r, const PatternState* pattern,
                    const StoredStep& step) noexcept;

/// CT: {"accent":..,"note":..,"slide":..,"value":..}.
std::string step_to_json(const StoredStep& step);
/// CT: the generic sequencer's status text.
std::string generic_sequencer_status_json(bool prepared, double beats, const PatternState& pattern);
/// CT: {"running":false}.
std::string idle_sequencer_status_json();

}  // namespace vesk::engine
