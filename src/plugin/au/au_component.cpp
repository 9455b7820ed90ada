// The Audio Unit component: the factory, Open, Close, Lookup, Initialize, Uninitialize and Reset.
#include <string>

#include "base/float_mode.h"
#include "host/editor/yoln_socket.h"
#include "plugin/au/au_instance.h"
#include "plugin/process_log.h"

namespace vesk::plugin::au {
namespace {

using namespace vesk::platform::au;

constexpr StreamFormat kDefaultFormat{44100.0, kFormatLinearPcm,
                                      kFormatFlagIsFloat | kFormatFlagIsPacked | kFormatFlagIsNonInterleaved,
                                      4, 1, 4, 2, 32, 0};

std::string code_text(std::uint32_t c) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((c >> (24 - 8 * i)) & 0xFF);
  return s;
}

OSStatus au_open(void* self, Unit unit) noexcept {
  AuInstance& inst = inst_of(self);
  AuShared& shared = *inst.shared;
  shared.unit.store(unit, std::memory_order_release);
  std::thread::id none{};
  shared.main_thread.compare_exchange_strong(none, std::this_thread::get_id());
  // The process's editor socket starts with the first instance; a socket that cannot start leaves
  // the instance working without an editor link.
  try {
    if (auto socket = host::editor::YolnSocket::ensure()) socket->instance_register(inst.document);
  } catch (...) {
  }
  try {
    au_listen_document(inst);
  } catch (...) {
    // Out of memory: the host hears of the document's changes when it reads the values.
  }
  if (inst.core) au_pump_start(inst);
  try {
    log_line(LogLevel::Info, kTarget, "au instance opened",
             " instance=" + inst.document->instance_id() + " product=" + std::string(inst.descriptor->id));
  } catch (...) {
  }
  return kNoErr;
}

OSStatus au_close(void* self) noexcept {
  auto* component = static_cast<AuComponent*>(self);
  AuInstance& inst = component->inst;
  inst.document->doc_close();
  inst.shared->unit.store(nullptr, std::memory_order_release);
  au_pump_stop(inst);
  au_document_forget(inst.document_token);
  try {
    if (auto socket = host::editor::YolnSocket::running()) socket->instance_release(inst.document->instance_id());
  } catch (...) {
  }
  try {
    inst.shared->queue.clear();
    log_line(LogLevel::Info, kTarget, "au instance closed", " instance=" + inst.document->instance_id());
  } catch (...) {
  }
  delete component;  // the core drains its retire ring first; a wire membership leaves the session
  return kNoErr;
}

OSStatus au_initialize(void* self) noexcept {
  AuInstance& inst = inst_of(self);
  au_main_thread_turn(inst);
  StreamFormat in{}, out{};
  {
    std::shared_lock lock(inst.formats_mu);
    in = inst.formats[0];
    out = inst.formats[1];
  }
  if (!au_format_usable(out) || (inst.descriptor->kind != PluginKind::Instrument && !au_format_usable(in)))
    return kErrFormatNotSupported;
  const std::uint32_t max_frames = inst.max_frames.load();
  // Render runs only between Initialize and Uninitialize, so its buffers are sized here.
  try {
    inst.out_left.assign(std::max<std::uint32_t>(max_frames, 1), 0.0f);
    inst.out_right.assign(std::max<std::uint32_t>(max_frames, 1), 0.0f);
  } catch (...) {
    return kParamErr;
  }
  inst.rate.store(out.sample_rate);
  inst.sample_rate.store(out.sample_rate, std::memory_order_relaxed);
  if (inst.core) {
    try {
      inst.core->prepare_processing(max_frames, inst.core->control().offline.load() != 0, out.sample_rate);
    } catch (...) {
      log_line(LogLevel::Error, kTarget, "au Initialize could not prepare the instance core");
      return kParamErr;
    }
  } else if (!direct_dsp_install(inst, out.sample_rate)) {
    log_line(LogLevel::Error, kTarget, "au Initialize could not build the DSP object");
    return kParamErr;
  }
  inst.initialised.store(1, std::memory_order_release);
  return kNoErr;
}

OSStatus au_uninitialize(void* self) noexcept {
  AuInstance& inst = inst_of(self);
  au_main_thread_turn(inst);
  inst.initialised.store(0, std::memory_order_release);  // the DSP object stays
  return kNoErr;
}

OSStatus au_reset(void* self, Scope, Element) noexcept {
  AuInstance& inst = inst_of(self);
  au_main_thread_turn(inst);
  if (inst.core) {
    inst.core->request_reset();  // served at the start of the next block
  } else {
    direct_dsp_reset(inst);
  }
  return kNoErr;
}

OSStatus au_ignore_request(void*, const std::uint8_t*, std::uint32_t) noexcept { return kNoErr; }
OSStatus au_instrument_request(void*, std::uint32_t) noexcept { return kNoErr; }

template <class Fn>
void* entry(Fn fn) noexcept {
  return reinterpret_cast<void*>(fn);
}

// A host's call that computes numbers or texts does so in our floating-point mode, whatever the host
// left set; the parameter calls among them may come on the audio thread (two register moves, no lock).
template <auto Fn>
struct InControlMode;
template <class R, class... A, R (*Fn)(A...) noexcept>
struct InControlMode<Fn> {
  static R call(A... a) noexcept {
    const ControlFloatMode float_mode;
    return Fn(a...);
  }
};
template <auto Fn>
void* control_entry() noexcept {
  return entry(InControlMode<Fn>::call);
}

}  // namespace

