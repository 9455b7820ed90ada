// vesk_ui_pack: seals a folder of editor files into one UI pack with this build's keys.
//   vesk_ui_pack <folder> <pack file>
// The pack is written to a temporary file of its own beside the target and renamed over it; a run
// that fails leaves the target as it was and no temporary file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/files/file_io.h"
#include "host/ui_pack/ui_pack_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vesk_ui_pack <folder> <pack file>\n");
    return 2;
  }
  auto sources = vesk::host::pak_sources_from_folder(argv[1]);
  if (!sources) {
    std::fprintf(stderr, "vesk_ui_pack: %s\n", sources.error().c_str());
    return 1;
  }
  // An Audio Unit instance opens "au.html": where the folder has no page of its own for it, the
  // VST3 page is packed under that name too, so one file in the folder serves both formats.
  const auto named = [&](const char* name) {
    return std::find_if(sources->begin(), sources->end(), [&](const auto& s) { return s.name == name; });
  };
  if (const auto vst = named("vst.html"); vst != sources->end() && named("au.html") == sources->end())
    sources->push_back({"au.html", vst->bytes});
  const std::string pack =
      vesk::host::pak_write(*sources, vesk::host::pak_master_key(), vesk::host::pak_salt_for(*sources));
  const std::filesystem::path target(argv[2]);
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  if (const auto error = vesk::host::files::file_replace(target.string(), pack)) {
    std::fprintf(stderr, "vesk_ui_pack: cannot write %s: %s\n", target.c_str(), error->text.c_str());
    return 1;
  }
  std::printf("vesk_ui_pack: %zu files, %zu bytes -> %s\n", sources->size(), pack.size(), target.c_str());
  return 0;
}
