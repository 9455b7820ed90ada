// Writes the Vesk58's manual model, made from the control table, to the path given:
//   vesk58_manual_model src/engine/model/data/vesk58_manual_model.json
// The file is written beside the target as "<path>.tmp" and then renamed over it; a file that
// already holds the same text is left alone, so the library does not embed it again.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "engine/controls/vesk58_controls.h"
#include "manual_model/vesk58_manual_model_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path target = argv[1];
  auto text = vesk::manual_model::write_vesk58_manual_model(vesk::engine::vesk58_control_rows());
  if (!text) {
    std::fprintf(stderr, "the manual model cannot be written: %s\n", text.error().c_str());
    return 1;
  }
  {
    std::ifstream current(target, std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
    if (current.is_open() && held == *text) {
      std::printf("%s is up to date (%zu bytes)\n", target.c_str(), text->size());
      return 0;
    }
  }
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(text->data(), static_cast<std::streamsize>(text->size()));
    if (!file.flush()) {
      std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    std::fprintf(stderr, "cannot replace %s: %s\n", target.c_str(), error.message().c_str());
    return 1;
  }
  std::printf("wrote %s (%zu bytes)\n", target.c_str(), text->size());
  return 0;
}
