// Writes the Vesk58's manual model, made from the control table, to the path given:
//   vesk58_manual_model src/engine/model/data/vesk58_manual_model.json

#include <cstdio>

#include "engine/controls/vesk58_controls.h"
#include "manual_model/carried_file.h"
#include "manual_model/vesk58_manual_model_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
    return 2;
  }
  auto text = vesk::manual_model::write_vesk58_manual_model(vesk::engine::vesk58_control_rows());
  if (!text) {
    std::fprintf(stderr, "the manual model cannot be written: %s\n", text.error().c_str());
    return 1;
  }
  return vesk::manual_model::write_carried_file(argv[1], *text) ? 0 : 1;
}
