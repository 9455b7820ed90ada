#pragma once
// The engine's side of a drum kit: the slot every kit keeps (its parts, the block's strikes, its
// lanes and its part controls resolved once), the block's span of host beats, and the block render
// every kit ends with (parts into lanes, lanes summed into both channels, the engine clock moved on).

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "base/function_ref.h"
#include "engine/core/voice_model.h"
#include "engine/voices/kits/kit_machinery.h"
#include "engine/voices/kits/kit_steps.h"

namespace vesk::engine {

struct Engine;
struct VoiceKnob;

/// A kit's state in the engine. Kits with more state derive from it.
struct KitSlot : ModelSlot {
  DrumKit kit;
  KitTable table;
  KitEvents events;
  std::vector<PartKeys> keys;  ///< the table's part controls, resolved when the engine is built
  std::vector<float> lanes;    ///< one block of every lane, sized when the engine is prepared
  bool running = false;        ///< the kit's own sequencer runs (the kits that have one)
};

/// CT: fills the slot's table and its part controls against the engine's control table.
void kit_slot_init(KitSlot& slot, const Engine& engine, std::span<const DrumPart> rows,
                   std::span<const PartSynth> synths);
/// Any: the engine's control table.
const ControlTable& kit_control_table(const Engine& engine) noexcept;

/// One control a kit's slot reads by key: the slot member its place is kept in, and the key.
template <class Slot>
struct SlotControl {
  ControlIndex Slot::*place;
  std::string_view key;
};

/// CT: a kit's new slot: its table and part controls, then each named control's place, resolved once.
template <class Slot>
std::unique_ptr<Slot> make_kit_slot(const Engine& engine, std::span<const DrumPart> rows,
                                    std::span<const PartSynth> synths, std::span<const SlotControl<Slot>> controls) {
  auto slot = std::make_unique<Slot>();
  kit_slot_init(*slot, engine, rows, synths);
  const ControlTable& table = kit_control_table(engine);
  for (const SlotControl<Slot>& c : controls) (*slot).*(c.place) = table.index_of(c.key);
  return slot;
}

/// RT: strikes the part a note maps to in the slot's table (kit_note_part) with the parameters
/// `params(part)` gives, at `rate`; answers the part, or none where no row answers.
std::optional<std::size_t> kit_strike_note(KitSlot& slot, double note, bool rounded, double rate,
                                           FunctionRef<PartParams(std::size_t)> params) noexcept;

/// RT: a block's steps from `first`: step(n, frame) for each step n whose beat time(n) falls before
/// the block's end (at most kMaxKitEvents), with the frame that beat lands on.
template <class Time, class Step>
void kit_each_step(std::int64_t first, const KitTransport& t, std::size_t frames, const Time& time,
                   const Step& step) noexcept {
  for (std::size_t guard = 0; kit_step_in_block(time(first), t, frames) && guard < kMaxKitEvents; ++first, ++guard)
    step(first, kit_step_frame(time(first), t, frames));
}

/// RT: the block's steps for a kit that keeps no step of its own between blocks: from the first whose
/// beat is not before the block's start to the last before its end, each edge taken 1e-9 beat early.
/// One tolerance at both edges gives a step that a host's rounding puts a hair beside an edge to one
/// block only; with the end exact, a step a hair before it struck at the last frame of the one block
/// and again at the first of the next.
template <class Time, class Step>
void kit_each_step_once(const KitTransport& t, std::size_t frames, const Time& time, const Step& step) noexcept {
  std::int64_t n = kit_first_step(t.start, time);
  for (std::size_t guard = 0; time(n) < t.end - 1e-9 && kit_step_in_block(time(n), t, frames) && guard < kMaxKitEvents;
       ++n, ++guard)
    step(n, kit_step_frame(time(n), t, frames));
}

/// The panel's four knobs that edit the selected part: their places, and their keys for the store's
/// set values.
struct PanelKnobs {
  std::array<ControlIndex, 4> places{};
  std::array<std::string, 4> keys;
};
/// CT: the places and keys of a kit's four knobs.
PanelKnobs panel_knobs(const Engine& engine, std::span<const VoiceKnob, 4> knobs);

/// What a part reads through the panel's knobs: on the selected part a knob's own value wherever the
/// store holds a set value for that knob (the settle pass), else the part's own control.
struct PanelKnobRead {
  const PanelKnobs& knobs;
  const std::map<std::string, double>& stored;  ///< the store's set values
  const double* values;                          ///< the resolved control values
  bool selected;                                 ///< the part is the one the panel selects

