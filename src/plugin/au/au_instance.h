#pragma once
// One Audio Unit (version 2) instance: the record the factory hands the host (its first fields are
// the component's Open, Close and Lookup), and behind it the instance: the direct path it shares with
// the VST3 adapter, or the per-instance core, the stream formats, the property listeners, the render
// notifications, the host's transport callbacks and the queues the host's threads fill for the audio
// thread. Render never blocks, locks, allocates or frees: every list it touches is sized before.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/document/bounded_queue.h"
#include "host/document/host_document.h"
#include "platform/au_abi.h"
#include "platform/realtime.h"
#include "plugin/core/instance_core.h"
#include "plugin/descriptor.h"
#include "plugin/direct/direct_path.h"
#include "plugin/pump/main_queue.h"
#include "plugin/pump/pump_thread.h"

namespace vesk::plugin::au {

/// The process log's target of the Audio Unit adapter.
inline constexpr std::string_view kTarget = "zintra_plugin_host::au";

namespace abi = vesk::platform::au;

/// A property listener the host added.
struct PropertyListener {
  abi::PropertyListenerFn proc = nullptr;
  void* ref = nullptr;
  abi::PropertyId id = 0;
};

/// What the instance shares with the jobs it posts for the host's main thread, its pump thread and
/// the document's hooks: each holds a reference, so one that runs after Close finds the unit gone.
struct AuShared {
  std::shared_ptr<host::HostDocument> document;
  std::atomic<abi::Unit> unit{nullptr};  ///< the host's handle: set by Open, cleared by Close
  std::atomic<std::thread::id> main_thread{};  ///< the thread that opened the instance
  MainQueue queue;                             ///< jobs for the main thread
  std::atomic<bool> tick_queued{false};
  std::atomic<bool> edits_lost{false};  ///< an edit notice found the queue full: announce every value
  std::mutex lost_gestures_mu;
  std::set<abi::ParameterId> lost_begins;  ///< begin gestures the full queue lost: their ends go too
  std::set<abi::ParameterId> lost_ends;    ///< end gestures the full queue lost: sent after the announcement
  std::mutex listeners_mu;
  std::vector<PropertyListener> listeners;
  std::atomic<std::uint32_t> last_latency{0};
  std::atomic<std::uint32_t> last_tail{0};
  std::atomic<std::uint32_t> state_changes{0};  ///< times every parameter was announced as changed
  std::atomic<std::uintptr_t> host_view{0};     ///< the view that shows the editor (zinV), 0: none
  bool has_core = false;
  bool delivering = false;  ///< main thread only
};

/// A record of the host for the audio thread, written under a writer's mutex with a sequence counter
/// (odd while written) and read without waiting.
template <class T>
class SeqCopy {
 public:
  /// CT: publishes a new value.
  void write(const T& value) noexcept {
    std::lock_guard lock(mu_);
    const std::uint64_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    store(slots_[((s / 2) + 1) % 2], value);
    seq_.store(s + 2, std::memory_order_release);
  }
  /// RT: the newest complete value; false when none was published or every try met a write.
  bool read(T& out) const noexcept {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const std::uint64_t s = seq_.load(std::memory_order_acquire);
      if (s == 0) return false;
      if (s % 2 != 0) continue;
      std::uint64_t words[kWords];
      // Acquire keeps the counter's second look after every word.
      for (std::size_t i = 0; i < kWords; ++i) words[i] = slots_[(s / 2) % 2][i].load(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) != s) continue;
      std::memcpy(&out, words, sizeof(T));
      return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;
  using Slot = std::array<std::atomic<std::uint64_t>, kWords>;
  static void store(Slot& slot, const T& value) noexcept {
    std::uint64_t words[kWords] = {};
    std::memcpy(words, &value, sizeof(T));
    // Release instead of a fence after the odd counter (plain moves on x86, and modelled by
    // ThreadSanitizer): a reader that sees any word also sees the odd counter, so it tries again.
    for (std::size_t i = 0; i < kWords; ++i) slot[i].store(words[i], std::memory_order_release);
  }
  std::mutex mu_;
  std::atomic<std::uint64_t> seq_{0};
  Slot slots_[2] = {};
};

/// A render notification: the host's procedure and its reference, always read as one pair (a host
/// that removes one and adds another while the audio renders must never be called with the other's
/// reference).
struct RenderNotify {
  abi::RenderFn proc = nullptr;
  void* ref = nullptr;
};
using RenderNotifySlot = SeqCopy<RenderNotify>;

struct AuInstance : DirectPath {
  std::shared_ptr<AuShared> shared = std::make_shared<AuShared>();
  std::uint64_t document_token = 0;  ///< the instance document's token in the live-document registry

