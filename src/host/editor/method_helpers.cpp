/*
 * Reads the parameters of plugin requests and finishes their replies. The readers look a member up
 * through value_member and answer with the value or with an error, an empty optional or false, so
 * one test tells the caller whether to go on. The finishers fill in members a reply lacks and
 * leave those it already has. No state is kept here: seq, revision and history are read from the
 * document passed in.
 */
#include "host/editor/method_helpers.h"

#include <cmath>

#include "base/json_value_record.h"
#include "host/document/host_document.h"
#include "host/document/plugin_state.h"

namespace vesk::host::editor {

using vesk::json::value_member;

std::variant<std::string, protocol::RouterError> param_string(const nlohmann::json& params, std::string_view key) {
  const auto* v = value_member(params, key);
  if (v && v->is_string()) return v->get<std::string>();
  return protocol::RouterError::invalid_params("missing string param `" + std::string(key) + "`");
}

std::variant<double, protocol::RouterError> param_value(const nlohmann::json& params) {
  const auto* v = value_member(params, "value");
  if (v && v->is_number()) return v->get<double>();
  if (v && v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  return protocol::RouterError::invalid_params("missing numeric param `value`");
}

std::optional<std::uint64_t> param_unsigned(const nlohmann::json& params, std::string_view key) {
  const auto* v = value_member(params, key);
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  // The reader keeps every integer written without a sign as unsigned; a value built in the
  // process may hold the same number as a signed one.
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// There is no error result: a missing member, null, text, array or object reads as false, so the
// text "true" is false while 0.5 is true.
bool param_flag(const nlohmann::json& params, std::string_view key) {
  const auto* v = value_member(params, key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0.0;
  return false;
}

// The member goes back as the JSON it was, not as a converted integer: 3 stays an integer, 3.0 a
// float, and a caller must accept both. -1 and 2.5 get the error.
std::variant<nlohmann::json, protocol::RouterError> param_whole(const nlohmann::json& params, std::string_view key) {
  const auto* v = value_member(params, key);
  if (v) {
    if (v->is_number_unsigned()) return *v;
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return *v;
    if (v->is_number_float()) {
      const double d = v->get<double>();
      // Any size counts (1e20 too), so the test is the fraction's, not a round trip through 64 bits.
      if (d >= 0 && std::isfinite(d) && std::trunc(d) == d) return *v;
    }
  }
  return protocol::RouterError::invalid_params("missing whole-number param `" + std::string(key) + "`");
}

nlohmann::json history_json(const History& history) {
  nlohmann::json out;
  try {
    out = history_to_json(history);
  } catch (const std::exception&) {
    out = nlohmann::json::object();
  }
  // Writing a string key into an array or number throws in nlohmann::json, so a non-object leaves
  // before the defaults. The empty object left by a failed conversion goes on and gets all five.
  if (!out.is_object()) return out;
  if (!out.contains("undo")) out["undo"] = 0;
  if (!out.contains("redo")) out["redo"] = 0;
  if (!out.contains("compacted")) out["compacted"] = false;
  if (!out.contains("oldest_seq")) out["oldest_seq"] = 0;
  if (!out.contains("pinned_at_risk")) out["pinned_at_risk"] = nlohmann::json::array();
  return out;
}

// A method that already put its own seq in the reply keeps it: {"seq": 7} stays 7 even if the
// document has moved on to 8.
nlohmann::json reply_fill_position(HostDocument& doc, nlohmann::json value, bool with_history) {
  if (!value.is_object()) value = nlohmann::json::object();
  if (!value.contains("seq")) value["seq"] = doc.seq();
  if (!value.contains("revision")) value["revision"] = doc.revision();
  if (with_history && !value.contains("history")) value["history"] = history_json(doc.doc_history());
  return value;
}

// Null is replaced first so that a begin method that returned nothing is an object by the time of
// the second step and ends as {"ok": true, "opened": true}.
nlohmann::json reply_normalise(std::string_view method, nlohmann::json value) {
  if (value.is_null()) value = {{"ok", true}};
  const bool begin = method == "group-begin" || method == "learn-begin" || method == "compare-begin" ||
                     method == "audition-begin";
  if (begin && value.is_object() && !value.contains("opened")) value["opened"] = true;
  return value;
}

nlohmann::json seq_revision_json(std::uint64_t seq, std::uint64_t revision) {
  return {{"seq", seq}, {"revision", revision}};
}

protocol::RouterError preset_load_not_built() {
  return protocol::host_error_to_router(
      protocol::HostError::not_built("preset-load of a Sound by path, token or as a browse run (the engine's state half)"),
      "preset-load");
}

}  // namespace vesk::host::editor
