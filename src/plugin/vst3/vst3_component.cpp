// The VST3 component object: its interfaces and reference count, initialisation and termination,
// the bus layout, activation, state through host streams and the preparation for processing.
#include "host/document/session_store.h"
#include "host/editor/yoln_socket.h"
#include "host/samples/samples_commands.h"
#include "plugin/vst3/vst3_component.h"

#include <string>
#include <thread>

#include "platform/realtime.h"
#include "platform/vst3_text.h"
#include "plugin/process_log.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

constexpr std::string_view kTarget = "zintra_plugin_host::vst3";

template <class Iface>
Vst3Instance& inst_of(Iface* self) noexcept {
  return owner_of(self)->instance;
}

template <class Iface>
tresult q_interface(Iface* self, const char* iid, void** obj) noexcept {
  return vst3_query_interface(owner_of(self), iid, obj);
}
template <class Iface>
std::uint32_t add_ref(Iface* self) noexcept {
  return vst3_add_ref(owner_of(self));
}
template <class Iface>
std::uint32_t release(Iface* self) noexcept {
  return vst3_release(owner_of(self));
}

// --- IComponent --------------------------------------------------------------------------------

tresult c_initialize(IComponent* self, FUnknown* context) noexcept { return vst3_initialize(inst_of(self), context); }
tresult c_terminate(IComponent* self) noexcept { return vst3_terminate(inst_of(self)); }
tresult c_get_controller_class_id(IComponent*, char*) noexcept { return kResultFalse; }
tresult c_set_io_mode(IComponent*, std::int32_t) noexcept { return kResultOk; }

std::int32_t c_get_bus_count(IComponent*, std::int32_t type, std::int32_t dir) noexcept {
  if (type == kMediaAudio) return dir == kDirOutput ? 1 : 0;
  if (type == kMediaEvent) return dir == kDirInput ? 1 : 0;  // "MIDI Out" only with a realtime core
  return 0;
}

tresult c_get_bus_info(IComponent*, std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus) noexcept {
  if (bus == nullptr || index != 0) return kInvalidArgument;
  std::string_view name;
  std::int32_t channels = 0;
  if (type == kMediaAudio && dir == kDirOutput) {
    name = "Output";
    channels = 2;
  } else if (type == kMediaEvent && dir == kDirInput) {
    name = "MIDI In";
    channels = 1;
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

// The engine's store takes what the blocks handed over; the slot is held, so no block runs.
void settle_held(Vst3Instance& inst) noexcept {
  if (!inst.dsp_slot.dsp) return;
  try {
    inst.dsp_slot.dsp->settle();
  } catch (...) {
    // Out of memory: the voices play the changes all the same; the engine's journal misses them.
  }
}

tresult c_set_active(IComponent* self, TBool state) noexcept {
  Vst3Instance& inst = inst_of(self);
  vst3_main_thread_turn(inst);
  inst.dsp_slot.acquire();
  settle_held(inst);
  if (state == 0 && inst.dsp_slot.dsp) inst.dsp_slot.dsp->reset();
  inst.dsp_slot.release();
  return kResultOk;
}

tresult c_set_state(IComponent* self, IBStream* stream) noexcept {
  vst3_main_thread_turn(inst_of(self));
  const tresult r = vst3_set_state(inst_of(self), stream);
  vst3_main_thread_turn(inst_of(self));  // the restored values reach the host now
  return r;
}
tresult c_get_state(IComponent* self, IBStream* stream) noexcept {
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

std::uint32_t p_get_latency_samples(IAudioProcessor*) noexcept { return 0; }

tresult p_setup_processing(IAudioProcessor* self, ProcessSetup* setup) noexcept {
  Vst3Instance& inst = inst_of(self);
  vst3_main_thread_turn(inst);
  if (setup != nullptr) inst.sample_rate = setup->sampleRate;
  std::unique_ptr<PluginDsp> next;
  try {
    next = inst.descriptor->create_dsp(inst.sample_rate);
  } catch (...) {
    log_line(LogLevel::Error, kTarget, "vst3 setupProcessing could not build the DSP object");
    return kResultOk;
  }
  const auto flags = cable_flags(inst.document->last_matrix_copy());
  const std::uint32_t words[3] = {flags[0], flags[1], flags[2]};
  next->handle_message(words);
  inst.dsp_slot.acquire();
  std::swap(inst.dsp_slot.dsp, next);
  inst.dsp_slot.release();
  return kResultOk;  // the replaced object is dropped here, off the audio thread
}

tresult p_set_processing(IAudioProcessor*, TBool) noexcept { return kResultOk; }
// The host's audio thread enters here.
tresult p_process(IAudioProcessor* self, ProcessData* data) noexcept VESK_NONBLOCKING {
  return vst3_process(inst_of(self), data);
}
std::uint32_t p_get_tail_samples(IAudioProcessor*) noexcept { return 0; }

// --- IProcessContextRequirements, IMidiMapping, note expression (no engine state half) ----------

std::uint32_t r_get_requirements(IProcessContextRequirements*) noexcept { return 68; }

tresult m_get_assignment(IMidiMapping*, std::int32_t, std::int16_t, std::int16_t, ParamID*) noexcept {
  return kResultFalse;
}

std::int32_t n_count(INoteExpressionController*, std::int32_t, std::int16_t) noexcept { return 0; }
tresult n_info(INoteExpressionController*, std::int32_t, std::int16_t, std::int32_t, NoteExpressionTypeInfo*) noexcept {
  return kInvalidArgument;
}
tresult n_string(INoteExpressionController*, std::int32_t, std::int16_t, std::uint32_t, double, char16*) noexcept {
  return kInvalidArgument;
}
tresult n_value(INoteExpressionController*, std::int32_t, std::int16_t, std::uint32_t, const char16*, double*) noexcept {
  return kInvalidArgument;
}
tresult u_mapping(INoteExpressionPhysicalUIMapping*, std::int32_t, std::int16_t, PhysicalUIMapList*) noexcept {
  return kInvalidArgument;
}

// --- state stream --------------------------------------------------------------------------------

constexpr std::int32_t kReadChunk = 4096;

}  // namespace

const IComponentVtbl kComponentVtbl = {
    q_interface<IComponent>, add_ref<IComponent>, release<IComponent>, c_initialize,        c_terminate,
    c_get_controller_class_id, c_set_io_mode,     c_get_bus_count,     c_get_bus_info,      c_get_routing_info,
    c_activate_bus,          c_set_active,        c_set_state,         c_get_state,
};

const IAudioProcessorVtbl kAudioProcessorVtbl = {
    q_interface<IAudioProcessor>, add_ref<IAudioProcessor>, release<IAudioProcessor>,
    p_set_bus_arrangements,       p_get_bus_arrangement,    p_can_process_sample_size,
    p_get_latency_samples,        p_setup_processing,       p_set_processing,
    p_process,                    p_get_tail_samples,
};

const IProcessContextRequirementsVtbl kContextRequirementsVtbl = {
    q_interface<IProcessContextRequirements>, add_ref<IProcessContextRequirements>,
    release<IProcessContextRequirements>, r_get_requirements};

const IMidiMappingVtbl kMidiMappingVtbl = {q_interface<IMidiMapping>, add_ref<IMidiMapping>, release<IMidiMapping>,
                                           m_get_assignment};

const INoteExpressionControllerVtbl kNoteExpressionVtbl = {
    q_interface<INoteExpressionController>, add_ref<INoteExpressionController>, release<INoteExpressionController>,
    n_count, n_info, n_string, n_value};

const INoteExpressionPhysicalUIMappingVtbl kPhysicalUiMappingVtbl = {
    q_interface<INoteExpressionPhysicalUIMapping>, add_ref<INoteExpressionPhysicalUIMapping>,
    release<INoteExpressionPhysicalUIMapping>, u_mapping};

void DspSlot::acquire() noexcept {
  while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}

Vst3Component* vst3_new_component(const PluginDescriptor& d) {
  auto* c = new Vst3Component{};
  const void* tables[7] = {&kComponentVtbl,     &kAudioProcessorVtbl, &kEditControllerVtbl,   &kContextRequirementsVtbl,
                           &kMidiMappingVtbl,   &kNoteExpressionVtbl, &kPhysicalUiMappingVtbl};
  for (std::size_t i = 0; i < 7; ++i) c->slots[i] = InterfaceSlot{tables[i], c};
  c->instance.descriptor = &d;
  c->instance.document = new_instance_document(host::PluginFormat::Vst3);
  c->instance.params.list.resize(d.published_parameters().size());
  // Made here, on the control side, so the audio thread never creates a session entry.
  const std::string& id = c->instance.document->instance_id();
  c->instance.learn = host::session_midi_learn(id, document_descriptor());
  c->instance.bank_player = std::make_shared<host::samples::BankPlayer>(host::samples::instance_samples(*c->instance.document)->bank());
  return c;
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
      c->strong.fetch_add(1, std::memory_order_relaxed);
      *obj = &c->slots[kPositions[i]];
      return kResultOk;
    }
  }
  return kNoInterface;
}

