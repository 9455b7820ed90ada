// The VST3 component object: its interfaces and reference count, initialisation and termination,
// the bus layout, activation, state through host streams and the preparation for processing.
#include "host/editor/yoln_socket.h"
#include "plugin/vst3/vst3_component.h"

#include <algorithm>
#include <string>

#include "base/float_mode.h"
#include "base/number_text.h"
#include "platform/realtime.h"
#include "platform/vst3_text.h"
#include "plugin/process_log.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

constexpr std::string_view kTarget = "zintra_plugin_host::vst3";


// --- IComponent --------------------------------------------------------------------------------

tresult c_initialize(IComponent* self, FUnknown* context) noexcept {
  const ControlFloatMode float_mode;
  return vst3_initialize(inst_of(self), context);
}
tresult c_terminate(IComponent* self) noexcept { return vst3_terminate(inst_of(self)); }
tresult c_get_controller_class_id(IComponent*, char*) noexcept { return kResultFalse; }
tresult c_set_io_mode(IComponent*, std::int32_t) noexcept { return kResultOk; }

std::int32_t c_get_bus_count(IComponent* self, std::int32_t type, std::int32_t dir) noexcept {
  if (type == kMediaAudio) return dir == kDirOutput ? 1 : 0;
  // "MIDI Out" only with a core, whose DSP objects send notes; a direction that is neither has no bus.
  if (type == kMediaEvent) return dir == kDirInput ? 1 : dir == kDirOutput && inst_of(self).core ? 1 : 0;
  return 0;
}

tresult c_get_bus_info(IComponent* self, std::int32_t type, std::int32_t dir, std::int32_t index,
                       BusInfo* bus) noexcept {
  if (bus == nullptr || index != 0) return kInvalidArgument;
  const Vst3Instance& inst = inst_of(self);
  std::string_view name;
  std::int32_t channels = 0;
  if (type == kMediaAudio && dir == kDirOutput) {
    name = "Output";
    channels = 2;
  } else if (type == kMediaEvent && dir == kDirInput) {
    name = "MIDI In";
    channels = inst.engine_half ? 16 : 1;
  } else if (type == kMediaEvent && dir == kDirOutput && inst.core) {
    name = "MIDI Out";
    channels = inst.engine_half ? 16 : 1;
  } else {
    return kInvalidArgument;
  }
  *bus = BusInfo{};
  bus->mediaType = type;
  bus->direction = dir;
  bus->channelCount = channels;
  copy_utf16(name, bus->name, 128);
  bus->busType = kBusMain;
  bus->flags = kBusDefaultActive;
  return kResultOk;
}

tresult c_get_routing_info(IComponent*, RoutingInfo*, RoutingInfo*) noexcept { return kNotImplemented; }
tresult c_activate_bus(IComponent*, std::int32_t, std::int32_t, std::int32_t, TBool) noexcept { return kResultOk; }

tresult c_set_active(IComponent* self, TBool state) noexcept {
  const ControlFloatMode float_mode;
  Vst3Instance& inst = inst_of(self);
  vst3_main_thread_turn(inst);
  if (inst.core) {
    // The audio thread resets its DSP object at its next block; the control side never touches it.
    if (state == 0) inst.core->request_reset();
    return kResultOk;
  }
  if (state == 0) direct_dsp_reset(inst);
  return kResultOk;
}

tresult c_set_state(IComponent* self, IBStream* stream) noexcept {
  const ControlFloatMode float_mode;
  vst3_main_thread_turn(inst_of(self));
  const tresult r = vst3_set_state(inst_of(self), stream);
  vst3_main_thread_turn(inst_of(self));  // the restored values reach the host now
  return r;
}
tresult c_get_state(IComponent* self, IBStream* stream) noexcept {
  const ControlFloatMode float_mode;
  vst3_main_thread_turn(inst_of(self));
  return vst3_get_state(inst_of(self), stream);
}

// --- IAudioProcessor ---------------------------------------------------------------------------

tresult p_set_bus_arrangements(IAudioProcessor*, SpeakerArrangement*, std::int32_t num_ins,
                               SpeakerArrangement* outputs, std::int32_t num_outs) noexcept {
  if (num_ins != 0 || outputs == nullptr || num_outs != 1) return kResultFalse;
  return outputs[0] == kArrStereo ? kResultOk : kResultFalse;
}

