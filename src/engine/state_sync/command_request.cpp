/*
 * Reads command requests and participants along two parallel paths, one from JSON text and one
 * from an already parsed value. Each path has its own field tables, which tie a key to a small
 * setter, and the entry points at the end hand these tables to the generic record readers. The
 * kind names and their error text are shared, so both paths accept and refuse the same kinds. They
 * differ in the payload: the text path walks it itself to note repeated keys, which a parsed value
 * no longer shows.
 */
#include "engine/state_sync/command_request.h"

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/json_value_record.h"

namespace vesk::engine {
namespace {

using nlohmann::json;
using vesk::json::value_bool;
using vesk::json::value_fail;
using vesk::json::value_string;
using vesk::json::value_u64;
using state::Participant;
using state::ParticipantKind;

constexpr std::string_view kVariantExpected = "variant identifier";

// The match is exact, so "user" or "AI" is not a kind.
std::optional<ParticipantKind> kind_of(std::string_view text) {
  if (text == "User") return ParticipantKind::User;
  if (text == "Ai") return ParticipantKind::Ai;
  return std::nullopt;
}

std::string unknown_variant_text(std::string_view text) {
  return "unknown variant `" + std::string(text) + "`, expected `User` or `Ai`";
}

// --- from text ---

ParticipantKind kind_from_text(vesk::json::Reader& reader) {
  const std::string text = reader.read_string(kVariantExpected);
  const auto kind = kind_of(text);
  if (!kind) reader.fail(unknown_variant_text(text));
  // Reading the optional here relies on fail not returning when the kind is unknown.
  return *kind;
}

using TextReader = vesk::json::Reader;
using vesk::json::Next;

// A JSON pointer token: "~" and "/" escaped.
void append_pointer_token(std::string& pointer, std::string_view token) {
  // Works character by character on the original token, so the "~" of an escape is not escaped
  // again: "a/b~c" becomes "/a~1b~0c".
  pointer += '/';
  for (char c : token) {
    if (c == '~') pointer += "~0";
    else if (c == '/') pointer += "~1";
    else pointer += c;
  }
}

// The payload as a JSON value, read as read_value reads it (a repeated key keeps its last value),
// noting each key the text repeats with the pointer of its object. What was noted inside a value
// that a repeat replaces goes with it.
json read_payload(TextReader& r, std::string& pointer, std::vector<RepeatedKey>& repeats) {
  // One pointer buffer serves the whole recursion. Each level appends its token, reads the child
  // and cuts back to this length, so the caller finds the pointer as it left it.
  const std::size_t base = pointer.size();
  switch (r.peek()) {
    case Next::Array: {
      r.begin_array();
      json out = json::array();
      for (std::size_t i = 0; r.next_element(); ++i) {
        append_pointer_token(pointer, std::to_string(i));
        out.push_back(read_payload(r, pointer, repeats));
        pointer.resize(base);
      }
      return out;
    }
    case Next::Object: {
      r.begin_object();
      json out = json::object();
      std::string key;
      while (r.next_key(key)) {
        append_pointer_token(pointer, key);
        // Has to be asked before the new value is stored, as afterwards the key would be present
        // in any case.
        const bool repeated = out.contains(key);
        if (repeated)
          std::erase_if(repeats, [&](const RepeatedKey& k) {
            // The "/" test keeps siblings apart: replacing "/a" drops notes on "/a" and "/a/0" but
            // not on "/ab". The index is in range, because a string that starts with the pointer
            // and is not equal to it is longer.
            return k.object == pointer || (k.object.starts_with(pointer) && k.object[pointer.size()] == '/');
          });
        json value = read_payload(r, pointer, repeats);
        // Cut back before the note is taken, so that it names the object holding the key and not
        // the key's own value.
        pointer.resize(base);
        // Each repeat adds an entry: {"a":1,"a":2,"a":3} keeps 3 and notes "a" twice, with an
        // empty pointer for the payload's root.
        if (repeated) repeats.push_back({pointer, key});
        out[key] = std::move(value);
      }
      return out;
    }
    default:
      return r.read_value();
  }
}

const vesk::json::FieldTable<Participant> kParticipantText{"adjacently tagged enum Participant", {
    {{"kind", true}, [](TextReader& r, Participant& p) { p.kind = kind_from_text(r); }},
    {{"id", true}, [](TextReader& r, Participant& p) { p.id = r.read_string(); }},
}};

// The row order also gives the positions when the request comes as an array, so a new field
// belongs at the end, and in kRequestValue at the same place.
const vesk::json::FieldTable<CommandRequest> kRequestText{"struct CommandRequest", {
    {{"type", true, "type_"}, [](TextReader& r, CommandRequest& out) { out.type = r.read_string(); }},
    {{"payload"}, [](TextReader& r, CommandRequest& out) {
       // Starts empty, so the noted pointers are relative to the payload and not to the request
       // around it.
       std::string pointer;
       out.payload_repeats.clear();
       out.payload = read_payload(r, pointer, out.payload_repeats);
     }},
    {{"participant"}, [](TextReader& r, CommandRequest& out) {
       // A null is consumed here and leaves the field unset, the same as a missing key; ts and
       // reversible below work alike.
       if (!r.take_null()) out.participant = vesk::json::read_fields(r, kParticipantText);
     }},
    {{"id"}, [](TextReader& r, CommandRequest& out) { out.id = vesk::json::read_optional_text(r); }},
    {{"ts"}, [](TextReader& r, CommandRequest& out) {
       if (!r.take_null()) out.ts = r.read_u64("u64");
     }},
    {{"reversible"}, [](TextReader& r, CommandRequest& out) {
       if (!r.take_null()) out.reversible = r.read_bool();
     }},
    {{"caused_by"}, [](TextReader& r, CommandRequest& out) { out.caused_by = vesk::json::read_optional_text(r); }},
}};

// --- from a value ---

ParticipantKind kind_from_value(const json& v) {
  const std::string text = value_string(v, kVariantExpected);
  const auto kind = kind_of(text);
  if (!kind) value_fail(unknown_variant_text(text));
  return *kind;
}

const vesk::json::FieldTable<Participant, const json> kParticipantValue{"adjacently tagged enum Participant", {
    {{"kind", true}, [](const json& v, Participant& p) { p.kind = kind_from_value(v); }},
    {{"id", true}, [](const json& v, Participant& p) { p.id = value_string(v); }},
}};

std::optional<std::string> optional_text(const json& v) {
  if (v.is_null()) return std::nullopt;
  return value_string(v);
}

// Mirrors kRequestText row by row, but leaves payload_repeats empty. As the defaulted comparison
// includes that list, a request whose text repeats a payload key is not equal to the same request
// read from a parsed value.
const vesk::json::FieldTable<CommandRequest, const json> kRequestValue{"struct CommandRequest", {
    {{"type", true, "type_"}, [](const json& v, CommandRequest& out) { out.type = value_string(v); }},
    {{"payload"}, [](const json& v, CommandRequest& out) { out.payload = v; }},
    {{"participant"}, [](const json& v, CommandRequest& out) {
       if (!v.is_null()) out.participant = vesk::json::value_fields(v, kParticipantValue);
     }},
    {{"id"}, [](const json& v, CommandRequest& out) { out.id = optional_text(v); }},
    {{"ts"}, [](const json& v, CommandRequest& out) {
       if (!v.is_null()) out.ts = value_u64(v);
     }},
    {{"reversible"}, [](const json& v, CommandRequest& out) {
       if (!v.is_null()) out.reversible = value_bool(v);
     }},
    {{"caused_by"}, [](const json& v, CommandRequest& out) { out.caused_by = optional_text(v); }},
}};

}  // namespace

// The fields are filled in place while the document is read; on an error the partly filled request
// is dropped and only the error is returned.
Result<CommandRequest> read_command_request(std::string_view text) {
  CommandRequest out;
  if (auto error = vesk::json::read_document(text, [&](vesk::json::Reader& r) { vesk::json::read_fields(r, kRequestText, out); }))
    return fail(std::move(*error));
  return out;
}

Result<CommandRequest> read_command_request_value(const json& value) {
  return vesk::json::read_value_record(value, kRequestValue);
}

Result<Participant> read_participant_value(const json& value) {
  return vesk::json::read_value_record(value, kParticipantValue);
}

}  // namespace vesk::engine
