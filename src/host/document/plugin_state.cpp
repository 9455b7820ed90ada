/*
 * Converts an instance's state, its cables and the records around it between structs and JSON.
 * Reading has two parallel routes, one from text through json::Reader and one from a parsed Json
 * value, each driven by its own field tables. Writing a state has a Json value form and two text
 * forms, and plugin_state_encoded_len computes the size of the canonical text without building it.
 * The three state writers share one process-wide counter, the only mutable state here.
 */
#include "host/document/plugin_state.h"

#include <atomic>
#include <cmath>
#include <iterator>

#include "base/invariant.h"
#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/json_value_record.h"
#include "base/json_writer.h"
#include "base/number_text.h"

namespace vesk::host {
namespace {

using Json = nlohmann::json;

// ---- reading from text -----------------------------------------------------------------------

std::uint8_t read_c(json::Reader& r) {
  // Peeking first separates a non-number from a number of the wrong sort: 300 or -1 reports an
  // invalid value, 1.5 an invalid type.
  if (r.peek() == json::Next::Number) {
    const Json v = r.read_value();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255) return static_cast<std::uint8_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() || v.is_number_unsigned())
      r.fail("invalid value: " + json::describe_value(v) + ", expected u8");
    r.fail("invalid type: " + json::describe_value(v) + ", expected u8");
  }
  r.fail_invalid_type("u8");
}

const json::FieldTable<Cable> kCableText{"struct Cable", {
    {{"from", true}, [](json::Reader& r, Cable& c) { c.from = r.read_string(); }},
    {{"to", true}, [](json::Reader& r, Cable& c) { c.to = r.read_string(); }},
    {{"c", false}, [](json::Reader& r, Cable& c) { c.c = read_c(r); }},
}};

const json::FieldTable<PluginState> kStateText{"struct PluginState", {
    {{"params", true}, [](json::Reader& r, PluginState& s) {
       std::string key;
       r.begin_object("a map");
       while (r.next_key(key)) s.params[key] = r.read_f64();
     }},
    {{"preset", true}, [](json::Reader& r, PluginState& s) { s.preset = r.read_string(); }},
    {{"cables", false}, [](json::Reader& r, PluginState& s) {
       json::read_list(r, [&] { s.cables.push_back(cable_read(r)); });
     }},
    {{"ext", false}, [](json::Reader& r, PluginState& s) {
       std::string key;
       r.begin_object("a map");
       while (r.next_key(key)) s.ext[key] = r.read_value();
     }},
}};

PluginState read_state(json::Reader& r) {
  PluginState state;
  json::read_fields(r, kStateText, state);
  return state;
}

// ---- reading from values ---------------------------------------------------------------------

std::uint8_t value_c(const Json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255) return static_cast<std::uint8_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() || v.is_number_unsigned())
    json::value_fail("invalid value: " + json::describe_value(v) + ", expected u8");
  json::value_fail_invalid_type(v, "u8");
}

const json::FieldTable<Cable, const Json> kCableValue{"struct Cable", {
    {{"from", true}, [](const Json& v, Cable& c) { c.from = json::value_string(v); }},
    {{"to", true}, [](const Json& v, Cable& c) { c.to = json::value_string(v); }},
    {{"c", false}, [](const Json& v, Cable& c) { c.c = value_c(v); }},
}};

const json::FieldTable<PluginState, const Json> kStateValue{"struct PluginState", {
    {{"params", true}, [](const Json& v, PluginState& s) {
       if (!v.is_object()) json::value_fail_invalid_type(v, "a map");
       for (const auto& [k, x] : v.items()) s.params[k] = json::value_f64(x);
     }},
    {{"preset", true}, [](const Json& v, PluginState& s) { s.preset = json::value_string(v); }},
    {{"cables", false}, [](const Json& v, PluginState& s) {
       if (!v.is_array()) json::value_fail_invalid_type(v, "a sequence");
       for (const Json& c : v) {
         // A fresh cable for each element, so a field missing from this one cannot inherit the
         // value read for the one before.
         Cable cable;
         json::value_fields(c, kCableValue, cable);
         s.cables.push_back(std::move(cable));
       }
     }},
    {{"ext", false}, [](const Json& v, PluginState& s) {
       if (!v.is_object()) json::value_fail_invalid_type(v, "a map");
       for (const auto& [k, x] : v.items()) s.ext[k] = x;
     }},
}};

PluginState value_state(const Json& value) {
  PluginState state;
  json::value_fields(value, kStateValue, state);
  return state;
}