tresult p_get_bus_arrangement(IAudioProcessor*, std::int32_t dir, std::int32_t index, SpeakerArrangement* arr) noexcept {
  // An instrument has no audio input bus: every input request is refused.
  if (arr == nullptr || dir != kDirOutput || index != 0) return kInvalidArgument;
  *arr = kArrStereo;
  return kResultOk;
}

tresult p_can_process_sample_size(IAudioProcessor*, std::int32_t size) noexcept {
  return size == kSample32 ? kResultOk : kResultFalse;
}

std::uint32_t p_get_latency_samples(IAudioProcessor* self) noexcept {
  const Vst3Instance& inst = inst_of(self);
  return inst.core ? inst.core->status().latency.load(std::memory_order_relaxed) : 0;
}

tresult p_setup_processing(IAudioProcessor* self, ProcessSetup* setup) noexcept {
  const ControlFloatMode float_mode;
  Vst3Instance& inst = inst_of(self);
  vst3_main_thread_turn(inst);
  if (setup != nullptr && !host_rate_plausible(setup->sampleRate)) {
    // Refused before anything is built; the DSP object the last setup made stays.
    // Written the same in every locale (printf would follow a host's decimal comma).
    const std::string fields = " rate=" + number_text(setup->sampleRate) + " lowest=" + number_text(kLowestHostRate) +
                               " highest=" + number_text(kHighestHostRate);
    log_line(LogLevel::Error, kTarget, "vst3 setupProcessing refused an implausible sample rate", fields);
    return kResultFalse;
  }
  if (inst.core && setup != nullptr) {
    inst.sample_rate.store(setup->sampleRate, std::memory_order_relaxed);
    try {
      inst.core->prepare_processing(static_cast<std::uint32_t>(std::max(setup->maxSamplesPerBlock, 0)),
                                    setup->processMode == kOffline, setup->sampleRate);
    } catch (...) {
      // Out of memory: reported, as the Audio Unit's Initialize reports it, so that no host plays
      // an instance it believes prepared.
      log_line(LogLevel::Error, kTarget, "vst3 setupProcessing could not prepare the instance core");
      return kResultFalse;
    }
    return kResultOk;
  }
  const double previous_rate = inst.sample_rate.load(std::memory_order_relaxed);
  if (setup != nullptr) inst.sample_rate.store(setup->sampleRate, std::memory_order_relaxed);
  if (!direct_dsp_install(inst, inst.sample_rate.load(std::memory_order_relaxed))) {
    // Out of memory: the last setup's object plays on at the rate it was built for, and the host
    // hears that this setup failed rather than a sound at the wrong pitch.
    inst.sample_rate.store(previous_rate, std::memory_order_relaxed);
    log_line(LogLevel::Error, kTarget, "vst3 setupProcessing could not build the DSP object");
    return kResultFalse;
  }
  return kResultOk;
}

tresult p_set_processing(IAudioProcessor*, TBool) noexcept { return kResultOk; }
// The host's audio thread enters here.
tresult p_process(IAudioProcessor* self, ProcessData* data) noexcept VESK_NONBLOCKING {
  return vst3_process(inst_of(self), data);
}
std::uint32_t p_get_tail_samples(IAudioProcessor* self) noexcept {
  const Vst3Instance& inst = inst_of(self);
  return inst.core ? inst.core->status().tail.load(std::memory_order_relaxed) : 0;  // endless: kInfiniteTail
}

// --- IProcessContextRequirements --------------------------------------------------------------

// Project time and tempo; with an engine state half also the bar position and the time signature.
std::uint32_t r_get_requirements(IProcessContextRequirements* self) noexcept {
  return inst_of(self).engine_half ? 204 : 68;
}

// --- state stream --------------------------------------------------------------------------------

constexpr std::int32_t kReadChunk = 4096;

}  // namespace

const IComponentVtbl kComponentVtbl = {
    vst3_iface_query<IComponent>, vst3_iface_add_ref<IComponent>, vst3_iface_release<IComponent>, c_initialize,        c_terminate,
    c_get_controller_class_id, c_set_io_mode,     c_get_bus_count,     c_get_bus_info,      c_get_routing_info,
    c_activate_bus,          c_set_active,        c_set_state,         c_get_state,
};

const IAudioProcessorVtbl kAudioProcessorVtbl = {
    vst3_iface_query<IAudioProcessor>, vst3_iface_add_ref<IAudioProcessor>, vst3_iface_release<IAudioProcessor>,
    p_set_bus_arrangements,       p_get_bus_arrangement,    p_can_process_sample_size,
    p_get_latency_samples,        p_setup_processing,       p_set_processing,
    p_process,                    p_get_tail_samples,
};

