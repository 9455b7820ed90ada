/*
 * Decides what kind of module a circuit component is from its stereotypes and its name. Text is
 * compared in two forms: fold_name makes one run of letters and digits for stereotype words, and
 * name_words splits a name into upper-case words for the role tokens. stereotype_kinds gives the
 * kinds the stereotypes allow, and role_of weighs a name against such a list. Kinds are plain
 * indexes into kKinds, so its order is shared by all of this.
 */
#include "engine/components/component_kinds.h"

#include <algorithm>
#include <array>

#include "base/ascii_text.h"
#include "base/unicode.h"
#include "engine/model/stated_values.h"

namespace vesk::engine {
namespace {

// Rows with fewer than four words are padded with empty views, which is why stereotype_kinds must
// not look up an empty word.
struct KindRow {
  std::string_view name;
  std::string_view description;
  std::array<std::string_view, 4> words;  // stereotype words, folded
};

// A row's position is its kind number. kRoleTokens, kind_rank and kKindInert depend on these
// positions, so a row put in the middle would shift their meaning.
constexpr std::array<KindRow, 33> kKinds = {{
    {"oscillator", "pitch oscillator", {"oscillator", "vco", "dco", "wavegenerator"}},
    {"filter", "four-pole resonant low-pass", {"vcfvca", "filter", "vcf", "lpf"}},
    {"envelope", "decay envelope", {"envelope", "eg", "articulator", "contour"}},
    {"lfo", "low-frequency oscillator", {"lfo", "modulator", "modulation"}},
    {"accent", "accent branch", {"accent"}},
    {"amplifier", "voltage-controlled amplifier", {"amplifier"}},
    {"vca", "voltage-controlled amplifier", {"vca"}},
    {"mixer", "mixer", {"mix", "mixer"}},
    {"output", "output stage", {"output", "outputmixer", "stereooutputmixer"}},
    {"signal path", "signal path", {"signalpath"}},
    {"sequencer", "step sequencer", {"sequencer"}},
    {"clock", "clock divider", {"clock"}},
    {"tempo", "tempo clock", {"tempo"}},
    {"tuning", "tuning control", {"tuning"}},
    {"gate", "logic gate", {"gate"}},
    {"logic gate", "logic gate", {"logicgate"}},
    {"schmitt trigger", "schmitt trigger", {"schmitt", "schmitttrigger"}},
    {"flip flop", "flip flop", {"flipflop"}},
    {"decoder", "decoder", {"decoder"}},
    {"buffer", "buffer", {"buffer"}},
    {"analog switch", "analog switch", {"analogswitch"}},
    {"switch select", "switch selector", {"switchselect"}},
    {"switch scan", "switch scanner", {"switchscan"}},
    {"switch", "switch", {"switch"}},
    {"pulse timing", "pulse timing", {"pulsetiming"}},
    {"waveform", "waveform selector", {"waveform"}},
    {"interrupt", "interrupt", {"interrupt"}},
    {"analogue", "analogue stage", {"analogue", "analog"}},
    {"control voltage", "control voltage stage", {"controlvoltage", "cv"}},
    {"control", "control input", {"control"}},
    {"power", "power supply", {"power"}},
    {"passive", "passive part", {"resistor", "capacitor", "diode", "transistor"}},
    {"inert", "documentary block", {}},
}};

struct RoleToken {
  std::string_view word;
  std::uint8_t kind;
};
// The order decides when a name holds several roles, since name_role takes the first entry here
// that occurs in the name.
constexpr std::array<RoleToken, 16> kRoleTokens = {{
    {"OSCILLATOR", 0}, {"VCO", 0}, {"OSC", 0}, {"FILTER", 1}, {"VCF", 1}, {"VCA", 6}, {"AMPLIFIER", 5},
    {"ENVELOPE", 2}, {"ENV", 2}, {"ARTICULATOR", 2}, {"CONTOUR", 2}, {"LFO", 3}, {"MODULATION", 3},
    {"MODULATOR", 3}, {"MIXER", 7}, {"OUTPUT", 8},
}};

// Clock and decoder are also words in kKinds, so a component can have one of those kinds and still
// count as infrastructure.
constexpr std::array<std::string_view, 21> kInfrastructure = {
    "mux", "sub", "dmux", "part", "clock", "timer", "latch", "memory", "adjust", "divider", "decoder",
    "trimmer", "resonator", "converter", "testpoint", "integrator", "multiplexer", "sampleandhold", "dac",
    "adc", "cpu"};

// Moves amplifier and vca (5 and 6) up to ranks 2 and 3, ahead of envelope, lfo and accent. From 7
// on a kind's rank is its number, so no two kinds tie.
int kind_rank(std::uint8_t k) noexcept {
  static constexpr int kFirst[7] = {0, 1, 4, 5, 6, 2, 3};  // oscillator, filter, envelope, lfo, accent, amplifier, vca
  return k < 7 ? kFirst[k] : k;
}

std::optional<std::uint8_t> token_kind(std::string_view word) {
  for (const RoleToken& t : kRoleTokens)
    if (t.word == word) return t.kind;
  return std::nullopt;
}

bool is_infrastructure_word(std::string_view folded) {
  return std::find(kInfrastructure.begin(), kInfrastructure.end(), folded) != kInfrastructure.end();
}

std::string ascii_upper_trimmed(std::string_view text) { return ascii_upper(trim_white_space(text)); }

}  // namespace

std::string_view component_kind_name(std::uint8_t kind) noexcept {
  return kind < kKinds.size() ? kKinds[kind].name : std::string_view{};
}

std::string_view component_kind_description(std::uint8_t kind) noexcept {
  return kind < kKinds.size() ? kKinds[kind].description : std::string_view{};
}

std::string fold_name(std::string_view text) { return fold_ascii_alnum(text); }

// A new word starts at any other character, or at a capital after a lower-case letter or digit.
// VcfMain gives VCF and MAIN, but VCOMain stays VCOMAIN, and VCF2 stays one word that does not
// equal the token VCF.
std::vector<std::string> name_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  char prev = 0;
  for (char c : text) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (lower) {
      current += static_cast<char>(c - 'a' + 'A');
    } else if (upper) {
      const bool prev_lower_or_digit = (prev >= 'a' && prev <= 'z') || (prev >= '0' && prev <= '9');
      if (prev_lower_or_digit && !current.empty()) words.push_back(std::exchange(current, {}));
      current += c;
    } else if (digit) {
      current += c;
    } else if (!current.empty()) {
      words.push_back(std::exchange(current, {}));
    }
    prev = c;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool kind_order(std::uint8_t a, std::uint8_t b) noexcept { return kind_rank(a) < kind_rank(b); }

std::vector<std::uint8_t> stereotype_kinds(std::span<const std::string> stereotypes) {
  std::vector<std::uint8_t> kinds;
  for (const std::string& s : stereotypes) {
    const std::string folded = fold_name(s);
    if (folded == "part" || folded == "block") continue;
    // Each stereotype gives at most one kind, the first row that lists it, and a kind is added
    // only once. The loop ends before the inert kind, which is therefore never returned.
    for (std::uint8_t k = 0; k < kKindInert; ++k) {
      const auto& words = kKinds[k].words;
      if (std::find(words.begin(), words.end(), folded) == words.end() || folded.empty()) continue;
      if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
      break;
    }
  }
  std::stable_sort(kinds.begin(), kinds.end(), kind_order);
  return kinds;
}

// The table's order counts, not the name's: MIXER_VCO gives the oscillator, because VCO comes
// before MIXER in the table.
std::optional<std::uint8_t> name_role(std::string_view name) {
  const std::vector<std::string> words = name_words(name);
  for (const RoleToken& t : kRoleTokens)
    if (std::find(words.begin(), words.end(), t.word) != words.end()) return t.kind;
  return std::nullopt;
}

std::optional<std::uint8_t> role_of(std::string_view name, std::span<const std::uint8_t> allowed) {
  const std::optional<std::uint8_t> first = name_role(name);
  if (!first) return std::nullopt;
  if (std::find(allowed.begin(), allowed.end(), *first) != allowed.end()) return first;
  // A name whose every role word names the same kind gives that kind, allowed or not (VCF_MAIN is a
  // filter even without a stereotype); role words that disagree (VCF_VCA) give none.
  for (const std::string& w : name_words(name)) {
    const auto k = token_kind(w);
    if (k && *k != *first) return std::nullopt;
  }
  return first;
}

// The result points into the component's own strings, so it must not outlive the component.
std::string_view display_name(const IrComponent& component) noexcept {
  return component.label.empty() ? std::string_view(component.id) : std::string_view(component.label);
}

// Name words are tested one by one, so a label written "Sample and Hold" does not match
// sampleandhold, while a stereotype written that way is folded whole and does.
bool is_infrastructure(const IrComponent& component) {
  for (const std::string& s : component.stereotypes)
    if (is_infrastructure_word(fold_name(s))) return true;
  for (const std::string& w : name_words(display_name(component)))
    if (is_infrastructure_word(fold_name(w))) return true;
  return false;
}

bool is_not_part(const IrComponent& component) {
  for (const std::string& s : component.stereotypes)
    if (fold_name(s) == "part") return false;
  return true;
}

bool names_include(std::span<const std::string> names, std::string_view name) noexcept {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every word must occur somewhere in the folded name. A value of 16 is returned; 0, 16.5 and NaN
// are not. The range tests come before the cast, which is undefined for a number that does not
// fit.
std::optional<std::uint64_t> stated_whole_number(std::span<const std::string_view> words, const ModelValue& value) {
  const std::string name = fold_name(value.name);
  for (std::string_view w : words)
    if (name.find(fold_name(w)) == std::string::npos) return std::nullopt;
  const std::optional<double> n = parse_stated_number(value.value);
  // A number past the unsigned range cannot be returned as itself, so it is no whole number here.
  if (!n || !(*n >= 1.0) || !(*n < 0x1p64) || *n != static_cast<double>(static_cast<std::uint64_t>(*n)))
    return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

// Only the component's side is trimmed and upper-cased, so the caller must pass the reference in
// that form already.
bool same_reference(const ModelComponent& component, std::string_view reference) {
  return ascii_upper_trimmed(component.refdes) == reference;
}

// Either text may match, and a listed name need only be its beginning. A listed name that folds to
// nothing would match everything.
bool matches_listed_name(std::span<const std::string_view> names, std::string_view first, std::string_view second) {
  const std::string a = fold_name(first);
  const std::string b = fold_name(second);
  for (std::string_view n : names) {
    const std::string f = fold_name(n);
    if (a.starts_with(f) || b.starts_with(f)) return true;
  }
  return false;
}

}  // namespace vesk::engine
