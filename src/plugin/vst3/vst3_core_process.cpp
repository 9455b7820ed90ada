// The VST3 process call of an instance with a core: the host's notes, note expressions, parameter
// points and MIDI-mapped controllers become one sorted block of events in the realtime bridge, which
// runs the core's DSP object; its note output goes back to the host's output event list. Nothing here
// waits, locks or allocates.
#include <algorithm>
#include <cmath>

#include "base/scalar_math.h"
#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;
using namespace vesk::plugin::core;

// A negative offset becomes 0, the block's first frame; a plain cast would turn -1 into a position
// far past the block.
std::uint32_t non_negative(std::int32_t offset) noexcept { return offset < 0 ? 0u : static_cast<std::uint32_t>(offset); }
// Channels wrap into 0..15. The second step is needed because % keeps the sign in C++: -1 gives
// -1, then 15, while 17 gives 1.
std::uint8_t channel_of(std::int16_t channel) noexcept { return static_cast<std::uint8_t>(((channel % 16) + 16) % 16); }
// Keys are clamped, not wrapped: 200 becomes 127.
std::uint8_t key_of(std::int16_t pitch) noexcept { return static_cast<std::uint8_t>(std::clamp<std::int16_t>(pitch, 0, 127)); }
// A negative id means the host gave none. Deriving one from channel and key lets a note on and its
// note off meet under the same id.
std::int32_t note_id_of(std::int32_t id, std::uint8_t channel, std::uint8_t key) noexcept {
  return id < 0 ? midi_note_id(channel, key) : id;
}

// The block's note output as host events.
class OutEventWriter final : public RtEventSink {
 public:
  // The list is borrowed for one block and may be null, in which case emit drops everything.
  explicit OutEventWriter(IEventList* list) noexcept : list_(list) {}
  void emit(const RtEvent& e) noexcept override {
    if (list_ == nullptr || (e.kind != kEvNoteOn && e.kind != kEvNoteOff)) return;
    Event out{};
    out.busIndex = 0;
    out.sampleOffset = static_cast<std::int32_t>(e.offset);
    out.type = e.kind == kEvNoteOn ? kNoteOnEvent : kNoteOffEvent;
    if (e.kind == kEvNoteOn) {
      // In a note event b1 is the key and b2 the channel, the layout to_rt_event writes. Length 0
      // and note id -1 say that neither is known.
      out.noteOn = NoteOnEvent{e.b2, e.b1, 0.0f, rt_float(e.w8), 0, -1};
    } else {
      out.noteOff = NoteOffEvent{e.b2, e.b1, rt_float(e.w8), -1, 0.0f};
    }
    list_->vtbl->addEvent(list_, &out);
  }

 private:
  IEventList* list_;
};

// Works on the converted event, so a host note on of velocity 0 is posted as a note off.
void post_note_to_wire(Vst3Instance& inst, const RtEvent& e, const RtBridge& bridge) noexcept {
  wire::WireMember* m = inst.core->wire();
  if (m == nullptr) return;
  std::uint8_t bytes[3] = {0x80, e.b1, 0};
  if (e.kind == kEvNoteOn) {
    bytes[0] = 0x90;
    // Scales 0..1 to MIDI's 7-bit range: 1.0 gives 127 and 0.5 gives 63.5, rounded to 64.
    bytes[2] = static_cast<std::uint8_t>(std::min(std::round(rt_float(e.w8) * 127.0f), 255.0f));
  }
  (void)wire::wire_post_midi(*m, bytes, 3, bridge.total() + e.offset, inst.sample_rate.load(std::memory_order_relaxed));
}

