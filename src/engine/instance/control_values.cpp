/*
 * Builds the effective value of every control from the stored panel state and answers the
 * questions voices ask about an instance. Snapshots are layered: stored values, then vintage
 * trims, then the caller's overrides, then the kits' own pass, with each later layer replacing
 * what came before. Most readers take such a snapshot, so a call can see its overrides, while
 * voice_mode and note_to_hz build a fresh one without overrides where they need control values.
 */
#include "engine/instance/control_values.h"

#include <algorithm>
#include <cmath>

#include "base/scalar_math.h"
#include "engine/controls/sampler_sounds.h"
#include "engine/dsp/dsp_math.h"
#include "engine/generic/envelope.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/ir_instance.h"
#include "engine/instance/kit_voice_controls.h"

namespace vesk::engine {
namespace {

bool has_control(const IrInstance& i, std::string_view key) { return i.controls.find(key) != nullptr; }
double value_of(const IrInstance& i, std::string_view key, const ControlSnapshot& s) {
  return control_value(i.controls, key, s);
}

}  // namespace

ControlSnapshot control_values(const IrInstance& instance) {
  const StateSnapshot& state = instance.store.store.state();
  ControlSnapshot snap;
  for (const auto& [key, value] : state.controls) snap.insert_or_assign(key, value);
  if (state.vintage)
    for (const auto& [key, trim] : state.vintage->trims) {
      // A trim for a control the instance lacks is skipped, so trims never add unknown keys.
      const ControlSpec* c = instance.controls.find(key);
      if (!c) continue;
      const auto it = snap.find(key);
      // A control with no stored value is trimmed from its default.
      double v = it != snap.end() ? it->second : c->default_value;
      const double span = c->max - c->min;
      if (std::isfinite(v) && span > 0.0) {
        // The trim works on the position within the range, not on the value. With a range of 0 to
        // 10, value 5, scale 1.1 and offset 0.02, the position goes from 0.5 to 0.57 and the value
        // becomes 5.7. Both clamps keep the result inside the range.
        double p = std::clamp((v - c->min) / span, 0.0, 1.0);
        p = std::clamp(p * trim.scale + trim.offset, 0.0, 1.0);
        v = c->min + span * p;
      }
      // With an empty range or a non-finite value there is no position to trim, and the value is
      // stored unchanged.
      snap.insert_or_assign(key, v);
    }
  return snap;
}

ControlSnapshot control_values_with(const IrInstance& instance, const ControlSnapshot& overrides) {
  ControlSnapshot snap = control_values(instance);
  // Overrides go in after the trims, so they hold exactly as given.
  for (const auto& [key, value] : overrides) snap.insert_or_assign(key, value);
  return snap;
}

ControlSnapshot control_values_settled(const IrInstance& instance, const ControlSnapshot& overrides) {
  // The Merrant and Gaskel kits replace four controls by their selected part's; every other design's
  // snapshot stays as it is.
  ControlSnapshot snap = control_values_with(instance, overrides);
  kit_voice_settle(instance, snap);
  return snap;
}

void publish_control_values(const IrInstance& instance, PublishedControls& published) {
  // The values must be assigned before publish is called, as that call releases them to the
  // reader.
  published.assign(control_values(instance));
  published.publish();
}

std::uint64_t voice_count(const IrInstance& i, const ControlSnapshot& s) {
  if (!has_control(i, "voices")) return 1;
  // Solo wins over the voices control, whatever number that holds.
  if (has_control(i, "solo") && value_of(i, "solo", s) >= 0.5) return 1;
  return std::max<std::uint64_t>(dsp::round_count(value_of(i, "voices", s)), 1);
}

bool glide_legato(const IrInstance& i, bool previous_held, const ControlSnapshot& s) {
  if (!has_control(i, "glide_legato")) return true;
  // Switched off, it gives true just as a missing control does; previous_held counts only while it
  // is on.
  return value_of(i, "glide_legato", s) >= 0.5 ? previous_held : true;
}

bool articulator_mode(const IrInstance& i, const ControlSnapshot& s) {
  if (!has_control(i, "articulator_mode")) return false;
  return dsp::round_count(value_of(i, "articulator_mode", s)) == 0;
}

bool voice_mode(const IrInstance& i) {
  if (!is_morvah(i)) return false;
  return dsp::round_count(value_of(i, "voice_mode", control_values(i))) >= 2;
}

bool is_modular_design(const IrInstance& i) {
  return i.design_modules && i.design_modules->kind == "modular" && !i.design_modules->modules.empty();
}

Envelope read_adsr(const IrInstance& i, const ControlSnapshot& s, double k, double sr) {
  Envelope e;
  const double decay = value_of(i, "decay", s);
  // Without an attack control the gate pulse width stands in, divided by 1000 to give seconds: 5
  // becomes 0.005.
  const double attack = has_control(i, "attack") ? value_of(i, "attack", s) : value_of(i, "gate_pulse_width", s) / 1000.0;
  const double kd = k * decay;
  // Dividing by ln 10 gives the time constant of an exponential that falls to a tenth in kd
  // seconds: 1 s at 48000 Hz is about 20846 samples. A zero, negative or non-finite time gives 0.
  e.decay_tau = kd > 0.0 && std::isfinite(kd) ? sr * kd / std::log(10.0) : 0.0;
  if (has_control(i, "sustain")) {
    const double v = value_of(i, "sustain", s);
    e.sustain = finite_unit(v);
  }
  if (has_control(i, "release")) {
    // Set whenever the control exists, even if its time gives a release_tau of 0, so the two cases
    // stay distinct.
    e.release_set = 1;
    const double r = value_of(i, "release", s);
    e.release_tau = r > 0.0 && std::isfinite(r) ? sr * r / std::log(10.0) : 0.0;
  }
  e.attack_samples = attack > 0.0 && std::isfinite(attack) ? dsp::round_count(sr * attack) : 0;
  return e;
}

double reference_pitch(const IrInstance& i) {
  if (is_gorrin(i)) return 69.0;
  if (is_orlem(i)) return 45.0;
  // The control's default clamped to its range (a panel change does not move it); a reference that
  // is no positive finite frequency would give no note, so it stands at A4.
  const ControlSpec* c = i.controls.find("reference_pitch");
  // std::clamp needs its lower bound first, hence the min and max in case the range is stored
  // reversed. A missing control gives 0 and falls through to 69 below.
  const double r = c ? std::clamp(c->default_value, std::min(c->min, c->max), std::max(c->min, c->max)) : 0.0;
  if (!(r > 0.0) || !std::isfinite(r)) return 69.0;
  // Twelve semitones per octave around A4: 220 Hz gives 69 - 12 = 57.
  const double note = 69.0 + 12.0 * std::log2(r / 440.0);
  return std::isfinite(note) ? note : 69.0;
}

double note_to_hz(const IrInstance& i, double note) {
  // This uses the control's present value, unlike reference_pitch, which does not read the panel.
  // Note 69 sounds at that value and note 81 at twice it.
  if (is_gorrin(i)) return value_of(i, "reference_pitch", control_values(i)) * std::exp2((note - 69.0) / 12.0);
  if (is_hestel(i)) {
    // The sampler tunes by the sound the note plays: its pitch, moved by the note and its own tuning.
    const ControlSnapshot s = control_values(i);
    const SamplerNote n = sampler_note_sound(note, value_of(i, "voice", s));
    const SamplerSound& sound = sampler_sounds()[n.sound];
    // The offset and the sound's own "_pitch" control add up in semitones, so a sum of 12 doubles
    // base_hz.
    return sound.base_hz * std::exp2((n.offset + value_of(i, std::string(sound.id) + "_pitch", s)) / 12.0);
  }
  return dsp::note_to_hz(note);
}

std::string_view envelope_control_name(const IrInstance& i, std::string_view stage) {
  // The first matching link decides. A source that starts with "envelope" but is not exactly
  // "envelope2" is reported as "envelope".
  for (const StageLink& l : i.plan.links)
    if (l.kind == "control" && l.to == stage && l.from.starts_with("envelope"))
      return l.from == "envelope2" ? "envelope2" : "envelope";
  return "envelope";
}

std::optional<std::string> oscillator_absence_note(std::span<const ModelTag> tags) {
  if (has_tag(tags, "oscillator")) return std::nullopt;
  std::string note;
  for (const ModelTag& t : tags)
    if (t.name == "oscillator") {
      note = t.note;
      break;
    }
  return "the design has no oscillator block, so there is no source and the render is silent (" + note + ")";
}

bool names_contain_prefix(std::span<const std::string> names, std::string_view prefix) {
  // Folding the prefix once up front saves repeating it for each name. An empty folded prefix
  // matches any name, but an empty list still gives false.
  const std::string p = fold_name(prefix);
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return fold_name(n).starts_with(p); });
}

}  // namespace vesk::engine
