#pragma once
// The editor protocol's three JSON shapes (a request, its reply and a pushed event), the split of
// a method name into namespace and method, and the two error values of the editor link with
// their texts and codes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vesk::host::protocol {

/// One request from an editor page.
struct ZintraCommand {
  std::string id;                     ///< echoed in the reply; at most 64 bytes
  std::string method;                 ///< "namespace.method"
  std::optional<std::string> target;  ///< a panel id; absent and null both read as none
  nlohmann::json params;              ///< null or an object to be routed
};

/// CT: reads one text frame (object or four-element array form); the reader's text on failure.
Result<ZintraCommand> command_read(std::string_view frame);
/// CT: checks the limits a readable request must keep; "invalid command" when it breaks one.
Status command_check(const ZintraCommand& command);
/// Any: the text before the first '.', or all of it.
std::string_view namespace_part(std::string_view method) noexcept;
/// Any: the text after the first '.', or empty.
std::string_view method_part(std::string_view method) noexcept;

/// The error of a handler and of the router; its kind decides the reply's code.
struct RouterError {
  enum class Kind : std::uint8_t {
    PanelNotFound = 0,
    Webview = 1,
    Serialization = 2,
    UnknownNamespace = 3,
    UnknownMethod = 4,
    InvalidParams = 5,
    Yoln = 6,
  };
  Kind kind = Kind::InvalidParams;
  std::string text;

  /// CT: "panel not found: {}", "unknown method: {}", "invalid params: {}", ...
  std::string display() const;
  /// Any: -32001 .. -32005, -32602 or -32010.
  std::int32_t code() const noexcept;

  /// Any: the error of each kind, with its text (the factories below).
  static RouterError panel_not_found(std::string t) { return {Kind::PanelNotFound, std::move(t)}; }
  static RouterError serialization(std::string t) { return {Kind::Serialization, std::move(t)}; }
  static RouterError unknown_namespace(std::string t) { return {Kind::UnknownNamespace, std::move(t)}; }
  static RouterError unknown_method(std::string t) { return {Kind::UnknownMethod, std::move(t)}; }
  static RouterError invalid_params(std::string t) { return {Kind::InvalidParams, std::move(t)}; }
  static RouterError yoln(std::string t) { return {Kind::Yoln, std::move(t)}; }
  friend bool operator==(const RouterError&, const RouterError&) = default;
};

/// The error value of the host side: a message, a kind and the host's own code.
struct HostError {
  std::string message;
  std::string_view kind;
  std::int32_t code = -32602;

  /// Any: the error of each kind, with its message (the factories below).
  static HostError invalid_params_kind(std::string m) { return {std::move(m), "InvalidParams", -32602}; }
  static HostError unknown_method(std::string_view method) { return {"unknown method " + std::string(method), "UnknownMethod", -32601}; }
  /// Any: "{subject} is not built yet"; the factories below it are as those above.
  static HostError not_built(std::string_view subject) { return {std::string(subject) + " is not built yet", "NotBuilt", -32601}; }
  static HostError over_limit(std::string m) { return {std::move(m), "OverLimit", -32021}; }
  static HostError not_found_kind(std::string m) { return {std::move(m), "NotFound", -32023}; }
  static HostError invalid(std::string m) { return {std::move(m), "invalid", -32602}; }
  static HostError limit(std::string m) { return {std::move(m), "limit", -32021}; }
  static HostError conflict(std::string m) { return {std::move(m), "conflict", -32022}; }
  static HostError not_found(std::string m) { return {std::move(m), "not-found", -32023}; }
  static HostError internal(std::string m) { return {std::move(m), "internal", -32010}; }
  /// CT: "{code} {kind}: {message}", the one-text form document operations report.
  std::string text() const;
};

/// CT: the RouterError a "plugin" request answers with: "UnknownMethod" becomes unknown method
/// "plugin.{method}", every other kind invalid params "{kind}: {message}".
RouterError host_error_to_router(const HostError& error, std::string_view method);

/// A reply's result written beforehand as compact JSON text (a result that carries a state the
/// change already wrote for its event).
struct ResultText {
  std::string text;
};

/// One reply: the request's id and either a result (a value or its text) or an error.
struct ZintraReply {
  std::string id;
  std::variant<nlohmann::json, RouterError, ResultText> outcome;
};

/// One pushed event.
struct ZintraEvent {
  ZintraEvent() = default;
  ZintraEvent(std::string name, std::optional<std::string> to, nlohmann::json value,
              std::shared_ptr<const std::string> value_text = nullptr)
      : event(std::move(name)), target(std::move(to)), payload(std::move(value)), payload_text(std::move(value_text)) {}

  std::string event;
  std::optional<std::string> target;  ///< a panel id; none and broadcast both write null
  nlohmann::json payload;
  /// The payload written beforehand as compact JSON text; when set it is what the event carries.
  std::shared_ptr<const std::string> payload_text;
};

/// CT: appends {"id":…,"result":…} or {"id":…,"error":{"code":…,"message":…}}.
void reply_to_json(const ZintraReply& reply, std::string& out);
/// CT: appends {"code":…,"message":…}.
void error_to_json(const RouterError& error, std::string& out);
/// CT: appends {"event":…,"target":…,"payload":…}.
void event_to_json(const ZintraEvent& event, std::string& out);

}  // namespace vesk::host::protocol
