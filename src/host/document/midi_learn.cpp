/*
 * Turns controller, bend and pressure events into parameter changes, and lets a pending parameter
 * capture the next learnable controller. apply works on atomics and never touches a SessionEntry;
 * it reports what it learned through the notices_ queue. notices_apply drains that queue into the
 * entry, and rebuild writes the entry's bindings back into the atomic table. A notices_apply must
 * follow a rebuild, or a binding learned meanwhile could be lost.
 */
#include "host/document/midi_learn.h"

#include <algorithm>

#include "host/document/document_types.h"
#include "host/document/session_store.h"

namespace vesk::host {

// apply tests this before it uses the controller number, which also keeps its index into bound_ at
// 119 or below.
bool learn_controller_learnable(unsigned c) noexcept { return c >= 1 && c <= 119 && c != 32 && c != 64; }

MidiLearn::MidiLearn(std::shared_ptr<const PluginDescriptor> descriptor) : descriptor_(std::move(descriptor)) {
  for (auto& b : bound_) b.store(kNone, std::memory_order_relaxed);
  const auto first = [&](std::initializer_list<const char*> keys) {
    for (const char* k : keys)
      if (const std::int32_t id = id_of(k); id >= 0) return id;
    return kNone;
  };
  bend_ = first({"bend", "pitch_bend"});
  // The order is a preference: mod_wheel serves pressure only when neither dedicated key exists.
  pressure_ = first({"aftertouch", "pressure", "mod_wheel"});
  mod_wheel_ = first({"mod_wheel"});
}

std::int32_t MidiLearn::id_of(const std::string& key) const noexcept {
  const ParamSpec* p = descriptor_->find_param(key);
  return p != nullptr ? static_cast<std::int32_t>(p->id) : kNone;
}

std::optional<MidiLearn::Change> MidiLearn::apply(std::uint8_t kind, std::uint8_t data, std::uint16_t value) noexcept {
  switch (kind) {
    case 3: {
      if (!learn_controller_learnable(data)) return std::nullopt;
      const double x = static_cast<double>(std::min<std::uint16_t>(value, 127)) / 127.0;
      if (pending_.load(std::memory_order_acquire) != kNone) {
        // The exchange claims the pending parameter, so one learn request binds a single
        // controller even though the load above came earlier.
        const std::int32_t p = pending_.exchange(kNone, std::memory_order_acq_rel);
        if (p >= 0) {
          Notice n{data, p};
          if (!notices_.try_push(n)) {
            // The control side has not taken the last notices yet: learn at a later move.
            pending_.store(p, std::memory_order_release);
            return std::nullopt;
          }
          // Crossed with a rewrite of the bindings: either the control side sees this notice after its
          // rewrite and writes the bindings again, or the stores below come after its own.
          crossing_.fetch_add(1, std::memory_order_acq_rel);
          for (auto& b : bound_) {
            // A failed exchange overwrites was with the value it found, so it must be reset for
            // each slot.
            std::int32_t was = p;
            b.compare_exchange_strong(was, kNone, std::memory_order_acq_rel);
          }
          bound_[data].store(p, std::memory_order_release);
          return Change{static_cast<std::uint32_t>(p), x};
        }
        if (p == kUnknown) {
          Notice n{data, kUnknown};
          (void)notices_.try_push(n);
        }
      }
      // A learned binding wins; controller 1 falls back to the mod wheel only when it has none.
      if (const std::int32_t b = bound_[data].load(std::memory_order_acquire); b >= 0)
        return Change{static_cast<std::uint32_t>(b), x};
      if (data == 1 && mod_wheel_ >= 0) return Change{static_cast<std::uint32_t>(mod_wheel_), x};
      return std::nullopt;
    }
    case 4:
      if (bend_ < 0) return std::nullopt;
      // Full scale is 16383, so 8192 gives just over 0.5.
      return Change{static_cast<std::uint32_t>(bend_), static_cast<double>(std::min<std::uint16_t>(value, 16383)) / 16383.0};
    case 5:
      if (pressure_ < 0) return std::nullopt;
      return Change{static_cast<std::uint32_t>(pressure_), static_cast<double>(std::min<std::uint8_t>(data, 127)) / 127.0};
    default: return std::nullopt;
  }
}

void MidiLearn::rebuild(const SessionEntry& entry, bool pending_changed) noexcept {
  std::array<std::int32_t, 128> next;
  next.fill(kNone);
  for (const auto& [cc, key] : entry.learn)
    if (cc < next.size()) next[cc] = id_of(key);
  for (std::size_t c = 0; c < next.size(); ++c) bound_[c].store(next[c], std::memory_order_release);
  if (pending_changed) {
    std::int32_t p = kNone;
    // A pending key the descriptor lacks becomes kUnknown rather than kNone, so that apply can
    // send a notice that gets it cleared.
    if (entry.pending) p = id_of(*entry.pending) >= 0 ? id_of(*entry.pending) : kUnknown;
    pending_.store(p, std::memory_order_release);
  }
  crossing_.fetch_add(1, std::memory_order_acq_rel);  // crosses apply's, before the next notices_apply
}

bool MidiLearn::notices_apply(SessionEntry& entry) {
  bool any = false;
  Notice n;
  while (notices_.try_pop(n)) {
    any = true;
    if (n.id == kUnknown) {
      // Checked again because the entry may by now hold a different, valid key, which must stay
      // pending.
      if (entry.pending && id_of(*entry.pending) < 0) entry.pending.reset();
      continue;
    }
    const ParamSpec* p = descriptor_->param_at(static_cast<std::uint32_t>(n.id));
    if (p == nullptr) continue;
    // A parameter keeps one controller: with 7 bound to gain, learning gain on 10 leaves only 10.
    // The assignment below likewise replaces whatever 10 had.
    std::erase_if(entry.learn, [&](const auto& binding) { return binding.second == p->key; });
    entry.learn[n.controller] = p->key;
    if (entry.pending == p->key) entry.pending.reset();
  }
  return any;
}

}  // namespace vesk::host
