/*
 * Turns a design's modules and cords into a fixed layout, then plays voices from it one sample at
 * a time. Layout building does the text matching, sorting module types, control names and port
 * names into small slot numbers, so rendering works with indices alone. A cord becomes a signal
 * index stored in the receiving module's input slot, and modules pass signals through their out
 * values. A voice has to be started with a layout before it is rendered with it, since the start
 * records whether there is a keyboard. Each render leaves the block's peak in the voice, which
 * later decides whether a released voice is dropped.
 */
#include "engine/modular/modular_voice.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

namespace {

// Drops everything but ASCII letters and digits, so "V/Oct" becomes "voct" and spelling variants
// of a name compare alike.
std::string folded(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// Matches substrings, not whole words, so wherever calls are chained the order of the tests
// decides names that contain several of the words.
bool contains_any(const std::string& s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.find(w) != std::string::npos; });
}

// Parameter slot of a control's parameter name for a module kind, or -1.
int param_slot(ModuleKind kind, const std::string& p) {
  switch (kind) {
    case ModuleKind::Oscillator:
      if (contains_any(p, {"wave", "shape"})) return 0;
      if (contains_any(p, {"octave", "range"})) return 2;
      if (contains_any(p, {"tune", "pitch", "freq", "coarse"})) return 1;
      if (contains_any(p, {"level", "gain", "volume"})) return 3;
      return -1;
    case ModuleKind::Filter:
      if (contains_any(p, {"cutoff", "freq"})) return 0;
      // Must stay after the cutoff test: "frequency" contains a "q" and would otherwise be taken
      // for resonance.
      if (contains_any(p, {"res", "emphasis", "q"})) return 1;
      if (contains_any(p, {"mode", "type"})) return 2;
      return -1;
    case ModuleKind::Envelope:
      if (contains_any(p, {"attack"})) return 0;
      if (contains_any(p, {"decay"})) return 1;
      if (contains_any(p, {"sustain"})) return 2;
      if (contains_any(p, {"release"})) return 3;
      return -1;
    case ModuleKind::Lfo:
      if (contains_any(p, {"rate", "speed", "freq"})) return 0;
      if (contains_any(p, {"depth", "amount", "level"})) return 1;
      return -1;
    case ModuleKind::Amplifier:
    case ModuleKind::Output:
      if (contains_any(p, {"level", "gain", "volume", "amount"})) return 0;
      return -1;
    default:
      return -1;
  }
}

// Input slot of an input jack's port name: 0 audio, 1 pitch CV, 2 gate, 3 modulation.
int input_slot(const std::string& port) {
  // Gate words are tested first, so "keygate" is a gate although it also contains "key". A name
  // that matches nothing is treated as audio.
  if (contains_any(port, {"gate", "trig"})) return 2;
  if (contains_any(port, {"cv", "pitch", "voct", "key", "fm"})) return 1;
  if (contains_any(port, {"mod", "cutoff", "env", "control"})) return 3;
  return 0;
}

// Port 1 carries the gate of keyboards and sequencers; any other name reads port 0, the main
// signal.
int output_port(const std::string& port) { return contains_any(port, {"gate", "trig"}) ? 1 : 0; }

// The fallback applies when the design has no control for the slot. The values array must cover
// every dense index the layout holds.
double param(const ModuleLayout& m, const double* values, int slot, double otherwise) {
  return m.has_param[slot] ? values[m.params[slot].value] : otherwise;
}

// Undoes the packing of module × 2 + port: signal 7 is port 1 of module 3. A source later in the
// order still holds the previous sample.
double input(const ModularVoice& v, const ModuleLayout& m, int slot, double otherwise) {
  const std::int16_t s = m.input[slot];
  return s < 0 ? otherwise : v.modules[s / 2].out[s % 2];
}

}  // namespace

