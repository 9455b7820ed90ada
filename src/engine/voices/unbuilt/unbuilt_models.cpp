/*
 * Builds constant rows of function pointers through which an engine can hold, query and reset a
 * voice model that gives no sound. Three builders, kit_row, keyboard_row and reader_row, fill in
 * the shared functions; the accessors at the end patch the rows that need more and hand out one
 * fixed row each. State lives in the slot that a row's make_slot creates, so the row's other
 * functions must ask model_slot for that same type. Play functions set a running flag in the slot,
 * status functions report it as JSON text, and the kits' reset functions clear it.
 */
#include "engine/voices/unbuilt/unbuilt_models.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

// --- kits ---

// A kit slot: its parts' active flags and, where it has one, its pattern sequencer.
struct KitSlot final : ModelSlot {
  // Starts empty, so active_parts counts 0 until entries are set to true.
  std::vector<bool> parts_active;
  bool running = false;
  // Says whether step may be reported; while it is false the number in step is stale.
  bool step_current = false;
  std::uint64_t step = 0;
  std::optional<double> window_end;
};

// The Cadrel's slot: its sequencer's position, three timing values and its running flag.
struct CadrelSlot final : ModelSlot {
  std::vector<bool> parts_active;
  bool running = false;
  // Signed and optional: empty means no step yet, and a negative value is still reported as a step
  // within the pattern.
  std::optional<std::int64_t> step;
  double position = 0.0;
  double timing[3] = {0.0, 0.0, 0.0};
};

// Matches the make_slot pointer's signature; the engine is not needed, since a new slot takes its
// starting values from its member initializers.
template <class Slot>
std::unique_ptr<ModelSlot> make(Engine&) {
  return std::make_unique<Slot>();
}

// Slot must have a parts_active member. Only the entries that are true count, so {true, false,
// true} gives 2.
template <class Slot>
std::uint64_t active_parts(const Engine& e) noexcept {
  const auto& p = model_slot<Slot>(e).parts_active;
  return static_cast<std::uint64_t>(std::count(p.begin(), p.end(), true));
}

// Answers false whatever the running flag says. The kits' play functions do not ask it, so they
// start regardless.
bool no_sequencer(const Engine&) noexcept { return false; }

// A kit with its own pattern sequencer stops it, and forgets its last step and clock window.
void stop_kit(Engine& e) noexcept {
  // The number in step is left as it was; clearing step_current is enough to make kit_status
  // report null.
  KitSlot& k = model_slot<KitSlot>(e);
  k.running = false;
  k.step_current = false;
  k.window_end.reset();
}

std::string kit_status(Engine& e, std::string_view design) {
  KitSlot& k = model_slot<KitSlot>(e);
  const TempoSource t = tempo_source(e);
  nlohmann::json o = nlohmann::json::object();
  // This needs a prepared engine as well, while "lanes" below reports the flag alone: after a play
  // call on an unprepared engine, "running" is false and "lanes" is true.
  o["running"] = e.prepared && k.running;
  o["beats"] = e.beats_rendered;
  // The step count is folded into the 16-step pattern, so step 37 is reported as 5. Right after a
  // play call the value can still be null, because play sets running but not step_current.
  o["step"] = k.step_current && k.running ? nlohmann::json(k.step % 16) : nlohmann::json(nullptr);
  o["tempo"] = t.tempo;
  o["tempoIs"] = t.text;
  o["length"] = 16;
  o["design"] = design;
  o["lanes"] = k.running;
  return write_compact(o);
}

// Binds the design text, so that the function has the single-argument form the row's
// sequencer_status takes.
std::string tobrin_status(Engine& e) { return kit_status(e, "the Tobrin's four lanes on the master clock"); }
std::string merrant_status(Engine& e) { return kit_status(e, "the Merrant's twelve lanes on the master clock"); }

// The flag is set before the status is built, so the reply already shows the started state.
// Calling it again while running changes nothing in the slot.
Result<std::string> tobrin_play(Engine& e) {
  model_slot<KitSlot>(e).running = true;
  return tobrin_status(e);
}

