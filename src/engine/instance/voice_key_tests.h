#pragma once
// The key lists of the voice models without a key set of their own; the inert-control rules ask
// these, and the key sets of the controls, with every key of a design's control table.

#include <string_view>

#include "engine/controls/voice_key_sets.h"

namespace vesk::engine {

/// Any: the key lists of the models without a key test of their own.
bool in_hollin_list(std::string_view key);
bool in_morvah_list(std::string_view key);
bool in_dravin_list(std::string_view key);
bool in_fyrnel_list(std::string_view key);
bool in_ulvet_list(std::string_view key);
bool in_gorrin_list(std::string_view key);
bool in_fennok_list(std::string_view key);
bool in_zelto_list(std::string_view key);
bool in_ovrisk_list(std::string_view key);
bool in_vesk58_list(std::string_view key);

}  // namespace vesk::engine