// The first match wins, so the order is part of the result: "LFO oscillator" is an LFO and "VCA
// envelope" an amplifier.
ModuleKind module_kind_of(std::string_view type) noexcept {
  std::string t;
  for (char c : type) t.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (contains_any(t, {"keyboard", "kbd", "keys"})) return ModuleKind::Keyboard;
  if (contains_any(t, {"seq"})) return ModuleKind::Sequencer;
  if (contains_any(t, {"lfo"})) return ModuleKind::Lfo;
  if (contains_any(t, {"vco", "osc"})) return ModuleKind::Oscillator;
  if (contains_any(t, {"vcf", "filter"})) return ModuleKind::Filter;
  if (contains_any(t, {"vca", "amp"})) return ModuleKind::Amplifier;
  if (contains_any(t, {"env", "adsr", "contour", "eg"})) return ModuleKind::Envelope;
  if (contains_any(t, {"out", "mixer"})) return ModuleKind::Output;
  return ModuleKind::Other;
}

ModularLayout modular_layout(const DesignModules& design, const ControlTable& table,
                             std::span<const std::pair<std::string, std::string>> state_cords,
                             std::vector<std::string>* problems) {
  ModularLayout layout;
  // Modules past the limit are left out, and their jacks with them, so cords to those jacks are
  // reported as problems.
  layout.count = std::min(design.modules.size(), kMaxModules);
  for (std::size_t i = 0; i < layout.count; ++i) {
    const DesignModule& dm = design.modules[i];
    ModuleLayout& m = layout.modules[i];
    m.kind = module_kind_of(dm.type.empty() ? dm.id : dm.type);
    // A type text that says nothing gives the id a second chance.
    if (m.kind == ModuleKind::Other) m.kind = module_kind_of(dm.id);
    // The default of 0 would mean port 0 of the first module, so the slots must be marked empty
    // before any cords are joined.
    m.input.fill(-1);
    for (const DesignControl& c : dm.controls) {
      const std::string p = folded(c.param.empty() ? c.key : c.param);
      const ControlIndex idx = table.index_of(c.key);
      if (idx == table.no_control()) continue;
      // Steps are filled in the order the controls are listed, whatever numbers their names carry;
      // those past the eighth are ignored.
      if (m.kind == ModuleKind::Sequencer && p.find("step") != std::string::npos) {
        if (m.step_count < kSequencerSteps) m.steps[m.step_count++] = idx;
        continue;
      }
      const int slot = param_slot(m.kind, p);
      // The first control to claim a slot keeps it: if an oscillator lists "tune" and then
      // "coarse", both mean slot 1 and the second is ignored.
      if (slot >= 0 && !m.has_param[slot]) {
        m.params[slot] = idx;
        m.has_param[slot] = true;
      }
    }
  }
  // Joins: the document's cords, then the state's.
  for (const Cord& c : design.cords) layout.cords.emplace_back(c.from, c.to);
  // Appended last so that a state cord replaces a document cord into the same input slot.
  for (const auto& c : state_cords) layout.cords.push_back(c);
  // Returns the first jack with the key. The pointer refers into the design and is used only
  // during this call.
  auto find_jack = [&](const std::string& key) -> std::pair<int, const DesignJack*> {
    for (std::size_t i = 0; i < layout.count; ++i)
      for (const DesignJack& j : design.modules[i].jacks)
        if (j.key == key) return {static_cast<int>(i), &j};
    return {-1, nullptr};
  };
  for (const auto& [from, to] : layout.cords) {
    const auto [fm, fj] = find_jack(from);
    const auto [tm, tj] = find_jack(to);
    std::string problem;
    // The null checks come first because the later tests read the jacks' directions. One problem
    // is reported per cord.
    if (fj == nullptr) problem = "the cord from " + from + " to " + to + " starts at a jack the design does not have";
    else if (tj == nullptr) problem = "the cord from " + from + " to " + to + " ends at a jack the design does not have";
    else if (fj->dir != "out") problem = "the cord from " + from + " to " + to + " starts at a jack that is not an output";
    else if (tj->dir == "out") problem = "the cord from " + from + " to " + to + " ends at a jack that is not an input";
    // A cord that cannot be joined is skipped here but stays in the layout's cord list.
    if (!problem.empty()) {
      if (problems != nullptr) problems->push_back(std::move(problem));
      continue;
    }
    // An input slot holds one source, so a later cord replaces an earlier one and signals are not
    // mixed. The gate port of module 3 is stored as 7.
    layout.modules[tm].input[input_slot(folded(tj->port))] =
        static_cast<std::int16_t>(fm * 2 + output_port(folded(fj->port)));
  }
  return layout;
}

