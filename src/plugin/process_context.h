#pragma once
// What an adapter hands the DSP object for one block on the direct path, and the calls the DSP
// object makes back to the instance while it processes.

#include <cstddef>
#include <cstdint>

#include "engine/voices/vesk58/material_thread.h"
#include "host/document/transport_record.h"

namespace vesk::host {
class RtValues;
}

namespace vesk::plugin {

/// One MIDI event of a block. Kinds: 0 note on (data key, value velocity 1..127), 1 note off,
/// 2 all notes off, 3 controller, 4 pitch bend (value 0..16383), 5 channel pressure.
struct BlockMidiEvent {
  std::uint8_t kind = 0;
  std::uint8_t data = 0;
  std::uint16_t value = 0;
  std::uint32_t offset = 0;
};

/// The data of a kind 2 event that stands for note endings lost to a full list or queue: it ends every
/// note as all notes off does, but it is no reset (the kit's one-shot samples play on through it, as
/// they do through note endings).
inline constexpr std::uint8_t kEndingsLost = 1;

/// Any: whether an event is a host's all notes or all sound off (a reset), not a stand-in for lost
/// endings.
inline bool is_reset(const BlockMidiEvent& e) noexcept { return e.kind == 2 && e.data != kEndingsLost; }

/// One host parameter point of a block: a published index and its value, made legal where it
/// entered (the instance document's host entry).
struct ParamPoint {
  std::uint32_t index = 0;
  double value = 0;
};

/// The host's transport for a block, as the adapters read it (the direct path's DSP object reads
/// tempo, beat, position, rate, valid and playing).
using TransportSnapshot = host::TransportRecord;

/// Where a DSP object reports to the instance; every call is realtime safe.
class HostSink {
 public:
  /// RT: appends samples to the scope ring.
  virtual void write(const float* samples, std::size_t count) noexcept = 0;
  /// RT: stores the block's input and output levels.
  virtual void report_levels(float input, float output) noexcept = 0;
  /// RT: stores the active voice count.
  virtual void report_value(std::uint32_t voices) noexcept = 0;
  /// RT: stores the sequencer step (4294967295 for none).
  virtual void report_step(std::uint32_t step) noexcept = 0;
  /// RT: stores one status byte of the DSP object.
  virtual void report_flag(std::uint8_t flag) noexcept = 0;

 protected:
  ~HostSink() = default;
};

/// Taken from the instance document once per block.
struct HostRecord {
  bool has_snapshot = false;
  std::uint32_t cable_flags[3] = {0, 0, 0};  // the snapshot's first three words
  TransportSnapshot transport;
  /// The published values (one per parameter, by index) with their change marks: what a page, a
  /// preset, undo or a restored state set. Null: none (every value reads as 0).
  host::RtValues* values = nullptr;
  HostSink* sink = nullptr;
  /// The newest Sound queued for the engine since the last block (a null value: the document's
  /// Sound went away), or none. The document keeps each Sound it queued until nobody else holds it
  /// and frees it on the control side, so the audio thread may drop this handle.
  engine::vesk58::SharedSound sound;
  /// The caller's word (always 0).
  std::uint64_t extra = 0;
};

/// One block of the direct path.
struct DirectBlock {
  float* out_left = nullptr;
  float* out_right = nullptr;
  std::size_t frames = 0;
  const BlockMidiEvent* events = nullptr;
  std::size_t event_count = 0;
  /// The host's parameter points of the block, newest value per parameter.
  const ParamPoint* params = nullptr;
  std::size_t param_count = 0;
  TransportSnapshot transport;
};

}  // namespace vesk::plugin
