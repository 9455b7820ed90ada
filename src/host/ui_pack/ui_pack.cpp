/*
 * Opens the sealed ui.pak of a folder and returns single assets from it, decrypted on request.
 * ui_pak_open caches one parsed pack or one failure per folder under a mutex; pak_parse checks the
 * header, the index tag and each record's range before a pack exists; pak_entry_read then relies
 * on those ranges. Names are looked up through a keyed hash, and an entry's own tag is checked
 * before its bytes are decrypted. The cipher, tag and name keys are derived from one master key
 * and the pack's salt.
 */
#include "host/ui_pack/ui_pack.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "host/files/file_io.h"
#include "host/log/host_log.h"
#include "host/ui_pack/ui_pack_keys.h"  // generated at configure time, never in the repository

namespace vesk::host {
namespace {

constexpr std::string_view kLog = "zintra_plugin_host::pak";

// Little-endian whatever the host's byte order: the bytes 02 01 followed by six zeros give 258.
// The unsigned char cast stops a byte of 0x80 or more from sign-extending into the higher bits.
// The range is not checked here, so callers must have done it.
std::uint64_t read_u64(const std::string& b, std::size_t at) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::uint32_t read_u32(const std::string& b, std::size_t at) noexcept {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The view borrows the array, which has to outlive it.
std::string_view view_of(const std::array<std::uint8_t, 32>& a) noexcept {
  return {reinterpret_cast<const char*>(a.data()), a.size()};
}

std::string_view view_of(const PakEntryId& a) noexcept { return {reinterpret_cast<const char*>(a.data()), a.size()}; }

}  // namespace

PakKey pak_master_key() noexcept {
  PakKey key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(ui_pack_keys::kMasterA[i] ^ ui_pack_keys::kMasterB[i]);
  return key;
}

std::string pak_seal_text() { return std::string("ZINSEAL:") + ui_pack_keys::kSeal; }

// The salt enters each derivation, so packs with different salts get different keys under one
// master; the label keeps the three keys of one pack apart.
PakKeys pak_keys_derive(const PakKey& master, std::string_view salt16) {
  const HmacSha256 m(view_of(master));
  auto derive = [&](std::string_view label) {
    const auto k = m.parts({kPakVersionLabel, label, salt16});
    return std::make_unique<HmacSha256>(view_of(k));
  };
  return PakKeys{derive(kPakCipherLabel), derive(kPakTagLabel), derive(kPakNameLabel)};
}

// The id is the leading part of the name's HMAC, so a lookup needs the name's exact bytes and the
// pack's name key.
PakEntryId pak_entry_id(const HmacSha256& name_key, std::string_view name) {
  const auto full = name_key.parts({name});
  PakEntryId id{};
  std::copy_n(full.begin(), id.size(), id.begin());
  return id;
}

// XORs in place with HMAC blocks over the id and a little-endian block counter, so a second call
// with the same key and id undoes the first. 70 bytes take three blocks, the last giving only 6
// bytes; an empty string takes none. The id in the input gives entries with different ids
// different keystreams.
void pak_keystream_xor(const HmacSha256& cipher_key, const PakEntryId& id, std::string& bytes) {
  for (std::uint64_t k = 0; k * 32 < bytes.size(); ++k) {
    char counter[8];
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<char>((k >> (8 * i)) & 0xFF);
    const auto block = cipher_key.parts({view_of(id), std::string_view(counter, 8)});
    const std::size_t start = static_cast<std::size_t>(k * 32);
    const std::size_t n = std::min<std::size_t>(32, bytes.size() - start);
    for (std::size_t i = 0; i < n; ++i) bytes[start + i] = static_cast<char>(bytes[start + i] ^ block[i]);
  }
}

Result<std::shared_ptr<const UiPack>> pak_parse(std::string bytes, const PakKey& master) {
  if (bytes.size() < kPakHeaderBytes + kPakTagBytes || std::string_view(bytes).substr(0, 8) != kPakMagic)
    return fail("no pack header");
  // Held in 64 bits so that the index size below is not computed in 32.
  const std::uint64_t n = read_u32(bytes, 24);
  const std::uint64_t index_end = kPakHeaderBytes + kPakRecordBytes * n;  // at most 28 + 32 * 2^32: no overflow
  if (bytes.size() < index_end + kPakTagBytes) return fail("index cut short");
  PakKeys keys = pak_keys_derive(master, std::string_view(bytes).substr(8, 16));
  // The tag covers the header too, so a changed salt or count fails here, before any record is
  // read.
  const auto tag = keys.tag->parts({kPakIndexLabel, std::string_view(bytes).substr(0, index_end)});
  if (!bytes_equal_constant_time(view_of(tag), std::string_view(bytes).substr(index_end, kPakTagBytes))) return fail("");
  auto pack = std::make_shared<UiPack>();
  // The count has already been held against the byte count, so this reservation is bounded by the
  // file's size.
  pack->index.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(kPakHeaderBytes + kPakRecordBytes * i);
    PakIndexEntry e;
    std::memcpy(e.id.data(), bytes.data() + at, e.id.size());
    // Within a record the offset takes bytes 16 to 23 and the size bytes 24 to 27.
    e.offset = read_u64(bytes, at + 16);
    e.size = read_u32(bytes, at + 24);
    const std::uint64_t end = e.offset + e.size;
    // Rejects a sum that wraps, and keeps end low enough that adding a 32-byte tag on the next
    // line cannot wrap either; this test has to come first.
    if (end < e.offset || end >= ~std::uint64_t{0} - 31) return fail("entry size");
    // Data may start only after the index tag: with two records the index ends at 92, so the
    // lowest offset is 124. The entry's own tag must fit behind its data.
    if (e.offset < index_end + kPakTagBytes || bytes.size() < end + kPakTagBytes) return fail("entry outside the file");
    // Reads find an entry by a binary search of the ids: they must ascend, each name once.
    if (!pack->index.empty() && !(pack->index.back().id < e.id)) return fail("index out of order");
    pack->index.push_back(e);
  }
  // Records hold offsets, not pointers, so they stay valid when the bytes move.
  pack->bytes = std::move(bytes);
  pack->cipher_key = std::move(keys.cipher);
  pack->tag_key = std::move(keys.tag);
  pack->name_key = std::move(keys.name);
  return std::shared_ptr<const UiPack>(std::move(pack));
}

std::optional<std::string> pak_entry_read(const UiPack& pack, std::string_view name) {
  const PakEntryId id = pak_entry_id(*pack.name_key, name);
  const auto it = std::lower_bound(pack.index.begin(), pack.index.end(), id,
                                   [](const PakIndexEntry& e, const PakEntryId& want) { return e.id < want; });
  if (it == pack.index.end() || it->id != id) return std::nullopt;
  const std::string_view cipher = std::string_view(pack.bytes).substr(static_cast<std::size_t>(it->offset),
                                                                      static_cast<std::size_t>(it->size));
  // The id is tagged along with the ciphertext, so an entry's data placed under another id fails.
  const auto tag = pack.tag_key->parts({kPakEntryLabel, view_of(id), cipher});
  const std::string_view stored =
      std::string_view(pack.bytes).substr(static_cast<std::size_t>(it->offset + it->size), kPakTagBytes);
  if (!bytes_equal_constant_time(view_of(tag), stored)) {
    host_log(LogLevel::Error, kLog,
             "a sealed UI asset fails its tag (the pack has been changed); refusing it asset=" + std::string(name));
    return std::nullopt;
  }
  std::string plain(cipher);
  pak_keystream_xor(*pack.cipher_key, id, plain);
  return plain;
}

std::optional<std::string> ui_pak_open(const std::string& folder, std::string_view name) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const UiPack>> cache;  // a null pack: "no pack", remembered
  std::shared_ptr<const UiPack> pack;
  {
    // Held through the read and the parse, so threads asking at the same time load a folder once.
    // The shared pointer taken here lets decryption run after the lock is released.
    std::lock_guard lock(mu);
    const auto it = cache.find(folder);
    if (it != cache.end()) {
      pack = it->second;
    } else {
      const std::string path = folder + "/ui.pak";
      std::string error;
      // A regular file under a cap only: a FIFO in its place would hold the open, and with it the
      // host's instance set-up and this lock; a device or a huge file would be read without end.
      auto read = files::file_read_regular(path, kPakFileCap);
      if (const auto* failed = std::get_if<files::ReadError>(&read)) {
        error = "the file cannot be read: " + failed->describe() +
                (failed->kind == files::ReadError::Kind::TooLarge ? ", more than " + std::to_string(kPakFileCap) : "");
      } else if (auto parsed = pak_parse(std::move(std::get<std::string>(read)), pak_master_key())) {
        pack = *parsed;
      } else {
        error = parsed.error().empty() ? std::string(kPakNotSealed) : parsed.error();
      }
      if (pack) {
        host_log(LogLevel::Info, kLog,
                 "sealed UI pack opened path=" + path + " assets=" + std::to_string(pack->index.size()) +
                     " seal=" + pak_seal_text());
      } else {
        host_log(LogLevel::Error, kLog,
                 "this is a sealed build and its UI pack is unusable: the editor has no assets path=" + path +
                     " error=" + error + " seal=" + pak_seal_text());
      }
      // Failures are stored as well and nothing is ever evicted, so a pack replaced on disk is not
      // noticed while the process runs, and the outcome is logged once per folder.
      cache.emplace(folder, pack);
    }
  }
  if (!pack) return std::nullopt;
  return pak_entry_read(*pack, name);
}

}  // namespace vesk::host
