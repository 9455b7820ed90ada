// The VST3 process call on the direct path: host parameter points into the instance document and
// the block, the transport, the block's MIDI events sorted by offset, and the DSP object over the
// block. Nothing here waits, locks or allocates.
#include <cmath>

#include "host/document/midi_learn.h"
#include "host/samples/sample_bank.h"
#include "plugin/vst3/vst3_component.h"

namespace vesk::plugin::vst3 {
namespace {

using namespace vesk::platform::vst3;

bool is_ending(const BlockMidiEvent& e) noexcept {
  return e.kind == 1 || e.kind == 2 || (e.kind == 0 && (e.value & 0xFF) == 0);
}

bool push(BlockEvents& ev, const BlockMidiEvent& e) noexcept {
  if (ev.count >= BlockEvents::kMax) return false;
  ev.list[ev.count++] = e;
  return true;
}

// Past the cap a note ending still gets in: it takes the place of the newest event that ends no
// note (which is dropped); a list of endings alone folds into one all-notes-off. Any other event
// past the cap is dropped. Every drop is counted.
void push_past_cap(BlockEvents& ev, const BlockMidiEvent& e) noexcept {
  if (push(ev, e)) return;
  ev.dropped.fetch_add(1, std::memory_order_relaxed);
  if (!is_ending(e)) return;
  for (std::size_t i = ev.count; i-- > 0;) {
    if (is_ending(ev.list[i])) continue;
    for (std::size_t j = i + 1; j < ev.count; ++j) ev.list[j - 1] = ev.list[j];
    ev.list[ev.count - 1] = e;
    return;
  }
  BlockMidiEvent& last = ev.list[ev.count - 1];
  last = BlockMidiEvent{2, 0, 0, last.offset > e.offset ? last.offset : e.offset};
}

// Stable by offset; allocation-free (the list holds at most 256 events).
void sort_by_offset(BlockEvents& ev) noexcept {
  for (std::size_t i = 1; i < ev.count; ++i) {
    const BlockMidiEvent e = ev.list[i];
    std::size_t j = i;
    while (j > 0 && ev.list[j - 1].offset > e.offset) {
      ev.list[j] = ev.list[j - 1];
      --j;
    }
    ev.list[j] = e;
  }
}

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
      const unsigned c = in.midiCCOut.controlNumber;
      const auto value = static_cast<std::uint8_t>(in.midiCCOut.value & 127);
      const auto value2 = static_cast<std::uint8_t>(in.midiCCOut.value2 & 127);
      if (c == 128) {
        out.kind = 5;
        out.data = value;
      } else if (c == 129) {
        out.kind = 4;
        out.value = static_cast<std::uint16_t>(value2 * 128 + value);
      } else if (c > 129) {
        return false;
      } else if (c == 120 || c == 123) {
        out.kind = 2;
      } else {
        out.kind = 3;
        out.data = static_cast<std::uint8_t>(c);
        out.value = value;
      }
      return true;
    }
    default: return false;
  }
}

namespace {

// Note endings of a block that could not be played are kept for the next one; when the store is
// full they fold into one all-notes-off.
void carry_endings(BlockEvents& ev) noexcept {
  for (std::size_t i = 0; i < ev.count; ++i) {
    const BlockMidiEvent& e = ev.list[i];
    if (!is_ending(e)) continue;
    if (ev.carried_count < BlockEvents::kMax) {
      ev.carried[ev.carried_count++] = BlockMidiEvent{e.kind, e.data, e.value, 0};
    } else {
      ev.carried[0] = BlockMidiEvent{2, 0, 0, 0};
      ev.carried_count = 1;
    }
  }
}

}  // namespace