Result<std::string> merrant_play(Engine& e) {
  model_slot<KitSlot>(e).running = true;
  return merrant_status(e);
}

// The new rate itself is not used: the call only clears the position and timing values, which
// start again from zero. The step is kept.
void cadrel_rate_set(Engine& e, double) {
  CadrelSlot& c = model_slot<CadrelSlot>(e);
  c.position = 0.0;
  c.timing[0] = c.timing[1] = c.timing[2] = 0.0;
  // Setting a rate also starts the sequencer, without a play call; a rate set after cadrel_reset
  // therefore turns it on again.
  c.running = true;
}

// Position and timing are not touched here; cadrel_rate_set zeroes them.
void cadrel_reset(Engine& e) noexcept {
  CadrelSlot& c = model_slot<CadrelSlot>(e);
  c.running = false;
  c.step.reset();
}

std::string cadrel_status(Engine& e) {
  CadrelSlot& c = model_slot<CadrelSlot>(e);
  const TempoSource t = tempo_source(e);
  nlohmann::json o = nlohmann::json::object();
  o["running"] = e.prepared && c.running;
  o["beats"] = e.beats_rendered;
  // The remainder of a negative number is negative in C++, so 11 is added and the remainder taken
  // again to land in 0..10: step -3 gives -3, then 8, then 8, and step 25 gives 3, then 14, then
  // 3. Unlike kit_status, the step is reported even when the sequencer is stopped.
  o["step"] = c.step ? nlohmann::json(((*c.step % 11) + 11) % 11) : nlohmann::json(nullptr);
  o["tempo"] = t.tempo;
  o["tempoIs"] = t.text;
  o["length"] = 11;
  o["design"] = "the Cadrel's four lanes on the master clock";
  o["lanes"] = c.running;
  return write_compact(o);
}

Result<std::string> cadrel_play(Engine& e) {
  model_slot<CadrelSlot>(e).running = true;
  return cadrel_status(e);
}

// A kit whose parts end by themselves: no note entries, silence, the clock advanced.
constexpr VoiceModel kit_row(std::string_view name, bool (*matches)(const IrInstance&)) {
  // Fields not named here keep VoiceModel's defaults. make_slot and voices_active both name
  // KitSlot, so a row that swaps one has to swap the other.
  return VoiceModel{
      .name = name,
      .matches = matches,
      .make_slot = make<KitSlot>,
      .note_on = ignore_note_on,
      .note_off = ignore_note_off,
      .all_notes_off = ignore_voices,
      .render = render_silence,
      .voices_active = active_parts<KitSlot>,
  };
}

// --- keyboards with voices of their own ---

// A slot that holds a list of sounding voices.
struct VoiceListSlot final : ModelSlot {
  // The number listed_voices reports as active.
  std::uint64_t voice_count = 0;
};

// The Nalvi's slot: the right channel of its last block and three starting values.
struct NalviSlot final : ModelSlot {
  std::uint64_t voice_count = 0;
  std::uint8_t value_u8 = 5;
  double value_f64 = 60.0;
  std::uint32_t value_u32 = 0x2545F491u;
};

// The Lindqar's slot.
struct LindqarSlot final : ModelSlot {
  std::uint64_t voice_count = 0;
  bool optional_present = false;
  double value = 1.0;
};

// The Fennok's slot: 64 sample buffers and the note velocity.
struct FennokSlot final : ModelSlot {
  std::uint64_t voice_count = 0;
  // These are 64 empty buffers; none has room for samples until it is resized.
  std::vector<std::vector<float>> buffers = std::vector<std::vector<float>>(64);
  double note_velocity = 1.0;
};

// The Durvel family's block-render state.
struct DurvelFamilySlot final : ModelSlot {
  std::uint64_t counters = 0;
  bool flags = false;
  std::optional<double> value;
};

// Slot must have a voice_count member; a slot type without one needs its own counting function in
// keyboard_row.
template <class Slot>
std::uint64_t listed_voices(const Engine& e) noexcept {
  return model_slot<Slot>(e).voice_count;
}

// The value is stored as given, with no clamping.
void fennok_velocity(Engine& e, double v) noexcept { model_slot<FennokSlot>(e).note_velocity = v; }

