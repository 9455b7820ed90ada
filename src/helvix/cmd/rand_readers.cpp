/*
 * Turns the words and numbers of a randomise request into typed values, turns scopes and amounts
 * back into names, and computes where the two random streams start. The readers return an error
 * result for input they refuse, so a caller tests the result before using it. Section ids are
 * looked up in the list from section_id_lists, both when a scope is read and when it is labelled.
 * No state is kept between calls here, so an equal seed and press give an equal stream.
 */
#include <cmath>

#include <fmt/format.h>

#include "base/ascii_text.h"
#include "helvix/cmd/randomise.h"
#include "helvix/sound/sound_sections.h"

namespace vesk::helvix::cmd {

namespace {

// Different salts keep the randomiser and Dice on different streams when both get the same seed
// and press.
constexpr std::uint64_t kRandomiserSalt = 0x3114E5FC2FBD421EULL;
constexpr std::uint64_t kDiceSalt = 0x5f5f9bc95e2a551bULL;
// The low 32 bits are zero, so OR-ing in a 32-bit press overwrites nothing and distinct presses
// stay distinct.
constexpr std::uint64_t kDicePressMark = 0x3779b10000000000ULL;

// Row i belongs to word i of kAmountWords, and index repeats that position, so both tables must
// change together.
constexpr RandAmount kAmounts[] = {{0, 0.1, 0.0}, {1, 0.3, 0.0}, {2, 0.6, 0.25}, {3, 1.0, 0.5}};
constexpr std::string_view kAmountWords[] = {"nudge", "vary", "explore", "wild"};

const Section* section_named(std::string_view id) {
  for (const Section& section : section_id_lists()) {
    if (section.id == id) return &section;
  }
  return nullptr;
}

CommandResult<char> parse_scope_layer(const json& params) {
  const json* layer = field(params, "layer");
  if (layer != nullptr && layer->is_string()) {
    const std::string text = ascii_lower(layer->get_ref<const std::string&>());
    if (text == "a" || text == "b") return text[0];
  }
  return invalid("layer is \"a\" or \"b\" for this scope");
}

}  // namespace

bool never_randomised(SectionKind kind) noexcept {
  switch (kind) {
    case SectionKind::Zone:
    case SectionKind::QuickControls:
    case SectionKind::XyPad:
    case SectionKind::Rack:
    case SectionKind::Voice:
    case SectionKind::Tuning:
    case SectionKind::KeyScale:
    case SectionKind::Output: return true;
    default: return false;
  }
}

CommandResult<RandScope> parse_lock_scope(const json& params) {
  const json* scope = field(params, "scope");
  if (scope == nullptr || !scope->is_string())
    return invalid("scope is required (sound, layer, section, effects, pattern or macros)");
  const std::string name = ascii_lower(scope->get_ref<const std::string&>());
  // A fresh RandScope already has kind Sound, so that branch returns it as it is.
  RandScope out;
  if (name == "sound") return out;
  if (name == "effects" || name == "macros") {
    out.kind = name == "effects" ? RandScope::Kind::Effects : RandScope::Kind::Macros;
    return out;
  }
  if (name == "layer" || name == "pattern") {
    auto layer = parse_scope_layer(params);
    if (!layer) return std::move(layer).error();
    out.kind = name == "layer" ? RandScope::Kind::Layer : RandScope::Kind::Pattern;
    out.layer = *layer;
    return out;
  }
  if (name == "section") {
    const json* id = field(params, "section");
    if (id == nullptr || !id->is_string()) return invalid("section is required for the Section scope");
    // Unlike the scope name, the id is compared with its case kept.
    const std::string& text = id->get_ref<const std::string&>();
    const Section* section = section_named(text);
    if (section == nullptr) return invalid(fmt::format("no such section: {}", text));
    if (never_randomised(section->kind)) return invalid(fmt::format("{} is never randomised", section->name));
    out.kind = RandScope::Kind::Section;
    out.section = text;
    return out;
  }
  return invalid(fmt::format("no such scope: {}", name));
}

std::string_view scope_name(RandScope::Kind kind) noexcept {
  // Indexed by the enum's number, so the order must follow RandScope::Kind.
  static constexpr std::string_view kNames[] = {"sound", "layer", "section", "effects", "pattern", "macros"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string scope_label(const RandScope& scope) {
  switch (scope.kind) {
    case RandScope::Kind::Sound: return "Sound";
    case RandScope::Kind::Layer: return fmt::format("Layer {}", upper(scope.layer));
    case RandScope::Kind::Section: {
      const Section* section = section_named(scope.section);
      // An id with no match is shown as it stands instead of failing.
      return section != nullptr ? section->name : scope.section;
    }
    case RandScope::Kind::Effects: return "Effects";
    case RandScope::Kind::Pattern: return fmt::format("Layer {} Pattern", upper(scope.layer));
    case RandScope::Kind::Macros: return "Macros";
  }
  return "Sound";
}

std::optional<RandAmount> rand_amount(std::string_view text) noexcept {
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string_view word = kAmountWords[i];
    if (word.size() != text.size()) continue;
    bool same = true;
    for (std::size_t c = 0; c < word.size() && same; ++c) {
      char x = text[c];
      // Folds one character at a time without building a string: "Vary" matches word 1 and gives
      // depth 0.3.
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      same = x == word[c];
    }
    if (same) return kAmounts[i];
  }
  return std::nullopt;
}

// The mask keeps the lookup inside the four words even for a larger index: 5 reads word 1.
std::string_view amount_word(const RandAmount& amount) noexcept { return kAmountWords[amount.index & 3]; }

std::uint32_t sound_seed(const SoundRecord& body) {
  const json* seed = sound_member(body, "seed");
  if (seed != nullptr) {
    if (const auto n = whole_in(*seed, 0, 999999)) return static_cast<std::uint32_t>(*n);
  }
  return kInitSeed;
}

CommandResult<std::optional<std::uint32_t>> read_u32_field(const json& params, std::string_view key) {
  const json* v = field(params, key);
  // Absent or null is a success holding no value, so the caller can tell it from a bad number and
  // pick a default.
  if (v == nullptr || v->is_null()) return std::optional<std::uint32_t>{};
  if (const auto n = whole_in(*v, 0, 4294967295LL)) return std::optional<std::uint32_t>{static_cast<std::uint32_t>(*n)};
  return invalid(fmt::format("{} is a whole number from 0 to 4294967295", key));
}

RandStream RandStream::randomiser(std::uint32_t seed, std::uint32_t press) noexcept {
  // The press sits in the upper 32 bits here and in the lower ones for Dice, so press 1 mixes in 1
  // << 32.
  const std::uint64_t s = splitmix64(splitmix64(splitmix64(std::uint64_t{seed} ^ kSplitMixGamma) ^ kRandomiserSalt) ^ (std::uint64_t{press} << 32));
  return RandStream(s);
}

RandStream RandStream::dice(std::uint32_t seed, std::uint32_t press) noexcept {
  const std::uint64_t s = splitmix64(splitmix64(splitmix64(std::uint64_t{seed} ^ kSplitMixGamma) ^ kDiceSalt) ^ (std::uint64_t{press} | kDicePressMark));
  return RandStream(s);
}

}  // namespace vesk::helvix::cmd
