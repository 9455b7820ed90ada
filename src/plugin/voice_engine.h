#pragma once
// The DSP object's hold on the engine, in two halves that share nothing the audio thread waits for.
//
// The audio side is the engine built from the carried documents (its Vesk58 slot plays the product
// voice): panel values set by the engine's control index (resolved once, at construction), notes,
// host clock and block render. Every audio-side call is free of locks and allocation.
//
// The control side is the engine's store and journal, kept apart from what the render reads: a
// second instance of the design that takes, in order, the engine command each audio-side change
// stands for ("panel.set", "vintage.set", "patch.connect", ...), handed over through a bounded
// queue. The journal thread of the object applies them every few milliseconds, beside the
// render, hands the render what the journal makes of them (its ageing report and a modular
// design's patch layout) through lock-free handoffs, and compiles a routing the voice asked for;
// the audio thread never waits for it and never skips a block for it.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/invariant.h"
#include "base/result.h"
#include "engine/controls/build_features.h"
#include "engine/controls/control_spec.h"
#include "helvix/rt/handoff.h"
#include "host/document/bounded_queue.h"
#include "plugin/published_params.h"

namespace vesk::engine {
struct Engine;
struct IrInstance;
struct AgeingReport;
struct ModularLayout;
}  // namespace vesk::engine

namespace vesk::plugin {

class VoiceEngine {
 public:
  /// Changes handed from the audio side to the control side between two drains.
  static constexpr std::size_t kJournalQueue = 16384;
  static constexpr std::size_t kPatternSteps = 16;

  /// CT: the engine from the carried documents with the build's features (the product's unless
  /// told others), its voice prepared at `rate` (44100 when not positive) for blocks of any length
  /// (longer ones render in prepared-length pieces); the journal's instance of the design; the
  /// journal thread. A failed build stops the process (export_build_or_stop).
  explicit VoiceEngine(double rate, std::uint32_t features = engine::kProductBuildFeatures);
  /// CT: stops the journal thread.
  ~VoiceEngine();
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  /// CT: the engine's control index of a key (the voice's slot); "no control" for unknown keys.
  engine::ControlIndex control_index(std::string_view key) const noexcept;
  /// OFF: applies "panel.set" of a key as the "export" participant to the journal and, when the
  /// store took it, sets the voices' control to the stored value (the object's initial state).
  void apply_initial(std::string_view key, double value);

  /// RT: restarts the engine's clock at a rate (notes start at it; the voice keeps its buffers'
  /// length). Not RT for a rate other than the construction's: the first note at it rebuilds the
  /// voice's effect chain inside the next render, which allocates and frees.
  void set_sample_rate(double rate) noexcept;
  double sample_rate() const noexcept { return rate_; }

  /// RT: sets the control the voices read for published parameter `param` ("panel.set" of its key,
  /// on the control's own scale) and hands the command over.
  void panel_set(std::uint32_t param, engine::ControlIndex control, double value) noexcept;
  /// RT: hands "vintage.set" over (years = age x 50).
  void vintage_set(double years) noexcept;
  /// RT: hands "patch.connect" or "patch.disconnect" of the output to input port `input` over.
  void patch(bool connect, std::uint8_t input) noexcept;
  /// RT: sets the steps the render plays and hands "sequence.set" with them over.
  void sequence_set(const std::array<engine::StoredStep, kPatternSteps>& steps) noexcept;
  /// RT: hands "note.on" (velocity 0..1) or "note.off" of a played note over (a design whose
  /// sequencer loads played notes); a full queue loses it and counts an overflow.
  void note_command(bool on, std::uint8_t note, double velocity) noexcept;
  /// RT: hands "note.off" over for every note note_command left held (all notes off, or note
  /// endings lost before the block).
  void note_commands_all_off() noexcept;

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
  /// Any: whether the design plays a sequence of the engine's.
  bool has_sequencer() const noexcept;
  /// Any: the design's reference note.
  double reference_pitch() const noexcept;
  /// Any: whether the build carries a feature of the product voice.
  bool feature_on(std::string_view name) const;
  /// OFF: hands a Sound's JSON text to the product voice (which reads it, allocating). The DSP
  /// object calls it from its block only in a build with the "sound" feature, which this product's
  /// is not. False, and nothing loaded, while the journal thread refreshes the voice's control side
  /// (its Sound, materials and XY morph): the caller offers the text again at a later block.
  bool load_sound(std::string_view text);
  /// OFF: starts the engine's pattern at `rate` (the engine writes a status text, which allocates).
  /// The DSP object calls it from its block only for a design with pattern steps, which this
  /// product's is not.
  void play_pattern(double rate);
  /// RT: host tempo (0 when off) and position in quarter notes (NaN when the host does not play;
  /// negative in a pre-roll) for the next render.
  void set_host_clock(double tempo, double position) noexcept;

