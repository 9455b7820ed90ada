/*
 * Turns the part texts printed in a manual into numbers and classes, and gathers parts by module
 * or by designator. Both lookups pass each printed value through usable_value and hand the good
 * ones to parse_part_value, which takes a missing unit from the designator's leading letters. A
 * text that is usable but does not parse stays in stated with no value. Parts listed for a module
 * leave here unclassified; part_class works separately from designator, value and stated text.
 * Nothing is kept between calls.
 */
#include "engine/parts/parts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/ascii_text.h"
#include "base/splitmix.h"
#include "base/text_hash.h"
#include "base/unicode.h"

namespace vesk::engine {
namespace {

// Stops at the first non-letter, so "tr12" gives "TR" and "12R" gives an empty string. Callers
// compare the whole run, which keeps "RV1" apart from "R1".
std::string leading_letters_upper(std::string_view designator) {
  std::string out;
  for (char c : designator) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    out += c;
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// A whole text as a plain decimal number.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double v = 0.0;
  // The fixed format does not consume an exponent, so the end check below refuses "1e3" just as it
  // refuses "10V".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Other letters imply no unit, and a value parsed for them keeps an empty unit unless its suffix
// names one.
std::string implied_unit(std::string_view letters) {
  if (letters == "C") return "farad";
  if (letters == "L") return "henry";
  if (letters == "R" || letters == "POT" || letters == "VR" || letters == "TM" || letters == "RV") return "ohm";
  return {};
}

// The unit a suffix names, "" for none it names, or nullopt when it names something else.
std::optional<std::string> suffix_unit(std::string_view lowered) {
  if (lowered.starts_with("h")) return std::string("henry");
  if (lowered.starts_with("f")) return std::string("farad");
  if (lowered.starts_with("ohm") || lowered.starts_with("\xCE\xA9")) return std::string("ohm");
  return std::nullopt;
}

// std::unique drops only neighbouring duplicates, so the sort has to come first.
std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> pages) {
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

// A blank, "unknown" or a repeat of the part's own designator says nothing about the part, so
// callers neither state nor parse it.
bool usable_value(const std::optional<std::string>& value, std::string_view designator) {
  if (!value) return false;
  const std::string_view v = trim_white_space(*value);
  return !v.empty() && !iequals(v, designator) && !iequals(v, "unknown");
}

}  // namespace

std::optional<PartValue> parse_part_value(std::string_view designator, std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  PartValue out;
  out.text = std::string(trimmed);
  const std::size_t open = trimmed.find('(');
  // The taper is the first character inside the brackets, kept in its printed case: "100K(B)"
  // gives taper B and leaves "100K" as the base. Without a bracket, open is npos and the base is
  // the whole text.
  if (open != std::string_view::npos && open + 1 < trimmed.size() && trimmed.find(')') != std::string_view::npos) {
    const char t = trimmed[open + 1];
    if (t == 'A' || t == 'B' || t == 'C' || t == 'a' || t == 'b' || t == 'c') out.taper = t;
  }
  const std::string_view base = trim_white_space(trimmed.substr(0, open));
  const std::string letters = leading_letters_upper(designator);
  const std::string implied = implied_unit(letters);

  if (const std::size_t slash = base.find('/'); slash != std::string_view::npos) {
    // The farad test lets only C designators through, since L implies henry. For C, "10/16" gives
    // 10 microfarads, stored as 1e-5; the second number must parse too but survives only in the
    // text.
    if ((letters != "C" && letters != "L") || implied != "farad") return std::nullopt;
    const auto first = parse_decimal(trim_white_space(base.substr(0, slash)));
    const auto second = parse_decimal(trim_white_space(base.substr(slash + 1)));
    if (!first || !second) return std::nullopt;
    out.unit = "farad";
    out.value = *first * 1e-6;
    return out;
  }

  std::string number;
  std::size_t i = 0;
  bool has_point = false;
  // The first comma stands for the decimal point if none came before, so "4,7k" collects "4.7" and
  // leaves "k" as the suffix. A second point is still collected, and parse_decimal then refuses
  // the number.
  for (; i < base.size(); ++i) {
    const char c = base[i];
    if (c >= '0' && c <= '9') {
      number += c;
    } else if (c == '.') {
      number += c;
      has_point = true;
    } else if (c == ',' && !has_point) {
      number += '.';
      has_point = true;
    } else {
      break;
    }
  }
  const std::optional<double> n = parse_decimal(number);
  if (!n) return std::nullopt;
  const std::string_view suffix = trim_white_space(base.substr(i));
  double value = *n;
  std::string unit = implied;
  // Zero means that no multiplier was found. Case matters for M and m: mega against milli.
  double multiplier = 0.0;
  std::size_t after = 0;
  if (!suffix.empty()) {
    switch (suffix[0]) {
      case 'G': multiplier = 1e9; after = 1; break;
      case 'K': case 'k': multiplier = 1e3; after = 1; break;
      case 'M': multiplier = 1e6; after = 1; break;
      case 'm': multiplier = 1e-3; after = 1; break;
      case 'n': multiplier = 1e-9; after = 1; break;
      case 'p': multiplier = 1e-12; after = 1; break;
      case 'u': multiplier = 1e-6; after = 1; break;
      default: break;
    }
    // The micro sign and the Greek letter mu look alike but are different two-byte UTF-8
    // sequences, which the switch on a single byte cannot match.
    if (suffix.starts_with("\xC2\xB5") || suffix.starts_with("\xCE\xBC")) {
      multiplier = 1e-6;
      after = 2;
    }
  }
  // After a multiplier the rest of the suffix may name a unit, otherwise the implied one stands:
  // "0.1uF" gives 1e-7 farad, and "47k" on an R gives 47000 ohm. Without a multiplier, an unknown
  // suffix other than a lone v rejects the whole text.
  if (multiplier != 0.0) {
    value *= multiplier;
    if (auto u = suffix_unit(ascii_lower(suffix.substr(after)))) unit = *u;
  } else {
    const std::string lowered = ascii_lower(suffix);
    if (auto u = suffix_unit(lowered)) {
      unit = *u;
    } else if (!lowered.empty() && lowered != "v") {
      return std::nullopt;
    }
  }
  if (!std::isfinite(value) || !(value > 0.0)) return std::nullopt;
  // A bare number on a capacitor counts as microfarads, so "0.01" on C5 becomes 1e-8 farad. Any
  // suffix turns this scaling off.
  if (unit == "farad" && suffix.empty()) value *= 1e-6;
  out.unit = std::move(unit);
  out.value = value;
  return out;
}

std::uint8_t part_class(std::string_view designator, const std::optional<PartValue>& value,
                        const std::optional<std::string>& stated) {
  const std::string l = leading_letters_upper(designator);
  if (l.empty()) return kOtherPart;
  // A slash in the stated text decides first, even when no value was parsed. Otherwise one
  // microfarad is the border: a bare "1" is electrolytic, a bare "0.047" is film or ceramic.
  if (l == "C") {
    if (stated && stated->find('/') != std::string::npos) return kElectrolytic;
    if (value && value->unit == "farad" && value->value >= 1e-6) return kElectrolytic;
    return kFilmCeramic;
  }
  if (l == "Q" || l == "TR") return kTransistor;
  if (l == "R") return kCarbonResistor;
  if (l == "S" || l == "SW") return kSwitch;
  if (l == "VR" || l == "TM" || l == "RV" || l == "POT") return kCarbonTrack;
  return kOtherPart;
}

double climate_factor(std::string_view climate) {
  const std::string c = ascii_lower(trim_white_space(climate));
  if (c == "dry" || c == "arid") return 0.6;
  if (c == "damp" || c == "humid") return 1.4;
  if (c == "tropical") return 1.8;
  return 1.0;
}

double part_spread(std::string_view designator, std::uint64_t seed) noexcept {
  // The designator is hashed as given, so the same spelling and seed repeat the same factor, while
  // another spelling of the same part may get a different one.
  std::uint64_t z = fnv1a(designator) ^ seed;
  z = splitmix64(z + kSplitMixGamma);
  // The top 53 bits, as many as a double holds exactly, divided by 2^53 give a fraction of one;
  // half the range, 2^52, gives a factor of 1.0.
  return 0.5 + static_cast<double>(z >> 11) / 9007199254740992.0;
}

std::optional<PartByDesignator> part_by_designator(const ManualModel& manual, std::string_view designator) {
  const std::string wanted = ascii_upper(trim_white_space(designator));
  std::vector<const ModelComponent*> matches;
  for (const ModelComponent& c : manual.components)
    if (ascii_upper(trim_white_space(c.refdes)) == wanted) matches.push_back(&c);
  if (matches.empty()) return std::nullopt;
  PartByDesignator out;
  out.designator = wanted;
  // The first usable match in manual order wins, and pages, block and value all come from that one
  // component. Its text may still fail to parse, which leaves stated set and value empty.
  for (const ModelComponent* c : matches) {
    if (!usable_value(c->value, wanted)) continue;
    out.pages = c->pages;
    std::sort(out.pages.begin(), out.pages.end());
    out.block = c->block;
    out.stated = std::string(trim_white_space(*c->value));
    out.value = parse_part_value(wanted, *out.stated);
    return out;
  }
  // No match had a usable value, so the pages of all matches are merged and the block is the first
  // match's.
  for (const ModelComponent* c : matches) out.pages.insert(out.pages.end(), c->pages.begin(), c->pages.end());
  out.pages = sorted_unique(std::move(out.pages));
  out.block = matches.front()->block;
  return out;
}

std::vector<Part> parts_of_module(const ManualModel& manual, std::string_view kind, std::string_view label) {
  std::vector<Part> parts;
  for (const ModelComponent& c : manual.components) {
    if (c.block != label) continue;
    const std::string designator(trim_white_space(c.refdes));
    if (designator.empty()) continue;
    // The first component with a designator wins, even if a later duplicate carries a better
    // value. The comparison is case-sensitive, unlike part_by_designator.
    if (std::any_of(parts.begin(), parts.end(), [&](const Part& p) { return p.designator == designator; })) continue;
    Part p;
    p.designator = designator;
    if (usable_value(c.value, designator)) {
      p.stated = std::string(trim_white_space(*c.value));
      p.value = parse_part_value(designator, *p.stated);
    }
    p.pages = sorted_unique(c.pages);
    p.kind = std::string(kind);
    p.block = std::string(label);
    parts.push_back(std::move(p));
  }
  // The order is by character, not by number, so "R10" comes before "R2".
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.designator < b.designator; });
  return parts;
}

std::vector<Part> nominal_parts(std::string_view kind, std::string_view label) {
  struct Row {
    std::string_view designator;
    std::uint8_t part_class;
  };
  // A kind without a row here yields an empty list.
  std::vector<Row> rows;
  if (kind == "filter" || kind == "amplifier") rows = {{"Q", kTransistor}};
  else if (kind == "oscillator") rows = {{"R", kCarbonResistor}, {"TM", kCarbonTrack}, {"S", kSwitch}};
  else if (kind == "envelope") rows = {{"C", kElectrolytic}, {"Q", kTransistor}};
  std::vector<Part> parts;
  for (const Row& r : rows) {
    Part p;
    // The bytes are a middle dot in UTF-8, giving names such as "Q·filter (nominal)". The class is
    // set outright below, and no value is given.
    p.designator = std::string(r.designator) + "\xC2\xB7" + std::string(kind) + " (nominal)";
    p.block = std::string(label);
    p.stated = "nominal";
    p.kind = std::string(kind);
    p.part_class = r.part_class;
    parts.push_back(std::move(p));
  }
  return parts;
}

}  // namespace vesk::engine
