#pragma once
// The DSP object of one prepared instance: it owns the engine, turns each host block into engine
// commands, notes and a rendered stereo block, and reports meters back to the instance. Its
// operations in table order: set sample rate, reset, handle message, process, set word, no-op.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "plugin/process_context.h"
#include "plugin/voice_engine.h"

namespace vesk::plugin {

class PluginDsp {
 public:
  /// CT: builds the engine from the carried documents and applies the initial state (rate 44100
  /// when not positive).
  explicit PluginDsp(double rate);

  /// RT: a new positive rate (more than 1e-9 away) is stored; a prepared engine follows it.
  void set_sample_rate(double rate) noexcept;
  /// RT: releases every note.
  void reset() noexcept;
  /// RT: applies the instance's cable flags (output to each of the three inputs).
  void handle_message(const std::uint32_t (&cable_flags)[3]) noexcept;
  /// RT: renders one block (parameters, clock, notes between segments, reports).
  void process(const HostRecord& host, const DirectBlock& block) noexcept;
  /// CT: hands the engine's store the changes this object set since (see VoiceEngine::journal_sets);
  /// only while no block is processing (the DSP slot is held).
  void settle() { engine_.journal_sets(); }
  /// RT: stores a word nothing reads.
  void set_word(std::uint32_t word) noexcept { word_ = word; }
  /// RT: nothing.
  void noop() noexcept {}

  double rate() const noexcept { return rate_; }
  bool prepared() const noexcept { return prepared_; }
  std::uint64_t block_count() const noexcept { return block_count_; }
  /// Any: the engine, for inspection by tests and tools.
  const VoiceEngine& engine() const noexcept { return engine_; }

 private:
  void apply_cables(std::uint8_t next) noexcept;
  void apply_event(const BlockMidiEvent& e) noexcept;
  void prepare() noexcept;
  void sync_sequence() noexcept;
  void set_segment_clock(const Transport& t, std::size_t p) noexcept;
  void panel_set_param(std::uint32_t index, double published) noexcept;

  VoiceEngine engine_;
  std::optional<std::uint32_t> tempo_param_, step_param_, run_param_, reference_param_;
  std::optional<std::uint32_t> midi_param_, clock_param_, trim_param_, release_param_, age_param_;
  std::vector<double> values_;
  double rate_ = 44100;
  double last_host_tempo_ = 0;
  double trim_ = 1;
  std::uint64_t block_count_ = 0;
  std::uint8_t cables_ = 0;  // bit i: output 0 to input i
  std::int32_t last_step_ = -1;
  std::uint32_t word_ = 0;
  bool prepared_ = false;
  bool midi_on_ = true;
  bool clock_on_ = true;
  bool release_on_ = true;
  bool was_clock_sync_ = false;
  bool pattern_playing_ = false;
};

/// CT: the descriptor's DSP factory.
std::unique_ptr<PluginDsp> create_dsp(double rate);

}  // namespace vesk::plugin