  /// RT: renders n frames into left and right.
  void render(float* left, float* right, std::size_t n) noexcept;
  /// RT: the number of sounding voices.
  std::uint32_t voices_active() const noexcept;
  /// RT: the sequencer's step as its status gives it, -1 for none.
  std::int32_t sequencer_step() const noexcept;
  /// RT: the value the voices read for a control (0 for "no control").
  double control_value(engine::ControlIndex control) const noexcept;

  /// CT: applies the handed-over commands to the journal, in order (participant "host"), then the
  /// newest value of each change a full queue lost; when the journal took a command, offers the
  /// render its ageing report (and a modular design's layout), which the next block takes; compiles
  /// a routing the voice asked for. From any control thread, at any time: blocks go on rendering.
  void journal_drain();
  /// Any: changes that met a full queue since construction (their newest values still reach the
  /// journal at the next drain).
  std::uint64_t journal_overflows() const noexcept { return overflows_.load(std::memory_order_relaxed); }
  /// Any: whether changes wait for a drain.
  bool journal_waiting() const noexcept { return waiting_.load(std::memory_order_acquire); }
  /// Any: how often the journal thread has looked (drained) so far.
  std::uint64_t journal_looks() const noexcept { return journal_looks_.load(std::memory_order_acquire); }
  /// Any: whether the journal thread rests (looks ten times a second, not a hundred): no block
  /// rendered and no change came before its last look.
  bool journal_resting() const noexcept { return journal_resting_.load(std::memory_order_acquire); }
  /// CT: calls `read` with the journal's instance of the design (its store, state and journal),
  /// while no drain runs.
  void read_journal(const std::function<void(const engine::IrInstance&)>& read) const;
  /// CT: the ageing report of what the journal holds (the module classifier over it).
  engine::AgeingReport ageing_report() const;

  /// Any: the audio side's engine, for inspection by tests and tools.
  const engine::Engine* engine() const noexcept { return engine_.get(); }

 private:
  enum class Change : std::uint8_t {
    PanelSet,
    VintageSet,
    PatchConnect,
    PatchDisconnect,
    SequenceSet,
    NoteOn,
    NoteOff,
  };
  struct JournalEntry {
    Change type = Change::PanelSet;
    std::uint32_t index = 0;  // published parameter, input port, or note
    double value = 0;         // engine value, years, or velocity
  };
  void hand_over(JournalEntry entry) noexcept;
  void journal_apply(const JournalEntry& entry);
  void offer_journal_state();
  void journal_sequence();
  void journal_patch(bool connect, std::uint32_t input);
  void journal_thread_run();

  // A kit's four voice knobs (the Gaskel's, the Merrant's), which edit the part its selector picks:
  // the journal's store redirects each knob's "panel.set" to that part's own key, and the render
  // takes the value into that part's own control the same way (its store takes no commands).
  struct KitKnobs {
    engine::ControlIndex selector;
    std::size_t (*selected)(std::optional<double>) noexcept = nullptr;  // the part the selector's value picks
    std::array<engine::ControlIndex, 4> knobs{};
    std::vector<std::array<engine::ControlIndex, 4>> parts;  // by part, the control each knob edits
  };
  std::optional<KitKnobs> kit_knobs_;