// One host event as a block event; false when the event has no block form.
bool to_rt_event(const Event& in, const RtBridge& bridge, RtEvent& e) noexcept {
  e = RtEvent{};
  e.offset = non_negative(in.sampleOffset);
  switch (in.type) {
    case kNoteOnEvent: {
      const std::uint8_t channel = channel_of(in.noteOn.channel), key = key_of(in.noteOn.pitch);
      const float velocity = finite_unit(in.noteOn.velocity);
      // MIDI's convention: a note on with velocity 0 ends the note.
      e.kind = velocity > 0.0f ? kEvNoteOn : kEvNoteOff;
      e.b1 = key;
      e.b2 = channel;
      e.w4 = rt_word_i(note_id_of(in.noteOn.noteId, channel, key));
      e.w8 = rt_word(velocity);
      // A tuning of 50 cents becomes 0.5 semitones; one that is not finite counts as 0.
      e.w12 = rt_word(std::isfinite(in.noteOn.tuning) ? in.noteOn.tuning / 100.0f : 0.0f);  // cents to semitones
      return true;
    }
    case kNoteOffEvent: {
      const std::uint8_t channel = channel_of(in.noteOff.channel), key = key_of(in.noteOff.pitch);
      e.kind = kEvNoteOff;
      e.b1 = key;
      e.b2 = channel;
      // Must use the same id rule as the note on, or the note would never be matched and ended.
      e.w4 = rt_word_i(note_id_of(in.noteOff.noteId, channel, key));
      e.w8 = rt_word(finite_unit(in.noteOff.velocity));
      return true;
    }
    case kPolyPressureEvent: {
      const std::uint8_t channel = channel_of(in.polyPressure.channel), key = key_of(in.polyPressure.pitch);
      // Polyphonic pressure becomes a pressure expression of one note. For expressions b1 is the
      // channel and b2 the expression type, unlike the key and channel of a note.
      e.kind = kEvNoteExpression;
      e.b1 = channel;
      e.b2 = kExprPressure;
      e.w4 = rt_word_i(note_id_of(in.polyPressure.noteId, channel, key));
      e.w8 = rt_word(finite_unit(in.polyPressure.pressure));
      return true;
    }
    case kNoteExpressionValueEvent: {
      const NoteExpressionValueEvent& x = in.noteExpressionValue;
      // The event names its note by id alone, with no channel or pitch to derive one from, so a
      // negative id leaves nothing to address.
      if (x.noteId < 0 || !std::isfinite(x.value)) return false;
      const double v = finite_unit(x.value);
      double value = 0;
      // The normalised value is stretched to each type's own range: volume 0.25 gives a gain of 1,
      // pan 0.5 gives the centre 0, and tuning 0.55 gives 0.1 * 120 = 12 semitones.
      switch (x.typeId) {
        case kVolumeTypeID: e.b2 = kExprVolume, value = v * 4.0; break;
        case kPanTypeID: e.b2 = kExprPan, value = 2.0 * v - 1.0; break;
        case kTuningTypeID: e.b2 = kExprTuning, value = (2.0 * v - 1.0) * 120.0; break;
        case kExpressionTypeID: e.b2 = kExprExpression, value = v; break;
        case kBrightnessTypeID: e.b2 = kExprBrightness, value = v; break;
        default: return false;
      }
      e.kind = kEvNoteExpression;
      e.b1 = bridge.note_channel(x.noteId);  // the channel its note on came with
      e.w4 = rt_word_i(x.noteId);
      e.w8 = rt_word(static_cast<float>(value));
      return true;
    }
    default: return false;
  }
}

// A MIDI-mapping parameter's point as a controller, pressure, bend or all-notes/sound-off event.
RtEvent mapped_controller(std::uint32_t id, std::int32_t offset, double value) noexcept {
  // The base has its low 16 bits clear and the highest offset is 2079, so the mask leaves the
  // parameter's number. Number 261 is channel 2 (261 / 130), controller 1 (261 % 130).
  const std::uint32_t n = id & 0xFFFFu;
  const auto channel = static_cast<std::uint8_t>(n / 130);
  const std::uint32_t controller = n % 130;
  const float v = static_cast<float>(finite_unit(value));
  RtEvent e;
  e.offset = non_negative(offset);
  // Controllers 120 and 123 carry neither channel nor value into the event, so a point of either
  // counts whatever its value.
  if (controller == 120) {
    e.kind = kEvAllSoundOff;
  } else if (controller == 123) {
    e.kind = kEvAllNotesOff;
  } else if (controller < 128) {
    e.kind = kEvController, e.b1 = channel, e.b2 = static_cast<std::uint8_t>(controller), e.w4 = rt_word(v);
  } else if (controller == 128) {
    e.kind = kEvChannelPressure, e.b1 = channel, e.w4 = rt_word(v);
  } else {
    // Position 0 gives -1, 0.5 gives 0 and 1 gives +1.
    e.kind = kEvPitchBend, e.b1 = channel, e.w4 = rt_word(2.0f * v - 1.0f);
  }
  return e;
}

}  // namespace

TransportSnapshot vst3_transport(const abi::ProcessContext* ctx) noexcept {
  TransportSnapshot t;  // no context: tempo 0, beat and bar start NaN, signature 0/0, not valid
  if (ctx == nullptr) return t;
  t.tempo = (ctx->state & kCtxTempoValid) ? ctx->tempo : 0.0;
  // A field counts only when its state bit is set. NaN stands for a missing position because 0 is
  // a real one.
  t.beat = (ctx->state & kCtxProjectTimeMusicValid) ? ctx->projectTimeMusic : std::nan("");
  t.bar_start = (ctx->state & kCtxBarPositionValid) ? ctx->barPositionMusic : std::nan("");
  const bool sig = (ctx->state & kCtxTimeSigValid) != 0;
  const std::int32_t num = sig ? ctx->timeSigNumerator : 0;
  const std::int32_t den = sig ? ctx->timeSigDenominator : 0;
  t.position = ctx->projectTimeSamples;
  t.sample_rate = ctx->sampleRate;
  t.valid = 1;
  t.playing = (ctx->state & kCtxPlaying) ? 1 : 0;
  // Without a usable signature the bar's length is unknown, so no bar start can be derived; one
  // given by the host is kept if it is finite.
  if (num < 1 || den < 1) {
    t.numerator = t.denominator = 0;
    if (!std::isfinite(t.bar_start)) t.bar_start = std::nan("");
    return t;
  }
  // The fields are 8 bits wide, so a larger number is capped at 255 instead of wrapping. Both stay
  // at least 1, which keeps the division below from dividing by zero.
  t.numerator = static_cast<std::uint8_t>(std::min(num, 255));
  t.denominator = static_cast<std::uint8_t>(std::min(den, 255));
  if (!std::isfinite(t.bar_start)) {
    // The bar start from the beat and the bar's length in quarter notes.
    const double bar = t.numerator * 4.0 / t.denominator;
    // In 6/8 a bar is 3 quarter notes, so beat 7.5 gives 3 * floor(2.5) = 6. Rounding down also
    // holds before the start: in 4/4, beat -1 belongs to the bar starting at -4.
    t.bar_start = std::isfinite(t.beat) ? bar * std::floor(t.beat / bar) : std::nan("");
  }
  return t;
}

