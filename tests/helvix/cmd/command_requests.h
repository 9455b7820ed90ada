/*
 * Draws a command name with JSON parameters from a seeded generator, and reads the Sound it is
 * given so that slot numbers mostly hit routes the Sound has. next picks the command and calls a
 * builder for the larger ones; the builders share helpers for keys and for the optional route
 * fields. The generator is the only state and every draw moves it on, so a request depends on the
 * seed, the Sounds passed and the order of all earlier calls. Nothing is applied here: the caller
 * plays the request and passes the changed Sound to the next call.
 */
#pragma once
// Random edit command requests for the property test, the fuzz harness and the benchmark: mostly
// requests a user could make on the Sound at hand, some of them wrong on purpose.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "helvix/cmd/sound_command.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix::testing {

// A request may be refused by its command, so a caller must take a refusal as a normal outcome, as
// the property test does when it counts it and goes on.
class CommandRequests {
 public:
  using json = nlohmann::json;

  explicit CommandRequests(std::uint64_t seed) : rng_(seed) {}

  /// A command name and its parameters for the Sound.
  std::pair<std::string, json> next(const SoundRecord& sound) {
    // The bound must stay one above the last case label, with default taking the top value, here
    // 21. The property test expects every command of the table to have played, so a new command
    // needs a case here too.
    switch (pick(22)) {
      case 0: return {"route.add", route_add()};
      case 1: return {"route.set", route_set(sound)};
      case 2: return {"route.remove", route_remove(sound)};
      case 3: return {"material.assign", material_assign()};
      case 4: return {"lock.set", lock_set()};
      case 5: return {"tip.set", tip_set()};
      case 6: return {"sound.set", sound_set()};
      case 7: return {"ab.select", json::object()};
      case 8: return {"ab.copy", json::object()};
      // The controller number runs from 0 to 129, two past MIDI's highest, 127. The channel is 0
      // to 16, or 255 as in the maps the tests build.
      case 9: return {"map.set", json{{"cc", pick(130)}, {"key", control()}, {"chan", chance(0.5) ? json(pick(17)) : json(255)}}};
      // Controller 7 and a.f1.res are favoured because the property test's random Sounds carry a
      // map with just these, so a clear often finds something to remove.
      case 10: return {"map.clear", chance(0.5) ? json{{"cc", chance(0.5) ? 7 : pick(128)}} : json{{"key", chance(0.5) ? "a.f1.res" : control()}}};
      case 11: return {"preset.load", preset_load()};
      case 12: return {"alg.update", chance(0.5) ? json::object() : json{{"current", {{"osc", 1 + pick(3)}, {"zdf", pick(3)}}}}};
      case 13: return {"layer.init", json{{"layer", chance(0.5) ? "a" : "b"}}};
      // The two layers are drawn apart from each other, so a copy can name the same layer twice,
      // as in "a" to "A".
      case 14: return {"layer.copy", json{{"from", chance(0.5) ? "a" : "b"}, {"to", chance(0.5) ? "Layer B" : "A"}}};
      case 15: return {"layer.print", layer_print()};
      // The var requests carry no "base" member; the property test adds it from the Sound at hand
      // before it applies them.
      case 16: return {"section.paste", section_paste()};
      case 17: return {"var.store", var_store()};
      case 18: return {"var.recall", chance(0.5) ? json{{"n", pick(9)}} : json{{"morph", {{"x", unit()}, {"y", unit()}}}}};
      case 19: return {"var.rebase", json{{"mode", chance(0.5) ? "keep" : "follow"}}};
      case 20: return {"rand.apply", rand_apply()};
      default: return {"xy.dice", json{{"seed", pick(1000)}, {"press", pick(4)}}};
    }
  }

