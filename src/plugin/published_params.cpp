/*
 * Builds the plugin's parameter list once from the document's controls, a fixed set of service
 * entries and, for a design with no modules but a sequencer stage, the step pattern entries. The
 * list is then put into manifest order, given distinct display names and numbered, so an index
 * means the same parameter in every function here. Stepped controls are published as positions
 * counted from 0, while the engine works in the control's own range; a table of minimums parallel
 * to the list converts between the two. The first call that needs the list builds it, with all its
 * allocations, and later calls only read it.
 */
#include "plugin/published_params.h"

#include <cmath>
#include <cstdlib>
#include <set>

#include "base/invariant.h"
#include "base/scalar_math.h"
#include "base/unicode.h"
#include "plugin/export_documents.h"

namespace vesk::plugin {
namespace {

// Matched whole and in capitals. Without an entry here a short word with no digit would be
// recased, "LFO" to "Lfo".
constexpr std::string_view kKeptWords[] = {"EG",  "FM",  "CV",  "FX",  "EQ",  "AM",   "RM",   "DC",   "II",  "IV", "VI",
                                           "LFO", "VCO", "VCF", "VCA", "ADS", "DCO",  "DCF",  "PWM",  "HPF", "LPF",
                                           "BPM", "ENV", "OSC", "USB", "LED", "III",  "ADSR", "MIDI", "VCO1", "VCO2"};

bool is_letter(char32_t c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x80 && vesk::is_alphabetic(c));
}

// Beyond ASCII a letter counts as upper case when lower-casing changes it, so a letter from a
// script without case counts as lower and its word is left as written.
bool is_upper_letter(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  std::string one;
  vesk::append_utf8(one, c);
  return vesk::to_lower(one) != one;
}

// Recases a word written wholly in capitals: "CUTOFF" becomes "Cutoff", and "(CUTOFF)" becomes
// "(Cutoff)" because the split falls after the first letter, not after the first character.
std::string word_display(std::string_view word) {
  std::size_t letters = 0;
  bool digit = false;
  bool lower = false;
  std::size_t first_letter_end = std::string_view::npos;
  for (std::size_t i = 0; i < word.size();) {
    const char32_t c = vesk::next_char(word, i);
    if (c >= '0' && c <= '9') digit = true;
    if (is_letter(c)) {
      if (letters == 0) first_letter_end = i;
      ++letters;
      if (!is_upper_letter(c)) lower = true;
    }
  }
  // A word without letters must be kept, since first_letter_end is then still npos and substr
  // would throw. The digit rule keeps names such as "OSC2" (three letters and a digit).
  bool keep = letters == 0 || lower || letters == 1 || (letters <= 3 && digit);
  for (std::string_view kept : kKeptWords) keep = keep || word == kept;
  if (keep) return std::string(word);
  return vesk::to_upper(word.substr(0, first_letter_end)) + vesk::to_lower(word.substr(first_letter_end));
}

// The list, and for each parameter that stands for a stepped document entry the entry's minimum
// (the engine value of published position 0; NaN for every other parameter).
std::vector<ParamSpec> build_list();

struct Built {
  std::vector<ParamSpec> list;
  std::vector<double> step_base;
};

// step_base is filled from the finished list, after reordering, so both vectors share one index.
// Neither changes afterwards, which keeps the spans and references handed out valid.
const Built& built() {
  static const Built* b = [] {
    auto* out = new Built{build_list(), {}};  // lives for the process
    for (const ParamSpec& p : out->list) {
      double base = std::nan("");
      for (const Control& c : document_controls()) {
        if (c.name != p.key) continue;
        if (control_is_stepped(c.unit, c.min, c.max)) base = c.min;
        break;
      }
      out->step_base.push_back(base);
    }
    return out;
  }();
  return *b;
}

ParamSpec service(std::string key, std::string name, double def, ParamKind kind, TextPair pair) {
  ParamSpec p;
  p.key = std::move(key);
  p.name = std::move(name);
  p.group = "service";
  p.min = 0;
  p.max = 1;
  p.default_value = def;
  p.kind = kind;
  p.to_text = pair.to_text;
  p.from_text = pair.from_text;
  return p;
}

ParamSpec pattern(std::string key, std::string name, std::string unit, double max, double def, ParamKind kind,
                  TextPair pair) {
  ParamSpec p;
  p.key = std::move(key);
  p.name = std::move(name);
  p.group = "pattern";
  p.unit = std::move(unit);
  p.min = 0;
  p.max = max;
  p.default_value = def;
  p.kind = kind;
  p.steps = static_cast<std::uint32_t>(max);
  p.au_unit = 1;
  p.to_text = pair.to_text;
  p.from_text = pair.from_text;
  return p;
}

std::vector<ParamSpec> build_list() {
  const std::vector<Control>& controls = document_controls();
  std::vector<ParamSpec> list;
  bool has_sequencer = false;
  for (const Control& c : controls) {
    has_sequencer = has_sequencer || c.stage == "sequencer";
    ParamSpec p;
    p.key = c.name;
    p.name = c.label.empty() ? c.name : display_name(c.label);
    p.group = group_of_key(c.name);
    p.unit = c.unit;
    // A range of -2 to 2 with default 0 is published as 0 to 4 with default 2 and 4 steps; the
    // minimum lost here comes back through step_base.
    if (control_is_stepped(c.unit, c.min, c.max)) {
      const double d = c.max - c.min;
      p.steps = static_cast<std::uint32_t>(d);
      p.min = 0;
      p.max = d;
      p.default_value = std::fmin(std::fmax(round_half_away(c.default_value - c.min), 0.0), d);
      const TextPair pair = plain_pair();
      p.to_text = pair.to_text;
      p.from_text = pair.from_text;
      p.au_unit = 1;
      p.kind = p.steps == 1 ? ParamKind::Toggle : ParamKind::Choice;
    } else {
      p.min = c.min;
      p.max = c.max;
      // The inner fmin and outer fmax order the two ends, so the default lands between them even
      // when a control's min is above its max.
      p.default_value = std::fmin(std::fmax(c.default_value, std::fmin(c.min, c.max)), std::fmax(c.min, c.max));
      const TextPair pair = unit_text_pair(c.unit);
      p.to_text = pair.to_text;
      p.from_text = pair.from_text;
    }
    list.push_back(std::move(p));
  }
  list.push_back(service("service.midi", "MIDI", 1, ParamKind::Toggle, service_switch_pair()));
  list.push_back(service("service.clock", "Clock", 1, ParamKind::Toggle, service_switch_pair()));
  list.push_back(service("service.trim", "Trim", 1, ParamKind::Continuous, trim_percent_pair()));
  list.push_back(service("service.release", "Release", 1, ParamKind::Toggle, service_switch_pair()));
  list.push_back(service("service.age", "Age", 0, ParamKind::Continuous, years_pair()));

  // Each step adds pitch, accent and slide in that order, and pattern_steps_from_params finds them
  // by a stride of 3. A manifest that lists step keys has to keep that layout too.
  if (design_has_no_modules() && has_sequencer) {
    for (int n = 1; n <= 16; ++n) {
      const std::string N = std::to_string(n);
      list.push_back(pattern("seq.step" + N + ".pitch", "Step " + N + " pitch", "semitones", 37, 0, ParamKind::Choice,
                             step_pitch_pair()));
      list.push_back(pattern("seq.step" + N + ".accent", "Step " + N + " accent", "", 1, 0, ParamKind::Toggle,
                             step_switch_pair()));
      list.push_back(pattern("seq.step" + N + ".slide", "Step " + N + " slide", "", 1, 0, ParamKind::Toggle,
                             step_switch_pair()));
    }
    list.push_back(pattern("seq.run", "Run", "", 2, 1, ParamKind::Choice, run_mode_pair()));
  }

  // Manifest order: listed keys move to the front in manifest order.
  const auto manifest = read_id_manifest(id_manifest_text());
  // Keys unknown to the list are passed over, and unlisted parameters follow in their old order: A
  // B C D with a manifest of C, A gives C A B D. The taken marks stop a repeated key from adding
  // the same entry twice.
  if (manifest && !manifest->keys.empty()) {
    std::vector<ParamSpec> front;
    std::vector<bool> taken(list.size(), false);
    for (const std::string& key : manifest->keys) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (!taken[i] && list[i].key == key) {
          taken[i] = true;
          front.push_back(list[i]);
          break;
        }
      }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!taken[i]) front.push_back(std::move(list[i]));
    }
    list = std::move(front);
  }

  // The first holder of a name keeps it plain, so this depends on the order settled above. A
  // second "Level" in group "env" becomes "Level (env)", and if that is taken too, its key
  // replaces the group.
  std::set<std::string> used;
  for (ParamSpec& p : list) {
    if (used.contains(p.name)) {
      std::string with_group = p.name + " (" + p.group + ")";
      p.name = used.contains(with_group) ? p.name + " (" + p.key + ")" : std::move(with_group);
    }
    used.insert(p.name);
  }
  // Ids are positions in the final order, so anything that moves a parameter also changes its id.
  for (std::size_t i = 0; i < list.size(); ++i) list[i].id = static_cast<std::uint32_t>(i);
  return list;
}

}  // namespace

