/*
 * Translates dotted text keys of parameters, modulation sources and drawn curves into typed values
 * and readable names. split_dots and parse_key_index take a key apart, the parsers classify the
 * parts, and the naming functions build on those classes and on the parameter table. A key that no
 * rule matches comes back from the naming functions as its own text. The last two functions write
 * a modulation amount in the unit of its destination.
 */
#include "helvix/sound/sound_names.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/ascii_text.h"
#include "helvix/model/command_error.h"
#include "helvix/params/param_table.h"
#include "helvix/params/value_text.h"

namespace vesk::helvix {

namespace {

// The position of a key is its source id, so inserting or moving an entry renumbers others.
// kSourceNames must keep the same order: "env.1" stands at index 2 and so reads "Mod 1".
constexpr std::array<std::string_view, kModSourceCount> kSourceKeys = {
    "a.aenv", "b.aenv", "env.1", "env.2", "env.3", "env.4", "lfo.1", "lfo.2", "lfo.3", "lfo.4", "lfo.5",
    "lfo.6", "lfo.7", "lfo.8", "rnd.1", "rnd.2", "rnd.3", "rnd.4", "cmb.1", "cmb.2", "cmb.3", "cmb.4",
    "a.pat", "b.pat", "mac.m1", "mac.m2", "mac.m3", "mac.m4", "mac.m5", "mac.m6", "mac.m7", "mac.m8",
    "xy.x", "xy.y", "perf.velocity", "perf.releasevelocity", "perf.key", "perf.modwheel",
    "perf.pitchbend", "perf.pressure", "perf.polypressure", "perf.mpepitch", "perf.mpeslide",
    "perf.mpepress", "perf.sustain", "perf.expression", "perf.breath", "perf.cca", "perf.ccb",
    "perf.ccc", "perf.ccd", "perf.voiceindex", "perf.alternate", "perf.unisonindex", "perf.noterandom"};

constexpr std::array<std::string_view, kModSourceCount> kSourceNames = {
    "Amp A", "Amp B", "Mod 1", "Mod 2", "Mod 3", "Mod 4", "LFO 1", "LFO 2", "LFO 3", "LFO 4", "LFO 5",
    "LFO 6", "LFO 7", "LFO 8", "Random 1", "Random 2", "Random 3", "Random 4", "Combiner 1",
    "Combiner 2", "Combiner 3", "Combiner 4", "Mod lane A", "Mod lane B", "Macro 1", "Macro 2",
    "Macro 3", "Macro 4", "Macro 5", "Macro 6", "Macro 7", "Macro 8", "XY X", "XY Y", "Velocity",
    "Release velocity", "Key", "Mod wheel", "Pitch bend", "Pressure", "Poly pressure", "MPE Pitch",
    "MPE Slide", "MPE Press", "Sustain", "Expression", "Breath", "CC A", "CC B", "CC C", "CC D",
    "Voice", "Alternate", "Unison", "Note random"};

// Splits at every '.' into at most four parts; more parts count as "other shape".
struct Parts {
  std::array<std::string_view, 4> p{};
  std::size_t n = 0;
};
// Empty parts count, so "a..b" gives three parts and an empty key gives one. A fifth part sets n
// to 5, which matches no shape the callers test. The parts are views into key and must not outlive
// its text.
Parts split_dots(std::string_view key) noexcept {
  Parts parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    const std::string_view part = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (parts.n == parts.p.size()) {
      parts.n = parts.p.size() + 1;
      return parts;
    }
    parts.p[parts.n++] = part;
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool is_layer(std::string_view part) noexcept { return part == "a" || part == "b"; }

// "prefix" followed by an index 1..maximum.
std::optional<std::uint32_t> prefixed_index(std::string_view part, std::string_view prefix, std::uint32_t maximum) noexcept {
  if (part.size() <= prefix.size() || part.substr(0, prefix.size()) != prefix) return std::nullopt;
  return parse_key_index(part.substr(prefix.size()), maximum);
}

std::string layer_name(std::string_view layer) { return layer == "a" ? "Layer A" : "Layer B"; }

}  // namespace

std::span<const std::string_view, kModSourceCount> mod_source_keys() noexcept { return kSourceKeys; }

std::optional<std::uint32_t> parse_key_index(std::string_view text, std::uint32_t maximum) noexcept {
  // Refusing a leading zero gives each index a single spelling, so "lfo.01" is no second name for
  // "lfo.1". The range test below comes before the cast, so the cast loses no digits.
  if (text.size() > 10 || text.starts_with('0')) return std::nullopt;
  const auto value = ascii_digits_value(text);
  if (!value || *value < 1 || *value > maximum) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Sorts a key by its number of parts, then by its words: "a.s2.sh1" is a shape, "b.hm3" a
// spectrum, "a.f1" a filter curve. One part, or more than three, gives kNone.
std::uint8_t parse_drawn_key(std::string_view key) noexcept {
  const Parts parts = split_dots(key);
  if (parts.n == 3) {
    const auto& p = parts.p;
    if (is_layer(p[0]) && p[1].size() == 2 && p[1][0] == 's' && p[1][1] >= '1' && p[1][1] <= '3' &&
        (p[2] == "sh1" || p[2] == "sh2"))
      return drawn_kind::kShape;
    if (is_layer(p[0]) && p[1] == "amp" && p[2] == "vel") return drawn_kind::kVelocity;
    return drawn_kind::kNone;
  }
  if (parts.n != 2) return drawn_kind::kNone;
  const std::string_view first = parts.p[0];
  const std::string_view second = parts.p[1];
  struct Numbered {
    std::string_view name;
    std::uint32_t maximum;
    std::uint8_t kind;
  };
  static constexpr Numbered kNumbered[] = {{"lfo", 8, drawn_kind::kLfo},
                                           {"env", 4, drawn_kind::kEnvelope},
                                           {"mod", 64, drawn_kind::kRoute},
                                           {"cmb", 4, drawn_kind::kCombiner}};
  for (const Numbered& n : kNumbered) {
    // The first word settles the matter: "lfo.9" is above the maximum of 8 and returns kNone
    // without trying the layer names below.
    if (first == n.name) return parse_key_index(second, n.maximum) ? n.kind : drawn_kind::kNone;
  }
  if (!is_layer(first)) return drawn_kind::kNone;
  if (second == "aenv") return drawn_kind::kEnvelope;
  if (prefixed_index(second, "smp", 3)) return drawn_kind::kMask;
  if (prefixed_index(second, "hm", 3)) return drawn_kind::kSpectrum;
  if (prefixed_index(second, "f", 2)) return drawn_kind::kFilter;
  return drawn_kind::kNone;
}

// Accepts a two-part curve key followed by "pt" or "st", a number and one letter. "lfo.2.pt12x"
// gives curve "lfo.2", number 12, point true and letter 'x'; "a.aenv.st3t" gives stage 3 of curve
// "a.aenv".
std::optional<DrawnPoint> resolve_control(std::string_view key) {
  for (const char c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  const Parts parts = split_dots(key);
  if (parts.n != 3) return std::nullopt;
  const std::string_view third = parts.p[2];
  if (third.size() < 4) return std::nullopt;
  const char letter = third.back();
  if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return std::nullopt;
  const std::string_view head = third.substr(0, 2);
  const bool point = head == "pt";
  if (!point && head != "st") return std::nullopt;
  // Drops two characters at the front and one at the back: "pt12x" has 5, so substr(2, 2) leaves
  // "12". The length test above ensures that at least one character remains.
  const auto number = parse_key_index(third.substr(2, third.size() - 3), point ? 64 : 32);
  if (!number) return std::nullopt;
  std::string curve = std::string(parts.p[0]) + "." + std::string(parts.p[1]);
  const std::uint8_t kind = parse_drawn_key(curve);
  // Points belong to LFO curves and stages to envelopes, and letter case counts: "lfo.2.pt12X" and
  // "env.1.pt3x" are both refused.
  if (point && !(kind == drawn_kind::kLfo && (letter == 'x' || letter == 'y'))) return std::nullopt;
  if (!point && !(kind == drawn_kind::kEnvelope && (letter == 't' || letter == 'l'))) return std::nullopt;
  return DrawnPoint{std::move(curve), *number, point, letter};
}

// The values returned are a source kind, the layer (0 for a, 1 for b) and an index, 0 where there
// is none: "conv2" gives {3, 0, 2}, "b.s3" gives {0, 1, 3} and "a.noi" gives {2, 0, 0}. In
// "a.hm1.b" the last "b" is a fixed word, not a layer, so the result is {1, 0, 1}.
SourceTarget parse_source_target(std::string_view key) noexcept {
  const Parts parts = split_dots(key);
  const auto& p = parts.p;
  if (parts.n == 1) {
    if (const auto i = prefixed_index(p[0], "conv", 2)) return {3, 0, static_cast<std::uint8_t>(*i)};
    return {};
  }
  if (parts.n == 2 && is_layer(p[0])) {
    const std::uint8_t layer = p[0] == "a" ? 0 : 1;
    if (p[1].size() == 2 && p[1][0] == 's' && p[1][1] >= '1' && p[1][1] <= '3')
      return {0, layer, static_cast<std::uint8_t>(p[1][1] - '0')};
    if (p[1] == "noi") return {2, layer, 0};
    return {};
  }
  if (parts.n == 3 && is_layer(p[0]) && p[2] == "b") {
    if (const auto i = prefixed_index(p[1], "hm", 3)) return {1, static_cast<std::uint8_t>(p[0] == "a" ? 0 : 1), static_cast<std::uint8_t>(*i)};
  }
  return {};
}

std::optional<std::uint8_t> mod_source_id(std::string_view key) noexcept {
  for (std::size_t i = 0; i < kSourceKeys.size(); ++i) {
    if (kSourceKeys[i] == key) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

bool is_mod_source(std::string_view key) noexcept { return mod_source_id(key).has_value(); }

bool is_named_control(std::string_view key) noexcept {
  if (key == "xy.x" || key == "xy.y") return true;
  return key.size() == 6 && key.substr(0, 5) == "mac.m" && key[5] >= '1' && key[5] <= '8';
}

std::string mod_source_name(std::string_view key) {
  if (const auto id = mod_source_id(key)) return std::string(kSourceNames[*id]);
  return std::string(key);
}

// parse_drawn_key has already fixed the shape of the key, so each case can index the parts and cut
// off known prefixes: "b.s2.sh1" becomes "Layer B S2 Shape 1". Pattern keys read differently here
// than in mod_source_name, which calls "a.pat" "Mod lane A".
std::string source_display_name(std::string_view key) {
  const std::uint8_t kind = parse_drawn_key(key);
  const Parts parts = split_dots(key);
  const auto& p = parts.p;
  switch (kind) {
    case drawn_kind::kLfo: return fmt::format("LFO {}", p[1]);
    case drawn_kind::kEnvelope:
      if (p[0] == "env") return fmt::format("Mod {}", p[1]);
      return fmt::format("Amp {}", p[0] == "a" ? "A" : "B");
    case drawn_kind::kRoute: return fmt::format("Route {}", p[1]);
    case drawn_kind::kShape: return fmt::format("{} S{} Shape {}", layer_name(p[0]), p[1].substr(1), p[2].substr(2));
    case drawn_kind::kMask: return fmt::format("{} Sample {} mask", layer_name(p[0]), p[1].substr(3));
    case drawn_kind::kVelocity: return fmt::format("{} velocity curve", layer_name(p[0]));
    case drawn_kind::kFilter: return fmt::format("{} Filter {} curve", layer_name(p[0]), p[1].substr(1));
    case drawn_kind::kSpectrum: return fmt::format("{} Harmonic {} spectrum", layer_name(p[0]), p[1].substr(2));
    case drawn_kind::kCombiner: return fmt::format("Combiner {}", p[1]);
    default: break;
  }
  if (is_named_control(key)) return mod_source_name(key);
  if (key == "a.pat") return "Layer A Pattern";
  if (key == "b.pat") return "Layer B Pattern";
  return std::string(key);
}

// Layer B is named whatever layered says, Layer A only when it is true. A row under "a." with
// group "A Filter" and label "Cutoff" reads "Filter Cutoff", or "Layer A Filter Cutoff" when
// layered.
std::string control_display_name(std::string_view key, bool layered) {
  if (const HelvixParamRow* row = helvix_param_table().find(key)) {
    std::string_view group = row->group;
    const bool layer_key = key.size() > 2 && (key[0] == 'a' || key[0] == 'b') && key[1] == '.';
    if (layer_key) {
      const std::size_t space = group.find(' ');
      const std::string_view first_word = group.substr(0, space);
      // The group's own layer word is dropped because the layer is put in front below. A group
      // that is just "A" has no space and stays whole.
      if ((first_word == "A" || first_word == "B") && space != std::string_view::npos) group = group.substr(space + 1);
    }
    const std::string base = group.empty() ? row->label : fmt::format("{} {}", group, row->label);
    if (key.substr(0, 2) == "b.") return fmt::format("Layer B {}", base);
    if (key.substr(0, 2) == "a." && layered) return fmt::format("Layer {} {}", "A", base);
    return base;
  }
  // A key without a row may still name part of a drawn curve: "lfo.2.pt12x" reads "LFO 2 point 12
  // position".
  if (const auto point = resolve_control(key)) {
    const std::string curve = source_display_name(point->curve);
    if (point->point) return fmt::format("{} point {} {}", curve, point->number, point->letter == 'x' ? "position" : "level");
    return fmt::format("{} stage {} {}", curve, point->number, point->letter == 't' ? "time" : "level");
  }
  return std::string(key);
}

// Collects the distinct groups of the rows at or below prefix. A single group gives the title, "A
// Filter" under a layer prefix becoming "Layer A Filter". With several, "a.osc" becomes "Layer A
// osc", while a prefix outside the layers is returned unchanged, as is one without rows.
std::string section_display_name(std::string_view prefix) {
  if (prefix == "a" || prefix == "b") return fmt::format("Layer {}", prefix == "a" ? "A" : "B");
  std::vector<std::string_view> titles;
  for (const HelvixParamRow& row : helvix_param_table().rows()) {
    const std::string_view key = row.key;
    // Requiring a dot after the prefix keeps "lfo.1" from also collecting rows of "lfo.10".
    const bool belongs = key == prefix || (key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix &&
                                           key[prefix.size()] == '.');
    if (!belongs) continue;
    bool seen = false;
    for (const std::string_view t : titles) seen = seen || t == row.group;
    if (!seen) titles.push_back(row.group);
  }
  if (titles.empty()) return std::string(prefix);
  const std::string_view first_part = prefix.substr(0, prefix.find('.'));
  const bool layer_prefix = first_part == "a" || first_part == "b";
  if (titles.size() == 1) {
    const std::string_view title = titles[0];
    const std::size_t space = title.find(' ');
    const std::string_view word = title.substr(0, space);
    if ((word == "A" || word == "B") && space != std::string_view::npos && layer_prefix)
      return fmt::format("Layer {} {}", word, title.substr(space + 1));
    return std::string(title);
  }
  if (layer_prefix) return fmt::format("{} {}", layer_name(first_part), prefix.substr(std::min<std::size_t>(2, prefix.size())));
  return std::string(prefix);
}

CommandError tip_not_found_error(std::string_view key, bool layered) {
  return CommandError::not_found(fmt::format("{} has no Tip", control_display_name(key, layered)));
}

std::string amount_text(double v, int decimals, std::string_view unit) {
  // An infinite or NaN amount is shown as zero. The text is then made from the rounded number, not
  // from v.
  if (!std::isfinite(v)) v = 0.0;
  const RoundedDecimal rounded = round_decimal(v, decimals);
  return sign_text(rounded, true) + std::string(unit);
}

// x is a share of the destination's range, so 0.25 reads as 25 percent where no unit applies. The
// order of the tests matters: a logarithmic taper is caught before the units, so such a row reads
// in octaves whatever its unit is.
std::string sound_unit_text(std::string_view destination, double x) {
  const HelvixParamRow* row = helvix_param_table().find(destination);
  if (row == nullptr || row->has_flag(ParamFlag::TOGGLE) || row->has_flag(ParamFlag::CHOICE))
    return amount_text(x * 100.0, 0, "%");
  const double min = row->min;
  const double max = row->max;
  // Equal shares of a logarithmic range are equal ratios: 20 to 20480 spans log2(1024) = 10
  // octaves, so x = 0.5 gives 5.00.
  if (row->taper == TaperKind::Log || row->taper == TaperKind::LogOff)
    return amount_text(x * std::log2(max / min), 2, " oct");
  const auto unit = static_cast<int>(row->unit);
  if (row->unit == ParamUnit::Cents) return amount_text(x * (max - min), 0, " ct");
  if (row->unit == ParamUnit::Semitones) return amount_text(x * (max - min), 1, " st");
  if (row->unit == ParamUnit::Octaves) return amount_text(x * (max - min), 2, " oct");
  // The span is counted from -60, not from the row's min: with max 6 it is 66, so x = 0.5 gives
  // 33.0.
  if (row->taper == TaperKind::Decibel) return amount_text(x * (max + 60.0), 1, " dB");
  // This test and the later ones on unit rely on the numeric values of ParamUnit, so reordering
  // its enumerators changes the text a row gets.
  if (unit <= 3) return amount_text(x * (max - min), 2, " Hz");
  if (row->unit == ParamUnit::Time) return amount_text(x * (max - min) * 1000.0, 0, " ms");
  if (unit >= 5 && unit <= 7) return amount_text(x * (max - min), 1, " dB");
  if (unit == 8 || unit == 9) return amount_text(x * (max - min) * 100.0, 0, "%");
  return amount_text(x * 100.0, 0, "%");
}

}  // namespace vesk::helvix