const IProcessContextRequirementsVtbl kContextRequirementsVtbl = {
    vst3_iface_query<IProcessContextRequirements>, vst3_iface_add_ref<IProcessContextRequirements>,
    vst3_iface_release<IProcessContextRequirements>, r_get_requirements};

Vst3Component* vst3_new_component(const PluginDescriptor& d) {
  // Owned until it is complete: a failure while building the instance frees what was built.
  auto owned = std::make_unique<Vst3Component>();
  Vst3Component* c = owned.get();
  const void* tables[7] = {&kComponentVtbl,     &kAudioProcessorVtbl, &kEditControllerVtbl,   &kContextRequirementsVtbl,
                           &kMidiMappingVtbl,   &kNoteExpressionVtbl, &kPhysicalUiMappingVtbl};
  for (std::size_t i = 0; i < 7; ++i) c->slots[i] = InterfaceSlot{tables[i], c};
  Vst3Instance& inst = c->instance;
  // An engine state half that offers a DSP factory gives the instance a core; without a core the
  // direct path joins the wire itself (this product's layout has no ports, so it never does).
  core::instance_paths_init(inst, d, host::PluginFormat::Vst3);
  inst.pump->document = inst.document;
  inst.pump->last_latency.store(inst.document->shared_status().latency.load());
  inst.pump->last_tail.store(inst.document->shared_status().tail.load());
  return owned.release();
}

abi::tresult vst3_query_interface(Vst3Component* c, const char* iid, void** obj) noexcept {
  static const Iid* const kIds[] = {&kFUnknownIid,   &kIPluginBaseIid,  &kIComponentIid,
                                    &kIAudioProcessorIid, &kIEditControllerIid, &kIProcessContextRequirementsIid,
                                    &kIMidiMappingIid, &kINoteExpressionControllerIid,
                                    &kINoteExpressionPhysicalUIMappingIid};
  static constexpr std::size_t kPositions[] = {0, 0, 0, 1, 2, 3, 4, 5, 6};
  if (iid == nullptr || obj == nullptr) return kNoInterface;
  for (std::size_t i = 0; i < std::size(kIds); ++i) {
    if (iid_equal(iid, *kIds[i])) {
      count_reference(c->strong);
      *obj = &c->slots[kPositions[i]];
      return kResultOk;
    }
  }
  return kNoInterface;
}

std::uint32_t vst3_add_ref(Vst3Component* c) noexcept {
  return static_cast<std::uint32_t>(count_reference(c->strong));
}

std::uint32_t vst3_release(Vst3Component* c) noexcept {
  const std::int64_t left = drop_reference(c->strong);
  if (left == 0) {
    // What terminate does, for a host that never called it: the closed document leaves the
    // editor socket, so no page reaches it any more.
    vst3_pump_stop(c->instance);
    c->instance.document->doc_close();
    vst3_release_handler(c->instance);
    try {
      if (auto socket = host::editor::YolnSocket::running()) socket->instance_release(c->instance.document->instance_id());
    } catch (...) {
    }
    delete c;
  }
  return static_cast<std::uint32_t>(left);
}

void vst3_release_handler(Vst3Instance& inst) noexcept {
  IComponentHandler* handler = nullptr;
  {
    std::lock_guard lock(inst.handler_mutex);
    std::swap(handler, inst.handler);
  }
  if (handler != nullptr) handler->vtbl->release(handler);
}

