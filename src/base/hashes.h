#pragma once
// Content hashes through the system's crypto library.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vesk {

/// CT: the SHA-256 digest of bytes.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
/// CT: the SHA-1 digest of bytes.
std::array<std::uint8_t, 20> sha1(std::string_view bytes);
/// CT: lower-case hex of bytes.
std::string hex_lower(const std::uint8_t* data, std::size_t size);
/// CT: lower-case hex of the SHA-256 digest (64 characters).
std::string sha256_hex(std::string_view bytes);

/// Any: the CRC-32 of ISO-HDLC, IEEE 802.3 and zlib (reflected 0xEDB88320, start and final XOR
/// 0xFFFFFFFF): "123456789" gives 0xCBF43926, an empty text 0.
std::uint32_t crc32(std::string_view bytes) noexcept;

/// CT: starts the crypto library once, without the teardown it would otherwise run at process
/// exit: the library's own threads (the log writer, the material loader, folder scans) may still
/// hash or draw random bytes while the process exits. Every use of the crypto library calls it first.
void crypto_ready() noexcept;

/// A running SHA-256 digest fed in pieces (content that is too large to gather in one buffer).
class Sha256 {
 public:
  /// CT: an empty running digest.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  /// CT: feeds bytes in.
  void update(const void* data, std::size_t size);
  /// CT: the digest of everything fed in; the state starts empty again afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  void* ctx_;  // the crypto library's digest context
};

/// HMAC-SHA-256 under one key, with the inner and outer digest states prepared once, so that each
/// message costs only its own bytes.
class HmacSha256 {
 public:
  /// CT: prepares the key (any length; longer than a block it is hashed first).
  explicit HmacSha256(std::string_view key);
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;
  /// CT: the tag of the pieces taken as one message (safe from several threads at once).
  std::array<std::uint8_t, 32> parts(std::initializer_list<std::string_view> pieces) const;

 private:
  void* inner_;  // digest state after the inner padded key
  void* outer_;  // digest state after the outer padded key
};

/// Any: whether two byte strings are equal, looking at every byte whatever the first difference.
bool bytes_equal_constant_time(std::string_view a, std::string_view b) noexcept;

}  // namespace vesk
