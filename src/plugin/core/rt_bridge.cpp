/*
 * Collects one block's events in a fixed-size list, runs the DSP object on them and writes
 * automated values back to the document. Notes and controllers go straight into the list through
 * admit, while parameter points pass through a held-back point and then the slots, and become
 * events only in flush_param_changes. That call also does the sorting, so it is needed even in a
 * block without automation. The per-parameter arrays share state across the calls: last_end_ marks
 * what the block touched until publish_param_values clears it.
 */
#include "plugin/core/rt_bridge.h"

#include <algorithm>
#include <cmath>

#include "host/document/host_document.h"

namespace vesk::plugin::core {
namespace {

// Also fails the `s < slots_used_` test in store_point, since slots_used_ stops at kSlots.
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

std::uint32_t clamp_offset(std::uint32_t offset, std::uint32_t frames) noexcept {
  return frames == 0 ? 0 : std::min(offset, frames - 1);
}

// The 16-sample step a point at `offset` of a block starting at sample `total` falls in.
std::uint64_t coalesce_step(std::uint64_t total, std::uint32_t offset) noexcept {
  // Rounds up on the running sample count, so steps continue across blocks: with total 0, offset 0
  // is step 0, offsets 1 to 16 are step 1 and 17 to 32 step 2.
  return (total + offset + RtBridge::kCoalesceStep - 1) / RtBridge::kCoalesceStep;
}

}  // namespace

void ValueReporter::report(std::uint32_t index, float value) const noexcept {
  if (document_ != nullptr) document_->param_value_store(index, static_cast<double>(value));
}

// The note ring is sized here and not in prepare, so note ids admitted earlier keep their channel
// when the bridge is prepared again.
RtBridge::RtBridge(Links links, helvix::HandoffAudio<CoreDsp> dsp)
    : links_(links), dsp_(std::move(dsp)), reporter_(links.document), note_ring_(kNoteRing) {}

void RtBridge::prepare(std::size_t params, std::uint32_t max_frames) {
  events_.assign(kEvents, RtEvent{});
  scratch_.assign(kEvents, RtEvent{});
  slots_.assign(kSlots, ParamChangeSlot{});
  skip_.assign(kSlots, 0);
  slot_of_.assign(params, kNoSlot);
  end_value_.assign(params, 0.0f);
  // -1 means "not touched in this block"; real end positions are 0 or more.
  last_end_.assign(params, -1);
  touched_.assign(params, 0);
  values_.assign(params, 0.0f);
  const std::size_t fallback = std::max<std::size_t>(max_frames, 64);
  out_left_.assign(fallback, 0.0f);
  out_right_.assign(fallback, 0.0f);
  staging_.assign(kStaging, RtEvent{});
  wire_midi_.assign(kWireMidi, wire::WireEntry{});
  pending_ = Pending{};
  slots_used_ = 0;
  touched_count_ = 0;
  total_ = 0;
  prepared_ = true;
}

void RtBridge::drop() noexcept {
  if (links_.status != nullptr) links_.status->dropped.fetch_add(1, std::memory_order_relaxed);
}

bool RtBridge::admit(RtEvent e) noexcept {
  // Before prepare the list is empty, so the limit is 0 and every event is dropped.
  if (count_ >= std::min(events_.size(), kEvents) || (is_note_event(e.kind) && notes_ >= kNoteEvents) ||
      (is_param_event(e.kind) && params_ >= kParamEvents)) {
    drop();
    return false;
  }
  // Recorded only after the limits have passed, so a dropped note on cannot supply a channel to
  // note_channel.
  if (e.kind == kEvNoteOn) {
    note_ring_[ring_write_ % kNoteRing] = NoteRingEntry{rt_int(e.w4), e.b2};
    ++ring_write_;
  }
  e.offset = clamp_offset(e.offset, frames_);
  events_[count_++] = e;
  if (is_note_event(e.kind)) ++notes_;
  if (is_param_event(e.kind)) ++params_;
  return true;
}

std::uint8_t RtBridge::note_channel(std::int32_t note_id) const noexcept {
  for (std::size_t back = 1; back <= kNoteRing; ++back) {
    // Early on, the subtraction wraps below zero, which is harmless because 64 divides the 64-bit
    // range: with ring_write_ 0 and back 1 the index is 63, an unused entry.
    const NoteRingEntry& n = note_ring_[(ring_write_ - back) % kNoteRing];
    if (n.note_id == note_id) return n.channel;
  }
  return 0;
}

void RtBridge::begin_block(std::uint32_t frames) noexcept {
  // A new or reset object is taken to have no MPE zone, so clearing mpe_state_ makes the check
  // further down send the zone again if the parameter is on.
  if (dsp_.take()) mpe_state_ = 0;
  // The exchange consumes the request, so several requests made before one block cause a single
  // reset.
  if (links_.control != nullptr && links_.control->reset_request.exchange(0, std::memory_order_acq_rel) != 0) {
    if (CoreDsp* d = dsp_.current()) d->reset();
    mpe_state_ = 0;
  }
  host::HostDocument& doc = *links_.document;
  if (links_.engine_values) {
    doc.ext_values_read_rt(values_);
  } else {
    const host::RtValues& v = doc.values();
    for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = static_cast<float>(v.rt_param_value_at(i));
  }
  frames_ = frames;
  pending_ = Pending{};
  count_ = notes_ = params_ = 0;
  slots_used_ = 0;
  // Points of a block whose values were never published (no run and no publish) are forgotten, so
  // the parameter is reported again at the next block that moves it.
  for (std::size_t i = 0; i < touched_count_; ++i) last_end_[touched_[i]] = -1;
  touched_count_ = 0;

  std::size_t staged = 0;
  host::EngineNoteEvent n;
  // The room test comes first, so a note that does not fit is left with the document for the next
  // block instead of being taken and lost.
  while (staged < staging_.size() && doc.engine_event_take_rt(n)) {
    RtEvent e;
    e.kind = n.kind == 0 ? kEvNoteOn : kEvNoteOff;
    e.b1 = n.note;
    e.w4 = rt_word_i(n.voice);
    e.w8 = rt_word(n.velocity);
    staging_[staged++] = e;
  }
  for (std::size_t i = 0; i < staged; ++i) admit(staging_[i]);

  if (links_.mpe_found) {
    const bool on = links_.mpe_index < values_.size() && values_[links_.mpe_index] >= 0.5f;
    if (static_cast<std::uint8_t>(on) != mpe_state_) {
      mpe_state_ = on ? 1 : 0;
      if (count_ < std::min(events_.size(), kEvents)) {
        RtEvent e;
        e.kind = kEvMpeZone;
        e.b1 = on ? 15 : 0;
        events_[count_++] = e;  // outside the note limits
      } else {
        drop();
      }
    }
  }
}

void RtBridge::wire_in() noexcept {
  wire::WireMember* m = links_.wire;
  if (m == nullptr) return;
  m->take_routing();
  const std::size_t n = wire::wire_read_frames(*m, wire_midi_.data(), wire_midi_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const wire::WireEntry& w = wire_midi_[i];
    if (w.length < 1) continue;
    const std::uint8_t s = w.bytes[0];
    const std::uint8_t channel = s & 15;
    RtEvent e;
    e.offset = w.id;
    if (s >= 0x80 && s <= 0x9F) {
      if (w.length < 2) continue;
      const std::uint8_t key = w.bytes[1];
      const float velocity = static_cast<float>(w.length >= 3 ? w.bytes[2] : 0) / 127.0f;
      // A note on with velocity 0 counts as a note off: bytes 0x93, 60, 0 release key 60 on
      // channel 3. Note offs carry velocity 0 whatever their third byte says.
      const bool on = s >= 0x90 && velocity > 0;
      e.kind = on ? kEvNoteOn : kEvNoteOff;
      e.w8 = rt_word(on ? velocity : 0.0f);
      e.b1 = key;
      e.b2 = channel;
      e.w4 = rt_word_i(midi_note_id(channel, key & 127));
    } else if (s >= 0xB0 && s <= 0xBF && w.length >= 2) {
      e.kind = kEvController;
      // The byte fields differ by kind: here b1 is the channel and b2 the controller number, while
      // notes hold the key in b1 and the channel in b2.
      e.b1 = channel;
      e.b2 = w.bytes[1];
      e.w4 = rt_word(static_cast<float>(w.length >= 3 ? w.bytes[2] : 0) / 127.0f);
    } else if (s >= 0xE0 && s <= 0xEF && w.length >= 2) {
      const int msb = w.length >= 3 ? w.bytes[2] : 0;
      e.kind = kEvPitchBend;
      e.b1 = channel;
      // Maps 0..16383 to -1 up to just under 1: bytes 0 and 64 give 64 * 128 - 8192 = 0, the
      // centre.
      e.w4 = rt_word(static_cast<float>((msb * 128 + w.bytes[1]) - 8192) / 8192.0f);
    } else {
      continue;
    }
    admit(e);
  }
}

void RtBridge::store_point(const ParamChangeSlot& p) noexcept {
  if (p.index >= slot_of_.size()) return;
  if (slots_used_ < slots_.size()) {
    slot_of_[p.index] = static_cast<std::uint32_t>(slots_used_);
    slots_[slots_used_++] = p;
    return;
  }
  const std::uint32_t s = slot_of_[p.index];
  // slot_of_ is not cleared between blocks, so an entry may be stale; the slot is trusted only if
  // it is in use and holds this parameter.
  if (s < slots_used_ && slots_[s].index == p.index) {
    slots_[s] = p;
    if (links_.control != nullptr) links_.control->coalesced.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  drop();
}

void RtBridge::commit_pending() noexcept {
  if (!pending_.present) return;
  pending_.present = false;
  store_point(pending_.point);
}

// Each point is held back until the next arrives, since only then is its ramp known. Parameter 3
// at offset 0 with 0.2, then at 128 with 0.8, stores the first as a ramp to 0.8 over 128 samples
// and holds the second. A point of another parameter in between, or one that is not later, ends
// the chance of a ramp.
void RtBridge::queue_param_change(std::uint32_t index, std::uint32_t offset, float value) noexcept {
  offset = clamp_offset(offset, frames_);
  if (pending_.present) {
    ParamChangeSlot p = pending_.point;
    pending_.present = false;
    if (p.index == index && offset > p.offset) {
      p.target = value;
      p.ramp = offset - p.offset;
    }
    store_point(p);
  }
  pending_.present = true;
  pending_.point = ParamChangeSlot{index, offset, value, 0.0f, 0};
}

bool RtBridge::append_param(const RtEvent& e) noexcept {
  if (count_ >= std::min(events_.size(), kEvents) || params_ >= kParamEvents) {
    drop();
    return false;
  }
  events_[count_++] = e;
  ++params_;
  return true;
}

void RtBridge::flush_param_changes() noexcept {
  // Without this the block's last queued point would still be held back and produce no event.
  commit_pending();
  std::size_t need = 0;
  for (std::size_t j = 0; j < slots_used_; ++j) {
    const ParamChangeSlot& s = slots_[j];
    const std::int64_t end = std::int64_t{s.offset} + s.ramp;
    const float reached = s.ramp != 0 ? s.target : s.value;
    if (last_end_[s.index] < 0) {
      touched_[touched_count_++] = s.index;
      last_end_[s.index] = end;
      end_value_[s.index] = reached;
    } else if (end >= last_end_[s.index]) {
      last_end_[s.index] = end;
      end_value_[s.index] = reached;
    }
    need += 1 + (s.ramp != 0 ? 1 : 0);
  }
  std::fill_n(skip_.begin(), slots_used_, std::uint8_t{0});
  if (params_ + need > kParamEvents) {
    // Too many for the block: successive points of one parameter inside one 16-sample step keep
    // only the later one.
    for (std::size_t j = 0; j < slots_used_; ++j) slot_of_[slots_[j].index] = kNoSlot;
    std::uint64_t skipped = 0;
    for (std::size_t j = 0; j < slots_used_; ++j) {
      const ParamChangeSlot& s = slots_[j];
      // slot_of_ now serves as "previous slot of this parameter". With total 0, offsets 3, 9 and
      // 20 fall in steps 1, 1 and 2, so the point at 3 is skipped and the other two stay.
      const std::uint32_t p = slot_of_[s.index];
      if (p != kNoSlot && coalesce_step(total_, slots_[p].offset) == coalesce_step(total_, s.offset)) {
        skip_[p] = 1;
        ++skipped;
      }
      slot_of_[s.index] = static_cast<std::uint32_t>(j);
    }
    if (links_.control != nullptr) links_.control->coalesced.fetch_add(skipped, std::memory_order_relaxed);
  }
  for (std::size_t j = 0; j < slots_used_; ++j) {
    if (skip_[j] != 0) continue;
    const ParamChangeSlot& s = slots_[j];
    RtEvent change;
    change.kind = kEvParamChange;
    change.w4 = s.index;
    change.w8 = rt_word(s.value);
    change.offset = s.offset;
    append_param(change);
    if (s.ramp != 0) {
      RtEvent ramp;
      ramp.kind = kEvParamRamp;
      ramp.w4 = s.index;
      ramp.w8 = rt_word(s.target);
      ramp.w12 = s.ramp;
      ramp.offset = s.offset;
      append_param(ramp);
    }
  }
  // Parameter events were appended behind the notes, but the DSP object expects one list sorted by
  // offset.
  sort_events(events_.data(), count_, scratch_.data(), scratch_.size());
}

void RtBridge::publish_param_values() noexcept {
  for (std::size_t i = 0; i < touched_count_; ++i) {
    const std::uint32_t index = touched_[i];
    reporter_.report(index, end_value_[index]);
    // Marks the parameter untouched again, so the next block that moves it lists it once more;
    // that keeps touched_ within one entry per parameter.
    last_end_[index] = -1;
  }
  touched_count_ = 0;
}

// Needs a document and a status, which are used without a null test; the wire may be null.
void RtBridge::run_block(float* left, std::size_t left_len, float* right, std::size_t right_len,
                         const TransportSnapshot& transport, std::uint8_t offline, RtEventSink& sink) noexcept {
  const std::size_t frames = std::min(left_len, right_len);
  host::SharedStatus& status = *links_.status;
  status.transport_publish(transport);
  status.offline.store(offline, std::memory_order_relaxed);
  // The editor's reading of the transport (the hello and the transport push) comes from the
  // document; the store is skipped when a reader holds it, so the audio thread never waits.
  links_.document->transport_store_rt(transport);

  const HostRecord host = sink_.take(*links_.document, transport);

  wire::WireAudioIn wire_in;
  if (links_.wire != nullptr && links_.wire->audio_in) wire_in = wire::wire_read_audio(*links_.wire, frames);

  if (CoreDsp* d = dsp_.current()) {
    // The context points into the bridge's lists and at locals of this call, so a DSP object must
    // not keep those pointers after process returns.
    ProcessContext c;
    c.wire_in_left = wire_in.left;
    c.wire_in_right = wire_in.right;
    c.wire_in_frames = wire_in.count;
    c.out_left = left;
    c.out_right = right;
    c.events = events_.data();
    c.event_count = count_;
    c.values = values_.data();
    c.value_count = values_.size();
    c.out_events = &sink;
    c.reporter = &reporter_;
    c.frames = frames;
    c.host = &host;
    c.status = &status;
    c.transport = transport;
    c.offline = offline;
    d->process(c);
  } else {
    // Silence covers each buffer's own full length, not just the shorter of the two.
    std::fill_n(left, left_len, 0.0f);
    std::fill_n(right, right_len, 0.0f);
  }
  if (links_.wire != nullptr) {
    const double rate = transport.sample_rate > 0 ? transport.sample_rate : 0.0;
    wire::wire_post_block(*links_.wire, left, frames, right, frames, total_, rate);
  }
  // Comes after process, so for a parameter automated in this block the end value overwrites one
  // the DSP object reported.
  publish_param_values();
  // Advanced last, because the wire post above needs the position of the block's first sample.
  total_ += frames;
  status.blocks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vesk::plugin::core