// Only the span has to be whole, not the ends: 0.5 to 3.5 in "steps" qualifies. A NaN or infinite
// span does not.
bool control_is_stepped(std::string_view unit, double min, double max) noexcept {
  static constexpr std::string_view kUnits[] = {"position index", "positions", "octaves", "voices", "steps", "modes"};
  bool stepped_unit = false;
  for (std::string_view u : kUnits) stepped_unit = stepped_unit || unit == u;
  const double d = max - min;
  return stepped_unit && std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 64;
}

// Splits at every single space and puts each one back, so runs of spaces survive: "FILTER EG
// DEPTH" gives "Filter EG  Depth".
std::string display_name(std::string_view label) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = label.find(' ', start);
    out += word_display(label.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    out += ' ';
    start = space + 1;
  }
  return out;
}

// The text between the first two dots: "a.filter.cutoff" gives "filter". A key with fewer than two
// dots falls under "manual".
std::string group_of_key(std::string_view key) {
  const std::size_t first = key.find('.');
  if (first == std::string_view::npos) return "manual";
  const std::size_t second = key.find('.', first + 1);
  if (second == std::string_view::npos) return "manual";
  return std::string(key.substr(first + 1, second - first - 1));
}

std::span<const ParamSpec> published_parameters() { return built().list; }

