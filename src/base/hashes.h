#pragma once
// Content hashes through the system's crypto library.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

/// Any: the SHA-256 digest of bytes.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
/// Any: the SHA-1 digest of bytes.
std::array<std::uint8_t, 20> sha1(std::string_view bytes);
/// CT: lower-case hex of bytes.
std::string hex_lower(const std::uint8_t* data, std::size_t size);
/// CT: lower-case hex of the SHA-256 digest (64 characters).
std::string sha256_hex(std::string_view bytes);

}  // namespace vesk
