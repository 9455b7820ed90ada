/*
 * Produces the text of the parameters document and the export summary through one JSON layout
 * writer. The parameters document starts from the design instance made from the embedded documents
 * and describes each published control and model stage, failing if the design or a control is
 * missing. The summary is fixed text apart from the digests of the two texts passed in. Fields
 * appear in the order of the calls, and each open call needs its matching close.
 */
#include "export_documents/export_documents_writer.h"

#include <algorithm>

#include "base/hashes.h"
#include "engine/controls/vesk58_controls.h"
#include "engine/instance/ir_instance.h"
#include "manual_model/json_layout_writer.h"

namespace vesk::export_documents {
namespace {

using manual_model::JsonLayoutWriter;

// Both documents carry this same id, so the two stay matched when it changes.
constexpr std::string_view kEngineId = "frv-vesk58-3c7a91e0b4d2";

// Array elements have no key, hence the empty one passed for each number. An empty list still
// writes the key, with an empty array.
void pages(JsonLayoutWriter& w, std::string_view key, const std::vector<std::uint32_t>& list) {
  w.open_array(key);
  for (const std::uint32_t p : list) w.number({}, p);
  w.close();
}

// One entry as the export gives it: the control as the engine builds it, its value the default and
// its block, page and stage not given.
void parameter(JsonLayoutWriter& w, const engine::ControlSpec& c) {
  w.open_object();
  w.text("name", c.key);
  w.text("label", c.label);
  w.real("min", c.min);
  w.real("max", c.max);
  w.real("default", c.default_value);
  w.text("unit", c.unit);
  w.real("value", c.default_value);
  // Every entry's value is its default, yet voices_active alone is marked as set.
  w.boolean("set", c.key == "voices_active");
  w.null("page");
  pages(w, "pages", c.pages);
  w.text("source", c.source);
  w.text("note", c.note);
  w.boolean("rangeFromManual", c.rangeFromManual != 0);
  w.null("stage");
  w.null("block");
  w.close();
}

void model_stage(JsonLayoutWriter& w, const engine::ModelStage& s) {
  w.open_object();
  w.text("component", s.component);
  w.text("from", s.from);
  w.text("label", s.label);
  // A stage without a manual block keeps the key and gets null, so all stages have the same
  // fields.
  if (s.model_block) w.text("modelBlock", *s.model_block);
  else w.null("modelBlock");
  w.text("note", s.note);
  pages(w, "pages", s.pages);
  w.text("stage", s.stage);
  w.close();
}

}  // namespace

// On failure the partly filled writer is dropped and only the error is returned, so no half
// document reaches the caller.
Result<std::string> write_parameters_document() {
  Result<engine::IrInstance> design = engine::instance_from_embedded_documents();
  if (!design) return fail(design.error());
  JsonLayoutWriter w;
  w.open_object();
  w.text("engine", kEngineId);
  w.open_array("parameters");
  // The published rows decide which controls appear and in what order; the design's table is only
  // searched by key.
  for (const engine::Vesk58Row* row : engine::vesk58_published_rows()) {
    const engine::ControlSpec* c = design->controls.find(row->row.key);
    if (c == nullptr) return fail("the design has no control " + std::string(row->row.key));
    parameter(w, *c);
  }
  w.close();
  w.open_array("controlPaths");
  w.close();
  w.open_array("modelStages");
  for (const engine::ModelStage& s : design->stages) model_stage(w, s);
  w.close();
  w.number("statedQuantities", static_cast<std::uint32_t>(design->stated_extras.size()));
  w.close();
  return w.document() + "\n";
}

std::string write_export_summary(std::string_view netlist_text, std::string_view manual_model_text) {
  JsonLayoutWriter w;
  w.open_object();
  w.text("engine", kEngineId);
  w.text("instrument", "Qorvel Vesk58");
  w.text("engineName", "Qorvel Vesk58");
  w.text("study", "vesk58");
  w.text("keyId", "vesk58");
  w.open_object("editor");
  w.number("w", 1984);
  w.number("h", 1174);
  w.close();
  w.text("origin", "fervane");
  w.text("exported", "2026-12-12T15:59:23.174Z");
  w.open_object("from");
  w.text("ir", "export/ir/netlist.json");
  w.text("model", "export/model/vesk58_manual_model.json");
  w.null("modules");
  w.text("api", "the design tool's export endpoint; the parameters document is its API answer for the design, the others are files");
  w.close();
  w.open_object("sha256");
  // The digest covers the text exactly as passed, so even a changed space gives another value.
  w.text("ir", sha256_hex(netlist_text));
  w.text("model", sha256_hex(manual_model_text));
  w.null("modules");
  w.close();
  w.text("kernel", "export/kernel/engine.wasm");
  w.close();
  return w.document() + "\n";
}

}  // namespace vesk::export_documents