abi::tresult vst3_initialize(Vst3Instance& inst, FUnknown* context) noexcept {
  if (context != nullptr) {
    void* raw = nullptr;
    if (context->vtbl->queryInterface(context, reinterpret_cast<const char*>(kIHostApplicationIid.bytes), &raw) ==
            kResultOk &&
        raw != nullptr) {
      auto* host = static_cast<IHostApplication*>(raw);
      char16 name[128] = {};
      if (host->vtbl->getName(host, name) == kResultOk) {
        try {
          inst.document->host_name_set(utf16_to_string(name, 128));
        } catch (...) {
        }
      }
      host->vtbl->release(host);
    }
  }
  // The process's editor socket starts with the first instance; the instance becomes reachable by
  // its pages. A socket that cannot start leaves the plug-in working without an editor link.
  try {
    if (auto socket = host::editor::YolnSocket::ensure()) socket->instance_register(inst.document);
  } catch (...) {
  }
  // The document's edit notices reach the host's component handler on this, the main thread.
  inst.edit_notices->set_main_thread();
  try {
    inst.document->pump_attach([notices = inst.edit_notices](const host::HostEditEvent& e) {
      try {
        (void)notices->post(e);
      } catch (...) {
        // Out of memory: the host misses this notice; the document's value is right all the same.
      }
    });
  } catch (...) {
  }
  // Only an instance with an engine state half has a pump; a second initialize starts none.
  if (inst.engine_half) vst3_pump_start(inst, context);
  try {
    log_line(LogLevel::Info, kTarget, "vst3 component initialised",
             " instance=" + inst.document->instance_id() + " host=" + inst.document->doc_host_name() +
                 " product=" + std::string(inst.descriptor->id));
  } catch (...) {
  }
  return kResultOk;
}

abi::tresult vst3_terminate(Vst3Instance& inst) noexcept {
  vst3_pump_stop(inst);
  try {
    if (auto socket = host::editor::YolnSocket::running()) socket->instance_release(inst.document->instance_id());
  } catch (...) {
  }
  inst.document->doc_close();
  vst3_release_handler(inst);
  try {
    inst.edit_notices->clear();
  } catch (...) {
  }
  return kResultOk;
}

void vst3_main_thread_turn(Vst3Instance& inst) noexcept {
  if (inst.edit_notices->on_main_thread()) vst3_pump_drain(inst);
  vst3_deliver_edit_notices(inst);
  vst3_deliver_host_events(inst);
}

abi::tresult vst3_get_state(Vst3Instance& inst, IBStream* stream) noexcept {
  std::string bytes;
  try {
    bytes = inst.document->state_save();  // kept under the restore limit by the document
  } catch (...) {
    return kResultFalse;
  }
  // A state is never empty: empty bytes mean it could not be written, and the host keeps its own.
  if (stream == nullptr || bytes.empty()) return kResultFalse;
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::int32_t written = 0;
    const auto want = static_cast<std::int32_t>(bytes.size() - done);
    const tresult r = stream->vtbl->write(stream, bytes.data() + done, want, &written);
    // The bytes a write reports are in the stream even when it answers false (a stream that is now
    // full): they count before the loop stops, so a state written whole is reported as written.
    if (written > 0) done += static_cast<std::size_t>(written < want ? written : want);
    if (r != kResultOk || written <= 0) break;
  }
  return done == bytes.size() ? kResultOk : kResultFalse;
}

abi::tresult vst3_set_state(Vst3Instance& inst, IBStream* stream) noexcept {
  if (stream == nullptr) return kInvalidArgument;
  try {
    std::string bytes;
    char buffer[kReadChunk] = {};  // a host that counts bytes it never wrote hands over zeros
    bool first = true;
    while (true) {
      std::int32_t got = 0;
      const tresult r = stream->vtbl->read(stream, buffer, kReadChunk, &got);
      // A stream that fails or reports an impossible count is a state not taken, and says so: were it
      // reported as success the host would believe its state restored. (An empty stream is success.)
      if (first && r != kResultOk) {
        log_line(LogLevel::Warn, kTarget, "vst3 setState rejected", " error=the host stream could not be read");
        return kResultFalse;
      }
      if (got > kReadChunk) {
        log_line(LogLevel::Warn, kTarget, "vst3 setState rejected", " error=the host stream reported an overlong read");
        return kResultFalse;
      }
      if (got < 0) {
        log_line(LogLevel::Warn, kTarget, "vst3 setState rejected", " error=the host stream reported a negative read");
        return kResultFalse;
      }
      if (r != kResultOk || got == 0) break;  // the end of the stream
      first = false;
      bytes.append(buffer, static_cast<std::size_t>(got));
      // Past the limit no more is read: the restore below refuses the bytes with its own text.
      if (bytes.size() > host::kSavedStateLimit) break;
    }
    if (bytes.empty()) return kResultOk;  // an empty stream changes nothing
    const auto restored = inst.document->state_restore(bytes);
    if (!restored) {
      log_line(LogLevel::Warn, kTarget, "vst3 setState rejected", " error=" + restored.error());
      return kResultFalse;
    }
    return kResultOk;
  } catch (...) {
    return kResultFalse;
  }
}

}  // namespace vesk::plugin::vst3
