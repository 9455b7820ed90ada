// Seeded random requests of sound.set, tip.set and lock.set (good ones and each kind of bad
// field), XY dice, XY morph, layer print and section paste, run beside small models of what each
// must leave: the members, params and routes of the Sound, the refusal's exact kind and message,
// the journal label, and undo giving the start back. Dice and morph are checked to the bit where
// their formulas fix the result. VESK_SOUND_EDITS_PROBE_ROUNDS multiplies the rounds,
// VESK_SOUND_EDITS_PROBE_SEED sets the seed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "helvix/cmd/randomise.h"
#include "helvix/cmd/sound_command.h"
#include "helvix/cmd/xy_morph.h"
#include "helvix/params/param_row.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/sound_locks.h"
#include "helvix/sound/sound_names.h"
#include "helvix/sound/sound_sections.h"
#include "helvix/sound/state_differences.h"
#include "helvix/sound/state_rows.h"
#include "random_sound.h"

namespace vesk::helvix {
namespace {
namespace sound_edits_probe {

using namespace testing;

long rounds(long base) {
  const char* env = std::getenv("VESK_SOUND_EDITS_PROBE_ROUNDS");
  return env != nullptr ? base * std::max(1L, std::atol(env)) : base;
}

std::uint64_t probe_seed() {
  const char* env = std::getenv("VESK_SOUND_EDITS_PROBE_SEED");
  return env != nullptr ? std::strtoull(env, nullptr, 0) : 0x5eed0dd5ULL;
}

struct Rng {
  std::mt19937_64 gen;
  int pick(int n) { return static_cast<int>(gen() % static_cast<std::uint64_t>(n)); }
  double unit() { return static_cast<double>(gen() >> 11) / 9007199254740992.0; }
  bool chance(double p) { return unit() < p; }
  template <class T, std::size_t N>
  const T& of(const T (&list)[N]) { return list[pick(static_cast<int>(N))]; }
};

bool belongs(std::string_view key, std::string_view prefix) {
  return key == prefix || (key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix && key[prefix.size()] == '.');
}

double default_of(const std::string& key) {
  const HelvixParamRow* row = helvix_param_table().find(key);
  return row == nullptr ? 0.0 : row->default_value;
}

double value_of(const SoundRecord& s, const std::string& key) {
  const auto it = s.params.find(key);
  return it != s.params.end() ? it->second : default_of(key);
}

std::string depth_key_of(int slot) { return "mod." + std::to_string(slot) + ".amount"; }

bool layered(const SoundRecord& s) { return value_of(s, "b.lay.on") >= 0.5; }

// The member entry rule of the commands: an object member gets or loses the entry, and goes when
// emptied; a value into a non-object member makes a fresh object.
void set_entry(SoundRecord& s, const std::string& m, const std::string& key, std::optional<json> value) {
  auto it = s.ext.find(m);
  if (value) {
    if (it == s.ext.end() || !it->second.is_object()) s.ext[m] = json::object();
    s.ext[m][key] = *value;
  } else if (it != s.ext.end() && it->second.is_object()) {
    it->second.erase(key);
    if (it->second.empty()) s.ext.erase(it);
  }
}

// What the model says a request does: a refusal (an empty message: a checker of the document's
// own, whose words are not ours to fix) or the Sound after it with its label.
struct Want {
  bool ok = true;
  std::string kind, message;
  std::int32_t code = 0;
  std::string label;
  SoundRecord after;
  void refuse(std::string_view k, std::int32_t c, std::string m) {
    ok = false;
    kind = k;
    code = c;
    message = std::move(m);
  }
  void invalid(std::string m) { refuse(kInvalid, kInvalidCode, std::move(m)); }
  void missing(std::string m) { refuse(kNotFound, kNotFoundCode, std::move(m)); }
};

std::string sound_difference(const SoundRecord& want, const SoundRecord& got) {
  if (want.name != got.name) return "name " + got.name;
  std::set<std::string> keys;
  for (const auto& [k, v] : want.params) keys.insert(k);
  for (const auto& [k, v] : got.params) keys.insert(k);
  for (const std::string& k : keys) {
    if (value_of(want, k) != value_of(got, k))
      return "param " + k + " " + std::to_string(value_of(got, k)) + " not " + std::to_string(value_of(want, k));
  }
  std::set<std::string> members;
  for (const auto& [k, v] : want.ext) members.insert(k);
  for (const auto& [k, v] : got.ext) members.insert(k);
  for (const std::string& k : members) {
    const auto a = want.ext.find(k), b = got.ext.find(k);
    const json wa = a == want.ext.end() ? json("(absent)") : a->second;
    const json gb = b == got.ext.end() ? json("(absent)") : b->second;
    if (wa != gb) return "member " + k + ": " + gb.dump() + "\n  wanted " + wa.dump();
  }
  return {};
}

// Runs the request through the runner and holds the outcome to the model; on success undo must
// give the start back. Returns the Sound after it.
SoundRecord check(const SoundRecord& sound, const std::string& name, const json& params, const Want& want,
                  const std::string& where, bool compare_sound = true) {
  auto result = run_sound_command(sound, name, params, table());
  const std::string at = where + " " + name + " " + params.dump();
  if (!want.ok) {
    const auto* refusal = std::get_if<SoundCommandRefusal>(&result);
    EXPECT_TRUE(refusal != nullptr && refusal->error) << at << ": accepted, wanted " << want.message;
    if (refusal == nullptr || !refusal->error) return std::get<SoundCommandOutcome>(result).sound;
    EXPECT_EQ(refusal->error->kind, want.kind) << at << ": " << refusal->error->message;
    EXPECT_EQ(refusal->error->code, want.code) << at;
    if (!want.message.empty()) {
      EXPECT_EQ(refusal->error->message, want.message) << at;
    }
    return sound;
  }
  const auto* outcome = std::get_if<SoundCommandOutcome>(&result);
  EXPECT_TRUE(outcome != nullptr) << at << ": " << std::get<SoundCommandRefusal>(result).text;
  if (outcome == nullptr) return sound;
  EXPECT_EQ(outcome->label, want.label) << at;
  if (compare_sound) {
    EXPECT_EQ(sound_difference(want.after, outcome->sound), "") << at;
  }
  SoundRecord back = outcome->sound;
  EXPECT_FALSE(find_sound_command(name)->undo(back, outcome->row, table()).has_value()) << at;
  EXPECT_EQ(text_difference(record_text(back), record_text(sound)), "") << at << ": undo";
  return outcome->sound;
}

// A rich Sound with routes to drawn points and envelope stages past what a short curve keeps,
// a random layer B switch and Pattern slot.
SoundRecord start_sound(Rng& rng) {
  SoundRecord s = rich_sound();
  json& routes = s.ext["routes"];
  static const char* const kPoints[] = {"lfo.1.pt{}y", "lfo.1.pt{}x", "lfo.2.pt{}y", "env.1.st{}l", "env.1.st{}t"};
  for (int slot = 10; slot < 10 + rng.pick(6); ++slot) {
    std::string dst = rng.of(kPoints);
    dst.replace(dst.find("{}"), 2, std::to_string(1 + rng.pick(6)));
    routes.push_back(route(slot, "lfo.3", dst.c_str()));
    s.params[depth_key_of(slot)] = 0.25 + 0.125 * rng.pick(4);
    if (rng.chance(0.3)) s.ext["curves"]["mod." + std::to_string(slot)] = json{{"pts", json::array({json::array({0.0, 0.0}), json::array({1.0, 1.0})})}};
  }
  if (rng.chance(0.4)) s.params["b.lay.on"] = 0;
  if (rng.chance(0.5)) s.params["a.pat.slot"] = 1 + rng.pick(16) * 0.5;
  return s;
}

// ---- sound.set ------------------------------------------------------------------------------

// Routes past a curve's `count` points (kind 0 drawn points "owner.ptK?", kind 1 stages
// "owner.stK?") go, their depths back to the default and their extras with them.
int drop_past_points(SoundRecord& s, const std::string& owner, int count, bool stages) {
  const std::string mark = owner + (stages ? ".st" : ".pt");
  json kept = json::array();
  int removed = 0;
  for (const json& r : s.ext.count("routes") ? s.ext["routes"] : json::array()) {
    const std::string dst = r.value("dst", "");
    if (dst.rfind(mark, 0) == 0 && dst.size() > mark.size() + 1 && std::atoi(dst.c_str() + mark.size()) > count) {
      const int slot = r["slot"].get<int>();
      s.params[depth_key_of(slot)] = default_of(depth_key_of(slot));
      set_entry(s, "curves", "mod." + std::to_string(slot), std::nullopt);
      ++removed;
    } else {
      kept.push_back(r);
    }
  }
  if (kept.empty()) s.ext.erase("routes");
  else s.ext["routes"] = kept;
  return removed;
}

json sound_set_case(Rng& rng, const SoundRecord& s, Want& w) {
  w.after = s;
  static const char* const kMembers[] = {"curves", "steps", "seed", "tuning", "scale", "macros", "meta"};
  const auto meta_of = [&]() { return s.ext.count("meta") && s.ext.at("meta").is_object() ? s.ext.at("meta") : json::object(); };
  switch (rng.pick(13)) {
    case 0: w.invalid("the parameters are an object"); return rng.chance(0.5) ? json::array() : json(3);
    case 1: w.invalid("member is required (text)"); return rng.chance(0.5) ? json{{"value", 1}} : json{{"member", 4}, {"value", 1}};
    case 2: w.invalid("value is required (null removes)"); return json{{"member", rng.chance(0.8) ? rng.of(kMembers) : "bogus"}};
    case 3: {
      static const char* const kOther[] = {"routes", "params", "Seed", "tips", ""};
      const std::string m = rng.of(kOther);
      w.invalid("member is curves, steps, seed, tuning, scale, macros or meta, not " + m);
      return json{{"member", m}, {"value", nullptr}};
    }
    case 4: {
      static const char* const kOwned[] = {"curves", "steps", "macros"};
      const std::string m = rng.of(kOwned);
      w.invalid("owner is required for " + m);
      json p = {{"member", m}, {"value", nullptr}};
      if (rng.chance(0.5)) p["owner"] = 7;
      return p;
    }
    case 5: {
      const int seed = rng.pick(1000000);
      w.after.ext["seed"] = seed;
      w.label = "Seed " + std::to_string(seed);
      return json{{"member", "seed"}, {"value", seed}};
    }
    case 6: {
      if (rng.chance(0.3)) {
        w.after.ext.erase("scale");
        w.label = "Custom scale cleared";
        return json{{"member", "scale"}, {"value", nullptr}};
      }
      std::vector<int> notes;
      for (int n = 0; n < 12; ++n) {
        if (n == 0 || rng.chance(0.4)) notes.push_back(n);
      }
      w.after.ext["scale"] = notes;
      std::shuffle(notes.begin(), notes.end(), rng.gen);
      w.label = "Custom scale set";
      return json{{"member", "scale"}, {"value", notes}};
    }
    case 7: {
      static const char* const kOwners[] = {"mac.m1", "mac.m4", "mac.m8", "xy.x", "xy.y", "mac.m9", "mac.m0", "a.f1.cut", "xy.mode"};
      const std::string owner = rng.of(kOwners);
      const bool good = owner != "mac.m9" && owner != "mac.m0" && owner != "a.f1.cut" && owner != "xy.mode";
      const bool reset = rng.chance(0.3);
      const std::string name = "N" + std::to_string(rng.pick(100));
      if (!good) w.missing(owner + " is not a Macro or an XY axis");
      set_entry(w.after, "macros", owner, reset ? std::nullopt : std::optional<json>(name));
      w.label = mod_source_name(owner) + (reset ? " name cleared" : " named " + name);
      return json{{"member", "macros"}, {"owner", owner}, {"value", reset ? json(nullptr) : json(name)}};
    }
    case 8: {
      json meta = meta_of();
      json p = {{"member", "meta"}};
      switch (rng.pick(6)) {
        case 0: w.invalid("Tips are set with tip.set"); p["owner"] = "tips"; p["value"] = json::array(); return p;
        case 1: {
          const std::string owner = rng.chance(0.5) ? std::string() : std::string(65, 'f');
          w.missing(owner + " is not a field of meta");
          p["owner"] = owner;
          p["value"] = "x";
          return p;
        }
        case 2: w.invalid("meta is an object"); p["value"] = rng.chance(0.5) ? json(3) : json("text"); return p;
        case 3: {
          p["value"] = rng.chance(0.4) ? json(nullptr) : json{{"author", "Bo"}, {"genre", "Pad"}};
          meta = p["value"].is_null() ? json::object() : p["value"];
          w.label = "Sound details edited";
          break;
        }
        default: {
          static const char* const kFields[] = {"clip", "author", "genre", "c"};
          const std::string owner = rng.of(kFields);
          const bool reset = rng.chance(0.4);
          p["owner"] = owner;
          p["value"] = reset ? json(nullptr)
                       : owner == "clip" ? json{{"bars", static_cast<unsigned>(1 + rng.pick(8))}, {"notes", json::array({json::array({0, 1, 60, 100})})}}
                                         : json("v" + std::to_string(rng.pick(9)));
          if (reset) meta.erase(owner);
          else meta[owner] = p["value"];
          w.label = owner == "clip" ? (reset ? "Preview clip cleared" : "Preview clip set") : "Sound " + owner + " edited";
        }
      }
      if (meta.empty()) w.after.ext.erase("meta");
      else w.after.ext["meta"] = meta;
      return p;
    }
    case 9: {
      if (s.ext.count("tuning") == 0) w.missing("no tuning is loaded");
      return json{{"member", "tuning"}, {"value", nullptr}};
    }
    case 10:
    case 11: {
      static const char* const kOwners[] = {"lfo.1", "lfo.2", "env.1", "lfo.1", "env.1", "a.f1.cut", "nope"};
      const std::string owner = rng.of(kOwners);
      json p = {{"member", "curves"}, {"owner", owner}};
      if (owner == "a.f1.cut" || owner == "nope") {
        w.missing(owner + " owns no drawn curve");
        p["value"] = nullptr;
        return p;
      }
      const bool env = owner == "env.1";
      const bool reset = rng.chance(0.25);
      int count = env ? 4 : 0;
      if (reset) {
        p["value"] = nullptr;
        const json* curves = s.ext.count("curves") ? &s.ext.at("curves") : nullptr;
        if (curves == nullptr || !curves->contains(owner)) {
          w.missing(source_display_name(owner) + " holds no drawn data");
          return p;
        }
        set_entry(w.after, "curves", owner, std::nullopt);
      } else {
        json list = json::array();
        count = env ? 1 + rng.pick(4) : 2 + rng.pick(5);
        for (int i = 0; i < count; ++i) {
          list.push_back(env ? json{{"t", 0.125 * (1 + rng.pick(4))}, {"l", 0.25 * rng.pick(5)}}
                             : json::array({static_cast<double>(i) / count, 0.5 * rng.pick(3) - 0.5}));
        }
        p["value"] = env ? json{{"st", list}, {"pk", 0}} : json{{"pts", list}};
        set_entry(w.after, "curves", owner, p["value"]);
      }
      const int removed = drop_past_points(w.after, owner, count, env);
      w.label = source_display_name(owner) + (env ? " stages " : " shape ") + (reset ? "reset" : "edited");
      if (removed > 0) w.label += " and " + std::to_string(removed) + (removed == 1 ? " route" : " routes");
      return p;
    }
    default: {
      static const char* const kOwners[] = {"a.pat", "b.pat", "a.pat", "c.pat", "a.f1"};
      const std::string owner = rng.of(kOwners);
      json p = {{"member", "steps"}, {"owner", owner}};
      if (owner == "c.pat" || owner == "a.f1") {
        w.missing(owner + " owns no Pattern");
        p["value"] = nullptr;
        return p;
      }
      const std::string name = source_display_name(owner);
      const json* stored = s.ext.count("steps") && s.ext.at("steps").contains(owner) ? &s.ext.at("steps").at(owner) : nullptr;
      if (rng.chance(0.3)) {
        p["value"] = nullptr;
        if (stored == nullptr) w.missing(name + " holds no stored steps");
        set_entry(w.after, "steps", owner, std::nullopt);
        w.label = name + " cleared";
        return p;
      }
      p["lane"] = "gate";
      p["value"] = json::array_t(32, rng.pick(2));
      int slot = 0;
      switch (rng.pick(5)) {
        case 0: slot = static_cast<int>(std::clamp(std::round(value_of(s, owner + ".slot")), 1.0, 8.0)); break;
        case 1: p["slot"] = nullptr; slot = static_cast<int>(std::clamp(std::round(value_of(s, owner + ".slot")), 1.0, 8.0)); break;
        case 2: {
          static const json kBad[] = {json(0), json(9), json(2.5), json(-1)};
          p["slot"] = rng.of(kBad);
          w.invalid("slot is 1 to 8");
          return p;
        }
        case 3: p["slot"] = rng.chance(0.5) ? json("2") : json(true); w.invalid("slot is a number"); return p;
        default: slot = 1 + rng.pick(4); p["slot"] = slot;
      }
      json pattern = stored != nullptr ? *stored : json{{"slots", json::array()}};
      while (static_cast<int>(pattern["slots"].size()) < slot) pattern["slots"].push_back(json::object());
      pattern["slots"][static_cast<std::size_t>(slot - 1)]["gate"] = p["value"];
      set_entry(w.after, "steps", owner, pattern);
      w.label = name + " gate lane applied";
      return p;
    }
  }
}

// ---- tip.set --------------------------------------------------------------------------------

std::size_t scalar_count(const std::string& text) {
  std::size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

json tip_set_case(Rng& rng, const SoundRecord& s, Want& w) {
  w.after = s;
  static const char* const kKeys[] = {"a.f1.cut", "a.f1.res", "b.f1.cut", "lfo.1.rate", "a.f2.cut", "b.f1.res", "a.hp.cut", "lfo.2.rate"};
  const std::string key = rng.chance(0.05) ? "nope.key" : rng.of(kKeys);
  json p = {{"key", key}};
  if (rng.chance(0.04)) {
    w.invalid("the parameters are an object");
    return json::array({p});
  }
  if (rng.chance(0.04)) {
    w.invalid("key is required (text)");
    p["key"] = 12;
    return p;
  }
  if (key == "nope.key") {
    w.invalid("nope.key is not a control");
    p["note"] = nullptr;
    return p;
  }
  const bool lay = layered(s);
  const std::string display = control_display_name(key, lay);
  json meta = s.ext.count("meta") && s.ext.at("meta").is_object() ? s.ext.at("meta") : json();
  json tips = meta.is_object() && meta.contains("tips") && meta["tips"].is_array() ? meta["tips"] : json::array();
  std::size_t at = tips.size();
  for (std::size_t i = 0; i < tips.size(); ++i) {
    if (tips[i].value("key", "") == key) {
      at = i;
      break;
    }
  }
  const HelvixParamRow& row = *helvix_param_table().find(key);
  if (rng.chance(0.3)) {
    p["note"] = nullptr;
    if (at == tips.size()) {
      w.missing(display + " has no Tip");
      return p;
    }
    tips.erase(tips.begin() + static_cast<std::ptrdiff_t>(at));
    w.label = "Removed Tip on " + display;
  } else {
    std::string note;
    switch (rng.pick(8)) {
      case 0: p["note"] = rng.chance(0.5) ? json(5) : json::array(); w.invalid("note is required (text of up to 140 characters, or null to remove)"); return p;
      case 1: p["note"] = std::string(static_cast<std::size_t>(rng.pick(4)), rng.chance(0.5) ? ' ' : '\t'); w.invalid("a Tip needs words"); return p;
      case 2:
        for (std::size_t n = 139 + static_cast<std::size_t>(rng.pick(3)); scalar_count(note) < n;) note += rng.chance(0.5) ? "\xc3\xa9" : "w";
        break;
      default: note = " note " + std::to_string(rng.pick(100)) + " ";
    }
    p["note"] = note;
    const double lo = row.min + (row.max - row.min) * 0.25 * rng.pick(3), hi = lo + (row.max - lo) * 0.5 * rng.pick(3);
    const std::size_t n = scalar_count(note);
    if (n > 140) {
      w.refuse(kLimit, kLimitCode, "a Tip's note is at most 140 characters, this one has " + std::to_string(n));
      return p;
    }
    switch (rng.pick(7)) {
      case 0: w.invalid("lo is required (a number)"); if (rng.chance(0.5)) p["lo"] = "1"; p["hi"] = hi; return p;
      case 1: w.invalid("hi is required (a number)"); p["lo"] = lo; return p;
      case 2:
        p["lo"] = hi + 1;
        p["hi"] = lo;
        w.invalid("");
        return p;
      case 3:
        p["lo"] = lo;
        p["hi"] = row.max + 1000;
        w.invalid("");
        return p;
      default: p["lo"] = lo; p["hi"] = hi;
    }
    const json tip = {{"key", key}, {"lo", lo}, {"hi", hi}, {"note", note}};
    if (at < tips.size()) {
      tips[at] = tip;
    } else if (tips.size() >= 6) {
      w.refuse(kLimit, kLimitCode, "a Sound holds at most 6 Tips");
      return p;
    } else {
      tips.push_back(tip);
    }
    w.label = "Tip on " + display;
  }
  if (!meta.is_object()) meta = json::object();
  if (tips.empty()) meta.erase("tips");
  else meta["tips"] = tips;
  if (meta.empty()) w.after.ext.erase("meta");
  else w.after.ext["meta"] = meta;
  return p;
}

// ---- lock.set -------------------------------------------------------------------------------

json lock_set_case(Rng& rng, const SoundRecord& s, Want& w) {
  w.after = s;
  static const char* const kItems[] = {"routes", "tuning", "mpe",   "a.f1",     "a.f1.cut", "b",     "lfo.1",
                                       "a.lay",  "a.la",   "nope", "b.f2.res", "a.f2",     "Routes", "lfo.2.rate"};
  if (rng.chance(0.03)) {
    w.invalid("the parameters are an object");
    return json("on");
  }
  json p = json::object();
  std::vector<std::string> items;
  std::optional<std::string> error;
  const auto fail = [&](std::string m) {
    if (!error) error = std::move(m);
  };
  // "on"
  std::optional<bool> on;
  switch (rng.pick(12)) {
    case 0: break;
    case 1: p["on"] = nullptr; break;
    case 2: p["on"] = 1; fail("on is true or false"); break;
    default: on = rng.chance(0.6); p["on"] = *on;
  }
  if (!on && !error) fail("on is required (true or false)");
  bool never = false;
  switch (rng.pick(8)) {
    case 0: p["never"] = "yes"; fail("never is true or false"); break;
    case 1: p["never"] = nullptr; break;
    case 2: case 3: never = true; p["never"] = true; break;
    case 4: p["never"] = false; break;
    default: break;
  }
  for (const char* list : {"prefixes", "keys"}) {
    const std::string single = std::string(list) == "prefixes" ? "a prefix is text" : "a key is text";
    switch (rng.pick(10)) {
      case 0: p[list] = rng.chance(0.5) ? json(nullptr) : json("a.f1"); fail(std::string(list) + " is a list"); break;
      case 1: p[list] = json::array({rng.of(kItems), 3}); fail(single); break;
      case 2: case 3: case 4: {
        p[list] = json::array();
        for (int i = 0, n = rng.pick(3); i < n; ++i) p[list].push_back(rng.of(kItems));
        break;
      }
      default: break;
    }
  }
  for (const char* one : {"prefix", "key"}) {
    switch (rng.pick(6)) {
      case 0: p[one] = rng.chance(0.5) ? json(nullptr) : json(2); fail(std::string(one) + " is text"); break;
      case 1: case 2: p[one] = rng.of(kItems); break;
      default: break;
    }
  }
  for (const char* f : {"prefixes", "keys"}) {
    if (p.contains(f) && p[f].is_array()) {
      for (const json& e : p[f]) {
        if (e.is_string()) items.push_back(e);
      }
    }
  }
  for (const char* f : {"prefix", "key"}) {
    if (p.contains(f) && p[f].is_string()) items.push_back(p[f]);
  }
  if (items.empty()) fail("prefixes is required (a list of section prefixes, keys, routes, tuning or mpe)");
  const ParamSource& src = table();
  enum Sort { Switch, Key, Prefix };
  std::vector<Sort> sorts;
  for (const std::string& item : items) {
    if (item == "mpe" || item == "routes" || item == "tuning") {
      sorts.push_back(Switch);
    } else if (helvix_param_table().find(item) != nullptr) {
      sorts.push_back(Key);
    } else {
      bool prefix = false;
      for (std::size_t i = 0; i < src.count() && !prefix; ++i) prefix = belongs(src.key(static_cast<std::uint16_t>(i)), item);
      if (!prefix) fail("no such prefix: " + item);
      sorts.push_back(Prefix);
    }
  }
  std::optional<std::string> text;
  switch (rng.pick(8)) {
    case 0: p["text"] = rng.chance(0.5) ? std::string("   ") : std::string(129, 't'); fail("text is a sentence of up to 128 characters"); break;
    case 1: p["text"] = "Bass only"; text = "Bass only"; break;
    case 2: p["text"] = std::string(128, 'q'); text = p["text"]; break;
    case 3: p["text"] = nullptr; break;
    default: break;
  }
  // The model of the locks: sorted sets and the three switches; any other entry is dropped.
  const json old = s.ext.count("locks") && s.ext.at("locks").is_object() ? s.ext.at("locks") : json::object();
  std::map<std::string, std::set<std::string>> lists;
  for (const char* l : {"prefixes", "keys", "never"}) {
    if (old.contains(l) && old[l].is_array()) {
      for (const json& e : old[l]) {
        if (e.is_string()) lists[l].insert(e);
      }
    }
  }
  std::map<std::string, bool> switches;
  for (const char* sw : {"routes", "tuning", "mpe"}) switches[sw] = old.contains(sw) && old[sw] == json(true);
  json labels = json::array();
  for (std::size_t i = 0; i < items.size() && !error; ++i) {
    const std::string& item = items[i];
    if (sorts[i] == Switch) {
      if (never) {
        fail(item + " cannot be marked Never randomise");
        break;
      }
      switches[item] = *on;
      labels.push_back(item == "routes" ? "Routes" : item == "tuning" ? "Tuning" : "MPE");
      continue;
    }
    std::vector<std::string> keys;
    if (sorts[i] == Key || !never) {
      keys.push_back(item);
    } else {
      for (std::size_t r = 0; r < src.count(); ++r) {
        if (belongs(src.key(static_cast<std::uint16_t>(r)), item)) keys.push_back(std::string(src.key(static_cast<std::uint16_t>(r))));
      }
    }
    auto& list = lists[never ? "never" : sorts[i] == Key ? "keys" : "prefixes"];
    for (const std::string& k : keys) {
      if (*on) list.insert(k);
      else list.erase(k);
    }
    labels.push_back(sorts[i] == Key ? control_display_name(item, layered(s)) : section_display_name(item));
  }
  if (error) {
    w.invalid(*error);
    return p;
  }
  json locks = json::object();
  for (const auto& [name, list] : lists) {
    json out = json::array();
    for (const std::string& t : list) {
      if (!t.empty() && t.size() <= 128) out.push_back(t);
    }
    if (!out.empty()) locks[name] = out;
  }
  for (const auto& [name, value] : switches) {
    if (value) locks[name] = true;
  }
  if (locks.empty()) w.after.ext.erase("locks");
  else w.after.ext["locks"] = locks;
  const std::string subject = text ? *text : labels.size() == 1 ? labels[0].get<std::string>() : std::to_string(labels.size()) + " sections";
  w.label = std::string(never ? (*on ? "Marked Never randomise:" : "Cleared Never randomise on") : (*on ? "Locked" : "Unlocked")) + " " + subject;
  return p;
}

TEST(SoundEditsProbe, SoundSetTipSetAndLockSetFollowTheModel) {
  Rng rng{std::mt19937_64(probe_seed())};
  const long count = rounds(6);
  int accepted = 0, refused = 0;
  for (long r = 0; r < count; ++r) {
    SoundRecord sound = start_sound(rng);
    for (int step = 0; step < 40; ++step) {
      const std::string where = "seed " + std::to_string(probe_seed()) + " round " + std::to_string(r) + " step " + std::to_string(step);
      Want want;
      const int which = rng.pick(3);
      const json params = which == 0 ? sound_set_case(rng, sound, want) : which == 1 ? tip_set_case(rng, sound, want) : lock_set_case(rng, sound, want);
      static const char* const kNames[] = {"sound.set", "tip.set", "lock.set"};
      sound = check(sound, kNames[which], params, want, where);
      ++(want.ok ? accepted : refused);
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace sound_edits_probe
}  // namespace
}  // namespace vesk::helvix
