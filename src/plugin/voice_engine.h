#pragma once
// The DSP object's hold on the engine: the engine built from the carried documents (its Vesk58 slot
// plays the product voice), with panel values, notes, host clock and block render handed to the
// engine's own entries. The audio side sets controls by the engine's index (resolved once, at
// construction) and hands every change over, in order, as the engine command it stands for; the
// control side applies those commands to the engine's store and journal while no block runs. Every
// audio-side call is free of locks and allocation.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/controls/control_spec.h"
#include "host/document/bounded_queue.h"
#include "plugin/published_params.h"

namespace vesk::engine {
struct Engine;
}

namespace vesk::plugin {

class VoiceEngine {
 public:
  /// Changes handed from the audio side to the control side between two drains.
  static constexpr std::size_t kJournalQueue = 16384;
  static constexpr std::size_t kPatternSteps = 16;

  /// CT: the engine from the carried documents, its voice prepared at `rate` (44100 when not
  /// positive) for blocks of any length (longer ones render in prepared-length pieces).
  explicit VoiceEngine(double rate);
  ~VoiceEngine();
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  /// CT: the engine's control index of a key (the voice's slot); "no control" for unknown keys.
  engine::ControlIndex control_index(std::string_view key) const noexcept;
  /// CT: applies "panel.set" of a key as the "export" participant straight to the store (the
  /// object's initial state; no block runs yet).
  void apply_initial(std::string_view key, double value);

  /// RT: prepares the engine's clock at a new rate (notes start at it; the voice's buffers keep
  /// the length they were sized for at construction).
  void set_sample_rate(double rate) noexcept;
  double sample_rate() const noexcept { return rate_; }

  /// RT: sets the control the voices read for published parameter `param` ("panel.set" of its key,
  /// on the control's own scale) and hands the command over.
  void panel_set(std::uint32_t param, engine::ControlIndex control, double value) noexcept;
  /// RT: hands "vintage.set" over (years = age x 50).
  void vintage_set(double years) noexcept;
  /// RT: hands "patch.connect" or "patch.disconnect" of the output to input port `input` over.
  void patch(bool connect, std::uint8_t input) noexcept;
  /// RT: hands "sequence.set" with these steps over.
  void sequence_set(const std::array<PatternStep, kPatternSteps>& steps) noexcept;

  /// RT: the velocity (0..1; non-finite counts as 1) of the next note.
  void set_note_velocity(double velocity) noexcept;
  /// RT: starts a note; the rate is taken when positive and finite.
  void note_on(bool accent, double note, double rate) noexcept;
  /// RT: releases the voices playing that note.
  void note_off(double note) noexcept;
  /// RT: releases every sounding voice.
  void all_notes_off() noexcept;
  /// RT: the engine's reset: stops its clock and pattern (the clock stands until set_sample_rate).
  void reset_voices() noexcept;
  /// CT: whether the design plays a sequence of the engine's.
  bool has_sequencer() const;
  /// Any: the design's reference note.
  double reference_pitch() const noexcept;
  /// RT for designs without step parameters (which never call it): starts the engine's pattern at
  /// `rate`; the engine writes a status text there, which allocates.
  void play_pattern(double rate);
  /// RT: host tempo (0 when off) and position in quarter notes (-1 when none) for the next render.
  void set_host_clock(double tempo, double position) noexcept;

  /// RT: renders n frames into left and right.
  void render(float* left, float* right, std::size_t n) noexcept;
  /// RT: the number of sounding voices.
  std::uint32_t voices_active() const noexcept;
  /// RT: the value the voices read for a control (0 for "no control").
  double control_value(engine::ControlIndex control) const noexcept;

  /// CT: applies the handed-over commands to the engine's store and journal, in order (participant
  /// "host"); after an overflow, the newest value of each change that was lost. Only while no block
  /// renders (the caller holds the instance's DSP slot).
  void journal_drain();
  /// Any: changes that met a full queue since construction (their newest values still reach the
  /// store at the next drain).
  std::uint64_t journal_overflows() const noexcept { return overflows_; }
  /// Any: whether changes wait for a drain.
  bool journal_waiting() const noexcept { return waiting_.load(std::memory_order_acquire); }

  /// Any: the engine (null when its build failed), for inspection by tests and tools.
  const engine::Engine* engine() const noexcept { return engine_.get(); }
  /// Any: whether the engine was built (a failed build plays silence).
  bool built() const noexcept { return engine_ != nullptr; }

 private:
  enum class Change : std::uint8_t { PanelSet, VintageSet, PatchConnect, PatchDisconnect, SequenceSet };
  struct JournalEntry {
    Change type = Change::PanelSet;
    std::uint32_t index = 0;  // published parameter, or input port
    double value = 0;         // engine value, or years
  };
  void hand_over(JournalEntry entry) noexcept;

  std::unique_ptr<engine::Engine> engine_;
  double rate_ = 44100;
  host::BoundedQueue<JournalEntry> journal_{kJournalQueue};
  // What a full queue lost, repaired from the newest values at the next drain (audio side writes,
  // the drain reads, never at once: both run only while the DSP slot is held).
  std::vector<std::uint64_t> lost_params_;
  bool lost_vintage_ = false, lost_cables_ = false, lost_sequence_ = false;
  double years_ = 0;
  std::uint8_t cables_ = 0;  // bit i: output connected to input i, as last handed over
  std::array<PatternStep, kPatternSteps> steps_{};
  std::uint64_t overflows_ = 0;
  std::atomic<bool> waiting_{false};
};

}  // namespace vesk::plugin
