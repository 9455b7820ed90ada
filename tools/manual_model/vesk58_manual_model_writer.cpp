/*
 * Builds the model's JSON text by passing one JsonLayoutWriter through a helper for each section.
 * The order of the calls is the order of the sections in the text, and a helper that succeeds
 * closes all that it opened, so the next one starts at the root object again. Only the values can
 * fail, because they are worked out from control rows; the other sections copy fixed texts.
 */
#include "manual_model/vesk58_manual_model_writer.h"

#include "manual_model/json_layout_writer.h"
#include "manual_model/manual_model_texts.h"
#include "manual_model/stated_value.h"

namespace vesk::manual_model {
namespace {

// A report the board writes while it plays; the design specification states nothing about it.
constexpr std::string_view kUnstatedControl = "voices_active";
constexpr std::string_view kStated = "stated";

void write_instrument(JsonLayoutWriter& out) {
  const InstrumentText& instrument = instrument_text();
  out.open_object("instrument");
  out.text("name", instrument.name);
  out.text("manual", instrument.manual);
  // The source is an object nested in the instrument, hence the two closes at the end. Its
  // "manual" is the path, while the outer "manual" is the manual text itself.
  out.open_object("source");
  out.text("fervane", instrument.export_id);
  out.text("manual", instrument.manual_path);
  out.text("note", instrument.note);
  out.close();
  out.close();
}

void write_pages(JsonLayoutWriter& out, std::span<const std::uint32_t> pages) {
  out.open_array("pages");
  for (std::uint32_t page : pages) out.number({}, page);
  out.close();
}

void write_blocks(JsonLayoutWriter& out) {
  out.open_array("blocks");
  for (const BlockText& block : block_texts()) {
    out.open_object();
    out.text("id", block.id);
    out.text("name", block.name);
    // The array has three slots, of which only the first page_count are written; page_count must
    // not exceed three.
    write_pages(out, std::span(block.pages).first(block.page_count));
    out.text("role", block.role);
    out.text("status", kStated);
    out.close();
  }
  out.close();
}

void write_value(JsonLayoutWriter& out, std::string_view name, std::string_view value, std::string_view unit,
                 ValueSection section, std::string_view control) {
  out.open_object();
  out.text("name", name);
  out.text("value", value);
  out.text("unit", unit);
  out.text("appliesTo", section.applies_to);
  // The one-page span points into the by-value parameter, which lives until the function returns.
  write_pages(out, std::span(&section.page, 1));
  out.text("status", kStated);
  // Facts pass an empty key, so their entries have no "control" member at all.
  if (!control.empty()) out.text("control", control);
  out.close();
}

Status write_values(JsonLayoutWriter& out, std::span<const engine::Vesk58Row> rows) {
  out.open_array("values");
  for (const engine::Vesk58Row& entry : rows) {
    // The skip must come before stated_value_of: this key belongs to no section, so restating it
    // would fail the whole model.
    if (entry.row.key == kUnstatedControl) continue;
    auto stated = stated_value_of(entry);
    // Leaves the array and the root object open, so the caller must drop the writer's text on
    // failure.
    if (!stated) return fail(stated.error());
    write_value(out, stated->name, stated->value, stated->unit, stated->section, stated->control);
  }
  for (const FactText& fact : fact_texts())
    write_value(out, fact.name, fact.value, fact.unit, {fact.applies_to, fact.page}, {});
  out.close();
  return {};
}

void write_behaviours(JsonLayoutWriter& out) {
  out.open_array("behaviours");
  for (const BehaviourText& behaviour : behaviour_texts()) {
    // A behaviour has one page, and the same span is written again for each of its parameters.
    const std::span<const std::uint32_t> pages(&behaviour.page, 1);
    out.open_object();
    out.text("id", behaviour.id);
    out.text("block", behaviour.block);
    out.text("kind", behaviour.kind);
    write_pages(out, pages);
    out.open_array("parameters");
    // Unused slots of the four-element array are left out, so no empty parameters appear.
    for (const ParameterText& parameter : std::span(behaviour.parameters).first(behaviour.parameter_count)) {
      out.open_object();
      out.text("name", parameter.name);
      out.text("value", parameter.value);
      out.text("unit", parameter.unit);
      write_pages(out, pages);
      out.close();
    }
    out.close();
    out.text("status", kStated);
    out.close();
  }
  out.close();
}

void write_unknowns(JsonLayoutWriter& out) {
  out.open_array("unknowns");
  for (const UnknownText& unknown : unknown_texts()) {
    out.open_object();
    out.text("name", unknown.name);
    write_pages(out, std::span(&unknown.page, 1));
    out.close();
  }
  out.close();
}

}  // namespace

Result<std::string> write_vesk58_manual_model(std::span<const engine::Vesk58Row> rows) {
  JsonLayoutWriter out;
  out.open_object();
  write_instrument(out);
  write_blocks(out);
  // Returns before the document is asked for, so a half-built text never reaches the caller.
  if (Status values = write_values(out, rows); !values) return fail(values.error());
  write_behaviours(out);
  write_unknowns(out);
  // Written as an empty array, so the member is present even without entries.
  out.open_array("disputes");
  out.close();
  out.close();
  return out.document() + "\n";
}

}  // namespace vesk::manual_model
