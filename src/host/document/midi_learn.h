#pragma once
// The realtime half of an instance's MIDI learn: which controller moves which parameter, the
// parameter waiting for a controller, and the fixed meanings of pitch bend, channel pressure and
// the modulation wheel, all as atomics the audio thread reads without a lock. The control side
// rewrites them from the instance's session entry; what the audio thread learns itself goes back
// to the entry through a bounded lock-free queue. The audio thread never locks, waits or allocates.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/document/bounded_queue.h"

namespace vesk::host {

struct PluginDescriptor;
struct SessionEntry;

/// Any: controllers 1 to 127 except 32, 64 and 120 to 127.
bool learn_controller_learnable(unsigned controller) noexcept;

class MidiLearn {
 public:
  /// A parameter change a MIDI event stands for: the parameter's id and its 0..1 position.
  struct Change {
    std::uint32_t id = 0;
    double position = 0.0;
  };

  /// CT: resolves the fixed mappings once from the descriptor.
  explicit MidiLearn(std::shared_ptr<const PluginDescriptor> descriptor);
  /// RT: the change an event stands for (kinds 3 controller, 4 pitch bend, 5 channel pressure),
  /// learning the controller when a parameter waits for one; none: pass the event on.
  std::optional<Change> apply(std::uint8_t kind, std::uint8_t data, std::uint16_t value) noexcept;
  /// CT (session store locked): rewrites the bindings from the entry, and the waiting parameter
  /// too when `pending_changed`.
  void rebuild(const SessionEntry& entry, bool pending_changed) noexcept;
  /// CT (session store locked): takes what the audio thread learned into the entry; true when any.
  bool notices_apply(SessionEntry& entry);
  /// Any: the descriptor.
  const PluginDescriptor& descriptor() const noexcept { return *descriptor_; }

 private:
  static constexpr std::int32_t kNone = -1;
  static constexpr std::int32_t kUnknown = -2;  // a waiting key that names no parameter
  struct Notice {
    std::uint8_t controller = 0;
    std::int32_t id = kNone;
  };
  std::int32_t id_of(const std::string& key) const noexcept;

  std::shared_ptr<const PluginDescriptor> descriptor_;
  std::array<std::atomic<std::int32_t>, 128> bound_;
  std::atomic<std::int32_t> pending_{kNone};
  // Both sides add to it between a store of their own and a load of the other's (a learned notice
  // against a rewrite of the bindings). Read-modify-writes of one word are totally ordered and each
  // acquires the one before, so one side always sees the other's store: what a pair of sequentially
  // consistent fences gives, in a form ThreadSanitizer models.
  std::atomic<std::uint32_t> crossing_{0};
  std::int32_t bend_ = kNone;
  std::int32_t pressure_ = kNone;
  std::int32_t mod_wheel_ = kNone;
  BoundedQueue<Notice> notices_{64};
};

}  // namespace vesk::host
