#pragma once
// Whether a control key is one of a voice model's own keys: the keys its builder makes (generated
// part, step, operator and layer keys included) and the few generic keys its voice also reads. The
// engine core asks the set of the voice it recognised which of the design's controls the voice uses.
// Keys are compared exactly; a number in a generated key is plain decimal with at most one leading "+".

#include <string_view>

namespace vesk::engine {

/// Any: each true when the key is one of that voice model's own keys.
bool gaskel_keys(std::string_view key);
bool welmo_keys(std::string_view key);
bool pellik_keys(std::string_view key);
bool tobrin_keys(std::string_view key);
bool ostrel_keys(std::string_view key);
bool tolvik_keys(std::string_view key);
bool merrant_keys(std::string_view key);
bool vintor_keys(std::string_view key);
bool cadrel_keys(std::string_view key);
bool hestel_keys(std::string_view key);
bool varnik_keys(std::string_view key);
bool orlem_keys(std::string_view key);
bool belvo_keys(std::string_view key);
bool pelloran_keys(std::string_view key);
bool kestro_keys(std::string_view key);
bool nalvi_keys(std::string_view key);
bool lindqar_keys(std::string_view key);
bool parsek_keys(std::string_view key);
bool yavrik_keys(std::string_view key);
bool tassik_keys(std::string_view key);
bool durvel_keys(std::string_view key);

}  // namespace vesk::engine
