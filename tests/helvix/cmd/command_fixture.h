#pragma once
// Sounds for the edit command tests, the canonical text of a Sound record, keys and values read as
// the Sound holds them, and the two checks every command gets: a round trip (apply, redo, undo,
// redo) and an exact refusal.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helvix/cmd/sound_command.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/canonical_writer.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_file.h"
#include "helvix/sound/sound_writer.h"

namespace vesk::helvix::testing {

using nlohmann::json;

inline const ParamSource& table() { return helvix_param_table(); }

/// A key is under a prefix when it is the prefix or goes on from it after a dot.
inline bool belongs(std::string_view key, std::string_view prefix) {
  return key == prefix || (key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix && key[prefix.size()] == '.');
}
/// A key's table default (0 for a key the table lacks), and its value in a Sound, the default when
/// the Sound leaves it out.
inline double default_of(const std::string& key) {
  const HelvixParamRow* row = helvix_param_table().find(key);
  return row == nullptr ? 0.0 : row->default_value;
}
inline double value_of(const SoundRecord& sound, const std::string& key) {
  const auto it = sound.params.find(key);
  return it != sound.params.end() ? it->second : default_of(key);
}
/// The source slot a layer print plays its Material in: the first slot source listed ("s1" to
/// "s3"), slot 1 when none is.
inline std::string print_target_slot(const std::vector<std::string>& sources) {
  for (const std::string& src : sources) {
    if (src.size() == 2 && src[0] == 's') return src.substr(1);
  }
  return "1";
}

/// The canonical text of a record: its name, its params (a non-finite value as null) and its
/// members, keys in the Sound's own order.
inline std::string record_text(const SoundRecord& record) {
  json doc = json::object();
  doc["name"] = record.name;
  json params = json::object();
  for (const auto& [key, value] : record.params) params[key] = std::isfinite(value) ? json(value) : json(nullptr);
  doc["params"] = std::move(params);
  for (const auto& [key, value] : record.ext) doc[key] = value;
  const SoundKeyIndex keys(table());
  std::string out;
  write_canonical_json(out, keys, doc, 0);
  return out;
}

/// Where two texts first differ, with a little context on each side; empty when they are equal.
inline std::string text_difference(const std::string& a, const std::string& b) {
  if (a == b) return {};
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const std::size_t from = i > 60 ? i - 60 : 0;
  return "at byte " + std::to_string(i) + ":\n  " + a.substr(from, 160) + "\n  " + b.substr(from, 160);
}

/// A Sound document read the way the voice reads a file, as the record the commands edit.
/// The instance members ("slot", "other", "locks", "maps", "base") stay beside it as they are.
inline SoundRecord sound_from(json document) {
  document["format"] = "qorvel.state";
  document["schema"] = 1;
  document["kind"] = "preset";
  document["product"] = "qorvel-helvix";
  SoundRecord record = state_members_value(sound_from_text_doc(document, table()).state, table());
  for (const char* key : {"slot", "other", "locks", "maps", "base"}) {
    if (document.contains(key)) record.ext[key] = document[key];
  }
  return record;
}

/// A Sound with something in every member the commands edit: both layers on, routes to controls
/// and to drawn points, curves, a Pattern, Materials, Variations, Macro names, Tips, locks, maps.
inline SoundRecord rich_sound() {
  const std::string hash1 = "sha256:" + std::string(64, '1');
  const std::string hash2 = "sha256:" + std::string(64, '2');
  json doc = {
      {"name", "Rich"},
      {"seed", 42},
      {"params", {{"b.lay.on", 1}, {"a.f1.cut", 1200.0}, {"mod.1.amount", 0.5}, {"mod.2.amount", -0.25},
                  {"mod.3.amount", 0.75}, {"mod.5.amount", 0.3}, {"a.s1.engine", 3}, {"a.s2.engine", 2},
                  {"a.pat.on", 1}, {"a.f1.on", 1}, {"b.f1.on", 1}, {"lfo.1.rate", 2.0}}},
      {"routes", json::array({json{{"slot", 1}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}, {"pol", "bi"}},
                              json{{"slot", 2}, {"src", "a.aenv"}, {"dst", "a.f1.res"}, {"via", "a.pat"}},
                              json{{"slot", 3}, {"src", "xy.x"}, {"dst", "lfo.1.pt2y"}, {"curve", "drawn"}},
                              json{{"slot", 5}, {"src", "mac.m1"}, {"dst", "b.f1.cut"}}})},
      {"curves", {{"lfo.1", {{"pts", json::array({json::array({0.0, 0.0}), json::array({0.5, 1.0}),
                                                  json::array({0.75, -0.5})})}}},
                  {"env.1", {{"st", json::array({json{{"t", 0.1}, {"l", 1.0}}, json{{"t", 0.2}, {"l", 0.5}},
                                                 json{{"t", 0.3}, {"l", 0.2}}, json{{"t", 0.4}, {"l", 0.0}}})},
                             {"pk", 1}, {"sus", 2}, {"loop", json::array({1, 3})}}},
                  {"mod.3", {{"pts", json::array({json::array({0.0, 0.0}), json::array({1.0, 1.0})})}}}}},
      {"steps", {{"a.pat", {{"slots", json::array({json{{"gate", json::array_t(32, 1)}}})}}}}},
      {"materials", json::array({json{{"id", "m1"}, {"kind", "recording"}, {"hash", hash1}, {"name", "Choir"}},
                                 json{{"id", "m3"}, {"kind", "zoneset"}, {"hash", hash2}, {"name", "Keys"}}})},
      {"assign", {{"a.s1", "m1"}}},
      {"variations", json::array({json{{"n", 1}, {"name", "Warm"}, {"params", {{"a.f1.cut", 800.0}}}},
                                  json{{"n", 2}, {"name", "Bright"}, {"params", {{"a.f1.cut", 5000.0}}}}})},
      {"corners", json::array({1, 2, 0, 0})},
      {"macros", {{"mac.m1", "Tone"}}},
      {"meta", {{"author", "Ann"}, {"tips", json::array({json{{"key", "a.f1.cut"}, {"lo", 200.0}, {"hi", 900.0}, {"note", "warm"}}})}}},
      {"locks", {{"keys", json::array({"a.f2.cut"})}}},
      {"maps", json::array({json{{"cc", 74}, {"chan", 255}, {"key", "a.f1.cut"}, {"mode", "pickup"}}})}};
  return sound_from(std::move(doc));
}