  // Gives 0 to n - 1. n must be above zero: zero would divide by zero, so callers with a list
  // check that it isn't empty first.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  // Keeps the top 53 bits and divides by 2 to the 53rd, which a double holds exactly, so the
  // result is at least 0 and always below 1.
  double unit() { return static_cast<double>(rng_() >> 11) / 9007199254740992.0; }
  bool chance(double p) { return unit() < p; }

 private:
  // The source table must hold at least 55 keys, as the index goes up to 54.
  std::string source() { return std::string(mod_source_keys()[static_cast<std::size_t>(pick(55))]); }

  std::string control() {
    static const char* const kKeys[] = {"a.f1.cut", "a.f1.res", "a.f1.drive", "a.f2.cut", "b.f1.cut", "b.f1.res", "a.lay.vol",
                                        "lfo.1.rate", "a.s1.engine", "a.hp.cut", "out.vol", "a.s1.semi", "vox.mode",
                                        "mac.m1", "a.pat.slot", "b.lay.on", "xy.mode", "mod.3.amount"};
    // The bound follows the list, so a key can be added freely, though that changes what a given
    // seed draws. The other lists here have their size written into the pick call and need both
    // changed together.
    return kKeys[pick(static_cast<int>(std::size(kKeys)))];
  }

  std::string destination() {
    static const char* const kDrawn[] = {"lfo.1.pt1y", "lfo.1.pt2x", "lfo.2.pt3y", "env.1.st2t", "env.1.st4l", "a.aenv.st1l"};
    // One in five is a drawn curve point or envelope stage instead of a control.
    return chance(0.2) ? kDrawn[pick(6)] : control();
  }

  json route_add() {
    // The amount spans -1.2 to 1.2, so about one in six lies beyond 1 either way: a draw of 0.95
    // gives 1.08. route_set stays within -1 to 1.
    json p = {{"src", source()}, {"dst", destination()}, {"amount", unit() * 2.4 - 1.2}};
    if (chance(0.3)) p["slot"] = 1 + pick(64);
    fields(p);
    return p;
  }

  // Adds optional members to a route request in place, each by its own chance. They aren't matched
  // to each other, so viaAmt can come without via.
  void fields(json& p) {
    if (chance(0.3)) p["pol"] = chance(0.5) ? "bi" : "uni";
    if (chance(0.3)) p["curve"] = chance(0.8) ? "exp" : "drawn";
    if (chance(0.2)) p["smooth"] = json::array({unit() * 2, unit() * 2});
    if (chance(0.2)) p["via"] = chance(0.7) ? json(source()) : json(nullptr);
    if (chance(0.2)) p["viaAmt"] = unit();
    if (chance(0.2)) p["mute"] = chance(0.5);
    // Mode and second source go in together, so a morph request always names its srcB, which may
    // equal src.
    if (chance(0.15)) {
      p["mode"] = "morph";
      p["srcB"] = source();
    }
  }

  int existing_slot(const SoundRecord& sound) {
    const auto it = sound.ext.find("routes");
    // Without routes, or one time in ten with them, any slot from 1 to 64 is given, which may be
    // unused. The empty check must come before the pick below, and the chance is drawn only when
    // there are routes.
    if (it == sound.ext.end() || !it->second.is_array() || it->second.empty() || chance(0.1)) return 1 + pick(64);
    const json& route = it->second[static_cast<std::size_t>(pick(static_cast<int>(it->second.size())))];
    return route.contains("slot") && route["slot"].is_number() ? route["slot"].get<int>() : 1;
  }

  json route_set(const SoundRecord& sound) {
    json p = {{"slot", existing_slot(sound)}};
    if (chance(0.3)) p["dst"] = destination();
    if (chance(0.5)) p["amount"] = unit() * 2 - 1;
    fields(p);
    return p;
  }

  json route_remove(const SoundRecord& sound) {
    if (chance(0.2)) return json{{"point", chance(0.5) ? "lfo.1.pt2" : "lfo.2.pt1"}};
    // Reached only when no point was chosen, so stages make up 16 percent of the requests, points
    // 20 and slots 64.
    if (chance(0.2)) return json{{"stage", chance(0.5) ? "env.1.st2" : "a.aenv.st1"}};
    return json{{"slot", existing_slot(sound)}};
  }

