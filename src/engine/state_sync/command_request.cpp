#include "engine/state_sync/command_request.h"

#include <array>

#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/json_value_record.h"

namespace vesk::engine {
namespace {

using nlohmann::json;
using vesk::json::value_bool;
using vesk::json::value_fail;
using vesk::json::value_record;
using vesk::json::value_string;
using vesk::json::value_u64;
using state::Participant;
using state::ParticipantKind;

constexpr std::array<vesk::json::FieldKey, 7> kRequestFields{{
    {"type", true, "type_"}, {"payload"}, {"participant"}, {"id"}, {"ts"}, {"reversible"}, {"caused_by"}}};
constexpr vesk::json::RecordShape kRequestShape{"struct CommandRequest", kRequestFields};

constexpr std::array<vesk::json::FieldKey, 2> kParticipantFields{{{"kind", true}, {"id", true}}};
constexpr vesk::json::RecordShape kParticipantShape{"adjacently tagged enum Participant", kParticipantFields};

constexpr std::string_view kVariantExpected = "variant identifier";

std::optional<ParticipantKind> kind_of(std::string_view text) {
  if (text == "User") return ParticipantKind::User;
  if (text == "Ai") return ParticipantKind::Ai;
  return std::nullopt;
}

std::string unknown_variant_text(std::string_view text) {
  return "unknown variant `" + std::string(text) + "`, expected `User` or `Ai`";
}

// --- from text ---

Participant participant_from_text(vesk::json::Reader& reader) {
  Participant p;
  vesk::json::read_record(reader, kParticipantShape, [&](std::size_t field) {
    if (field == 1) {
      p.id = reader.read_string();
      return;
    }
    const std::string text = reader.read_string(kVariantExpected);
    const auto kind = kind_of(text);
    if (!kind) reader.fail(unknown_variant_text(text));
    p.kind = *kind;
  });
  return p;
}

void request_from_text(vesk::json::Reader& reader, CommandRequest& out) {
  vesk::json::read_record(reader, kRequestShape, [&](std::size_t field) {
    switch (field) {
      case 0: out.type = reader.read_string(); break;
      case 1: out.payload = reader.read_value(); break;
      case 2:
        if (!reader.take_null()) out.participant = participant_from_text(reader);
        break;
      case 3: out.id = vesk::json::read_optional_text(reader); break;
      case 4:
        if (!reader.take_null()) out.ts = reader.read_u64("u64");
        break;
      case 5:
        if (!reader.take_null()) out.reversible = reader.read_bool();
        break;
      case 6: out.caused_by = vesk::json::read_optional_text(reader); break;
    }
  });
}

// --- from a value ---

Participant participant_from_value(const json& value) {
  Participant p;
  value_record(value, kParticipantShape, [&](std::size_t field, const json& v) {
    if (field == 1) {
      p.id = value_string(v);
      return;
    }
    const std::string text = value_string(v, kVariantExpected);
    const auto kind = kind_of(text);
    if (!kind) value_fail(unknown_variant_text(text));
    p.kind = *kind;
  });
  return p;
}

std::optional<std::string> optional_text(const json& v) {
  if (v.is_null()) return std::nullopt;
  return value_string(v);
}

CommandRequest request_from_value(const json& value) {
  CommandRequest out;
  value_record(value, kRequestShape, [&](std::size_t field, const json& v) {
    switch (field) {
      case 0: out.type = value_string(v); break;
      case 1: out.payload = v; break;
      case 2:
        if (!v.is_null()) out.participant = participant_from_value(v);
        break;
      case 3: out.id = optional_text(v); break;
      case 4:
        if (!v.is_null()) out.ts = value_u64(v);
        break;
      case 5:
        if (!v.is_null()) out.reversible = value_bool(v);
        break;
      case 6: out.caused_by = optional_text(v); break;
    }
  });
  return out;
}

}  // namespace

Result<CommandRequest> read_command_request(std::string_view text) {
  CommandRequest out;
  if (auto error = vesk::json::read_document(text, [&](vesk::json::Reader& r) { request_from_text(r, out); }))
    return fail(std::move(*error));
  return out;
}

Result<CommandRequest> read_command_request_value(const json& value) {
  try {
    return request_from_value(value);
  } catch (const vesk::json::ReadError& e) {
    return fail(e.message());
  }
}

Result<Participant> read_participant_value(const json& value) {
  try {
    return participant_from_value(value);
  } catch (const vesk::json::ReadError& e) {
    return fail(e.message());
  }
}

}  // namespace vesk::engine
