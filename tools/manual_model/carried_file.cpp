#include "manual_model/carried_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vesk::manual_model {

bool write_carried_file(const std::filesystem::path& target, std::string_view text) {
  {
    std::ifstream current(target, std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
    if (current.is_open() && held == text) {
      std::printf("%s is up to date (%zu bytes)\n", target.c_str(), text.size());
      return true;
    }
  }
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file.flush()) {
      std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    std::fprintf(stderr, "cannot replace %s: %s\n", target.c_str(), error.message().c_str());
    return false;
  }
  std::printf("wrote %s (%zu bytes)\n", target.c_str(), text.size());
  return true;
}

}  // namespace vesk::manual_model
