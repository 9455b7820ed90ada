// A seeded probe of the editor link's units that need no socket: request frames read and checked,
// replies and events written, the namespace router and its tap records, the method helpers'
// parameter readers, connection holds, stream names, key lists and the stream registry, the event
// channel's receivers and the traffic tap's redaction and ring. Each runs beside a plain model of the
// rules and stops at the first mismatch with the seed, round and step.
//
// VESK_EDITOR_PROTOCOL_PROBE_ROUNDS multiplies the rounds; VESK_EDITOR_PROTOCOL_PROBE_SEED sets the seed.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "host/document/host_document.h"
#include "host/editor/connection_holds.h"
#include "host/editor/method_helpers.h"
#include "host/editor/pick_file.h"
#include "host/editor/plugin_handler.h"
#include "host/editor/state_parts.h"
#include "host/editor/stream_keys.h"
#include "host/editor/stream_table.h"
#include "host/editor/traffic_tap.h"
#include "host/log/host_log.h"
#include "host/protocol/envelopes.h"
#include "host/protocol/router.h"
#include "probe_rounds.h"
#include "test_half.h"

namespace vesk::host::editor::protocol_probe {
namespace {

using Json = nlohmann::json;
using protocol::HostError;
using protocol::RouterError;
using protocol::ZintraCommand;

// One engine feeds the whole run, so adding, removing or reordering a draw changes all that
// follows under the same seed. Replay also depends on the standard library, because
// uniform_real_distribution and shuffle may turn the same engine output into different results.
struct Rng {
  std::mt19937_64 g;
  // Takes the remainder, so n must not be 0, and a vector given to pick must not be empty. The
  // slight lean toward low results does not matter here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(g() % n); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g) < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
};

// Readable forms of what a mismatch prints.
std::string shown(const RouterError& e) { return std::to_string(e.code()) + " " + e.display(); }
// A held value prints as the fixed words "a value", so T needs no printer. Comparing this text
// with a wanted error therefore fails if the reader wrongly succeeded.
template <class T>
std::string shown(const std::variant<T, RouterError>& v) {
  return std::holds_alternative<RouterError>(v) ? shown(std::get<RouterError>(v)) : "a value";
}
std::string shown(const Hold& h) { return h.instance + "/" + h.key; }
// Order counts in the result, and an empty list gives an empty text, so two lists can be compared
// as strings after sorting where order is not promised.
std::string shown(const std::vector<Hold>& hs) {
  std::string out;
  for (const Hold& h : hs) out += shown(h) + " ";
  return out;
}

// ---- a plain JSON writer: compact, keys in byte order, the standard escapes ----

bool bytes_less(const std::string& a, const std::string& b) {
  // memcmp compares bytes as unsigned, so a key with UTF-8 letters sorts after plain ASCII. With
  // "a" and "ab" the one shared byte is equal and the shorter key comes first. The n test skips
  // the call when either side is empty.
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  return c != 0 ? c < 0 : a.size() < b.size();
}

// Escapes just the characters the probe's texts can hold that need it. Any other control character
// would go out raw, so a new one in random_text's alphabet needs its escape here too. UTF-8 bytes
// pass through unescaped.
std::string model_string(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out + "\"";
}

// Builds the expected text without the library's own dump, so that the writers under test are
// compared with an independent form. It recurses into arrays and objects and puts no blanks
// between tokens.
std::string model_text(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Must come before the integer test, which is also true for unsigned values. Numbers above the
  // signed 64-bit range, as probe_helpers draws for seq and revision, would otherwise print as
  // negative.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return v.get<double>() == 0.5 ? "0.5" : "-2.25";  // the only floats drawn
  if (v.is_string()) return model_string(v.get<std::string>());
  std::string out;
  if (v.is_array()) {
    out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + model_text(v[i]);
    return out + "]";
  }
  std::vector<std::string> keys;
  for (const auto& [k, m] : v.items()) keys.push_back(k);
  // Sorts explicitly, so the expected order does not rest on how the JSON object stores its
  // members.
  std::sort(keys.begin(), keys.end(), bytes_less);
  out = "{";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? "," : "") + model_string(keys[i]) + ":" + model_text(v.at(keys[i]));
  return out + "}";
}

// A text as written in a frame and as it reads.
struct Text {
  std::string wire, value;
};

// The length is counted in bytes as read, not as written in the frame. The last piece may
// overshoot, as the longest adds three bytes: asking for 64 gives 64 to 66. Asking for 0 gives an
// empty text.
Text random_text(Rng& r, std::size_t bytes) {
  // The same letter appears both as an escape and as raw UTF-8, and both must read as the same
  // bytes. An escape may take six characters on the wire for two bytes of value, which matters
  // where a limit is counted in bytes.
  static const std::vector<Text> kBits = {{"a", "a"}, {"Z", "Z"}, {"7", "7"}, {"-", "-"}, {" ", " "},
                                          {"\\n", "\n"}, {"\\\"", "\""}, {"\\u00e9", "\xc3\xa9"},
                                          {"\xc3\xa9", "\xc3\xa9"}, {"\\\\", "\\"}, {"\\u2192", "\xe2\x86\x92"}};
  Text t;
  while (t.value.size() < bytes) {
    const Text& b = r.pick(kBits);
    t.wire += b.wire;
    t.value += b.value;
  }
  return t;
}

Json random_value(Rng& r, int depth) {
  // At depth 0 the two container cases cannot be drawn, which is what ends the recursion.
  switch (r.below(depth > 0 ? 9 : 7)) {
    case 0: return nullptr;
    case 1: return r.chance(0.5);
    case 2: return static_cast<std::uint64_t>(r.below(1000));
    // The extra -1 keeps the range at -1000 to -1, so this case is always a negative number and
    // does not overlap the unsigned one above.
    case 3: return -static_cast<std::int64_t>(r.below(1000)) - 1;
    case 4: return r.chance(0.5) ? 0.5 : -2.25;
    case 5: case 6: return random_text(r, r.below(6)).value;
    case 7: {
      Json a = Json::array();
      for (std::size_t i = r.below(4); i > 0; --i) a.push_back(random_value(r, depth - 1));
      return a;
    }
    default: {
      // The keys are picked to catch a wrong sort order. In bytes they run A1, B, _, a, ab, then a
      // with the accented letter, z, ~x, and the arrow last.
      static const std::vector<std::string> kKeys = {"a", "B", "ab", "a\xc3\xa9", "_", "~x", "z", "\xe2\x86\x92", "A1"};
      Json o = Json::object();
      // A key drawn again overwrites the earlier value, so the object may hold fewer members than
      // the count drawn.
      for (std::size_t i = r.below(5); i > 0; --i) o[r.pick(kKeys)] = random_value(r, depth - 1);
      return o;
    }
  }
}

// ---- request frames ----

// One field as the frame writes it and what reading it should give.
struct Field {
  std::string wire;
  // Both stay false for a number, an array or an object, and such a field makes an id, method or
  // target unreadable.
  bool is_string = false, is_null = false;
  std::string str;
  Json value;
};

// Three rolls in ten give a number, a null or an array whatever the kind is. For id and method
// that must fail the read, a null target counts as no target, and params of any type are readable
// but may fail the later check.
Field draw_field(Rng& r, int kind) {  // kind 0 id, 1 method, 2 target, 3 params
  Field f;
  const std::size_t roll = r.below(10);
  if (roll == 0) { f.wire = "5"; f.value = 5u; return f; }
  if (roll == 1) { f.wire = "null"; f.is_null = true; return f; }
  if (roll == 2) { f.wire = "[1]"; f.value = Json::array({1u}); return f; }
  if (kind == 3) {
    // An object of members, some long strings at the top level and some deeper.
    f.value = Json::object();
    std::string wire = "{";
    for (std::size_t i = r.below(4); i > 0; --i) {
      const std::string key = "k" + std::to_string(r.below(6));
      // Half of the strings are 124 to 133 bytes long, on both sides of the 128 byte limit for a
      // string directly in params.
      Text t = random_text(r, r.chance(0.5) ? 124 + r.below(8) : r.below(10));
      Json v = t.value;
      std::string w = "\"" + t.wire + "\"";
      // A long string one level down is allowed, because the limit looks at the top-level members
      // alone. The wire text and the value have to be changed together here.
      if (r.chance(0.2)) { v = Json::object({{"deep", t.value}}); w = "{\"deep\":\"" + t.wire + "\"}"; }
      else if (r.chance(0.2)) { v = static_cast<std::uint64_t>(i); w = std::to_string(i); }
      // A repeated key is dropped from the wire and from the value alike, so the params object
      // itself is free of duplicates.
      if (f.value.contains(key)) continue;
      wire += (wire.size() > 1 ? "," : "") + ("\"" + key + "\":") + w;
      f.value[key] = v;
    }
    f.wire = wire + "}";
    return f;
  }
  f.is_string = true;
  if (kind == 1) {
    static const std::vector<std::string> kMethods = {"plugin.hello", "plugin", "chan.subscribe", "plugin.a.b",
                                                      "plugin.", "Plug_in-2.x", ".x", ""};
    f.str = r.pick(kMethods);
    // Adds 0 to 69 copies of one allowed character, which carries some methods past the limit of
    // 64 bytes.
    if (r.chance(0.3)) f.str += std::string(r.below(70), "ab-._9Z"[r.below(7)]);
    f.wire = "\"" + f.str + "\"";
    if (r.chance(0.1)) {
      // A character a method may not hold, written plainly or as an escape.
      static const std::vector<Text> kBad = {{" ", " "}, {"/", "/"}, {":", ":"}, {"\\u00c3", "\xc3\x83"}};
      const Text& b = r.pick(kBad);
      f.str += b.value;
      // Takes the closing quote off, puts the bad character inside and quotes the text again. The
      // frame stays readable, so it is the later check that has to refuse it.
      f.wire = "\"" + f.wire.substr(1, f.wire.size() - 2) + b.wire + "\"";
    }
  } else {
    // Lengths of 60 to 69 bytes surround the id's limit of 64. A target gets the same lengths,
    // although the model puts no limit on it.
    const Text t = random_text(r, r.chance(0.5) ? 60 + r.below(8) : r.below(8));
    f.str = t.value;
    f.wire = "\"" + t.wire + "\"";
  }
  f.value = f.str;
  return f;
}

// Draws the four fields, writes them as an array or an object, and works out beforehand whether
// the read should succeed. A frame that reads is compared field by field and then goes through
// command_check, whose limits are modelled separately.
void probe_frames(Rng& r, const std::string& where) {
  static const char* kNames[] = {"id", "method", "target", "params"};
  Field f[4];
  for (int k = 0; k < 4; ++k) f[k] = draw_field(r, k);
  // Params are left out on purpose, since any JSON value can be read there.
  bool readable = f[0].is_string && f[1].is_string && (f[2].is_null || f[2].is_string);
  std::string frame;
  bool short_array = false;
  if (r.chance(0.25)) {
    // In the array form the position names the field: id, method, target, params. Exactly four
    // elements are accepted, and a fifth, written as 0, makes the frame unreadable.
    const std::size_t n = 2 + r.below(4);  // 2..5 elements
    frame = "[";
    for (std::size_t i = 0; i < n; ++i) frame += (i ? "," : "") + (i < 4 ? f[i].wire : std::string("0"));
    frame += "]";
    // A short array fails on its length once the elements it has read.
    short_array = readable && n < 4;
    readable = readable && n == 4;
    // With two elements the target is not in the frame, so whatever was drawn for it must not
    // affect the expected error. The rule above is right for three elements, where the target has
    // been written.
    if (n == 2) short_array = f[0].is_string && f[1].is_string;
  } else {
    std::vector<std::string> members;
    bool present[4];
    for (int k = 0; k < 4; ++k) {
      present[k] = !(r.chance(0.12));
      if (present[k]) members.push_back(std::string("\"") + kNames[k] + "\":" + f[k].wire);
    }
    // An unknown member must be skipped whatever its value, so it has no part in the readable
    // flag.
    if (r.chance(0.3)) members.push_back("\"extra\":" + model_text(random_value(r, 2)));
    bool twice = r.chance(0.08);
    if (twice) {
      const int k = static_cast<int>(r.below(4));
      // If the chosen member had been left out, this copy is its first and not a repeat. The frame
      // then counts as having it and is not expected to fail for a duplicate.
      if (!present[k]) twice = false, present[k] = true;
      members.push_back(std::string("\"") + kNames[k] + "\":" + f[k].wire);
    }
    // The members may come in any order, so a reader that relies on id or method coming first
    // fails here.
    std::shuffle(members.begin(), members.end(), r.g);
    frame = "{";
    for (std::size_t i = 0; i < members.size(); ++i) frame += (i ? "," : "") + members[i];
    frame += "}";
    // Params must be present even if their value is null, while the target may be missing
    // altogether. A repeated member makes the frame unreadable even when both copies are the same.
    readable = !twice && present[0] && present[1] && present[3] && (!present[2] || f[2].is_null || f[2].is_string) &&
               (!present[0] || f[0].is_string) && (!present[1] || f[1].is_string);
    // A missing target must read like a null one, as no target. Without this the comparison below
    // would expect the text that was drawn but not written.
    if (!present[2]) f[2].is_null = true, f[2].is_string = false;
  }
  // The comma operators keep all three assignments under the one condition, so a replaced frame is
  // always expected to fail and without the message for a short array.
  if (r.chance(0.03)) frame = r.chance(0.5) ? "" : "nope", readable = false, short_array = false;
  const auto got = protocol::command_read(frame);
  ASSERT_EQ(bool(got), readable) << where << frame << (got ? "" : " -> " + got.error());
  if (!got) {
    if (short_array) {
      EXPECT_NE(got.error().find("struct ZintraCommand with 4 elements"), std::string::npos) << where << frame;
    }
    return;
  }
  ASSERT_EQ(got->id, f[0].str) << where << frame;
  ASSERT_EQ(got->method, f[1].str) << where << frame;
  ASSERT_EQ(got->target, f[2].is_string ? std::optional<std::string>(f[2].str) : std::nullopt) << where << frame;
  ASSERT_EQ(got->params, f[3].is_null ? Json(nullptr) : f[3].value) << where << frame;
  // The limits of a readable request.
  bool valid = f[0].str.size() <= 64 && f[1].str.size() <= 64;
  // The test against 0x80 keeps letters outside ASCII out, even if the current locale lets isalnum
  // accept such a byte.
  for (const char c : f[1].str) valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') && static_cast<unsigned char>(c) < 0x80;
  // Null params pass. Anything else must be an object, and a string directly in it may hold at
  // most 128 bytes.
  if (!f[3].value.is_null() && !f[3].is_null) {
    valid = valid && f[3].value.is_object();
    if (f[3].value.is_object())
      for (const auto& [k, v] : f[3].value.items()) valid = valid && !(v.is_string() && v.get<std::string>().size() > 128);
  }
  const Status check = protocol::command_check(*got);
  ASSERT_EQ(bool(check), valid) << where << frame;
  if (!check) {
    // Whichever limit was broken, the answer is the same text.
    ASSERT_EQ(check.error(), "invalid command") << where;
  }
}

// ---- errors, replies and events ----

struct KindRow {
  RouterError::Kind kind;
  const char* shown;
  std::int32_t code;
};
// Order matters: probe_router takes row 3 as the unknown namespace, and the draws use below(7) for
// the seven rows.
const KindRow kKinds[] = {
    {RouterError::Kind::PanelNotFound, "panel not found: ", -32001}, {RouterError::Kind::Webview, "webview error: ", -32002},
    {RouterError::Kind::Serialization, "serialization error: ", -32003},
    {RouterError::Kind::UnknownNamespace, "unknown namespace: ", -32004},
    {RouterError::Kind::UnknownMethod, "unknown method: ", -32005}, {RouterError::Kind::InvalidParams, "invalid params: ", -32602},
    {RouterError::Kind::Yoln, "yoln error: ", -32010}};

std::string model_error(const KindRow& row, const std::string& text) {
  return "{\"code\":" + std::to_string(row.code) + ",\"message\":" + model_string(row.shown + text) + "}";
}

// One drawn error row serves the display text, the code, the bare JSON form and the reply's error
// shape. After those come an event and the errors of the host side.
void probe_replies(Rng& r, const std::string& where) {
  const KindRow& row = kKinds[r.below(7)];
  const std::string text = random_text(r, r.below(12)).value;
  const RouterError e{row.kind, text};
  ASSERT_EQ(e.display(), row.shown + text) << where;
  ASSERT_EQ(e.code(), row.code) << where;
  std::string out;
  protocol::error_to_json(e, out);
  ASSERT_EQ(out, model_error(row, text)) << where;

  const std::string id = random_text(r, r.below(10)).value;
  protocol::ZintraReply reply{id, Json()};
  std::string want = "{\"id\":" + model_string(id);
  const std::size_t shape = r.below(3);
  // A reply carries a JSON result, an error, or a result that is already JSON text.
  if (shape == 0) {
    const Json v = random_value(r, 3);
    reply.outcome = v;
    want += ",\"result\":" + model_text(v);
  } else if (shape == 1) {
    reply.outcome = e;
    want += ",\"error\":" + model_error(row, text);
  } else {
    // The text must be spliced in as it stands. If the writer quoted or escaped it, the result
    // would arrive as a string and not as the value.
    const std::string t = model_text(random_value(r, 2));
    reply.outcome = protocol::ResultText{t};
    want += ",\"result\":" + t;
  }
  // Cleared before each writer, so the comparison holds whether a writer appends to the buffer or
  // replaces it.
  out.clear();
  protocol::reply_to_json(reply, out);
  ASSERT_EQ(out, want + "}") << where;

  const std::optional<std::string> target = r.chance(0.5) ? std::optional<std::string>(random_text(r, 5).value) : std::nullopt;
  const Json payload = random_value(r, 3);
  out.clear();
  // An event without a target still writes the member, as null, whereas a reply has either
  // "result" or "error" and not both.
  protocol::event_to_json(protocol::ZintraEvent("plugin." + text, target, payload), out);
  ASSERT_EQ(out, "{\"event\":" + model_string("plugin." + text) + ",\"target\":" + (target ? model_string(*target) : "null") +
                     ",\"payload\":" + model_text(payload) + "}")
      << where;

  // Host errors: the constructors' kinds and codes, and the conversion the "plugin" handler makes.
  struct HostRow {
    HostError error;
    const char* kind;
    std::int32_t code;
  };
  const std::string m = random_text(r, r.below(8)).value;
  // Several kinds share a code but not a spelling, such as "InvalidParams" and "invalid", both
  // -32602. So the kind is checked along with the code.
  const HostRow rows[] = {{HostError::invalid_params_kind(m), "InvalidParams", -32602},
                          {HostError::unknown_method(m), "UnknownMethod", -32601},
                          {HostError::not_built(m), "NotBuilt", -32601}, {HostError::over_limit(m), "OverLimit", -32021},
                          {HostError::not_found_kind(m), "NotFound", -32023}, {HostError::invalid(m), "invalid", -32602},
                          {HostError::limit(m), "limit", -32021}, {HostError::conflict(m), "conflict", -32022},
                          {HostError::not_found(m), "not-found", -32023}, {HostError::internal(m), "internal", -32010}};
  const HostRow& h = rows[r.below(10)];
  ASSERT_EQ(h.error.kind, h.kind) << where;
  ASSERT_EQ(h.error.code, h.code) << where;
  // Two of the constructors build a sentence around the text they are given; the other eight keep
  // it unchanged.
  const std::string want_message = std::string(h.kind) == "UnknownMethod" ? "unknown method " + m
                                   : std::string(h.kind) == "NotBuilt"    ? m + " is not built yet"
                                                                          : m;
  ASSERT_EQ(h.error.message, want_message) << where;
  const std::string method = random_text(r, r.below(6)).value;
  const RouterError conv = protocol::host_error_to_router(h.error, method);
  // An unknown method turns into the router's own kind and names the method called, dropping the
  // host's message. The other kinds become invalid params with the kind in front: an internal
  // error "x" goes out as -32602 "invalid params: internal: x", so its own code -32010 is lost.
  const RouterError want_conv = std::string(h.kind) == "UnknownMethod"
                                    ? RouterError{RouterError::Kind::UnknownMethod, "plugin." + method}
                                    : RouterError{RouterError::Kind::InvalidParams, std::string(h.kind) + ": " + want_message};
  ASSERT_EQ(shown(conv), shown(want_conv)) << where;
}

// ---- the router ----

struct ScriptedHandler final : protocol::Handler {
  explicit ScriptedHandler(std::string n) : ns(std::move(n)) {}
  // The view points into ns, so it is valid as long as the handler lives and ns is not changed.
  std::string_view name_space() const override { return ns; }
  protocol::HandlerOutcome handle(ZintraCommand command, const std::shared_ptr<protocol::EventChannel>&) override {
    got.push_back(std::move(command));
    return next;
  }
  std::string ns;
  std::vector<ZintraCommand> got;
  protocol::HandlerOutcome next;
};

struct RecordingTap final : protocol::TrafficTap {
  std::optional<std::string> pending(std::string_view method) override {
    // Logged before the on test, so the log shows that the router asked even when the tap is off
    // and gives no id.
    calls.push_back("pending " + std::string(method));
    if (!on) return std::nullopt;
    return "t" + std::to_string(++ids);
  }
  // The duration cannot be predicted, so it leaves a mark in the log only if it is negative. A
  // missing code is written as "-".
  void finished(std::string_view id, std::string_view method, std::string_view phase, std::optional<std::int32_t> code,
                std::string_view text, double ms) override {
    calls.push_back(std::string(phase) + " " + std::string(id) + " " + std::string(method) + " " +
                    (code ? std::to_string(*code) : "-") + " " + std::string(text) + (ms >= 0 ? "" : " negative"));
  }
  bool on = false;
  int ids = 0;
  std::vector<std::string> calls;
};

// Registers a random half of the namespaces and sends each method through route. Reply, handler
// and tap are then compared with what a split at the first dot predicts.
void probe_router(Rng& r, const std::string& where) {
  static const std::vector<std::string> kSpaces = {"plugin", "chan", "x-y", "", "a_b"};
  auto tap = std::make_shared<RecordingTap>();
  protocol::Router router(tap);
  std::map<std::string, std::shared_ptr<ScriptedHandler>> registered;
  for (const auto& ns : kSpaces)
    if (r.chance(0.5)) router.register_handler(registered[ns] = std::make_shared<ScriptedHandler>(ns));
  for (int step = 0; step < 12; ++step) {
    std::string method = r.pick(kSpaces);
    // The tail may itself be made of dots. "plugin" with a tail of two dots is "plugin...", which
    // must split into "plugin" and "..". The empty namespace is drawn as well, so a method may
    // start with a dot.
    if (r.chance(0.7)) method += "." + std::string(r.below(4), "ab.-"[r.below(4)]);
    // The model's split: the namespace ends at the first '.', the method is what follows it.
    const std::size_t dot = method.find('.');
    const std::string ns = dot == std::string::npos ? method : method.substr(0, dot);
    const std::string rest = dot == std::string::npos ? "" : method.substr(dot + 1);
    ASSERT_EQ(protocol::namespace_part(method), ns) << where << method;
    ASSERT_EQ(protocol::method_part(method), rest) << where << method;
    tap->on = r.chance(0.6);
    tap->calls.clear();
    const ZintraCommand cmd{random_text(r, 3).value, method, std::nullopt, random_value(r, 2)};
    const auto it = registered.find(ns);
    const KindRow& row = kKinds[r.below(7)];
    const bool fails = r.chance(0.4);
    if (it != registered.end()) {
      it->second->got.clear();
      // The alternative is chosen by index because Json can be built from many types, and an
      // implicit conversion could pick another one or be ambiguous.
      it->second->next = fails ? protocol::HandlerOutcome(RouterError{row.kind, "why"})
                                : protocol::HandlerOutcome(std::in_place_index<0>, cmd.params);
    }
    const protocol::ZintraReply reply = router.route(cmd);
    ASSERT_EQ(reply.id, cmd.id) << where;
    std::string out;
    protocol::reply_to_json(reply, out);
    if (it == registered.end()) {
      // The error names the namespace alone, not the whole method, and the tap must not be asked
      // about a request that no handler takes.
      ASSERT_EQ(out, "{\"id\":" + model_string(cmd.id) + ",\"error\":" + model_error(kKinds[3], ns) + "}") << where << method;
      ASSERT_TRUE(tap->calls.empty()) << where << method;
      continue;
    }
    ASSERT_EQ(it->second->got.size(), 1u) << where;
    ASSERT_EQ(it->second->got[0].params, cmd.params) << where;
    // The handler gets the full method with its namespace; it is not cut down to the part after
    // the dot.
    ASSERT_EQ(it->second->got[0].method, method) << where;
    // The tap is asked once for every request that has a handler, on or off. The closing call
    // follows only if it gave an id, and must carry that same id.
    std::vector<std::string> calls{"pending " + method};
    if (tap->on) {
      const std::string id = "t" + std::to_string(tap->ids);
      calls.push_back(fails ? "error " + id + " " + method + " " + std::to_string(row.code) + " " + row.shown + "why"
                            : "done " + id + " " + method + " - ");
    }
    ASSERT_EQ(tap->calls, calls) << where << method;
    ASSERT_EQ(out, "{\"id\":" + model_string(cmd.id) +
                       (fails ? ",\"error\":" + model_error(row, "why") : ",\"result\":" + model_text(cmd.params)) + "}")
        << where << method;
  }
}

// ---- the event channel ----

void probe_channel(Rng& r, const std::string& where) {
  using Status = protocol::EventChannel::Receiver::Status;
  // A capacity of 1 to 6 is small enough for slow receivers to fall behind within the 60 steps.
  const std::size_t cap = 1 + r.below(6);
  auto channel = std::make_shared<protocol::EventChannel>(cap);
  // The model: every kept event by its number, and each receiver's next number.
  std::deque<std::pair<std::uint64_t, protocol::ZintraEvent>> kept;
  // Numbers run on without reuse, so a receiver's distance from the oldest kept event gives the
  // count it has missed.
  std::uint64_t sent = 0;
  std::vector<std::pair<std::unique_ptr<protocol::EventChannel::Receiver>, std::uint64_t>> rx;
  for (int step = 0; step < 60; ++step) {
    const std::string at = where + " channel step " + std::to_string(step);
    const std::size_t op = r.below(10);
    // While there are no receivers, operations 2 to 4 subscribe too, so the steps are not wasted
    // on an idle channel. A new receiver starts at sent and must not see events published before
    // it.
    if (op < 2 || (rx.empty() && op < 5)) {
      rx.emplace_back(protocol::EventChannel::subscribe(channel), sent);
    } else if (op == 2 && !rx.empty()) {
      rx.erase(rx.begin() + static_cast<std::ptrdiff_t>(r.below(rx.size())));
    } else if (op < 6) {
      protocol::ZintraEvent ev("e" + std::to_string(step), r.chance(0.5) ? std::optional<std::string>("p") : std::nullopt,
                               random_value(r, 2));
      const bool delivered = channel->publish(ev);
      ASSERT_EQ(delivered, !rx.empty()) << at;
      // An event published while nobody listens is not kept and takes no number, so receivers that
      // join later are not counted as having missed it.
      if (!delivered) continue;
      kept.emplace_back(sent++, ev);
      while (kept.size() > cap) kept.pop_front();
    } else if (!rx.empty()) {
      auto& [receiver, next] = rx[r.below(rx.size())];
      // With nothing kept, the oldest number is taken as the next one to be sent, so a receiver
      // that is up to date reads as empty and not as lagged.
      const std::uint64_t first = kept.empty() ? sent : kept.front().first;
      // For example, with capacity 2 and five events sent, numbers 3 and 4 are kept. A receiver at
      // 1 is told it lagged with 2 missed, and its next read gives event 3.
      Status want = next < first ? Status::Lagged : next >= sent ? Status::Empty : Status::Event;
      std::uint64_t missed = 0;
      // The two ways of reading move the same position, so mixing them on one receiver must
      // neither skip nor repeat an event.
      if (r.chance(0.5)) {
        protocol::ZintraEvent got;
        ASSERT_EQ(receiver->try_recv(got, &missed), want) << at;
        if (want == Status::Event) {
          const auto& ev = kept[next - first].second;
          ASSERT_EQ(got.event, ev.event) << at;
          ASSERT_EQ(got.target, ev.target) << at;
          ASSERT_EQ(got.payload, ev.payload) << at;
        }
      } else {
        std::shared_ptr<const std::string> text;
        ASSERT_EQ(receiver->try_recv_text(text, &missed), want) << at;
        if (want == Status::Event) {
          const auto& ev = kept[next - first].second;
          ASSERT_EQ(*text, "{\"event\":" + model_string(ev.event) + ",\"target\":" + (ev.target ? model_string(*ev.target) : "null") +
                               ",\"payload\":" + model_text(ev.payload) + "}")
              << at;
        }
      }
      if (want == Status::Lagged) {
        ASSERT_EQ(missed, first - next) << at;
      }
      // A lagged read delivers no event, it only moves the receiver to the oldest kept one. An
      // empty read leaves the position where it was.
      next = want == Status::Lagged ? first : want == Status::Event ? next + 1 : next;
    }
    // Checked after every step, so a destroyed receiver must leave the count at once.
    ASSERT_EQ(channel->receivers(), rx.size()) << at;
  }
}

// ---- method helpers ----

// A member as the reader keeps it from its text, with what each reader should make of it.
struct Member {
  const char* text;
  std::optional<double> number;         // param_value
  std::optional<std::uint64_t> whole;  // param_unsigned
  bool flag;                           // param_flag
  bool whole_number;                   // param_whole
};
// An empty brace means the reader refuses the member. The readers differ on purpose: 60.0 is whole
// but not unsigned, true is the number 1 but not whole, and 1e20 is whole though beyond 64 bits.
// Any nonzero number sets a flag, a string does not.
const Member kMembers[] = {
    {"5", 5.0, 5, true, true}, {"0", 0.0, 0, false, true}, {"-3", -3.0, {}, true, false},
    {"60.0", 60.0, {}, true, true}, {"6e1", 60.0, {}, true, true}, {"0.5", 0.5, {}, true, false},
    {"0.1", 0.1, {}, true, false}, {"-0.0", -0.0, {}, false, true}, {"7.0", 7.0, {}, true, true},
    {"1e20", 1e20, {}, true, true}, {"-1", -1.0, {}, true, false},
    {"18446744073709551615", 18446744073709551615.0, 18446744073709551615ull, true, true},
    {"18446744073709551616", 18446744073709551616.0, {}, true, true},
    {"true", 1.0, {}, true, false}, {"false", 0.0, {}, false, false}, {"null", {}, {}, false, false},
    // Kept: "-0" reads as a signed 0, which the unsigned reader takes as 0 although it has a sign.
    {"-0", 0.0, 0, false, true},
    {"\"7\"", {}, {}, false, false}, {"\"0.5\"", {}, {}, false, false}, {"[]", {}, {}, false, false},
    {"{}", {}, {}, false, false}, {"[1]", {}, {}, false, false},
};

void probe_helpers(Rng& r, HostDocument& doc, const std::string& where) {
  static const std::vector<std::string> kKeys = {"value", "key", "note", "seq", "instance"};
  // Params: an object of a few members, or a value that has no members at all.
  std::map<std::string, const Member*> members;
  std::string text = "{";
  for (std::size_t i = r.below(4); i > 0; --i) {
    const std::string& k = r.pick(kKeys);
    if (members.count(k)) continue;
    members[k] = &kMembers[r.below(std::size(kMembers))];
    text += (text.size() > 1 ? "," : "") + ("\"" + k + "\":") + members[k]->text;
  }
  text += "}";
  const bool object = !r.chance(0.15);
  // Both replacements contain the word "value" without being an object that has such a member.
  // Clearing the members makes the model expect that each reader finds nothing.
  if (!object) text = r.chance(0.5) ? "[{\"value\":1}]" : "\"value\"", members.clear();
  // Parsed from text and not built in code, so each number gets the type the parser gives it. That
  // type is what separates 7 from 7.0 for the readers.
  const Json params = Json::parse(text);
  for (const auto& key : kKeys) {
    const Member* m = members.count(key) ? members[key] : nullptr;
    const std::string at = where + " " + text + " key " + key;
    const auto s = param_string(params, key);
    // Strings in the table hold no escapes, so cutting off the two quotes gives the value.
    if (m && m->text[0] == '"')
      ASSERT_EQ(std::get<std::string>(s), std::string(m->text + 1, std::strlen(m->text) - 2)) << at;
    else
      ASSERT_EQ(shown(s), shown(RouterError::invalid_params("missing string param `" + key + "`"))) << at;
    ASSERT_EQ(param_unsigned(params, key), m ? m->whole : std::nullopt) << at;
    ASSERT_EQ(param_flag(params, key), m && m->flag) << at;
    const auto w = param_whole(params, key);
    if (m && m->whole_number)
      ASSERT_EQ(std::get<Json>(w), params.at(key)) << at;
    else
      ASSERT_EQ(shown(w), shown(RouterError::invalid_params("missing whole-number param `" + key + "`"))) << at;
  }
  const Member* v = members.count("value") ? members["value"] : nullptr;
  const auto value = param_value(params);
  if (v && v->number) {
    ASSERT_EQ(std::get<double>(value), *v->number) << where << text;
    // Since -0.0 equals 0.0, the comparison above would not notice a lost sign.
    ASSERT_EQ(std::signbit(std::get<double>(value)), std::signbit(*v->number)) << where << text;
  } else {
    ASSERT_EQ(shown(value), shown(RouterError::invalid_params("missing numeric param `value`"))) << where << text;
  }
  // Reply normalising: null is {"ok": true}; the begin methods' objects say `opened` unless they do.
  static const std::vector<std::string> kMethods = {"group-begin", "learn-begin", "compare-begin", "audition-begin",
                                                    "group-end", "param-begin", "Group-begin", "begin"};
  const std::string& method = r.pick(kMethods);
  Json reply = r.chance(0.3) ? Json(nullptr) : random_value(r, 2);
  if (r.chance(0.3) && reply.is_object()) reply["opened"] = r.chance(0.5);
  // The null rule comes first, so a null reply to group-begin gains both members: {"ok": true,
  // "opened": true}.
  Json want = reply.is_null() ? Json{{"ok", true}} : reply;
  // Names match exactly, so neither param-begin nor Group-begin gets the extra member. An "opened"
  // that is already there is kept, even if false.
  const bool begin = method == "group-begin" || method == "learn-begin" || method == "compare-begin" || method == "audition-begin";
  if (begin && want.is_object() && !want.contains("opened")) want["opened"] = true;
  ASSERT_EQ(reply_normalise(method, reply), want) << where << method << " " << reply.dump();
  // Filling in the position: a non-object becomes {}, and only missing members are added.
  Json position = r.chance(0.3) ? random_value(r, 1) : Json::object();
  if (position.is_object()) {
    if (r.chance(0.5)) position["seq"] = 3u;
    if (r.chance(0.5)) position["revision"] = "r";
    // A null history is still a member that is present, so it must not be replaced by the
    // document's history.
    if (r.chance(0.3)) position["history"] = nullptr;
  }
  const bool with_history = r.chance(0.5);
  Json filled = position.is_object() ? position : Json::object();
  if (!filled.contains("seq")) filled["seq"] = doc.seq();
  if (!filled.contains("revision")) filled["revision"] = doc.revision();
  if (with_history && !filled.contains("history")) filled["history"] = history_json(doc.doc_history());
  ASSERT_EQ(reply_fill_position(doc, position, with_history), filled) << where << position.dump();
  // Drawn from the full 64-bit range, so a conversion to a signed number or a double on the way
  // would show.
  const std::uint64_t seq = r.g(), rev = r.g();
  ASSERT_EQ(model_text(seq_revision_json(seq, rev)),
            "{\"revision\":" + std::to_string(rev) + ",\"seq\":" + std::to_string(seq) + "}") << where;
}

// ---- connection holds ----

void probe_holds(Rng& r, const std::string& where) {
  struct Row {
    // A mode of -1 in the table marks a method that gives no intent. The deciding member is named
    // just for the rows with mode 1.
    std::string method, name, deciding;
    int mode;  // 0 take if opened, 1 take if answered (when deciding), 2 release
  };
  static const std::vector<Row> kTable = {
      {"plugin.audition-begin", "audition", "", 0}, {"plugin.audition-end", "audition", "", 2},
      {"plugin.group-begin", "group", "", 0},       {"plugin.group-end", "group", "", 2},
      {"plugin.compare-begin", "compare", "", 0},   {"plugin.compare-end", "compare", "", 2},
      {"plugin.learn-begin", "learn", "", 0},       {"plugin.learn-end", "learn", "", 2},
      {"plugin.solo", "solo", "part", 1},           {"plugin.listen", "listen", "slot", 1},
      {"plugin.tap-set", "tap", "stage", 1},        {"plugin.param-begin", "", "", 0},
      {"plugin.param-end", "", "", 2},              {"plugin.Solo", "", "", -1},
      {"plugin.param-set", "", "", -1},             {"solo", "", "", -1}};
  using Mode = HoldIntent::Mode;
  HoldSet set;
  std::set<std::pair<std::string, std::string>> model;
  std::vector<Hold> released;
  // Collects what the set hands back, so each step can compare the part added since the step
  // began.
  const HoldReleaseFn release = [&](const std::vector<Hold>& holds) { released.insert(released.end(), holds.begin(), holds.end()); };
  // Two instances with 400 keys give 800 possible holds, and 1500 steps that mostly take new ones
  // fill the set. With 6 keys the same holds are taken and released again and again.
  const std::size_t key_pool = r.chance(0.2) ? 400 : 6;  // the wide pool reaches the cap of 256
  for (int step = 0; step < (key_pool > 6 ? 1500 : 60); ++step) {
    // Row 11 has to stay plugin.param-begin. It is the one taking method whose hold depends on the
    // key, so without it the wide pool could not fill the set.
    const Row& row = key_pool > 6 && r.chance(0.8) ? kTable[11] : r.pick(kTable);
    Json params = Json::object();
    const std::string inst = "i" + std::to_string(r.below(2));
    const std::string key = "p" + std::to_string(r.below(key_pool));
    bool has_inst = true, has_key = true;
    if (r.chance(0.9)) params["instance"] = inst; else if (r.chance(0.5)) params["instance"] = 3, has_inst = false; else has_inst = false;
    if (r.chance(0.9)) params["key"] = key; else if (r.chance(0.5)) params["key"] = nullptr, has_key = false; else has_key = false;
    std::optional<bool> decided;  // present and not null
    // All three are drawn whatever the method is, so a member that belongs to another method must
    // not influence the result.
    for (const char* d : {"part", "slot", "stage"}) {
      const std::size_t roll = r.below(4);
      if (roll == 0) params[d] = nullptr;
      else if (roll == 1) params[d] = false;
      else if (roll == 2) params[d] = 2;
    }
    // A member set to false still counts as given. plugin.solo with "part" false takes the hold
    // once answered, while "part" null or missing releases it.
    if (!row.deciding.empty()) decided = params.contains(row.deciding) && !params[row.deciding].is_null();
    // Params that are not an object have no instance to hold for, so clearing has_inst is enough
    // to expect no intent.
    if (r.chance(0.05)) params = r.chance(0.5) ? Json(nullptr) : Json::array({inst}), has_inst = false;
    // The model's intent.
    std::optional<std::pair<Hold, Mode>> want;
    const bool gesture = row.method == "plugin.param-begin" || row.method == "plugin.param-end";
    // The two gesture methods also need a string key; the others do without, since their hold is
    // named after the method.
    if (has_inst && row.mode >= 0 && (!gesture || has_key)) {
      // The "~" separates the named holds from the gesture keys, which are used as they come.
      // plugin.solo on i0 holds "~solo", plugin.param-begin with p3 holds "p3".
      const Hold h{inst, gesture ? key : "~" + row.name};
      const Mode m = decided ? (*decided ? Mode::TakeIfAnswered : Mode::Release) : row.mode == 0 ? Mode::TakeIfOpened : Mode::Release;
      want.emplace(h, m);
    }
    const auto intent = connection_holds(ZintraCommand{"q", row.method, std::nullopt, params});
    const std::string at = where + " holds step " + std::to_string(step) + " " + row.method + " " + params.dump();
    ASSERT_EQ(intent.has_value(), want.has_value()) << at;
    if (!intent) continue;
    ASSERT_EQ(shown(intent->hold), shown(want->first)) << at;
    ASSERT_EQ(intent->mode, want->second) << at;
    // The reply, then the set.
    const bool success = r.chance(0.8);
    Json result = random_value(r, 1);
    // Makes results that carry "opened" common. Of true, false and 1, just the boolean true opens
    // a hold; the number 1 does not equal it.
    if (r.chance(key_pool > 6 ? 0.9 : 0.6))
      result = Json::object({{"opened", r.chance(0.7) ? Json(true) : r.chance(0.5) ? Json(false) : Json(1)}});
    const std::size_t before = released.size();
    set.apply(*intent, success, success ? &result : nullptr, release);
    const std::pair<std::string, std::string> h{want->first.instance, want->first.key};
    // An ordinary release leaves this list empty, as the client has already asked for the end. A
    // hold is handed to the callback here only when it was opened but the full set has no room for
    // it.
    std::vector<Hold> want_released;
    if (want->second == Mode::Release) {
      model.erase(h);
    } else if (success && (want->second == Mode::TakeIfAnswered ||
                           (result.is_object() && result.contains("opened") && result["opened"] == Json(true)))) {
      // Kept difference: re-taking a hold already in a full set keeps it and releases nothing.
      if (model.size() >= HoldSet::kCap && !model.count(h)) want_released.push_back(want->first);
      else model.insert(h);
    }
    ASSERT_EQ(shown(std::vector<Hold>(released.begin() + static_cast<std::ptrdiff_t>(before), released.end())), shown(want_released)) << at;
    ASSERT_EQ(set.size(), model.size()) << at;
  }
  std::vector<Hold> all = set.take_all();
  std::vector<Hold> want;
  // The model walks in order of instance, then key, and the result of take_all is sorted to match
  // it, so the order in which the set gives its holds is left open.
  for (const auto& [i, k] : model) want.push_back({i, k});
  std::sort(all.begin(), all.end());
  ASSERT_EQ(shown(all), shown(want)) << where;
  ASSERT_EQ(set.size(), 0u) << where;
}

// ---- stream names, key lists, the registry and the stream methods ----

bool model_name(const std::string& s) {
  if (s.empty() || s.size() > 32 || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (const char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string draw_name(Rng& r) {
  // Eleven of these names are valid, more than the eight streams that may be open, so the limit is
  // reached. The rest break one rule each or are empty.
  static const std::vector<std::string> kNames = {"modvalues", "cpu", "a", "b-1", "c", "d", "e", "f", "g", "h9", "k", "Cpu",
                                                  "mod_values", "9a", "", "-a"};
  std::string s = r.pick(kNames);
  // Lengths of 31 to 33 lie around the limit of 32.
  if (r.chance(0.1)) s = std::string(31 + r.below(3), 'x');
  return s;
}

// A key list drawn with what reading it should give: the keys or the error's text and kind.
Json draw_keys(Rng& r, std::variant<std::vector<std::string>, std::pair<std::string, std::string>>& want) {
  const std::size_t roll = r.below(10);
  // A null list is accepted and means no keys. It is different from a value of the wrong type,
  // which is an error.
  if (roll == 0) { want = std::vector<std::string>{}; return nullptr; }
  if (roll == 1) { want = std::pair<std::string, std::string>{"keys: expected an array of strings", "invalid"}; return r.chance(0.5) ? Json("k") : Json::object(); }
  Json a = Json::array();
  // One list in ten has 24 to 26 entries, at the limit and just past it.
  const std::size_t n = r.chance(0.1) ? 24 + r.below(3) : r.below(6);
  std::vector<std::string> keys;
  std::optional<std::pair<std::string, std::string>> err;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = r.below(40);
    if (e == 0) { a.push_back(3); if (!err) err.emplace("keys: expected an array of strings", "invalid"); continue; }
    // Of the special draws, the empty key and the one of 65 bytes are refused, while the one of 64
    // bytes is the longest allowed.
    const std::string k = e == 1 ? "" : e == 2 ? std::string(65, 'q') : e == 3 ? std::string(64, 'q') : "k" + std::to_string(r.below(8));
    a.push_back(k);
    // The first bad entry decides the error, so a later one does not replace it.
    if ((k.empty() || k.size() > 64) && !err) err.emplace("keys: a key is 1 to 64 bytes", "invalid");
    // Repeats are dropped and the first position is kept: k3, k1, k3 reads as k3, k1.
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  }
  // Repeats count toward the limit, because n is the length as given. emplace replaces an error
  // already found, so 25 entries with a bad key among them still report the count.
  if (n > 24) err.emplace("keys: " + std::to_string(n) + " given, at most 24", "limit");  // the count is looked at first
  if (err) want = *err; else want = keys;
  return a;
}

// The cast is not checked, so the document must have been created from half_descriptor, as the one
// given to probe_streams is.
const testing::TestHalfInstance& half_of(const std::shared_ptr<HostDocument>& doc) {
  return static_cast<const testing::TestHalfInstance&>(*doc->engine_instance());
}

// Works through the registry, the two parsers, the open and close methods and then expiry. The
// told list grows through the last two parts and is compared whole with the half's record, so the
// document must be a fresh one.
void probe_streams(Rng& r, const std::shared_ptr<HostDocument>& doc, const std::string& where) {
  // The registry alone.
  StreamRegistry reg;
  std::map<std::string, std::pair<std::vector<std::string>, bool>> model;
  const auto t0 = std::chrono::steady_clock::time_point{};
  for (int step = 0; step < 30; ++step) {
    const std::string name(1, static_cast<char>('a' + r.below(11)));
    // The list may hold the same key twice, and the registry must store it as given, since
    // dropping repeats is left to stream_keys_parse.
    std::vector<std::string> keys(r.below(3), "k" + std::to_string(step));
    const bool detail = r.chance(0.5);
    const auto e = stream_register(reg, name, keys, detail, t0 + std::chrono::seconds(step));
    // A name that is already open always fits, even in a full registry. Its keys, detail and
    // opening time are then replaced.
    const bool fits = model.count(name) || model.size() < 8;
    ASSERT_EQ(e.has_value(), !fits) << where << " registry step " << step;
    if (e) {
      ASSERT_EQ(e->message, "streams: 8 are already open") << where;
      ASSERT_EQ(e->kind, "limit") << where;
      ASSERT_EQ(e->code, -32021) << where;
    } else {
      model[name] = {keys, detail};
    }
    ASSERT_EQ(reg.size(), model.size()) << where;
    const auto it = reg.find(name);
    if (!e) {
      ASSERT_EQ(it->second.keys, keys) << where;
      ASSERT_EQ(it->second.detail, detail) << where;
      ASSERT_EQ(it->second.opened, t0 + std::chrono::seconds(step)) << where;
    }
  }
  // Names and key lists.
  for (int step = 0; step < 20; ++step) {
    const std::string name = draw_name(r);
    ASSERT_EQ(stream_name_valid(name), model_name(name)) << where << " name " << name;
    std::variant<std::vector<std::string>, std::pair<std::string, std::string>> want;
    const Json keys = draw_keys(r, want);
    // A missing member reaches the parser as a null pointer and must read like a JSON null, as an
    // empty list.
    const Json* member = keys.is_null() && r.chance(0.5) ? nullptr : &keys;
    const auto got = stream_keys_parse(member);
    if (const auto* w = std::get_if<std::vector<std::string>>(&want)) {
      ASSERT_EQ(std::get<std::vector<std::string>>(got), *w) << where << keys.dump();
    } else {
      const auto& [msg, kind] = std::get<1>(want);
      const auto& e = std::get<HostError>(got);
      ASSERT_EQ(e.message, msg) << where << keys.dump();
      ASSERT_EQ(e.kind, kind) << where << keys.dump();
      ASSERT_EQ(e.code, kind == "limit" ? -32021 : -32602) << where;
    }
  }
  // The two methods on an instance with a state half: the table and what the half is told.
  StreamTable table;
  // The half is told a stream's key count again when it closes, so the count from the latest
  // opening has to be remembered.
  std::map<std::string, std::size_t> open;  // name -> the key count told (keys, and "~detail")
  std::vector<std::string> told;
  for (int step = 0; step < 40; ++step) {
    const std::string at = where + " streams step " + std::to_string(step);
    Json params = Json::object();
    const std::string name = draw_name(r);
    if (r.chance(0.9)) params["stream"] = name; else params["stream"] = 4;
    std::variant<std::vector<std::string>, std::pair<std::string, std::string>> want;
    const Json keys = draw_keys(r, want);
    if (!keys.is_null() || r.chance(0.5)) params["keys"] = keys;
    const std::size_t d = r.below(4);
    if (d) params["detail"] = d == 1 ? Json(true) : d == 2 ? Json(0) : Json("yes");
    // Unlike the flag reader, this accepts nothing but the boolean true. The text "yes" and the
    // number 0 both leave detail off.
    const bool detail = d == 1;
    const bool named = params["stream"].is_string() && model_name(name);
    const bool opening = r.chance(0.65);
    const auto got = opening ? stream_open(doc, table, params) : stream_close(doc, table, params);
    // The order is part of the rule: a bad name hides a bad key list, and a bad key list hides a
    // full table. Closing looks at the name alone, so bad keys do not stop it.
    std::optional<std::pair<std::string, std::string>> err;
    if (!named) err.emplace("stream: expected a name such as `modvalues` or `cpu`", "invalid");
    else if (opening && want.index() == 1) err = std::get<1>(want);
    else if (opening && !open.count(name) && open.size() >= 8) err.emplace("streams: 8 are already open", "limit");
    if (err) {
      const auto& e = std::get<HostError>(got);
      ASSERT_EQ(e.message, err->first) << at << params.dump();
      ASSERT_EQ(e.kind, err->second) << at;
    } else {
      // Closing a stream that is not open is answered as a success too, but the half is told
      // nothing.
      ASSERT_EQ(std::get<Json>(got), (Json{{"ok", true}})) << at << params.dump();
      if (opening) {
        // Opening a name again replaces the count and tells the half of the opening once more,
        // with no close in between. Detail adds one to the count of distinct keys.
        open[name] = std::get<0>(want).size() + (detail ? 1 : 0);
        told.push_back("+" + name + ":" + std::to_string(open[name]));
      } else if (open.count(name)) {
        told.push_back("-" + name + ":" + std::to_string(open[name]));
        open.erase(name);
      }
    }
    // Compares the whole history and not just its end, so an extra, missing or swapped notice is
    // caught at the step that caused it.
    ASSERT_EQ(half_of(doc).streams, told) << at;
    ASSERT_EQ(table.entries.size(), open.size()) << at;
  }
  // Expiry: a stream opened more than the age before `now` is closed; one opened exactly then stays.
  if (!table.entries.empty()) {
    // Any open stream may serve as the pivot, so different numbers of streams fall on either side
    // of the cutoff.
    auto pivot = table.entries.begin();
    std::advance(pivot, static_cast<std::ptrdiff_t>(r.below(table.entries.size())));
    const auto t = pivot->second.opened;
    // The opening times are copied first, because the call removes entries from the table.
    std::map<std::string, std::chrono::steady_clock::time_point> opened;
    for (const auto& [name, rec] : table.entries) opened[name] = rec.opened;
    // With now 2500 ms after the pivot and an age of 2500 ms, the cutoff falls exactly on the
    // pivot's opening time. The pivot and any stream with the same time must stay open.
    streams_close_older(doc, table, t + std::chrono::milliseconds(2500), std::chrono::milliseconds(2500));
    for (const auto& [name, when] : opened)
      if (when < t) told.push_back("-" + name + ":" + std::to_string(open[name])), open.erase(name);
    ASSERT_EQ(half_of(doc).streams, told) << where << " expiry";
    ASSERT_EQ(table.entries.size(), open.size()) << where << " expiry";
  }
  // Closing every stream tells the half of each, in name order.
  streams_close_older(doc, table, std::chrono::steady_clock::now(), std::chrono::milliseconds(-1));
  // The negative age above puts the cutoff 1 ms after now, so even a stream opened at that very
  // moment counts as older.
  for (const auto& [name, n] : open) told.push_back("-" + name + ":" + std::to_string(n));
  ASSERT_EQ(half_of(doc).streams, told) << where;
  ASSERT_TRUE(table.entries.empty()) << where;
}

// A panel that keeps what it was asked and never ends (the completion is dropped unanswered).
struct SilentPicker final : FilePicker {
  void pick(const PickRequest& request, PickCompletion) override { asked.push_back(request); }
  std::vector<PickRequest> asked;
};

void probe_picks(Rng& r, const std::shared_ptr<HostDocument>& doc, const std::string& where) {
  // The first six must keep the order of the enum, because the index drawn is compared with the
  // number of the kind that the panel receives.
  static const std::vector<std::string> kPickKinds = {"sound", "material", "tuning", "folder", "save-sound", "save-material",
                                                  "Sound", "folders", "", "save_sound"};
  auto picker = std::make_shared<SilentPicker>();
  doc->file_picker_install(picker);
  auto link = std::make_shared<InstanceLink>();
  // Earlier rounds have already used up ids, so the first one seen here is taken as it is and the
  // following ones are counted from it.
  std::optional<std::uint64_t> last;
  for (int step = 0; step < 12; ++step) {
    Json params = Json::object();
    // The index one past the end stands for a kind that is not a string.
    const std::size_t k = r.below(kPickKinds.size() + 1);
    if (k < kPickKinds.size()) params["kind"] = kPickKinds[k]; else params["kind"] = 3;
    const std::size_t m = r.below(4);
    if (m) params["multiple"] = m == 1 ? Json(true) : m == 2 ? Json(2) : Json(false);
    const std::size_t n = r.below(5);
    if (n == 1) params["name"] = nullptr;
    // Lengths run from 120 to 129, so 129 alone is above the limit.
    if (n == 2) params["name"] = std::string(120 + r.below(10), 'n');
    if (n == 3) params["name"] = 7;
    const auto got = pick_file(doc, link, params);
    const std::string at = where + " pick step " + std::to_string(step) + " " + params.dump();
    std::optional<std::string> err;
    if (k >= 6) err = "kind: expected sound, material, tuning, folder, save-sound or save-material";
    else if (n == 3 || (n == 2 && params["name"].get<std::string>().size() > 128)) err = "name: expected a string of at most 128 bytes";
    if (err) {
      ASSERT_EQ(std::get<HostError>(got).message, *err) << at;
      ASSERT_EQ(std::get<HostError>(got).kind, "invalid") << at;
      // A refused request uses no id. The next accepted one must still be exactly one above the
      // last, and the panel is not asked.
      continue;
    }
    // Ids count up by one across the process, whatever the instance.
    const std::string id = std::get<Json>(got).at("request");
    // rfind from position 0 tests whether the text begins with the prefix.
    ASSERT_EQ(id.rfind("rq-", 0), 0u) << at;
    const std::uint64_t number = std::stoull(id.substr(3));
    if (last) {
      ASSERT_EQ(number, *last + 1) << at;
    }
    last = number;
    ASSERT_EQ(std::get<Json>(got), (Json{{"request", id}})) << at;
    ASSERT_FALSE(picker->asked.empty()) << at;
    const PickRequest& asked = picker->asked.back();
    ASSERT_EQ(static_cast<int>(asked.kind), static_cast<int>(k)) << at;
    // Several files may be asked for just with sound, material and tuning, where a nonzero number
    // counts like true. A folder or a save ignores the member.
    ASSERT_EQ(asked.multiple, k <= 2 && (m == 1 || m == 2)) << at;
    // A null name is accepted and reaches the panel as no name at all.
    ASSERT_EQ(asked.name, n == 2 ? std::optional<std::string>(params["name"].get<std::string>()) : std::nullopt) << at;
  }
}

void probe_summary(Rng& r, const std::string& where) {
  StatePartsInfo info;
  info.hash = std::string(64, "0123456789abcdef"[r.below(16)]);
  info.parts = r.g() % 100;
  info.bytes = r.g();
  info.crc32 = static_cast<std::uint32_t>(r.g());
  Json target = random_value(r, 2);
  // The object starts with old values for two of the fields. Those must be overwritten, while
  // members that do not belong to the summary stay as they are.
  if (r.chance(0.6)) target = Json::object({{"hash", "old"}, {"parts", 0}, {"state", nullptr}, {"z", 1}});
  Json want = target;
  // A target that is not an object must come back unchanged and not be turned into one.
  if (want.is_object()) {
    want["parts"] = info.parts;
    want["bytes"] = info.bytes;
    want["crc32"] = info.crc32;
    want["hash"] = info.hash;
  }
  state_summary_fields(info, target);
  ASSERT_EQ(target, want) << where;
  // The part count: bytes over the part size rounded up, at least 1; a part size of 0 counts as 1.
  const std::uint64_t bytes = r.chance(0.2) ? 0 : r.g() % 200000, size = r.chance(0.1) ? 0 : 1 + r.g() % 60000;
  const std::uint64_t s = size ? size : 1;
  // Dividing first and adding one for a remainder cannot overflow, unlike adding the size before
  // dividing. For 10 bytes in parts of 4 this gives 2 + 1 = 3, and 0 bytes still make 1 part.
  ASSERT_EQ(parts_count(bytes, size), std::max<std::uint64_t>(1, bytes / s + (bytes % s != 0))) << where << " " << bytes << "/" << size;
}

// ---- the traffic tap ----

std::vector<std::uint32_t> code_points(const std::string& s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The first byte gives the length. The following bytes are read without a bounds check, so the
    // text must be well-formed UTF-8, as the pieces here are.
    const std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    // The mask keeps the payload of the first byte. For the arrow, e2 86 92, the length is 3 and
    // the mask 0x0f, so 2, then 6, then 0x12 combine to 0x2192.
    std::uint32_t cp = n == 1 ? c : c & (0x3f >> (n - 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Writes the code points from the first index up to, but not including, the second. Three bytes
// are the longest form it can write, which is enough while draw_summary_text holds nothing above
// U+FFFF.
std::string utf8(const std::vector<std::uint32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    const std::uint32_t c = cps[i];
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += static_cast<char>(0xc0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3f));
    else out += static_cast<char>(0xe0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3f)), out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

// Lists the white space of Unicode and not just that of ASCII. U+001C, U+200B, U+180E and U+FEFF
// are left out, so they survive the trimming at the ends.
bool white(std::uint32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Splits the text at single spaces and goes through the pieces once, carrying a flag that says the
// next piece must be hidden. Afterwards the joined text is trimmed and cut to 4096 code points.
std::string model_redact(const std::string& text) {
  static const std::vector<std::string> kSensitive = {"authorization", "cookie", "token", "secret", "password", "apikey",
                                                      "jwt", "session", "signature", "sig", "credential"};
  static const std::vector<std::string> kSchemes = {"basic", "bearer", "digest", "token", "jwt"};
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Counts the closing punctuation at the end of a piece: "basic)," has 2. Leaving it off lets the
  // word in front be recognised as a scheme.
  const auto tail_len = [](const std::string& s) {
    std::size_t n = 0;
    while (n < s.size() && std::string("),;]}").find(s[s.size() - 1 - n]) != std::string::npos) ++n;
    return n;
  };
  const auto scheme = [&](const std::string& s) {
    const std::string w = lower(s.substr(0, s.size() - tail_len(s)));
    return std::find(kSchemes.begin(), kSchemes.end(), w) != kSchemes.end();
  };
  // Two spaces in a row make an empty piece between them, so joining with single spaces restores
  // the spacing. An empty text has one empty piece.
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (c == ' ') pieces.emplace_back();
    else pieces.back().push_back(c);
  }
  std::string out;
  bool hide = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& p = pieces[i];
    std::string o = p;
    // A scheme name is hidden and passes the flag on, so "Authorization: Bearer abc" becomes
    // "Authorization: [redacted] [redacted]". An empty piece is also replaced, and it uses the
    // flag up.
    if (hide) {
      o = "[redacted]";
      hide = scheme(p);
    } else if (std::size_t sep = p.find('=') != std::string::npos ? p.find('=') : p.find(':'); sep != std::string::npos) {
      // The separator is the first "=" if the piece has one, otherwise the first ":". In "a:b=c"
      // the key is therefore "a:b".
      const std::string key = lower(p.substr(0, sep));
      bool sensitive = false;
      for (const auto& k : kSensitive) {
        if (key == k) sensitive = true;
        // Inside a key, a sensitive word must follow one of the listed separators, but anything
        // may come after it. So "user[password]" matches and "mysig" does not. Position 0 is left
        // to the equality test above, which is why "tokenizer" does not match.
        for (std::size_t at = 1; at + k.size() <= key.size(); ++at)
          if (key.compare(at, k.size(), k) == 0 && std::string(" -.[]_").find(key[at - 1]) != std::string::npos) sensitive = true;
      }
      const std::string value = p.substr(sep + 1);
      // Only a colon with nothing behind it puts the secret into the next piece. An "=" with an
      // empty value falls through and gets the mark right away.
      if (sensitive && value.empty() && p[sep] == ':') {
        hide = true;
      } else if (sensitive) {
        // The separator and the closing punctuation are kept around the mark, with a blank before
        // it: "Session=1}" becomes "Session= [redacted]}".
        o = p.substr(0, sep + 1) + " [redacted]" + value.substr(value.size() - tail_len(value));
        // A value that is itself a scheme name, as in "jwt=bearer", means the secret is still to
        // come in the next piece.
        hide = scheme(value);
      }
    }
    out += (i ? " " : "") + o;
  }
  const auto cps = code_points(out);
  std::size_t a = 0, b = cps.size();
  while (a < b && white(cps[a])) ++a;
  while (b > a && white(cps[b - 1])) --b;
  // Counting in code points keeps the cut from splitting a character. The trimming is done first,
  // so a cut text may still end in white space.
  return utf8(cps, a, std::min(b, a + 4096));
}

std::string draw_summary_text(Rng& r) {
  static const std::vector<std::string> kPieces = {
      "token=abc", "TOKEN=x", "x-api-token=1", "user[password]:pw", "tokenizer=1", "a=b", "Authorization:", "Bearer",
      "basic),", "secret", "x_session=v),", "sig:", "mysig=1", "k.sig=1", "jwt=token", "cookie=", "apikey:Digest;",
      "", "plain", "\xe2\x86\x92", "\t", "\xc2\xa0", "\xe3\x80\x80", "credential=bearer", "a:b=c", "Session=1}",
      "_token=1", ".sig:2", "[password]=x", "-jwt=bearer", "xsig=1", "token",
      // White space in the Unicode sense, and characters that only look like it.
      "\xc2\x85", "\xe1\x9a\x80", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xaf", "\xe2\x81\x9f", "\x0b\x0c\r\n",
      "\x1c", "\xe2\x80\x8b", "\xe1\xa0\x8e", "\xef\xbb\xbf"};
  std::string t;
  // Texts are mostly short, but one in twenty has 1500 pieces to take it past the cut at 4096 code
  // points.
  const std::size_t n = r.chance(0.05) ? 1500 : r.below(9);
  for (std::size_t i = 0; i < n; ++i) t += (i ? " " : "") + r.pick(kPieces);
  return t;
}

// Goes from the redaction to a single record, then to the ring, and at the end sends requests
// through a router that has the real tap.
void probe_tap(Rng& r, const std::string& where) {
  for (int i = 0; i < 8; ++i) {
    const std::string text = draw_summary_text(r);
    ASSERT_EQ(tap_redact(text), model_redact(text)) << where << " redact \"" << text << "\"";
  }
  const std::string method = r.chance(0.5) ? "plugin.param-set" : "x.a.b";
  const std::string phase = r.pick(std::vector<std::string>{"pending", "done", "error"});
  std::optional<std::pair<std::int32_t, std::string>> outcome;
  if (phase == "error") outcome.emplace(-32602, draw_summary_text(r));
  // Steps of a quarter are exact in binary, so the duration can be compared for equality. A
  // pending record has none.
  const std::optional<double> ms = phase == "pending" ? std::nullopt : std::optional<double>(0.25 * static_cast<double>(r.below(9)));
  std::string url = "yoln://" + method + "/" + phase;
  std::replace(url.begin(), url.end() - static_cast<std::ptrdiff_t>(phase.size()) - 1, '.', '/');
  std::string summary = method + " \xe2\x86\x92 " + phase;
  // The error text is redacted by itself here and then once more as part of the whole summary, as
  // the record does. A single pass can give another result.
  if (outcome) summary += " " + std::to_string(outcome->first) + ": " + model_redact(outcome->second);
  Json want = {{"kind", "yoln"}, {"origin", "yoln"}, {"method", method}, {"url", url}, {"phase", phase}, {"summary", model_redact(summary)}};
  if (ms) want["durationMs"] = *ms;
  ASSERT_EQ(tap_record(method, phase, outcome, ms), want) << where;

  // The ring: kept only while on and only objects, numbered, the oldest pushed out past the capacity.
  const std::size_t cap = 1 + r.below(5);
  NetTap tap("yoln", cap);
  std::deque<Json> ring;
  std::uint64_t seq = 0, dropped = 0;
  bool on = false;
  for (int step = 0; step < 30; ++step) {
    // Switching the tap off stops new entries but keeps the ones it has, along with the numbering
    // and the count of dropped ones.
    if (r.chance(0.15)) tap.set_enabled(on = !on);
    Json entry = r.chance(0.15) ? random_value(r, 1) : Json{{"n", step}};
    // An entry that brings its own time must keep it; the others get one from the tap.
    if (r.chance(0.2) && entry.is_object()) entry["ts"] = 7u;
    const std::optional<std::string> id = r.chance(0.5) ? std::optional<std::string>("id" + std::to_string(step)) : std::nullopt;
    const auto got = tap.push(entry, id);
    const std::string at = where + " ring step " + std::to_string(step);
    if (!on || !entry.is_object()) {
      ASSERT_FALSE(got.has_value()) << at;
    } else {
      ASSERT_TRUE(got.has_value()) << at;
      if (id) {
        ASSERT_EQ(*got, *id) << at;
      }
      else {
        ASSERT_EQ(got->size(), 26u) << at;
        ASSERT_LE((*got)[0], '7') << at << *got;  // 128 bits in 26 digits of 5 bits
        // The digits and capital letters without I, L, O and U make up the 32 symbols.
        ASSERT_EQ(got->find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << at << *got;
      }
      entry["id"] = *got;
      // Numbering starts at 1, and an entry that was refused takes no number. So the kept numbers
      // have no gaps, even after the tap has been off for a while.
      entry["seq"] = ++seq;
      ring.push_back(entry);
      while (ring.size() > cap) ring.pop_front(), ++dropped;
    }
    std::deque<Json> kept = tap.entries();
    ASSERT_EQ(kept.size(), ring.size()) << at;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      Json e = ring[k];
      ASSERT_TRUE(kept[k].contains("ts")) << at;
      // The time that the tap sets cannot be predicted. Its type is checked, and it is then copied
      // into the expected entry so that all the other members can be compared at once.
      if (!e.contains("ts")) {
        ASSERT_TRUE(kept[k]["ts"].is_number_unsigned()) << at;
        e["ts"] = kept[k]["ts"];
      }
      ASSERT_EQ(kept[k], e) << at;
    }
    ASSERT_EQ(tap.dropped(), dropped) << at;
  }
  // Through the router: a request's two entries share one id; the router's tap starts off.
  auto net = std::make_shared<NetTap>("yoln", NetTap::kCapacity);
  protocol::Router router(net);
  auto handler = std::make_shared<ScriptedHandler>("plugin");
  router.register_handler(handler);
  handler->next = RouterError::invalid_params("token=abc");
  (void)router.route(ZintraCommand{"1", "plugin.a", std::nullopt, nullptr});
  // The request with id 1 ran while the tap was off and must have left nothing behind.
  ASSERT_TRUE(net->entries().empty()) << where;
  net->set_enabled(true);
  (void)router.route(ZintraCommand{"2", "plugin.a", std::nullopt, nullptr});
  const auto entries = net->entries();
  ASSERT_EQ(entries.size(), 2u) << where;
  ASSERT_EQ(entries[0]["id"], entries[1]["id"]) << where;
  // The error's text is redacted, then the whole line again: the second pass hides the blank's "value".
  ASSERT_EQ(entries[1]["summary"], "plugin.a \xe2\x86\x92 error -32602: invalid params: token= [redacted] [redacted]") << where;
  // The first pass turns "token=abc" into "token= [redacted]". In the second, "token=" has an
  // empty value and gets a mark of its own, while the old mark is now a separate piece and stays,
  // which makes two.
  ASSERT_EQ(entries[1]["summary"], model_redact("plugin.a \xe2\x86\x92 error -32602: " + model_redact("invalid params: token=abc"))) << where;
  ASSERT_TRUE(entries[1]["durationMs"].is_number()) << where;
  ASSERT_FALSE(entries[0].contains("durationMs")) << where;
}

TEST(EditorProtocolProbe, UnitsOfTheLinkFollowTheirRules) {
  const int rounds = 100 * test::probe_rounds("VESK_EDITOR_PROTOCOL_PROBE_ROUNDS");
  const std::uint64_t seed = test::probe_seed("VESK_EDITOR_PROTOCOL_PROBE_SEED", 0x9e17);
  // Fixes the two capacities, which the probes' own small channels and rings would not notice
  // changing.
  ASSERT_EQ(protocol::Router::kEventCapacity, 1024u);
  ASSERT_EQ(NetTap::kCapacity, 500u);
  // Replaces the log sink with one that drops everything, so that errors provoked on purpose do
  // not fill the output. An empty sink is set again at the end.
  set_host_log_sink([](LogLevel, std::string_view, std::string_view) {});
  testing::HalfRegistration reg;
  // This document has no state half and is shared by all the rounds, both for the position helpers
  // and for the refusals at the end of each round.
  auto plain = HostDocument::create(testing::test_descriptor(), PluginFormat::Vst3, testing::test_presets());
  Rng r{std::mt19937_64(seed)};
  for (int round = 0; round < rounds; ++round) {
    const std::string where = test::probe_where(seed, round, 0) + ": ";
    for (int i = 0; i < 30; ++i) probe_frames(r, where + "frame " + std::to_string(i) + " ");
    for (int i = 0; i < 10; ++i) probe_replies(r, where);
    probe_router(r, where);
    probe_channel(r, where);
    for (int i = 0; i < 10; ++i) probe_helpers(r, *plain, where);
    probe_holds(r, where);
    // Runs in every fourth round and needs a new document each time, because probe_streams
    // compares the half's complete record with a list that starts empty.
    if (round % 4 == 0) {
      // Every stream of the last pass is closed, and the half's record starts again per document.
      auto d = HostDocument::create(testing::half_descriptor(), PluginFormat::Vst3, {});
      probe_streams(r, d, where);
      probe_picks(r, d, where);
    }
    for (int i = 0; i < 5; ++i) probe_summary(r, where);
    probe_tap(r, where);
    // Without a state half the stream methods are refused first.
    StreamTable t;
    // The stream name is a valid one, so the refusal can come from nothing but the missing half.
    const auto e = stream_open(plain, t, Json{{"stream", "cpu"}});
    ASSERT_EQ(std::get<HostError>(e).message, "no ext");
    ASSERT_EQ(std::get<HostError>(e).kind, "internal");
    ASSERT_EQ(std::get<HostError>(stream_close(plain, t, Json{{"stream", "cpu"}})).code, -32010);
    // A failed ASSERT in a probe leaves that probe alone, not this test. Without this stop, later
    // rounds would run on and bury the first mismatch.
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  set_host_log_sink({});
}

}  // namespace
}  // namespace vesk::host::editor::protocol_probe