  json material_assign() {
    static const char* const kTargets[] = {"a.s1", "a.s2", "b.s1", "a.noi", "b.noi", "conv1", "a.hm1.b"};
    static const char* const kKinds[] = {"recording", "zoneset", "table"};
    json p = {{"target", kTargets[pick(7)]}};
    switch (pick(4)) {
      case 0: p["clear"] = true; break;
      case 1: p["id"] = "m" + std::to_string(1 + pick(4)); break;
      default: {
        // Only six hashes can occur, so the same material comes back often. A recording is drawn
        // two times in three: half outright, plus a third of the other half.
        json record = {{"hash", "sha256:" + std::string(64, static_cast<char>('a' + pick(6)))}, {"kind", kKinds[pick(2) == 0 ? 0 : pick(3)]},
                       {"name", "M" + std::to_string(pick(100))}, {"path", "/x/y.wav"}};
        if (chance(0.3)) record["id"] = "m" + std::to_string(1 + pick(4));
        p["record"] = record;
      }
    }
    return p;
  }

  json lock_set() {
    static const char* const kItems[] = {"routes", "tuning", "mpe", "a.f1", "a.f1.cut", "b", "lfo.1", "key.scale", "a.s1", "mod"};
    json items = json::array();
    // Items are drawn with repeats, so one request can list the same item twice.
    for (int i = 0, n = 1 + pick(3); i < n; ++i) items.push_back(kItems[pick(10)]);
    json p = {{"on", chance(0.6)}, {"prefixes", items}};
    if (chance(0.2)) p["never"] = true;
    return p;
  }

  json tip_set() {
    json p = {{"key", control()}};
    if (chance(0.3)) {
      p["note"] = nullptr;
    } else {
      p["note"] = "note " + std::to_string(pick(50));
      p["lo"] = 0;
      // Half the time this equals lo, which makes a range of a single value.
      p["hi"] = pick(2);
    }
    return p;
  }

  json sound_set() {
    switch (pick(8)) {
      case 0: return json{{"member", "seed"}, {"value", pick(1000)}};
      case 1: return json{{"member", "scale"}, {"value", chance(0.3) ? json(nullptr) : json::array({0, 3 + pick(4), 7})}};
      case 2: return json{{"member", "macros"}, {"owner", "mac.m" + std::to_string(1 + pick(8))}, {"value", chance(0.3) ? json(nullptr) : json("Name")}};
      case 3: return json{{"member", "meta"}, {"owner", "author"}, {"value", chance(0.3) ? json(nullptr) : json("Ann")}};
      case 4: {
        json pts = json::array();
        const int n = 2 + pick(5);
        // The cast keeps the division from giving whole numbers. Times rise from 0 and stay below
        // 1: four points land at 0, 0.25, 0.5 and 0.75.
        for (int i = 0; i < n; ++i) pts.push_back(json::array({static_cast<double>(i) / n, unit() * 2 - 1}));
        return json{{"member", "curves"}, {"owner", "lfo." + std::to_string(1 + pick(2))}, {"value", chance(0.2) ? json(nullptr) : json{{"pts", pts}}}};
      }
      case 5: {
        json st = json::array();
        for (int i = 0, n = 1 + pick(4); i < n; ++i) st.push_back(json{{"t", unit()}, {"l", unit()}});
        // Stage 0 is the peak because there may be only one stage, and a higher index could then
        // point past the list.
        return json{{"member", "curves"}, {"owner", "env.1"}, {"value", json{{"st", st}, {"pk", 0}}}};
      }
      case 6:
        // The lane gets 32 copies of one drawn value, not 32 separate draws.
        return json{{"member", "steps"}, {"owner", chance(0.5) ? "a.pat" : "b.pat"}, {"lane", "gate"}, {"slot", 1 + pick(3)},
                    {"value", json(json::array_t(32, pick(4)))}};
      default: return json{{"member", "tuning"}, {"value", chance(0.5) ? json(nullptr) : json{{"name", "T"}, {"tun", "x"}}}};
    }
  }