// ---- lengths ---------------------------------------------------------------------------------

std::uint64_t string_len(std::string_view text) {
  // Length of the text as a quoted JSON string, starting from the two quotes. Control bytes
  // without a short escape take six characters, and UTF-8 bytes count one each because they are
  // not escaped. The letter a, a newline and b give 2 + 1 + 2 + 1 = 6.
  std::uint64_t n = 2;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': n += 2; break;
      default: n += b < 0x20 ? 6 : 1;
    }
  }
  return n;
}

// Starts at 1 so that 0 still has its one digit; 255 is divided to 25, then 2, and gives 3.
std::uint64_t digits(std::uint64_t v) {
  std::uint64_t n = 1;
  while (v >= 10) { v /= 10; ++n; }
  return n;
}

std::uint64_t float_len(double v) { return json_float_text(v).size(); }

std::atomic<std::uint64_t> g_state_writes{0};

}  // namespace

// Relaxed order is enough for a bare count: the number publishes no other data to the thread that
// reads it.
std::uint64_t plugin_state_writes() noexcept { return g_state_writes.load(std::memory_order_relaxed); }

// The ext sizes are compared before the walk because the loop tests only ib; with equal sizes ia
// cannot run past its end. Both maps are sorted, so equal content has equal keys at each step.
bool operator==(const PluginState& a, const PluginState& b) {
  if (a.params != b.params || a.preset != b.preset || a.cables != b.cables || a.ext.size() != b.ext.size())
    return false;
  auto ia = a.ext.begin();
  for (auto ib = b.ext.begin(); ib != b.ext.end(); ++ia, ++ib)
    if (ia->first != ib->first || !json_same(ia->second, ib->second)) return false;
  return true;
}

// Stricter than the library's ==, which calls 1 and 1.0 equal: here an integer never equals a
// float, however deep it is nested. Signed and unsigned integers still compare by value, and a NaN
// equals nothing, itself included.
bool json_same(const Json& a, const Json& b) {
  using V = Json::value_t;
  const auto integral = [](V t) { return t == V::number_integer || t == V::number_unsigned; };
  if (integral(a.type()) && integral(b.type())) return a == b;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case V::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_same(a[i], b[i])) return false;
      return true;
    }
    case V::object: {
      if (a.size() != b.size()) return false;
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib)
        if (ia.key() != ib.key() || !json_same(*ia, *ib)) return false;
      return true;
    }
    case V::number_float: {
      // Bitwise alike apart from the two zeros, which the writer keeps apart too.
      const double x = a.get<double>(), y = b.get<double>();
      return x == y && std::signbit(x) == std::signbit(y);
    }
    default: return a == b;
  }
}

// Leaves ext out when it is empty, while cables and params appear even then. The order of the
// assignments does not matter, since the object sorts its keys: cables, ext, params, preset.
Json plugin_state_to_json(const PluginState& state) {
  g_state_writes.fetch_add(1, std::memory_order_relaxed);
  Json out = Json::object();
  Json cables = Json::array();
  for (const Cable& c : state.cables) cables.push_back(cable_to_json(c));
  out["cables"] = std::move(cables);
  if (!state.ext.empty()) {
    Json ext = Json::object();
    for (const auto& [k, v] : state.ext) ext[k] = v;
    out["ext"] = std::move(ext);
  }
  Json params = Json::object();
  for (const auto& [k, v] : state.params) params[k] = v;
  out["params"] = std::move(params);
  out["preset"] = state.preset;
  return out;
}

namespace {

// The members of a state's written forms; the object value's form sorts a cable's keys, the
// canonical text keeps their declaration order.
void append_params(std::string& out, const std::map<std::string, double>& params) {
  out += '{';
  append_json_members(out, params, [&](double v) { out += json_float_text(v); });
  out += '}';
}

void append_cables(std::string& out, const std::vector<Cable>& cables, bool keys_sorted) {
  out += '[';
  append_joined(out, cables, [&](const Cable& c) {
    if (keys_sorted) {
      out += "{\"c\":" + std::to_string(c.c) + ",\"from\":";
      append_json_string(out, c.from);
      out += ",\"to\":";
      append_json_string(out, c.to);
    } else {
      out += "{\"from\":";
      append_json_string(out, c.from);
      out += ",\"to\":";
      append_json_string(out, c.to);
      out += ",\"c\":" + std::to_string(c.c);
    }
    out += '}';
  });
  out += ']';
}

// Brings its own leading comma, so it has to follow a member that is already written; an empty map
// adds nothing, comma included.
void append_ext(std::string& out, const std::map<std::string, Json>& ext) {
  if (ext.empty()) return;
  out += ",\"ext\":{";
  append_json_members(out, ext, [&](const Json& v) { append_compact(out, v); });
  out += '}';
}

}  // namespace

