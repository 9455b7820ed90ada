#pragma once
// A voice model as the engine drives it: one row of operations (its slot, preparation, note on,
// note off, all notes off, reset, the stereo block render, the voice count, the sequencer, ...).
// The engine picks its row once, when it is built: the first row of the table (voice_models(),
// kept in engine/voices/voice_models.cpp) whose design test holds; the last row, the engine's
// generic voice, takes every design. An operation a row leaves as it is plays the engine's own
// voices: the generic voices with the step sequencer, and the modular patch's gates. Adding a model
// is one row in the table and the model's own files (docs/voice_models.md).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::engine {

struct Engine;
struct IrInstance;
struct VoiceRecord;
struct VoiceModelState;
class GenericReads;

/// A voice model's own state in the engine (its voices, sequencer, tape, ...): each model derives
/// its record from this and keeps it in Engine::slot.
struct ModelSlot {
  virtual ~ModelSlot() = default;
};

/// One block as a voice model renders it: both channels, of the same length.
struct StereoBlock {
  std::span<float> left;
  std::span<float> right;
  double sample_rate = 44100.0;   ///< the engine's rate, 44100 before one is set
  double tempo = 0.0;             ///< the tempo source's tempo (NaN reads as 0)
  double beats_per_sample = 0.0;  ///< the engine clock's step; 0 while the engine is not prepared
};

// The engine's own voices (engine/core/engine_voices.cpp): the operations a row leaves as they are.

/// RT: the generic note-on path (voice bound, articulation, stealing, glide).
void engine_note_on(Engine& engine, bool accent, double note, double rate) noexcept;
/// RT: the played modular voices of the note lose their gate and the generic voices of the note are
/// released; with the hold pedal down the note is kept instead, until the pedal comes up.
void engine_note_off(Engine& engine, double note) noexcept;
/// RT: every played modular voice loses its gate and every generic voice is released; with the
/// hold pedal down every key still held is kept instead, until the pedal comes up.
void engine_all_notes_off(Engine& engine) noexcept;
/// RT: once the hold pedal is up, the notes it kept (keys let go under it and not struck since)
/// are let go as a note off lets them go. The generic render calls it first.
void engine_release_pedal_kept(Engine& engine) noexcept;
/// RT: the running pattern is dropped and the generic mono voice released.
void engine_reset_voices(Engine& engine) noexcept;
/// RT: the generic voices and the step sequencer over the block (the clock advances with the
/// steps); the same samples in both channels.
void engine_render_voices(Engine& engine, const StereoBlock& block) noexcept;
/// RT: one generic voice record through the generic IR-driven voice.
void engine_render_voice(Engine& engine, const GenericReads& reads, VoiceRecord& voice, std::span<float> out) noexcept;
/// RT: the generic voices, mono voice included.
std::uint64_t engine_voices_active(const Engine& engine) noexcept;
/// Any: the design has a sequencer block of the engine's.
bool engine_has_sequencer(const Engine& engine) noexcept;
/// OFF: the generic step sequencer's status text ({"running":false} while no pattern runs).
std::string engine_sequencer_status(Engine& engine);
/// RT: the generic step sequencer's step (-1 while no pattern runs).
std::int32_t engine_sequencer_step(const Engine& engine) noexcept;
/// OFF: starts the generic step sequencer on its first step; refused for a design without a sequencer.
Result<std::string> engine_play_pattern(Engine& engine);

/// One voice model: its design test and its operations.
struct VoiceModel {
  std::string_view name;                                     ///< "vesk58", "varnik", "generic", ...
  bool (*matches)(const IrInstance&) = nullptr;              ///< CT: the design test
  bool stereo = false;                                       ///< its two channels differ
  bool tempo_from_host_control = false;                      ///< the tempo is its "host_tempo" control
  /// CT: the model's slot, when the engine is built (null: the model keeps no state of its own).
  std::unique_ptr<ModelSlot> (*make_slot)(Engine&) = nullptr;
  /// OFF: sizes the model's buffers for a rate and the longest block (when built and on each rate).
  void (*prepare)(Engine&, double rate, std::size_t max_frames) = nullptr;
  /// OFF: what a new sample rate restarts in the model beyond its preparation, which runs just before.
  void (*rate_set)(Engine&, double rate) = nullptr;
  /// OFF: a Sound document for the product voice.
  void (*load_sound)(Engine&, std::string_view text) = nullptr;
  /// CT: the model's own state of one generic voice record, made when the voice pool is sized.
  std::unique_ptr<VoiceModelState> (*voice_state)(double rate) = nullptr;
  /// The generic voice records the model needs at least (0: as many as the design's "voices" allows).
  std::size_t voice_pool = 0;
  /// RT: the note entries and the voice reset.
  void (*note_on)(Engine&, bool accent, double note, double rate) noexcept = engine_note_on;
  void (*note_off)(Engine&, double note) noexcept = engine_note_off;
  void (*all_notes_off)(Engine&) noexcept = engine_all_notes_off;
  void (*reset)(Engine&) noexcept = engine_reset_voices;
  /// RT: renders the block into both channels and advances the engine clock as the model does.
  void (*render)(Engine&, const StereoBlock&) noexcept = engine_render_voices;
  /// RT: one generic voice record of the model (models that play the engine's generic voices).
  void (*render_voice)(Engine&, const GenericReads&, VoiceRecord&, std::span<float>) noexcept = engine_render_voice;
  /// RT: the sounding voices.
  std::uint64_t (*voices_active)(const Engine&) noexcept = engine_voices_active;
  /// RT: the next note's velocity 0..1 (null: the model takes none).
  void (*set_velocity)(Engine&, double velocity) noexcept = nullptr;
  /// Any: whether the design plays a sequence of the engine's.
  bool (*has_sequencer)(const Engine&) noexcept = engine_has_sequencer;
  /// OFF: the sequencer's status text.
  std::string (*sequencer_status)(Engine&) = engine_sequencer_status;
  /// RT: the status text's "step" when it is a whole number, else -1: what the plug-in reports of
  /// the sequencer without writing the text.
  std::int32_t (*sequencer_step)(const Engine&) noexcept = engine_sequencer_step;
  /// OFF: starts the model's sequencer (after the rate was set); the status text or a refusal.
  Result<std::string> (*play_pattern)(Engine&) = engine_play_pattern;
};

/// Any: the table of voice models in the order their tests are asked; the last takes any design.
std::span<const VoiceModel* const> voice_models();
/// CT: the first model of the table whose test holds for the design.
const VoiceModel& choose_voice_model(const IrInstance& instance);

}  // namespace vesk::engine
