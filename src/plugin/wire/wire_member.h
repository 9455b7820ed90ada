#pragma once
// An instance's membership of the process's wire session: joining and leaving (control threads,
// under the session's lock), and moving a block's audio and MIDI out and in (the audio thread, lock-
// and allocation-free, through the member's routing and the link rings). An instance whose layout
// has no ports never joins; this product's layout has none.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/process_context.h"
#include "plugin/wire/wire_registry.h"
#include "plugin/wire/wire_session.h"

namespace vesk::plugin::wire {

/// The most sample frames a block moves through the wire.
inline constexpr std::size_t kWireBlockFrames = 8192;
/// The frames of one audio frame sent per block chunk.
inline constexpr std::size_t kWireChunkFrames = 1024;

/// One instance's membership. Made only by wire_join; leaves the session when destroyed (control
/// thread). The buffers are the audio thread's own.
struct WireMember {
  /// CT: a member of `joined` with the handle the registry gave (wire_join makes it).
  WireMember(WireHandle h, ZintraWireSession& joined);
  /// CT: leaves the session and frees the retired routings.
  ~WireMember();
  WireMember(const WireMember&) = delete;
  WireMember& operator=(const WireMember&) = delete;

  /// Any: the member's name (the instance id).
  const std::string& name() const noexcept { return handle.name; }
  /// RT: takes a newly published routing; true when one was taken.
  bool take_routing() noexcept { return handle.routing.take(); }
  /// RT: the current routing (null before the first take).
  WireRouting* routing() const noexcept { return handle.routing.current(); }
  /// CT: frees the routings the audio side retired.
  void reclaim() noexcept { handle.routing.shared().reclaim(); }

  WireHandle handle;
  std::vector<float> in_left, in_right;  ///< kWireBlockFrames each, zero at start
  std::vector<float> scratch;            ///< 2 x kWireBlockFrames, zero at start
  std::unique_ptr<WireFrame> receive;    ///< zero at start
  std::optional<std::string> audio_out, audio_in, events_out, events_in;  ///< signals
  ZintraWireSession* session = nullptr;  ///< the session joined (left on destruction)
};

/// A block's audio read from the wire: both channels, `count` frames.
struct WireAudioIn {
  const float* left = nullptr;
  const float* right = nullptr;
  std::size_t count = 0;  ///< 0: no frame was taken
};

/// CT: joins the session with the layout (nothing, without logging or touching the session, when the
/// layout has no ports; nothing when the session is poisoned or the name belongs to another library).
std::unique_ptr<WireMember> wire_join(const WireLayout& layout, std::string_view instance_id);
/// CT: removes this library's member of that name from the session.
void wire_leave(std::string_view name);

/// RT: sends the block's stereo output on the audio-out signal in chunks of 1024 frames; true when
/// every send went through or there was nothing to send.
bool wire_post_block(WireMember& m, const float* left, std::size_t left_count, const float* right,
                     std::size_t right_count, std::uint64_t time, double rate) noexcept;
/// RT: the audio waiting on the audio-in signal, at most `frames` (and 8192) frames.
WireAudioIn wire_read_audio(WireMember& m, std::size_t frames) noexcept;
/// RT: sends one MIDI message of 1 to 3 bytes on the events-out signal; false only when the send failed.
bool wire_post_midi(WireMember& m, const std::uint8_t* bytes, std::size_t length, std::uint64_t time,
                    double rate) noexcept;
/// RT: sends each block event as one three-byte message at time + its offset; the last send's result.
bool wire_post_events(WireMember& m, const BlockMidiEvent* events, std::size_t count, std::uint64_t time,
                      double rate) noexcept;
/// RT: decodes the event frames waiting on the events-in signal into `entries`; the entry count.
std::size_t wire_read_frames(WireMember& m, WireEntry* entries, std::size_t capacity) noexcept;
/// RT: reads entries into `scratch` and appends the note ons, note offs and all-notes-offs among them to
/// `events` from position `first` up to `capacity`; the new event count.
std::size_t wire_read_events(WireMember& m, BlockMidiEvent* events, std::size_t capacity, std::size_t first,
                             WireEntry* scratch, std::size_t scratch_capacity) noexcept;

/// CT: installs, once per process, the hook that logs every uncaught failure before the process
/// ends ("PANIC in a plug-in (the wire's hook)"), then runs the hook that was there before.
void wire_install_panic_hook();

}  // namespace vesk::plugin::wire
