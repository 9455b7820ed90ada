#pragma once
// The help documents carried in the library: help/sound (Sound-wide rows), help/layer (layer rows
// without their "a."/"b." prefix) and help/units (effect-unit rows by type-relative key). Each
// entry line reads "key: sentence" or "key: sentence | try: thing to try"; a "#" in a key stands
// for an index, and "{n}" in the texts is replaced by it.

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "helvix/params/param_row.h"

namespace vesk::helvix {

/// One entry line of a help document; the texts point into the document.
struct HelpEntry {
  std::string_view document;  ///< "help/sound", "help/layer" or "help/units"
  std::string_view key;       ///< "lfo.#.rate"
  std::string_view sentence;  ///< the help sentence
  std::string_view try_text;  ///< the thing to try; may be empty
  std::size_t line = 0;       ///< 1-based line number, counting every line
};

/// One entry of help/units, read without checks.
struct UnitHelpEntry {
  std::string_view key;       ///< type-relative key, "delay.tap.ratio"
  std::string_view sentence;  ///< the help sentence
  std::string_view try_text;  ///< the thing to try; may be empty
};

/// The entries of a document and the faults found in it ("help/sound:12: an empty sentence").
struct ParsedHelpDoc {
  std::vector<HelpEntry> entries;   ///< entries in line order
  std::vector<std::string> errors;  ///< one text per faulty line
};

/// An index hit: the entry and the digits its "#" stood for, when one was replaced.
struct HelpHit {
  const HelpEntry* entry = nullptr;         ///< the entry found
  std::optional<std::string_view> index;    ///< the digit run of the key, as written
};

/// A row's help texts with "{n}" filled in.
struct HelpTexts {
  std::string sentence;  ///< help sentence
  std::string try_text;  ///< thing to try; may be empty
};

/// A row's help texts from help/units (static).
struct UnitHelpTexts {
  std::string_view sentence;  ///< help sentence
  std::string_view try_text;  ///< thing to try; may be empty
};

/// Key text to entry; the first entry of a key wins.
using HelpIndex = std::unordered_map<std::string_view, HelpEntry>;

/// Any: the embedded text of a help document by name, empty for an unknown name.
std::string_view help_document(std::string_view name) noexcept;
/// CT: parses one document; faulty lines are skipped or kept as the line format says. Pure.
ParsedHelpDoc parse_help_doc(std::string_view name, std::string_view text);
/// CT: the entries of help/sound, help/layer and help/units in document order. Built once.
std::span<const HelpEntry> load_help_entries();
/// CT: the index of all entries. Built once.
const HelpIndex& build_help_index();
/// CT: the entry of a key, trying it as written, then with each digit run replaced by "#".
std::optional<HelpHit> help_index_lookup(std::string_view key);
/// CT: the help of a row key ("a."/"b." dropped), with "{n}" filled in.
std::optional<HelpTexts> help_for_row(std::string_view row_key);
/// CT: sets help and thing to try of every row help_for_row finds; filled-in texts are kept in
/// `store`, which must outlive the rows.
void attach_help(std::span<HelvixParamRow> rows, std::deque<std::string>& store);
/// CT: the entries of help/units. Built once.
std::span<const UnitHelpEntry> load_unit_help();
/// CT: the type-relative form of an effect-unit key: "eq1.band3.gain" gives "eq.band.gain".
std::string unit_help_key(std::string_view key);
/// CT: the help/units texts of an effect-unit key.
std::optional<UnitHelpTexts> help_for_key(std::string_view key);

}  // namespace vesk::helvix
