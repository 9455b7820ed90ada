/*
 * Keeps a session's members, links their ports by signal and gives each member a routing for its
 * audio thread. Every change of membership ends in dispatch, which replaces all links and rings
 * and publishes a new routing to every member; shared pointers keep old rings alive while an old
 * routing still uses them. Sending numbers a frame, fills the outlet's scratch frame and copies it
 * into each subscriber's ring, and wire_receive copies it out again. The ring indices alone
 * synchronise the two sides.
 */
#include "plugin/wire/wire_registry.h"

#include <algorithm>
#include <cstring>

namespace vesk::plugin::wire {

std::optional<WireHandle> WireRegistry::join(std::string name, std::vector<WirePort> ports, bool hub,
                                             const void* owner) {
  if (const auto it = members_.find(name); it != members_.end()) {
    // Another library's instance of the same name keeps its place: a peer never takes over a member.
    if (it->second.owner != owner) return std::nullopt;
    members_.erase(it);
    // Without this, a replacement that joins as a non-hub would inherit the hub role through its
    // name.
    if (hub_ == name) hub_.reset();
    dispatch();
  }
  // The two ends of one handoff: control stays in the registry to publish, audio goes to the
  // member to take.
  auto [control, audio] = helvix::handoff_new<WireRouting>(kRoutingRetireRing);
  // The latest hub to join takes the role from an earlier one. The name is copied here and in
  // emplace because the return moves it away.
  if (hub) hub_ = name;
  members_.emplace(name, Member{std::move(ports), std::move(control), owner});
  dispatch();
  return WireHandle{std::move(name), std::move(audio)};
}

// `name` is read again after the erase, so it must not view the registry's own key.
void WireRegistry::leave(std::string_view name, const void* owner) {
  if (const auto it = members_.find(name); it != members_.end() && it->second.owner == owner) {
    members_.erase(it);
    if (hub_ && *hub_ == name) hub_.reset();
  }
  dispatch();
}

std::uint64_t WireRegistry::replaced_routings(std::string_view name) const {
  const auto it = members_.find(name);
  return it == members_.end() ? 0 : it->second.control.shared().replaced();
}

// Entries outlive rebuilds and leaves, so frame numbers go on counting when a member rejoins under
// the same name.
SharedCounter32 WireRegistry::counter_for(const std::string& member, const std::string& signal) {
  SharedCounter32& c = counters_[{member, signal}];
  if (!c) c = std::make_shared<std::atomic<std::uint32_t>>(0);
  return c;
}

// Links one way, from outputs of x to inputs of y; dispatch calls it twice per pair to cover both
// ways.
void WireRegistry::link(const std::string& x, const Member& mx, const std::string& y, const Member& my) {
  for (const WirePort& o : mx.ports) {
    // An output has the low direction bit clear, while an input must be exactly 1, so a direction
    // of 3 is neither.
    if ((o.direction & 1) != 0 || o.signal.empty()) continue;
    for (const WirePort& p : my.ports) {
      if (p.direction != 1 || p.signal.empty() || p.signal != o.signal || p.type != o.type) continue;
      // Every matching pair of ports gets its own ring, which keeps each ring to one sender and
      // one receiver. It starts empty: frames unread in the old ring do not move over.
      links_.push_back(WireLink{o.signal, x, o.name, y, p.name, std::make_shared<WireRing>(),
                                std::make_shared<std::atomic<std::uint64_t>>(0), serial_++, o.type});
    }
  }
}

void WireRegistry::dispatch() {
  links_.clear();  // rings live on while routings still hold them
  // Map order makes the link order follow the member names, whatever the order of joining.
  std::vector<std::map<std::string, Member, std::less<>>::const_iterator> order;
  for (auto it = members_.cbegin(); it != members_.cend(); ++it) order.push_back(it);
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (std::size_t j = i; j < order.size(); ++j) {
      const auto& [a, ma] = *order[i];
      const auto& [b, mb] = *order[j];
      if (i == j) {
        if (self_link_) link(a, ma, a, ma);
      } else if (!hub_ || *hub_ == a || *hub_ == b) {
        link(a, ma, b, mb);
        link(b, mb, a, ma);
      }
    }
  }
  serial_ = std::max<std::uint64_t>(serial_, links_.size());

  // All members need a new routing, since every ring was replaced; one passed over would go on
  // using rings its peers are leaving.
  for (auto& [name, member] : members_) {
    auto routing = std::make_unique<WireRouting>();
    // Outlets: one per signal this member sends on, in signal order; subscribers in link order.
    std::vector<std::string> signals;
    for (const WireLink& l : links_) {
      // Only linked signals get an outlet. An output nobody listens to has none, and the post
      // functions take that as nothing to send.
      if (l.from_member == name && std::find(signals.begin(), signals.end(), l.signal) == signals.end())
        signals.push_back(l.signal);
    }
    std::sort(signals.begin(), signals.end());
    for (const std::string& signal : signals) {
      WireOutlet out;
      out.name = signal;
      bool first = true;
      for (const WireLink& l : links_) {
        if (l.from_member != name || l.signal != signal) continue;
        // A send checks one type per outlet, and the first link supplies it.
        if (first) out.type = l.type;
        first = false;
        // These three lists run in parallel: deliver pairs rings[i] with drops[i].
        out.serials.push_back(l.serial);
        out.rings.push_back(l.ring);
        out.drops.push_back(l.drops);
      }
      // Allocated here on the control thread so that sending never has to.
      out.scratch = std::make_unique<WireFrame>();
      out.counter = counter_for(name, signal);
      routing->outlets.push_back(std::move(out));
    }
    for (const WireLink& l : links_) {
      if (l.to_member == name) routing->inlets.push_back(WireInlet{l.signal, l.type, l.from_member, l.from_port, l.ring, l.serial});
    }
    // Routings the audio side retired since the last rebuild are freed here, on this control thread.
    member.control.reclaim();
    member.control.publish(std::move(routing));
  }
}