// The Hestel sampler's sounds end by themselves; its blocks leave the engine clock where it stands.
void render_silence_clock_stands(Engine&, const StereoBlock& b) noexcept {
  // Both channels are overwritten in full, so nothing left in the buffers from earlier use is
  // heard.
  std::fill(b.left.begin(), b.left.end(), 0.0f);
  std::fill(b.right.begin(), b.right.end(), 0.0f);
}

// The status is a JSON null, not an object like the kits' status.
std::string lindqar_status(Engine&) { return write_compact(nlohmann::json(nullptr)); }

// The Lindqar's sequencer restarts in its own model.
Result<std::string> lindqar_play(Engine& e) {
  // The test goes through the engine's current row, so the row's has_sequencer decides; a refusal
  // comes back as a failed Result and no state changes.
  if (!e.model->has_sequencer(e)) return fail(std::string(kNoSequencerRefusal));
  return lindqar_status(e);
}

// A keyboard whose own voices are not built: no note entries, silence, the clock advanced.
template <class Slot>
constexpr VoiceModel keyboard_row(std::string_view name, bool (*matches)(const IrInstance&),
                                  std::uint64_t (*voices_active)(const Engine&) noexcept = listed_voices<Slot>) {
  // The default for voices_active is instantiated only when a caller leaves it out, which lets a
  // slot type without voice_count be used with a counter of its own.
  return VoiceModel{
      .name = name,
      .matches = matches,
      .make_slot = make<Slot>,
      .note_on = ignore_note_on,
      .note_off = ignore_note_off,
      .all_notes_off = ignore_voices,
      .render = render_silence,
      .voices_active = voices_active,
  };
}

// The family keeps its voices in the engine's generic list.
std::uint64_t durvel_voices(const Engine& e) noexcept { return e.voices.list_size(); }

// --- keyboards that play the generic voice records through their own voice readers ---

constexpr VoiceModel reader_row(std::string_view name, bool (*matches)(const IrInstance&)) {
  // Only the per-voice renderer is replaced. No slot factory, note entry or block renderer is
  // named, so those keep VoiceModel's defaults.
  return VoiceModel{.name = name, .matches = matches, .render_voice = silent_voice};
}

// Wraps the tag test in the one-argument form that matches takes.
bool is_partials(const IrInstance& i) { return has_tag(i, "partials"); }

}  // namespace

// The row is built on the first call and lives until the program ends, so callers may keep the
// reference. The lambda allows the copy to be patched before it becomes const; the accessors below
// work the same way.
const VoiceModel& tobrin_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = kit_row("tobrin", is_tobrin);
    m.reset = stop_kit;
    m.has_sequencer = no_sequencer;
    m.sequencer_status = tobrin_status;
    m.play_pattern = tobrin_play;
    return m;
  }();
  return row;
}

const VoiceModel& cadrel_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = kit_row("cadrel", is_cadrel);
    // CadrelSlot replaces KitSlot, so every function here that reads the slot is replaced with it,
    // including the voices_active set by kit_row.
    m.make_slot = make<CadrelSlot>;
    m.rate_set = cadrel_rate_set;
    m.reset = cadrel_reset;
    m.voices_active = active_parts<CadrelSlot>;
    m.has_sequencer = no_sequencer;
    m.sequencer_status = cadrel_status;
    m.play_pattern = cadrel_play;
    return m;
  }();
  return row;
}

const VoiceModel& ostrel_voice_model() {
  static const VoiceModel row = kit_row("ostrel", is_ostrel);
  return row;
}

const VoiceModel& tolvik_voice_model() {
  static const VoiceModel row = kit_row("tolvik", is_tolvik);
  return row;
}

const VoiceModel& merrant_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = kit_row("merrant", is_merrant);
    // Shares KitSlot and stop_kit with the Tobrin; only the name, the test and the text in the
    // status differ.
    m.reset = stop_kit;
    m.has_sequencer = no_sequencer;
    m.sequencer_status = merrant_status;
    m.play_pattern = merrant_play;
    return m;
  }();
  return row;
}

