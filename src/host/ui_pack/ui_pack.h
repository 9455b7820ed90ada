#pragma once
// The sealed UI pack: the editor's files in one file, each entry enciphered and tagged under keys
// derived from this build's master key and the pack's salt, so that a changed or foreign pack is
// refused. The library only reads packs; the pack tool writes them (ui_pack_writer.h).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hashes.h"
#include "base/result.h"

namespace vesk::host {

/// The pack's fixed layout.
inline constexpr std::string_view kPakMagic{"ZINPAK\x01\x00", 8};
inline constexpr std::size_t kPakHeaderBytes = 28;  ///< magic, salt, entry count
inline constexpr std::size_t kPakRecordBytes = 32;  ///< one index record
inline constexpr std::size_t kPakTagBytes = 32;
/// The labels mixed into the keyed hashes (fixed for the product line, shared with the pack tool).
inline constexpr std::string_view kPakVersionLabel{"zinpak-seal-v1.0", 16};
inline constexpr std::string_view kPakCipherLabel{"enc", 3};
inline constexpr std::string_view kPakTagLabel{"mac", 3};
inline constexpr std::string_view kPakNameLabel{"name", 4};
inline constexpr std::string_view kPakIndexLabel{"index", 5};
inline constexpr std::string_view kPakEntryLabel{"entry", 5};
/// The error text of a pack whose index tag does not match.
inline constexpr std::string_view kPakNotSealed = "the pack was not sealed for this build, or it has been changed";

using PakKey = std::array<std::uint8_t, 32>;
using PakEntryId = std::array<std::uint8_t, 16>;

/// One index record as read.
struct PakIndexEntry {
  PakEntryId id{};
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

/// An opened pack: shared and immutable.
struct UiPack {
  std::string bytes;  ///< the whole file
  std::vector<PakIndexEntry> index;
  std::unique_ptr<HmacSha256> cipher_key, tag_key, name_key;
};

/// The three working keys of a master key and a salt.
struct PakKeys {
  std::unique_ptr<HmacSha256> cipher, tag, name;
};

/// Any: this build's master key (two constants of the build combined).
PakKey pak_master_key() noexcept;
/// CT: "ZINSEAL:" and this build's 16 hex digits (identifies the build in log lines).
std::string pak_seal_text();
/// CT: the working keys for a salt.
PakKeys pak_keys_derive(const PakKey& master, std::string_view salt16);
/// CT: the entry id of a name under the name key.
PakEntryId pak_entry_id(const HmacSha256& name_key, std::string_view name);
/// CT: XORs the keystream of an entry into `bytes` in place.
void pak_keystream_xor(const HmacSha256& cipher_key, const PakEntryId& id, std::string& bytes);

/// CT: the pack in a file's bytes, or why not ("no pack header", "index cut short", "entry size",
/// "entry outside the file"; an empty text when the index tag does not match).
Result<std::shared_ptr<const UiPack>> pak_parse(std::string bytes, const PakKey& master);
/// CT: the plain bytes of an entry, or nothing (not in the pack, or its tag fails; logged).
std::optional<std::string> pak_entry_read(const UiPack& pack, std::string_view name);
/// The largest `ui.pak` read: a larger file, or one that is no regular file, is refused unread.
inline constexpr std::uint64_t kPakFileCap = std::uint64_t{64} << 20;
/// CT: the plain bytes of an entry of the pack `ui.pak` in the folder, or nothing. Each folder's
/// pack is read once per process; a failure is remembered and logged once.
std::optional<std::string> ui_pak_open(const std::string& folder, std::string_view name);

}  // namespace vesk::host
