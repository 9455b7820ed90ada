#pragma once
// The export documents the plug-in carries, made the way the design tool's export makes them: the
// parameters document from the engine's own answer for the product's design (its published controls
// with their help sentences, its model stages and the count of stated quantities), and the export
// summary with the digests of the netlist and manual model the engine carries.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::export_documents {

/// CT: the parameters document of the product's design, in the export layout, ending in a newline.
Result<std::string> write_parameters_document();
/// CT: the export summary for a netlist and a manual model text (their SHA-256 digests), in the
/// export layout, ending in a newline.
std::string write_export_summary(std::string_view netlist_text, std::string_view manual_model_text);

}  // namespace vesk::export_documents
