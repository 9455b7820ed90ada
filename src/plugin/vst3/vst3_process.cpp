// The VST3 process call on the direct path: host parameter points and events into the shared direct
// path (plugin/direct/direct_path.h), the transport, and the DSP object over the block. Nothing here waits,
// locks or allocates.
#include <algorithm>
#include <cmath>

#include "base/float_mode.h"
#include "plugin/core/midi_events.h"
#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

std::uint8_t clamp_key(std::int16_t pitch) noexcept {
  return static_cast<std::uint8_t>(pitch < 0 ? 0 : pitch > 127 ? 127 : pitch);
}

}  // namespace

bool vst3_event_convert(const Event& in, BlockMidiEvent& out) noexcept {
  out = BlockMidiEvent{};
  out.offset = static_cast<std::uint32_t>(in.sampleOffset < 0 ? 0 : in.sampleOffset);
  switch (in.type) {
    case kNoteOnEvent: {
      float v = in.noteOn.velocity;
      if (!(v == v)) v = 0;
      v = v < 0 ? 0 : v > 1 ? 1 : v;
      double r = std::round(static_cast<double>(v) * 127.0);
      if (r > 255) r = 255;
      out.data = clamp_key(in.noteOn.pitch);
      if (r == 0) {
        out.kind = 1;
      } else {
        out.kind = 0;
        out.value = static_cast<std::uint16_t>(r);
      }
      return true;
    }
    case kNoteOffEvent:
      out.kind = 1;
      out.data = clamp_key(in.noteOff.pitch);
      return true;
    case kLegacyMidiCcOutEvent: {
      // The MIDI message the controller event stands for: a controller, channel pressure (128) or
      // pitch bend (129); numbers above are no MIDI message.
      const unsigned c = in.midiCCOut.controlNumber;
      const auto channel = static_cast<std::uint8_t>(in.midiCCOut.channel & 15);
      const auto value = static_cast<std::uint8_t>(in.midiCCOut.value & 127);
      const auto value2 = static_cast<std::uint8_t>(in.midiCCOut.value2 & 127);
      core::RtEvent e;
      e.kind = core::kEvNone;
      if (c < 128) e = core::midi_bytes_to_event(static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(c), value);
      else if (c == 128) e = core::midi_bytes_to_event(static_cast<std::uint8_t>(0xD0 | channel), value, 0);
      else if (c == 129) e = core::midi_bytes_to_event(static_cast<std::uint8_t>(0xE0 | channel), value, value2);
      const std::optional<BlockMidiEvent> block = core::block_midi_event(e);
      if (!block) return false;
      const std::uint32_t offset = out.offset;
      out = *block;
      out.offset = offset;
      return true;
    }
    default: return false;
  }
}

abi::tresult vst3_process(Vst3Instance& inst, ProcessData* data) noexcept {
  if (data == nullptr) return kInvalidArgument;
  const RenderFloatMode float_mode;  // the block renders in our mode; the host's comes back after
  if (inst.core) return vst3_process_core(inst, data);
  host::HostDocument& doc = *inst.document;
  direct_events_begin(inst);

  // Parameter points: the last point of each queue, made legal once by the document (where the value
  // enters) and handed to the DSP object with the block.
  if (IParameterChanges* changes = data->inputParameterChanges) {
    const std::int32_t n = changes->vtbl->getParameterCount(changes);
    for (std::int32_t i = 0; i < n; ++i) {
      IParamValueQueue* q = changes->vtbl->getParameterData(changes, i);
      if (q == nullptr) continue;
      const std::int32_t points = q->vtbl->getPointCount(q);
      if (points < 1) continue;
      std::int32_t offset = 0;
      ParamValue value = 0;
      if (q->vtbl->getPoint(q, points - 1, &offset, &value) != kResultOk) continue;
      direct_param_point(inst, q->vtbl->getParameterId(q), value);
    }
  }

  const TransportSnapshot transport = vst3_transport(data->processContext);
  doc.transport_store_rt(transport);

  // Events: endings carried from an unplayed block first, then the host's, then the editor's, sorted.
  if (IEventList* events = data->inputEvents) {
    const std::int32_t n = events->vtbl->getEventCount(events);
    for (std::int32_t i = 0; i < n; ++i) {
      Event e{};
      if (events->vtbl->getEvent(events, i, &e) != kResultOk) continue;
      BlockMidiEvent converted;
      if (vst3_event_convert(e, converted)) direct_event_offer(inst, converted);
    }
  }
  direct_events_finish(inst);

  // A block has a stereo output when it has frames and two channel pointers; a block without one
  // still applies its events (as a 0-frame block).
  AudioBusBuffers* out = data->outputs;
  const bool stereo = has_stereo_output(*data);
  const std::size_t frames = stereo ? static_cast<std::size_t>(data->numSamples) : 0;
  // The word is the mask of additional output buses in use: the component offers none.
  if (direct_block_run(inst, stereo ? out[0].channelBuffers32[0] : nullptr,
                       stereo ? out[0].channelBuffers32[1] : nullptr, frames, transport, 0u) &&
      stereo)
    out[0].silenceFlags = 0;
  return kResultOk;
}

}  // namespace vesk::plugin::vst3
