#include "plugin/direct/direct_path.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "host/document/host_document.h"
#include "host/document/midi_learn.h"
#include "host/document/session_store.h"
#include "host/samples/sample_bank.h"
#include "host/samples/samples_commands.h"
#include "plugin/instance_document.h"

namespace vesk::plugin {
namespace {

bool is_ending(const BlockMidiEvent& e) noexcept {
  return e.kind == 1 || e.kind == 2 || (e.kind == 0 && (e.value & 0xFF) == 0);
}

// The one all notes off that endings past a store's room fold into: a reset when one was among them.
BlockMidiEvent folded_endings(bool reset, std::uint32_t offset) noexcept {
  return BlockMidiEvent{2, reset ? std::uint8_t{0} : kEndingsLost, 0, offset};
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
  last = folded_endings(is_reset(last) || is_reset(e), last.offset > e.offset ? last.offset : e.offset);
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

// Note endings of a block that could not be played are kept for the next one; when the store is
// full they fold into one all-notes-off.
void carry_endings(BlockEvents& ev) noexcept {
  ev.carried_count = 0;
  bool reset = false;  // a real all notes or all sound off among them stays one after a fold
  for (std::size_t i = 0; i < ev.count; ++i) {
    const BlockMidiEvent& e = ev.list[i];
    if (!is_ending(e)) continue;
    reset = reset || is_reset(e);
    if (ev.carried_count < BlockEvents::kMax) {
      ev.carried[ev.carried_count++] = BlockMidiEvent{e.kind, e.data, e.value, 0};
    } else {
      ev.carried[0] = folded_endings(reset, 0);
      ev.carried_count = 1;
    }
  }
}

void silence(float* left, float* right, std::size_t frames) noexcept {
  if (left != nullptr) std::fill_n(left, frames, 0.0f);
  if (right != nullptr) std::fill_n(right, frames, 0.0f);
}

}  // namespace

void DspSlot::acquire() noexcept {
  // A host that renders beside this call frees the slot between two blocks, which a spin on another
  // core catches at once; for a while it spins, as no block is lost that way.
  const auto spin_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (busy_.exchange(true, std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= spin_until) {
      acquire_past_blocks();
      return;
    }
    std::this_thread::yield();
  }
}

void DspSlot::acquire_past_blocks() noexcept {
  // No gap caught (blocks back to back on one core, or a holder preempted): the next block stays
  // away, silenced as for a busy slot, and the wait sleeps instead of burning a core.
  wanted_.fetch_add(1, std::memory_order_acq_rel);
  auto pause = std::chrono::microseconds(50);
  while (busy_.exchange(true, std::memory_order_acquire)) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
  wanted_.fetch_sub(1, std::memory_order_acq_rel);
}

void direct_path_init(DirectPath& p, const PluginDescriptor& d, host::PluginFormat format) {
  p.descriptor = &d;
  p.document = new_instance_document(format);
  p.params.list.resize(d.published_parameters().size());
  p.params.at.assign(d.published_parameters().size(), 0);
  // Made here, on the control side, so the audio thread never creates a session entry.
  p.learn = host::session_midi_learn(p.document->instance_id(), document_descriptor());
  p.bank_player = std::make_shared<host::samples::BankPlayer>(host::samples::instance_samples(*p.document)->bank());
}

bool direct_dsp_install(DirectPath& p, double rate) noexcept {
  std::unique_ptr<PluginDsp> next;
  try {
    next = p.descriptor->create_dsp(rate);
    const auto flags = cable_flags(p.document->last_matrix_copy());
    const std::uint32_t words[3] = {flags[0], flags[1], flags[2]};
    next->handle_message(words);
  } catch (...) {
    return false;
  }
  {
    std::lock_guard control(p.control_mu);
    p.dsp_slot.acquire();
    std::swap(p.dsp_slot.dsp, next);
    p.dsp_slot.release();
  }
  p.bank_stop.store(true, std::memory_order_release);  // the new object's voices start silent; so does the bank
  return true;  // the replaced object is dropped here, off the audio thread
}

namespace {

// Under control_mu: the journal's work (commands, allocation) runs beside the blocks, never under
// the slot, which silences every block that meets it.
void settle_without_slot(DirectPath& p) noexcept {
  PluginDsp* dsp = p.dsp_slot.dsp.get();  // only a holder of control_mu replaces it
  if (dsp == nullptr || !dsp->settle_waiting()) return;
  try {
    dsp->settle();
  } catch (...) {
    // Out of memory: the voices play the changes all the same; the engine's journal misses them.
  }
}

}  // namespace

void direct_dsp_settle(DirectPath& p) noexcept {
  std::lock_guard control(p.control_mu);
  settle_without_slot(p);
}

void direct_dsp_reset(DirectPath& p) noexcept {
  std::lock_guard control(p.control_mu);
  settle_without_slot(p);
  p.dsp_slot.acquire();
  if (p.dsp_slot.dsp) p.dsp_slot.dsp->reset();
  p.dsp_slot.release();
  p.bank_stop.store(true, std::memory_order_release);
}

void direct_events_begin(DirectPath& p) noexcept {
  for (std::size_t i = 0; i < p.params.count; ++i) {
    const std::uint32_t id = p.params.list[i].index;
    if (id < p.params.at.size()) p.params.at[id] = 0;
  }
  p.params.count = 0;
  BlockEvents& ev = p.events;
  ev.count = 0;
  for (std::size_t i = 0; i < ev.carried_count; ++i) push(ev, ev.carried[i]);
  ev.carried_count = 0;
}

void direct_param_point(DirectPath& p, std::uint32_t id, double position) noexcept {
  const double legal = p.document->param_set_host(id, position);
  if (std::isnan(legal)) return;
  BlockParams& params = p.params;
  // The newest value of a parameter replaces its earlier point of the block, found without a search.
  if (id >= params.at.size()) return;  // a legal value belongs to a published parameter
  if (params.at[id] != 0) {
    params.list[params.at[id] - 1].value = legal;
    return;
  }
  if (params.count < params.list.size()) {
    params.list[params.count++] = ParamPoint{id, legal};
    params.at[id] = static_cast<std::uint32_t>(params.count);
  }
}

void direct_event_push(DirectPath& p, const BlockMidiEvent& e) noexcept { push_past_cap(p.events, e); }

void direct_event_offer(DirectPath& p, const BlockMidiEvent& e) noexcept {
  // MIDI learn first: a controller bound to a parameter moves it and goes no further.
  if (p.learn) {
    if (const auto change = p.learn->apply(e.kind, e.data, e.value)) {
      direct_param_point(p, change->id, change->position);
      return;
    }
  }
  direct_event_push(p, e);
}

void direct_events_finish(DirectPath& p) noexcept {
  BlockEvents& ev = p.events;
  // The document's own notes (from the editor), as they are, while there is room.
  std::uint32_t word = 0;
  while (ev.count < BlockEvents::kMax && p.document->note_take_rt(word)) {
    const bool off = (word & 0xFFu) != 0;
    const auto velocity = static_cast<std::uint16_t>((word >> 16) & 0xFFu);
    push(ev, BlockMidiEvent{static_cast<std::uint8_t>(off ? 1 : 0), static_cast<std::uint8_t>((word >> 8) & 0x7Fu),
                            static_cast<std::uint16_t>(off ? 0 : velocity), 0});
  }
  sort_by_offset(ev);
}

bool direct_block_run(DirectPath& p, float* left, float* right, std::size_t frames, const TransportSnapshot& transport,
                      std::optional<std::uint32_t> word) noexcept {
  BlockEvents& ev = p.events;
  // The DSP slot, never waited for. A busy slot or a missing object silences the block and keeps its
  // note endings for the next block.
  if (!p.dsp_slot.try_acquire()) {
    carry_endings(ev);
    silence(left, right, frames);
    return false;
  }
  PluginDsp* dsp = p.dsp_slot.dsp.get();
  if (dsp == nullptr) {
    p.dsp_slot.release();
    carry_endings(ev);
    silence(left, right, frames);
    return false;
  }

  // A wire member (this product never is) sends the block's notes and takes the notes other instances
  // sent, at the host's sample position.
  const auto wire_at = static_cast<std::uint64_t>(std::max<std::int64_t>(transport.position, 0));
  if (wire::WireMember* m = p.wire.get()) {
    m->take_routing();
    (void)wire::wire_post_events(*m, ev.list.data(), ev.count, wire_at, transport.sample_rate);
    const std::size_t before = ev.count;
    ev.count = wire::wire_read_events(*m, ev.list.data(), BlockEvents::kMax, ev.count, p.wire_scratch.data(),
                                      p.wire_scratch.size());
    if (ev.count != before) sort_by_offset(ev);
  }

  const HostRecord host = p.sink.take(*p.document, transport);
  DirectBlock block;
  block.out_left = left;
  block.out_right = right;
  block.frames = frames;
  block.events = ev.list.data();
  block.event_count = ev.count;
  block.params = p.params.list.data();
  block.param_count = p.params.count;
  block.transport = transport;
  if (word) dsp->set_word(*word);
  dsp->process(host, block);
  const bool notes_play = dsp->midi_on();  // with "service.midi" off the host's notes play nothing
  p.dsp_slot.release();
  if (wire::WireMember* m = p.wire.get()) {
    (void)wire::wire_post_block(*m, left, frames, right, frames, wire_at, std::max(transport.sample_rate, 0.0));
  }

  // The instance's sample bank plays over the synth: a kit's slots from note 36 up, an audition once.
  if (p.bank_player) {
    host::samples::BankPlayer& bank = *p.bank_player;
    bank.take_view();
    if (p.bank_stop.exchange(false, std::memory_order_acquire)) bank.stop_all();
    // The samples are one-shots, so note endings leave them; all notes or all sound off stops them at
    // its frame, as it ends the synth's notes there: the bank renders up to it, then stops. An offset
    // past the block starts where the synth takes it: at the block's end, not later.
    const double rate = p.sample_rate.load(std::memory_order_relaxed);
    std::uint32_t rendered = 0;
    const auto render_to = [&](std::uint32_t to) {
      if (to > rendered && left != nullptr && right != nullptr) bank.render(left + rendered, right + rendered, to - rendered, rate);
      rendered = std::max(rendered, to);
    };
    for (std::size_t i = 0; i < ev.count; ++i) {
      const BlockMidiEvent& e = ev.list[i];
      const std::uint32_t at = std::max(std::min<std::uint32_t>(e.offset, static_cast<std::uint32_t>(frames)), rendered);
      if (is_reset(e)) {  // as the synth, with "service.midi" off too
        render_to(at);
        bank.stop_all();
      } else if (notes_play && e.kind == 0 && (e.value & 0xFFu) != 0) {  // a velocity of 0 ends a note
        bank.note_on(e.data, e.value, at - rendered);
      }
    }
    render_to(static_cast<std::uint32_t>(frames));
  }
  return true;
}

}  // namespace vesk::plugin
