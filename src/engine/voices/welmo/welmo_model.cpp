// The Welmo: six synth voices played from pads (five pad channels with their own level and decay) and
// by a pattern player (eight built-in sixteen-step patterns, or the engine's stored sequence) with
// swing while the host plays; a source switch chooses pads, pattern or both.
#include "engine/voices/welmo/welmo_model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/kits/kit_model.h"
#include "engine/voices/kits/part_signals.h"

namespace vesk::engine {
namespace {

// Bit i of a step strikes part i.
constexpr std::uint8_t kPatterns[8][16] = {
    {0x11, 0, 0x10, 0, 0x13, 0, 0x10, 0, 0x11, 0, 0x10, 0, 0x13, 0, 0x10, 0},
    {0x11, 0, 0, 0x12, 0, 0x10, 0, 0, 0x11, 0, 0, 0x12, 0, 0x10, 0, 0},
    {0x11, 0, 0x10, 0x01, 0x10, 0, 0x12, 0, 0x11, 0, 0x10, 0x01, 0x10, 0, 0x12, 0},
    {0x11, 0, 0, 0, 0x15, 0, 0, 0, 0x11, 0, 0, 0, 0x15, 0, 0, 0},
    {0x31, 0, 0, 0, 0x32, 0, 0, 0, 0x31, 0, 0, 0, 0x32, 0, 0, 0},
    {0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x04, 0, 0x08, 0, 0x14, 0},
    {0, 0x10, 0, 0x01, 0x02, 0, 0x10, 0, 0x01, 0, 0x08, 0, 0x02, 0, 0, 0x04},
    {0x13, 0, 0x14, 0, 0x13, 0, 0x14, 0, 0x13, 0, 0x14, 0, 0x13, 0, 0x3C, 0},
};

// The pad channel of each part (the ride has none).
constexpr std::string_view kPads[6] = {"kick", "snare", "tom", "clap", "hat", ""};

double bass(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = p.base_pitch * p.pitch_ratio;
  const double x = std::tanh(1.6 * part_env(t, q.decay) *
                             std::sin(dsp::kTwoPi * b * (t + (1.4 / 40.0) * (1.0 - std::exp(-40.0 * t)))));
  return s.lp(140.0 * std::pow(10.0, 2.2 * std::clamp(q.seventh, 0.0, 1.0)), x);
}

double snare(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = p.base_pitch * p.pitch_ratio, k = std::clamp(q.seventh, 0.0, 1.0);
  const double u = s.sine(b) * part_env(t, q.decay) + 0.6 * s.sine(1.78 * b) * part_env(t, 0.85 * q.decay);
  const double body = 0.6 * s.lp(420.0 * std::pow(10.0, 1.8 * k), u);
  return body + (0.5 * k + 0.3) * s.bp(1100.0 + 2200.0 * k, 1.0, s.noise()) * part_env(t, 0.6 * q.decay);
}

double tom(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = p.base_pitch * p.pitch_ratio, k = std::clamp(q.seventh, 0.0, 1.0);
  const double phase = dsp::frac(b * (t + (1.1 / 35.0) * (1.0 - std::exp(-35.0 * t))) + 0.25);
  return 0.95 * s.lp(220.0 * std::pow(10.0, 2.0 * k), part_tri(phase) * part_env(t, q.decay));
}

double clap(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double k = std::clamp(q.seventh, 0.0, 1.0);
  return 1.7 * s.bp(800.0 + 1300.0 * k, 1.4, s.noise()) * part_env(t, q.decay);
}

double hat(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p, 6);
  const double k = std::clamp(q.seventh, 0.0, 1.0);
  const double m = obrel_metallic_squares(p, p.pitch_ratio);
  const double metal = 0.75 * s.hp(3800.0 + 5200.0 * k, m * part_env(t, q.decay));
  return metal + 0.3 * part_env(t, 0.8 * q.decay) * s.hp(5200.0 + 6500.0 * k, s.noise());
}

double ride(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p, 6);
  const double k = std::clamp(q.seventh, 0.0, 1.0);
  const double m = obrel_metallic_squares(p, 1.35 * p.pitch_ratio);
  const double metal = 0.45 * s.lp(700.0 * std::pow(10.0, 2.1 * k), m * part_env(t, q.decay));
  return metal + 0.15 * s.sine(4.0 * p.base_pitch * p.pitch_ratio) * part_env(t, 0.3 * q.decay);
}

constexpr PartSynth kSynths[] = {bass, snare, tom, clap, hat, ride};

struct WelmoSlot final : KitSlot {
  std::optional<std::int64_t> last_step;  ///< the sixteenth count of the last step struck
  KitRampSeam seam;                       ///< the last pattern block, for a tempo ramp's drift
  std::optional<double> last_end;         ///< the beat the last pattern block ended at
  ControlIndex out_level, source, swing, pattern, synth_level, synth_tone;
  std::array<ControlIndex, 6> own_tone{}, own_decay{}, pad_level{}, pad_decay{};
};

WelmoSlot& slot(Engine& e) noexcept { return model_slot<WelmoSlot>(e); }

