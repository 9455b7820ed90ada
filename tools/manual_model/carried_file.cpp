/*
 * Reads the target and compares it byte for byte with the wanted text, and calls file_replace only
 * when they differ.
 */
#include "manual_model/carried_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "host/files/file_io.h"

namespace vesk::manual_model {

bool write_carried_file(const std::filesystem::path& target, std::string_view text) {
  {
    // The inner scope closes this stream before the target is replaced.
    std::ifstream current(target, std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
    // is_open() tells a missing file from an empty one, so an empty text still creates its target.
    if (current.is_open() && held == text) {
      std::printf("%s is up to date (%zu bytes)\n", target.c_str(), text.size());
      return true;
    }
  }
  if (const auto error = host::files::file_replace(target.string(), text)) {
    std::fprintf(stderr, "cannot write %s: %s\n", target.c_str(), error->text.c_str());
    return false;
  }
  std::printf("wrote %s (%zu bytes)\n", target.c_str(), text.size());
  return true;
}

}  // namespace vesk::manual_model