abi::tresult vst3_process(Vst3Instance& inst, ProcessData* data) noexcept {
  if (data == nullptr) return kInvalidArgument;
  host::HostDocument& doc = *inst.document;

  // Parameter points: the last point of each queue, made legal once by the document (where the value
  // enters) and handed to the DSP object with the block.
  BlockParams& params = inst.params;
  params.count = 0;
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
      const ParamID id = q->vtbl->getParameterId(q);
      const double legal = doc.param_set_host(id, value);
      if (!std::isnan(legal) && params.count < params.list.size()) params.list[params.count++] = ParamPoint{id, legal};
    }
  }

  // Transport.
  Transport transport;
  transport.beat = std::nan("");
  if (const ProcessContext* ctx = data->processContext) {
    transport.tempo = (ctx->state & kCtxTempoValid) ? ctx->tempo : 0;
    transport.beat = (ctx->state & kCtxProjectTimeMusicValid) ? ctx->projectTimeMusic : std::nan("");
    transport.sample_pos = ctx->projectTimeSamples;
    transport.rate = ctx->sampleRate;
    transport.valid = 1;
    transport.playing = (ctx->state & kCtxPlaying) ? 1 : 0;
  }
  doc.transport_store_rt(to_transport_record(transport));

  // Events: endings carried from an unplayed block first, then the host's, sorted.
  BlockEvents& ev = inst.events;
  ev.count = 0;
  for (std::size_t i = 0; i < ev.carried_count; ++i) push(ev, ev.carried[i]);
  if (IEventList* events = data->inputEvents) {
    const std::int32_t n = events->vtbl->getEventCount(events);
    for (std::int32_t i = 0; i < n; ++i) {
      Event e{};
      if (events->vtbl->getEvent(events, i, &e) != kResultOk) continue;
      BlockMidiEvent converted;
      if (!vst3_event_convert(e, converted)) continue;
      // MIDI learn first: a controller bound to a parameter moves it and goes no further.
      if (inst.learn) {
        if (const auto change = inst.learn->apply(converted.kind, converted.data, converted.value)) {
          const double legal = doc.param_set_host(change->id, change->position);
          if (!std::isnan(legal) && params.count < params.list.size()) params.list[params.count++] = ParamPoint{change->id, legal};
          continue;
        }
      }
      push_past_cap(ev, converted);
    }
  }
  // The document's own notes (from the editor), as they are, while there is room.
  std::uint32_t word = 0;
  while (ev.count < BlockEvents::kMax && doc.note_take_rt(word)) {
    const bool off = (word & 0xFFu) != 0;
    const auto velocity = static_cast<std::uint16_t>((word >> 16) & 0xFFu);
    push(ev, BlockMidiEvent{static_cast<std::uint8_t>(off ? 1 : 0), static_cast<std::uint8_t>((word >> 8) & 0x7Fu),
                            static_cast<std::uint16_t>(off ? 0 : velocity), 0});
  }
  sort_by_offset(ev);

  // A block has a stereo output when it has frames and two channel pointers.
  AudioBusBuffers* out = data->outputs;
  const bool stereo = data->numSamples > 0 && data->numOutputs > 0 && out != nullptr && out[0].numChannels >= 2 &&
                      out[0].channelBuffers32 != nullptr && out[0].channelBuffers32[0] != nullptr &&
                      out[0].channelBuffers32[1] != nullptr;
  const std::size_t frames = stereo ? static_cast<std::size_t>(data->numSamples) : 0;

  // The DSP slot, never waited for. A busy slot or a missing object silences the block and
  // keeps its note endings for the next block.
  if (!inst.dsp_slot.try_acquire()) {
    ev.carried_count = 0;
    carry_endings(ev);
    if (stereo) {
      for (std::size_t i = 0; i < frames; ++i) out[0].channelBuffers32[0][i] = out[0].channelBuffers32[1][i] = 0.0f;
    }
    return kResultOk;
  }
  PluginDsp* dsp = inst.dsp_slot.dsp.get();
  if (dsp == nullptr) {
    inst.dsp_slot.release();
    ev.carried_count = 0;
    carry_endings(ev);
    if (stereo) {
      for (std::size_t i = 0; i < frames; ++i) out[0].channelBuffers32[0][i] = out[0].channelBuffers32[1][i] = 0.0f;
    }
    return kResultOk;
  }
  ev.carried_count = 0;

  // A block without a stereo output still applies its events (as a 0-frame block).
  const HostRecord host = inst.sink.take(doc, transport);
  DirectBlock block;
  block.out_left = stereo ? out[0].channelBuffers32[0] : nullptr;
  block.out_right = stereo ? out[0].channelBuffers32[1] : nullptr;
  block.frames = frames;
  block.events = ev.list.data();
  block.event_count = ev.count;
  block.params = params.list.data();
  block.param_count = params.count;
  block.transport = transport;
  dsp->process(host, block);
  inst.dsp_slot.release();

  // The instance's sample bank plays over the synth: a kit's slots from note 36 up, an audition once.
  if (inst.bank_player) {
    host::samples::BankPlayer& bank = *inst.bank_player;
    bank.take_view();
    for (std::size_t i = 0; i < ev.count; ++i)
      if (ev.list[i].kind == 0) bank.note_on(ev.list[i].data, ev.list[i].value, ev.list[i].offset);
    if (stereo) bank.render(block.out_left, block.out_right, frames, inst.sample_rate);
  }

  if (stereo) out[0].silenceFlags = 0;
  return kResultOk;
}

}  // namespace vesk::plugin::vst3
