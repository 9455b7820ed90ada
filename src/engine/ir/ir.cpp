/*
 * Turns netlist JSON into an Ir by means of tables that pair each JSON field name with a small
 * function storing its value. parse_ir starts at kIr, whose entries hand the nested lists to
 * kComponent, kNet and kClock, and these go on to kPort and kMember. Inner tables are defined
 * first because the outer ones name them. Nothing is looked up across lists here: a net member's
 * component and port stay plain texts until build_ir_index matches them.
 */
#include "engine/ir/ir.h"

#include <nlohmann/json.hpp>

#include "base/json_record.h"

namespace vesk::engine {
namespace {

using json::Reader;

// Shared by components and nets. Each value is taken whole as JSON, so an attribute may be a
// number, a text or a nested object without any change here.
std::map<std::string, nlohmann::json> read_attrs(Reader& r) {
  return json::read_map<nlohmann::json>(r, [](Reader& v) { return v.read_value(); });
}

const json::FieldTable<IrPort> kPort{"struct IrPort", {
    {{"name", true}, [](Reader& r, IrPort& p) { p.name = r.read_string(); }},
    {{"dir"}, [](Reader& r, IrPort& p) { p.dir = r.read_string(); }},
    {{"type"}, [](Reader& r, IrPort& p) { p.type = r.read_string(); }},
    {{"args"}, [](Reader& r, IrPort& p) { p.args = json::read_json_list(r); }},
    {{"width"}, [](Reader& r, IrPort& p) { p.width = r.read_u32(); }},
    {{"side"}, [](Reader& r, IrPort& p) { p.side = r.read_string(); }},
    {{"visibility"}, [](Reader& r, IrPort& p) { p.visibility = r.read_string(); }},
}};

const json::FieldTable<IrComponent> kComponent{"struct IrComponent", {
    {{"id", true}, [](Reader& r, IrComponent& c) { c.id = r.read_string(); }},
    {{"name", true}, [](Reader& r, IrComponent& c) { c.name = r.read_string(); }},
    {{"parent"}, [](Reader& r, IrComponent& c) { c.parent = json::read_optional_text(r); }},
    {{"kind", true}, [](Reader& r, IrComponent& c) { c.kind = r.read_string(); }},
    {{"label"}, [](Reader& r, IrComponent& c) { c.label = r.read_string(); }},
    {{"stereotypes"}, [](Reader& r, IrComponent& c) { c.stereotypes = json::read_text_list(r); }},
    {{"attrs"}, [](Reader& r, IrComponent& c) { c.attrs = read_attrs(r); }},
    {{"ports"}, [](Reader& r, IrComponent& c) { json::read_records(r, kPort, c.ports); }},
    {{"children"}, [](Reader& r, IrComponent& c) { c.children = json::read_json_list(r); }},
}};

// Both names stay unresolved, so a member may refer to a component that comes later in the
// document, or to none.
const json::FieldTable<IrNetMember> kMember{"struct IrNetMember", {
    {{"component", true}, [](Reader& r, IrNetMember& m) { m.component = r.read_string(); }},
    {{"port", true}, [](Reader& r, IrNetMember& m) { m.port = r.read_string(); }},
}};

const json::FieldTable<IrNet> kNet{"struct IrNet", {
    {{"name", true}, [](Reader& r, IrNet& n) { n.name = r.read_string(); }},
    {{"scope"}, [](Reader& r, IrNet& n) { n.scope = r.read_string(); }},
    {{"classes"}, [](Reader& r, IrNet& n) { n.classes = json::read_text_list(r); }},
    {{"attrs"}, [](Reader& r, IrNet& n) { n.attrs = read_attrs(r); }},
    {{"members"}, [](Reader& r, IrNet& n) { json::read_records(r, kMember, n.members); }},
}};

const json::FieldTable<IrClock> kClock{"struct IrClock", {
    {{"name", true}, [](Reader& r, IrClock& c) { c.name = r.read_string(); }},
    {{"value", true}, [](Reader& r, IrClock& c) { c.value = r.read_f64(); }},
    {{"unit"}, [](Reader& r, IrClock& c) { c.unit = r.read_string(); }},
}};

// The lists stackup, constraints and elaboration are stored as JSON without a record table, so
// their elements get no field-by-field reading. Giving one of them a structure means adding a
// table above and switching its entry to read_records.
const json::FieldTable<Ir> kIr{"struct Ir", {
    {{"format", true}, [](Reader& r, Ir& ir) { ir.format = r.read_string(); }},
    {{"design", true}, [](Reader& r, Ir& ir) { ir.design = r.read_string(); }},
    {{"stackup"}, [](Reader& r, Ir& ir) { ir.stackup = json::read_json_list(r); }},
    {{"components", true}, [](Reader& r, Ir& ir) { json::read_records(r, kComponent, ir.components); }},
    {{"nets", true}, [](Reader& r, Ir& ir) { json::read_records(r, kNet, ir.nets); }},
    {{"constraints"}, [](Reader& r, Ir& ir) { ir.constraints = json::read_json_list(r); }},
    {{"clocks"}, [](Reader& r, Ir& ir) { json::read_records(r, kClock, ir.clocks); }},
    {{"elaboration"}, [](Reader& r, Ir& ir) { ir.elaboration = json::read_json_list(r); }},
}};

}  // namespace

Result<Ir> parse_ir(std::string_view text) {
  // Starts from the defaults in ir.h, which remain for fields the document leaves out; a port
  // without "width" keeps 0.
  Ir ir;
  // The reader fills ir in place, so after an error it may be partly filled. Returning the failure
  // at once keeps such a partial netlist from the caller.
  if (auto error = json::read_document(text, [&](Reader& r) { json::read_fields(r, kIr, ir); })) return fail(*error);
  return ir;
}

}  // namespace vesk::engine