const VoiceModel& welmo_voice_model() {
  static const VoiceModel row = kit_row("welmo", is_welmo);
  return row;
}

const VoiceModel& gaskel_voice_model() {
  static const VoiceModel row = kit_row("gaskel", is_gaskel);
  return row;
}

const VoiceModel& vintor_voice_model() {
  static const VoiceModel row = kit_row("vintor", is_vintor);
  return row;
}

const VoiceModel& pellik_voice_model() {
  static const VoiceModel row = kit_row("pellik", is_pellik);
  return row;
}

const VoiceModel& pelloran_voice_model() {
  static const VoiceModel row = keyboard_row<VoiceListSlot>("pelloran", is_pelloran);
  return row;
}

const VoiceModel& kestro_voice_model() {
  static const VoiceModel row = keyboard_row<VoiceListSlot>("kestro", is_kestro);
  return row;
}

const VoiceModel& hestel_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = keyboard_row<VoiceListSlot>("hestel", is_hestel);
    // Its sounds end by themselves: note off and all notes off take the engine's path, which finds
    // no voice of it.
    m.note_off = engine_note_off;
    m.all_notes_off = engine_all_notes_off;
    // Replaces render_silence, which would advance the engine clock.
    m.render = render_silence_clock_stands;
    return m;
  }();
  return row;
}

const VoiceModel& belvo_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = keyboard_row<VoiceListSlot>("belvo", is_belvo);
    m.tempo_from_host_control = true;
    return m;
  }();
  return row;
}

const VoiceModel& lindqar_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = keyboard_row<LindqarSlot>("lindqar", is_lindqar);
    // Takes the same function as all_notes_off, so a reset does not return the slot's values to
    // their starting state.
    m.reset = ignore_voices;
    m.sequencer_status = lindqar_status;
    m.play_pattern = lindqar_play;
    return m;
  }();
  return row;
}

const VoiceModel& nalvi_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = keyboard_row<NalviSlot>("nalvi", is_nalvi);
    m.stereo = true;
    return m;
  }();
  return row;
}

const VoiceModel& ulvet_voice_model() {
  static const VoiceModel row = keyboard_row<VoiceListSlot>("ulvet", is_ulvet);
  return row;
}

const VoiceModel& fennok_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = keyboard_row<FennokSlot>("fennok", is_fennok);
    m.stereo = true;
    m.set_velocity = fennok_velocity;
    return m;
  }();
  return row;
}

const VoiceModel& durvel_voice_model() {
  static const VoiceModel row = [] {
    // DurvelFamilySlot has no voice_count, so the count has to come from durvel_voices.
    VoiceModel m = keyboard_row<DurvelFamilySlot>("durvel", is_durvel_family, durvel_voices);
    // Since the voices counted are the engine's own generic records, the row also names a
    // per-voice renderer, which the other keyboard rows leave at its default.
    m.render_voice = silent_voice;
    return m;
  }();
  return row;
}

const VoiceModel& mosvar_voice_model() {
  static const VoiceModel row = reader_row("mosvar", is_mosvar);
  return row;
}

const VoiceModel& morvah_voice_model() {
  static const VoiceModel row = reader_row("morvah", is_morvah);
  return row;
}

const VoiceModel& fyrnel_voice_model() {
  static const VoiceModel row = reader_row("fyrnel", is_fyrnel);
  return row;
}

const VoiceModel& hollin_voice_model() {
  static const VoiceModel row = reader_row("hollin", is_hollin);
  return row;
}

const VoiceModel& orlem_voice_model() {
  static const VoiceModel row = reader_row("orlem", is_orlem);
  return row;
}

const VoiceModel& partials_voice_model() {
  static const VoiceModel row = reader_row("partials", is_partials);
  return row;
}

const VoiceModel& second_oscillator_voice_model() {
  static const VoiceModel row = reader_row("second_oscillator", is_generic_second_oscillator);
  return row;
}

const VoiceModel& sub_oscillator_voice_model() {
  static const VoiceModel row = reader_row("sub_oscillator", is_generic_sub_oscillator);
  return row;
}

}  // namespace vesk::engine
