// Material content ids and their text form.

#include "helvix/material/material_id.h"

#include <bit>
#include <cstring>
#include <vector>

namespace vesk::helvix {
namespace {

// Computes content ids by feeding SHA-256 with a fixed byte layout, and converts ids to and from
// text. Numbers go in through put_u32, low byte first, so the digest does not depend on the
// machine's byte order. Changing the order, width or presence of a fed field changes the ids, and
// saved ids would no longer match.
constexpr std::string_view kPrefix = "sha256:";

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void put_u32(std::uint8_t* out, std::uint32_t v) noexcept {
  // For example, 0x01020304 is written as the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void feed_u32(Sha256& state, std::uint32_t v) {
  std::uint8_t b[4];
  put_u32(b, v);
  state.update(b, 4);
}

}  // namespace

std::string hex_lower(const MaterialHash& hash) { return vesk::hex_lower(hash.data(), hash.size()); }

std::string material_id_text(const MaterialHash& hash) {
  std::string text(kPrefix);
  text += hex_lower(hash);
  return text;
}

std::optional<MaterialHash> parse_material_id(std::string_view text) noexcept {
  if (text.size() < kPrefix.size()) return std::nullopt;
  // The prefix must match in lower case, though the digits may be of either case. The length test
  // after it leaves exactly 64 characters, so the indices below reach at most 63.
  if (text.substr(0, kPrefix.size()) == kPrefix) text.remove_prefix(kPrefix.size());
  if (text.size() != 64) return std::nullopt;
  MaterialHash hash{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The pair "a3" gives 10 and 3, hence 10 * 16 + 3 = 163.
    hash[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return hash;
}

void hash_samples(Sha256& state, std::span<const float> samples) {
  // 16384 samples (64 KiB) at a time; the chunking leaves the digest unchanged.
  constexpr std::size_t kChunk = 16384;
  // Sized for the first chunk, the largest: 40000 samples go in as 16384, 16384 and 7232. An empty
  // span allocates nothing and feeds nothing.
  std::vector<std::uint8_t> scratch(4 * std::min(kChunk, samples.size()));
  for (std::size_t at = 0; at < samples.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, samples.size() - at);
    for (std::size_t i = 0; i < n; ++i) put_u32(&scratch[4 * i], std::bit_cast<std::uint32_t>(samples[at + i]));
    state.update(scratch.data(), 4 * n);
  }
}

MaterialHash recording_hash(std::span<const float> samples) {
  Sha256 state;
  hash_samples(state, samples);
  return state.finish();
}

MaterialHash zoneset_digest(std::span<const Zone> zones, std::span<const MaterialHandle> members) {
  Sha256 state;
  state.update("zoneset/1", 9);
  feed_u32(state, static_cast<std::uint32_t>(zones.size()));
  for (const Zone& z : zones) {
    MaterialHash id{};
    // The member's id is fed instead of its index, so reordering the members without changing what
    // the zones name keeps the digest. An index out of range or a null member feeds zero bytes.
    if (z.member < members.size() && members[z.member]) id = members[z.member]->hash;
    state.update(id.data(), id.size());
    const std::uint8_t ranges[4] = {z.lokey, z.hikey, z.lovel, z.hivel};
    state.update(ranges, 4);
    feed_u32(state, std::bit_cast<std::uint32_t>(z.root));
    feed_u32(state, z.reserved);
    feed_u32(state, z.frames);
    // The flag byte tells a record with loop points from one without: 65 bytes against 57. Loop
    // points of a zone whose loop is off do not affect the id.
    if (z.loop_on == 1) {
      const std::uint8_t one = 1;
      state.update(&one, 1);
      feed_u32(state, z.loop_start);
      feed_u32(state, z.loop_end);
    } else {
      const std::uint8_t zero = 0;
      state.update(&zero, 1);
    }
    feed_u32(state, std::bit_cast<std::uint32_t>(z.tune));
    feed_u32(state, std::bit_cast<std::uint32_t>(z.volume));
  }
  return state.finish();
}

}  // namespace vesk::helvix
