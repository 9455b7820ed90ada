#pragma once
// The direct path both format adapters run for an instance without a core: the DSP slot the audio
// thread only tries to take, the block's MIDI events (note endings of a block that could not be
// played carried to the next, MIDI learn first, the editor's notes after the host's, a cap of 256
// that never drops a note ending), the host's parameter points, the wire membership and the
// instance's sample bank over the synth. An adapter converts its host's events and points into
// these and calls, per block: direct_events_begin, direct_event_offer (direct_event_push for an
// event MIDI learn has seen where it arrived) / direct_param_point, direct_events_finish,
// direct_block_run. Nothing here waits, locks or allocates on the audio thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/document/document_types.h"
#include "plugin/descriptor.h"
#include "plugin/document_sink.h"
#include "plugin/dsp_object.h"
#include "plugin/process_context.h"
#include "plugin/wire/wire_member.h"

namespace vesk::host {
class HostDocument;
class MidiLearn;
namespace samples {
class BankPlayer;
}
}  // namespace vesk::host

namespace vesk::plugin {

/// A slot the audio thread only tries to take and the control thread waits for; never blocks the
/// audio thread and never calls into the system's lock primitives there.
class DspSlot {
 public:
  /// RT: takes the slot when free; false when another thread holds it or a control thread has
  /// waited for it past its spin (the block is then silenced, as for a busy slot).
  bool try_acquire() noexcept {
    if (wanted_.load(std::memory_order_acquire) != 0) return false;
    return !busy_.exchange(true, std::memory_order_acquire);
  }
  /// CT: waits for the slot: it spins for up to 20 ms, then asks the audio side to leave it and
  /// sleeps between looks (a spin without end could starve the holder on one core, or burn a core
  /// while the holder is away).
  void acquire() noexcept;
  /// Any: gives the slot back.
  void release() noexcept { busy_.store(false, std::memory_order_release); }
  /// Any: whether a control thread waits for the slot past its spin (the audio side stays away).
  bool wanted() const noexcept { return wanted_.load(std::memory_order_acquire) != 0; }
  /// The DSP object; only while the slot is held.
  std::unique_ptr<PluginDsp> dsp;

 private:
  void acquire_past_blocks() noexcept;
  std::atomic<bool> busy_{false};
  std::atomic<std::uint32_t> wanted_{0};  // control threads waiting past their spin
};

/// The events of one block, and note endings kept for a block that could not be played.
struct BlockEvents {
  static constexpr std::size_t kMax = 256;
  std::array<BlockMidiEvent, kMax> list{};
  std::size_t count = 0;
  std::array<BlockMidiEvent, kMax> carried{};  // note-offs and all-notes-offs not yet applied
  std::size_t carried_count = 0;
  /// Events past the cap that were dropped (never a note ending: those take a dropped event's place).
  std::atomic<std::uint64_t> dropped{0};
};

/// The host's parameter points of one block, one per published parameter at most.
struct BlockParams {
  std::vector<ParamPoint> list;  // sized once, to the published list
  std::size_t count = 0;
  std::vector<std::uint32_t> at;  // by parameter: its point's place in the list plus one (0: none yet)
};

/// What an instance keeps for its direct path.
struct DirectPath {
  const PluginDescriptor* descriptor = nullptr;
  std::shared_ptr<host::HostDocument> document;
  DocumentSink sink;  // audio thread only
  DspSlot dsp_slot;
  /// CT: serialises the control side's uses of the slot's object (install, reset, settle), so that
  /// the object outlives a settle run without the slot: the slot is held only to swap or reset it.
  std::mutex control_mu;
  std::atomic<double> sample_rate{44100.0};  // the host's rate: set by its prepare, read by blocks
  BlockEvents events;  // audio thread only
  BlockParams params;  // audio thread only
  std::shared_ptr<host::MidiLearn> learn;                  // made on the control side; read by the audio thread
  std::shared_ptr<host::samples::BankPlayer> bank_player;  // plays the instance's sample bank; audio thread only
  std::atomic<bool> bank_stop{false};  // a reset or a new DSP object asks the next block to stop the bank
  std::unique_ptr<wire::WireMember> wire;  // the direct path's membership (none for this product)
  std::array<wire::WireEntry, 64> wire_scratch{};  // audio thread only
};

/// CT: a new instance's document for the format, with the direct path's lists sized and its MIDI
/// learn and sample bank made (its wire membership comes with the instance's paths, instance_core.h).
void direct_path_init(DirectPath& p, const PluginDescriptor& d, host::PluginFormat format);

/// CT: builds a DSP object for the rate, hands it the document's cable flags and swaps it into the
/// slot (waiting for a block in progress); the replaced object is destroyed here. False when it
/// could not be built (the old one stays).
bool direct_dsp_install(DirectPath& p, double rate) noexcept;
/// CT: applies the changes the blocks handed over to the engine's store, if any, without the slot
/// (blocks go on rendering meanwhile); then waits for the slot and releases every note of the DSP
/// object, if any; the bank's samples stop at the next block.
void direct_dsp_reset(DirectPath& p) noexcept;
/// CT: applies the changes the blocks handed over to the engine's store, if any, without taking
/// the slot: blocks go on rendering meanwhile.
void direct_dsp_settle(DirectPath& p) noexcept;

/// RT: starts a block's lists: no points; the note endings carried from an unplayed block first.
void direct_events_begin(DirectPath& p) noexcept;
/// RT: a host parameter point as a position: made legal by the document (where the value enters)
/// and kept for the block.
void direct_param_point(DirectPath& p, std::uint32_t id, double position) noexcept;
/// RT: one event joins the block (past the cap a note ending takes the place of another event); for
/// an event MIDI learn has already been offered, or one it never takes.
void direct_event_push(DirectPath& p, const BlockMidiEvent& e) noexcept;
/// RT: one host event: a controller MIDI learn takes moves its parameter and goes no further; else
/// it joins the block as direct_event_push.
void direct_event_offer(DirectPath& p, const BlockMidiEvent& e) noexcept;
/// RT: adds the editor's notes while there is room and sorts the block's events by offset.
void direct_events_finish(DirectPath& p) noexcept;
/// RT: runs the block through the DSP object into `left` and `right` (`frames` each; both null and
/// 0 frames for a block without outputs, whose events still apply). A busy slot or a missing object
/// silences the block and keeps its note endings for the next one (false). A format that hands the
/// object a word (`set_word`) first gives it as `word`.
bool direct_block_run(DirectPath& p, float* left, float* right, std::size_t frames, const TransportSnapshot& transport,
                      std::optional<std::uint32_t> word = std::nullopt) noexcept;

}  // namespace vesk::plugin
