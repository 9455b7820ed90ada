#pragma once
// Base64 text of bytes (the standard alphabet with "=" padding), through the system's crypto library.

#include <string>
#include <string_view>

namespace vesk {

/// CT: 4 characters for every 3 bytes or part of them; empty bytes give empty text.
std::string base64_encode(std::string_view bytes);

}  // namespace vesk