constexpr SlotControl<WelmoSlot> kControls[] = {
    {&WelmoSlot::out_level, "out_level"}, {&WelmoSlot::source, "source"},
    {&WelmoSlot::swing, "swing"},         {&WelmoSlot::pattern, "pattern"},
    {&WelmoSlot::synth_level, "synth_level"}, {&WelmoSlot::synth_tone, "synth_tone"}};

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = make_kit_slot<WelmoSlot>(e, welmo_parts(), kSynths, kControls);
  const ControlTable& t = e.instance.controls;
  for (std::size_t k = 0; k < 6; ++k) {
    const std::string id(welmo_parts()[k].id);
    s->own_tone[k] = t.index_of("synth_" + id + "_tone");
    s->own_decay[k] = t.index_of("synth_" + id + "_decay");
    s->pad_level[k] = kPads[k].empty() ? t.no_control() : t.index_of(std::string(kPads[k]) + "_level");
    s->pad_decay[k] = kPads[k].empty() ? t.no_control() : t.index_of(std::string(kPads[k]) + "_decay");
  }
  return s;
}

PartParams part_params(const WelmoSlot& s, const double* v, std::size_t part, bool pad_layer, double velocity) noexcept {
  double level = std::clamp(v[s.synth_level.value], 0.0, 1.0);
  const double own = std::fmax(v[s.own_decay[part].value], 0.005);
  double decay = own;
  if (pad_layer && !kPads[part].empty()) {
    level *= std::clamp(v[s.pad_level[part].value], 0.0, 1.0);
    decay = 1.0 / (1.0 / own + 1.0 / std::fmax(v[s.pad_decay[part].value], 0.005));  // the shorter dominates
  }
  PartParams p;
  p.level = std::clamp(level, 0.0, 1.0);
  p.decay = std::clamp(decay, 0.005, 4.0);
  p.velocity = std::clamp(velocity, 0.0, 1.0);
  p.sixth = 0.0;
  p.seventh = std::clamp((std::clamp(v[s.synth_tone.value], 0.0, 1.0) - 0.5) * 0.8 +
                             std::clamp(v[s.own_tone[part].value], 0.0, 1.0),
                         0.0, 1.0);
  return p;
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  WelmoSlot& s = slot(e);
  const double* v = kit_values(e);
  if (v[s.source.value] >= 2.5) return;
  kit_strike_note(s, note, true, rate, [&](std::size_t part) { return part_params(s, v, part, true, 1.0); });
}

// The pattern's steps of the block: odd sixteenths fall late by the swing; the count continues from
// the last step unless the host went back, or forward by more than a beat.
void pattern_events(Engine& e, WelmoSlot& s, const double* v, const KitTransport& t, std::size_t frames) noexcept {
  if (!(v[s.source.value] > 1.5 && t.playing && t.end > t.start)) {
    s.last_step.reset();
    return;
  }
  const double w = (std::clamp(v[s.swing.value], 0.5, 0.75) * 2.0 - 1.0) * 0.25;
  const auto time = [w](std::int64_t m) { return sixteenth_beat(m) + (step_mod(m, 2) == 1 ? w : 0.0); };
  const std::span<const StoredStep> stored = played_sequence(e);
  const std::size_t n = stored.empty() ? 16 : stored.size();
  const std::size_t bank = static_cast<std::size_t>(std::clamp(std::round(v[s.pattern.value]), 1.0, 8.0)) - 1;
  // A host ramping its tempo down, or giving its beat in ticks, begins a block short of where the last
  // one's span ended: a step struck in that drift was not gone back over. A start back on or before
  // the last step struck, further from that end, is a jump (a loop or locate to the step itself).
  const double drift = s.seam.drift(t, frames);
  const bool joined = s.last_end && kit_block_joins(t.start, *s.last_end, drift);
  if (s.last_step &&
      !((t.start > time(*s.last_step) - drift || joined) && t.start <= time(*s.last_step) + 1.0))
    s.last_step.reset();
  s.last_end = t.end;
  const std::int64_t first = s.last_step ? *s.last_step + 1 : kit_first_step(t.start, time);
  kit_each_step(first, t, frames, time, [&](std::int64_t m, std::uint32_t j) {
    const std::uint64_t i = step_mod(m, n);
    if (!stored.empty()) {
      if (const std::optional<std::size_t> part = kit_note_part(welmo_parts(), stored[i].note, true))
        s.events.add(j, static_cast<std::uint32_t>(*part));
    } else {
      for (std::uint32_t part = 0; part < 6; ++part)
        if ((kPatterns[bank][i] >> part & 1u) != 0) s.events.add(j, part);
    }
    s.last_step = m;
  });
}

void render(Engine& e, const StereoBlock& b) noexcept {
  WelmoSlot& s = slot(e);
  const double* v = kit_values(e);
  pattern_events(e, s, v, kit_host_transport(e, b), b.left.size());
  const KitMix mix{0, std::clamp(v[s.out_level.value], 0.0, 2.0)};
  kit_render_block(e, s, b, [&](const KitEvent& ev) { return part_params(s, v, ev.part, false, 1.0); }, mix);
}

}  // namespace

const VoiceModel& welmo_voice_model() {
  static const VoiceModel row = kit_row("welmo", is_welmo, make_slot, note_on, render);
  return row;
}

}  // namespace vesk::engine
