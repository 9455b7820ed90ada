/*
 * Turns the JSON text of a design-modules document into a DesignModules value. Every record type
 * has a table pairing a JSON key with a small function that stores the key's value in one field,
 * and the tables nest: the document's table reads modules through theirs, which in turn reads
 * controls and jacks. parse_design_modules runs the outermost table over the text, while
 * read_optional_design_modules first settles whether there is a document to read. Endpoint names
 * in cords and aliases are kept as plain text and not resolved here.
 */
#include "engine/design/design_modules.h"

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/unicode.h"

namespace vesk::engine {
namespace {

using json::Reader;

// A null gives an empty optional, so an unset number stays distinct from 0.0. The null has to be
// tried first, since read_f64 is reached only for a value that is there.
std::optional<double> read_optional_number(Reader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_f64();
}

// The names entry deals with null itself and clears the optional, so "no names" stays distinct
// from an empty list.
const json::FieldTable<DesignControl> kControl{"struct DesignControl", {
    {{"key", true}, [](Reader& r, DesignControl& c) { c.key = r.read_string(); }},
    {{"param", true}, [](Reader& r, DesignControl& c) { c.param = r.read_string(); }},
    {{"kind"}, [](Reader& r, DesignControl& c) { c.kind = r.read_string(); }},
    {{"label"}, [](Reader& r, DesignControl& c) { c.label = json::read_optional_text(r); }},
    {{"legend"}, [](Reader& r, DesignControl& c) { c.legend = json::read_optional_text(r); }},
    {{"range"}, [](Reader& r, DesignControl& c) { c.range = json::read_optional_text(r); }},
    {{"min"}, [](Reader& r, DesignControl& c) { c.min = read_optional_number(r); }},
    {{"max"}, [](Reader& r, DesignControl& c) { c.max = read_optional_number(r); }},
    {{"unit"}, [](Reader& r, DesignControl& c) { c.unit = json::read_optional_text(r); }},
    {{"names"}, [](Reader& r, DesignControl& c) { if (r.take_null()) c.names.reset(); else c.names = json::read_text_list(r); }},
    {{"default"}, [](Reader& r, DesignControl& c) { c.default_value = read_optional_number(r); }},
    {{"defaultText"}, [](Reader& r, DesignControl& c) { c.default_text = json::read_optional_text(r); }},
    {{"drawn"}, [](Reader& r, DesignControl& c) { c.drawn = read_optional_number(r); }},
    {{"drawnValue"}, [](Reader& r, DesignControl& c) { c.drawn_value = read_optional_number(r); }},
}};

const json::FieldTable<DesignJack> kJack{"struct DesignJack", {
    {{"key", true}, [](Reader& r, DesignJack& j) { j.key = r.read_string(); }},
    {{"port", true}, [](Reader& r, DesignJack& j) { j.port = r.read_string(); }},
    {{"dir", true}, [](Reader& r, DesignJack& j) { j.dir = r.read_string(); }},
    {{"cvOf"}, [](Reader& r, DesignJack& j) { j.cv_of = json::read_optional_text(r); }},
}};

const json::FieldTable<IoJack> kIo{"struct IoJack", {
    {{"key", true}, [](Reader& r, IoJack& j) { j.key = r.read_string(); }},
    {{"id", true}, [](Reader& r, IoJack& j) { j.id = r.read_string(); }},
    {{"dir", true}, [](Reader& r, IoJack& j) { j.dir = r.read_string(); }},
}};

const json::FieldTable<Cord> kCord{"struct Cord", {
    {{"from", true}, [](Reader& r, Cord& c) { c.from = r.read_string(); }},
    {{"to", true}, [](Reader& r, Cord& c) { c.to = r.read_string(); }},
}};

// Has to follow kControl and kJack, because its entries name those tables.
const json::FieldTable<DesignModule> kModule{"struct DesignModule", {
    {{"id", true}, [](Reader& r, DesignModule& m) { m.id = r.read_string(); }},
    {{"type", true}, [](Reader& r, DesignModule& m) { m.type = r.read_string(); }},
    {{"controls"}, [](Reader& r, DesignModule& m) { json::read_records(r, kControl, m.controls); }},
    {{"jacks"}, [](Reader& r, DesignModule& m) { json::read_records(r, kJack, m.jacks); }},
}};

const json::FieldTable<DesignModules> kDesign{"struct DesignModules", {
    {{"study", true}, [](Reader& r, DesignModules& d) { d.study = r.read_string(); }},
    {{"keyId", true}, [](Reader& r, DesignModules& d) { d.key_id = r.read_string(); }},
    {{"kind"}, [](Reader& r, DesignModules& d) { d.kind = r.read_string(); }},
    {{"source"}, [](Reader& r, DesignModules& d) { d.source = r.read_string(); }},
    {{"sourceSha256"}, [](Reader& r, DesignModules& d) { d.source_sha256 = r.read_string(); }},
    {{"modules"}, [](Reader& r, DesignModules& d) { json::read_records(r, kModule, d.modules); }},
    {{"io"}, [](Reader& r, DesignModules& d) { json::read_records(r, kIo, d.io); }},
    {{"cords"}, [](Reader& r, DesignModules& d) { json::read_records(r, kCord, d.cords); }},
    {{"aliases"}, [](Reader& r, DesignModules& d) { d.aliases = json::read_map<std::string>(r, [](Reader& v) { return v.read_string(); }); }},
    {{"ownControls"}, [](Reader& r, DesignModules& d) { d.own_controls = r.read_bool(); }},
}};

}  // namespace

Result<DesignModules> parse_design_modules(std::string_view text) {
  DesignModules design;
  // A returned error text means failure. The design may be partly filled by then; it is dropped
  // and the caller gets only the message.
  if (auto error = json::read_document(text, [&](Reader& r) { json::read_fields(r, kDesign, design); }))
    return fail("the design modules file does not parse: " + *error);
  return design;
}

Result<std::optional<DesignModules>> read_optional_design_modules(std::optional<std::string_view> text) {
  if (!text) return std::optional<DesignModules>{};
  // Trimming serves only the test for absence; the parser gets the untrimmed text. The match is
  // exact: " null " counts as no document, while "NULL" goes on to the parser.
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty() || trimmed == "null") return std::optional<DesignModules>{};
  auto design = parse_design_modules(*text);
  // A document that is present but broken stays a failure and is never reported as absent.
  if (!design) return fail(design.error());
  return std::optional<DesignModules>(std::move(design).value());
}

}  // namespace vesk::engine
