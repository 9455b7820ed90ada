// The Audio Unit's audio-thread and event side: Render on the direct path (the shared direct path
// of plugin/direct/direct_path.h) or through the realtime bridge, the MusicDevice calls, the parameter calls
// and the render notifications. Host threads hand events and points to the audio thread through
// bounded lock-free queues; Render waits for nothing, takes no lock and allocates nothing.
#include <algorithm>
#include <cmath>

#include "base/float_mode.h"
#include "base/number_text.h"
#include "base/scalar_math.h"
#include "host/document/midi_learn.h"
#include "platform/realtime.h"
#include "plugin/au/au_instance.h"
#include "plugin/core/midi_events.h"

namespace vesk::plugin::au {
namespace {

using namespace vesk::platform::au;
using namespace vesk::plugin::core;

std::uint32_t clamp_offset(std::uint32_t offset, std::uint32_t frames) noexcept {
  return frames == 0 ? 0 : std::min(offset, frames - 1);
}

void notify_render(AuInstance& inst, ActionFlags flags, const TimeStamp* time, std::uint32_t bus,
                   std::uint32_t frames, BufferList* data) noexcept {
  for (const RenderNotifySlot& slot : inst.notify) {
    RenderNotify n;
    // A slot being written this moment is passed over for this call.
    if (!slot.read(n) || n.proc == nullptr) continue;
    ActionFlags f = flags;
    n.proc(n.ref, &f, time, bus, frames, data);
  }
}

// The host's transport through its callbacks (the audio thread's copy of them).
TransportSnapshot host_transport(const AuInstance& inst, const TimeStamp* time) noexcept {
  TransportSnapshot t;
  // A host time that is no number, or past any song, is no position (its conversion would be undefined).
  t.position = time != nullptr ? int64_or(time->sample_time, 0) : 0;
  t.sample_rate = inst.rate.load(std::memory_order_relaxed);
  HostCallbacks cb{};
  if (!inst.callbacks_rt.read(cb)) return t;
  bool any = false;
  double beat = 0, tempo = 0;
  if (cb.beat_and_tempo != nullptr && cb.beat_and_tempo(cb.user, &beat, &tempo) == kNoErr) {
    any = true;
    t.beat = beat;
    t.tempo = tempo > 0 ? tempo : 0;
  }
  Boolean playing = 0, changed = 0, cycling = 0;
  double sample = 0, cycle_start = 0, cycle_end = 0;
  if (cb.transport_state != nullptr &&
      cb.transport_state(cb.user, &playing, &changed, &sample, &cycling, &cycle_start, &cycle_end) == kNoErr) {
    any = true;
    t.position = int64_or(sample, 0);
    t.playing = playing != 0 ? 1 : 0;
  }
  std::uint32_t to_next = 0, denominator = 0;
  float numerator = 0;
  double downbeat = std::nan("");
  bool musical = false;
  if (cb.musical_time != nullptr &&
      cb.musical_time(cb.user, &to_next, &numerator, &denominator, &downbeat) == kNoErr) {
    musical = true;
  }
  if (!musical && !any) return t;
  t.valid = 1;
  const double num = musical && std::isfinite(numerator) ? std::clamp<double>(numerator, 0, 255) : 0;
  const double den = musical ? std::min<double>(denominator, 255) : 0;
  if (!musical) downbeat = std::nan("");
  if (num < 1 || den < 1) {
    t.numerator = t.denominator = 0;
    if (!std::isfinite(downbeat)) downbeat = std::nan("");
  } else {
    t.numerator = static_cast<std::uint8_t>(num);
    t.denominator = static_cast<std::uint8_t>(den);
    if (!std::isfinite(downbeat) && std::isfinite(t.beat)) {
      const double bar = t.numerator * 4.0 / t.denominator;
      downbeat = bar * std::floor(t.beat / bar);
    }
  }
  t.bar_start = downbeat;
  return t;
}

class NoOutput final : public RtEventSink {
 public:
  void emit(const RtEvent&) noexcept override {}
};

// A note or controller echoed to the wire session (a member only).
void echo_to_wire(AuInstance& inst, const RtEvent& e) noexcept {
  wire::WireMember* m = inst.core->wire();
  if (m == nullptr) return;
  const auto seven = [](float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 127.0f));
  };
  std::uint8_t bytes[3];
  if (e.kind == kEvNoteOn) {
    bytes[0] = static_cast<std::uint8_t>(0x90 | (e.b2 & 15)), bytes[1] = e.b1, bytes[2] = seven(rt_float(e.w8));
  } else if (e.kind == kEvNoteOff) {
    bytes[0] = static_cast<std::uint8_t>(0x80 | (e.b2 & 15)), bytes[1] = e.b1, bytes[2] = 0;
  } else if (e.kind == kEvController) {
    bytes[0] = static_cast<std::uint8_t>(0xB0 | (e.b1 & 15)), bytes[1] = e.b2, bytes[2] = seven(rt_float(e.w4));
  } else {
    return;
  }
  (void)wire::wire_post_midi(*m, bytes, 3, inst.core->bridge().total() + e.offset, inst.rate.load());
}

