/*
 * Connects a drum kit's shared machinery to the engine's controls, transport, clock and
 * voice-model table. Building fills a KitSlot with its table and control places, and preparing
 * sizes its lane buffer, which bounds how many frames a block can render. Strikes arrive either at
 * once through kit_strike_note or as events gathered in the slot, and kit_render_block consumes
 * those, writes both channels and then moves the clock. A transport span for a block therefore has
 * to be taken before that block is rendered. The row builders at the end assemble these functions
 * into the VoiceModel through which the engine calls a kit.
 */
#include "engine/voices/kits/kit_model.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_sound.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/kit_voice_controls.h"

namespace vesk::engine {

void kit_slot_init(KitSlot& s, const Engine& e, std::span<const DrumPart> rows, std::span<const PartSynth> synths) {
  s.table = KitTable{rows, synths};
  s.keys = kit_part_keys(e.instance.controls, rows);
}

const ControlTable& kit_control_table(const Engine& e) noexcept { return e.instance.controls; }

std::optional<std::size_t> kit_strike_note(KitSlot& s, double note, bool rounded, double rate,
                                           FunctionRef<PartParams(std::size_t)> params) noexcept {
  const std::optional<std::size_t> part = kit_note_part(s.table.rows, note, rounded);
  // The parameters are built only once a row has answered, so params never receives an index
  // outside the table.
  if (part) obrel_trigger_part(s.kit, s.table, *part, params(*part), rate);
  return part;
}

PanelKnobs panel_knobs(const Engine& e, std::span<const VoiceKnob, 4> knobs) {
  PanelKnobs p;
  for (std::size_t k = 0; k < knobs.size(); ++k) {
    // The key is kept as an owned string because the store's map is searched by std::string; the
    // audio thread then looks it up without building one.
    p.keys[k] = std::string(knobs[k].key);
    p.places[k] = e.instance.controls.index_of(p.keys[k]);
  }
  return p;
}

PanelKnobRead panel_knob_read(const Engine& e, const PanelKnobs& knobs, const double* values, bool selected) noexcept {
  // The result refers to the knobs and the store's live map rather than copying them, so it must
  // not outlive either.
  return PanelKnobRead{knobs, e.instance.store.store.state().controls, values, selected};
}

void kit_slot_prepare(KitSlot& s, std::size_t max_frames, double rate) {
  // Rows times frames: 16 rows at 512 frames take 8192 floats. A request for 0 frames still gets
  // one frame per lane.
  s.lanes.assign(s.table.rows.size() * std::max<std::size_t>(max_frames, 1), 0.0f);
  // An unusable rate leaves the kit's earlier one in force.
  if (std::isfinite(rate) && rate > 0.0) s.kit.rate = rate;
}

KitTransport kit_host_transport(const Engine& e, const StereoBlock& b) noexcept {
  if (!e.host_transport || !e.host_transport->playing) return {};
  const HostTransport& h = *e.host_transport;
  // Beats per frame: 120 beats a minute at 48000 Hz gives 2 / 48000, so 480 frames span 0.02 beat.
  // A negative or NaN tempo counts as 0, which makes the span empty instead of running backwards.
  const double per_frame = std::fmax(h.tempo, 0.0) / 60.0 / b.sample_rate;
  return KitTransport{true, h.position, h.position + per_frame * static_cast<double>(b.left.size())};
}

KitTransport kit_engine_transport(const Engine& e, const StereoBlock& b) noexcept {
  if (!e.prepared) return {};
  return KitTransport{true, e.beats_rendered, e.beats_rendered + b.beats_per_sample * static_cast<double>(b.left.size())};
}

KitTransport kit_host_else_engine_transport(const Engine& e, const StereoBlock& b) noexcept {
  const KitTransport host = kit_host_transport(e, b);
  return host.playing ? host : kit_engine_transport(e, b);
}

void kit_render_block(Engine& e, KitSlot& s, const StereoBlock& b, FunctionRef<PartParams(const KitEvent&)> build,
                      const KitMix& mix) noexcept {
  const std::size_t lanes = s.table.rows.size();
  // Recovers the prepared frame count from the buffer's size; a table without rows would otherwise
  // divide by zero.
  const std::size_t max_frames = lanes == 0 ? 0 : s.lanes.size() / lanes;
  std::span<float> out = b.left;
  // A block longer than the lanes were sized for plays its first part; the rest stays silent.
  const std::size_t frames = std::min(out.size(), max_frames);
  // Lanes are packed at this block's length, not the prepared one: with 100 frames, lane 2 starts
  // at value 200 even if 512 were prepared.
  std::span<float> block_lanes(s.lanes.data(), lanes * frames);
  // The lane count comes from the table, so whatever the caller put in mix.lanes has no effect.
  obrel_render_parts(s.kit, s.table, s.events.events(), build, KitMix{lanes, mix.gain, mix.lowpass, mix.lowpass_a},
                     block_lanes, frames);
  kit_lane_sum(block_lanes, lanes, out.first(frames));
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames), out.end(), 0.0f);
  // Cleared only after rendering, since the renderer reads the strikes through a view of this same
  // storage.
  s.events.clear();
  copy_left_to_right(b);
  // The clock moves by the whole block, including a silent tail, so the beat keeps pace with the
  // output.
  advance_engine_clock(e, out.size(), b.beats_per_sample);
}