// Writes the members in the order in which plugin_state_to_json's object sorts them, without
// building that object. The names are literals, so a new member must be placed alphabetically by
// hand and added in both functions. What out already holds stays in front.
void plugin_state_object_write(const PluginState& state, std::string& out) {
  g_state_writes.fetch_add(1, std::memory_order_relaxed);
  out += "{\"cables\":";
  append_cables(out, state.cables, true);
  append_ext(out, state.ext);
  out += ",\"params\":";
  append_params(out, state.params);
  out += ",\"preset\":";
  append_json_string(out, state.preset);
  out += '}';
}

// An empty state gives {"params":{},"preset":"","cables":[]}. plugin_state_encoded_len adds up
// these same pieces, so a changed name or separator here needs the matching change there.
void plugin_state_write(const PluginState& state, std::string& out) {
  g_state_writes.fetch_add(1, std::memory_order_relaxed);
  out += "{\"params\":";
  append_params(out, state.params);
  out += ",\"preset\":";
  append_json_string(out, state.preset);
  out += ",\"cables\":";
  append_cables(out, state.cables, false);
  append_ext(out, state.ext);
  out += '}';
}

// Adds up what plugin_state_write would append, but does not count as a state write. The fixed
// text is 35 characters; an empty state adds the two quotes of preset and comes to 37.
std::uint64_t plugin_state_encoded_len(const PluginState& state) {
  // {"params":{…},"preset":…,"cables":[…]} and ,"ext":{…}
  std::uint64_t n = 11 + 11 + 11 + 2;
  std::uint64_t items = 0;
  // items++ yields zero just for the first entry, so three entries add two commas.
  for (const auto& [k, v] : state.params) n += string_len(k) + 1 + float_len(v) + (items++ ? 1 : 0);
  n += string_len(state.preset);
  items = 0;
  // The constants measure {"from": as 8, ,"to": as 6, ,"c": as 5 and the closing brace as 1. A
  // cable from a to b with c 0 takes 8 + 3 + 6 + 3 + 5 + 1 + 1 = 27.
  for (const Cable& c : state.cables)
    n += 8 + string_len(c.from) + 6 + string_len(c.to) + 5 + digits(c.c) + 1 + (items++ ? 1 : 0);
  if (!state.ext.empty()) {
    n += 9;
    items = 0;
    for (const auto& [k, v] : state.ext) n += string_len(k) + 1 + json_text_len(v) + (items++ ? 1 : 0);
  }
  return n;
}

Result<PluginState> plugin_state_from_text(std::string_view text) {
  PluginState state;
  if (auto error = json::read_document(text, [&](json::Reader& r) { state = read_state(r); }))
    return fail(std::move(*error));
  return state;
}

Result<PluginState> plugin_state_from_json(const Json& value) {
  try {
    return value_state(value);
  } catch (const json::ReadError& e) {
    return fail(e.message());
  }
}

Cable cable_read(json::Reader& reader) {
  Cable cable;
  json::read_fields(reader, kCableText, cable);
  return cable;
}

Result<Cable> cable_from_json(const Json& value) {
  try {
    Cable cable;
    json::value_fields(value, kCableValue, cable);
    return cable;
  } catch (const json::ReadError& e) {
    return fail(e.message());
  }
}

Json cable_to_json(const Cable& cable) {
  return Json::object({{"c", cable.c}, {"from", cable.from}, {"to", cable.to}});
}

Json history_to_json(const History& history) {
  Json out = Json::object({{"redo", history.redo}, {"undo", history.undo}});
  if (history.compaction) {
    out["compacted"] = history.compaction->compacted;
    out["oldest_seq"] = history.compaction->oldest_seq;
    Json pinned = Json::array();
    for (std::uint64_t s : history.compaction->pinned_at_risk) pinned.push_back(s);
    out["pinned_at_risk"] = std::move(pinned);
  }
  return out;
}

Json param_descriptor_to_json(const ParamSpec& row) {
  return Json::object({{"au_unit", row.au_unit},
                       {"bypass", row.bypass},
                       {"default", row.default_value},
                       {"group", row.group},
                       {"id", row.id},
                       {"key", row.key},
                       {"kind", param_kind_text(row.kind)},
                       {"max", row.max},
                       {"min", row.min},
                       {"name", row.name},
                       {"steps", row.steps},
                       {"unit", row.unit}});
}

