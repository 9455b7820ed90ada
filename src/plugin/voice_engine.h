#pragma once
// The DSP object's hold on the engine: the engine built from the carried documents (its Vesk58 slot
// plays the product voice), with panel values, notes, host clock and block render handed to the
// engine's own entries. Every call after construction is free of locks and allocation: published
// parameters resolve to the engine's control indices once and are set by index, never as commands.

#include <array>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/controls/control_spec.h"

namespace vesk::engine {
struct Engine;
}

namespace vesk::plugin {

/// A state command the engine applied, kept in a small ring for inspection.
enum class CommandType : std::uint8_t { PanelSet, VintageSet, PatchConnect, PatchDisconnect, NoteOn, NoteOff, SequenceSet };

struct CommandRecord {
  CommandType type = CommandType::PanelSet;
  std::string_view key;  // a control key or port name with static lifetime
  double value = 0;
  bool from_export = false;  // participant id "export" (the initial state) rather than "host"
};

class VoiceEngine {
 public:
  static constexpr std::size_t kCommandRing = 256;

  /// CT: the engine from the carried documents, its voice prepared at `rate` (44100 when not
  /// positive) for blocks of any length (longer ones render in prepared-length pieces).
  explicit VoiceEngine(double rate);
  ~VoiceEngine();
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  /// RT: prepares the engine's clock at a new rate (notes start at it; the voice's buffers keep
  /// the length they were sized for at construction).
  void set_sample_rate(double rate) noexcept;
  double sample_rate() const noexcept { return rate_; }

  /// RT: applies a panel value ("panel.set" of `key`) to the control of published parameter `index`
  /// (resolved once); an index outside the published list is only recorded.
  void panel_set_param(std::uint32_t index, std::string_view key, double value, bool from_export = false) noexcept;
  /// RT: sets the ageing ("vintage.set"), years = age x 50.
  void vintage_set(double years) noexcept;
  /// RT: connects or disconnects the output to an input port ("patch.connect"/"patch.disconnect").
  void patch(bool connect, std::string_view port) noexcept;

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
  /// RT: host tempo (0 when off) and position in quarter notes (-1 when none) for the next render.
  void set_host_clock(double tempo, double position) noexcept;

  /// RT: renders n frames into left and right.
  void render(float* left, float* right, std::size_t n) noexcept;
  /// RT: the number of sounding voices.
  std::uint32_t voices_active() const noexcept;
  /// CT: hands the engine's store what was set since the last call, as the commands the sets stand
  /// for ("panel.set" as participant host, or export for the initial state; "vintage.set"), so that
  /// the engine's state and journal hold what its voices play. Only while no block is rendering.
  void journal_sets();
  /// Any: the engine (null when its build failed), for inspection by tests and tools.
  const engine::Engine* engine() const noexcept { return engine_.get(); }

  /// RT: the value the engine's voices read for the control of published parameter `index` (0 when
  /// it has none).
  double control_value(std::uint32_t index) const noexcept;
  /// Any: whether the engine was built (a failed build plays silence).
  bool built() const noexcept { return engine_ != nullptr; }

  /// Any: commands applied so far, and the record of the i-th newest (0 = newest; i < kCommandRing).
  std::uint64_t command_count() const noexcept { return command_count_; }
  const CommandRecord& command(std::size_t newest_index) const noexcept;

 private:
  void record(CommandType type, std::string_view key, double value, bool from_export = false) noexcept;
  void set_control(engine::ControlIndex control, double value) noexcept;

  std::unique_ptr<engine::Engine> engine_;
  std::vector<engine::ControlIndex> published_control_;  // the engine's index of each published parameter
  // Sets not yet in the engine's journal: the newest value of each published parameter (NaN: none),
  // whether it came from the initial state, and the newest age.
  std::vector<double> unjournaled_;
  std::vector<std::uint8_t> unjournaled_export_;
  double unjournaled_years_;
  double rate_ = 44100;
  double years_ = 0;
  std::array<CommandRecord, kCommandRing> commands_{};
  std::uint64_t command_count_ = 0;
};

}  // namespace vesk::plugin
