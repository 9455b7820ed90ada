#pragma once
// What an instance offers the wire session: its ports (linked by signal) and the names of the ports
// its blocks send and receive audio and MIDI on. The descriptor gives it; the wire (wire/) uses it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::plugin::wire {

/// Port types of an outlet (and the frames they send).
enum PortType : std::uint8_t { kPortAudio = 0, kPortStream1 = 1, kPortStream2 = 2, kPortEvents = 3 };

/// One port of a member. Ports link by signal, never by name; an empty signal never links.
struct WirePort {
  std::string name;
  std::string signal;
  std::uint8_t direction = 0;  ///< bit 0 clear: output; exactly 1: input
  std::uint8_t type = kPortAudio;
};

/// What an instance offers the wire.
struct WireLayout {
  std::vector<WirePort> ports;
  bool hub = false;  ///< join as the hub: only links touching the hub exist
  std::optional<std::string> audio_out, audio_in, events_out;  ///< port names
};

}  // namespace vesk::plugin::wire
