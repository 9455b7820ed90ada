#pragma once
// The record that passes between plug-in instances of one process: a fixed-size frame of 32,800
// bytes carrying either interleaved samples or short event messages (MIDI among them). Every library
// that joins the same wire session shares this layout byte for byte, so it is fixed here with
// static checks. Nothing here allocates, waits or reports anywhere but in its status code.

#include <cstddef>
#include <cstdint>

namespace vesk::plugin::wire {

/// Payload bytes of a frame.
inline constexpr std::size_t kFramePayload = 32768;
/// The most entries an event frame carries.
inline constexpr std::uint32_t kMaxEntries = 4096;
/// The most sample frames per channel a sample frame carries.
inline constexpr std::uint32_t kMaxFramesPerFrame = 1024;
/// The most channels of an audio frame.
inline constexpr std::uint16_t kMaxChannels = 8;

/// Frame kinds.
enum FrameKind : std::uint8_t { kKindAudio = 1, kKindStream1 = 2, kKindStream2 = 3, kKindEvents = 4 };

/// Status codes of the frame operations.
enum WireStatus : std::uint8_t {
  kWireWrongKind = 2,  ///< decode: not an event frame
  kWireCutShort = 3,   ///< decode: `used` too small for the header or an entry header
  kWireTooLarge = 4,   ///< an event payload would exceed the buffer
  kWireTooMany = 5,    ///< too many entries, no room in the output, or a bad channel or frame count
  kWireBadEntry = 6,   ///< decode: an entry of length 0 or above 3, or running past `used`
  kWireDropped = 7,    ///< sent, but at least one subscriber's ring was full
  kWireWrongPort = 9,  ///< the outlet's port type does not send this
  kWireDone = 255,
};

/// One frame, little-endian as the platform lays it out (every supported platform is).
struct WireFrame {
  std::uint64_t time;                   ///< the sender's number, carried unchanged
  std::uint8_t buffer[kFramePayload];   ///< payload; only the first `used` bytes mean anything
  std::uint32_t seq;                    ///< the sending outlet's counter value for this frame
  float value;                          ///< a second number of the sender's, carried unchanged
  std::uint32_t frames;                 ///< sample frames per channel; 0 in event frames
  std::uint32_t used;                   ///< meaningful payload bytes
  std::uint16_t channels;               ///< 0 in event frames
  std::uint8_t kind;                    ///< FrameKind
  std::uint8_t padding[5];
};
static_assert(sizeof(WireFrame) == 32800);
static_assert(offsetof(WireFrame, buffer) == 8);
static_assert(offsetof(WireFrame, seq) == 32776);
static_assert(offsetof(WireFrame, value) == 32780);
static_assert(offsetof(WireFrame, frames) == 32784);
static_assert(offsetof(WireFrame, used) == 32788);
static_assert(offsetof(WireFrame, channels) == 32792);
static_assert(offsetof(WireFrame, kind) == 32794);

/// An event entry as the program handles it: an id (a sample offset for MIDI) and 1 to 3 bytes.
struct WireEntry {
  std::uint32_t id = 0;
  std::uint8_t bytes[3] = {0, 0, 0};  ///< unused ones zero
  std::uint8_t length = 0;            ///< 1 to 3
};

/// The result of a decode: the entry count, or a status with the kind found (kWireWrongKind).
struct WireDecode {
  std::uint32_t count = 0;
  std::uint8_t status = kWireDone;
  std::uint8_t kind = 0;
};

/// Any: an entry of 1 to 3 bytes; false (entry untouched) for any other length.
bool wire_entry_new(std::uint32_t id, const std::uint8_t* bytes, std::size_t length, WireEntry& out) noexcept;
/// Any: the payload bytes of an event frame with these entries.
std::size_t wire_event_bytes(const WireEntry* entries, std::size_t count) noexcept;
/// RT: fills `frame` as an event frame; kWireTooMany above 4096 entries, kWireTooLarge when the
/// payload would exceed the buffer (the frame is then unchanged), else kWireDone.
std::uint8_t wire_frame_build(WireFrame& frame, const WireEntry* entries, std::size_t count, std::uint64_t time,
                              std::uint32_t seq, float value) noexcept;
/// RT: reads an event frame into at most `capacity` entries.
WireDecode wire_frame_decode(const WireFrame& frame, WireEntry* out, std::size_t capacity) noexcept;
/// RT: copies the header and the first `used` bytes. A `used` past the buffer is a broken invariant.
void wire_frame_copy(WireFrame& to, const WireFrame& from) noexcept;

}  // namespace vesk::plugin::wire