std::uint64_t kit_voices_active(const Engine& e) noexcept { return kit_parts_alive(model_slot<KitSlot>(e).kit); }

const DrumKit& kit_state(const Engine& e) noexcept { return model_slot<KitSlot>(e).kit; }

const double* kit_values(Engine& e) noexcept { return engine_control_values(e); }

std::string kit_sequencer_status(Engine& e, bool running, std::optional<std::uint64_t> step, std::uint64_t length,
                                 std::string_view design) {
  const TempoSource t = tempo_source(e);
  nlohmann::json o = nlohmann::json::object();
  // Reads false until the engine is prepared, even after play was asked for, whereas "lanes" below
  // reports the bare flag.
  o["running"] = e.prepared && running;
  o["beats"] = e.beats_rendered;
  o["step"] = step ? nlohmann::json(*step) : nlohmann::json(nullptr);
  o["tempo"] = t.tempo;
  o["tempoIs"] = t.text;
  o["length"] = length;
  o["design"] = design;
  o["lanes"] = running;
  return write_compact(o);
}

std::optional<std::uint64_t> kit_running_step(const Engine& e, const KitStepCursor& cursor,
                                              std::uint64_t length) noexcept {
  // The cursor can still hold its last step after a stop, so the flag decides whether it is shown.
  return model_slot<KitSlot>(e).running ? cursor.step_in(length) : std::nullopt;
}

std::string kit_running_status(Engine& e, const KitStepCursor& cursor, std::uint64_t length, std::string_view design) {
  return kit_sequencer_status(e, model_slot<KitSlot>(e).running, kit_running_step(e, cursor, length), length, design);
}

namespace {
bool no_sequencer(const Engine&) noexcept { return false; }
}  // namespace

void kit_prepare(Engine& e, double rate, std::size_t max_frames) { kit_slot_prepare(model_slot<KitSlot>(e), max_frames, rate); }

Result<std::string> kit_play_pattern(Engine& e) {
  // Set before the status is read, so the answer already reflects the start. The model needs a
  // sequencer_status, which sequenced_kit_row supplies.
  model_slot<KitSlot>(e).running = true;
  return e.model->sequencer_status(e);
}

VoiceModel kit_row(std::string_view name, bool (*matches)(const IrInstance&), std::unique_ptr<ModelSlot> (*make_slot)(Engine&),
                   void (*note_on)(Engine&, bool, double, double) noexcept,
                   void (*render)(Engine&, const StereoBlock&) noexcept) {
  return VoiceModel{
      .name = name,
      .matches = matches,
      .make_slot = make_slot,
      .prepare = kit_prepare,
      .note_on = note_on,
      .note_off = ignore_note_off,
      .all_notes_off = ignore_voices,
      .render = render,
      .voices_active = kit_voices_active,
  };
}

VoiceModel sequenced_kit_row(std::string_view name, bool (*matches)(const IrInstance&),
                             std::unique_ptr<ModelSlot> (*make_slot)(Engine&),
                             void (*note_on)(Engine&, bool, double, double) noexcept,
                             void (*render)(Engine&, const StereoBlock&) noexcept, void (*reset)(Engine&) noexcept,
                             std::string (*status)(Engine&), std::int32_t (*step)(const Engine&) noexcept) {
  VoiceModel m = kit_row(name, matches, make_slot, note_on, render);
  m.reset = reset;
  m.has_sequencer = no_sequencer;  // these kits run their own pattern sequencers
  m.sequencer_status = status;
  m.sequencer_step = step;
  m.play_pattern = kit_play_pattern;
  return m;
}

}  // namespace vesk::engine