// Resets the whole record, so the clock fields and the free-running flag have to be set after this
// call. The key value starts at its target, so a new note begins without a glide.
void modular_voice_start(ModularVoice& v, const ModularLayout& layout, double note, double rate, bool gate) noexcept {
  v = ModularVoice{};
  v.note = note;
  v.gate = gate;
  v.sample_rate = (rate > 0.0 && std::isfinite(rate)) ? rate : 44100.0;
  v.key_target = v.key_value = (note - 60.0) / 12.0;
  v.has_keyboard = std::any_of(layout.modules.begin(), layout.modules.begin() + static_cast<std::ptrdiff_t>(layout.count),
                               [](const ModuleLayout& m) { return m.kind == ModuleKind::Keyboard; });
}

void modular_render(ModularVoice& v, const ModularLayout& layout, const double* values, std::span<float> out) noexcept {
  const double sr = v.sample_rate;
  const double glide = dsp::smoothing_coefficient(0.01, sr);
  double peak = 0.0;
  for (float& sample : out) {
    double sum = 0.0;
    // Modules run in layout order, so a cord from an earlier module carries this sample's value.
    for (std::size_t i = 0; i < layout.count; ++i) {
      const ModuleLayout& m = layout.modules[i];
      ModuleState& s = v.modules[i];
      switch (m.kind) {
        case ModuleKind::Keyboard:
          // Sent out before the glide moves it, so a value just set is heard for one sample
          // unchanged.
          s.out[0] = v.key_value;
          s.out[1] = v.gate ? 1.0 : 0.0;
          v.key_value += (v.key_target - v.key_value) * glide;
          break;
        case ModuleKind::Oscillator: {
          // A pitch cord replaces the key value instead of adding to it; modulation is then added
          // on the same octave scale.
          const double cv = input(v, m, 1, v.key_value) + input(v, m, 3, 0.0);
          // Tune counts semitones and the octave control is rounded to whole octaves. A total of 0
          // gives 261.6 Hz; a cv of 1 with a tune of 12 gives two octaves more, 1046.5 Hz.
          const double hz = 261.6255653005986 *
                            std::exp2(cv + param(m, values, 1, 0.0) / 12.0 + std::round(param(m, values, 2, 0.0)));
          s.phase += dsp::clamp_tolerant(hz, 0.0, sr * 0.25) / sr;
          if (s.phase >= 1.0) s.phase -= std::floor(s.phase);
          double x;
          // 0 is a rising saw, 1 a square, and anything else a triangle that starts at 1 and
          // reaches -1 at half phase.
          switch (dsp::round_count(param(m, values, 0, 0.0)) % 3) {
            case 0: x = 2.0 * s.phase - 1.0; break;
            case 1: x = s.phase < 0.5 ? 1.0 : -1.0; break;
            default: x = 4.0 * std::fabs(s.phase - 0.5) - 1.0; break;
          }
          s.out[0] = x * param(m, values, 3, 1.0);
          break;
        }
        case ModuleKind::Filter: {
          // Cutoff and modulation are added and then limited, and the 0 to 1 range is mapped
          // exponentially to 20 to 16000 Hz; 0.5 gives about 566 Hz.
          const double cut = dsp::clamp_tolerant(param(m, values, 0, 1.0) + input(v, m, 3, 0.0), 0.0, 1.0);
          s.filter.mode = dsp::round_count(param(m, values, 2, 0.0));
          s.out[0] = engine_resonance_law(s.filter, input(v, m, 0, 0.0), 20.0 * std::pow(800.0, cut),
                                          param(m, values, 1, 0.0), sr);
          break;
        }
        case ModuleKind::Envelope: {
          // A cord into the gate input takes over from the voice's own gate and counts as on from
          // 0.5.
          const bool gate = m.input[2] >= 0 ? input(v, m, 2, 0.0) >= 0.5 : v.gate;
          // The settings are read on the rising edge alone, so a control turned during a held note
          // takes effect at the next gate.
          if (gate && !s.gate_was_on) {
            s.envelope.attack_samples = attack_length_samples(param(m, values, 0, 0.01), sr);
            s.envelope.decay_tau = time_constant_samples(param(m, values, 1, 0.3), sr);
            s.envelope.sustain = dsp::clamp_tolerant(param(m, values, 2, 0.7), 0.0, 1.0);
            s.envelope.release_set = 1;
            s.envelope.release_tau = time_constant_samples(param(m, values, 3, 0.2), sr);
            s.envelope.stage = kEnvelopeAttack;
            s.envelope.counter = 0;
            // Records the level reached so far, so a new gate during the release starts its attack
            // from there.
            s.envelope.attack_start = s.envelope.level;
          } else if (!gate && s.gate_was_on) {
            envelope_release(s.envelope);
          }
          s.gate_was_on = gate;
          s.out[0] = envelope_step(s.envelope);
          break;
        }
        case ModuleKind::Amplifier: {
          // A modulation cord has priority, then a gate cord, then the voice's gate. With nothing
          // connected, the sound stops as soon as the gate goes off.
          const double control =
              m.input[3] >= 0 ? input(v, m, 3, 0.0) : (m.input[2] >= 0 ? input(v, m, 2, 0.0) : (v.gate ? 1.0 : 0.0));
          s.out[0] = input(v, m, 0, 0.0) * control * param(m, values, 0, 1.0);
          break;
        }
        case ModuleKind::Lfo:
          s.phase += param(m, values, 0, 1.0) / sr;
          if (s.phase >= 1.0) s.phase -= std::floor(s.phase);
          s.out[0] = std::sin(dsp::kTwoPi * s.phase) * param(m, values, 1, 1.0);
          break;
        case ModuleKind::Sequencer: {
          // With no step controls the position still cycles through eight steps and the gate still
          // runs, while the value output stays 0.
          const std::uint64_t count = m.step_count == 0 ? kSequencerSteps : m.step_count;
          const double pos = v.beat_position * 4.0;  // sixteenth steps
          // The test for a positive position keeps negative values out of the unsigned cast. At
          // beat 2.6, pos is 10.4, which with eight steps gives step 2; the fraction 0.4 leaves
          // the gate on.
          const std::uint64_t step = pos > 0.0 ? static_cast<std::uint64_t>(std::fmod(std::floor(pos), static_cast<double>(count))) : 0;
          s.step = step;
          s.out[0] = m.step_count == 0 ? 0.0 : values[m.steps[step].value];
          s.out[1] = v.clock_running && (pos - std::floor(pos)) < 0.5 ? 1.0 : 0.0;
          // Moved on after the outputs are set, so the first sample plays the starting position.
          if (v.clock_running) v.beat_position += v.beats_per_sample;
          break;
        }
        case ModuleKind::Output:
          sum += input(v, m, 0, 0.0) * param(m, values, 0, 1.0);
          break;
        case ModuleKind::Other:
          break;
      }
    }
    // NaN compares false with both limits, so it is tested separately and plays as silence.
    const double y = std::isnan(sum) ? 0.0 : dsp::clamp_tolerant(sum, -1.0, 1.0);
    peak = std::fmax(peak, std::fabs(y));
    sample = static_cast<float>(y);
  }
  // An empty block leaves a level of 0, which for a released voice means it can be dropped.
  v.level = peak;
}

std::optional<double> modular_key_value(const ModularVoice& v) noexcept {
  if (!v.has_keyboard) return std::nullopt;
  return v.key_value;
}

// Changes the current value but not the target, so the glide then draws it back to the note's
// pitch.
void modular_set_key_value(ModularVoice& v, double value) noexcept {
  if (v.has_keyboard) v.key_value = value;
}

// The level comes from the last render and starts at 0, so a voice whose gate is off before its
// first block is dropped unless it is free-running.
void modular_retain_voices(std::vector<ModularVoice>& voices) noexcept {
  std::erase_if(voices, [](const ModularVoice& v) { return !v.free_running && !v.gate && v.level <= 0.0001; });
}

}  // namespace vesk::engine
