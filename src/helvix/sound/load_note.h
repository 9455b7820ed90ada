#pragma once
// One decision made while a Sound is read. No caller shows them; tests and tools read them.

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::helvix {

/// What kind of decision a load note records.
enum class LoadNoteKind : std::uint8_t {
  NewerSchema = 0,      ///< the document names a newer schema than this version writes
  SetAside = 1,         ///< something could not be taken and was kept in the set-aside bag
  Adjusted = 2,         ///< a value was clamped, cut, replaced by its default or dropped
  MissingMaterial = 3,  ///< an assign entry names an id the Sound's Materials do not list
};

/// One load note: a kind and its text (or, for NewerSchema, the schema number).
struct LoadNote {
  LoadNoteKind kind = LoadNoteKind::Adjusted;  ///< the kind
  std::string text;                            ///< the note's text; empty for NewerSchema
  std::uint32_t schema = 0;                    ///< the file's schema number for NewerSchema

  bool operator==(const LoadNote&) const = default;
};

using LoadNotes = std::vector<LoadNote>;

}  // namespace vesk::helvix