std::uint32_t vst3_add_ref(Vst3Component* c) noexcept {
  return static_cast<std::uint32_t>(c->strong.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::uint32_t vst3_release(Vst3Component* c) noexcept {
  const std::int64_t left = c->strong.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // What terminate does, for a host that never called it: the closed document leaves the
    // editor socket, so no page reaches it any more.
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
  try {
    log_line(LogLevel::Info, kTarget, "vst3 component initialised",
             " instance=" + inst.document->instance_id() + " host=" + inst.document->doc_host_name() +
                 " product=" + std::string(inst.descriptor->id));
  } catch (...) {
  }
  return kResultOk;
}

abi::tresult vst3_terminate(Vst3Instance& inst) noexcept {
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

void vst3_settle_journal(Vst3Instance& inst) noexcept {
  // Only the main thread replaces the DSP object, so it may look at it without the slot; the slot
  // is taken only when changes wait, and never waited for.
  if (!inst.edit_notices->on_main_thread() || !inst.dsp_slot.dsp || !inst.dsp_slot.dsp->settle_waiting()) return;
  if (!inst.dsp_slot.try_acquire()) return;
  settle_held(inst);
  inst.dsp_slot.release();
}

void vst3_main_thread_turn(Vst3Instance& inst) noexcept {
  vst3_deliver_edit_notices(inst);
  vst3_deliver_host_events(inst);
  vst3_settle_journal(inst);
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
    if (stream->vtbl->write(stream, bytes.data() + done, want, &written) != kResultOk || written <= 0) break;
    done += static_cast<std::size_t>(written < want ? written : want);
  }
  return done == bytes.size() ? kResultOk : kResultFalse;
}

abi::tresult vst3_set_state(Vst3Instance& inst, IBStream* stream) noexcept {
  if (stream == nullptr) return kInvalidArgument;
  try {
    std::string bytes;
    char buffer[kReadChunk];
    bool first = true;
    while (true) {
      std::int32_t got = 0;
      const tresult r = stream->vtbl->read(stream, buffer, kReadChunk, &got);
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
      if (bytes.size() + static_cast<std::size_t>(got) > host::kSavedStateLimit) {
        log_line(LogLevel::Warn, kTarget, "vst3 setState rejected",
                 " error=the state is larger than the state size limit");
        return kResultFalse;
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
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
