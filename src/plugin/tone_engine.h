#pragma once
// The engine the DSP object drives: panel values, notes, host clock and block render, every call
// on the audio thread free of locks and allocation. Until the product voice plays through the
// shared engine this is a small polyphonic tone voice (two detuned saws, a low-pass and an ADSR
// read from the part A panel values), so the plug-in renders real notes in every host.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk::plugin {

/// A state command the engine applied, kept in a small ring for inspection.
enum class CommandType : std::uint8_t { PanelSet, VintageSet, PatchConnect, PatchDisconnect, NoteOn, NoteOff, SequenceSet };

struct CommandRecord {
  CommandType type = CommandType::PanelSet;
  std::string_view key;  // a control key or port name with static lifetime
  double value = 0;
  bool from_export = false;  // participant id "export" (the initial state) rather than "host"
};

class ToneEngine {
 public:
  static constexpr std::size_t kMaxVoices = 16;
  static constexpr std::size_t kCommandRing = 256;

  /// CT: an engine at 44100 Hz with the panel at its defaults.
  ToneEngine() noexcept;

  /// RT: stores the rate (44100 when not finite or not positive) and marks the engine prepared.
  void set_sample_rate(double rate) noexcept;
  double sample_rate() const noexcept { return rate_; }

  /// RT: applies a panel value by control key ("panel.set").
  void panel_set(std::string_view key, double value, bool from_export = false) noexcept;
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
  /// RT: drops every voice at once.
  void reset_voices() noexcept;
  /// RT: host tempo (0 when off) and position in quarter notes (-1 when none) for the next render.
  void set_host_clock(double tempo, double position) noexcept;

  /// RT: renders n frames into left and right.
  void render(float* left, float* right, std::size_t n) noexcept;
  /// RT: the number of sounding voices.
  std::uint32_t voices_active() const noexcept;
  /// Any: the design's reference note.
  double reference_note() const noexcept { return 60.0; }
  /// Any: whether the design has a step sequencer.
  bool has_sequencer() const noexcept { return false; }

  /// Any: commands applied so far, and the record of the i-th newest (0 = newest; i < kCommandRing).
  std::uint64_t command_count() const noexcept { return command_count_; }
  const CommandRecord& command(std::size_t newest_index) const noexcept;

 private:
  struct Voice {
    bool active = false;
    bool released = false;
    int note = 0;
    double velocity = 1;
    double phase[2] = {0, 0};
    double env = 0;
    int stage = 0;  // 0 attack, 1 decay, 2 sustain, 3 release
    double lp[2] = {0, 0};
    std::uint64_t age = 0;
  };

  void record(CommandType type, std::string_view key, double value, bool from_export = false) noexcept;
  void start_voice(Voice& v, int note) noexcept;

  double rate_ = 44100;
  double next_velocity_ = 1;
  double attack_ = 0.01, decay_ = 0.4, sustain_ = 0.6, release_ = 0.3;
  double cutoff_ = 2400, master_ = 0.8, level_ = 0.8, detune_cents_ = 8;
  double host_tempo_ = 0, host_position_ = -1;
  double years_ = 0;
  std::uint64_t age_counter_ = 0;
  std::array<Voice, kMaxVoices> voices_{};
  std::array<CommandRecord, kCommandRing> commands_{};
  std::uint64_t command_count_ = 0;
};

}  // namespace vesk::plugin
