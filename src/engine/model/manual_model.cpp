#include "engine/model/manual_model.h"

#include "base/json_record.h"

namespace vesk::engine {
namespace {

using json::FieldKey;
using json::Reader;
using json::RecordShape;

const FieldKey kInstrumentFields[] = {{"name"}, {"manual"}, {"source"}};
const RecordShape kInstrument{"struct Instrument", kInstrumentFields};

const FieldKey kBlockFields[] = {{"id"}, {"name"}, {"aliases"}, {"pages"}, {"role"}, {"status"}, {"notes"}};
const RecordShape kBlock{"struct ModelBlock", kBlockFields};

const FieldKey kComponentFields[] = {{"refdes"}, {"value"}, {"value_unit"}, {"block"},
                                     {"placed"}, {"pages"}, {"status"},     {"portrait"}};
const RecordShape kComponent{"struct ModelComponent", kComponentFields};

const FieldKey kNetFields[] = {{"name"}, {"kind"}, {"endpoints"}, {"pages"}, {"status"}};
const RecordShape kNet{"struct ModelNet", kNetFields};

const FieldKey kEndpointFields[] = {{"block"}, {"block_port"}, {"component"}, {"port"}};
const RecordShape kEndpoint{"struct ModelEndpoint", kEndpointFields};

const FieldKey kBehaviourFields[] = {{"id"},         {"block"},       {"kind"},  {"pages"},
                                     {"parameters"}, {"description"}, {"status"}};
const RecordShape kBehaviour{"struct ModelBehaviour", kBehaviourFields};

const FieldKey kParameterFields[] = {{"name"}, {"value"}, {"unit"}, {"pages"}};
const RecordShape kParameter{"struct ModelParameter", kParameterFields};

const FieldKey kValueFields[] = {{"name"}, {"value"}, {"unit"}, {"applies_to", false, "appliesTo"}, {"pages"}, {"status"}};
const RecordShape kValue{"struct ModelValue", kValueFields};

const FieldKey kModelFields[] = {{"instrument"}, {"blocks"}, {"components"}, {"nets"},     {"behaviours"},
                                 {"power"},      {"values"}, {"disputes"},   {"unknowns"}, {"notes"}};
const RecordShape kModel{"struct ManualModel", kModelFields};

// The lists of the root fail on null; lists nested in a record, pages and texts read null as empty.
constexpr bool kNullIsEmpty = true;
constexpr bool kNullFails = false;

std::vector<std::uint32_t> read_pages(Reader& r) { return json::read_u32_list(r, kNullIsEmpty); }

std::optional<nlohmann::json> read_optional_json(Reader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_value();
}

template <class T, class ReadOne>
std::vector<T> read_records(Reader& r, bool null_reads_empty, ReadOne read_one) {
  std::vector<T> out;
  json::read_list(r, [&] { read_one(r, out.emplace_back()); }, null_reads_empty);
  return out;
}

void read_instrument(Reader& r, Instrument& v) {
  json::read_record(r, kInstrument, [&](std::size_t field) {
    switch (field) {
      case 0: v.name = json::read_optional_text(r); break;
      case 1: v.manual = json::read_optional_text(r); break;
      case 2: v.source = read_optional_json(r); break;
    }
  });
}

void read_block(Reader& r, ModelBlock& v) {
  json::read_record(r, kBlock, [&](std::size_t field) {
    switch (field) {
      case 0: v.id = json::read_any_text(r); break;
      case 1: v.name = json::read_any_text(r); break;
      case 2: v.aliases = json::read_text_list(r, kNullIsEmpty); break;
      case 3: v.pages = read_pages(r); break;
      case 4: v.role = json::read_any_text(r); break;
      case 5: v.status = json::read_any_text(r); break;
      case 6: v.notes = json::read_optional_text(r); break;
    }
  });
}

void read_component(Reader& r, ModelComponent& v) {
  json::read_record(r, kComponent, [&](std::size_t field) {
    switch (field) {
      case 0: v.refdes = json::read_any_text(r); break;
      case 1: v.value = json::read_optional_text(r); break;
      case 2: v.value_unit = json::read_optional_text(r); break;
      case 3: v.block = json::read_any_text(r); break;
      case 4: v.placed = r.read_bool(); break;
      case 5: v.pages = read_pages(r); break;
      case 6: v.status = json::read_any_text(r); break;
      case 7: v.portrait = json::read_optional_text(r); break;
    }
  });
}

void read_endpoint(Reader& r, ModelEndpoint& v) {
  json::read_record(r, kEndpoint, [&](std::size_t field) {
    switch (field) {
      case 0: v.block = json::read_optional_text(r); break;
      case 1: v.block_port = json::read_optional_text(r); break;
      case 2: v.component = json::read_optional_text(r); break;
      case 3: v.port = json::read_optional_text(r); break;
    }
  });
}

void read_net(Reader& r, ModelNet& v) {
  json::read_record(r, kNet, [&](std::size_t field) {
    switch (field) {
      case 0: v.name = json::read_any_text(r); break;
      case 1: v.kind = json::read_any_text(r); break;
      case 2: v.endpoints = read_records<ModelEndpoint>(r, kNullIsEmpty, read_endpoint); break;
      case 3: v.pages = read_pages(r); break;
      case 4: v.status = json::read_any_text(r); break;
    }
  });
}

void read_parameter(Reader& r, ModelParameter& v) {
  json::read_record(r, kParameter, [&](std::size_t field) {
    switch (field) {
      case 0: v.name = json::read_any_text(r); break;
      case 1: v.value = json::read_any_text(r); break;
      case 2: v.unit = json::read_optional_text(r); break;
      case 3: v.pages = read_pages(r); break;
    }
  });
}

void read_behaviour(Reader& r, ModelBehaviour& v) {
  json::read_record(r, kBehaviour, [&](std::size_t field) {
    switch (field) {
      case 0: v.id = json::read_any_text(r); break;
      case 1: v.block = json::read_any_text(r); break;
      case 2: v.kind = json::read_any_text(r); break;
      case 3: v.pages = read_pages(r); break;
      case 4: v.parameters = read_records<ModelParameter>(r, kNullIsEmpty, read_parameter); break;
      case 5: v.description = json::read_optional_text(r); break;
      case 6: v.status = json::read_any_text(r); break;
    }
  });
}

void read_value(Reader& r, ModelValue& v) {
  json::read_record(r, kValue, [&](std::size_t field) {
    switch (field) {
      case 0: v.name = json::read_any_text(r); break;
      case 1: v.value = json::read_any_text(r); break;
      case 2: v.unit = json::read_optional_text(r); break;
      case 3: v.applies_to = json::read_optional_text(r); break;
      case 4: v.pages = read_pages(r); break;
      case 5: v.status = json::read_any_text(r); break;
    }
  });
}

void read_model(Reader& r, ManualModel& m) {
  json::read_record(r, kModel, [&](std::size_t field) {
    switch (field) {
      case 0: read_instrument(r, m.instrument); break;
      case 1: m.blocks = read_records<ModelBlock>(r, kNullFails, read_block); break;
      case 2: m.components = read_records<ModelComponent>(r, kNullFails, read_component); break;
      case 3: m.nets = read_records<ModelNet>(r, kNullFails, read_net); break;
      case 4: m.behaviours = read_records<ModelBehaviour>(r, kNullFails, read_behaviour); break;
      case 5: m.power = json::read_json_list(r, kNullFails); break;
      case 6: m.values = read_records<ModelValue>(r, kNullFails, read_value); break;
      case 7: m.disputes = json::read_json_list(r, kNullFails); break;
      case 8: m.unknowns = json::read_json_list(r, kNullFails); break;
      case 9: m.notes = json::read_optional_text(r); break;
    }
  });
}

}  // namespace

Result<ManualModel> parse_manual_model(std::string_view text) {
  ManualModel model;
  if (auto error = json::read_document(text, [&](Reader& r) { read_model(r, model); })) return fail(std::move(*error));
  return model;
}

}  // namespace vesk::engine
