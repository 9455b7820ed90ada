/*
 * Reads the manual model JSON into a ManualModel through one field table per record type.
 * parse_manual_model starts at kModel, which reads the instrument as a single record and the other
 * record lists through their own tables; nets go on to kEndpoint and behaviours to kParameter. How
 * a null list is treated is chosen at each call by passing kNullIsEmpty or kNullFails. References
 * between records, such as the block named by a component, are stored as text and not looked up
 * here.
 */
#include "engine/model/manual_model.h"

#include <nlohmann/json.hpp>

#include "base/json_record.h"

namespace vesk::engine {
namespace {

using json::Reader;

// The lists of the root fail on null; lists nested in a record, pages and texts read null as empty.
constexpr bool kNullIsEmpty = true;
constexpr bool kNullFails = false;

// Used by each record that cites pages, so they all treat a null "pages" alike: it gives an empty
// list and not an error.
std::vector<std::uint32_t> read_pages(Reader& r) { return json::read_u32_list(r, kNullIsEmpty); }

// Keeps null apart from a real value: null gives an empty optional, and anything else is kept
// whole as JSON. The test has to come first, since take_null also consumes the null when there is
// one.
std::optional<nlohmann::json> read_optional_json(Reader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_value();
}

const json::FieldTable<Instrument> kInstrument{"struct Instrument", {
    {{"name"}, [](Reader& r, Instrument& v) { v.name = json::read_optional_text(r); }},
    {{"manual"}, [](Reader& r, Instrument& v) { v.manual = json::read_optional_text(r); }},
    {{"source"}, [](Reader& r, Instrument& v) { v.source = read_optional_json(r); }},
}};

// "aliases" is nested in a record, so null there gives an empty list, whereas a null "blocks" at
// the root makes the whole read fail.
const json::FieldTable<ModelBlock> kBlock{"struct ModelBlock", {
    {{"id"}, [](Reader& r, ModelBlock& v) { v.id = json::read_any_text(r); }},
    {{"name"}, [](Reader& r, ModelBlock& v) { v.name = json::read_any_text(r); }},
    {{"aliases"}, [](Reader& r, ModelBlock& v) { v.aliases = json::read_text_list(r, kNullIsEmpty); }},
    {{"pages"}, [](Reader& r, ModelBlock& v) { v.pages = read_pages(r); }},
    {{"role"}, [](Reader& r, ModelBlock& v) { v.role = json::read_any_text(r); }},
    {{"status"}, [](Reader& r, ModelBlock& v) { v.status = json::read_any_text(r); }},
    {{"notes"}, [](Reader& r, ModelBlock& v) { v.notes = json::read_optional_text(r); }},
}};

// The value is kept as text beside a separate unit, and no number is parsed from it. Code that
// needs a quantity has to convert the text and handle text that is not a number.
const json::FieldTable<ModelComponent> kComponent{"struct ModelComponent", {
    {{"refdes"}, [](Reader& r, ModelComponent& v) { v.refdes = json::read_any_text(r); }},
    {{"value"}, [](Reader& r, ModelComponent& v) { v.value = json::read_optional_text(r); }},
    {{"value_unit"}, [](Reader& r, ModelComponent& v) { v.value_unit = json::read_optional_text(r); }},
    {{"block"}, [](Reader& r, ModelComponent& v) { v.block = json::read_any_text(r); }},
    {{"placed"}, [](Reader& r, ModelComponent& v) { v.placed = r.read_bool(); }},
    {{"pages"}, [](Reader& r, ModelComponent& v) { v.pages = read_pages(r); }},
    {{"status"}, [](Reader& r, ModelComponent& v) { v.status = json::read_any_text(r); }},
    {{"portrait"}, [](Reader& r, ModelComponent& v) { v.portrait = json::read_optional_text(r); }},
}};

// All four fields are read as optional texts, so an endpoint can name a block with its port, a
// component with its port, or neither. Which pair is present is not checked here, so users of an
// endpoint have to test before reading.
const json::FieldTable<ModelEndpoint> kEndpoint{"struct ModelEndpoint", {
    {{"block"}, [](Reader& r, ModelEndpoint& v) { v.block = json::read_optional_text(r); }},
    {{"block_port"}, [](Reader& r, ModelEndpoint& v) { v.block_port = json::read_optional_text(r); }},
    {{"component"}, [](Reader& r, ModelEndpoint& v) { v.component = json::read_optional_text(r); }},
    {{"port"}, [](Reader& r, ModelEndpoint& v) { v.port = json::read_optional_text(r); }},
}};

// Endpoints are read with kNullIsEmpty, so a net with a null list is kept, with no endpoints, and
// does not fail the document.
const json::FieldTable<ModelNet> kNet{"struct ModelNet", {
    {{"name"}, [](Reader& r, ModelNet& v) { v.name = json::read_any_text(r); }},
    {{"kind"}, [](Reader& r, ModelNet& v) { v.kind = json::read_any_text(r); }},
    {{"endpoints"}, [](Reader& r, ModelNet& v) { json::read_records(r, kEndpoint, v.endpoints, kNullIsEmpty); }},
    {{"pages"}, [](Reader& r, ModelNet& v) { v.pages = read_pages(r); }},
    {{"status"}, [](Reader& r, ModelNet& v) { v.status = json::read_any_text(r); }},
}};

const json::FieldTable<ModelParameter> kParameter{"struct ModelParameter", {
    {{"name"}, [](Reader& r, ModelParameter& v) { v.name = json::read_any_text(r); }},
    {{"value"}, [](Reader& r, ModelParameter& v) { v.value = json::read_any_text(r); }},
    {{"unit"}, [](Reader& r, ModelParameter& v) { v.unit = json::read_optional_text(r); }},
    {{"pages"}, [](Reader& r, ModelParameter& v) { v.pages = read_pages(r); }},
}};

// Parameters are records of their own inside the behaviour. A null list leaves the behaviour
// without parameters, as with the endpoints of a net.
const json::FieldTable<ModelBehaviour> kBehaviour{"struct ModelBehaviour", {
    {{"id"}, [](Reader& r, ModelBehaviour& v) { v.id = json::read_any_text(r); }},
    {{"block"}, [](Reader& r, ModelBehaviour& v) { v.block = json::read_any_text(r); }},
    {{"kind"}, [](Reader& r, ModelBehaviour& v) { v.kind = json::read_any_text(r); }},
    {{"pages"}, [](Reader& r, ModelBehaviour& v) { v.pages = read_pages(r); }},
    {{"parameters"}, [](Reader& r, ModelBehaviour& v) { json::read_records(r, kParameter, v.parameters, kNullIsEmpty); }},
    {{"description"}, [](Reader& r, ModelBehaviour& v) { v.description = json::read_optional_text(r); }},
    {{"status"}, [](Reader& r, ModelBehaviour& v) { v.status = json::read_any_text(r); }},
}};

// "applies_to" has the second spelling "appliesTo", and both feed the same member. The false is
// written out only because the second spelling follows it by position.
const json::FieldTable<ModelValue> kValue{"struct ModelValue", {
    {{"name"}, [](Reader& r, ModelValue& v) { v.name = json::read_any_text(r); }},
    {{"value"}, [](Reader& r, ModelValue& v) { v.value = json::read_any_text(r); }},
    {{"unit"}, [](Reader& r, ModelValue& v) { v.unit = json::read_optional_text(r); }},
    {{"applies_to", false, "appliesTo"}, [](Reader& r, ModelValue& v) { v.applies_to = json::read_optional_text(r); }},
    {{"pages"}, [](Reader& r, ModelValue& v) { v.pages = read_pages(r); }},
    {{"status"}, [](Reader& r, ModelValue& v) { v.status = json::read_any_text(r); }},
}};

// Each list entry passes kNullFails explicitly, and a new root list should do the same to keep the
// rule that a null list at the root is an error. The lists power, disputes and unknowns have no
// record table and stay as JSON, so their contents are not checked field by field.
const json::FieldTable<ManualModel> kModel{"struct ManualModel", {
    {{"instrument"}, [](Reader& r, ManualModel& m) { json::read_fields(r, kInstrument, m.instrument); }},
    {{"blocks"}, [](Reader& r, ManualModel& m) { json::read_records(r, kBlock, m.blocks, kNullFails); }},
    {{"components"}, [](Reader& r, ManualModel& m) { json::read_records(r, kComponent, m.components, kNullFails); }},
    {{"nets"}, [](Reader& r, ManualModel& m) { json::read_records(r, kNet, m.nets, kNullFails); }},
    {{"behaviours"}, [](Reader& r, ManualModel& m) { json::read_records(r, kBehaviour, m.behaviours, kNullFails); }},
    {{"power"}, [](Reader& r, ManualModel& m) { m.power = json::read_json_list(r, kNullFails); }},
    {{"values"}, [](Reader& r, ManualModel& m) { json::read_records(r, kValue, m.values, kNullFails); }},
    {{"disputes"}, [](Reader& r, ManualModel& m) { m.disputes = json::read_json_list(r, kNullFails); }},
    {{"unknowns"}, [](Reader& r, ManualModel& m) { m.unknowns = json::read_json_list(r, kNullFails); }},
    {{"notes"}, [](Reader& r, ManualModel& m) { m.notes = json::read_optional_text(r); }},
}};

}  // namespace

Result<ManualModel> parse_manual_model(std::string_view text) {
  ManualModel model;
  // The fields are written straight into model, so a failure halfway leaves it partly filled; the
  // early return discards it and hands on only the error. The error is moved because it is not
  // used again.
  if (auto error = json::read_document(text, [&](Reader& r) { json::read_fields(r, kModel, model); })) return fail(std::move(*error));
  return model;
}

}  // namespace vesk::engine
