#pragma once
// The DSP object of one prepared instance: it owns the engine, turns each host block into control
// sets, notes and a rendered stereo block, and reports meters back to the instance. Its operations:
// set sample rate, reset, handle message, process, no-op, set word.
//
// Each object owns a material request thread, started last at construction and told to end when
// the object is dropped (always on the control side: the adapters and the realtime bridge drop
// objects there); the drop never waits for it: it finishes what it runs and what waits, then ends.
//
// Published parameters reach the engine through one map made when the object is built: a published
// index (the host's id, the document's index) names the engine control the voices read and what
// the object does with the value. Values arrive made legal (by the instance document, where they
// enter) and are not limited again on their way down.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/controls/build_features.h"
#include "engine/voices/vesk58/material_thread.h"
#include "plugin/process_context.h"
#include "plugin/voice_engine.h"

namespace vesk::plugin {

/// What a DSP object is built with besides its rate: the product's build unless told otherwise
/// (tests switch features on and watch what reaches the material thread).
struct DspBuild {
  std::uint32_t features = engine::kProductBuildFeatures;
  /// Runs on the material thread for each Sound handed on; empty: the voice's material request.
  std::function<void(const nlohmann::json&)> material_request;
};

class PluginDsp {
 public:
  /// CT: builds the engine from the carried documents, applies the initial state (rate 44100
  /// when not positive) and starts the material thread.
  explicit PluginDsp(double rate, DspBuild build = {});
  /// CT: closes the material thread's channel (the thread ends by itself) and ends the engine's
  /// journal thread.
  ~PluginDsp() = default;

  /// CT: a new positive rate (more than 1e-9 away) is stored; a prepared engine follows it. The
  /// first note at a rate other than the construction's rebuilds the voice's effect chain inside
  /// the next process, which allocates and frees (the adapters build a new object for a new rate
  /// instead). Also allocates for a design with pattern steps (this product's has none).
  void set_sample_rate(double rate) noexcept;
  /// RT: releases every note.
  void reset() noexcept;
  /// RT: applies the instance's cable flags (output to each of the three inputs).
  void handle_message(const std::uint32_t (&cable_flags)[3]) noexcept;
  /// RT: renders one block (Sound, parameters, clock, notes between segments, reports).
  /// Not RT on paths this product never takes: a "sound" build's Sound load, a pattern start and the
  /// first note after set_sample_rate moved the rate allocate.
  void process(const HostRecord& host, const DirectBlock& block) noexcept;
  /// CT: applies now, in order, the changes the blocks handed over to the engine's store and
  /// journal (the object's journal thread does so every few milliseconds); blocks go on rendering.
  void settle() { engine_.journal_drain(); }
  /// Any: whether handed-over changes wait for settle.
  bool settle_waiting() const noexcept { return engine_.journal_waiting(); }
  /// RT: nothing.
  void noop() noexcept {}
  /// RT: keeps a word a format hands over (the VST3 process: its additional output buses in use);
  /// nothing reads it.
  void set_word(std::uint32_t word) noexcept { word_ = word; }
  std::uint32_t word() const noexcept { return word_; }

  /// Any: the rate of the last preparation.
  double rate() const noexcept { return rate_; }
  /// Any: whether a preparation has been made.
  bool prepared() const noexcept { return prepared_; }
  /// RT: whether the host's notes play ("service.midi"), as the last block left it.
  bool midi_on() const noexcept { return midi_on_; }
  std::uint64_t block_count() const noexcept { return block_count_; }
  /// RT: the value the voices read for published parameter `index` (0 when it has no control).
  double control_value(std::uint32_t index) const noexcept;
  /// Any: the engine, for inspection by tests and tools.
  const VoiceEngine& engine() const noexcept { return engine_; }
  /// Any: whether the material thread runs (when it could not start, no Sound is ever sent).
  bool material_thread_running() const noexcept { return material_sender_.has_value(); }
  /// RT: whether a loaded Sound waits for the material thread to have room.
  bool sound_pending() const noexcept { return pending_sound_ != nullptr; }

 private:
  /// What a published parameter does when its value moves.
  enum class Role : std::uint8_t { Panel, Midi, Clock, Trim, Release, Age, Step, Run };
  struct Route {
    engine::ControlIndex control;  // the voices' slot (Panel)
    double step_base = 0;          // engine value of position 0 of a stepped control; NaN: none
    Role role = Role::Panel;
    bool marks_sequence = false;   // the reference pitch: the steps move with it
  };

  void apply_param(std::uint32_t index, double value, bool& sequence_changed) noexcept;
  void apply_cables(std::uint8_t next) noexcept;
  void apply_event(const BlockMidiEvent& e) noexcept;
  std::size_t build_steps(std::array<engine::StoredStep, VoiceEngine::kPatternSteps>& steps) const noexcept;
  void prepare() noexcept;
  void sync_sequence() noexcept;
  void set_segment_clock(const TransportSnapshot& t, std::size_t p) noexcept;
  void hand_on_sound() noexcept;

  VoiceEngine engine_;
  std::vector<Route> routes_;  // by published index
  std::optional<std::uint32_t> tempo_param_, step_param_, run_param_;
  bool tempo_is_host_ = false;  // the tempo parameter is "host_tempo" (it follows the host even unprepared)
  std::vector<double> values_;  // the value last taken for each published parameter
  bool scan_all_ = true;        // the first block takes every document value, marked or not
  bool has_sequencer_ = false;
  double reference_note_ = 69;
  double rate_ = 44100;
  double last_host_tempo_ = 0;
  double trim_ = 1;
  std::uint64_t block_count_ = 0;
  std::uint32_t word_ = 0;
  std::uint8_t cables_ = 0;  // bit i: output 0 to input i
  std::int32_t last_step_ = -1;
  bool prepared_ = false;
  bool midi_on_ = true;
  bool clock_on_ = true;
  bool release_on_ = true;
  bool was_clock_sync_ = false;
  bool pattern_playing_ = false;
  bool sound_on_ = false;  // the build carries the "sound" feature: blocks load the Sounds they carry
  bool note_commands_ = false;  // the parameters document has "seq_load": played notes become commands
  engine::vesk58::SharedSound unloaded_sound_;  // carried by a block, not yet loaded into the engine
  engine::vesk58::SharedSound pending_sound_;  // loaded, not yet taken by the material thread
  // Last, so that it goes first: its thread has ended before the rest of the object does.
  std::optional<engine::vesk58::MaterialRequestSender> material_sender_;
};

/// CT: the descriptor's DSP factory.
std::unique_ptr<PluginDsp> create_dsp(double rate);

/// The sample rates a host may prepare the plug-in for. The engine's delay lines grow with the rate
/// (about 65 kB a kHz), so a host's rate of a gigahertz would ask for tens of gigabytes, and the
/// system kills the host before the allocation fails; below about 1e-37 Hz the steps of 1 / rate
/// overflow single precision and the sound is NaN. No audio interface runs near either.
inline constexpr double kLowestHostRate = 1;
inline constexpr double kHighestHostRate = 768000;
/// Any: whether the plug-in prepares for a host's rate: a rate in the range above, or one that is
/// not positive (NaN among them), which builds at 44100.
constexpr bool host_rate_plausible(double rate) noexcept {
  return !(rate > 0) || (rate >= kLowestHostRate && rate <= kHighestHostRate);
}

}  // namespace vesk::plugin
