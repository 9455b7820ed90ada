#include "engine/voices/vesk58/chunk_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/invariant.h"
#include "base/scalar_math.h"
#include "engine/voices/vesk58/base_values.h"
#include "engine/voices/vesk58/helvix_voice_render.h"
#include "engine/voices/vesk58/source_slots.h"
#include "engine/voices/vesk58/output_stage.h"
#include "engine/voices/vesk58/rack_setup.h"
#include "engine/voices/vesk58/section_use.h"
#include "engine/voices/vesk58/voice_render.h"
#include "engine/voices/vesk58/voice_start.h"
#include "helvix/play/pattern_player.h"
#include "helvix/play/voice_glide.h"

namespace vesk::engine::vesk58 {
namespace {

constexpr std::array<float, kModGrid> kZeroRamp{};

// Which parts take the Helvix path in this chunk, their settings and filter-1 controls.
struct HelvixUse {
  bool on[2] = {false, false};
  HelvixPartSettings part[2];
  Filter1Drive drive[2];
};

// The host transport as the chunk reads it.
struct Transport {
  double tempo = 120.0, position = 0.0, bar_start = 0.0;
  bool playing = false, valid = false;
};

// The start of the 4/4 bar a beat lies in, its bar count truncated toward zero (not a number for
// none). Before beat 0 it lies at or after the beat, so a bar-locked source reads no beats into the
// bar through a pre-roll and waits at its phase until beat 0; the patterns take it modulo their bar.
double bar_start_of(double position) noexcept {
  return std::isnan(position) ? position : std::trunc(position * 0.25) * 4.0;
}

// The transport as at `offset` frames into the block whose transport the state holds: a chunk after
// the first of a long block starts at its own beat.
Transport read_transport(const Vesk58State& state, std::size_t offset) noexcept {
  Transport t;
  t.tempo = state.tempo_bpm;
  t.position = std::isfinite(state.beat_position) ? state.beat_position : std::numeric_limits<double>::quiet_NaN();
  t.playing = state.transport_playing != 0;
  t.valid = std::isfinite(t.position) && t.tempo > 0.0 && t.playing;
  if (t.valid && offset > 0) t.position = vesk58_beat_after(state, t.position, offset);
  t.bar_start = bar_start_of(t.position);
  return t;
}

// The matrix's input at a grid line `frames` into the chunk. Under a playing transport the beat moves
// on with the lines (its bar with it), as the pattern steps count it: a bar-locked source then moves
// through a chunk as it does from one chunk to the next, not in steps of the host's block.
helvix::ModBlockInput mod_input(const Vesk58State& state, const Transport& t, std::size_t frames,
                                const Vesk58ModMatrix& m, float lane_a, float lane_b) noexcept {
  double position = t.position, bar_start = t.bar_start;
  if (t.valid && frames > 0) {
    position = vesk58_beat_after(state, t.position, frames);
    bar_start = bar_start_of(position);
  }
  helvix::ModBlockInput in;
  in.tempo = t.tempo;
  in.position = std::isfinite(position) ? position : 0.0;
  in.bar_start = bar_start;
  in.meter_num = 4;
  in.meter_den = 4;
  in.tempo_valid = t.tempo > 0.0;
  in.position_valid = std::isfinite(t.position);
  in.base = m.base;
  in.lane_a = lane_a;
  in.lane_b = lane_b;
  return in;
}

// One pattern step: each part's player runs over the sub-block on the held keys of its part, and its
// first 32 events start and release that part's voices.
void pattern_step(Vesk58State& state, const ControlsSnapshot& snap, const VoiceAllocSettings& alloc,
                  const Transport& t, const bool pattern[2], std::size_t i, std::size_t len) noexcept {
  if (!state.racks || !state.pattern_events) broken_invariant("arps need the effects rig");
  helvix::PatternTransport tr;
  tr.tempo = t.tempo;
  tr.position = t.valid ? vesk58_beat_after(state, t.position, i) : t.position;
  tr.sample_rate = vesk58_rate(state);
  tr.bar_start = t.bar_start;
  tr.playing = t.playing ? 1 : 0;
  // The players follow the host's position only at a tempo they play (1 a minute or more): below it
  // they play at 120 a minute, which would run each sub-block ahead of a position that barely moves
  // and play the same steps again in every host block; they keep their own clock instead.
  tr.position_valid = t.tempo >= 1.0 ? 1 : 0;
  helvix::PatternOutput& out = *state.pattern_events;
  for (int p = 0; p < 2; ++p) {
    if (!pattern[p]) continue;
    std::uint8_t keys[64];
    std::size_t count = 0;
    for (std::size_t h = 0; h < state.held_count && count < 64; ++h) {
      const double note = state.held_notes[h];
      if (!note_routes_to_part(state, note, p)) continue;
      keys[count++] = pattern_key(note);
    }
    out.count = 0;
    helvix::pattern_process_block(*state.racks->players[p], state.mod_matrix->sample_counter, len, tr,
                                  std::span<const std::uint8_t>(keys, count), out);
    if (out.count > helvix::kPatternOutputSize) broken_invariant("more pattern events than slots");
    const std::size_t take = std::min<std::size_t>(out.count, 32);
    for (std::size_t e = 0; e < take; ++e) {
      const helvix::PatternNoteEvent& ev = out.events[e].event;
      // A step plays its note with the fraction of a semitone its pitch lane leaves over; its note off
      // carries the same fraction, so it finds the voices its note on started.
      const double note = ev.note + static_cast<double>(ev.pitch_offset);
      if (ev.kind == 0) {
        const int parts[1] = {p};
        const std::uint64_t before = state.note_counter;
        vesk58_voice_start(state, snap.global.mode, note, snap.global.part_detune, ev.velocity, alloc, parts);
        // The voices this note started or took carry its id, for its own note off below.
        for (std::size_t v = 0; v < state.voice_count; ++v)
          if (state.voices[v].note_id > before) state.voices[v].pattern_note = ev.id;
      } else if (ev.kind == 1) {
        // A note off releases its part's voices of that note, but not one a later pattern note of the
        // same number has taken: a step slid into the same note starts a sample before the slid
        // note's off, and would otherwise be cut at once.
        for (std::size_t v = 0; v < state.voice_count; ++v) {
          Vesk58Voice& voice = state.voices[v];
          const bool other_pattern_note = voice.pattern_note != 0 && voice.pattern_note != ev.id;
          if (voice.part == static_cast<std::uint64_t>(p) && voice.osc.gate && voice.note == note &&
              !other_pattern_note)
            vesk58_release_voice(state, voice);
        }
      }
    }
  }
}

// The voices the own routes read and write at a grid line. Made once for a chunk's lines: the
// entries' member defaults cleared the whole array at every line, where each line writes the
// entries it reads.
using OwnRouteVoices = std::array<OwnRouteVoice, kMaxVoices>;

// The modulation step at a grid line `at` frames into the chunk: the Sound-wide evaluation, then each
// voice's record, glide, evaluation and own routes.
void modulation_step(Vesk58State& state, const ControlsSnapshot& snap, const VoiceAllocSettings& alloc,
                     const Transport& t, std::size_t at, const HelvixUse& helvix, double rate,
                     bool step_in_chunk, OwnRouteVoices& own) noexcept {
  Vesk58ModMatrix& m = *state.mod_matrix;
  float lanes[2] = {0.0f, 0.0f};
  if (state.racks_ready)
    for (int p = 0; p < 2; ++p) lanes[p] = helvix::pattern_mod_output(*state.racks->players[p]);
  helvix::mod_eval_block(*m.mod, m.sample_counter, mod_input(state, t, at, m, lanes[0], lanes[1]));
  bool part_routes[2] = {false, false};
  for (std::size_t r = 0; r < m.own_count; ++r) part_routes[m.own[r].part & 1] = true;
  // The running voices' free LFOs of this step side by side (a voice attached below starts its own).
  std::array<helvix::ModVoiceState*, kMaxVoices> running;
  std::size_t running_count = 0;
  for (std::size_t v = 0; v < state.voice_count && running_count < running.size(); ++v)
    if (state.voices[v].has_mod) running[running_count++] = &state.voices[v].mod.voice;
  helvix::ModVoiceInput ahead;
  ahead.base = m.base;
  helvix::mod_eval_voice_lfos(*m.mod, m.sample_counter, {running.data(), running_count}, ahead);
  // The voices' log-ranged row values are made together after the last voice's evaluation.
  helvix::mod_voices_begin(*m.mod);
  // Each voice's part as this loop reads it, for the loops below: they then pass a voice they skip
  // without waiting on its record (nothing in this step moves a voice to the other part).
  std::uint8_t part_of[kMaxVoices];
  for (std::size_t v = 0; v < state.voice_count; ++v) {
    Vesk58Voice& voice = state.voices[v];
    if (voice.part > 1) broken_invariant("a voice of a third part");
    const int p = static_cast<int>(voice.part);
    part_of[v] = static_cast<std::uint8_t>(p);
    if (!voice.has_mod) vesk58_mod_attach(state, voice, v);
    helvix::GlideState& g = voice.mod.glide;
    if (alloc.glide_time > 0.0f || g.elapsed < g.total) {
      voice.osc.pitch = helvix::voice_glide_advance(g, static_cast<std::uint32_t>(kModGrid));
    } else {
      voice.osc.pitch = voice.note;
      g = helvix::GlideState{};
      g.from = g.to = g.current = static_cast<float>(voice.note);
    }
    helvix::ModVoiceInput in;
    in.base = m.base;
    in.velocity = static_cast<float>(voice.osc.velocity);
    in.note = static_cast<float>(voice.note);
    in.note_serial = static_cast<std::uint32_t>(voice.mod_serial);
    in.voice_index = static_cast<std::uint8_t>(v);
    // The amp envelope's ramp is read by this chunk's render of a part that follows it, or by the
    // next block's when this step runs past the chunk's end.
    in.want_amp_ramp = !step_in_chunk || (snap.parts[p].aenv_curve && !snap.parts[p].amp_mode);
    helvix::mod_eval_voice(*m.mod, m.sample_counter, voice.mod.voice, in, voice.mod.values);
  }
  helvix::mod_voices_end(*m.mod);
  // The own routes read only each voice's evaluation and the Sound-wide one, so they run for all the
  // voices together once every voice is evaluated.
  // A voice of a part without routes, and without the motion vibrato, keeps its part's settings as
  // they are: it renders by them instead of a copy made every grid step.
  std::size_t own_voices = 0;
  const bool motion = alloc.qc_motion > 0.0;
  if (part_routes[0] || part_routes[1] || motion)
    for (std::size_t v = 0; v < state.voice_count && own_voices < own.size(); ++v) {
      if (!part_routes[part_of[v]] && !motion) continue;
      Vesk58Voice& voice = state.voices[v];
      own[own_voices++] = OwnRouteVoice{&voice.mod.voice, &voice.mod.vibrato_phase, static_cast<int>(part_of[v]),
                                        voice.osc.pitch, &voice.own_settings};
    }
  mod_apply_own_routes(m, {own.data(), own_voices}, snap.parts, alloc);
  for (std::size_t v = 0; v < state.voice_count; ++v) {
    Vesk58Voice& voice = state.voices[v];
    const int p = part_of[v];
    // The block constants are remade only when the voice's settings left the part's.
    const bool moved = part_routes[p] || motion;
    voice.has_own_settings = moved;
    voice.has_own_derived = moved;
    if (moved) derive_part_into(voice.own_derived, voice.own_settings, rate);
    // Modulated Helvix rows give the voice settings of its own for this step.
    voice.has_helvix_settings = helvix.on[p] && !voice.mod.values.written.empty();
    if (voice.has_helvix_settings) {
      float pitches[3];
      const float* slot_pitches = nullptr;
      if (alloc.key_snap) {
        const helvix::BlockValues base{m.base, {}}, modulated{m.base, voice.mod.values.values};
        const KeySnap key{true, alloc_scale(alloc)};
        for (int k = 0; k < 3; ++k)
          pitches[k] = slot_pitch(m.pitch_rows[static_cast<std::size_t>(p * 3 + k)], base, modulated, key,
                                  static_cast<float>(voice.note));
        slot_pitches = pitches;
      }
      voice.helvix_settings =
          read_helvix_part_settings(static_cast<float>(rate), m.base, voice.mod.values.values, p, slot_pitches);
    }
  }
}

// Whether the Sound-wide evaluation carries nothing from one grid line to the next, so that of a run
// of lines only the last one's leaves a trace: no route and no source to read, every destination a
// voice's, no voice counted and nothing written since the last evaluation.
bool evaluation_is_memoryless(const helvix::ModState& s) noexcept {
  if (!s.plan) return true;
  const helvix::ModPlan& plan = *s.plan;
  if (!plan.routes.empty() || plan.used_sources != 0) return false;
  for (const helvix::PlanDestination& d : plan.destinations)
    if (d.owner_kind != 0) return false;
  return s.voices_now == 0 && !s.newest_now.valid && s.output.written.empty();
}

// The racks a silent chunk passes through: the racked parts', then the Aux and Master racks the
// output stage runs.
std::uint8_t sleeping_racks(const SleepMemo& memo) noexcept {
  unsigned mask = (memo.racked[0] ? 1u : 0u) | (memo.racked[1] ? 2u : 0u);
  if (memo.aux_on) mask |= 4u;
  if (memo.master_on == 1) mask |= 8u;
  return static_cast<std::uint8_t>(mask);
}

// Remembers the values and controls of a block that ended in silence; false when they do not fit.
bool remember_values(SleepMemo& memo, PanelValues values, const ControlsSnapshot& snap) noexcept {
  memo.valid = false;
  if (values.size() > memo.values.size()) return false;
  std::copy(values.begin(), values.end(), memo.values.begin());
  memo.count = values.size();
  memo.snap = snap;
  return true;
}

// Remembers a chunk that ended with no voice and no pattern, with what it read from its values.
void remember_silence(Vesk58State& state, PanelValues values, const ControlsSnapshot& snap, const bool racked[2],
                      const PartGains gains[2], const OutputContext& out) noexcept {
  SleepMemo& memo = state.sleep;
  memo.valid = false;
  // A racked part's silence leaves the rack times its gains: +0 only for gains at or above zero.
  for (int p = 0; p < 2; ++p)
    if (!(gains[p].left >= 0.0f && gains[p].left < std::numeric_limits<float>::infinity() &&
          gains[p].right >= 0.0f && gains[p].right < std::numeric_limits<float>::infinity()))
      return;
  if (!remember_values(memo, values, snap)) return;
  memo.light = false;
  memo.racks = state.racks_ready && state.racks;
  memo.racked[0] = racked[0];
  memo.racked[1] = racked[1];
  memo.aux_on = out.aux_on;
  memo.master_on = out.master_on;
  memo.a_lay_send = out.a_lay_send;
  memo.b_lay_send = out.b_lay_send;
  memo.tone_tilt_db = out.tone_tilt_db;
  memo.valid = true;
}

}  // namespace

double vesk58_beat_after(const Vesk58State& state, double beat, std::size_t frames) noexcept {
  const double tempo = state.tempo_bpm >= 1.0 ? state.tempo_bpm : 120.0;
  return beat + tempo * static_cast<double>(frames) / (vesk58_rate(state) * 60.0);
}

PartBuffers vesk58_clear_parts(Vesk58State& state, std::size_t n) noexcept {
  PartBuffers b;
  for (std::size_t c = 0; c < 4; ++c) {
    b.ch[c] = state.part_buffers.data() + c * state.max_frames;
    std::fill(b.ch[c], b.ch[c] + n, 0.0f);
  }
  return b;
}

HelvixPart& vesk58_helvix_side(Vesk58State& state, Vesk58Voice& voice, std::size_t index,
                               const HelvixPartSettings& settings, double restart_note) noexcept {
  HelvixPart& hp = *state.helvix->voices[index];
  const auto part = static_cast<std::uint8_t>(voice.part);
  if (!helvix_side_plays(hp, voice)) {
    // The slot's side last played another voice: this one starts on a side as new.
    helvix_part_renew(hp);
    voice.helvix_note_id = voice.note_id;
    helvix_part_restart(hp, part, static_cast<float>(restart_note), static_cast<float>(voice.osc.velocity),
                        static_cast<std::uint32_t>(voice.note_id), settings.filter.onset);
    voice.helvix_released = false;
  }
  if (!voice.osc.gate && !voice.helvix_released) {
    helvix_part_release(hp);
    voice.helvix_released = true;
  }
  return hp;
}

helvix::UnitContext vesk58_rack_context(const Vesk58State& state, std::span<const float> base) noexcept {
  // The row was resolved when the racks were built; only the racks read this context.
  const helvix::ParamIndex q = state.racks ? state.racks->racks->quality_row() : helvix::ParamIndex{};
  std::uint8_t quality = 1;
  if (q && q.index < base.size()) {
    const double raw = round_half_away(base[q.index]);
    quality = raw == 2.0 ? 2 : raw == 0.0 ? 0 : 1;
  }
  const float rate = state.racks ? state.racks->sample_rate : static_cast<float>(vesk58_rate(state));
  return helvix::UnitContext{rate, state.tempo_bpm > 0.0 ? static_cast<float>(state.tempo_bpm) : 120.0f, quality};
}

void vesk58_render_chunk(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, std::size_t offset,
                         std::size_t n, ControlsSnapshot snap, float* left, float* right) noexcept {
  // Prologue.
  const double rate = vesk58_rate(state);
  const VoiceAllocSettings alloc = vesk58_alloc_settings(state, panel, values);
  apply_quick_controls_to_settings(snap, alloc);
  const PartBuffers parts = vesk58_clear_parts(state, n);
  float* const* ch = parts.ch;
  PartGains gains[2];
  part_gains(snap, gains);
  if (!state.mod_matrix || !state.has_mod_matrix) broken_invariant("built by process");
  Vesk58ModMatrix& m = *state.mod_matrix;
  vesk58_base_values(state, panel, values);
  mod_matrix_update(m, panel, values);
  mod_read_amounts(m, panel, values);
  for (int p = 0; p < 2; ++p) derive_part_into(state.part_derived[p], snap.parts[p], rate);
  const PartDerived* derived = state.part_derived;
  HelvixUse helvix;
  for (int p = 0; p < 2; ++p) {
    helvix.on[p] = state.helvix != nullptr &&
                   (vesk58_part_uses_helvix(state.model, panel, values, p) ||
                    (mod_matrix_has_helvix_route(m, p) && state.model.helvix));
    if (helvix.on[p]) helvix.part[p] = read_helvix_part_settings(static_cast<float>(rate), m.base, {}, p, nullptr);
    helvix.drive[p] = read_filter1_drive(panel, values, p);
  }
  const Transport transport = read_transport(state, offset);

  const bool racks = state.racks_ready && state.racks;
  if (racks) {
    const helvix::BlockValues block{m.base, {}};
    for (int p = 0; p < 2; ++p) {
      const helvix::PatternParams params = helvix::pattern_read_params(state.racks->pattern_rows[p], block);
      helvix::pattern_set_params(*state.racks->players[p], params);
      // The key's scale of this block: a step's pitch offset snaps to it.
      state.racks->players[p]->scale = alloc_scale(alloc);
    }
  }
  const bool racked[2] = {racks && rack_has_units(panel, values, 0), racks && rack_has_units(panel, values, 1)};
  const bool pattern[2] = {racks && part_pattern_on(panel, values, 0), racks && part_pattern_on(panel, values, 1)};
  double peaks[kMaxVoices] = {};
  OwnRouteVoices own_routes;
  // The Helvix voices waiting for their group's render, and their indices, made once for the chunk's
  // grid steps (the jobs' member defaults cleared them at every step; a step writes what it reads).
  HelvixVoiceJob waiting[2][kHelvixGroup];
  std::size_t waiting_index[2][kHelvixGroup] = {};

  // The 16-frame grid, counted by the matrix across chunks and blocks.
  for (std::size_t i = 0; i < n;) {
    const std::size_t phase = static_cast<std::size_t>(m.sample_counter % kModGrid);
    const std::size_t len = std::min(kModGrid - phase, n - i);
    if (pattern[0] || pattern[1]) pattern_step(state, snap, alloc, transport, pattern, i, len);
    if (phase == 0)
      modulation_step(state, snap, alloc, transport, i, helvix, rate, i + kModGrid <= n, own_routes);
    // Helvix voices of a part render in groups (their filters side by side); each part's channels still
    // take its voices in order, so the sums are those of one voice after the other.
    std::size_t waiting_count[2] = {0, 0};
    auto render_waiting = [&](std::size_t p) noexcept {
      const std::size_t count = waiting_count[p];
      if (count == 0) return;
      const PartGains g = racked[p] ? PartGains{1.0f, 1.0f} : gains[p];
      double group_peaks[kHelvixGroup];
      render_voices_helvix_group(std::span<const HelvixVoiceJob>(waiting[p], count), helvix.drive[p], g, ch[2 * p],
                                 ch[2 * p + 1], i, i + len, group_peaks, *state.run_scratch, phase);
      for (std::size_t k = 0; k < count; ++k)
        peaks[waiting_index[p][k]] = std::max(peaks[waiting_index[p][k]], group_peaks[k]);
      waiting_count[p] = 0;
    };
    // The voices of their own oscillators of a part render together after the loop (their filters
    // side by side), each part's channels taking its voices in order.
    OwnVoiceJob own[2][kMaxVoices];
    std::size_t own_index[2][kMaxVoices];
    std::size_t own_count[2] = {0, 0};
    for (std::size_t v = 0; v < state.voice_count; ++v) {
      Vesk58Voice& voice = state.voices[v];
      const std::size_t p = voice.part > 1 ? 1 : voice.part;
      const PartSettings& s = voice.has_own_settings ? voice.own_settings : snap.parts[p];
      const PartDerived& d = voice.has_own_derived ? voice.own_derived : derived[p];
      // With the Helvix amp envelope chosen, the voice follows its modulation record's ramp.
      const float* ramp = (s.aenv_curve && !s.amp_mode)
                              ? (voice.has_mod ? voice.mod.voice.amp_ramp.data() : kZeroRamp.data())
                              : nullptr;
      if (ramp == nullptr) voice.osc.has_ext_amp = false;
      if (helvix.on[p]) {
        const HelvixPartSettings& hs = voice.has_helvix_settings ? voice.helvix_settings : helvix.part[p];
        // The note, not the gliding pitch: a sample engine picks its zone from it.
        HelvixPart& hp = vesk58_helvix_side(state, voice, v, hs, voice.note);
        waiting[p][waiting_count[p]] = HelvixVoiceJob{&voice, &hp, &s, &d, &hs, ramp};
        waiting_index[p][waiting_count[p]++] = v;
        if (waiting_count[p] == kHelvixGroup) render_waiting(p);
        continue;
      }
      own[p][own_count[p]] = OwnVoiceJob{&voice, &s, &d, ramp};
      own_index[p][own_count[p]++] = v;
    }
    for (std::size_t p = 0; p < 2; ++p) render_waiting(p);
    for (std::size_t p = 0; p < 2; ++p) {
      const std::size_t count = own_count[p];
      if (count == 0) continue;
      const PartGains g = racked[p] ? PartGains{1.0f, 1.0f} : gains[p];
      double own_peaks[kMaxVoices];
      render_voice_jobs_own({own[p], count}, g, ch[2 * p], ch[2 * p + 1], i, i + len, phase, own_peaks,
                            *state.run_scratch);
      for (std::size_t k = 0; k < count; ++k) peaks[own_index[p][k]] = std::max(peaks[own_index[p][k]], own_peaks[k]);
    }
    m.sample_counter += len;
    i += len;
  }

  // Epilogue.
  for (std::size_t v = 0; v < state.voice_count; ++v) state.voices[v].peak = peaks[v];
  std::copy(m.mod->output.values.begin(), m.mod->output.values.end(), m.modulated.begin());
  if (racks) {
    const helvix::BlockValues block{m.base, m.modulated};
    const helvix::UnitContext ctx = vesk58_rack_context(state, m.base);
    for (int p = 0; p < 2; ++p) {
      if (!racked[p]) continue;
      vesk58_racks_prepare(*state.racks, block);
      float* l = ch[2 * p];
      float* r = ch[2 * p + 1];
      state.racks->racks->process(static_cast<std::uint8_t>(p), block, ctx, std::span<float>(l, n),
                                  std::span<float>(r, n));
      for (std::size_t k = 0; k < n; ++k) {
        l[k] *= gains[p].left;
        r[k] *= gains[p].right;
      }
    }
  }
  OutputContext out;
  out.a_lay_send = static_cast<float>(panel.part(0, PartKey::lay_send, values));
  out.b_lay_send = static_cast<float>(panel.part(1, PartKey::lay_send, values));
  out.base = m.base;
  out.modulated = m.modulated;
  out.tone_tilt_db = static_cast<float>(alloc.qc_tone * 6.0);
  out.aux_on = racks && rack_has_units(panel, values, 2) && (out.a_lay_send > 0.0f || out.b_lay_send > 0.0f);
  out.master_on = (racks && rack_has_units(panel, values, 3)) ? 1 : 0;
  vesk58_output_stage(state, snap, parts.channels(), n, out, left, right);
  if (state.voice_count == 0 && !pattern[0] && !pattern[1]) {
    remember_silence(state, values, snap, racked, gains, out);
  } else {
    state.sleep.valid = false;
  }
}

void vesk58_remember_light_silence(Vesk58State& state, PanelValues values, const ControlsSnapshot& snap) noexcept {
  SleepMemo& memo = state.sleep;
  if (!remember_values(memo, values, snap)) return;
  memo.light = true;
  memo.racks = false;
  memo.racked[0] = memo.racked[1] = false;
  memo.aux_on = false;
  memo.master_on = 2;
  memo.a_lay_send = memo.b_lay_send = memo.tone_tilt_db = 0.0f;
  memo.valid = true;
}

bool vesk58_pass_silence(Vesk58State& state, PanelValues values, std::size_t n, float* left, float* right) noexcept {
  SleepMemo& memo = state.sleep;
  if (!memo.valid) return false;
  // Passing over needs the last block's values, bit for bit, and no voice.
  memo.valid = n > 0 && state.voice_count == 0 && values.size() == memo.count &&
               std::memcmp(values.data(), memo.values.data(), values.size() * sizeof(double)) == 0;
  if (!memo.valid) return false;
  if (memo.light) {
    // The light path with nothing sounding: the output stage has only its clocks to move on.
    vesk58_mod_drop(state);
    vesk58_light_clock(state, n);
    const PartBuffers parts = vesk58_clear_parts(state, n);
    OutputContext silent;
    silent.parts_silent = true;
    vesk58_output_stage(state, memo.snap, parts.channels(), n, silent, left, right);
    ++memo.passes;
    return true;
  }
  // The full path also needs a matrix whose evaluation keeps nothing from line to line.
  memo.valid = state.has_mod_matrix && state.mod_matrix != nullptr;
  if (!memo.valid) return false;
  Vesk58ModMatrix& m = *state.mod_matrix;
  // A routing handed over changes the plan: that chunk renders in full.
  memo.valid = !mod_matrix_take(m) && evaluation_is_memoryless(*m.mod);
  if (!memo.valid) return false;
  const helvix::BlockValues block{m.base, m.modulated};
  const std::uint8_t racks = memo.racks ? sleeping_racks(memo) : 0;
  if (racks != 0) {
    vesk58_racks_prepare(*state.racks, block);
    memo.valid = state.racks->racks->sleeps_through_silence(racks, block);
    if (!memo.valid) return false;
  }

  OutputContext out;
  out.parts_silent = true;
  out.racks_asleep = true;
  out.a_lay_send = memo.a_lay_send;
  out.b_lay_send = memo.b_lay_send;
  out.base = m.base;
  out.modulated = m.modulated;
  out.tone_tilt_db = memo.tone_tilt_db;
  out.aux_on = memo.aux_on;
  out.master_on = memo.master_on;
  const std::size_t chunk = memo.racks ? kRackChunkFrames : n;
  for (std::size_t done = 0; done < n;) {
    const std::size_t k = std::min(chunk, n - done);
    // Of the grid lines in these frames only the last one's evaluation stays.
    const std::uint64_t end = m.sample_counter + k - 1;
    const std::uint64_t line = end - end % kModGrid;
    if (line >= m.sample_counter) {
      float lanes[2] = {0.0f, 0.0f};
      if (state.racks_ready)
        for (int p = 0; p < 2; ++p) lanes[p] = helvix::pattern_mod_output(*state.racks->players[p]);
      const auto at = static_cast<std::size_t>(line - m.sample_counter);
      helvix::mod_eval_block(*m.mod, line, mod_input(state, read_transport(state, done), at, m, lanes[0], lanes[1]));
    }
    m.sample_counter += k;
    const PartBuffers silent_parts = vesk58_clear_parts(state, k);
    const auto parts = static_cast<std::uint8_t>(racks & 3u);
    if (parts != 0) state.racks->racks->pass_silence(parts, block, k);
    vesk58_output_stage(state, memo.snap, silent_parts.channels(), k, out, left + done, right + done);
    done += k;
  }
  ++memo.passes;
  return true;
}

}  // namespace vesk::engine::vesk58
