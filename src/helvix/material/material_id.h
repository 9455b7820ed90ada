#pragma once
// Content ids of materials: the SHA-256 of what a material sounds like (its samples' bit
// patterns, or a zone set's zones and member ids), and the "sha256:<64 hex>" text form that
// documents, commands and the library write and parse.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/hashes.h"
#include "helvix/material/material.h"

namespace vesk::helvix {

/// CT: "sha256:" and the 64 lower-case hex digits of the id (71 characters).
std::string material_id_text(const MaterialHash& hash);
/// CT: 64 lower-case hex digits, high nibble first.
std::string hex_lower(const MaterialHash& hash);
/// Any: the id in a text ("sha256:" + 64 digits, or 64 bare digits; either case of digit);
/// none for anything else.
std::optional<MaterialHash> parse_material_id(std::string_view text) noexcept;

/// CT: feeds samples into a running digest as their little-endian f32 bit patterns, unchanged
/// (-0.0, NaN payloads and denormals as stored).
void hash_samples(Sha256& state, std::span<const float> samples);
/// CT: the content id of samples (a recording's interleaved samples, a table's first level).
MaterialHash recording_hash(std::span<const float> samples);

/// A sink for decoded samples that keeps only their content id.
class SampleHasher {
 public:
  /// CT: feeds samples in.
  void write(std::span<const float> samples) { hash_samples(state_, samples); }
  /// Any: the id of everything written.
  MaterialHash finish() { return state_.finish(); }

 private:
  Sha256 state_;
};

/// CT: the content id of a zone set: its zones with the ids of the members they name.
MaterialHash zoneset_digest(std::span<const Zone> zones, std::span<const MaterialHandle> members);

}  // namespace vesk::helvix
