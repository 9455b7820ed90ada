#include "engine/design/design_modules.h"

#include "base/json_record.h"
#include "base/unicode.h"

namespace vesk::engine {
namespace {

using json::FieldKey;
using json::Reader;
using json::RecordShape;

// Field tables in declared order: the order of the array form, and of "missing field" reports.
const FieldKey kControlFields[] = {
    {"key", true}, {"param", true}, {"kind"},    {"label"},   {"legend"},       {"range"},  {"min"},
    {"max"},       {"unit"},        {"names"},   {"default"}, {"defaultText"},  {"drawn"},  {"drawnValue"}};
const FieldKey kJackFields[] = {{"key", true}, {"port", true}, {"dir", true}, {"cvOf"}};
const FieldKey kIoFields[] = {{"key", true}, {"id", true}, {"dir", true}};
const FieldKey kCordFields[] = {{"from", true}, {"to", true}};
const FieldKey kModuleFields[] = {{"id", true}, {"type", true}, {"controls"}, {"jacks"}};
const FieldKey kDesignFields[] = {{"study", true}, {"keyId", true}, {"kind"}, {"source"}, {"sourceSha256"},
                                  {"modules"},     {"io"},          {"cords"}, {"aliases"}, {"ownControls"}};

const RecordShape kControl{"struct DesignControl", kControlFields};
const RecordShape kJack{"struct DesignJack", kJackFields};
const RecordShape kIo{"struct IoJack", kIoFields};
const RecordShape kCord{"struct Cord", kCordFields};
const RecordShape kModule{"struct DesignModule", kModuleFields};
const RecordShape kDesign{"struct DesignModules", kDesignFields};

std::optional<double> read_optional_number(Reader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_f64();
}

DesignControl read_control(Reader& r) {
  DesignControl c;
  json::read_record(r, kControl, [&](std::size_t field) {
    switch (field) {
      case 0: c.key = r.read_string(); break;
      case 1: c.param = r.read_string(); break;
      case 2: c.kind = r.read_string(); break;
      case 3: c.label = json::read_optional_text(r); break;
      case 4: c.legend = json::read_optional_text(r); break;
      case 5: c.range = json::read_optional_text(r); break;
      case 6: c.min = read_optional_number(r); break;
      case 7: c.max = read_optional_number(r); break;
      case 8: c.unit = json::read_optional_text(r); break;
      case 9:
        if (r.take_null()) c.names.reset();
        else c.names = json::read_text_list(r);
        break;
      case 10: c.default_value = read_optional_number(r); break;
      case 11: c.default_text = json::read_optional_text(r); break;
      case 12: c.drawn = read_optional_number(r); break;
      case 13: c.drawn_value = read_optional_number(r); break;
    }
  });
  return c;
}

DesignJack read_jack(Reader& r) {
  DesignJack j;
  json::read_record(r, kJack, [&](std::size_t field) {
    switch (field) {
      case 0: j.key = r.read_string(); break;
      case 1: j.port = r.read_string(); break;
      case 2: j.dir = r.read_string(); break;
      case 3: j.cv_of = json::read_optional_text(r); break;
    }
  });
  return j;
}

IoJack read_io(Reader& r) {
  IoJack j;
  json::read_record(r, kIo, [&](std::size_t field) {
    switch (field) {
      case 0: j.key = r.read_string(); break;
      case 1: j.id = r.read_string(); break;
      case 2: j.dir = r.read_string(); break;
    }
  });
  return j;
}

Cord read_cord(Reader& r) {
  Cord c;
  json::read_record(r, kCord, [&](std::size_t field) {
    if (field == 0) c.from = r.read_string();
    else c.to = r.read_string();
  });
  return c;
}

DesignModule read_module(Reader& r) {
  DesignModule m;
  json::read_record(r, kModule, [&](std::size_t field) {
    switch (field) {
      case 0: m.id = r.read_string(); break;
      case 1: m.type = r.read_string(); break;
      case 2: json::read_list(r, [&] { m.controls.push_back(read_control(r)); }); break;
      case 3: json::read_list(r, [&] { m.jacks.push_back(read_jack(r)); }); break;
    }
  });
  return m;
}

std::map<std::string, std::string> read_aliases(Reader& r) {
  std::map<std::string, std::string> aliases;
  r.begin_object();
  std::string name;
  while (r.next_key(name)) aliases[name] = r.read_string();
  return aliases;
}

void read_design(Reader& r, DesignModules& d) {
  json::read_record(r, kDesign, [&](std::size_t field) {
    switch (field) {
      case 0: d.study = r.read_string(); break;
      case 1: d.key_id = r.read_string(); break;
      case 2: d.kind = r.read_string(); break;
      case 3: d.source = r.read_string(); break;
      case 4: d.source_sha256 = r.read_string(); break;
      case 5: json::read_list(r, [&] { d.modules.push_back(read_module(r)); }); break;
      case 6: json::read_list(r, [&] { d.io.push_back(read_io(r)); }); break;
      case 7: json::read_list(r, [&] { d.cords.push_back(read_cord(r)); }); break;
      case 8: d.aliases = read_aliases(r); break;
      case 9: d.own_controls = r.read_bool(); break;
    }
  });
}

}  // namespace

Result<DesignModules> parse_design_modules(std::string_view text) {
  DesignModules design;
  if (auto error = json::read_document(text, [&](Reader& r) { read_design(r, design); }))
    return fail("the design modules file does not parse: " + *error);
  return design;
}

Result<std::optional<DesignModules>> read_optional_design_modules(std::optional<std::string_view> text) {
  if (!text) return std::optional<DesignModules>{};
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty() || trimmed == "null") return std::optional<DesignModules>{};
  auto design = parse_design_modules(*text);
  if (!design) return fail(design.error());
  return std::optional<DesignModules>(std::move(design).value());
}

}  // namespace vesk::engine