bool au_format_usable(const StreamFormat& f) noexcept {
  return f.format_id == kFormatLinearPcm && (f.format_flags & kFormatFlagIsFloat) != 0 &&
         (f.format_flags & kFormatFlagIsNonInterleaved) != 0 && f.bits_per_channel == 32 &&
         f.channels_per_frame == 2 && f.sample_rate > 0 && host_rate_plausible(f.sample_rate);
}

PlugInInterface* au_factory(const PluginDescriptor& d, const ComponentDescription* description) {
  try {
    (void)open_host_log();  // once per process
  } catch (...) {
    // The process runs without a log.
  }
  if (description != nullptr &&
      (description->type != d.au_type || description->subtype != d.au_subtype ||
       description->manufacturer != d.au_manufacturer)) {
    log_line(LogLevel::Warn, kTarget, "au factory asked for a description that is not ours",
             " d=" + code_text(description->type) + "/" + code_text(description->subtype) + "/" +
                 code_text(description->manufacturer) + " product=" + std::string(d.id));
    return nullptr;
  }
  // Owned until complete: a failure while building frees what was built.
  auto component = std::make_unique<AuComponent>();
  component->iface = PlugInInterface{InControlMode<au_open>::call, InControlMode<au_close>::call, au_lookup, nullptr};
  AuInstance& inst = component->inst;
  core::instance_paths_init(inst, d, host::PluginFormat::Au);
  AuShared& shared = *inst.shared;
  shared.document = inst.document;
  shared.has_core = inst.core != nullptr;
  shared.last_latency.store(inst.document->shared_status().latency.load());
  shared.last_tail.store(inst.document->shared_status().tail.load());
  inst.notify = std::vector<RenderNotifySlot>(inst.core ? 8 : 64);
  inst.formats[0] = inst.formats[1] = kDefaultFormat;
  const auto& presets = inst.document->presets();
  for (std::size_t i = 0; i < presets.size(); ++i)
    inst.factory_presets.push_back({static_cast<std::int32_t>(i), presets[i].name});
  inst.document_token = au_document_register(inst.document);
  return &component.release()->iface;
}

void* au_lookup(std::int16_t selector) noexcept {
  switch (selector) {
    case kInitializeSelect: return control_entry<au_initialize>();
    case kUninitializeSelect: return control_entry<au_uninitialize>();
    case kGetPropertyInfoSelect: return control_entry<au_get_property_info>();
    case kGetPropertySelect: return control_entry<au_get_property>();
    case kSetPropertySelect: return control_entry<au_set_property>();
    case kGetParameterSelect: return control_entry<au_get_parameter>();
    case kSetParameterSelect: return control_entry<au_set_parameter>();
    case kResetSelect: return control_entry<au_reset>();
    case kAddPropertyListenerSelect: return entry(au_add_property_listener);
    case kRemovePropertyListenerSelect: return entry(au_remove_property_listener);
    case kRenderSelect: return entry(au_render);
    case kAddRenderNotifySelect: return entry(au_add_render_notify);
    case kRemoveRenderNotifySelect: return entry(au_remove_render_notify);
    case kScheduleParametersSelect: return control_entry<au_schedule_parameters>();
    case kRemovePropertyListenerWithUserDataSelect: return entry(au_remove_property_listener_with_user_data);
    default: break;
  }
  // The instrument's calls, once the product is registered as an instrument (a host may look these
  // up on its render thread: the question takes no lock).
  if (descriptor().kind != PluginKind::Instrument || !product_registered()) return nullptr;
  switch (selector) {
    case kMidiEventSelect: return entry(au_midi_event);
    case kSysExSelect: return entry(au_ignore_request);
    case kPrepareInstrumentSelect:
    case kReleaseInstrumentSelect: return entry(au_instrument_request);
    case kStartNoteSelect: return entry(au_start_note);
    case kStopNoteSelect: return entry(au_stop_note);
    default: return nullptr;
  }
}

}  // namespace vesk::plugin::au
