/*
 * Builds and resizes the voice state off the audio thread, passes Sounds and control values
 * between the control side and the audio side, and keeps the bookkeeping for note release. In the
 * XY morph, the audio side publishes the values it plays, the control side computes overrides from
 * them, and the audio side lays those over a copy of a later block's values. Boxes the audio side
 * has finished with are retired, and the control side reclaims them. vesk58_setup_modulation has
 * to run before a vesk58_prepare with a real rate, which reads the flags it sets.
 */
#include "engine/voices/vesk58/vesk58_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "engine/core/note_list.h"
#include "engine/voices/vesk58/voice_start.h"
#include "helvix/params/param_table.h"

namespace vesk::engine::vesk58 {

std::unique_ptr<Vesk58State> vesk58_state_new(const Vesk58Model& model) {
  auto state = std::make_unique<Vesk58State>();
  state->model = model;
  std::tie(state->materials.a_materials, state->materials.b_materials) = empty_part_materials_pair();
  // Every voice's modulated-value list is sized once, so voice starts and steals allocate nothing.
  for (Vesk58Voice& v : state->voices) v.mod.values = helvix::mod_values_new(helvix::kHelvixParamCount);
  // Rate 0 sizes the buffers and builds the effect chain at the 44100 fallback; the racks and the
  // Helvix side wait for a call with a real rate.
  vesk58_prepare(*state, 0.0, kDefaultMaxFrames);
  state->sample_rate = 0.0;
  return state;
}

// May be called again at any time off the audio thread: each piece is remade only when its length
// or rate differs. A rate that is zero, negative or not finite leaves the earlier one in force.
void vesk58_prepare(Vesk58State& state, double sample_rate, std::size_t max_frames) {
  if (std::isfinite(sample_rate) && sample_rate > 0.0) state.sample_rate = sample_rate;
  // The remembered silence belongs to the old buffers and rate, so the next block must not be
  // passed over on its strength.
  state.sleep.valid = false;
  max_frames = std::max<std::size_t>(max_frames, 16);
  if (max_frames != state.max_frames) {
    state.max_frames = max_frames;
    state.part_buffers.assign(4 * max_frames, 0.0f);
    state.left_channel.assign(max_frames, 0.0f);
    state.right_channel.assign(max_frames, 0.0f);
    state.fx_buffers.resize(max_frames);
  }
  const double rate = vesk58_rate(state);
  if (!state.fx || state.fx->sample_rate != rate) state.fx = vesk58_fx_setup(rate);
  if (state.mod_matrix && state.mod_matrix->sample_rate != static_cast<float>(rate)) {
    vesk58_mod_drop(state);  // the next full block starts it afresh
    mod_matrix_set_rate(*state.mod_matrix, rate);
  }
  if (state.mod_matrix) vesk58_mod_refresh(state);
  // The rack section and the Helvix side are built here, never on the audio thread, once a real rate
  // is known.
  const bool rate_given = std::isfinite(sample_rate) && sample_rate > 0.0;
  if (rate_given && state.model.effects && (!state.racks || state.racks->sample_rate != static_cast<float>(rate))) {
    // These flags describe the racks about to be replaced; left set, they would claim that the new
    // ones are already in use or have run.
    state.racks_ready = state.racks_ran = state.racks_dropped = false;
    state.racks = vesk58_racks_new(kRackSeed, rate, state.rack_units_possible);
    // New players and a new convolution unit start from the loaded Sound.
    if (state.sound && state.racks->players[0] && state.racks->players[1]) {
      helvix::pattern_load_slots(*state.racks->players[0], state.sound->a_slots);
      helvix::pattern_load_slots(*state.racks->players[1], state.sound->b_slots);
    }
    if (state.materials.conv1) vesk58_racks_set_convolution(*state.racks, state.materials.conv1);
  }
  if (state.racks) vesk58_racks_reclaim(*state.racks);
  if (!state.pattern_events) state.pattern_events = std::make_unique<helvix::PatternOutput>();
  // The section is made from the rate rounded to float, so the check rounds too. A rate such as
  // 44100.1 has no exact float and would otherwise look changed at each call, rebuilding the
  // section every time.
  if (rate_given && state.helvix_possible && (!state.helvix || state.helvix->rate != static_cast<float>(rate))) {
    state.helvix = helvix_section_new(static_cast<float>(rate), kMaxVoices);
    // A new section starts without the Sound's curves or the parts' materials, so a rate change
    // has to hand them over again from the control side's records.
    if (state.sound) helvix_section_set_sound(*state.helvix, state.sound->curves);
    if (state.materials.a_materials) helvix_section_set_materials(*state.helvix, 0, state.materials.a_materials);
    if (state.materials.b_materials) helvix_section_set_materials(*state.helvix, 1, state.materials.b_materials);
  }
  if (state.helvix) helvix_section_reclaim(*state.helvix);
}

void vesk58_take_sound(Vesk58State& state) noexcept {
  helvix::HandoffBox<SoundTake>* box = state.sound_handoff->exchange_pending();
  if (box == nullptr) return;
  // The box in force goes back to the control side, which frees it (and the Sound it holds).
  if (state.sound_box != nullptr) state.sound_handoff->retire(state.sound_box);
  state.sleep.valid = false;
  state.sound_box = box;
  // The raw pointer stays good because the box in force holds the Sound until it is retired. A box
  // with a null load is a real message too: it takes the Sound out and clears sound_loaded.
  state.sound_rt = box->object ? box->object->load.get() : nullptr;
  state.sound_loaded = state.sound_rt != nullptr;
  if (state.sound_rt != nullptr && state.racks && state.racks->players[0] && state.racks->players[1]) {
    helvix::pattern_load_slots(*state.racks->players[0], state.sound_rt->a_slots);
    helvix::pattern_load_slots(*state.racks->players[1], state.sound_rt->b_slots);
  }
}

void vesk58_xy_refresh(Vesk58State& state, const Vesk58Panel& panel, PanelValues values) {
  // Reclaiming comes first, so retired boxes are freed even when the call ends without publishing.
  state.xy_handoff->reclaim();
  std::vector<std::pair<std::uint32_t, double>> set;
  // With no Sound or the mode below 0.5 the set stays empty. Publishing that empty set once is
  // what clears overrides still in force.
  if (state.sound && panel.global(GlobalKey::xy_mode, values) >= 0.5) {
    ControlValues current;
    double x = 0.5, y = 0.5;
    const std::size_t n = std::min(values.size(), state.control_names.size());
    for (std::size_t i = 0; i < n; ++i) {
      // A value that is not finite is replaced by the control's starting value, so it cannot
      // spread through the morph.
      const double v = std::isfinite(values[i]) ? values[i] : state.control_defaults[i];
      current.emplace(state.control_names[i], v);
      if (state.control_names[i] == "xy_x") x = v;
      if (state.control_names[i] == "xy_y") y = v;
    }
    for (const auto& [name, value] : xy_morph_controls(*state.sound->document, current, x, y)) {
      // Overrides travel as control indexes, so the audio side looks up no names; a name the table
      // lacks is dropped.
      const auto it = std::find(state.control_names.begin(), state.control_names.end(), name);
      if (it != state.control_names.end())
        set.emplace_back(static_cast<std::uint32_t>(it - state.control_names.begin()), value);
    }
  }
  if (set == state.xy_published) return;
  // The copy is kept before the set is moved into the box; the other way round, xy_published would
  // be empty and the next comparison wrong.
  state.xy_published = set;
  state.xy_handoff->publish(std::make_unique<XyOverrides>(XyOverrides{std::move(set)}));
}

void vesk58_xy_refresh(Vesk58State& state, const Vesk58Panel& panel) {
  state.xy_handoff->reclaim();
  bool fresh = false;
  const PanelValues played = state.xy_played.read(fresh);
  // Returning while nothing has been played leaves xy_sound_changed set, so a Sound loaded before
  // the first block still gets its morph once values arrive.
  if (played.empty() || (!fresh && !state.xy_sound_changed)) return;  // nothing played yet, or nothing new
  state.xy_sound_changed = false;
  vesk58_xy_refresh(state, panel, played);
}

// Publishes the values before the overrides go on; publishing the result would feed the morph its
// own output. The returned view may point into xy_values, which the next call overwrites.
PanelValues vesk58_xy_morph_values(Vesk58State& state, PanelValues values) noexcept {
  // Only a loaded Sound has corners to morph: without one the control side needs no values.
  if (state.sound_loaded) state.xy_played.publish(values);
  if (helvix::HandoffBox<XyOverrides>* box = state.xy_handoff->exchange_pending()) {
    if (state.xy_box != nullptr) state.xy_handoff->retire(state.xy_box);
    state.xy_box = box;
  }
  const XyOverrides* o = state.xy_box != nullptr ? state.xy_box->object.get() : nullptr;
  if (o == nullptr || o->set.empty() || values.size() > state.xy_values.size()) return values;
  std::copy(values.begin(), values.end(), state.xy_values.begin());
  for (const auto& [index, value] : o->set)
    if (index < values.size()) state.xy_values[index] = value;
  return {state.xy_values.data(), values.size()};
}

void vesk58_setup_modulation(Vesk58State& state, const ControlTable& controls,
                             std::span<const std::string_view> switched_off) {
  // The rate may still be unknown here, in which case the matrix starts at 44100 and
  // vesk58_prepare moves it to the real one.
  state.mod_matrix = mod_matrix_new(controls, kModSeed, vesk58_rate(state));
  state.control_names.clear();
  state.control_defaults.clear();
  // Both lists follow the table's order, so a position in them is the control's index in a block's
  // values.
  for (const ControlSpec& spec : controls.controls()) {
    state.control_names.emplace_back(spec.key);
    state.control_defaults.push_back(spec.default_value);
  }
  state.xy_values.assign(controls.size(), 0.0);
  state.sleep.values.assign(controls.size(), 0.0);
  state.sleep.valid = false;
  state.xy_played.resize(controls.size());
  state.has_mod_matrix = false;
  state.helvix_values = HelvixValueMap(controls, switched_off);
  // The Helvix side costs tens of megabytes; a build whose Helvix controls are all switched off (the
  // source slots and the filter types beyond the part filter's three) never reaches it.
  const bool slots_off =
      std::find(switched_off.begin(), switched_off.end(), std::string_view("a_s1_engine")) != switched_off.end() ||
      controls.find("a_s1_engine") == nullptr;
  // The key a_s1_engine alone decides for the Helvix side, and a table without it counts as
  // switched off.
  state.helvix_possible = state.model.helvix && !slots_off;
  // The rack units cost megabytes at high rates; a build whose twelve slot controls are all switched
  // off reads them as 0, so no unit is ever placed (the players and the racks' own state stay).
  state.rack_units_possible = false;
  // Tries the keys fxa_slot1 to fxm_slot3; one that exists and is not switched off is enough.
  for (const char* rack : {"fxa", "fxb", "fxx", "fxm"})
    for (const char* slot : {"_slot1", "_slot2", "_slot3"}) {
      const std::string key = std::string(rack) + slot;
      if (controls.find(key) != nullptr &&
          std::find(switched_off.begin(), switched_off.end(), std::string_view(key)) == switched_off.end())
        state.rack_units_possible = true;
    }
}

void vesk58_mod_refresh(Vesk58State& state) {
  if (state.mod_matrix) mod_matrix_refresh(*state.mod_matrix);
}

void vesk58_mod_refresh(Vesk58State& state, const Vesk58Panel& panel, PanelValues values) {
  if (state.mod_matrix) mod_matrix_refresh(*state.mod_matrix, mod_routing_entries(panel, values));
}

// Buffers 0, 1 and 2 start with the writer, the middle and the reader, and swaps keep the three
// indexes distinct. The vectors are replaced without synchronisation, so neither side may be
// publishing or reading meanwhile.
void PlayedValues::resize(std::size_t count) {
  count_ = count;
  last_.assign(count, 0.0);
  last_size_ = 0;
  has_last_ = false;
  storage_.assign(3 * count, 0.0);
  sizes_ = {};
  back_ = 0;
  middle_.store(1, std::memory_order_relaxed);
  front_ = 2;
}

void PlayedValues::publish(PanelValues values) noexcept {
  const std::size_t n = values.size();
  if (n > count_) return;
  // Bit for bit, so that a value that is not a number does not count as a change every block.
  if (has_last_ && n == last_size_ && (n == 0 || std::memcmp(values.data(), last_.data(), n * sizeof(double)) == 0))
    return;
  std::copy(values.begin(), values.end(), last_.begin());
  last_size_ = n;
  has_last_ = true;
  // Only the writer touches the back buffer. On the first publish it fills buffer 0, the middle
  // becomes 0 | 4 = 4, and the old middle, 1, is the next back buffer. A second publish before any
  // read fills 1 and takes 0 back, so the reader gets just the newest values.
  std::copy(values.begin(), values.end(), storage_.begin() + static_cast<std::ptrdiff_t>(back_ * count_));
  sizes_[back_] = n;
  // Release: the reader that takes this buffer sees the values just written.
  back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

PanelValues PlayedValues::read(bool& fresh) noexcept {
  // A relaxed look is enough, since the exchange below does the acquiring. Only the writer can
  // change the middle in between, and it leaves a fresh buffer there. The reader puts its old
  // buffer back without kFresh, so a second read returns the same values with fresh false.
  fresh = (middle_.load(std::memory_order_relaxed) & kFresh) != 0;
  if (fresh) front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
  return {storage_.data() + static_cast<std::ptrdiff_t>(front_ * count_), sizes_[front_]};
}

int parts_for_note(std::uint64_t mode, double note, double split, int out[2]) noexcept {
  if (mode == 1) {
    out[0] = 0;
    out[1] = 1;
    return 2;
  }
  // The split note itself belongs to part a: with a split of 60 in split mode, 59 gives part 1 and
  // 60 gives part 0.
  out[0] = (mode != 0 && note < split) ? 1 : 0;
  return 1;
}

bool note_routes_to_part(const Vesk58State& state, double note, int part) noexcept {
  int parts[2];
  const int n = parts_for_note(state.mode, note, state.split_note, parts);
  for (int i = 0; i < n; ++i)
    if (parts[i] == part) return true;
  return false;
}

bool voice_is_live(const Vesk58Voice& v) noexcept {
  if (v.osc.gate) return true;
  if (v.osc.aenv_stage == kIdle) return false;
  // A release tail under 0.0001 counts as finished although its stage is not idle yet. The same
  // level in another stage, such as the start of an attack, still counts as sounding.
  return !(v.osc.aenv_stage == kRelease && v.osc.aenv_value < 0.0001);
}

void vesk58_release_voice(Vesk58State& state, Vesk58Voice& v) noexcept {
  v.osc.gate = 0;
  // An idle envelope stays idle; moving it to release could make a finished voice count as live
  // again.
  if (v.osc.fenv_stage != kIdle) v.osc.fenv_stage = kRelease;
  if (v.osc.aenv_stage != kIdle) v.osc.aenv_stage = kRelease;
  vesk58_mod_let_go(state, v);
}

void vesk58_mod_let_go(Vesk58State& state, Vesk58Voice& v) noexcept {
  // The released() check lets a voice lower the held count once per note, however often it is let
  // go.
  if (state.has_mod_matrix && v.has_mod && !v.mod.released()) mark_mod_released(*state.mod_matrix, v.mod);
}

void mark_mod_released(Vesk58ModMatrix& matrix, Vesk58VoiceMod& mod) noexcept {
  mod.voice.key_released = true;
  mod.voice.released_envelopes = 0;
  // Does not check whether the record was released already, so callers must; the guard only keeps
  // the count from passing below zero.
  if (matrix.mod->held_voices > 0) --matrix.mod->held_voices;
}

void vesk58_reset(Vesk58State& state) noexcept {
  // Voices already in release are left alone, and voice_count stays as it is because the released
  // ones still have to ring out.
  for (std::size_t i = 0; i < state.voice_count; ++i)
    if (state.voices[i].osc.gate) vesk58_release_voice(state, state.voices[i]);
  state.held_count = 0;
}

void held_notes_remove(Vesk58State& state, double note) noexcept {
  note_list_remove(state.held_notes, state.held_count, note);
}

void held_notes_press(Vesk58State& state, double note) noexcept {
  (void)note_list_press(state.held_notes, state.held_count, note);
}

}  // namespace vesk::engine::vesk58
