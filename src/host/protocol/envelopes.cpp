/*
 * Reads command frames from JSON text and appends replies, events and errors as JSON to a string
 * the caller owns. command_read gives a ZintraCommand by its fields, and command_check then bounds
 * its sizes and characters; the two split functions cut a method name at its first dot. A failure
 * travels as a RouterError, which a reply carries in place of a result. The writers never clear
 * the string, so pieces can be built up in one buffer.
 */
#include "host/protocol/envelopes.h"

#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/json_writer.h"

namespace vesk::host::protocol {
namespace {

// Field readers of a command frame; `target` is a panel name or null.
const json::FieldTable<ZintraCommand> kCommandText{"struct ZintraCommand", {
    {{"id", true}, [](json::Reader& r, ZintraCommand& c) { c.id = r.read_string(); }},
    {{"method", true}, [](json::Reader& r, ZintraCommand& c) { c.method = r.read_string(); }},
    {{"target", false}, [](json::Reader& r, ZintraCommand& c) {
       // Null leaves the target unset, as a missing member does. A value that is neither null nor
       // a string is passed over and refused.
       const json::Next next = r.peek();
       if (next == json::Next::Null) {
         r.take_null();
       } else if (next == json::Next::String) {
         c.target = r.read_string();
       } else {
         r.skip_value();
         r.fail("data did not match any variant of untagged enum PanelTarget");
       }
     }},
    {{"params", true}, [](json::Reader& r, ZintraCommand& c) { c.params = r.read_value(); }},
}};

// Compares plain ASCII ranges, so the answer does not depend on the locale as isalnum would.
bool method_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

// On an error the partly filled command is dropped and only the error is returned.
Result<ZintraCommand> command_read(std::string_view frame) {
  ZintraCommand cmd;
  auto error = json::read_document(frame, [&](json::Reader& r) { json::read_fields(r, kCommandText, cmd); });
  if (error) return fail(std::move(*error));
  return cmd;
}

// Sizes are in bytes: an id or method of 64 passes and one of 65 fails. Null params are accepted
// and end the check early; otherwise they must be an object.
Status command_check(const ZintraCommand& cmd) {
  const auto invalid = [] { return fail("invalid command"); };
  if (cmd.id.size() > 64 || cmd.method.size() > 64) return invalid();
  for (const char c : cmd.method)
    if (!method_char(c)) return invalid();
  if (cmd.params.is_null()) return {};
  if (!cmd.params.is_object()) return invalid();
  // Measures the strings directly under params: 128 bytes pass, 129 fail.
  for (const auto& [k, v] : cmd.params.items())
    if (v.is_string() && v.get_ref<const std::string&>().size() > 128) return invalid();
  return {};
}

// "plugin.a.b" gives "plugin" here and "a.b" from method_part. Both results point into the
// argument, so its text must outlive them.
std::string_view namespace_part(std::string_view method) noexcept {
  const auto dot = method.find('.');
  return dot == std::string_view::npos ? method : method.substr(0, dot);
}

// Empty when there is no dot, where namespace_part gives the whole name.
std::string_view method_part(std::string_view method) noexcept {
  const auto dot = method.find('.');
  return dot == std::string_view::npos ? std::string_view{} : method.substr(dot + 1);
}

std::string RouterError::display() const {
  switch (kind) {
    case Kind::PanelNotFound: return "panel not found: " + text;
    case Kind::Webview: return "webview error: " + text;
    case Kind::Serialization: return "serialization error: " + text;
    case Kind::UnknownNamespace: return "unknown namespace: " + text;
    case Kind::UnknownMethod: return "unknown method: " + text;
    case Kind::InvalidParams: return "invalid params: " + text;
    case Kind::Yoln: return "yoln error: " + text;
  }
  return text;
}

std::int32_t RouterError::code() const noexcept {
  // Indexed by the numeric value of kind, so the entries must follow the order of Kind, and a new
  // kind needs its own entry or the read goes past the end.
  static constexpr std::int32_t kCodes[] = {-32001, -32002, -32003, -32004, -32005, -32602, -32010};
  return kCodes[static_cast<std::size_t>(kind)];
}

std::string HostError::text() const {
  return std::to_string(code) + " " + std::string(kind) + ": " + message;
}

// An unknown method gets its full name back, "x" as "plugin.x". Any other kind becomes invalid
// params; its numeric code is dropped and its kind is kept in the text.
RouterError host_error_to_router(const HostError& error, std::string_view method) {
  if (error.kind == "UnknownMethod") return RouterError::unknown_method("plugin." + std::string(method));
  return RouterError::invalid_params(std::string(error.kind) + ": " + error.message);
}

void error_to_json(const RouterError& error, std::string& out) {
  out += "{\"code\":";
  out += std::to_string(error.code());
  out += ",\"message\":";
  append_json_string(out, error.display());
  out += '}';
}

// Writes either "result" or "error" after the id, never both.
void reply_to_json(const ZintraReply& reply, std::string& out) {
  out += "{\"id\":";
  append_json_string(out, reply.id);
  if (const auto* result = std::get_if<nlohmann::json>(&reply.outcome)) {
    out += ",\"result\":";
    append_compact(out, *result);
  } else if (const auto* text = std::get_if<ResultText>(&reply.outcome)) {
    out += ",\"result\":";
    // Inserted as it stands, with no quoting, so the text must already be valid JSON.
    out += text->text;
  } else {
    out += ",\"error\":";
    error_to_json(std::get<RouterError>(reply.outcome), out);
  }
  out += '}';
}

void event_to_json(const ZintraEvent& event, std::string& out) {
  out += "{\"event\":";
  append_json_string(out, event.event);
  out += ",\"target\":";
  // An event without a target still writes the member, as null.
  if (event.target) append_json_string(out, *event.target);
  else out += "null";
  out += ",\"payload\":";
  // Ready-made text takes precedence over payload and must itself be valid JSON.
  if (event.payload_text) out += *event.payload_text;
  else append_compact(out, event.payload);
  out += '}';
}

}  // namespace vesk::host::protocol
