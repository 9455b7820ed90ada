/*
 * Computes SHA-256, SHA-1 and HMAC-SHA-256 through OpenSSL, and CRC-32 from its own tables. Each
 * digest path goes through crypto_ready before it uses the library, so the start-up options are
 * settled first. Sha256 feeds one running context through update and finish, while HmacSha256
 * keeps two contexts already keyed and copies them for each message. A context that cannot be
 * made, started or copied for an HMAC ends in broken_invariant.
 */
#include "base/hashes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include "base/invariant.h"

namespace vesk {

// The function-local static runs the start-up once; threads arriving during it wait for it to end.
// Later calls cost only the check of its guard, so every digest can afford to call this.
void crypto_ready() noexcept {
  // The library carries its own copy of the crypto code, which would otherwise read the host
  // process's configuration (OPENSSL_CONF or the system file) meant for the host's own copy: one
  // that activates other providers (a FIPS-only system's) leaves this copy without SHA-256 or random
  // bytes. Only the built-in providers serve this copy.
  static const bool started =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  (void)started;
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  crypto_ready();
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
  crypto_ready();
  std::array<std::uint8_t, 20> out{};
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

// Two characters a byte, high half first: 0x3A gives "3a".
std::string hex_lower(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const auto d = sha256(bytes);
  return hex_lower(d.data(), d.size());
}

// The comma operator puts crypto_ready ahead of the context's allocation, inside the initializer
// itself.
Sha256::Sha256() : ctx_((crypto_ready(), EVP_MD_CTX_new())) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    broken_invariant("the crypto library could not start a SHA-256 digest");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, std::size_t size) {
  // An empty piece adds nothing to the digest, so a null pointer with size 0 never reaches the
  // library.
  if (size > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  // A finished context takes no more data until it is started again; this leaves the object ready
  // for a new message.
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  return out;
}

HmacSha256::HmacSha256(std::string_view key) {
  // One SHA-256 input block, zero-filled. A key of up to 64 bytes is copied in as it is; a longer
  // one is replaced by its 32-byte digest, and zeros fill the rest.
  std::array<std::uint8_t, 64> block{};
  if (key.size() > block.size()) {
    const auto digest = sha256(key);
    std::copy(digest.begin(), digest.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<std::uint8_t, 64> pad{};
  crypto_ready();
  auto* inner = EVP_MD_CTX_new();
  auto* outer = EVP_MD_CTX_new();
  if (inner == nullptr || outer == nullptr) broken_invariant("the crypto library could not make an HMAC digest");
  // Each context takes in one whole block of the padded key here, so that work is done once per
  // key and not once per message.
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x36);
  if (EVP_DigestInit_ex(inner, EVP_sha256(), nullptr) != 1 || EVP_DigestUpdate(inner, pad.data(), pad.size()) != 1)
    broken_invariant("the crypto library could not start an HMAC digest");
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x5c);
  if (EVP_DigestInit_ex(outer, EVP_sha256(), nullptr) != 1 || EVP_DigestUpdate(outer, pad.data(), pad.size()) != 1)
    broken_invariant("the crypto library could not start an HMAC digest");
  inner_ = inner;
  outer_ = outer;
}

HmacSha256::~HmacSha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(inner_));
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(outer_));
}

// The keyed contexts are only copied, so one object can serve many messages. The pieces are hashed
// as one run of bytes with no mark between them: {"ab", "c"} and {"a", "bc"} give the same result.
std::array<std::uint8_t, 32> HmacSha256::parts(std::initializer_list<std::string_view> pieces) const {
  std::array<std::uint8_t, 32> inner_digest{};
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_MD_CTX_copy_ex(ctx, static_cast<const EVP_MD_CTX*>(inner_)) != 1)
    broken_invariant("the crypto library could not copy an HMAC digest");
  for (std::string_view piece : pieces)
    if (!piece.empty()) EVP_DigestUpdate(ctx, piece.data(), piece.size());
  EVP_DigestFinal_ex(ctx, inner_digest.data(), nullptr);
  // The copy replaces the finished inner state, so the same context serves the outer pass.
  if (EVP_MD_CTX_copy_ex(ctx, static_cast<const EVP_MD_CTX*>(outer_)) != 1)
    broken_invariant("the crypto library could not copy an HMAC digest");
  EVP_DigestUpdate(ctx, inner_digest.data(), inner_digest.size());
  EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  EVP_MD_CTX_free(ctx);
  return out;
}

bool bytes_equal_constant_time(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the full length with no early exit, so the time does not show
  // where the first one lies.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

// Eight tables: table 0 is the classic byte table, table k advances a byte k more steps, so eight
// bytes are folded in per step (about six times faster on a state of a megabyte).
constexpr std::array<std::array<std::uint32_t, 256>, 8> crc32_tables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // Table 0 must be complete first, since any of its entries may be looked up here; each further
  // table builds on the one before it.
  for (std::uint32_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) noexcept {
  static constexpr auto kTables = crc32_tables();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::uint32_t c = 0xFFFFFFFFu;
  while (n >= 8) {
    // Putting the bytes together by shifts gives the same value on either byte order and needs no
    // alignment of the data.
    const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                  std::uint32_t{p[3]} << 24);
    // The group's first byte has seven more after it and so uses table 7; the last uses table 0.
    // For 20 bytes this runs twice, and the loop below takes the remaining four.
    c = kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^ kTables[5][(lo >> 16) & 0xFFu] ^
        kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = kTables[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
  // Without input the two inversions cancel, and the result is 0.
  return c ^ 0xFFFFFFFFu;
}

}  // namespace vesk