  /// RT: knob `knob`'s value for the part, whose own control is at `own`.
  double operator()(ControlIndex own, std::size_t knob) const noexcept {
    return selected && stored.contains(knobs.keys[knob]) ? values[knobs.places[knob].value] : values[own.value];
  }
};
/// RT: the knobs' reading for one part, over the engine's stored set values.
PanelKnobRead panel_knob_read(const Engine& engine, const PanelKnobs& knobs, const double* values,
                              bool selected) noexcept;
/// OFF: sizes the lanes for the engine's longest block; a rate also becomes the kit's own, so a
/// pattern plays at the engine's rate before any note has brought one.
void kit_slot_prepare(KitSlot& slot, std::size_t max_frames, double rate);

/// RT: the block's span of the host's beats: while the host gives a position, from it over the
/// block's frames at the host's tempo; otherwise not playing.
KitTransport kit_host_transport(const Engine& engine, const StereoBlock& block) noexcept;
/// RT: the engine's own clock over the block (its beat and the block's beats per sample), playing
/// while the engine is prepared.
KitTransport kit_engine_transport(const Engine& engine, const StereoBlock& block) noexcept;
/// RT: the host's span while it gives a position, else the engine's own clock (a stopped host's
/// record included).
KitTransport kit_host_else_engine_transport(const Engine& engine, const StereoBlock& block) noexcept;

/// RT: renders the slot's parts with its gathered strikes into the lanes, sums the lanes into the
/// left channel, copies it to the right, empties the strikes and moves the engine clock on.
void kit_render_block(Engine& engine, KitSlot& slot, const StereoBlock& block,
                      FunctionRef<PartParams(const KitEvent&)> build, const KitMix& mix) noexcept;

/// RT: the parts of a kit slot that still sound (every kit's voice count).
std::uint64_t kit_voices_active(const Engine& engine) noexcept;
/// Any: the kit of a kit model's engine (only an engine whose model is a kit may ask).
const DrumKit& kit_state(const Engine& engine) noexcept;
/// RT: the resolved control values the kit reads this call.
const double* kit_values(Engine& engine) noexcept;

/// OFF: a kit's sequencer status text: running (while the engine is prepared), the engine's beats,
/// the step (or null), the tempo and where it comes from, the pattern's length and the design's text.
std::string kit_sequencer_status(Engine& engine, bool running, std::optional<std::uint64_t> step,
                                 std::uint64_t length, std::string_view design);

/// Any: the step of a kit whose pattern shows its step only while its own sequencer runs.
std::optional<std::uint64_t> kit_running_step(const Engine& engine, const KitStepCursor& cursor,
                                              std::uint64_t length) noexcept;
/// OFF: the status of a kit whose pattern shows its step only while its own sequencer runs.
std::string kit_running_status(Engine& engine, const KitStepCursor& cursor, std::uint64_t length,
                               std::string_view design);

/// OFF: a kit's preparation, when built and at each new rate: the lanes sized for the longest block, the
/// rate taken.
void kit_prepare(Engine& engine, double rate, std::size_t max_frames);
/// OFF: starts a kit's own sequencer and answers with its status.
Result<std::string> kit_play_pattern(Engine& engine);

/// Any: a kit's row with the parts every kit shares: its slot, note on and render; no note off, no all
/// notes off; its sounding parts as the voice count; no sequence of the engine's.
VoiceModel kit_row(std::string_view name, bool (*matches)(const IrInstance&),
                   std::unique_ptr<ModelSlot> (*make_slot)(Engine&),
                   void (*note_on)(Engine&, bool, double, double) noexcept,
                   void (*render)(Engine&, const StereoBlock&) noexcept);
/// Any: the row of a kit with a sequencer of its own: as kit_row, with its reset, status and step,
/// and play pattern starting it.
VoiceModel sequenced_kit_row(std::string_view name, bool (*matches)(const IrInstance&),
                             std::unique_ptr<ModelSlot> (*make_slot)(Engine&),
                             void (*note_on)(Engine&, bool, double, double) noexcept,
                             void (*render)(Engine&, const StereoBlock&) noexcept, void (*reset)(Engine&) noexcept,
                             std::string (*status)(Engine&), std::int32_t (*step)(const Engine&) noexcept);
/// Any: a kit's step as the sequencer reports it: the step, or -1 when there is none.
inline std::int32_t kit_step_report(std::optional<std::uint64_t> step) noexcept {
  return step ? static_cast<std::int32_t>(*step) : -1;
}

}  // namespace vesk::engine
