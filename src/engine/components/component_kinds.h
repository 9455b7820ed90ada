#pragma once
// How the engine sees the netlist's components: names broken into words, the component kinds their
// stereotypes name, the role a name gives, and the name tests the instantiation, the stage
// documentation and the module classifier share.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ir/ir.h"
#include "engine/model/manual_model.h"

namespace vesk::engine {

/// Component kind codes: 0 oscillator ... 31 passive; 32 inert (a documentary block).
enum ComponentKindCode : std::uint8_t {
  kKindOscillator = 0, kKindFilter = 1, kKindEnvelope = 2, kKindLfo = 3, kKindAccent = 4,
  kKindAmplifier = 5, kKindVca = 6, kKindMixer = 7, kKindOutput = 8, kKindSequencer = 10,
  kKindClock = 11, kKindPower = 30, kKindPassive = 31, kKindInert = 32,
};

/// Any: the kind's name ("oscillator", ..., "inert"); empty past 32.
std::string_view component_kind_name(std::uint8_t kind) noexcept;
/// Any: the kind's description ("pitch oscillator", ..., "documentary block").
std::string_view component_kind_description(std::uint8_t kind) noexcept;

/// CT: ASCII letters and digits only, lower-cased; every name comparison that is not exact uses it.
std::string fold_name(std::string_view text);
/// CT: the name's words in upper case: analogVoiceGenerator gives ANALOG, VOICE, GENERATOR.
std::vector<std::string> name_words(std::string_view text);
/// Any: true when the first kind sorts before the second (oscillator, filter, amplifier, vca,
/// envelope, lfo, accent, then 7 to 31 by number).
bool kind_order(std::uint8_t a, std::uint8_t b) noexcept;
/// CT: the distinct kinds named by the stereotypes, in kind order ("part" and "block" skipped).
std::vector<std::uint8_t> stereotype_kinds(std::span<const std::string> stereotypes);
/// CT: the kind of the name's first role token in priority order, or none.
std::optional<std::uint8_t> name_role(std::string_view name);
/// CT: name_role when that kind is allowed, or when every role-token word of the name gives the same
/// kind; else none.
std::optional<std::uint8_t> role_of(std::string_view name, std::span<const std::uint8_t> allowed);
/// CT: true when a stereotype or a name word (of the label, else the id) folds to an infrastructure word.
bool is_infrastructure(const IrComponent& component);
/// CT: true unless one of the stereotypes folds to "part".
bool is_not_part(const IrComponent& component);
/// Any: the label when not empty, else the id.
std::string_view display_name(const IrComponent& component) noexcept;

/// Any: true when one text equals the name exactly.
bool names_include(std::span<const std::string> names, std::string_view name) noexcept;
/// CT: the stated whole number (at least 1, below 2^64) of a value whose folded name holds every
/// folded word; none for any other value.
std::optional<std::uint64_t> stated_whole_number(std::span<const std::string_view> words, const ModelValue& value);
/// CT: true when the component's refdes, trimmed and ASCII upper-cased, equals the reference.
bool same_reference(const ModelComponent& component, std::string_view reference);
/// CT: true when a listed name, folded, equals or begins either of the entry's two names, folded.
bool matches_listed_name(std::span<const std::string_view> names, std::string_view first, std::string_view second);

}  // namespace vesk::engine
