/*
 * Resolves the known control keys once against a design's table, then answers reads by enum
 * instead of by text. Values pass through the control's taper and then any ageing correction, and
 * small helpers turn them into voice count, glide and mode decisions.
 */
#include "engine/generic/generic_controls.h"

#include <cmath>

#include "engine/dsp/control_laws.h"
#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

namespace {

// Indexed by the numeric value of GenericKey, so the order must match that enum; an entry out of
// place would bind a key to another control.
constexpr std::string_view kKeys[kGenericKeyCount] = {
    "tuning", "pitch_bend", "octave", "waveform_position", "width", "cutoff", "resonance", "volume", "env_mod",
    "accent", "filter_mode",
    "lfo_rate", "lfo_depth", "lfo_delay", "lfo_destination",
    "attack", "decay", "sustain", "release", "gate_pulse_width",
    "envelope2_attack", "envelope2_decay", "envelope2_sustain", "envelope2_release",
    "filter_attack", "filter_decay", "filter_sustain", "filter_release",
    "glide", "porta", "glide_legato", "voices", "solo", "articulator_mode", "voice_mode", "hold", "legato",
    "tempo", "steps_per_measure", "reference_pitch",
    "seq_tempo", "seq_click", "seq_play", "seq_rec", "seq_dub", "seq_loop", "seq_track", "seq_return", "seq_undo",
    "seq_merge", "seq_run",
    "rec", "loop", "shift", "clear", "undo",
};

// The LFO destination of a position name.
std::uint8_t destination_of(std::string_view name) noexcept {
  // Tested first, so a name holding both "off" and "filter" gives 0. Matching is case-sensitive,
  // and any other name, even an empty one, gives 2.
  if (name.find("off") != std::string_view::npos) return 0;
  if (name.find("vcf") != std::string_view::npos || name.find("filter") != std::string_view::npos) return 1;
  return 2;
}

}  // namespace

std::string_view generic_key_text(GenericKey k) noexcept { return kKeys[static_cast<std::size_t>(k)]; }

GenericDesign::GenericDesign(const ControlTable& table, GenericTags tags,
                             FunctionRef<std::uint8_t(std::string_view)> taper_of)
    : tags_(tags) {
  for (std::size_t i = 0; i < kGenericKeyCount; ++i) {
    index_[i] = table.index_of(kKeys[i]);
    present_[i] = index_[i] != table.no_control();
    // The taper is asked for only when the control exists.
    taper_[i] = present_[i] ? taper_of(kKeys[i]) : static_cast<std::uint8_t>(kTaperNone);
  }
  // The position names of "lfo_destination" live in its note: "positions a, b, c; ...".
  if (const ControlSpec* spec = table.find("lfo_destination")) {
    const std::string_view note = spec->note;
    const std::size_t at = note.find("positions ");
    std::string_view rest;
    if (at != std::string_view::npos) {
      // Skips the 10 characters of "positions ", then cuts at a second such word or at a
      // semicolon. "positions off, vcf, pitch; x" leaves three names, which become 0, 1 and 2.
      rest = note.substr(at + 10);
      rest = rest.substr(0, rest.find("positions "));
      rest = rest.substr(0, rest.find(';'));
    }
    // Without "positions " there is one empty name.
    for (;;) {
      const std::size_t comma = rest.find(", ");
      lfo_destinations_.push_back(destination_of(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 2);
    }
  }
}

std::uint8_t GenericDesign::lfo_destination_at(std::uint64_t index) const noexcept {
  // An index past the listed names gets the same destination as an unrecognised name.
  return index < lfo_destinations_.size() ? lfo_destinations_[index] : 2;
}

// The result points into the trims map, so it holds only while that entry stays there; null means
// no correction.
const ControlCorrection* GenericDesign::correction(const VoiceAgeing& ageing, GenericKey k) noexcept {
  if (ageing.trims == nullptr || ageing.trims->empty()) return nullptr;
  const auto it = ageing.trims->find(generic_key_text(k));
  return it == ageing.trims->end() ? nullptr : &it->second;
}

double GenericReads::tapered(GenericKey k) const noexcept { return apply_control_taper(design_->taper(k), value(k)); }

// The correction acts on the tapered value, so the order of the two steps matters.
double GenericReads::aged(GenericKey k) const noexcept {
  const double v = tapered(k);
  const ControlCorrection* c = GenericDesign::correction(*ageing_, k);
  return c == nullptr ? v : apply_correction(*c, v);
}

// Solo wins over the voices control, and a count that rounds to 0 is raised to 1, so there is at
// least one voice.
std::uint64_t generic_voice_count(const GenericReads& r) noexcept {
  if (!r.has(GenericKey::Voices)) return 1;
  if (r.has(GenericKey::Solo) && r.value(GenericKey::Solo) >= 0.5) return 1;
  const std::uint64_t n = dsp::round_count(r.value(GenericKey::Voices));
  return n < 1 ? 1 : n;
}

// With the control present and on, the answer depends on the previous key being held; otherwise it
// is true.
bool generic_glide_legato(const GenericReads& r, bool previous_held) noexcept {
  if (!r.has(GenericKey::GlideLegato)) return true;
  return r.value(GenericKey::GlideLegato) >= 0.5 ? previous_held : true;
}

// True only when the control exists and its value rounds to position 0.
bool generic_articulator_mode(const GenericReads& r) noexcept {
  if (!r.has(GenericKey::ArticulatorMode)) return false;
  return dsp::round_count(r.value(GenericKey::ArticulatorMode)) == 0;
}

bool generic_voice_mode(const GenericReads& r) noexcept {
  // The tag is tested first, so other designs get false without the control being read.
  return r.design().tags().morvah && dsp::round_count(r.value(GenericKey::VoiceMode)) >= 2;
}

}  // namespace vesk::engine