  mutable std::shared_mutex formats_mu;
  abi::StreamFormat formats[2] = {};  ///< input, output

  mutable std::shared_mutex callbacks_mu;
  bool callbacks_present = false;
  abi::HostCallbacks callbacks{};
  SeqCopy<abi::HostCallbacks> callbacks_rt;  ///< the audio thread's copy

  std::mutex notify_mu;                  ///< one host thread at a time adds or removes a notification
  std::vector<RenderNotifySlot> notify;  ///< 8 with a core, 64 on the direct path

  std::atomic<std::uint32_t> max_frames{4096};
  std::atomic<std::uint8_t> initialised{0};
  std::atomic<std::int32_t> last_render_error{0};
  std::atomic<std::uint32_t> should_allocate[2] = {1, 1};
  std::atomic<double> rate{44100.0};  ///< the output rate
  std::atomic<std::uint32_t> note_counter{0};

  struct FactoryPreset {
    std::int32_t number = 0;
    std::string name;
  };
  std::vector<FactoryPreset> factory_presets;

  // The core path (an instance whose document carries an engine state half with a DSP factory).
  std::shared_ptr<host::PluginEngine> engine_half;
  std::unique_ptr<core::InstanceCore> core;
  host::BoundedQueue<core::RtEvent> midi_queue{8192};
  host::BoundedQueue<core::ParamChangeSlot> param_queue{8192};
  // The direct path's events from the host's threads, and a note ending a full queue lost.
  host::BoundedQueue<BlockMidiEvent> direct_queue{8192};
  std::atomic<bool> ending_lost{false};
  bool end_all_pending = false;  ///< audio thread only: a lost ending waits for the events before it

  // Internal output buffers for a host that passes none, sized by Initialize.
  std::vector<float> out_left, out_right;