abi::tresult vst3_process_core(Vst3Instance& inst, ProcessData* data) noexcept {
  if (data == nullptr) return kInvalidArgument;
  AudioBusBuffers* out = data->outputs;
  const bool stereo = has_stereo_output(*data);
  const auto frames = static_cast<std::uint32_t>(std::max(data->numSamples, 0));
  RtBridge& bridge = inst.core->bridge();
  // Until the bridge is prepared, the host's events and points are not read and the output is
  // filled with silence.
  if (!bridge.prepared()) {
    if (stereo) {
      std::fill_n(out[0].channelBuffers32[0], frames, 0.0f);
      std::fill_n(out[0].channelBuffers32[1], frames, 0.0f);
    }
    return kResultOk;
  }
  // Opens the block before anything is admitted to it; the wire's input is taken in ahead of the
  // host's events.
  bridge.begin_block(frames);
  bridge.wire_in();
  const TransportSnapshot transport = vst3_transport(data->processContext);

  if (IEventList* events = data->inputEvents) {
    const std::int32_t n = events->vtbl->getEventCount(events);
    for (std::int32_t i = 0; i < n; ++i) {
      Event in{};
      // An event that cannot be read is skipped and the rest of the list still counts.
      if (events->vtbl->getEvent(events, i, &in) != kResultOk) continue;
      RtEvent e;
      if (!to_rt_event(in, bridge, e)) continue;
      // Admitted one by one in list order, since converting a later note expression asks the
      // bridge for its note's channel.
      bridge.admit(e);
      // Only notes go to the wire. The test is on the host's type because pressure and expression
      // events reach this line too.
      if (in.type == kNoteOnEvent || in.type == kNoteOffEvent) post_note_to_wire(inst, e, bridge);
    }
  }

  if (IParameterChanges* changes = data->inputParameterChanges) {
    const std::size_t count = inst.document->descriptor().params.size();
    const auto hints = inst.core->engine_params();
    const std::int32_t queues = changes->vtbl->getParameterCount(changes);
    for (std::int32_t q = 0; q < queues; ++q) {
      IParamValueQueue* queue = changes->vtbl->getParameterData(changes, q);
      if (queue == nullptr) continue;
      const ParamID id = queue->vtbl->getParameterId(queue);
      const bool mapped = is_midi_mapping_id(id);
      // Ids that are neither mapped nor in the descriptor are dropped, so id is a valid index
      // below.
      if (!mapped && id >= count) continue;
      const std::int32_t points = queue->vtbl->getPointCount(queue);
      for (std::int32_t p = 0; p < points; ++p) {
        std::int32_t offset = 0;
        ParamValue value = 0;
        if (queue->vtbl->getPoint(queue, p, &offset, &value) != kResultOk) continue;
        if (mapped) {
          bridge.admit(mapped_controller(id, offset, value));
        } else {
          const double plain = vst3_value_from_normalized(*inst.document, hints, id, value);
          bridge.queue_param_change(id, non_negative(offset), static_cast<float>(plain));
        }
      }
      // Called once for each host queue after its last point, so one parameter's points are closed
      // before the next parameter's begin. Mapped points went in as events and have nothing
      // pending.
      if (!mapped) bridge.commit_pending();
    }
  }
  // Comes after the last queue and before the block runs, and also when the host sent no changes.
  bridge.flush_param_changes();

  // Hosts may call with no frames just to deliver parameter changes. Nothing is rendered then, but
  // the new values are still published.
  if (!stereo) {
    bridge.publish_param_values();
    return kResultOk;
  }
  OutEventWriter writer(data->outputEvents);
  bridge.run_block(out[0].channelBuffers32[0], frames, out[0].channelBuffers32[1], frames, transport,
                   data->processMode == kOffline ? 1 : 0, writer);
  // Clears the silence bits, as a host may skip a channel still marked silent.
  out[0].silenceFlags = 0;
  return kResultOk;
}

}  // namespace vesk::plugin::vst3
