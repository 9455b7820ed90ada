#pragma once
// Small Sound documents for the reader and writer tests.

#include <string>

#include <nlohmann/json.hpp>

#include "helvix/sound/load_note.h"

namespace vesk::helvix::testing {

/// The four members a document needs to open.
inline nlohmann::json header_only() {
  return nlohmann::json{{"format", "qorvel.state"}, {"schema", 1}, {"kind", "preset"}, {"product", "qorvel-helvix"}};
}

/// The header with one more member.
inline nlohmann::json header_with(const char* key, nlohmann::json value) {
  nlohmann::json doc = header_only();
  doc[key] = std::move(value);
  return doc;
}

/// The texts of the notes of one kind.
inline std::vector<std::string> note_texts(const LoadNotes& notes, LoadNoteKind kind) {
  std::vector<std::string> texts;
  for (const LoadNote& n : notes) {
    if (n.kind == kind) texts.push_back(n.text);
  }
  return texts;
}

}  // namespace vesk::helvix::testing
