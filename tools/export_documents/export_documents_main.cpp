// Writes the plug-in's parameters document and export summary, made from the engine's answer for
// the product's design and the documents it carries:
//   export_documents src/plugin/data/parameters.json src/plugin/data/summary.json

#include <cstdio>

#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"
#include "export_documents/export_documents_writer.h"
#include "manual_model/carried_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <parameters path> <summary path>\n", argv[0]);
    return 2;
  }
  auto parameters = vesk::export_documents::write_parameters_document();
  if (!parameters) {
    std::fprintf(stderr, "the parameters document cannot be written: %s\n", parameters.error().c_str());
    return 1;
  }
  const std::string summary = vesk::export_documents::write_export_summary(vesk::engine::embedded_netlist_text,
                                                                           vesk::engine::embedded_manual_model_text);
  const bool written = vesk::manual_model::write_carried_file(argv[1], *parameters) &&
                       vesk::manual_model::write_carried_file(argv[2], summary);
  return written ? 0 : 1;
}
