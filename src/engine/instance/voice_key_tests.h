#pragma once
// Whether a control key is one of a voice model's own keys. The inert-control rules ask these with
// every key of a design's control table. Models whose control tables this build does not carry yet
// answer from the fixed keys alone.

#include <string_view>

namespace vesk::engine {

/// Any: each true when the key is one of that model's own keys.
bool belvo_keys(std::string_view key);
bool cadrel_keys(std::string_view key);
bool durvel_keys(std::string_view key);
bool engine_default_keys(std::string_view key);
bool gaskel_keys(std::string_view key);
bool hestel_keys(std::string_view key);
bool kestro_keys(std::string_view key);
bool lindqar_keys(std::string_view key);
bool merrant_keys(std::string_view key);
bool nalvi_keys(std::string_view key);
bool ostrel_keys(std::string_view key);
bool parsek_keys(std::string_view key);
bool pellik_keys(std::string_view key);
bool pelloran_keys(std::string_view key);
bool tassik_keys(std::string_view key);
bool tobrin_keys(std::string_view key);
bool tolvik_keys(std::string_view key);
bool varnik_keys(std::string_view key);
bool vintor_keys(std::string_view key);
bool welmo_keys(std::string_view key);
bool yavrik_keys(std::string_view key);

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
