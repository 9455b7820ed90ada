// Seeded random requests of sound.set, tip.set and lock.set (good ones and each kind of bad
// field), XY dice, XY morph, layer print and section paste, run beside small models of what each
// must leave: the members, params and routes of the Sound, the refusal's exact kind and message,
// the journal label, and undo giving the start back. Dice and morph are checked to the bit where
// their formulas fix the result. VESK_SOUND_EDITS_PROBE_ROUNDS multiplies the rounds,
// VESK_SOUND_EDITS_PROBE_SEED sets the seed.

#include <algorithm>
#include <cmath>
#include <cstring>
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

const char* const kTipKeys[] = {"a.f1.cut", "a.f1.res", "b.f1.cut", "lfo.1.rate", "a.f2.cut", "b.f1.res", "a.hp.cut", "lfo.2.rate"};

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
  if (rng.chance(0.8)) {
    json tips = json::array();
    for (int i = 0; i < 6; ++i) {
      const HelvixParamRow& row = *helvix_param_table().find(kTipKeys[i]);
      tips.push_back(json{{"key", kTipKeys[i]}, {"lo", row.min}, {"hi", row.max}, {"note", "tip " + std::to_string(i)}});
    }
    s.ext["meta"]["tips"] = tips;
  }
  if (rng.chance(0.4)) s.params["b.lay.on"] = 0;
  // Halves show whether a Pattern slot rounds away from zero.
  for (const char* key : {"a.pat.slot", "b.pat.slot"}) {
    if (rng.chance(0.8)) s.params[key] = 1.5 + rng.pick(6);
  }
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
  switch (rng.pick(20)) {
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
      switch (rng.pick(6)) {
        case 0: case 5: slot = static_cast<int>(std::clamp(std::round(value_of(s, owner + ".slot")), 1.0, 8.0)); break;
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
  std::string key = rng.chance(0.05) ? "nope.key" : rng.of(kTipKeys);
  // A full list of Tips often meets a key without one, so the count limit is reached.
  if (const auto meta_it = s.ext.find("meta"); meta_it != s.ext.end() && meta_it->second.is_object() &&
                                               meta_it->second.value("tips", json::array()).size() >= 6 && rng.chance(0.8)) {
    for (const char* k : kTipKeys) {
      const json& have = meta_it->second["tips"];
      if (std::none_of(have.begin(), have.end(), [&](const json& t) { return t.value("key", "") == k; })) key = k;
    }
  }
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
  if (rng.chance(0.2)) {
    p["note"] = nullptr;
    if (at == tips.size()) {
      w.missing(display + " has no Tip");
      return p;
    }
    tips.erase(tips.begin() + static_cast<std::ptrdiff_t>(at));
    w.label = "Removed Tip on " + display;
  } else {
    std::string note;
    switch (rng.pick(12)) {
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
    switch (rng.pick(14)) {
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
  // At most one field is malformed on purpose, so that most requests get through.
  const int bad = rng.pick(16);
  const auto fail = [&](std::string m) {
    if (!error) error = std::move(m);
  };
  // "on"
  std::optional<bool> on;
  switch (bad < 3 ? bad : 3) {
    case 0: break;
    case 1: p["on"] = nullptr; break;
    case 2: p["on"] = 1; fail("on is true or false"); break;
    default: on = rng.chance(0.6); p["on"] = *on;
  }
  if (!on && !error) fail("on is required (true or false)");
  bool never = false;
  switch (bad == 3 ? 0 : 1 + rng.pick(7)) {
    case 0: p["never"] = "yes"; fail("never is true or false"); break;
    case 1: p["never"] = nullptr; break;
    case 2: case 3: never = true; p["never"] = true; break;
    case 4: p["never"] = false; break;
    default: break;
  }
  int field_no = 4;
  for (const char* list : {"prefixes", "keys"}) {
    const std::string single = std::string(list) == "prefixes" ? "a prefix is text" : "a key is text";
    const int mine = field_no;
    field_no += 2;
    switch (bad == mine ? 0 : bad == mine + 1 ? 1 : 2 + rng.pick(6)) {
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
    switch (bad == field_no++ ? 0 : 1 + rng.pick(5)) {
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
  switch (bad == 10 ? 0 : 1 + rng.pick(7)) {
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
  const long count = rounds(3);
  int accepted = 0, refused = 0;
  for (long r = 0; r < count; ++r) {
    SoundRecord sound = start_sound(rng);
    for (int step = 0; step < 60; ++step) {
      const std::string where = "seed " + std::to_string(probe_seed()) + " round " + std::to_string(r) + " step " + std::to_string(step);
      Want want;
      // Tips need long runs of tip.set to reach their count limit.
      static const int kWhich[] = {0, 0, 1, 1, 1, 2, 2};
      const int which = rng.of(kWhich);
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


// ---- XY dice --------------------------------------------------------------------------------

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

std::uint64_t mix(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The routes keyed by slot: a whole slot 1..64 and more than the slot; a later one wins.
std::map<int, json> by_slot(const SoundRecord& s) {
  std::map<int, json> out;
  const auto it = s.ext.find("routes");
  if (it == s.ext.end() || !it->second.is_array()) return out;
  for (const json& r : it->second) {
    const json* slot = r.is_object() && r.contains("slot") ? &r["slot"] : nullptr;
    if (slot == nullptr || !slot->is_number()) continue;
    const double v = slot->get<double>();
    if (v != std::floor(v) || v < 1 || v > 64 || r.size() < 2) continue;
    out[static_cast<int>(v)] = r;
  }
  return out;
}

struct Dice {
  Want want;
  int count = 0, replaced = 0;
  std::map<int, json> routes;         // every route after the dice, by slot
  std::map<int, double> depths;       // the placed and the emptied depths
};

Dice model_dice(const SoundRecord& body, const json& params) {
  Dice d;
  d.want.after = body;
  const auto read = [&](const char* f, std::uint32_t fallback) -> std::optional<std::uint32_t> {
    const json* v = params.is_object() && params.contains(f) ? &params[f] : nullptr;
    if (v == nullptr || v->is_null()) return fallback;
    if (!v->is_number()) return std::nullopt;
    const double x = v->get<double>();
    if (x != std::floor(x) || x < 0 || x > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(x);
  };
  const auto seed = read("seed", cmd::sound_seed(body));
  if (!seed) {
    d.want.invalid("seed is a whole number from 0 to 4294967295");
    return d;
  }
  const auto press = read("press", 0);
  if (!press) {
    d.want.invalid("press is a whole number from 0 to 4294967295");
    return d;
  }
  if (body.params.count("xy.mode") && std::round(body.params.at("xy.mode")) == 1.0) {
    d.want.refuse(kWrongKind, kWrongKindCode, "Dice is hidden in Morph mode");
    return d;
  }
  const LockSet locks = sound_locks(body);
  if (locks.routes) {
    d.want.missing("Dice: the Routes Lock keeps all 64 routes, so Dice changes none");
    return d;
  }
  d.routes = by_slot(body);
  std::vector<int> replaceable;
  for (const auto& [slot, r] : d.routes) {
    const json src = r.value("src", json());
    if (src != "xy.x" && src != "xy.y") continue;
    if (r.contains("dst") && r["dst"].is_string() && locks_keep(locks, r["dst"].get<std::string>())) continue;
    replaceable.push_back(slot);
  }
  const std::size_t usable = (d.routes.size() < 64 ? 64 - d.routes.size() : 0) + replaceable.size();
  if (usable == 0) {
    d.want.refuse(kLimit, kLimitCode, "Dice: no slot free (all 64 routes are used and none is an XY route to replace)");
    return d;
  }
  const HelvixParamTable& t = helvix_param_table();
  std::vector<double> values;
  for (std::size_t i = 0; i < t.count(); ++i) {
    const HelvixParamRow& row = t.row(i);
    const auto it = body.params.find(row.key);
    values.push_back(param_row_clamp(row, it != body.params.end() && std::isfinite(it->second) ? it->second : row.default_value));
  }
  for (const int slot : replaceable) {
    d.routes.erase(slot);
    d.depths[slot] = 0.0;
  }
  d.replaced = static_cast<int>(replaceable.size());
  const SoundSnapshot snapshot = sound_state_snapshot(body);
  json edited = json::array();
  for (const auto& [slot, r] : snapshot.routes) {
    if (std::find(replaceable.begin(), replaceable.end(), slot) == replaceable.end()) edited.push_back(r);
  }
  const SoundUsage usage = sound_usage(values, edited);
  static const std::set<std::string> kSkipped = {"mod", "mac", "out", "tun", "vox", "key", "zone", "xy", "qc"};
  static const std::set<int> kNeverKinds = {8, 14, 15, 16, 18, 19, 20, 21};
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < t.count(); ++i) {
    const HelvixParamRow& row = t.row(i);
    const std::string key(row.key);
    if (row.kind != HelvixParamKind::Number || static_cast<int>(row.style) == 0 || static_cast<int>(row.unit) == 15) continue;
    if ((row.flags & (1 | 8 | 16 | 128)) != 0) continue;
    if (kSkipped.count(key.substr(0, key.find('.'))) || (key.size() >= 10 && key.substr(key.size() - 10) == ".lay.voice")) continue;
    if (locks_keep(locks, key)) continue;
    const Section* section = find_key_section(key);
    if (section == nullptr || kNeverKinds.count(static_cast<int>(section->kind))) continue;
    if (section_in_use(usage, *section) && key_engine_live(usage, key)) candidates.push_back(i);
  }
  if (candidates.empty()) {
    d.want.missing("Dice: no section in use can take a route (every control there is locked or never routed)");
    return d;
  }
  std::uint64_t state = mix(mix(mix(*seed ^ kGolden) ^ 0x5f5f9bc95e2a551bULL) ^ (*press | 0x3779b10000000000ULL));
  const auto draw = [&]() { return mix(state += kGolden); };
  const auto upper = [](std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); };
  std::size_t count = upper(draw()) % 5 + 2;
  count = std::min({count, usable, candidates.size()});
  std::vector<int> free;
  for (int n = 1; n <= 64; ++n) {
    if (!d.routes.count(n)) free.push_back(n);
  }
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t at = upper(draw()) % candidates.size();
    const HelvixParamRow& row = t.row(candidates[at]);
    candidates[at] = candidates.back();
    candidates.pop_back();
    const char* src = (upper(draw()) & 1U) != 0 ? "xy.y" : "xy.x";
    const double magnitude = 0.15 + 0.45 * static_cast<double>(draw() >> 40) / 16777216.0;
    const bool negative = (upper(draw()) & 1U) != 0;
    d.routes[free[j]] = json{{"slot", free[j]}, {"src", src}, {"dst", std::string(row.key)}, {"pol", row.min < 0 && row.max > 0 ? "bi" : "uni"}};
    d.depths[free[j]] = negative ? -magnitude : magnitude;
  }
  d.count = static_cast<int>(count);
  d.want.label = std::string("Dice \u00b7 ") + std::to_string(count) + (count == 1 ? " route" : " routes");
  return d;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SoundEditsProbe, XyDiceDrawsTheRoutesAndDepthsTheSeedFixes) {
  Rng rng{std::mt19937_64(probe_seed() ^ 0xd1ceULL)};
  RandomSound documents(probe_seed() + 7);
  static const char* const kDst[] = {"a.f1.cut", "a.f1.res", "lfo.1.rate", "b.f1.cut", "a.lay.vol", "a.f2.cut"};
  const long count = rounds(30);
  int placed = 0, refused = 0;
  for (long r = 0; r < count; ++r) {
    const std::string where = "seed " + std::to_string(probe_seed()) + " dice round " + std::to_string(r);
    SoundRecord sound = sound_from(documents.make(1 + rng.pick(2)));
    sound.params["a.lay.on"] = 1;
    if (rng.chance(0.5)) sound.params["b.lay.on"] = 1;
    json routes = sound.ext.count("routes") ? sound.ext["routes"] : json::array();
    const int full = rng.chance(0.3) ? 64 : 0;
    for (int slot = 1; slot <= 64; ++slot) {
      const bool taken = std::any_of(routes.begin(), routes.end(), [&](const json& x) { return x.value("slot", 0) == slot; });
      if (taken) continue;
      if (slot <= full || rng.chance(0.06)) {
        const bool xy = slot > full || rng.chance(0.05);
        routes.push_back(route(slot, xy ? (rng.chance(0.5) ? "xy.x" : "xy.y") : "lfo.1", rng.of(kDst)));
        sound.params[depth_key_of(slot)] = 0.5;
      }
    }
    std::sort(routes.begin(), routes.end(), [](const json& a, const json& b) { return a.value("slot", 0) < b.value("slot", 0); });
    sound.ext["routes"] = routes;
    if (rng.chance(0.4)) {
      json locks = {{"keys", json::array({rng.of(kDst), rng.of(kDst)})}};
      if (rng.chance(0.3)) locks["prefixes"] = json::array({rng.chance(0.5) ? "a" : "lfo"});
      if (rng.chance(0.05)) locks["routes"] = true;
      sound.ext["locks"] = locks;
    }
    if (rng.chance(0.1)) sound.params["xy.mode"] = rng.chance(0.5) ? 0.5 : 0.49;
    json params = json::object();
    static const json kBad[] = {json(-1), json(4294967296.0), json(2.5), json("7"), json(true)};
    switch (rng.pick(6)) {
      case 0: params = json::array(); break;
      case 1: params[rng.chance(0.5) ? "seed" : "press"] = rng.of(kBad); break;
      default:
        params["seed"] = rng.chance(0.2) ? json(static_cast<double>(rng.pick(1000))) : json(static_cast<std::uint32_t>(rng.gen()));
        if (rng.chance(0.7)) params["press"] = rng.pick(5);
    }
    const Dice d = model_dice(sound, params);
    auto result = run_sound_command(sound, "xy.dice", params, table());
    if (!d.want.ok) {
      check(sound, "xy.dice", params, d.want, where);
      ++refused;
      if (::testing::Test::HasFailure()) return;
      continue;
    }
    const SoundRecord after = check(sound, "xy.dice", params, d.want, where, false);
    const auto* outcome = std::get_if<SoundCommandOutcome>(&result);
    ASSERT_TRUE(outcome != nullptr) << where;
    EXPECT_EQ(outcome->row.value("count", -1), d.count) << where;
    EXPECT_EQ(outcome->row.value("replaced", -1), d.replaced) << where;
    const auto got = by_slot(after);
    EXPECT_EQ(got.size(), d.routes.size()) << where;
    for (const auto& [slot, want] : d.routes) {
      const auto it = got.find(slot);
      ASSERT_TRUE(it != got.end()) << where << " slot " << slot;
      for (const char* f : {"src", "dst"}) {
        EXPECT_EQ(it->second.value(f, json()), want.value(f, json())) << where << " slot " << slot << " " << f;
      }
      if (want.contains("pol")) {
        EXPECT_EQ(it->second.value("pol", json()), want["pol"]) << where << " slot " << slot;
      }
    }
    for (const auto& [slot, depth] : d.depths) {
      EXPECT_TRUE(same_bits(value_of(after, depth_key_of(slot)), depth))
          << where << " slot " << slot << " depth " << value_of(after, depth_key_of(slot)) << " not " << depth;
    }
    placed += d.count;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(placed, 0);
  EXPECT_GT(refused, 0);
}

// ---- XY morph -------------------------------------------------------------------------------

TEST(SoundEditsProbe, XyMorphBlendsTheCornersByTheFormula) {
  Rng rng{std::mt19937_64(probe_seed() ^ 0x3a0bULL)};
  RandomSound documents(probe_seed() + 11);
  const auto rows = snapshot_rows();
  const long count = rounds(4);
  for (long r = 0; r < count; ++r) {
    const std::string where = "seed " + std::to_string(probe_seed()) + " morph round " + std::to_string(r);
    const SoundSnapshot present = sound_state_snapshot(sound_from(documents.make()));
    const SoundSnapshot base = rng.chance(0.2) ? present : sound_state_snapshot(sound_from(documents.make()));
    json variations = json::array();
    for (int v = 0, n = rng.pick(7); v < n; ++v) {
      json entry = {{"n", rng.chance(0.1) ? json("x") : rng.chance(0.2) ? json(1.0 + rng.pick(8)) : json(1 + rng.pick(8))}};
      json params = json::object();
      for (int k = 0, m = 1 + rng.pick(40); k < m; ++k) {
        const HelvixParamRow& row = rows[static_cast<std::size_t>(rng.pick(static_cast<int>(rows.size())))];
        params[row.key] = row.kind == HelvixParamKind::Number ? row.min + (row.max - row.min) * rng.unit() : std::round(row.min + (row.max - row.min) * rng.unit());
      }
      entry["params"] = params;
      json vr = json::array();
      for (int k = 0, m = rng.pick(3); k < m; ++k) {
        const int slot = 1 + rng.pick(8);
        vr.push_back(rng.chance(0.3) ? json{{"slot", slot}} : route(slot, "lfo.2", "a.f1.cut"));
        entry["params"][depth_key_of(slot)] = rng.unit() * 2 - 1;
      }
      entry["routes"] = vr;
      variations.push_back(entry);
    }
    // The corners member: four numbers 0..8, anything else on a corner 0, a wrong length or four
    // empty corners 1..4.
    SoundRecord holder;
    std::array<int, 4> corners{1, 2, 3, 4};
    if (rng.chance(0.8)) {
      json member = json::array();
      const int n = rng.chance(0.9) ? 4 : 3;
      for (int i = 0; i < n; ++i) {
        const int c = rng.pick(10);
        member.push_back(c == 9 ? json("x") : json(c));
        corners[static_cast<std::size_t>(i)] = c == 9 ? 0 : c;
      }
      holder.ext["corners"] = member;
      if (n != 4 || corners == std::array<int, 4>{}) corners = {1, 2, 3, 4};
    }
    const Corners used = xy_corners(holder);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(used[static_cast<std::size_t>(i)], corners[static_cast<std::size_t>(i)]) << where << " corner " << i;
    std::array<SoundSnapshot, 4> state;
    for (int i = 0; i < 4; ++i) {
      state[static_cast<std::size_t>(i)] = base;
      if (corners[static_cast<std::size_t>(i)] == 0) continue;
      for (const json& e : variations) {
        if (e["n"].is_number() && e["n"].get<double>() == corners[static_cast<std::size_t>(i)]) {
          state[static_cast<std::size_t>(i)] = apply_state(base, e);
          break;
        }
      }
    }
    static const double kAt[] = {0.0, 1.0, 0.5, 1.0 / 3, 0.49, -2.0, 1.5, std::nan("")};
    for (int step = 0; step < 6; ++step) {
      const double x = rng.chance(0.5) ? rng.of(kAt) : rng.unit(), y = rng.chance(0.5) ? rng.of(kAt) : rng.unit();
      const auto unit = [](double v) { return std::isnan(v) ? 0.5 : std::clamp(v, 0.0, 1.0); };
      const double px = unit(x), py = unit(y);
      const std::array<double, 4> w{(1 - px) * (1 - py), px * (1 - py), (1 - px) * py, px * py};
      const std::size_t nearest = (px >= 0.5 ? 1 : 0) + (py >= 0.5 ? 2 : 0);
      int exact = -1;
      for (int i = 0; i < 4 && exact < 0; ++i) {
        if (w[static_cast<std::size_t>(i)] == 1.0) exact = i;
      }
      const MorphResult got = xy_morph(present, base, variations, used, x, y);
      const std::string at = where + " x " + std::to_string(x) + " y " + std::to_string(y);
      std::vector<std::string> held_keys;
      std::array<bool, 4> held{};
      for (const HelvixParamRow& row : rows) {
        const std::string key(row.key);
        const auto in = [&](const SoundSnapshot& st) {
          const auto it = st.params.find(key);
          return it != st.params.end() ? it->second : row.default_value;
        };
        const auto it = got.state.params.find(key);
        const auto now = present.params.find(key);
        const bool outside = (row.flags & 0x80) != 0 || key == "xy.x" || key == "xy.y" || key == "xy.mode";
        std::array<double, 4> v{};
        for (std::size_t i = 0; i < 4; ++i) v[i] = in(state[i]);
        if ((row.flags & 0x01) != 0 && (row.flags & 0x80) == 0) {
          for (std::size_t i = 0; i < 4; ++i) held[i] = held[i] || v[i] != in(present);
        }
        if (outside || (row.flags & 0x01) != 0) {
          if (!outside && std::any_of(v.begin(), v.end(), [&](double c) { return c != in(present); })) held_keys.push_back(key);
          EXPECT_EQ(it == got.state.params.end(), now == present.params.end()) << at << " " << key;
          if (it != got.state.params.end() && now != present.params.end()) {
            EXPECT_TRUE(same_bits(it->second, now->second)) << at << " " << key << " keeps its present value";
          }
          continue;
        }
        double want = 0;
        if (row.kind != HelvixParamKind::Number) {
          want = v[nearest];
        } else if (v[0] == v[1] && v[1] == v[2] && v[2] == v[3]) {
          want = v[0];
        } else if (exact >= 0) {
          want = v[static_cast<std::size_t>(exact)];
        } else {
          bool amount = false;
          if (key.rfind("mod.", 0) == 0 && key.size() > 11 && key.compare(key.size() - 7, 7, ".amount") == 0) {
            const std::string digits = key.substr(4, key.size() - 11);
            const bool plain = !digits.empty() && digits.size() <= 2 && digits[0] != '0' &&
                               std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
            const int slot = plain ? std::stoi(digits) : 0;
            amount = slot >= 1 && slot <= 64;
            for (std::size_t i = 0; amount && i < 4; ++i) {
              if (!state[i].routes.count(static_cast<std::uint8_t>(slot))) v[i] = 0;
            }
          }
          std::array<double, 4> p{};
          for (std::size_t i = 0; i < 4; ++i) p[i] = param_row_normalize(row, v[i]);
          want = param_row_denormalize(row, ((w[0] * p[0] + w[1] * p[1]) + w[2] * p[2]) + w[3] * p[3]);
          if (!amount && (static_cast<int>(row.unit) == 15 || static_cast<int>(row.style) == 0)) want = param_row_clamp(row, std::round(want));
        }
        ASSERT_TRUE(it != got.state.params.end()) << at << " " << key;
        EXPECT_TRUE(same_bits(it->second, want)) << at << " " << key << " " << it->second << " not " << want;
      }
      EXPECT_EQ(got.held_keys, held_keys) << at;
      EXPECT_EQ(got.held, held) << at;
      EXPECT_TRUE(same_bits(got.weights[0], w[0]) && same_bits(got.weights[1], w[1]) && same_bits(got.weights[2], w[2]) &&
                  same_bits(got.weights[3], w[3])) << at;
      std::array<int, 4> whole{};
      std::array<double, 4> rest{};
      int sum = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const double pc = std::max(100 * w[i], 0.0);
        whole[i] = static_cast<int>(std::floor(pc + 1e-9));
        rest[i] = pc - whole[i];
        sum += whole[i];
      }
      std::array<std::size_t, 4> order{0, 1, 2, 3};
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rest[a] > rest[b]; });
      for (int k = 0; k < std::min(100 - sum, 4); ++k) ++whole[order[static_cast<std::size_t>(k)]];
      EXPECT_EQ(got.percent, whole) << at;
      EXPECT_EQ(got.state.routes, state[nearest].routes) << at;
      EXPECT_EQ(got.state.assign, state[nearest].assign) << at;
      EXPECT_EQ(got.corners, used) << at;
      if (::testing::Test::HasFailure()) return;
    }
  }
}


// ---- Layer print and section paste ------------------------------------------------------------

double choice_of(const std::string& key, std::string_view label) {
  const HelvixParamRow* row = helvix_param_table().find(key);
  for (std::size_t i = 0; row != nullptr && i < row->choices.size(); ++i) {
    if (row->choices[i] == label) return static_cast<double>(i);
  }
  ADD_FAILURE() << key << " has no choice " << label;
  return -1;
}

// One print request, good or with one bad field, and what it must leave. A new Material's stored
// form is the document's; the model checks its id and hash and takes the rest from the result.
json print_case(Rng& rng, const SoundRecord& s, Want& w, std::optional<json>& fresh) {
  w.after = s;
  const std::string l = rng.chance(0.5) ? "a" : "b";
  static const char* const kSources[] = {"s1", "s2", "s3", "sub", "noi"};
  json p = {{"layer", rng.chance(0.7) ? l : std::string("Layer ") + static_cast<char>(l[0] - 32)}};
  std::vector<std::string> sources(std::begin(kSources), std::end(kSources));
  if (rng.chance(0.6)) {
    sources.clear();
    for (int i = 0, n = 1 + rng.pick(3); i < n; ++i) sources.push_back(rng.of(kSources));
    p["sources"] = sources;
  }
  // The Sound holds m1 (a recording) and m3 (a Zone set).
  std::string id = "m3", name = "Keys";
  switch (rng.pick(4)) {
    case 0: p["material"] = "m3"; break;
    case 1: p["material"] = hash('2'); break;
    case 2: p["material"] = json{{"id", "m3"}, {"hash", hash('2')}, {"name", "Other"}, {"kind", "zoneset"}, {"path", "/k.sfz"}}; break;
    default:
      id = "m2";
      name = "Fresh";
      p["material"] = json{{"hash", hash('7')}, {"name", name}, {"kind", "zoneset"}, {"path", "/f.sfz"}};
      fresh = p["material"];
  }
  std::set<int> removed;
  const auto present = by_slot(s);
  if (!present.empty() && rng.chance(0.4)) {
    const int slot = std::next(present.begin(), rng.pick(static_cast<int>(present.size())))->first;
    removed.insert(slot);
    p["removed_routes"] = rng.chance(0.5) ? json::array({slot}) : json::array({json{{"slot", slot}}});
  }
  std::map<std::string, double> rows;
  if (rng.chance(0.4)) {
    p["params"] = json{{"f1.cut", 900.0}, {l + ".f2.res", 0.25}};
    rows[l + ".f1.cut"] = 900.0;
    rows[l + ".f2.res"] = 0.25;
  }
  // One bad field at a time (about half the requests); the checks run in the order below.
  switch (rng.pick(36)) {
    case 0: w.invalid("the parameters are an object"); return json::array({p});
    case 1: p.erase("layer"); w.invalid("layer is required (text)"); return p;
    case 2: p["layer"] = "c"; w.invalid("layer is A or B"); return p;
    case 3: p.erase("material"); w.invalid("material is required"); return p;
    case 4: p["material"] = "m9"; w.missing("no Material m9 in this Sound"); return p;
    case 5: p["material"] = rng.chance(0.5) ? json(nullptr) : json(5); w.invalid("material is an id or a record"); return p;
    case 6: p["material"] = json{{"name", "X"}, {"kind", "zoneset"}, {"path", "/x"}}; w.invalid("material is {id?, hash, name, kind: zoneset, path}"); return p;
    case 7: p["material"] = json{{"id", "m1"}, {"hash", hash('9')}, {"name", "X"}, {"kind", "zoneset"}, {"path", "/x"}}; w.refuse(kTaken, kTakenCode, "Material id m1 names another Material"); return p;
    case 8: p["material"] = rng.chance(0.5) ? "m1" : hash('1'); w.refuse(kWrongKind, kWrongKindCode, "Print layer plays a Zone set, not a recording"); return p;
    case 9: p["sources"] = "s1"; w.invalid("sources is a list"); return p;
    case 10: p["sources"] = json::array(); w.invalid("sources lists at least one source"); return p;
    case 11: p["sources"] = json::array({"s1", rng.chance(0.5) ? "s4" : "S1"}); w.invalid("sources lists s1, s2, s3, sub or noi"); return p;
    case 12: p["params"] = rng.chance(0.5) ? json(nullptr) : json(3); w.invalid("params is an object of rows"); return p;
    case 13: p["params"] = json{{"nope", 1}}; w.invalid(l + ".nope is not a control"); return p;
    case 14: p["params"] = json{{"f1.cut", "x"}}; w.invalid(l + ".f1.cut is a number"); return p;
    case 15: {
      static const json kBad[] = {json(0), json(65), json(3.0), json("3"), json{{"slot", 0}}};
      p["removed_routes"] = json::array({rng.of(kBad)});
      w.invalid("removed_routes lists route slots");
      return p;
    }
    case 16: p["removed_routes"] = 3; w.invalid("removed_routes is a list of slots"); return p;
    case 17:
      if (!present.count(40)) {
        p["removed_routes"] = json::array({40});
        w.missing("route slot 40 is empty");
        return p;
      }
      break;
    default: break;
  }
  const std::string target = print_target_slot(sources);
  std::vector<std::string> prefixes;
  SoundRecord& a = w.after;
  for (const std::string& src : sources) {
    if (src == "sub" || src == "noi") {
      a.params[l + "." + src + ".on"] = 0;
      if (src == "noi") set_entry(a, "assign", l + ".noi", std::nullopt);
      prefixes.push_back(l + "." + src);
    } else {
      a.params[l + "." + src + ".engine"] = 0;
      set_entry(a, "assign", l + "." + src, std::nullopt);
      for (const char* kind : {"s", "an", "wt", "smp", "hm", "md"}) prefixes.push_back(l + "." + kind + src.substr(1));
    }
  }
  a.params[l + ".s" + target + ".engine"] = choice_of(l + ".s" + target + ".engine", "Sample");
  a.params[l + ".smp" + target + ".mode"] = choice_of(l + ".smp" + target + ".mode", "Play");
  set_entry(a, "assign", l + ".s" + target, json(id));
  const auto under = [&](const std::string& key) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& pre) { return belongs(key, pre); });
  };
  if (a.ext.count("curves")) {
    std::vector<std::string> gone;
    for (const auto& [key, v] : a.ext["curves"].items()) {
      if (under(key)) gone.push_back(key);
    }
    for (const std::string& key : gone) set_entry(a, "curves", key, std::nullopt);
  }
  for (const auto& [k, v] : rows) a.params[k] = v;
  json kept = json::array();
  int dropped = 0;
  for (const json& r : a.ext.count("routes") ? a.ext["routes"] : json::array()) {
    const int slot = r.value("slot", 0);
    if (removed.count(slot) || under(r.value("dst", ""))) {
      a.params[depth_key_of(slot)] = default_of(depth_key_of(slot));
      set_entry(a, "curves", "mod." + std::to_string(slot), std::nullopt);
      ++dropped;
    } else {
      kept.push_back(r);
    }
  }
  if (kept.empty()) a.ext.erase("routes");
  else a.ext["routes"] = kept;
  w.label = std::string("Printed Layer ") + static_cast<char>(l[0] - 32);
  p["__what"] = json{{"layer", w.label.substr(14)}, {"material", name}, {"id", id}, {"removed_routes", dropped}, {"source", "S" + target}};
  return p;
}

// One paste request: its refusal in the order the checks run, or its label and what it copies.
json paste_case(Rng& rng, const SoundRecord& s, Want& w) {
  w.after = s;
  static const char* const kIds[][2] = {{"a.f1", "b.f1"}, {"a.f1", "a.f2"}, {"lfo.1", "lfo.2"}, {"a.s1", "b.s2"}, {"b.f2", "a.f1"},
                                        {"a", "a.f1"},    {"a.f1", "a"},    {"a.f1", "a.f1"},   {"zz", "yy"},   {"a.f1", "yy"}};
  const auto& pair = rng.of(kIds);
  json p = {{"from", pair[0]}, {"to", pair[1]}};
  const int bad = rng.pick(10);
  if (bad == 0) p["from"] = 3;
  if (bad == 1) p.erase("to");
  if (bad == 2) p["with_routes"] = "yes";
  else if (rng.chance(0.3)) p["with_routes"] = nullptr;
  else if (rng.chance(0.3)) p["with_routes"] = false;
  const auto section = [&](const std::string& id) {
    for (std::size_t i = 0; i < table().count(); ++i) {
      if (belongs(table().key(static_cast<std::uint16_t>(i)), id)) return true;
    }
    return false;
  };
  const std::string from = pair[0], to = pair[1];
  if (bad == 0) w.invalid("from is required (text)");
  else if (bad == 1) w.invalid("to is required (text)");
  else if (!section(from)) w.invalid("no such section: " + from);
  else if (!section(to)) w.invalid("no such section: " + to);
  else if (bad == 2) w.invalid("with_routes is true or false");
  else if (from == to) w.invalid("Paste: from and to are the same section");
  else if (belongs(from, to) || belongs(to, from)) w.invalid("Paste: " + from + " and " + to + " overlap");
  if (!w.ok) return p;
  std::string display = section_display_name(from);
  if (display.rfind("Layer A ", 0) == 0 || display.rfind("Layer B ", 0) == 0) display = display.substr(8);
  w.label = "Pasted " + display;
  // Every parameter under `to` whose counterpart lies under `from` takes the from value.
  for (std::size_t i = 0; i < table().count(); ++i) {
    const std::string key(table().key(static_cast<std::uint16_t>(i)));
    if (!belongs(key, to)) continue;
    const std::string counterpart = from + key.substr(to.size());
    if (helvix_param_table().find(counterpart) != nullptr) w.after.params[key] = value_of(s, counterpart);
  }
  p["__what"] = json{{"from", from}, {"to", to}, {"with_routes", false}, {"routes", 0}, {"section", display}, {"layered", layered(s)}};
  return p;
}

TEST(SoundEditsProbe, LayerPrintAndSectionPasteMoveWhatTheModelSays) {
  Rng rng{std::mt19937_64(probe_seed() ^ 0x9a57ULL)};
  const long count = rounds(45);
  int prints = 0, pastes = 0, refused = 0;
  for (long r = 0; r < count; ++r) {
    const std::string where = "seed " + std::to_string(probe_seed()) + " layer round " + std::to_string(r);
    SoundRecord sound = start_sound(rng);
    sound.ext["routes"].push_back(route(20, "lfo.2", rng.chance(0.5) ? "a.smp1.start" : "b.an2.pw"));
    sound.ext["routes"].push_back(route(21, "lfo.2", rng.chance(0.5) ? "a.noi.lvl" : "b.sub.lvl"));
    for (const char* owner : {"a.s2.tbl", "b.wt1.tbl", "a.noi.shape", "b.sub.shape"}) {
      if (rng.chance(0.7)) sound.ext["curves"][owner] = json{{"pts", json::array({json::array({0.0, 0.0}), json::array({1.0, 1.0})})}};
    }
    Want want;
    std::optional<json> fresh;
    const bool print = rng.chance(0.6);
    json params = print ? print_case(rng, sound, want, fresh) : paste_case(rng, sound, want);
    json what = params.is_object() && params.contains("__what") ? params["__what"] : json();
    if (params.is_object()) params.erase("__what");
    const char* name = print ? "layer.print" : "section.paste";
    auto result = run_sound_command(sound, name, params, table());
    if (const auto* outcome = std::get_if<SoundCommandOutcome>(&result); outcome != nullptr && want.ok) {
      for (const auto& [k, v] : what.items()) EXPECT_EQ(outcome->row["what"].value(k, json()), v) << where << " what." << k;
      if (fresh) {
        const json& list = outcome->sound.ext.at("materials");
        ASSERT_EQ(list.size(), sound.ext.at("materials").size() + 1) << where;
        EXPECT_EQ(list.back().value("id", ""), "m2") << where << " the smallest free id";
        EXPECT_EQ(json(list.back().value("hash", "")), (*fresh)["hash"]) << where;
        want.after.ext["materials"] = list;
      }
      // A paste's entries and routes are the other probe's; here its parameters are held.
      if (!print) {
        for (const char* m : {"curves", "steps", "assign", "routes"}) {
          if (outcome->sound.ext.count(m)) want.after.ext[m] = outcome->sound.ext.at(m);
          else want.after.ext.erase(m);
        }
      }
    }
    check(sound, name, params, want, where);
    ++(want.ok ? (print ? prints : pastes) : refused);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(prints, 0);
  EXPECT_GT(pastes, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace sound_edits_probe
}  // namespace
}  // namespace vesk::helvix