  json preset_load() {
    // A preset comes in three forms: a built-in by name, a parsed document, and a document as JSON
    // text with a name beside it.
    switch (pick(3)) {
      case 0: return json{{"builtin", "Init"}, {"count", 1 + pick(3)}};
      case 1:
        return json{{"doc", {{"format", "qorvel.state"}, {"schema", 1}, {"kind", "preset"}, {"product", "qorvel-helvix"},
                             {"name", "Loaded"}, {"routes", json::array({json{{"slot", 1 + pick(64)}, {"src", source()}, {"dst", "a.f1.cut"}}})},
                             {"params", {{"a.f1.cut", 100 + pick(5000)}, {"mod.1.amount", unit()}}}}}};
      default:
        return json{{"json", R"({"format":"qorvel.state","schema":1,"kind":"preset","product":"qorvel-helvix","name":"T"})"},
                    {"name", "Named"}};
    }
  }

  json layer_print() {
    json p = {{"layer", chance(0.5) ? "a" : "b"}};
    p["material"] = chance(0.5) ? json("m" + std::to_string(1 + pick(3)))
                                : json{{"hash", "sha256:" + std::string(64, static_cast<char>('a' + pick(6)))}, {"kind", "zoneset"}, {"name", "Z"}};
    // Slot 1 is listed last on purpose: by the fixture's print_target_slot, "s2" then "s1" gives
    // slot 2, while "noi" is passed over and gives slot 1.
    if (chance(0.5)) p["sources"] = json::array({chance(0.5) ? "s2" : "noi", "s1"});
    return p;
  }

  json section_paste() {
    // The pairs cover a copy across layers, within one layer, to another slot number, between
    // shared sections and of a whole layer.
    static const char* const kPairs[][2] = {{"a.f1", "b.f1"}, {"a.f1", "a.f2"}, {"a.s1", "b.s2"}, {"lfo.1", "lfo.2"}, {"a", "b"}};
    const auto& pair = kPairs[pick(5)];
    return json{{"from", pair[0]}, {"to", pair[1]}, {"with_routes", chance(0.5)}};
  }

  json var_store() {
    switch (pick(4)) {
      case 0: return json{{"op", "rename"}, {"n", 1 + pick(8)}, {"name", "V"}};
      // A corner may be given 0 as well as a Variation number, while the other forms start at 1.
      case 1: return json{{"op", "corner"}, {"corner", pick(4)}, {"n", pick(9)}};
      case 2: return json{{"n", 1 + pick(8)}, {"morph", {{"x", unit()}, {"y", unit()}}}};
      default: return json{{"n", 1 + pick(8)}, {"name", chance(0.5) ? "Warm" : ""}};
    }
  }

  json rand_apply() {
    static const char* const kScopes[] = {"sound", "layer", "section", "effects", "pattern", "macros"};
    static const char* const kSections[] = {"a.f1", "lfo.1", "b.amp", "a.s1"};
    static const char* const kAmounts[] = {"nudge", "vary", "explore", "wild"};
    json p = {{"scope", kScopes[pick(6)]}, {"amount", kAmounts[pick(4)]}, {"seed", pick(100000)}, {"press", pick(5)}};
    // Layer and section are sent whatever the scope is, so many requests carry members their scope
    // doesn't name.
    p["layer"] = chance(0.5) ? "a" : "b";
    p["section"] = kSections[pick(4)];
    return p;
  }

  // Its output is fixed by the C++ standard, and the helpers avoid the library's distributions,
  // whose results differ between implementations.
  std::mt19937_64 rng_;
};

}  // namespace vesk::helvix::testing