OSStatus render_core(AuInstance& inst, ActionFlags flags, const TimeStamp* time, std::uint32_t frames,
                     BufferList* data, float* left, float* right) noexcept {
  RtBridge& bridge = inst.core->bridge();
  notify_render(inst, flags | kPreRender, time, 0, frames, data);
  const TransportSnapshot transport = host_transport(inst, time);
  bridge.begin_block(frames);
  bridge.wire_in();
  RtEvent e;
  while (inst.midi_queue.try_pop(e)) {
    echo_to_wire(inst, e);
    bridge.admit(e);
  }
  const auto& params = inst.document->descriptor().params;
  ParamChangeSlot p;
  while (inst.param_queue.try_pop(p)) {
    if (p.index >= params.size() || params[p.index].id != p.index) continue;
    const AuParamRange range = au_instance_range(inst, params[p.index]);
    p.value = au_range_clamp(range, p.value);
    p.target = p.ramp != 0 ? au_range_clamp(range, p.target) : 0.0f;
    p.offset = clamp_offset(p.offset, frames);
    bridge.store_point(p);
  }
  bridge.flush_param_changes();
  NoOutput sink;
  bridge.run_block(left, frames, right, frames, transport, inst.core->control().offline.load(std::memory_order_relaxed),
                   sink);
  notify_render(inst, flags | kPostRender, time, 0, frames, data);
  return kNoErr;
}

OSStatus render_direct(AuInstance& inst, ActionFlags flags, const TimeStamp* time, std::uint32_t frames,
                       BufferList* data, float* left, float* right) noexcept {
  notify_render(inst, flags | kPreRender, time, 0, frames, data);
  const TransportSnapshot transport = host_transport(inst, time);
  inst.document->transport_store_rt(transport);

  // The host's events in the order they came, at most a block's worth (the rest wait for the next
  // block). A note ending that found the queue full ends every note, once every event queued
  // before it has been taken: a note still queued then would outlive the end meant for it.
  direct_events_begin(inst);
  if (inst.ending_lost.exchange(false, std::memory_order_acq_rel)) inst.end_all_pending = true;
  BlockMidiEvent e;
  bool emptied = false;
  // Only as many as the list has room for: endings carried from a block that could not play
  // already hold their places, and an event taken past the room would be dropped, not kept.
  while (inst.events.count < BlockEvents::kMax) {
    if (!inst.direct_queue.try_pop(e)) {
      emptied = true;
      break;
    }
    e.offset = clamp_offset(e.offset, frames);
    direct_event_push(inst, e);  // MIDI learn saw it in au_midi_event
  }
  if (inst.end_all_pending && emptied) {
    direct_event_push(inst, BlockMidiEvent{2, kEndingsLost, 0, clamp_offset(frames, frames)});  // after the block's events
    inst.end_all_pending = false;
  }
  direct_events_finish(inst);
  (void)direct_block_run(inst, left, right, frames, transport);
  notify_render(inst, flags | kPostRender, time, 0, frames, data);
  return kNoErr;
}

// A direct path's event into the queue for the audio thread; a note ending the full queue loses
// is remembered, so the next block ends every note rather than leave one hanging.
void queue_direct(AuInstance& inst, const BlockMidiEvent& e) noexcept {
  if (inst.direct_queue.try_push_copy(e)) return;
  inst.events.dropped.fetch_add(1, std::memory_order_relaxed);
  if (e.kind == 1 || e.kind == 2) inst.ending_lost.store(true, std::memory_order_release);
}

void queue_core(AuInstance& inst, const RtEvent& e) noexcept {
  if (!inst.midi_queue.try_push_copy(e)) inst.document->shared_status().dropped.fetch_add(1, std::memory_order_relaxed);
}

void queue_point(AuInstance& inst, const ParamChangeSlot& p) noexcept {
  if (!inst.param_queue.try_push_copy(p)) inst.document->shared_status().dropped.fetch_add(1, std::memory_order_relaxed);
}

// The direct path's parameter set: the host's f32 by its own digits (0.1 as 0.1, as its value text
// shows it, not 0.10000000149011612), made legal for the parameter, as the host's position.
void set_direct(AuInstance& inst, const host::ParamSpec& p, float value) noexcept {
  (void)inst.document->param_set_host(p.id, host::param_normalize(p, f32_as_read_double(value)));
}

