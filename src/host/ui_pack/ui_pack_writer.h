#pragma once
// Writes sealed UI packs (the pack tool and the tests; the plug-in library has no writer).

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/ui_pack/ui_pack.h"

namespace vesk::host {

/// One file to pack: its entry name ("vst.html", "img/knob.svg") and its plain bytes.
struct PakSource {
  std::string name;
  std::string bytes;
};

/// CT: the pack file of the sources under a master key and a 16-byte salt: the index sorted by
/// entry id, each entry's ciphertext followed by its tag, in index order. Two sources of one name
/// keep the first.
std::string pak_write(const std::vector<PakSource>& sources, const PakKey& master, std::string_view salt16);
/// CT: every regular file under `folder` (symbolic links are not followed), named by its path
/// below the folder with "/" separators, sorted by name; an error text names what failed.
Result<std::vector<PakSource>> pak_sources_from_folder(const std::string& folder);
/// CT: a salt made from the sources' names and bytes (the same files give the same pack).
std::string pak_salt_for(const std::vector<PakSource>& sources);

}  // namespace vesk::host
