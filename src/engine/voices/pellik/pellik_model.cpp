// The Pellik: three bands (low, mid, high), each a pulse at a pitch in hertz blended with coloured
// noise under a decay, struck by a three-note map and by the engine's stored sequence on the host's
// sixteenths.
#include "engine/voices/pellik/pellik_model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/dsp/band_part.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/kits/kit_model.h"

namespace vesk::engine {
namespace {

// The band tone over the part's own state: phase and the two low-pass memories in its first places.
double band(SoundingPart& p, const PartParams& q, double t) noexcept {
  BandPartState s{p.synth[0], p.synth[1], p.synth[2], p.base_pitch, p.pitch_ratio, p.rate, p.seed};
  const double out = engine_band_part_tone(s, BandPartValues{q.decay, q.sixth, q.seventh, q.eighth}, t);
  p.synth[0] = s.phase;
  p.synth[1] = s.tone_lp;
  p.synth[2] = s.noise_lp;
  p.seed = s.noise;
  return out;
}

constexpr PartSynth kSynths[] = {band, band, band};

struct PellikSlot final : KitSlot {
  ControlIndex out_level, osc_tune, osc_width, noise_mix, noise_colour;
};

PellikSlot& slot(Engine& e) noexcept { return model_slot<PellikSlot>(e); }

constexpr SlotControl<PellikSlot> kControls[] = {
    {&PellikSlot::out_level, "out_level"}, {&PellikSlot::osc_tune, "osc_tune"},
    {&PellikSlot::osc_width, "osc_width"}, {&PellikSlot::noise_mix, "noise_mix"},
    {&PellikSlot::noise_colour, "noise_colour"}};

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  return make_kit_slot<PellikSlot>(e, pellik_parts(), kSynths, kControls);
}

PartParams part_params(const PellikSlot& s, const double* v, std::size_t part, double velocity) noexcept {
  const DrumPart& row = pellik_parts()[part];
  // "osc_tune" at 240 leaves the pitch controls' hertz as they are.
  const double f =
      std::clamp(std::clamp(v[s.osc_tune.value] / 240.0, 0.05, 20.0) * v[s.keys[part].pitch.value], 1.0, 20000.0);
  PartParams p;
  p.level = row.level;
  p.tune = 12.0 * std::log2(f / row.base_pitch);
  p.decay = std::fmax(v[s.keys[part].decay.value], 0.005);
  p.velocity = std::clamp(velocity, 0.0, 1.0);
  p.sixth = std::clamp(v[s.noise_mix.value], 0.0, 1.0);
  p.seventh = std::clamp(v[s.noise_colour.value], 0.0, 1.0);
  p.eighth = std::clamp(v[s.osc_width.value], 0.02, 0.98);
  return p;
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  PellikSlot& s = slot(e);
  kit_strike_note(s, note, false, rate, [&](std::size_t part) { return part_params(s, kit_values(e), part, 1.0); });
}

void render(Engine& e, const StereoBlock& b) noexcept {
  PellikSlot& s = slot(e);
  const double* v = kit_values(e);
  const KitTransport t = kit_host_transport(e, b);
  const std::span<const StoredStep> steps = played_sequence(e);
  // Each sixteenth of the transport strikes once, in the block its time falls in.
  if (t.playing && t.end > t.start && !steps.empty())
    kit_each_step_once(t, b.left.size(), sixteenth_beat,
                       [&](std::int64_t c, std::uint32_t frame) {
                         if (const std::optional<std::size_t> part =
                                 kit_note_part(pellik_parts(), steps[step_mod(c, steps.size())].note, false))
                           s.events.add(frame, static_cast<std::uint32_t>(*part));
                       });
  const KitMix mix{0, std::clamp(v[s.out_level.value], 0.0, 2.0)};
  kit_render_block(e, s, b, [&](const KitEvent& ev) { return part_params(s, v, ev.part, 1.0); }, mix);
}

}  // namespace

const VoiceModel& pellik_voice_model() {
  static const VoiceModel row = kit_row("pellik", is_pellik, make_slot, note_on, render);
  return row;
}

}  // namespace vesk::engine