  // ---- audio side ----
  std::unique_ptr<engine::Engine> engine_;
  double rate_ = 44100;
  std::uint8_t cables_ = 0;  // bit i: output connected to input i, as last handed over

  // ---- shared, lock-free: the queue and what a full queue lost ----
  host::BoundedQueue<JournalEntry> queue_{kJournalQueue};
  std::atomic<bool> waiting_{false};
  std::atomic<std::uint64_t> overflows_{0};
  // The newest value of each published parameter and of the age, cables and steps, written by the
  // audio side at every change; read for what a full queue lost (bit set in lost_params_ or the
  // lost_ flags).
  std::size_t param_count_ = 0;
  std::unique_ptr<std::atomic<double>[]> newest_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> lost_params_;
  std::size_t lost_words_ = 0;
  std::atomic<double> newest_years_{0};
  std::atomic<std::uint8_t> newest_cables_{0};
  std::atomic<bool> lost_vintage_{false}, lost_cables_{false}, lost_sequence_{false};
  // The notes note_command holds (bit k of word k / 64), and whether a full queue lost one of them:
  // the drain ends each note the journal holds that the audio side does not.
  std::array<std::atomic<std::uint64_t>, 2> held_notes_{};
  std::atomic<bool> lost_notes_{false};
  // The newest steps under a sequence counter (odd while the audio side writes them).
  std::atomic<std::uint32_t> steps_seq_{0};
  std::array<std::atomic<double>, kPatternSteps> step_note_{}, step_value_{};
  std::atomic<std::uint32_t> step_flags_{0};  // bit k: accent of step k; bit 16 + k: its slide

  // ---- control side, under control_mu_ ----
  mutable std::mutex control_mu_;
  std::unique_ptr<engine::IrInstance> journal_;
  std::uint64_t offered_commands_ = ~std::uint64_t{0};  // the journal's command count at the last offer

  // ---- what the render reads of the journal's state, made on the control side after a drain ----
  static constexpr std::uint64_t kStateHandoffs = 8;
  helvix::HandoffControl<engine::AgeingReport> report_in_;
  helvix::HandoffAudio<engine::AgeingReport> report_out_;
  helvix::HandoffControl<engine::ModularLayout> layout_in_;
  helvix::HandoffAudio<engine::ModularLayout> layout_out_;
  // The journal's stored sequence (steps a loading sequencer stored from played notes, or set by
  // the panel), offered when it changed; the control side keeps what it offered last.
  helvix::HandoffControl<std::vector<engine::StoredStep>> sequence_in_;
  helvix::HandoffAudio<std::vector<engine::StoredStep>> sequence_out_;
  std::vector<engine::StoredStep> offered_sequence_;

  // ---- the journal thread ----
  std::atomic<bool> journal_active_{false};   // a block rendered or a change came since the thread's last look
  std::atomic<bool> journal_resting_{false};  // the thread waits long: nothing came before its last look
  std::atomic<std::uint64_t> journal_looks_{0};
  // Woken only to stop the thread. A condition variable, not a timed semaphore: the library's timed
  // semaphore wait yields the processor several times before it sleeps, which multiplies the thread's
  // wake-ups whenever another thread is runnable on its processor.
  std::mutex journal_wait_mu_;
  std::condition_variable journal_wake_;
  bool journal_stop_ = false;  // under journal_wait_mu_
  std::atomic<bool> stopping_{false};
  // The voice's control side (the Sound, its materials and the XY morph), which a block's Sound load
  // and the journal thread's refresh both write: each only tries to take it, and the release that
  // frees it publishes what it wrote to the next taker.
  std::atomic<bool> voice_side_busy_{false};
  std::thread thread_;
};

/// CT: what a build of the carried documents gave. They always build (the engine's own tests build
/// them), so a failure is a broken build of the library: it stops the process with the build's
/// error text rather than leave an instance that looks alive and plays nothing.
template <class T>
T export_build_or_stop(Result<T> built) {
  if (!built) {
    broken_invariant(
        "the exported engine builds: fervane/data/engine/*.json is what the bench served (checked by a unit test)",
        built.error());
  }
  return std::move(*built);
}

}  // namespace vesk::plugin