// The checks a parameter call makes: the global scope, element 0 and a published parameter.
OSStatus global_param(const AuInstance& inst, ParameterId id, Scope scope, Element element,
                      const host::ParamSpec*& spec) noexcept {
  if (scope != kScopeGlobal) return kErrInvalidScope;
  if (element != 0) return kErrInvalidElement;
  spec = inst.document->descriptor().param_at(id);
  return spec == nullptr ? kErrInvalidParameter : kNoErr;
}

}  // namespace

OSStatus au_render(void* self, ActionFlags* flags, const TimeStamp* time, std::uint32_t bus, std::uint32_t frames,
                   BufferList* data) noexcept VESK_NONBLOCKING {
  const RenderFloatMode float_mode;  // the block renders in our mode; the host's comes back after
  AuInstance& inst = inst_of(self);
  if (inst.initialised.load(std::memory_order_acquire) == 0) return kErrUninitialized;
  if (bus != 0) return kErrInvalidElement;
  if (frames > inst.max_frames.load(std::memory_order_relaxed) || frames > inst.out_left.size()) {
    inst.last_render_error.store(kErrTooManyFramesToProcess, std::memory_order_relaxed);
    return kErrTooManyFramesToProcess;
  }
  // Checked before anything is taken from the queues, so a refused call loses no event.
  if (data == nullptr || data->count == 0) return kParamErr;
  // A host buffer that says it is smaller than the frames ask would be written past its end.
  for (std::uint32_t b = 0; b < std::min<std::uint32_t>(data->count, 2); ++b) {
    const Buffer& given = data->buffers[b];
    if (given.data != nullptr && given.byte_size != 0 && given.byte_size / 4 < frames) return kParamErr;
  }
  if (inst.core && !inst.core->bridge().prepared()) return kErrUninitialized;
  const ActionFlags action = flags != nullptr ? *flags : 0;

  // A buffer without data gets the instance's own; one buffer gets the left channel.
  // The host's list holds `count` buffers, past the one the list type declares.
  Buffer* const buffers = data->buffers;
  Buffer& first = buffers[0];
  if (first.data == nullptr) first.data = inst.out_left.data();
  first.byte_size = frames * 4;
  auto* left = static_cast<float*>(first.data);
  float* right = inst.out_right.data();
  if (data->count >= 2) {
    Buffer& second = buffers[1];
    if (second.data == nullptr) second.data = inst.out_right.data();
    second.byte_size = frames * 4;
    right = static_cast<float*>(second.data);
  }
  return inst.core ? render_core(inst, action, time, frames, data, left, right)
                   : render_direct(inst, action, time, frames, data, left, right);
}

OSStatus au_midi_event(void* self, std::uint32_t status, std::uint32_t d1, std::uint32_t d2,
                       std::uint32_t offset) noexcept {
  AuInstance& inst = inst_of(self);
  const auto s = static_cast<std::uint8_t>(status & 0xFF);
  const auto a = static_cast<std::uint8_t>(d1 % 128), b = static_cast<std::uint8_t>(d2 % 128);
  if (inst.core) {
    RtEvent e = midi_bytes_to_event(s, a, b);
    if (e.kind == kEvNone) return kNoErr;
    e.offset = offset;
    queue_core(inst, e);
    return kNoErr;
  }
  std::optional<BlockMidiEvent> e = block_midi_event(midi_bytes_to_event(s, a, b));
  if (!e) return kNoErr;
  e->offset = offset;
  // MIDI learn where the event arrives: a controller it takes moves its parameter now and never
  // enters the queue, so a full queue cannot lose the move.
  if (inst.learn) {
    if (const auto change = inst.learn->apply(e->kind, e->data, e->value)) {
      (void)inst.document->param_set_host(change->id, change->position);
      return kNoErr;
    }
  }
  queue_direct(inst, *e);
  return kNoErr;
}

OSStatus au_start_note(void* self, std::uint32_t, std::uint32_t group, std::uint32_t* note_id, std::uint32_t offset,
                       const NoteParams* params) noexcept {
  if (params == nullptr) return kParamErr;
  AuInstance& inst = inst_of(self);
  const double pitch = std::isfinite(params->pitch) ? params->pitch : 0.0;
  const auto key = static_cast<std::uint8_t>(std::clamp(std::round(pitch), 0.0, 127.0));
  std::uint32_t id = key;
  if (inst.core) {
    const std::uint32_t n = inst.note_counter.fetch_add(1, std::memory_order_relaxed);
    id = ((n % 262144u) << 11) | ((group & 15u) << 7) | key;
    float velocity = std::isfinite(params->velocity) ? std::clamp(params->velocity / 127.0f, 0.0f, 1.0f) : 0.0f;
    if (velocity == 0.0f) velocity = 1.0f / 127.0f;
    RtEvent e;
    e.kind = kEvNoteOn;
    e.b1 = key;
    e.b2 = static_cast<std::uint8_t>(group & 15);
    e.w4 = id;
    e.w8 = rt_word(velocity);
    e.w12 = rt_word(static_cast<float>(pitch - key));
    e.offset = offset;
    queue_core(inst, e);
  } else {
    const double v = std::isfinite(params->velocity) ? std::round(params->velocity) : 1.0;
    queue_direct(inst, BlockMidiEvent{0, key, static_cast<std::uint16_t>(std::clamp(v, 1.0, 127.0)), offset});
  }
  if (note_id != nullptr) *note_id = id;
  return kNoErr;
}