Json browse_history_to_json(const BrowseHistory& browse) {
  return Json::object({{"count", browse.count}, {"name", browse.name}});
}

Json branch_row_to_json(const BranchRow& row) {
  return Json::object(
      {{"at_seq", row.at_seq}, {"bytes", row.bytes}, {"id", row.id}, {"label", row.label}, {"rows", row.rows}});
}

namespace {

// The record's members but its state, which sorts after them.
Json change_record_head(const ChangeRecord& record) {
  // browse is left out when unset, whereas changed stays as null. Each name here sorts before
  // state, which append_object_with_member demands; a new one sorting after it would break
  // change_record_write.
  Json out = Json::object();
  if (record.browse) out["browse"] = browse_history_to_json(*record.browse);
  out["changed"] = record.changed ? Json(*record.changed) : Json(nullptr);
  out["history"] = history_to_json(record.history);
  out["instance"] = record.instance;
  out["revision"] = record.revision;
  out["seq"] = record.seq;
  out["source"] = source_text(record.source);
  return out;
}

}  // namespace

Json change_record_to_json(const ChangeRecord& record) {
  Json out = change_record_head(record);
  out["state"] = plugin_state_to_json(record.state);
  return out;
}

// state_text is pasted in unparsed, so it must already be complete JSON; text from
// plugin_state_object_write has the member order that change_record_to_json gives.
void change_record_write(const ChangeRecord& record, std::string_view state_text, std::string& out) {
  append_object_with_member(change_record_head(record), "state", state_text, out);
}

// Adds one member to an object's text by reopening its closing brace: head {"a":1}, name b and
// text 2 append {"a":1,"b":2}.
void append_object_with_member(const Json& head, std::string_view name, std::string_view text, std::string& out) {
  if (!head.is_object()) broken_invariant("append_object_with_member needs an object", head.type_name());
  // The object's last key is its greatest, so this one comparison proves that appending keeps the
  // keys sorted; >= also refuses a name already there.
  if (!head.empty() && std::prev(head.end()).key() >= name)
    broken_invariant("append_object_with_member needs a last member name", name);
  const std::size_t start = out.size();
  append_compact(out, head);
  out.pop_back();  // the object's closing brace
  // Measured from start, as out may hold earlier text: an empty head leaves only its opening
  // brace, and a comma after that would be malformed JSON.
  if (out.size() > start + 1) out += ',';
  append_json_string(out, name);
  out += ':';
  out += text;
  out += '}';
}

std::uint64_t json_text_len(const Json& value) {
  using V = Json::value_t;
  switch (value.type()) {
    case V::null: case V::discarded: return 4;
    case V::boolean: return value.get<bool>() ? 4 : 5;
    case V::number_unsigned: return digits(value.get<std::uint64_t>());
    case V::number_integer: {
      const std::int64_t i = value.get<std::int64_t>();
      // Negating in unsigned arithmetic avoids the overflow that -i has for the lowest int64. For
      // -12 the cast wraps, zero minus it gives 12, and the sign makes the length 3.
      return i < 0 ? 1 + digits(0 - static_cast<std::uint64_t>(i)) : digits(static_cast<std::uint64_t>(i));
    }
    case V::number_float: return float_len(value.get<double>());
    case V::string: return string_len(value.get_ref<const std::string&>());
    case V::array: {
      // Two brackets and a comma between neighbours; the guard keeps size() - 1 from wrapping on
      // an empty array.
      std::uint64_t n = 2 + (value.empty() ? 0 : value.size() - 1);
      for (const Json& e : value) n += json_text_len(e);
      return n;
    }
    case V::object: {
      std::uint64_t n = 2 + (value.empty() ? 0 : value.size() - 1);
      for (auto it = value.begin(); it != value.end(); ++it) n += string_len(it.key()) + 1 + json_text_len(*it);
      return n;
    }
    case V::binary: return write_compact(value).size();
  }
  return 0;
}

// A string, even an empty one, is taken as it is and null gives a default-built target; any other
// type, such as a number, is an error.
Result<PanelTarget> panel_target_from_json(const Json& value) {
  if (value.is_string()) return PanelTarget{value.get<std::string>()};
  if (value.is_null()) return PanelTarget{};
  return fail("data did not match any variant of untagged enum PanelTarget");
}

}  // namespace vesk::host
