// The export documents the plug-in carries against what the generator makes from the engine.

#include <string>

#include <gtest/gtest.h>

#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"
#include "export_documents/export_documents_writer.h"
#include "plugin/export_documents.h"

namespace vesk::export_documents {
namespace {

// After a change to the control table, the stages or the carried design documents:
//   cmake --build <build dir> --target regen_export_documents
TEST(CarriedExportDocuments, AreWhatTheGeneratorMakesFromTheEngine) {
  const auto parameters = write_parameters_document();
  ASSERT_TRUE(parameters) << parameters.error();
  EXPECT_TRUE(plugin::parameters_text() == *parameters);
  RecordProperty("parameters_bytes", std::to_string(parameters->size()));
  EXPECT_TRUE(plugin::export_summary_text() ==
              write_export_summary(engine::embedded_netlist_text, engine::embedded_manual_model_text));
}

}  // namespace
}  // namespace vesk::export_documents
