#pragma once
// The product's own manual model, carried in the library's read-only data
// (data/vesk58_manual_model.json, written from the Vesk58 control table by tools/manual_model).

#include <string_view>

namespace vesk::engine {

/// Any: the manual model text: 36 blocks, 1,401 stated values, 13 behaviours, five unknowns; read
/// with parse_manual_model.
extern const std::string_view embedded_manual_model_text;

}  // namespace vesk::engine
