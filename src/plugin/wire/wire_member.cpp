/*
 * Connects one plug-in instance to the process's wire session and moves its blocks through it.
 * wire_join registers the layout's ports under the session lock and resolves port names to signals
 * once; the post and read functions then look those signals up in the member's current routing
 * without that lock. A missing signal or a routing not yet taken counts as nothing to do, so
 * take_routing must succeed before data moves. Sending and reading share the member's scratch
 * buffer and receive frame, so block calls on one member must not overlap.
 */
#include "plugin/wire/wire_member.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "base/invariant.h"
#include "plugin/process_log.h"

namespace vesk::plugin::wire {
namespace {

constexpr std::string_view kTarget = "zintra_plugin_host::wire";

// Also serves names that are not registered or belong to another owner: the registry then removes
// nothing and just rebuilds the routings.
void leave_session(ZintraWireSession& session, std::string_view name) noexcept {
  try {
    log_line(LogLevel::Info, kTarget, "wire: leaving the session", " instance=" + std::string(name));
    WireSessionLock lock(session);
    if (lock.poisoned()) {
      log_line(LogLevel::Warn, kTarget,
               "wire: the session's lock was poisoned; the instance's wires stay until the session goes",
               " instance=" + std::string(name));
      return;
    }
    try {
      lock.registry().leave(name, wire_owner_token());
    } catch (const std::exception& e) {
      // A throw in the middle of a rebuild can leave links and routings half made, so later joins
      // and leaves must turn back at their poisoned() check.
      lock.poison();
      log_line(LogLevel::Error, kTarget, "wire: leaving the session PANICKED; the instance's wires stay",
               " instance=" + std::string(name) + " what=" + e.what());
      return;
    }
    log_line(LogLevel::Info, kTarget, "wire: left the session", " instance=" + std::string(name));
  } catch (...) {
    // Out of memory for a log line: the member has left (or stays) all the same.
  }
}

// Null until the hook is installed, and also afterwards if no handler was set before.
std::terminate_handler g_previous_hook = nullptr;

// Runs as the terminate handler. A recorded broken invariant wins over the exception in flight;
// something thrown that is not a std::exception keeps the default text.
[[noreturn]] void wire_panic_hook() noexcept {
  // A broken invariant names itself and its place; an exception only its message (the language
  // records no place for it, and "at" says so rather than guessing).
  const BrokenInvariantRecord broken = broken_invariant_record();
  std::string what = "a panic with no message", at = "unknown";
  try {
    if (!broken.what.empty()) {
      what = broken.what;
      at = broken.at;
    } else if (const std::exception_ptr e = std::current_exception()) {
      // Rethrowing is how the stored exception's type and message are reached; the handlers just
      // below catch it again.
      std::rethrow_exception(e);
    }
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  try {
    log_line_ending(LogLevel::Error, kTarget, "PANIC in a plug-in (the wire's hook)", " what=" + what + " at=" + at);
  } catch (...) {
  }
  // A terminate handler must not return, so abort() follows in case the earlier handler does.
  if (g_previous_hook != nullptr) g_previous_hook();
  std::abort();
}

}  // namespace

// The buffers get their full size here, so block calls can use them without allocating. Scratch
// holds 16384 floats: 8192 stereo frames, interleaved.
WireMember::WireMember(WireHandle h, ZintraWireSession& joined)
    : handle(std::move(h)),
      in_left(kWireBlockFrames, 0.0f),
      in_right(kWireBlockFrames, 0.0f),
      scratch(2 * kWireBlockFrames, 0.0f),
      receive(std::make_unique<WireFrame>()),
      session(&joined) {
  receive->kind = kKindAudio;
}

// Leaving comes first: it drops the registry's control side of the handoff, so no rebuild reclaims
// the same routings while this thread does.
WireMember::~WireMember() {
  leave_session(*session, handle.name);
  reclaim();
}

void wire_install_panic_hook() {
  static std::once_flag once;
  // Installing twice would store this hook as its own predecessor, and it would then call itself
  // without end.
  std::call_once(once, [] { g_previous_hook = std::set_terminate(&wire_panic_hook); });
}

std::unique_ptr<WireMember> wire_join(const WireLayout& layout, std::string_view instance_id) {
  if (layout.ports.empty()) return nullptr;
  wire_install_panic_hook();
  std::string buses;
  for (const std::string& s : wire_find(layout.ports)) buses += (buses.empty() ? "" : ",") + s;
  log_line(LogLevel::Info, kTarget, "wire: joining the session",
           " instance=" + std::string(instance_id) + " buses=[" + buses + "] role=" +
               (layout.hub ? "hub" : "instrument"));
  ZintraWireSession& session = wire_session_find();
  std::optional<WireHandle> handle;
  {
    // The lock covers just the join. It is not recursive and the member's destructor takes it too,
    // so no member may be destroyed inside this scope.
    WireSessionLock lock(session);
    if (lock.poisoned()) return nullptr;
    try {
      handle = lock.registry().join(std::string(instance_id), layout.ports, layout.hub, wire_owner_token());
    } catch (...) {
      // Poison while the lock is still held, then let the caller see the exception.
      lock.poison();
      throw;
    }
  }
  if (!handle) {
    log_line(LogLevel::Warn, kTarget, "wire: the name is another library's member; not joined",
             " instance=" + std::string(instance_id));
    return nullptr;
  }
  auto member = std::make_unique<WireMember>(std::move(*handle), session);
  // Gives nothing when the layout names no port or names one that is not in its list; the matching
  // post or read call then does nothing.
  auto signal_of = [&](const std::optional<std::string>& port) -> std::optional<std::string> {
    if (!port) return std::nullopt;
    return wire_port_signal(layout.ports, *port);
  };
  member->audio_out = signal_of(layout.audio_out);
  member->audio_in = signal_of(layout.audio_in);
  member->events_out = signal_of(layout.events_out);
  // The event input is found by type and direction, not by a name in the layout. The first one
  // with a signal wins.
  for (const WirePort& p : layout.ports) {
    if (p.type == kPortEvents && p.direction == 1 && !p.signal.empty()) {
      member->events_in = p.signal;
      break;
    }
  }
  return member;
}

void wire_leave(std::string_view name) { leave_session(wire_session_find(), name); }

bool wire_post_block(WireMember& m, const float* left, std::size_t left_count, const float* right,
                     std::size_t right_count, std::uint64_t time, double rate) noexcept {
  WireRouting* routing = m.routing();
  if (!m.audio_out || routing == nullptr) return true;
  WireOutlet* outlet = wire_outlet_find(*routing, *m.audio_out);
  if (outlet == nullptr) return true;
  // Frames beyond the shorter channel or beyond 8192 are not sent and do not change the result.
  const std::size_t n = std::min({left_count, right_count, kWireBlockFrames});
  bool ok = true;
  // 2500 frames go out as 1024, 1024 and 452, stamped time, time + 1024 and time + 2048. A ring
  // holds four such chunks; while its receiver is not reading, further ones are dropped and the
  // result is false.
  for (std::size_t start = 0; start < n; start += kWireChunkFrames) {
    const std::size_t chunk = std::min(kWireChunkFrames, n - start);
    for (std::size_t i = 0; i < chunk; ++i) {
      m.scratch[2 * i] = left[start + i];
      m.scratch[2 * i + 1] = right[start + i];
    }
    const std::uint8_t r = wire_send_samples(*outlet, m.scratch.data(), 2, static_cast<std::uint32_t>(chunk),
                                             time + start, static_cast<float>(rate));
    // One failed chunk makes the result false, but the later chunks are still sent.
    ok = ok && r == kWireDone;
  }
  return ok;
}

WireAudioIn wire_read_audio(WireMember& m, std::size_t frames) noexcept {
  WireRouting* routing = m.routing();
  if (!m.audio_in || routing == nullptr) return {};
  const std::size_t limit = std::min(frames, kWireBlockFrames);
  std::size_t taken = 0;
  WireFrame& f = *m.receive;
  while (taken < limit && wire_receive(*routing, *m.audio_in, f)) {
    // wire_receive has already taken the frame off its ring, so a frame refused here or below is
    // not seen again.
    if (f.kind == kKindEvents) break;
    const std::size_t samples = static_cast<std::size_t>(f.channels) * f.frames;
    // Must pass before the copy: the samples have to fit scratch and agree with the byte count.
    // Two channels of 1024 frames are 2048 samples, so used must be 8192.
    if (f.channels == 0 || samples > m.scratch.size() || samples * 4 != f.used) break;
    std::memcpy(m.scratch.data(), f.buffer, samples * 4);
    // The last frame is cut at the limit: with 1500 wanted and two frames of 1024 waiting, the
    // second gives 476.
    const std::size_t n = std::min<std::size_t>(f.frames, limit - taken);
    for (std::size_t i = 0; i < n; ++i) {
      // Mono goes to both sides; with more than two channels, the first two are taken.
      if (f.channels == 1) {
        m.in_left[taken + i] = m.in_right[taken + i] = m.scratch[i];
      } else {
        m.in_left[taken + i] = m.scratch[i * f.channels];
        m.in_right[taken + i] = m.scratch[i * f.channels + 1];
      }
    }
    taken += n;
  }
  if (taken == 0) return {};
  // The pointers lead into the member's own buffers, which the next read overwrites.
  return {m.in_left.data(), m.in_right.data(), taken};
}

bool wire_post_midi(WireMember& m, const std::uint8_t* bytes, std::size_t length, std::uint64_t time,
                    double rate) noexcept {
  WireRouting* routing = m.routing();
  if (!m.events_out || routing == nullptr) return true;
  WireOutlet* outlet = wire_outlet_find(*routing, *m.events_out);
  WireEntry entry;
  // A message that wire_entry_new refuses counts as nothing to send, not as a failure.
  if (outlet == nullptr || !wire_entry_new(0, bytes, length, entry)) return true;
  return wire_send_events(*outlet, &entry, 1, time, static_cast<float>(rate)) == kWireDone;
}

// Each event travels in a frame of its own and so takes one ring slot per subscriber. No events
// give true.
bool wire_post_events(WireMember& m, const BlockMidiEvent* events, std::size_t count, std::uint64_t time,
                      double rate) noexcept {
  bool last = true;
  for (std::size_t i = 0; i < count; ++i) {
    const BlockMidiEvent& e = events[i];
    const auto d1 = e.data;
    const auto d2 = static_cast<std::uint8_t>(e.value);
    std::uint8_t msg[3];
    switch (e.kind) {
      // Velocity is kept at 1 or more, because a note on with velocity 0 reads as a note off, in
      // wire_read_events too.
      case 0: msg[0] = 0x90, msg[1] = d1, msg[2] = d2 < 2 ? 1 : d2; break;
      case 1: msg[0] = 0x80, msg[1] = d1, msg[2] = 0; break;
      case 2: msg[0] = 0xB0, msg[1] = 123, msg[2] = 0; break;
      case 3: msg[0] = 0xB0, msg[1] = d1, msg[2] = d2; break;
      case 4:
        // Pitch bend is split into two 7-bit halves, low first: 8192 becomes 0 and 64.
        msg[0] = 0xE0, msg[1] = static_cast<std::uint8_t>(e.value & 0x7F);
        msg[2] = static_cast<std::uint8_t>((e.value >> 7) & 0x7F);
        break;
      // Any other kind goes out as channel pressure, with a zero to fill the third byte.
      default: msg[0] = 0xD0, msg[1] = d1, msg[2] = 0; break;
    }
    last = wire_post_midi(m, msg, 3, time + e.offset, rate);
  }
  return last;
}

std::size_t wire_read_frames(WireMember& m, WireEntry* entries, std::size_t capacity) noexcept {
  WireRouting* routing = m.routing();
  if (!m.events_in || routing == nullptr) return 0;
  std::size_t count = 0;
  while (wire_receive(*routing, *m.events_in, *m.receive)) {
    const WireDecode d = wire_frame_decode(*m.receive, entries + count, capacity - count);
    // Entries decoded before the bad frame are kept, and frames behind it stay in their rings for
    // the next call.
    if (d.status != kWireDone) break;  // that frame is lost
    count += d.count;
  }
  return count;
}

std::size_t wire_read_events(WireMember& m, BlockMidiEvent* events, std::size_t capacity, std::size_t first,
                             WireEntry* scratch, std::size_t scratch_capacity) noexcept {
  const std::size_t n = wire_read_frames(m, scratch, scratch_capacity);
  std::size_t out = first;
  // Entries left over when `events` is full are gone, since their frames have already been taken.
  for (std::size_t i = 0; i < n && out < capacity; ++i) {
    const WireEntry& e = scratch[i];
    // Masking off the low four bits drops the channel, so notes of all channels merge.
    const std::uint8_t status = e.bytes[0] & 0xF0;
    const auto b1 = static_cast<std::uint8_t>(e.bytes[1] & 0x7F);
    const auto b2 = static_cast<std::uint8_t>(e.bytes[2] & 0x7F);
    if (status == 0x80 && e.length >= 2) {
      events[out++] = BlockMidiEvent{1, b1, 0, e.id};
    } else if (status == 0x90 && e.length == 3) {
      // Bytes 90 3C 40 give a note on for note 60 with velocity 64; 90 3C 00 give a note off for
      // it.
      events[out++] = b2 != 0 ? BlockMidiEvent{0, b1, b2, e.id} : BlockMidiEvent{1, b1, 0, e.id};
    } else if (status == 0x90 && e.length == 2) {
      events[out++] = BlockMidiEvent{1, b1, 0, e.id};
    } else if (status == 0xB0 && e.length >= 2 && b1 == 123) {
      // Controller 123 is all notes off. Other controllers, pitch bend and pressure match no
      // branch and are skipped.
      events[out++] = BlockMidiEvent{2, 0, 0, e.id};
    }
  }
  return out;
}

}  // namespace vesk::plugin::wire