OSStatus au_stop_note(void* self, std::uint32_t, std::uint32_t note_id, std::uint32_t offset) noexcept {
  AuInstance& inst = inst_of(self);
  if (inst.core) {
    RtEvent e;
    e.kind = kEvNoteOff;
    e.b1 = static_cast<std::uint8_t>(note_id & 127);
    e.b2 = static_cast<std::uint8_t>((note_id >> 7) & 15);
    e.w4 = note_id;
    e.w8 = rt_word(0.0f);
    e.offset = offset;
    queue_core(inst, e);
  } else {
    queue_direct(inst, BlockMidiEvent{1, static_cast<std::uint8_t>(note_id & 127), 0, offset});
  }
  return kNoErr;
}

OSStatus au_get_parameter(void* self, ParameterId id, Scope scope, Element element, float* value) noexcept {
  AuInstance& inst = inst_of(self);
  const host::ParamSpec* p = nullptr;
  if (const OSStatus status = global_param(inst, id, scope, element, p); status != kNoErr) return status;
  if (value == nullptr) return kParamErr;
  const double stored = inst.document->values().rt_param_value_at(id);
  *value = inst.core && inst.engine_half ? au_range_clamp(au_instance_range(inst, *p), stored)
                                         : static_cast<float>(stored);
  return kNoErr;
}

OSStatus au_set_parameter(void* self, ParameterId id, Scope scope, Element element, float value,
                          std::uint32_t offset) noexcept {
  AuInstance& inst = inst_of(self);
  const host::ParamSpec* p = nullptr;
  if (const OSStatus status = global_param(inst, id, scope, element, p); status != kNoErr) return status;
  if (!inst.core) {
    set_direct(inst, *p, value);
  } else if (offset != 0) {
    queue_point(inst, ParamChangeSlot{id, offset, value, 0.0f, 0});
  } else {
    const float v = inst.engine_half ? au_range_clamp(au_instance_range(inst, *p), value) : value;
    inst.document->param_value_store(id, v);
  }
  return kNoErr;
}

OSStatus au_schedule_parameters(void* self, const ParameterEvent* events, std::uint32_t count) noexcept {
  if (events == nullptr) return kParamErr;
  AuInstance& inst = inst_of(self);
  for (std::uint32_t i = 0; i < count; ++i) {
    const ParameterEvent& e = events[i];
    const host::ParamSpec* p = inst.document->descriptor().param_at(e.parameter);
    if (p == nullptr) continue;
    const bool ramped = e.type == kParamEventRamped;
    if (!inst.core) {
      set_direct(inst, *p, ramped ? e.values.ramp.end_value : e.values.immediate.value);
    } else if (ramped) {
      queue_point(inst, ParamChangeSlot{p->id, static_cast<std::uint32_t>(std::max(e.values.ramp.start_offset, 0)),
                                        e.values.ramp.start_value, e.values.ramp.end_value, e.values.ramp.duration});
    } else {
      queue_point(inst, ParamChangeSlot{p->id, e.values.immediate.offset, e.values.immediate.value, 0.0f, 0});
    }
  }
  return kNoErr;
}

OSStatus au_add_render_notify(void* self, RenderFn proc, void* ref) noexcept {
  AuInstance& inst = inst_of(self);
  if (proc == nullptr) return kParamErr;
  std::lock_guard lock(inst.notify_mu);
  for (RenderNotifySlot& slot : inst.notify) {
    RenderNotify n;
    if (slot.read(n) && n.proc != nullptr) continue;
    slot.write(RenderNotify{proc, ref});
    return kNoErr;
  }
  return kParamErr;
}

OSStatus au_remove_render_notify(void* self, RenderFn proc, void* ref) noexcept {
  AuInstance& inst = inst_of(self);
  std::lock_guard lock(inst.notify_mu);
  for (RenderNotifySlot& slot : inst.notify) {
    RenderNotify n;
    if (slot.read(n) && n.proc == proc && n.ref == ref) slot.write(RenderNotify{});
  }
  return kNoErr;
}

}  // namespace vesk::plugin::au
