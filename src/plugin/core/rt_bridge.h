#pragma once
// The audio-thread half of an instance core: per block it takes a newly published DSP object,
// gathers the block's notes, controllers and parameter points into one time-ordered list within
// fixed limits (ramps between successive points of a parameter; 16-sample steps when too many),
// publishes the transport, runs the DSP object, sends the block to the wire and reports the
// automated values back to the instance document. Every list is sized by prepare(); nothing on the
// audio thread allocates, frees, locks or waits, and every limit drops and counts instead of growing.
//
// Per block an adapter calls, in order: begin_block, wire_in, its own intake (admit, and
// queue_param_change / commit_pending for parameter points), flush_param_changes, run_block.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "helvix/rt/handoff.h"
#include "plugin/core/core_dsp.h"
#include "plugin/document_sink.h"
#include "plugin/wire/wire_member.h"

namespace vesk::plugin::core {

/// Flags the control side sets for the audio side.
struct ControlFlags {
  std::atomic<std::uint64_t> coalesced{0};    ///< parameter points merged into an earlier one
  std::atomic<std::uint8_t> reset_request{0}; ///< swapped with 0 by the audio thread
  std::atomic<std::uint8_t> offline{0};       ///< the host renders offline
};

/// One parameter point waiting in the block (a ramp when `ramp` is not 0).
struct ParamChangeSlot {
  std::uint32_t index = 0;
  std::uint32_t offset = 0;
  float value = 0;
  float target = 0;
  std::uint32_t ramp = 0;  ///< samples
};

/// A note on the bridge admitted recently, by id (for the channel of a later note expression).
struct NoteRingEntry {
  std::int32_t note_id = std::numeric_limits<std::int32_t>::min();
  std::uint8_t channel = 0;
};

class RtBridge {
 public:
  static constexpr std::size_t kEvents = 4096;
  static constexpr std::size_t kNoteEvents = 1024;
  static constexpr std::size_t kParamEvents = 2048;
  static constexpr std::size_t kSlots = 8192;
  static constexpr std::size_t kStaging = 256;
  static constexpr std::size_t kWireMidi = 64;
  static constexpr std::size_t kNoteRing = 64;
  static constexpr std::uint32_t kCoalesceStep = 16;

  /// What the bridge works with, fixed when the core is built.
  struct Links {
    host::HostDocument* document = nullptr;
    host::SharedStatus* status = nullptr;
    ControlFlags* control = nullptr;
    wire::WireMember* wire = nullptr;  ///< null: not a member
    bool engine_values = false;         ///< values come from the engine half's published set
    bool mpe_found = false;
    std::uint32_t mpe_index = 0;
  };

  /// CT: a bridge over `links` taking its DSP objects from the audio side of a handoff; unprepared.
  RtBridge(Links links, helvix::HandoffAudio<CoreDsp> dsp);

  /// OFF: sizes every list for `params` parameters and blocks of up to `max_frames` (earlier sets
  /// are freed); the pending point, slot and touched counts are cleared and the sample count restarts.
  void prepare(std::size_t params, std::uint32_t max_frames);
  /// Any: whether prepare has run.
  bool prepared() const noexcept { return prepared_; }

  /// RT: takes a new DSP object and a reset request, refreshes the values, starts the lists and
  /// admits the document's waiting editor notes and the MPE zone.
  void begin_block(std::uint32_t frames) noexcept;
  /// RT: admits the MIDI the wire session holds for this instance (a member only).
  void wire_in() noexcept;
  /// RT: the admission rule every producer of block events uses; false when dropped (and counted).
  bool admit(RtEvent e) noexcept;
  /// RT: one parameter point; successive points of one parameter become ramps.
  void queue_param_change(std::uint32_t index, std::uint32_t offset, float value) noexcept;
  /// RT: writes one point straight into the slots (no ramp with an earlier point): appended while
  /// slots are free, else it replaces the slot of the same parameter (counted as coalesced) or is
  /// dropped (counted).
  void store_point(const ParamChangeSlot& p) noexcept;
  /// RT: commits the held-back point to the slots.
  void commit_pending() noexcept;
  /// RT: turns the slots into parameter events (coalesced to 16-sample steps when too many) and sorts.
  void flush_param_changes() noexcept;
  /// RT: runs the block through the current DSP object (silence without one), sends it to the wire and
  /// reports the automated values.
  void run_block(float* left, std::size_t left_len, float* right, std::size_t right_len,
                 const TransportSnapshot& transport, std::uint8_t offline, RtEventSink& sink) noexcept;
  /// RT: writes the end value of every parameter the block touched back to the document.
  void publish_param_values() noexcept;

  /// RT: the channel of the newest admitted note on with this id (0 when none).
  std::uint8_t note_channel(std::int32_t note_id) const noexcept;

  // ---- reads for the adapters and tests (RT: the audio thread, or any thread while none runs) ----
  std::span<const RtEvent> events() const noexcept { return {events_.data(), count_}; }
  std::uint32_t frames() const noexcept { return frames_; }
  std::uint64_t total() const noexcept { return total_; }
  CoreDsp* current() const noexcept { return dsp_.current(); }
  helvix::HandoffShared<CoreDsp>& handoff() const noexcept { return dsp_.shared(); }
  /// The output fallback buffers (max(block size, 64) each), for an adapter given no buffers.
  std::span<float> out_left() noexcept { return out_left_; }
  std::span<float> out_right() noexcept { return out_right_; }

 private:
  struct Pending {
    bool present = false;
    ParamChangeSlot point;
  };
  void drop() noexcept;
  bool append_param(const RtEvent& e) noexcept;

  Links links_;
  helvix::HandoffAudio<CoreDsp> dsp_;
  DocumentSink sink_;
  ValueReporter reporter_;
  bool prepared_ = false;

  std::vector<RtEvent> events_, scratch_;
  std::vector<ParamChangeSlot> slots_;
  std::vector<std::uint8_t> skip_;
  std::vector<std::uint32_t> slot_of_;
  std::vector<float> end_value_;
  std::vector<std::int64_t> last_end_;
  std::vector<std::uint32_t> touched_;
  std::vector<float> values_;
  std::vector<float> out_left_, out_right_;
  std::vector<RtEvent> staging_;
  std::vector<wire::WireEntry> wire_midi_;
  std::vector<NoteRingEntry> note_ring_;

  Pending pending_;
  std::uint32_t frames_ = 0;
  std::size_t count_ = 0, notes_ = 0, params_ = 0, slots_used_ = 0, touched_count_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t ring_write_ = 0;
  std::uint8_t mpe_state_ = 0;
};

}  // namespace vesk::plugin::core