  PumpThread pump;
};

/// The record the host holds: the component's entry first, then the instance.
struct AuComponent {
  abi::PlugInInterface iface;
  AuInstance inst;
};

/// Any: the instance behind the record the host passes as `self`.
inline AuInstance& inst_of(void* self) noexcept { return static_cast<AuComponent*>(self)->inst; }

// ---- component and lookup -----------------------------------------------------------------------
/// CT: the factory: a new instance for the descriptor, or null for a description that is not ours.
abi::PlugInInterface* au_factory(const PluginDescriptor& d, const abi::ComponentDescription* description);
/// Any: whether Render can fill a stream format: linear PCM, 32-bit float, non-interleaved, two
/// channels and a rate above 0.
bool au_format_usable(const abi::StreamFormat& f) noexcept;
/// CT: the entry point of a selector, or null (an instrument selector asks the plug-in registry,
/// under its lock).
void* au_lookup(std::int16_t selector) noexcept;
/// CT: what every host call on the main thread does first: runs the jobs queued for it, tells the
/// host of the document's bulk changes and lets the engine's store take what the blocks handed over.
void au_main_thread_turn(AuInstance& inst) noexcept;

// ---- properties (the host's control threads) ------------------------------------------------------
/// CT: the size and writability of a property in a scope and element, or its error code.
abi::OSStatus au_get_property_info(void* self, abi::PropertyId id, abi::Scope scope, abi::Element element,
                                   std::uint32_t* size, abi::Boolean* writable) noexcept;
/// CT: reads a property (only its size when `data` is null).
abi::OSStatus au_get_property(void* self, abi::PropertyId id, abi::Scope scope, abi::Element element, void* data,
                              std::uint32_t* size) noexcept;
/// CT: writes a property; its listeners hear of it on the calling thread.
abi::OSStatus au_set_property(void* self, abi::PropertyId id, abi::Scope scope, abi::Element element,
                              const void* data, std::uint32_t size) noexcept;
/// CT: adds a listener (duplicates allowed) and removes listeners by procedure, or by procedure and data.
abi::OSStatus au_add_property_listener(void* self, abi::PropertyId id, abi::PropertyListenerFn proc, void* ref) noexcept;
abi::OSStatus au_remove_property_listener(void* self, abi::PropertyId id, abi::PropertyListenerFn proc) noexcept;
abi::OSStatus au_remove_property_listener_with_user_data(void* self, abi::PropertyId id, abi::PropertyListenerFn proc,
                                                         void* ref) noexcept;
/// CT: calls every listener of the property (copied under the list's mutex, called outside it).
void au_notify_property_listeners(AuShared& shared, abi::PropertyId id) noexcept;

// ---- render, MIDI and parameters ---------------------------------------------------------------------
/// RT: the audio thread's block.
abi::OSStatus au_render(void* self, abi::ActionFlags* flags, const abi::TimeStamp* time, std::uint32_t bus,
                        std::uint32_t frames, abi::BufferList* data) noexcept VESK_NONBLOCKING;
/// Any: a MIDI event, a started and a stopped note for the next block (queued without waiting).
abi::OSStatus au_midi_event(void* self, std::uint32_t status, std::uint32_t d1, std::uint32_t d2,
                            std::uint32_t offset) noexcept;
abi::OSStatus au_start_note(void* self, std::uint32_t instrument, std::uint32_t group, std::uint32_t* note_id,
                            std::uint32_t offset, const abi::NoteParams* params) noexcept;
abi::OSStatus au_stop_note(void* self, std::uint32_t group, std::uint32_t note_id, std::uint32_t offset) noexcept;
/// Any: a parameter's value, set now or at an offset, and scheduled values and ramps.
abi::OSStatus au_get_parameter(void* self, abi::ParameterId id, abi::Scope scope, abi::Element element,
                               float* value) noexcept;
abi::OSStatus au_set_parameter(void* self, abi::ParameterId id, abi::Scope scope, abi::Element element, float value,
                               std::uint32_t offset) noexcept;
abi::OSStatus au_schedule_parameters(void* self, const abi::ParameterEvent* events, std::uint32_t count) noexcept;
/// CT: adds and removes a render notification (a slot the audio thread reads without waiting).
abi::OSStatus au_add_render_notify(void* self, abi::RenderFn proc, void* ref) noexcept;
abi::OSStatus au_remove_render_notify(void* self, abi::RenderFn proc, void* ref) noexcept;

/// The range the Audio Unit shows for a parameter, shaped by the engine state half's hint.
struct AuParamRange {
  float min = 0, max = 1, def = 0, usable_max = 1;
  std::uint8_t log_display = 0;
  std::uint8_t hint_flags = 0;
};
/// Any: the range of a parameter with its hint (null: none).
AuParamRange au_param_range(const host::ParamSpec& spec, const host::ParamTaper* hint) noexcept;
/// Any: a value clamped into the range (its default when not finite).
float au_range_clamp(const AuParamRange& range, double value) noexcept;
/// Any: the range of parameter `id` of an instance (the half's hint only with a core and a half).
AuParamRange au_instance_range(const AuInstance& inst, const host::ParamSpec& spec) noexcept;

// ---- pumps and main-thread jobs ---------------------------------------------------------------------
/// CT: starts the "zintra-au-pump" thread of an instance with a core; at most one.
void au_pump_start(AuInstance& inst) noexcept;
/// CT: stops the pump and forgets its queued ticks.
void au_pump_stop(AuInstance& inst) noexcept;
/// CT: whether the pump has something to tell (a core's latency or tail moved, or host events wait).
bool au_pump_pending(AuShared& shared) noexcept;
/// CT (main thread): latency and tail changes, then every waiting host event, to the host.
void au_pump_tick(AuShared& shared) noexcept;
/// CT: installs the document's hooks that turn edits and changes into main-thread jobs.
void au_listen_document(AuInstance& inst);

// ---- live documents and views (zinE, zinV) ---------------------------------------------------------
/// CT: registers a live document; its token (never 0, never reused in the process).
std::uint64_t au_document_register(const std::shared_ptr<host::HostDocument>& document);
/// CT: forgets a token; later lookups of it find nothing.
void au_document_forget(std::uint64_t token) noexcept;
/// CT: a new reference to the document of a live token, taken under the registry's lock; null when
/// the token names none.
std::shared_ptr<host::HostDocument> au_document_find(std::uint64_t token) noexcept;
/// CT: whether `view` is a view this library's hooks gave a unit of `document` (0 is always accepted).
bool au_view_accepted(std::uintptr_t view, const host::HostDocument& document) noexcept;
/// CT: sets the size of the editor shown in a view the hooks gave out; false when the view is unknown.
bool au_view_resize_known(std::uintptr_t view, std::uint32_t width, std::uint32_t height) noexcept;

}  // namespace vesk::plugin::au
