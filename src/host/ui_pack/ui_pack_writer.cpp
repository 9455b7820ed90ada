#include "host/ui_pack/ui_pack_writer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vesk::host {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string pak_write(const std::vector<PakSource>& sources, const PakKey& master, std::string_view salt16) {
  const PakKeys keys = pak_keys_derive(master, salt16);
  std::map<PakEntryId, const PakSource*> by_id;  // sorted by id, as lookups need
  for (const PakSource& s : sources) by_id.emplace(pak_entry_id(*keys.name, s.name), &s);
  const std::size_t n = by_id.size();
  std::string out;
  out.append(kPakMagic);
  out.append(salt16.substr(0, 16));
  out.resize(24, '\0');
  put_u32(out, static_cast<std::uint32_t>(n));
  std::uint64_t offset = kPakHeaderBytes + kPakRecordBytes * n + kPakTagBytes;
  std::string data;
  for (const auto& [id, source] : by_id) {
    std::string cipher = source->bytes;
    pak_keystream_xor(*keys.cipher, id, cipher);
    const auto tag = keys.tag->parts(
        {kPakEntryLabel, std::string_view(reinterpret_cast<const char*>(id.data()), id.size()), cipher});
    out.append(reinterpret_cast<const char*>(id.data()), id.size());
    put_u64(out, offset);
    put_u32(out, static_cast<std::uint32_t>(cipher.size()));
    put_u32(out, 0);
    data += cipher;
    data.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    offset += cipher.size() + kPakTagBytes;
  }
  const auto index_tag = keys.tag->parts({kPakIndexLabel, out});
  out.append(reinterpret_cast<const char*>(index_tag.data()), index_tag.size());
  out += data;
  return out;
}

Result<std::vector<PakSource>> pak_sources_from_folder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<PakSource> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return fail("cannot list " + folder + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("cannot list " + folder + ": " + ec.message());
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) return fail("cannot read " + it->path().string());
    if (bytes.str().size() > 0xFFFFFFFFu) return fail(it->path().string() + " is larger than a pack entry can be");
    out.push_back({it->path().lexically_relative(folder).generic_string(), std::move(bytes).str()});
  }
  std::sort(out.begin(), out.end(), [](const PakSource& a, const PakSource& b) { return a.name < b.name; });
  return out;
}

std::string pak_salt_for(const std::vector<PakSource>& sources) {
  Sha256 digest;
  for (const PakSource& s : sources) {
    const std::uint64_t sizes[2] = {s.name.size(), s.bytes.size()};
    digest.update(sizes, sizeof sizes);
    digest.update(s.name.data(), s.name.size());
    digest.update(s.bytes.data(), s.bytes.size());
  }
  const auto d = digest.finish();
  return std::string(reinterpret_cast<const char*>(d.data()), 16);
}

}  // namespace vesk::host
