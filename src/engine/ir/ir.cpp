#include "engine/ir/ir.h"

#include "base/json_record.h"

namespace vesk::engine {
namespace {

using json::FieldKey;
using json::Reader;
using json::RecordShape;

// Field tables in declared order: the order of the array form, and of "missing field" reports.
const FieldKey kPortFields[] = {{"name", true}, {"dir"},   {"type"},      {"args"},
                                {"width"},      {"side"},  {"visibility"}};
const FieldKey kComponentFields[] = {{"id", true},   {"name", true}, {"parent"},
                                     {"kind", true}, {"label"},      {"stereotypes"},
                                     {"attrs"},      {"ports"},      {"children"}};
const FieldKey kMemberFields[] = {{"component", true}, {"port", true}};
const FieldKey kNetFields[] = {{"name", true}, {"scope"}, {"classes"}, {"attrs"}, {"members"}};
const FieldKey kClockFields[] = {{"name", true}, {"value", true}, {"unit"}};
const FieldKey kIrFields[] = {{"format", true},     {"design", true}, {"stackup"},
                              {"components", true}, {"nets", true},   {"constraints"},
                              {"clocks"},           {"elaboration"}};

const RecordShape kPort{"struct IrPort", kPortFields};
const RecordShape kComponent{"struct IrComponent", kComponentFields};
const RecordShape kMember{"struct IrNetMember", kMemberFields};
const RecordShape kNet{"struct IrNet", kNetFields};
const RecordShape kClock{"struct IrClock", kClockFields};
const RecordShape kIr{"struct Ir", kIrFields};

std::map<std::string, nlohmann::json> read_attrs(Reader& r) {
  std::map<std::string, nlohmann::json> attrs;
  r.begin_object();
  std::string key;
  while (r.next_key(key)) attrs[key] = r.read_value();
  return attrs;
}

IrPort read_port(Reader& r) {
  IrPort p;
  json::read_record(r, kPort, [&](std::size_t field) {
    switch (field) {
      case 0: p.name = r.read_string(); break;
      case 1: p.dir = r.read_string(); break;
      case 2: p.type = r.read_string(); break;
      case 3: p.args = json::read_json_list(r); break;
      case 4: p.width = r.read_u32(); break;
      case 5: p.side = r.read_string(); break;
      case 6: p.visibility = r.read_string(); break;
    }
  });
  return p;
}

IrComponent read_component(Reader& r) {
  IrComponent c;
  json::read_record(r, kComponent, [&](std::size_t field) {
    switch (field) {
      case 0: c.id = r.read_string(); break;
      case 1: c.name = r.read_string(); break;
      case 2: c.parent = json::read_optional_text(r); break;
      case 3: c.kind = r.read_string(); break;
      case 4: c.label = r.read_string(); break;
      case 5: c.stereotypes = json::read_text_list(r); break;
      case 6: c.attrs = read_attrs(r); break;
      case 7: json::read_list(r, [&] { c.ports.push_back(read_port(r)); }); break;
      case 8: c.children = json::read_json_list(r); break;
    }
  });
  return c;
}

IrNetMember read_member(Reader& r) {
  IrNetMember m;
  json::read_record(r, kMember, [&](std::size_t field) {
    if (field == 0) m.component = r.read_string();
    else m.port = r.read_string();
  });
  return m;
}

IrNet read_net(Reader& r) {
  IrNet n;
  json::read_record(r, kNet, [&](std::size_t field) {
    switch (field) {
      case 0: n.name = r.read_string(); break;
      case 1: n.scope = r.read_string(); break;
      case 2: n.classes = json::read_text_list(r); break;
      case 3: n.attrs = read_attrs(r); break;
      case 4: json::read_list(r, [&] { n.members.push_back(read_member(r)); }); break;
    }
  });
  return n;
}

IrClock read_clock(Reader& r) {
  IrClock c;
  json::read_record(r, kClock, [&](std::size_t field) {
    switch (field) {
      case 0: c.name = r.read_string(); break;
      case 1: c.value = r.read_f64(); break;
      case 2: c.unit = r.read_string(); break;
    }
  });
  return c;
}

void read_ir(Reader& r, Ir& ir) {
  json::read_record(r, kIr, [&](std::size_t field) {
    switch (field) {
      case 0: ir.format = r.read_string(); break;
      case 1: ir.design = r.read_string(); break;
      case 2: ir.stackup = json::read_json_list(r); break;
      case 3: json::read_list(r, [&] { ir.components.push_back(read_component(r)); }); break;
      case 4: json::read_list(r, [&] { ir.nets.push_back(read_net(r)); }); break;
      case 5: ir.constraints = json::read_json_list(r); break;
      case 6: json::read_list(r, [&] { ir.clocks.push_back(read_clock(r)); }); break;
      case 7: ir.elaboration = json::read_json_list(r); break;
    }
  });
}

}  // namespace

Result<Ir> parse_ir(std::string_view text) {
  Ir ir;
  if (auto error = json::read_document(text, [&](Reader& r) { read_ir(r, ir); })) return fail(*error);
  return ir;
}

}  // namespace vesk::engine