std::optional<std::uint32_t> param_index(std::string_view key) noexcept {
  const auto list = published_parameters();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].key == key) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

// With a minimum of -2, engine value 1 becomes position 3. The result is not clamped, and an
// unknown index or a parameter that is not stepped passes x through unchanged.
double engine_to_param_value(std::uint32_t i, double x) noexcept {
  const Built& b = built();
  if (i >= b.step_base.size() || std::isnan(b.step_base[i])) return x;
  return round_half_away(x - b.step_base[i]);
}

// Rounds before adding the minimum, so a fractional minimum survives: position 2.6 over a minimum
// of 0.5 gives 3.5.
double param_to_engine_value(std::uint32_t i, double x) noexcept {
  const Built& b = built();
  if (i >= b.step_base.size() || std::isnan(b.step_base[i])) return x;
  return round_half_away(x) + b.step_base[i];
}

double engine_step_base(std::uint32_t i) noexcept {
  const Built& b = built();
  return i < b.step_base.size() ? b.step_base[i] : std::nan("");
}

// pitch_index is the index of the first step's pitch. Values past the end of the span read as 0,
// which makes a silent step, and sounding is added to, not reset, so the caller sets its starting
// count.
void pattern_steps_from_params(std::span<const double> values, std::size_t pitch_index, std::size_t first_step,
                               double base_note, std::span<engine::StoredStep> out, std::size_t& sounding) noexcept {
  const auto at = [&](std::size_t i) { return i < values.size() ? values[i] : 0.0; };
  for (std::size_t k = 0; k < out.size(); ++k) {
    const std::size_t b = pitch_index + 3 * (first_step + k);
    const double p = round_half_away(at(b));
    // Written as a negation so that NaN takes the silent branch as well.
    if (!(p >= 1)) {
      out[k] = engine::StoredStep{base_note, false, false, 0};
      continue;
    }
    // Position 13 is the base note itself, 1 is 12 below it and 37 is 24 above; larger positions
    // are held at 24.
    out[k] = engine::StoredStep{base_note + (p < 37 ? p - 13 : 24), at(b + 1) >= 0.5, at(b + 2) >= 0.5, 1};
    ++sounding;
  }
}

// The exported state holds engine values, hence the conversion; defaults are already in published
// form. A state that cannot be read leaves every parameter at its default.
std::vector<double> initial_param_values() {
  const auto list = published_parameters();
  std::vector<double> values;
  values.reserve(list.size());
  const auto state = read_exported_state(initial_state_text());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (state && state->controls.contains(list[i].key)) {
      values.push_back(engine_to_param_value(static_cast<std::uint32_t>(i), state->controls.at(list[i].key)));
    } else {
      values.push_back(list[i].default_value);
    }
  }
  return values;
}

}  // namespace vesk::plugin
