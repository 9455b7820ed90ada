#pragma once
// The three help documents, embedded in the library at build time from params/help/.

#include <string_view>

namespace vesk::helvix {

/// Text of help/sound: Sound-wide rows.
extern const std::string_view help_sound_document;
/// Text of help/layer: layer rows without their layer prefix.
extern const std::string_view help_layer_document;
/// Text of help/units: effect-unit rows by type-relative key.
extern const std::string_view help_units_document;

}  // namespace vesk::helvix