std::optional<std::string> wire_port_signal(const std::vector<WirePort>& ports, std::string_view name) {
  for (const WirePort& p : ports) {
    if (p.name == name) return p.signal;
  }
  return std::nullopt;
}

std::vector<std::string> wire_find(const std::vector<WirePort>& ports) {
  std::vector<std::string> out;
  for (const WirePort& p : ports) {
    if (!p.signal.empty() && std::find(out.begin(), out.end(), p.signal) == out.end()) out.push_back(p.signal);
  }
  return out;
}

WireOutlet* wire_outlet_find(WireRouting& routing, std::string_view signal) noexcept {
  for (WireOutlet& o : routing.outlets) {
    if (o.name == signal) return &o;
  }
  return nullptr;
}

bool wire_receive(WireRouting& routing, std::string_view signal, WireFrame& frame) noexcept {
  // An earlier inlet with frames waiting is served before later ones of the same signal.
  for (WireInlet& in : routing.inlets) {
    if (in.name != signal) continue;
    WireRing& ring = *in.ring;
    // Acquire pairs with the release store in deliver, so the slot's contents are visible before
    // it is read.
    const std::uint64_t w = ring.write.load(std::memory_order_acquire);
    const std::uint64_t r = ring.read.load(std::memory_order_relaxed);
    if (w == r) continue;
    wire_frame_copy(frame, ring.slots[r % WireRing::kSlots]);
    // Must follow the copy: from here on the sender may overwrite the slot.
    ring.read.store(r + 1, std::memory_order_release);
    return true;
  }
  return false;
}

namespace {

// Hands the outlet's frame to every subscriber ring; a full ring loses the new frame, counted.
std::uint8_t deliver(WireOutlet& outlet) noexcept {
  // One full ring makes the result kWireDropped, yet the other subscribers still get the frame.
  std::uint8_t result = kWireDone;
  for (std::size_t i = 0; i < outlet.rings.size(); ++i) {
    WireRing& ring = *outlet.rings[i];
    const std::uint64_t r = ring.read.load(std::memory_order_acquire);
    const std::uint64_t w = ring.write.load(std::memory_order_relaxed);
    // With write 7 and read 3 all four slots are taken; with write 6 one is free, slot 6 % 4 = 2.
    if (w - r > WireRing::kSlots - 1) {
      outlet.drops[i]->fetch_add(1, std::memory_order_relaxed);
      result = kWireDropped;
      continue;
    }
    std::memcpy(&ring.slots[w % WireRing::kSlots], outlet.scratch.get(), sizeof(WireFrame));
    // Publishing the index after the copy keeps the receiver from reading a half-written frame.
    ring.write.store(w + 1, std::memory_order_release);
  }
  return result;
}

}  // namespace

std::uint8_t wire_send_events(WireOutlet& outlet, const WireEntry* entries, std::size_t count, std::uint64_t time,
                              float value) noexcept {
  // The counter advances before the frame is checked, so a refused send still uses a number.
  const std::uint32_t seq = outlet.counter->fetch_add(1, std::memory_order_relaxed);
  const std::uint8_t built = wire_frame_build(*outlet.scratch, entries, count, time, seq, value);
  if (built != kWireDone) return built;
  return deliver(outlet);
}

std::uint8_t wire_send_samples(WireOutlet& outlet, const float* samples, std::uint32_t channels, std::uint32_t frames,
                               std::uint64_t time, float value) noexcept {
  // As with events, a refused send still uses up a number.
  const std::uint32_t seq = outlet.counter->fetch_add(1, std::memory_order_relaxed);
  std::uint8_t kind = kKindAudio;
  // The outlet's type, not the caller, decides the frame's kind and the channels allowed. Every
  // refusal comes before the scratch frame is touched.
  if (outlet.type == kPortAudio) {
    if (channels < 1 || channels > kMaxChannels || frames > kMaxFramesPerFrame) return kWireTooMany;
  } else if (outlet.type == kPortStream1 || outlet.type == kPortStream2) {
    if (channels != 1) return kWireWrongPort;
    if (frames > kMaxFramesPerFrame) return kWireTooMany;
    kind = outlet.type == kPortStream1 ? kKindStream1 : kKindStream2;
  } else {
    return kWireWrongPort;
  }
  WireFrame& f = *outlet.scratch;
  f.kind = kind;
  f.channels = static_cast<std::uint16_t>(channels);
  f.frames = frames;
  f.time = time;
  f.value = value;
  f.seq = seq;
  // Stereo with 1024 frames gives 8192 bytes, the count wire_read_audio checks against `used`.
  const std::size_t bytes = static_cast<std::size_t>(channels) * frames * 4;
  // With zero frames `samples` is not read, and an empty frame is still delivered.
  if (bytes > 0) std::memcpy(f.buffer, samples, bytes);
  f.used = static_cast<std::uint32_t>(bytes);
  return deliver(outlet);
}

}  // namespace vesk::plugin::wire