/// A command's apply, redo and undo on a Sound: redo gives the new Sound, undo gives back the
/// start byte for byte, redo after undo gives the new Sound byte for byte again.
struct Played {
  SoundRecord after;
  ChangeRow row;
  std::string label;
};

inline Played expect_round_trip(const SoundRecord& body, std::string_view name, const json& params) {
  const SoundCommand* command = find_sound_command(name);
  EXPECT_NE(command, nullptr) << name;
  if (command == nullptr) return {};
  const std::string start = record_text(body);
  ApplyResult applied = command->apply(body, params, table());
  EXPECT_TRUE(applied.has_value()) << name << " " << params.dump() << ": "
                                   << (applied ? std::string() : applied.error().text());
  if (!applied) return {};
  EXPECT_EQ(text_difference(record_text(body), start), "") << "apply changed the Sound";
  Played played{body, *applied, command->describe(*applied, table())};
  EXPECT_FALSE(command->redo(played.after, played.row, table()).has_value());
  const std::string end = record_text(played.after);
  SoundRecord back = played.after;
  EXPECT_FALSE(command->undo(back, played.row, table()).has_value());
  EXPECT_EQ(text_difference(record_text(back), start), "") << name << ": undo does not give the start back";
  EXPECT_FALSE(command->redo(back, played.row, table()).has_value());
  EXPECT_EQ(text_difference(record_text(back), end), "") << name << ": redo after undo differs";
  return played;
}

/// A refusal: exact kind, code and message, and the Sound untouched.
inline void expect_refusal(const SoundRecord& body, std::string_view name, const json& params, std::string_view kind,
                           std::int32_t code, std::string_view message) {
  const SoundCommand* command = find_sound_command(name);
  ASSERT_NE(command, nullptr) << name;
  const std::string start = record_text(body);
  ApplyResult applied = command->apply(body, params, table());
  ASSERT_FALSE(applied.has_value()) << name << " " << params.dump() << " was accepted";
  EXPECT_EQ(applied.error().message, message) << name << " " << params.dump();
  EXPECT_EQ(applied.error().kind, kind) << name << " " << params.dump();
  EXPECT_EQ(applied.error().code, code) << name << " " << params.dump();
  EXPECT_EQ(text_difference(record_text(body), start), "");
}

/// A route row of a Sound.
inline json route(int slot, const char* src, const char* dst) { return json{{"slot", slot}, {"src", src}, {"dst", dst}}; }

/// A material hash of 64 times the digit.
inline std::string hash(char digit) { return "sha256:" + std::string(64, digit); }

/// One refusal case of a table.
struct Refusal {
  std::string_view command;
  json params;
  std::string_view kind;
  std::int32_t code;
  std::string message;
};

inline constexpr std::string_view kInvalid = "invalid params";
inline constexpr std::int32_t kInvalidCode = -32602;
inline constexpr std::string_view kWrongKind = "wrong-kind";
inline constexpr std::int32_t kWrongKindCode = -32020;
inline constexpr std::string_view kLimit = "limit";
inline constexpr std::int32_t kLimitCode = -32021;
inline constexpr std::string_view kTaken = "taken";
inline constexpr std::int32_t kTakenCode = -32022;
inline constexpr std::string_view kNotFound = "not-found";
inline constexpr std::int32_t kNotFoundCode = -32023;
inline constexpr std::string_view kUnreadable = "unreadable";
inline constexpr std::int32_t kUnreadableCode = -32024;

}  // namespace vesk::helvix::testing
