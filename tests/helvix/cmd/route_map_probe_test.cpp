// Random interleavings of route.add, route.set, route.remove, map.set and map.clear (with good and
// bad fields) run through the command runner beside a small model of the routes, their depths,
// drawn curves, kept route fields and the MIDI maps. After every command the outcome text, the
// label, the journal entry and the Sound must be what the model says; a refusal must change
// nothing; undo must give the Sound before, and the Sound written as a document and read back
// must keep its routes and maps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "command_fixture.h"
#include "helvix/sound/sound_names.h"

namespace vesk::helvix {
namespace {
namespace route_map_probe {

using namespace testing;

// Stated here as well as in the model's checks of src, via and srcB, which all refuse with this
// kind and the invalid code.
constexpr std::string_view kUnknownSource = "unknown-source";
// The order does not matter, but the count does: the random requests pick an index below 8, so a
// changed list needs a changed bound there.
constexpr const char* kCurveNames[] = {"linear", "exp", "log", "s", "invs", "steps4", "steps8", "drawn"};

// ---- Small readers of the model ------------------------------------------------------------

/// A JSON number read as a whole number: integers, or floats without fraction below 9e15.
std::optional<std::int64_t> whole(const json& v) {
  // Unsigned values are tested first because the JSON library also reports them as integers. A
  // value of 2^63 or more would not fit the signed result, so it reads as no whole number.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u >= (std::uint64_t{1} << 63)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The size test must come before the cast, as converting a double beyond the 64-bit range is
    // undefined. So 64.0 gives 64, while 3.5 and 1e20 give nothing.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9e15) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// The comparison is exact, including case: "lfo.1" is a source and "LFO.1" is not.
bool is_source(const std::string& key) {
  for (std::string_view s : mod_source_keys()) {
    if (s == key) return true;
  }
  return false;
}

/// A drawn point or stage key taken apart: curve, number, point or stage, letter.
struct Drawn {
  std::string curve;
  // Counts from 1, as in the key; the index in the stored list is one less.
  int n = 0;
  // True for a "pt" key, whose letter is x or y; false for an "st" key, whose letter is t or l.
  bool point = true;
  char letter = 'x';
};

// Sorts a curve name by what it is drawn from: 0 for the LFOs with points, 1 for the envelopes
// with stages, 255 for everything else. A name like "mod.3" has the right shape but ends as 255,
// so its points cannot be a route destination.
int curve_kind(const std::string& name) {
  const auto dot = name.find('.');
  if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) return 255;
  const std::string a = name.substr(0, dot);
  const std::string b = name.substr(dot + 1);
  // Returns 0 for a number that is not acceptable, which works because valid numbers start at 1.
  // "01", "123" and, with a limit of 8, "9" all give 0. The two-digit limit also keeps stoi from
  // overflowing.
  auto index = [](const std::string& t, int hi) {
    if (t.empty() || t.size() > 2 || t[0] == '0') return 0;
    for (char c : t) {
      if (c < '0' || c > '9') return 0;
    }
    const int v = std::stoi(t);
    return v <= hi ? v : 0;
  };
  if (a == "lfo") return index(b, 8) ? 0 : 255;
  if (a == "env") return index(b, 4) ? 1 : 255;
  if ((a == "a" || a == "b") && b == "aenv") return 1;
  return 255;
}

// Takes a key with exactly two dots apart. "lfo.1.pt12y" gives the curve "lfo.1", number 12, a
// point and the letter y. It checks the form of the key only; whether the curve really has that
// many points is left to drawn_count.
std::optional<Drawn> drawn_key(const std::string& key) {
  const auto d1 = key.find('.');
  if (d1 == std::string::npos) return std::nullopt;
  const auto d2 = key.find('.', d1 + 1);
  if (d2 == std::string::npos || key.find('.', d2 + 1) != std::string::npos) return std::nullopt;
  const std::string third = key.substr(d2 + 1);
  // The shortest valid last part has four characters, such as "pt1x". This also guarantees that
  // the cuts below stay inside the string.
  if (third.size() < 4) return std::nullopt;
  Drawn d;
  d.curve = key.substr(0, d2);
  const std::string head = third.substr(0, 2);
  if (head != "pt" && head != "st") return std::nullopt;
  d.point = head == "pt";
  d.letter = third.back();
  // Leaves out the two letters in front and the one at the end: "pt12y" has five characters, so
  // two are taken, "12".
  const std::string digits = third.substr(2, third.size() - 3);
  if (digits.empty() || digits[0] == '0' || digits.size() > 2) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  d.n = std::stoi(digits);
  // A number above 64 for points or 32 for stages makes the key unknown, not merely missing:
  // "lfo.1.pt65y" is refused as no drawn point, while "lfo.1.pt60y" is refused for a point the LFO
  // lacks.
  if (d.n > (d.point ? 64 : 32)) return std::nullopt;
  const int kind = curve_kind(d.curve);
  // The three parts must agree: points belong to LFOs with x or y, stages to envelopes with t or
  // l. So "env.1.pt1x" and "lfo.1.st1t" are both rejected here.
  if (d.point && kind == 0 && (d.letter == 'x' || d.letter == 'y')) return d;
  if (!d.point && kind == 1 && (d.letter == 't' || d.letter == 'l')) return d;
  return std::nullopt;
}

/// The display name of the curves the probe uses.
std::string curve_display(const std::string& c) {
  // Cuts off the four characters of the prefix, so "env.2" reads "Mod 2". The last return takes
  // any other name as Amp B, so a new kind of curve needs its own line here.
  if (c.rfind("lfo.", 0) == 0) return "LFO " + c.substr(4);
  if (c.rfind("env.", 0) == 0) return "Mod " + c.substr(4);
  if (c == "a.aenv") return "Amp A";
  return "Amp B";
}

// ---- The model -----------------------------------------------------------------------------

struct MRoute {
  // The defaults of these fields are also what route.add uses for fields not given. Only the
  // polarity differs: it is worked out from source and destination.
  int slot = 1;
  std::string src;
  // Present exactly on Morph routes once an edit has been read; read_route_edit clears it in add
  // mode and refuses a Morph route without it.
  std::optional<std::string> src_b;
  std::string dst;
  bool bi = false;
  std::string curve = "linear";
  // Kept as 32-bit floats, because the comparison with the Sound is made at that precision.
  float rise = 0.0f;
  float fall = 0.0f;
  std::optional<std::string> via;
  float via_amt = 1.0f;
  bool mute = false;
  bool morph = false;
};

// Gives the route in its stored form. An absent via is written as null, but an absent srcB is left
// out altogether. The depth is missing on purpose, since it lives in the parameters.
json stored(const MRoute& r) {
  json o = {{"slot", r.slot},
            {"src", r.src},
            {"dst", r.dst},
            {"pol", r.bi ? "bi" : "uni"},
            {"curve", r.curve},
            {"smooth", json::array({r.rise, r.fall})},
            {"via", r.via ? json(*r.via) : json(nullptr)},
            {"viaAmt", r.via_amt},
            {"mute", r.mute},
            {"mode", r.morph ? "morph" : "add"}};
  if (r.src_b) o["srcB"] = *r.src_b;
  return o;
}

/// Where a stored route differs from the model's, empty when it does not (f32 fields as f32).
std::string route_difference(const json& got, const MRoute& want) {
  const json w = stored(want);
  if (!got.is_object()) return "not an object: " + got.dump();
  // Looks for extra keys first and for missing or different ones afterwards, so the two loops
  // together require the same set of keys.
  for (auto it = got.begin(); it != got.end(); ++it) {
    if (!w.contains(it.key())) return "extra key " + it.key() + " in " + got.dump();
  }
  for (auto it = w.begin(); it != w.end(); ++it) {
    if (!got.contains(it.key())) return "missing " + it.key() + " in " + got.dump();
    const json& g = got[it.key()];
    // Numbers such as 0.7 have no exact binary form, so a value that went through a 32-bit float
    // differs from the double in the request. Narrowing both sides makes them comparable; the
    // other fields must match exactly.
    if (it.key() == "smooth") {
      if (!g.is_array() || g.size() != 2 || !g[0].is_number() || !g[1].is_number() ||
          static_cast<float>(g[0].get<double>()) != want.rise || static_cast<float>(g[1].get<double>()) != want.fall)
        return "smooth " + g.dump() + " against " + it.value().dump();
    } else if (it.key() == "viaAmt") {
      if (!g.is_number() || static_cast<float>(g.get<double>()) != want.via_amt)
        return "viaAmt " + g.dump() + " against " + it.value().dump();
    } else if (g != it.value()) {
      return it.key() + " " + g.dump() + " against " + it.value().dump();
    }
  }
  return {};
}

// An empty kind is used for an unknown command, which is refused with plain text and without an
// error record.
struct Failure {
  std::string kind;
  std::int32_t code;
  std::string message;
};

Failure bad(std::string message) { return {std::string(kInvalid), kInvalidCode, std::move(message)}; }

// The whole state the commands can touch, held by value. The expect functions copy it and change
// the copy, so a refused command leaves the current model as it was. A JSON member that is null
// stands for a member absent from the Sound, and emptied members must be set back to null to
// compare equal.
struct Model {
  std::map<std::string, double> params;
  std::map<int, MRoute> routes;  // routes that read as records
  std::map<int, json> odd;       // routes in "routes" that do not read, kept as they are
  std::set<int> unknown_slots;   // slots held by the set-aside routes
  json curves;                   // null when absent
  json unknown;                  // null when absent
  json maps;                     // null when absent
  json macros;                   // null when absent
  bool layered = false;

  // An absent depth parameter counts as 0.
  double depth_now(int slot) const {
    const auto it = params.find(depth_key(slot));
    return it == params.end() ? 0.0 : it->second;
  }
  static std::string depth_key(int slot) { return "mod." + std::to_string(slot) + ".amount"; }
  // Decides whether route.add may take a slot. A slot is in use even when its route cannot be read
  // or was set aside, although route.set and route.remove call such a slot empty.
  bool used(int slot) const { return routes.count(slot) || odd.count(slot) || unknown_slots.count(slot); }

  int drawn_count(const Drawn& d) const {
    const char* list = d.point ? "pts" : "st";
    if (curves.is_object() && curves.contains(d.curve) && curves[d.curve].is_object() &&
        curves[d.curve].contains(list) && curves[d.curve][list].is_array())
      return static_cast<int>(curves[d.curve][list].size());
    // Without a stored list an LFO has no points, but an envelope counts four stages. So a route
    // may aim at stage 4 of an envelope that was never edited, and stage 5 is refused.
    return d.point ? 0 : 4;
  }

  // Clears what belongs to the slot besides its route and depth: the drawn curve and the kept
  // fields. The depth is left to the caller, which writes it as 0.
  void drop_side_data(int slot) {
    const std::string name = "mod." + std::to_string(slot);
    if (curves.is_object() && curves.contains(name)) {
      curves.erase(name);
      if (curves.empty()) curves = nullptr;
    }
    if (unknown.is_object() && unknown.contains("route_fields") && unknown["route_fields"].is_object()) {
      unknown["route_fields"].erase(std::to_string(slot));
      // Works from the inside out: an emptied "route_fields" is removed first, and only then can
      // "unknown" turn out to be empty and become null. Set-aside routes in "unknown" keep it
      // alive.
      if (unknown["route_fields"].empty()) unknown.erase("route_fields");
      if (unknown.empty()) unknown = nullptr;
    }
  }

  json routes_member() const {
    // Collecting both kinds of route in one map sorts them by slot, the order in which the Sound
    // must list them. No slot is in both maps, so nothing is overwritten.
    std::map<int, json> all = odd;
    for (const auto& [slot, r] : routes) all[slot] = stored(r);
    json out = json::array();
    for (auto& [slot, r] : all) out.push_back(r);
    return out;
  }
};

// ---- Route field reading as the model sees it ------------------------------------------------

bool is_param(const std::string& key) { return sound_find_control(table(), key).found; }
// Call this for a key that is_param accepts; it uses the index of the search result without
// looking at the found flag.
std::uint16_t param_flags(const std::string& key) { return table().flags(sound_find_control(table(), key).index); }

// The polarity of a new route when none is given. The source is asked first, so a macro stays
// bipolar on a one-sided control too.
bool default_pol(const std::string& src, const std::string& dst) {
  if (src.rfind("mac.", 0) == 0 || src == "perf.pitchbend" || src == "perf.mpepitch" || src == "xy.x" || src == "xy.y")
    return true;
  if (is_param(dst)) {
    const ParamRange r = table().range(sound_find_control(table(), dst).index);
    const double lo = r.min;
    const double hi = r.max;
    // The range must cross zero and be balanced to within 5% of its width. A range of -1 to 1 has
    // the sum 0, below 0.1, and is bipolar; -10 to 40 has the sum 30, above 2.5, and is not.
    return lo < 0 && hi > 0 && std::fabs(hi + lo) < (hi - lo) * 0.05;
  }
  // Of the drawn destinations only the height of a point swings both ways; point positions, stage
  // times and stage levels are unipolar.
  if (const auto d = drawn_key(dst)) return d->point && d->letter == 'y';
  return false;
}

// Controls are looked up before drawn keys. The three refusals mean different things: a control
// that may not be modulated, a text that is no destination, and a well-formed key whose point or
// stage is not there.
std::optional<Failure> check_destination(const Model& m, const std::string& dst) {
  if (is_param(dst)) {
    if (param_flags(dst) & 8)
      return Failure{"not-a-destination", kInvalidCode, dst + " cannot be modulated (a structural or set-up control)"};
    return std::nullopt;
  }
  const auto d = drawn_key(dst);
  if (!d) return Failure{"unknown-destination", kInvalidCode, dst + " is not a control or a drawn point"};
  // Numbers start at 1, so the number equal to the count is the last valid one: with three points,
  // 3 passes and 4 is refused.
  if (d->n > m.drawn_count(*d))
    return Failure{std::string(kNotFound), kNotFoundCode,
                   curve_display(d->curve) + " has no " + (d->point ? "point " : "stage ") + std::to_string(d->n)};
  return std::nullopt;
}

// Reads the route fields for both add and set. Without an existing route it starts from the
// defaults and demands src and dst; with one it starts from that route and changes what is given.
// The first failing check decides the refusal, so the order of the blocks is part of what is being
// tested.
std::variant<MRoute, Failure> read_route_edit(const Model& m, const json& p, int slot, const MRoute* existing) {
  MRoute r = existing ? *existing : MRoute{};
  r.slot = slot;
  // For most fields null means the same as leaving the key out. The fields via and srcB do not use
  // this test, because there a null clears the value.
  auto given = [&](const char* k) { return p.contains(k) && !p[k].is_null(); };
  // Both fields are checked for presence and type before either value is judged. A request with an
  // unknown source and no destination is therefore refused for the destination.
  for (const char* k : {"src", "dst"}) {
    if (!given(k)) {
      if (!existing) return bad(std::string(k) + " is required");
    } else if (!p[k].is_string()) {
      return bad(std::string(k) + " is text");
    } else {
      (std::string(k) == "src" ? r.src : r.dst) = p[k].get<std::string>();
    }
  }
  if (!is_source(r.src))
    return Failure{std::string(kUnknownSource), kInvalidCode, r.src + " is not one of the 55 sources"};
  // Runs on the kept destination as well, so an edit of some other field fails when the point its
  // route aims at is not there.
  if (auto f = check_destination(m, r.dst)) return *f;
  if (!given("pol")) {
    // The default applies to new routes only. An edit that changes the destination but gives no
    // pol keeps the old polarity.
    if (!existing) r.bi = default_pol(r.src, r.dst);
  } else if (p["pol"] == "bi" || p["pol"] == "uni") {
    r.bi = p["pol"] == "bi";
  } else {
    return bad("pol is uni or bi");
  }
  if (given("curve")) {
    if (!p["curve"].is_string()) return bad("curve is text");
    const std::string c = p["curve"].get<std::string>();
    if (std::find(std::begin(kCurveNames), std::end(kCurveNames), c) == std::end(kCurveNames))
      return bad(c + " is not a curve");
    r.curve = c;
  }
  if (given("smooth")) {
    const json& s = p["smooth"];
    // The limits are inclusive and tested on the double. 2.0000000001 is refused, although it
    // would become exactly 2 as a 32-bit float.
    auto in = [](const json& v) { return v.is_number() && v.get<double>() >= 0 && v.get<double>() <= 2; };
    if (!s.is_array() || s.size() != 2 || !in(s[0]) || !in(s[1]))
      return bad("smooth is [rise, fall] in seconds, 0 to 2");
    r.rise = static_cast<float>(s[0].get<double>());
    r.fall = static_cast<float>(s[1].get<double>());
  }
  // Three cases: a missing key keeps the old via, null removes it, and a known source replaces it.
  if (p.contains("via")) {
    if (p["via"].is_null()) {
      r.via.reset();
    } else if (p["via"].is_string() && is_source(p["via"].get<std::string>())) {
      r.via = p["via"].get<std::string>();
    } else {
      return Failure{std::string(kUnknownSource), kInvalidCode, "via is a source id or null"};
    }
  }
  if (given("viaAmt")) {
    const json& v = p["viaAmt"];
    if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 1) return bad("viaAmt is 0 to 1");
    r.via_amt = static_cast<float>(v.get<double>());
  }
  if (given("mute")) {
    if (!p["mute"].is_boolean()) return bad("mute is true or false");
    r.mute = p["mute"].get<bool>();
  }
  if (given("mode")) {
    // Comparing a JSON value with text is false for other types, so a number or a list ends in
    // this refusal without a type check of its own.
    if (p["mode"] != "add" && p["mode"] != "morph") return bad("mode is add or morph");
    r.morph = p["mode"] == "morph";
  }
  if (p.contains("srcB")) {
    if (p["srcB"].is_null()) {
      r.src_b.reset();
    } else if (p["srcB"].is_string() && is_source(p["srcB"].get<std::string>())) {
      r.src_b = p["srcB"].get<std::string>();
    } else {
      return Failure{std::string(kUnknownSource), kInvalidCode, "srcB is a source id"};
    }
  }
  // Comes after srcB was read, so a bad srcB is refused even in add mode, while a good one is
  // accepted and then dropped. The same line removes the old srcB when a route leaves Morph.
  if (!r.morph) r.src_b.reset();
  // Tests the combined result and not the request alone: setting the mode to morph needs srcB in
  // the request, but a route that already is Morph may leave it out.
  if (r.morph && !r.src_b) return bad("a Morph route names its second source srcB");
  return r;
}

/// The depth given: none, the settled value, or the refusal.
std::variant<std::monostate, double, Failure> read_amount(const json& p) {
  if (!p.contains("amount") || p["amount"].is_null()) return std::monostate{};
  if (!p["amount"].is_number()) return bad("amount is a number");
  // Out-of-range depths are limited and not refused: 1.5 becomes 1 and -3 becomes -1.
  return std::clamp(p["amount"].get<double>(), -1.0, 1.0);
}

// ---- What a command should do --------------------------------------------------------------

/// The model's verdict: the refusal, or the next model, the label and the journal entry.
struct Expected {
  // When this is set, the other three members are empty and must not be read.
  std::optional<Failure> failure;
  Model next;
  std::string label;
  json what;
};

// Macros and XY axes can carry a name given in the Sound, such as "Tone" for mac.m1; that name
// replaces the built-in one. Without a text entry under the key, the built-in name is used.
std::string src_name(const Model& m, const std::string& src) {
  if ((src.rfind("mac.", 0) == 0 || src.rfind("xy.", 0) == 0) && m.macros.is_object() && m.macros.contains(src) &&
      m.macros[src].is_string())
    return m.macros[src].get<std::string>();
  return mod_source_name(src);
}

// Fills the journal entry and the label from the same values, so the two cannot disagree. The
// model passed in is the one before the command; that is enough, because no command here changes
// the macros or the layering.
void route_entry(Expected& e, const Model& m, const char* verb, const MRoute& r, double amount) {
  e.what = {{"verb", verb}, {"slot", r.slot},   {"src", r.src},        {"src_name", src_name(m, r.src)},
            {"dst", r.dst}, {"amount", amount}, {"layered", m.layered}};
  e.label = std::string(verb) + " " + src_name(m, r.src) + " \u2192 " + control_display_name(r.dst, m.layered) + ", " +
            sound_unit_text(r.dst, amount);
}

// A refusal leaves the model as it is; its next model is not read.
Expected refuse(const Model&, Failure f) { return {std::move(f), Model{}, {}, {}}; }

// The slot is settled before the route fields are read, and the fields before the amount. A
// request with a taken slot and a bad curve is refused for the slot.
Expected expect_route_add(const Model& m, const json& p) {
  if (!p.is_object()) return refuse(m, bad("the parameters are an object"));
  int slot = 0;
  if (p.contains("slot") && !p["slot"].is_null()) {
    if (!p["slot"].is_number()) return refuse(m, bad("slot is a number"));
    // A whole float such as 64.0 is accepted as slot 64; 3.5 has no whole value and gets the range
    // message, not the type message.
    const auto n = whole(p["slot"]);
    if (!n || *n < 1 || *n > 64) return refuse(m, bad("slot is 1 to 64"));
    slot = static_cast<int>(*n);
    if (m.used(slot))
      return refuse(m, {std::string(kTaken), kTakenCode, "route slot " + std::to_string(slot) + " is taken"});
  } else {
    // The first pass takes the lowest free slot whose depth is 0 or absent. Only if there is none
    // does the second pass accept a free slot with a depth left behind. With all slots free and
    // 0.2 in mod.1.amount, the result is slot 2.
    for (int pass = 0; pass < 2 && slot == 0; ++pass) {
      for (int s = 1; s <= 64 && slot == 0; ++s) {
        const auto it = m.params.find(Model::depth_key(s));
        const bool marked = it != m.params.end() && it->second != 0.0;
        // In pass 0 this asks for an unmarked slot, in pass 1 for a marked one. The loops end at
        // the first hit because slot is then no longer 0.
        if (!m.used(s) && marked == (pass == 1)) slot = s;
      }
    }
    if (slot == 0) return refuse(m, {std::string(kLimit), kLimitCode, "all 64 routes are used"});
  }
  auto read = read_route_edit(m, p, slot, nullptr);
  if (auto* f = std::get_if<Failure>(&read)) return refuse(m, *f);
  const auto amount = read_amount(p);
  if (auto* f = std::get_if<Failure>(&amount)) return refuse(m, *f);
  // A missing amount is refused last, after a wrong type, as an add has no earlier depth to fall
  // back on.
  if (std::holds_alternative<std::monostate>(amount))
    return refuse(m, bad("amount is required (a number from -1 to 1)"));
  Expected e{std::nullopt, m, {}, {}};
  const MRoute& r = std::get<MRoute>(read);
  e.next.routes[slot] = r;
  // This overwrites any depth left in the slot, so a new route does not start with an old value.
  e.next.params[Model::depth_key(slot)] = std::get<double>(amount);
  route_entry(e, m, "Added", r, std::get<double>(amount));
  return e;
}

// Used by set and by remove. Unlike in route.add, the slot is required, and null gets the same
// answer as a missing key.
std::variant<int, Failure> existing_slot(const Model& m, const json& p) {
  if (!p.contains("slot") || !p["slot"].is_number()) return bad("slot is required (a number)");
  const auto n = whole(p["slot"]);
  if (!n || *n < 1 || *n > 64) return bad("slot is 1 to 64");
  const int slot = static_cast<int>(*n);
  // Only routes that read as records count here, so a slot held by an unreadable or set-aside
  // route is reported as empty.
  if (!m.routes.count(slot))
    return Failure{std::string(kNotFound), kNotFoundCode, "route slot " + std::to_string(slot) + " is empty"};
  return slot;
}

Expected expect_route_set(const Model& m, const json& p) {
  if (!p.is_object()) return refuse(m, bad("the parameters are an object"));
  const auto slot_or = existing_slot(m, p);
  if (auto* f = std::get_if<Failure>(&slot_or)) return refuse(m, *f);
  const int slot = std::get<int>(slot_or);
  // Refers to the unchanged model, so it still holds the old values when the verb is chosen after
  // the new route has been stored.
  const MRoute& old = m.routes.at(slot);
  auto read = read_route_edit(m, p, slot, &old);
  if (auto* f = std::get_if<Failure>(&read)) return refuse(m, *f);
  const auto amount = read_amount(p);
  if (auto* f = std::get_if<Failure>(&amount)) return refuse(m, *f);
  Expected e{std::nullopt, m, {}, {}};
  const MRoute& r = std::get<MRoute>(read);
  e.next.routes[slot] = r;
  // Without an amount the parameter is not written at all, but the label and the entry still need
  // the depth the route has.
  double depth = m.depth_now(slot);
  if (const double* d = std::get_if<double>(&amount)) {
    depth = *d;
    e.next.params[Model::depth_key(slot)] = depth;
  }
  // A request can change several things and gets one verb. Mute is asked first, then polarity, and
  // polarity counts only when the route still joins the same two ends.
  const char* verb = "Changed";
  if (r.mute != old.mute) {
    verb = r.mute ? "Muted" : "Unmuted";
  } else if (r.bi != old.bi && r.src == old.src && r.dst == old.dst) {
    verb = "Flipped polarity of";
  }
  route_entry(e, m, verb, r, depth);
  return e;
}

// Removes a point or a stage and carries the change through the curve, its markers and the routes
// aimed at it. The refusals come in a fixed order: not a key, no such item, minimum reached, no
// stored list. Nothing is copied until all four are passed.
Expected expect_drawn_remove(const Model& m, const std::string& text, bool point) {
  // The request names no letter, but drawn_key needs one. With x added "lfo.1.pt2" becomes a full
  // key, while "lfo.1.st2x" fails because stages take t or l.
  const std::string key = text + (point ? "x" : "t");
  const auto d = drawn_key(key);
  const char* word = point ? "point" : "stage";
  if (!d || d->point != point) return refuse(m, bad(text + " is not a drawn " + word));
  int count = 0;
  for (const auto& [slot, r] : m.routes) {
    const auto rd = drawn_key(r.dst);
    // The letter is ignored, so routes to the x and the y of the point are both counted and both
    // removed. The count has to be taken here, before the routes are rebuilt.
    if (rd && rd->curve == d->curve && rd->point == point && rd->n == d->n) ++count;
  }
  const std::string name = curve_display(d->curve);
  const int have = m.drawn_count(*d);
  if (d->n > have)
    return refuse(m, {std::string(kNotFound), kNotFoundCode, name + " has no " + word + " " + std::to_string(d->n)});
  if (have <= (point ? 2 : 1))
    return refuse(m, {std::string(kLimit), kLimitCode, name + " keeps at least " + (point ? "2 points" : "1 stage")});
  const char* list = point ? "pts" : "st";
  // Only envelopes get this far without a list: they count four stages and so pass both checks
  // above. An LFO without a list has 0 points and is already refused as having no such point.
  if (!(m.curves.is_object() && m.curves.contains(d->curve) && m.curves[d->curve].is_object() &&
        m.curves[d->curve].contains(list) && m.curves[d->curve][list].is_array()))
    return refuse(m, {std::string(kNotFound), kNotFoundCode, name + " has no stored list to remove from"});
  Expected e{std::nullopt, m, {}, {}};
  json& curve = e.next.curves[d->curve];
  // Turns the number from the key into a list index: point 2 is element 1.
  curve[list].erase(static_cast<std::size_t>(d->n - 1));
  if (!point) {
    // Markers behind the removed stage move down one; one on the removed last stage moves to the new last.
    const std::int64_t last = have - 2;
    // With four stages the new last index is 2. Removing stage 2 lowers sus 3 to 2; removing stage
    // 4 leaves pk 3 as it is by that rule, and the clamp brings it to 2.
    for (const char* marker : {"pk", "sus"}) {
      if (!curve.contains(marker)) continue;
      // A marker that does not read as a whole number is left alone. One stored as 3.0 is written
      // back as an integer.
      if (const auto v = whole(curve[marker])) curve[marker] = std::clamp<std::int64_t>(*v >= d->n ? *v - 1 : *v, 0, last);
    }
    if (curve.contains("loop") && curve["loop"].is_array() && curve["loop"].size() == 2 && whole(curve["loop"][0]) &&
        whole(curve["loop"][1])) {
      std::int64_t w = *whole(curve["loop"][0]);
      std::int64_t x = *whole(curve["loop"][1]);
      if (w >= d->n) --w;
      if (x >= d->n) --x;
      // Only the end is limited. A start that is now on or behind the end fails the test below,
      // and the loop is dropped: for [2, 3] with stage 4 of four removed, both ends are 2.
      x = std::min(x, last);
      if (w < x) {
        curve["loop"] = json::array({w, x});
      } else {
        curve.erase("loop");
      }
    }
  }
  // The routes are rebuilt into a new map from the old model, so a renumbered route cannot be
  // looked at twice and moved again.
  std::map<int, MRoute> kept;
  for (const auto& [slot, r] : m.routes) {
    const auto rd = drawn_key(r.dst);
    // Routes to other destinations, to other curves and to lower numbers pass unchanged.
    if (!rd || rd->curve != d->curve || rd->point != point || rd->n < d->n) {
      kept[slot] = r;
    } else if (rd->n == d->n) {
      // The route itself goes by not being copied; its depth and side data have to be cleared
      // separately, as they lie outside the route list.
      e.next.params[Model::depth_key(slot)] = 0.0;
      e.next.drop_side_data(slot);
    } else {
      // The route keeps its slot, and with it its depth and curve; only the number in the
      // destination drops, so "lfo.1.pt3x" becomes "lfo.1.pt2x".
      MRoute moved = r;
      moved.dst = d->curve + "." + (point ? "pt" : "st") + std::to_string(rd->n - 1) + rd->letter;
      kept[slot] = moved;
    }
  }
  e.next.routes = kept;
  e.what = {{"verb", "Removed"}, {"what", word},    {"owner", d->curve},
            {"k", d->n},         {"routes", count}, {"layered", m.layered}};
  e.label = "Removed " + name + " " + word + " " + std::to_string(d->n) +
            (count == 0 ? "" : " and " + std::to_string(count) + (count == 1 ? " route" : " routes"));
  return e;
}

// Three forms share one command. A point given as text comes first, then a stage given as text,
// then the slot. A point or stage of another type is ignored, so {"point": 5, "slot": 3} removes
// slot 3.
Expected expect_route_remove(const Model& m, const json& p) {
  if (!p.is_object()) return refuse(m, bad("the parameters are an object"));
  if (p.contains("point") && p["point"].is_string()) return expect_drawn_remove(m, p["point"].get<std::string>(), true);
  if (p.contains("stage") && p["stage"].is_string())
    return expect_drawn_remove(m, p["stage"].get<std::string>(), false);
  const auto slot_or = existing_slot(m, p);
  if (auto* f = std::get_if<Failure>(&slot_or)) return refuse(m, *f);
  const int slot = std::get<int>(slot_or);
  Expected e{std::nullopt, m, {}, {}};
  // Written before the slot is cleared, so that the label shows the depth the route had and not 0.
  route_entry(e, m, "Removed", m.routes.at(slot), m.depth_now(slot));
  e.next.routes.erase(slot);
  e.next.drop_side_data(slot);
  e.next.params[Model::depth_key(slot)] = 0.0;
  return e;
}

// ---- MIDI maps -----------------------------------------------------------------------------

json canonical_maps(const json& list) {
  // Brings a list of maps into the form the map commands store: bad entries are skipped, the first
  // good entry of each controller wins, and the result is sorted by controller. A list with
  // nothing left gives null, so the member disappears from the Sound.
  std::vector<json> taken;
  std::set<std::int64_t> ccs;
  for (const json& m : list) {
    if (!m.is_object() || !m.contains("cc")) continue;
    const auto cc = whole(m["cc"]);
    if (!cc || *cc < 0 || *cc > 127) continue;
    // 255 means any channel and is filled in when the field is missing or null. Other values
    // outside 0 to 15, such as 16 or -1, drop the entry.
    std::int64_t chan = 255;
    if (m.contains("chan") && !m["chan"].is_null()) {
      const auto c = whole(m["chan"]);
      if (!c || !((*c >= 0 && *c <= 15) || *c == 255)) continue;
      chan = *c;
    }
    if (!m.contains("key") || !m["key"].is_string() || !is_param(m["key"].get<std::string>())) continue;
    std::string mode = "pickup";
    if (m.contains("mode") && !m["mode"].is_null()) {
      if (m["mode"] != "jump" && m["mode"] != "scale" && m["mode"] != "pickup") continue;
      mode = m["mode"].get<std::string>();
    }
    // Reached after all other checks, so a bad entry does not occupy its controller number: a good
    // entry for the same number further down is still taken.
    if (ccs.count(*cc) || taken.size() >= 128) continue;
    ccs.insert(*cc);
    // Builds the entry anew from four fields. Unknown extra fields are lost, and 5.0 as a
    // controller number becomes 5.
    taken.push_back(json{{"cc", *cc}, {"chan", chan}, {"key", m["key"]}, {"mode", mode}});
  }
  std::stable_sort(taken.begin(), taken.end(), [](const json& a, const json& b) {
    return a["cc"].get<std::int64_t>() < b["cc"].get<std::int64_t>();
  });
  if (taken.empty()) return nullptr;
  return json(taken);
}

/// Absent or null none, else a whole number 0..maximum, else the refusal.
std::variant<std::monostate, std::int64_t, Failure> optional_whole(const json& p, const std::string& field,
                                                                   int maximum) {
  // Lets the caller tell a missing field from a given one: map.set refuses a missing cc but fills
  // in a missing chan.
  if (!p.contains(field) || p[field].is_null()) return std::monostate{};
  const json& v = p[field];
  // A value that is no number gets a different message from a number that is not whole or out of
  // range: "74" fails here, 74.5 and 1e300 fail below.
  if (!v.is_number() || !std::isfinite(v.get<double>())) return bad(field + " is a number");
  const auto n = whole(v);
  if (!n || *n < 0 || *n > maximum) return bad(field + " is a whole number from 0 to " + std::to_string(maximum));
  return *n;
}

std::string map_label(bool cleared, const json& what, bool layered) {
  std::string label = cleared ? "Forgot CC " : "Learned CC ";
  // When a map is cleared, the value comes straight from the stored entry and may be of any type.
  // Anything but an integer of 0 or more is shown as 0, so an entry stored with 5.0 reads "CC 0".
  label += what["cc"].is_number_integer() && what["cc"].get<std::int64_t>() >= 0
               ? std::to_string(what["cc"].get<std::int64_t>())
               : "0";
  // Channels are stored from 0 and shown from 1: a stored 3 reads "on channel 4". For 255, null or
  // any other value the channel is left out of the label.
  if (what["chan"].is_number_integer() && what["chan"].get<std::int64_t>() >= 0 &&
      what["chan"].get<std::int64_t>() <= 15)
    label += " on channel " + std::to_string(what["chan"].get<std::int64_t>() + 1);
  label += " \u2192 " + control_display_name(what["key"].is_string() ? what["key"].get<std::string>() : "?", layered);
  return label;
}

// An absent list reads as an empty one, so the callers can loop over it without a test.
json maps_list(const Model& m) { return m.maps.is_array() ? m.maps : json::array(); }

// The fields are checked in the order cc, chan, key, mode. The edit then cleans the whole stored
// list, so setting one map can also remove bad or doubled entries of other controllers.
Expected expect_map_set(const Model& m, const json& p) {
  if (!p.is_object()) return refuse(m, bad("the parameters are an object"));
  const auto cc = optional_whole(p, "cc", 127);
  if (auto* f = std::get_if<Failure>(&cc)) return refuse(m, *f);
  if (std::holds_alternative<std::monostate>(cc)) return refuse(m, bad("cc is required (0 to 127)"));
  const auto chan_or = optional_whole(p, "chan", 255);
  if (auto* f = std::get_if<Failure>(&chan_or)) return refuse(m, *f);
  const std::int64_t chan = std::holds_alternative<std::int64_t>(chan_or) ? std::get<std::int64_t>(chan_or) : 255;
  // The range check above lets 16 to 254 through, as its upper limit is 255; they are refused
  // here.
  if (chan > 15 && chan != 255) return refuse(m, bad("chan is 0 to 15, or 255 for any channel"));
  if (!p.contains("key") || !p["key"].is_string()) return refuse(m, bad("key is required (text)"));
  const std::string key = p["key"].get<std::string>();
  if (!is_param(key)) return refuse(m, {std::string(kNotFound), kNotFoundCode, key + " is not a control"});
  // A control with either of these two flag bits set cannot be a map target, although it is a
  // valid parameter.
  if (param_flags(key) & (0x100 | 0x80)) return refuse(m, bad(key + " cannot be learned"));
  std::string mode = "pickup";
  if (p.contains("mode") && !p["mode"].is_null()) {
    if (p["mode"] != "pickup" && p["mode"] != "jump" && p["mode"] != "scale")
      return refuse(m, bad("mode is pickup, jump or scale"));
    mode = p["mode"].get<std::string>();
  }
  const std::int64_t c = std::get<std::int64_t>(cc);
  // Entries for this controller must be taken out before the new one is added at the end. The
  // cleaning keeps the first entry of a number, so an old one left in the list would win over the
  // new one.
  json list = json::array();
  for (const json& entry : maps_list(m)) {
    // Compares whole values, so a stored 5.0 is replaced by a new 5. An entry whose cc cannot be
    // read matches nothing.
    const bool same = entry.is_object() && entry.contains("cc") && whole(entry["cc"]) == c;
    if (!same) list.push_back(entry);
  }
  list.push_back(json{{"cc", c}, {"chan", chan}, {"key", key}, {"mode", mode}});
  Expected e{std::nullopt, m, {}, {}};
  e.next.maps = canonical_maps(list);
  e.what = {{"cleared", false}, {"cc", c}, {"chan", chan}, {"key", key}, {"mode", mode}, {"layered", m.layered}};
  e.label = map_label(false, e.what, m.layered);
  return e;
}

// Accepts a controller, a key or both. A key that is no text is treated as missing, but a bad cc
// is refused even when a good key is given.
Expected expect_map_clear(const Model& m, const json& p) {
  if (!p.is_object()) return refuse(m, bad("the parameters are an object"));
  const auto cc_or = optional_whole(p, "cc", 127);
  if (auto* f = std::get_if<Failure>(&cc_or)) return refuse(m, *f);
  std::optional<std::int64_t> cc;
  if (std::holds_alternative<std::int64_t>(cc_or)) cc = std::get<std::int64_t>(cc_or);
  std::optional<std::string> key;
  if (p.contains("key") && p["key"].is_string()) key = p["key"].get<std::string>();
  if (!cc && !key) return refuse(m, bad("cc or key is required"));
  // One match is enough. With cc 5 and the key "a.f1.cut", every map on controller 5 goes and also
  // every map to the cutoff on other controllers.
  auto matches = [&](const json& entry) {
    if (!entry.is_object()) return false;
    if (cc && entry.contains("cc") && whole(entry["cc"]) == *cc) return true;
    return key && entry.contains("key") && entry["key"].is_string() && entry["key"].get<std::string>() == *key;
  };
  // A named copy is needed: the pointer to the first match refers into this list and is read after
  // the loop.
  const json list = maps_list(m);
  json remaining = json::array();
  const json* first = nullptr;
  for (const json& entry : list) {
    if (matches(entry)) {
      if (!first) first = &entry;
    } else {
      remaining.push_back(entry);
    }
  }
  if (!first) return refuse(m, {std::string(kNotFound), kNotFoundCode, "no such mapping"});
  Expected e{std::nullopt, m, {}, {}};
  e.what = {{"cleared", true}, {"layered", m.layered}};
  // The entry reports the first removed map as it was stored, before any cleaning; a field it did
  // not have becomes null.
  for (const char* k : {"cc", "chan", "key"}) e.what[k] = first->contains(k) ? (*first)[k] : json(nullptr);
  // The maps that stay are cleaned as well, so clearing one can drop others that were invalid. If
  // nothing valid is left, the member goes.
  e.next.maps = canonical_maps(remaining);
  e.label = map_label(true, e.what, m.layered);
  return e;
}

// Names are compared exactly, so "Route.add" ends in the last line. An unknown name is refused
// before the parameters are looked at.
Expected expect_command(const Model& m, const std::string& name, const json& p) {
  if (name == "route.add") return expect_route_add(m, p);
  if (name == "route.set") return expect_route_set(m, p);
  if (name == "route.remove") return expect_route_remove(m, p);
  if (name == "map.set") return expect_map_set(m, p);
  if (name == "map.clear") return expect_map_clear(m, p);
  return refuse(m, {"", 0, "no document command " + name});
}

// ---- Comparing the Sound with the model ----------------------------------------------------

/// Where the Sound differs from the model, empty when it does not.
std::string sound_difference(const SoundRecord& s, const Model& m, const SoundRecord& start) {
  if (s.name != start.name) return "name " + s.name;
  // The quick comparison covers the normal case; the loops only run to name the parameter that is
  // missing, different or extra.
  if (s.params != m.params) {
    for (const auto& [k, v] : m.params) {
      const auto it = s.params.find(k);
      if (it == s.params.end()) return "param " + k + " missing";
      if (it->second != v) return "param " + k + " " + std::to_string(it->second) + " against " + std::to_string(v);
    }
    for (const auto& [k, v] : s.params) {
      if (!m.params.count(k)) return "extra param " + k + " " + std::to_string(v);
    }
  }
  const json want_routes = m.routes_member();
  const auto rit = s.ext.find("routes");
  // With no routes the member must be absent; an empty list counts as a difference.
  if (want_routes.empty()) {
    if (rit != s.ext.end()) return "routes present: " + rit->second.dump();
  } else {
    if (rit == s.ext.end() || !rit->second.is_array()) return "routes missing";
    const json& got = rit->second;
    if (got.size() != want_routes.size()) return "routes " + got.dump() + "\n against " + want_routes.dump();
    std::size_t i = 0;
    // The map gives the slot order in which both lists are walked side by side. For readable
    // routes the stored number is just a placeholder, as they are compared field by field;
    // unreadable ones must come back exactly as they were.
    std::map<int, json> all = m.odd;
    for (const auto& [slot, r] : m.routes) all[slot] = json(slot);
    for (const auto& [slot, v] : all) {
      const json& g = got[i++];
      const std::string d = m.routes.count(slot) ? route_difference(g, m.routes.at(slot)) : (g == v ? "" : g.dump());
      if (!d.empty()) return "route " + std::to_string(slot) + ": " + d;
    }
  }
  // For these members null in the model demands absence in the Sound; otherwise the values must be
  // equal.
  const std::pair<const char*, const json*> members[] = {
      {"curves", &m.curves}, {"unknown", &m.unknown}, {"maps", &m.maps}};
  for (const auto& [key, want] : members) {
    const auto it = s.ext.find(key);
    if (want->is_null()) {
      if (it != s.ext.end()) return std::string(key) + " present: " + it->second.dump();
    } else if (it == s.ext.end() || it->second != *want) {
      return std::string(key) + " " + (it == s.ext.end() ? "absent" : it->second.dump()) + "\n against " + want->dump();
    }
  }
  // The commands may change only the four members named here. All others, such as the macros, must
  // still equal the start Sound, and the second loop makes sure no new member has appeared.
  for (const auto& [key, value] : start.ext) {
    if (key == "routes" || key == "curves" || key == "unknown" || key == "maps") continue;
    const auto it = s.ext.find(key);
    if (it == s.ext.end() || it->second != value) return "member " + key + " changed";
  }
  for (const auto& [key, value] : s.ext) {
    if (!start.ext.count(key) && key != "routes" && key != "curves" && key != "unknown" && key != "maps")
      return "new member " + key;
  }
  return {};
}

/// The model as a document read back holds it: kept route fields whose route changed its source or
/// destination no longer belong to it and are dropped.
Model as_read_back(Model m) {
  // This matters after a route.set with a new src or dst, and also after a point removal that
  // renumbered a destination: the kept fields still name the old one.
  if (!m.unknown.is_object() || !m.unknown.contains("route_fields")) return m;
  json& fields = m.unknown["route_fields"];
  for (auto it = fields.begin(); it != fields.end();) {
    const int slot = std::stoi(it.key());
    // The count is tested first, so the lookup with brackets does not create a route for an empty
    // slot.
    const bool same =
        m.routes.count(slot) && it.value()["src"] == m.routes[slot].src && it.value()["dst"] == m.routes[slot].dst;
    it = same ? std::next(it) : fields.erase(it);
  }
  if (fields.empty()) m.unknown.erase("route_fields");
  if (m.unknown.empty()) m.unknown = nullptr;
  return m;
}

/// The Sound written as a document (its instance members beside) and read back.
SoundRecord written_and_read(const SoundRecord& s) {
  // The normalised document does not carry the members listed below, so they are copied in;
  // otherwise the maps would appear lost after reading back.
  json doc = normalise_sound(s, table());
  for (const char* key : {"slot", "other", "locks", "maps", "base"}) {
    if (s.ext.count(key)) doc[key] = s.ext.at(key);
  }
  return sound_from(json::parse(doc.dump()));
}

// ---- Random requests -----------------------------------------------------------------------

class Requests {
 public:
  // The requests depend on the seed and on the model passed in, so a failing seed and step can be
  // played again.
  explicit Requests(std::uint64_t seed) : rng_(seed) {}

  // The argument must be at least 1, as 0 would divide by zero. Callers that pick from a list test
  // for an empty one first.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  // The shift leaves 53 random bits, and the divisor is 2^53, so the result is at least 0 and
  // below 1 and every value is exact in a double.
  double unit() { return static_cast<double>(rng_() >> 11) / 9007199254740992.0; }
  bool chance(double p) { return unit() < p; }
  template <typename T, std::size_t N>
  const T& one(const T (&list)[N]) {
    return list[pick(static_cast<int>(N))];
  }

  // The number must match the list of sources, the same 55 that the refusal message names.
  std::string source() { return std::string(mod_source_keys()[static_cast<std::size_t>(pick(55))]); }

  json source_field() {
    if (chance(0.85)) return source();
    static const json kBad[] = {"LFO.1", "lfo.9", "", 5, json::array()};
    return one(kBad);
  }

  std::string destination(const Model& m) {
    static const char* const kControls[] = {"a.f1.cut", "a.f1.res",   "a.f1.drive",
                                            "b.f1.cut", "lfo.1.rate", "a.s1.semi"};
    static const char* const kWrong[] = {"vox.mode",
                                         "a.f9.cut",
                                         "lfo.9.pt1y",
                                         "env.1.pt1x",
                                         "lfo.1.pt01y",
                                         "lfo.1.pt1z",
                                         "lfo.1.st1t",
                                         "mod.3.pt1x",
                                         "lfo.1.pt65y",
                                         "env.1.st33t",
                                         ""};
    // One draw is shared by the branches: 45% ordinary controls, 10% texts that must be refused,
    // and the remaining 45% drawn points and stages.
    const double r = unit();
    if (r < 0.45) return one(kControls);
    if (r < 0.55) return one(kWrong);
    // A name listed twice is picked twice as often, which makes several routes on the same curve,
    // and with them renumbering, more likely.
    static const char* const kPointCurves[] = {"lfo.1", "lfo.1", "lfo.2", "lfo.3"};
    static const char* const kStageCurves[] = {"env.1", "env.1", "env.2", "a.aenv"};
    const bool point = chance(0.5);
    const std::string c = point ? one(kPointCurves) : one(kStageCurves);
    Drawn d{c, 1, point, 'x'};
    const int have = m.drawn_count(d);
    // Goes up to two past the end: with three points the number is 1 to 5. So both valid and
    // missing points occur, even on a curve without points.
    const int n = 1 + pick(have + 2);
    const char letter = point ? (chance(0.5) ? 'x' : 'y') : (chance(0.5) ? 't' : 'l');
    return c + (point ? ".pt" : ".st") + std::to_string(n) + letter;
  }

  // Mixes slots that hold a route, slots held by unreadable or set-aside routes, random slots and
  // unusable values. When there is no route, the first share falls through to the following cases.
  json slot_value(const Model& m) {
    const double r = unit();
    if (r < 0.5 && !m.routes.empty()) {
      auto it = m.routes.begin();
      std::advance(it, pick(static_cast<int>(m.routes.size())));
      // A slot is sometimes sent as a float, such as 5.0, which must work like the integer.
      return chance(0.8) ? json(it->first) : json(static_cast<double>(it->first));
    }
    // The slots held by routes that do not read, or by set-aside routes.
    std::vector<int> held(m.unknown_slots.begin(), m.unknown_slots.end());
    for (const auto& [slot, route] : m.odd) held.push_back(slot);
    if (r < 0.6 && !held.empty()) return held[static_cast<std::size_t>(pick(static_cast<int>(held.size())))];
    if (r < 0.85) return 1 + pick(64);
    // Not every value here is bad: 64.0 is a whole number in range and must be accepted as slot
    // 64.
    static const json kBad[] = {0, 65, 3.5, "3", true, -1, 1e20, json::array({1}), 64.0, 1.0000001};
    return one(kBad);
  }

  // Each field is added by its own chance, so requests with several errors occur too and test the
  // order of the checks. The lists mix good values, nulls, wrong types and near misses such as
  // "drawn ".
  void fields(json& p) {
    if (chance(0.2)) {
      static const json kPol[] = {"bi", "uni", "bi", "uni", nullptr, "BI", 1, true};
      p["pol"] = one(kPol);
    }
    if (chance(0.2)) {
      static const json kCurve[] = {"linear", "exp",   "log",    "s",      "invs", "steps4",     "steps8",
                                    "drawn",  nullptr, "Linear", "drawn ", 3,      json::array()};
      p["curve"] = one(kCurve);
    }
    if (chance(0.15)) {
      // Three of the six outcomes have their own case; the other three share the default, so half
      // of the smooth values come from the list of refused ones.
      switch (pick(6)) {
        case 0:
          p["smooth"] = json::array({0, 2});
          break;
        case 1:
          p["smooth"] = json::array({unit() * 2, unit() * 2});
          break;
        case 2:
          p["smooth"] = nullptr;
          break;
        default: {
          static const json kBad[] = {json::array({0.1}),
                                      json::array({0, 2.5}),
                                      json::array({0, "1"}),
                                      json::array({-0.1, 0}),
                                      json::array({0, 1, 2}),
                                      json::array({2.0000000001, 0}),
                                      "0.5",
                                      json::object()};
          p["smooth"] = one(kBad);
        }
      }
    }
    // In the long run 60% are a real source, 20% null, which clears the field, and 20% an unknown
    // source.
    if (chance(0.15)) p["via"] = chance(0.6) ? json(source()) : chance(0.5) ? json(nullptr) : json("lfo.9");
    if (chance(0.15)) {
      static const json kAmt[] = {0, 1, 0.25, 0.7, nullptr, 1.5, -0.01, "0.5", true};
      p["viaAmt"] = chance(0.3) ? json(unit()) : one(kAmt);
    }
    if (chance(0.15)) {
      static const json kMute[] = {true, false, true, false, nullptr, 1, "true"};
      p["mute"] = one(kMute);
    }
    if (chance(0.15)) {
      static const json kMode[] = {"add", "morph", "morph", nullptr, "Add", 0};
      p["mode"] = one(kMode);
    }
    if (chance(0.15)) {
      static const json kSrcB[] = {nullptr, "x", 7};
      p["srcB"] = chance(0.7) ? json(source()) : one(kSrcB);
    }
  }

  json amount() {
    const double r = unit();
    // Spans -1.5 to 1.5, so about one in three falls outside -1 to 1 and must be limited.
    if (r < 0.8) return unit() * 3.0 - 1.5;
    static const json kOther[] = {-3, 3, 0, "0.5", true, json::array(), nullptr};
    return one(kOther);
  }

  // Required fields are left out now and then. The slot is missing in about two thirds of the
  // requests, so the search for a free slot is used often.
  json route_add(const Model& m) {
    json p = json::object();
    if (chance(0.95)) p["src"] = source_field();
    if (chance(0.95)) p["dst"] = destination(m);
    if (chance(0.93)) p["amount"] = amount();
    if (chance(0.35)) p["slot"] = chance(0.15) ? json(nullptr) : slot_value(m);
    fields(p);
    return p;
  }

  /// A route.add a user would make: a source, a destination that is there, a depth, a few fields.
  json route_add_tidy(const Model& m) {
    static const char* const kControls[] = {"a.f1.cut", "a.f1.res", "b.f1.cut", "lfo.1.rate"};
    json p = {{"src", source()}, {"dst", one(kControls)}, {"amount", unit() * 2.0 - 1.0}};
    if (chance(0.3)) {
      // Only the curve and the kind matter for the count, so number and letter are fillers. The
      // lower limit of 1 keeps pick from being called with 0.
      const Drawn d{"lfo.1", 1, true, 'y'};
      p["dst"] = "lfo.1.pt" + std::to_string(1 + pick(std::max(m.drawn_count(d), 1))) + (chance(0.5) ? "x" : "y");
    }
    if (chance(0.3)) p["curve"] = kCurveNames[pick(8)];
    if (chance(0.3)) p["pol"] = chance(0.5) ? "bi" : "uni";
    if (chance(0.2)) p["mute"] = chance(0.5);
    if (chance(0.2)) p["smooth"] = json::array({unit() * 2, unit() * 2});
    return p;
  }

  // Source and destination are rarely given, so many edits keep both ends of the route; the
  // polarity verb can appear only then.
  json route_set(const Model& m) {
    json p = json::object();
    if (chance(0.97)) p["slot"] = slot_value(m);
    if (chance(0.15)) p["src"] = source_field();
    if (chance(0.25)) p["dst"] = destination(m);
    if (chance(0.4)) p["amount"] = amount();
    fields(p);
    return p;
  }

  json route_remove(const Model& m) {
    // Holds existing points, points past the end, a number 0 and stage names in the wrong form, so
    // each refusal of the drawn removal can be reached.
    static const char* const kPoints[] = {"lfo.1.pt1", "lfo.1.pt2", "lfo.1.pt3", "lfo.1.pt5", "lfo.2.pt1",
                                          "lfo.3.pt1", "lfo.1.st2", "env.1.st2", "lfo.1.pt0"};
    static const char* const kStages[] = {"env.1.st1", "env.1.st2",  "env.1.st3", "env.1.st5",
                                          "env.2.st2", "a.aenv.st1", "env.1.pt2", "a.aenv.st5"};
    json p = json::object();
    const double r = unit();
    if (r < 0.15) {
      p["point"] = one(kPoints);
    } else if (r < 0.3) {
      p["stage"] = one(kStages);
    } else if (r < 0.35) {
      p["point"] = 5;
    }
    // A point that is no text leaves the stage form or the slot form; a point text wins over both.
    if (chance(0.1)) p["stage"] = one(kStages);
    // Usually sent even beside a point or stage, to check that the text form wins over the slot.
    if (chance(0.9)) p["slot"] = slot_value(m);
    return p;
  }

  json map_key() {
    // Besides ordinary controls the list has an unknown name, a value that is no text and names
    // that may be refused for their flags. Doubled names make several maps share a control, which
    // map.clear by key needs.
    static const json kKeys[] = {
        "a.f1.cut", "a.f1.res", "a.f1.drive",  "b.f1.cut",   "lfo.1.rate", "vox.mode", "mod.3.amount",
        "a.f1.cut", "a.f1.res", "out.quality", "out.bounce", "nope",       5};
    return one(kKeys);
  }

  json map_cc() {
    const double r = unit();
    // A small range makes the same controller come up again, so replacing an existing map is
    // tested and not just adding one.
    if (r < 0.6) return pick(12);
    if (r < 0.8) return pick(128);
    static const json kBad[] = {74.0, 74.5, -1, 128, "74", true, 1e300, nullptr, 127, 0};
    return one(kBad);
  }

  json map_set() {
    json p = json::object();
    if (chance(0.95)) p["cc"] = map_cc();
    if (chance(0.5)) {
      static const json kChan[] = {0, 15, 255, 255, 7, 16, 254, 256, 3.5, "1", -1, nullptr, 2.0};
      p["chan"] = chance(0.4) ? json(pick(16)) : one(kChan);
    }
    if (chance(0.95)) p["key"] = map_key();
    if (chance(0.4)) {
      static const json kMode[] = {"pickup", "jump", "scale", nullptr, "Jump", 2, ""};
      p["mode"] = one(kMode);
    }
    return p;
  }

  // Often takes the fields from a map that is there, as random ones would seldom hit. The number
  // and the key are drawn separately, so they may come from the same map or from different places.
  json map_clear(const Model& m) {
    json p = json::object();
    const json* known = nullptr;
    if (m.maps.is_array() && !m.maps.empty() && chance(0.5)) {
      known = &m.maps[static_cast<std::size_t>(pick(static_cast<int>(m.maps.size())))];
      // The start list may contain entries that are no objects; these have no fields to borrow.
      if (!known->is_object()) known = nullptr;
    }
    if (chance(0.6)) p["cc"] = known && known->contains("cc") && chance(0.7) ? (*known)["cc"] : map_cc();
    if (chance(0.5)) p["key"] = known && known->contains("key") && chance(0.7) ? (*known)["key"] : map_key();
    return p;
  }

  // Chooses the command in fixed shares: 2% unknown names, 3% parameters that are no object, then
  // 30% add, 25% set, 15% remove, 15% map.set and 10% map.clear.
  std::pair<std::string, json> next(const Model& m) {
    const double r = unit();
    if (r < 0.02) {
      static const char* const kNames[] = {"route.move", "Route.add", "route.edit", "map.remove"};
      return {one(kNames), json::object()};
    }
    if (r < 0.05) {
      static const char* const kNames[] = {"route.add", "route.set", "route.remove", "map.set", "map.clear"};
      static const json kNot[] = {json::array(), "x", 5, nullptr};
      return {one(kNames), one(kNot)};
    }
    if (r < 0.35) return {"route.add", chance(0.5) ? route_add_tidy(m) : route_add(m)};
    if (r < 0.6) return {"route.set", route_set(m)};
    if (r < 0.75) return {"route.remove", route_remove(m)};
    if (r < 0.9) return {"map.set", map_set()};
    return {"map.clear", map_clear(m)};
  }

 private:
  // One stream feeds all choices. Adding or removing a single draw shifts everything after it, so
  // the fixed seeds of the tests may then no longer reach the refusals those tests ask for.
  std::mt19937_64 rng_;
};

// ---- The start Sound ------------------------------------------------------------------------

json points(int n) {
  json pts = json::array();
  // Positions rise from 0 and stay below 1, while heights alternate: two points give [0, -0.5] and
  // [0.5, 1].
  for (int i = 0; i < n; ++i) pts.push_back(json::array({static_cast<double>(i) / n, i % 2 ? 1.0 : -0.5}));
  return pts;
}

json stages(int n) {
  json st = json::array();
  // Times grow and levels fall from stage to stage, so no two stages are alike and removing the
  // wrong one shows in the comparison.
  for (int i = 0; i < n; ++i) st.push_back(json{{"t", 0.1 * (i + 1)}, {"l", 1.0 - 0.2 * i}});
  return st;
}

struct Start {
  SoundRecord sound;
  Model model;
};

/// A start Sound and its model; `full` fills nearly every slot.
Start make_start(Requests& rq, bool full) {
  // The model is built first, the document is made from it and read by the real reader, and the
  // material the reader would set aside is then added to both sides by hand.
  Model m;
  m.layered = rq.chance(0.5);
  m.curves = json::object();
  m.curves["lfo.1"] = json{{"pts", points(3 + rq.pick(4))}};
  // Exactly the minimum, so every removal of an existing point of LFO 2 must be refused. Env.2 and
  // a.aenv get no list at all, for the refusal about stored lists.
  m.curves["lfo.2"] = json{{"pts", points(2)}};
  const int n = 2 + rq.pick(4);
  // The markers are valid by construction: pk is 0 to n-1 and sus lies between pk and n-1.
  const int pk = rq.pick(n);
  json env = {{"st", stages(n)}, {"pk", pk}, {"sus", pk + rq.pick(n - pk)}};
  // The loop starts at n-2 at the latest, so there is room for an end behind it. With four stages
  // and a start of 1, the end is 2 or 3.
  const int loop = rq.pick(n - 1);
  if (rq.chance(0.7)) env["loop"] = json::array({loop, loop + 1 + rq.pick(n - 1 - loop)});
  m.curves["env.1"] = env;
  m.macros = json{{"mac.m1", "Tone"}, {"mac.m2", "Body"}};
  // The layered flag of the model must agree with this parameter, as the display names in the
  // labels depend on it.
  m.params["b.lay.on"] = m.layered ? 1.0 : 0.0;
  m.params["a.f1.cut"] = 1200.0;
  const int count = full ? 60 : rq.pick(10);
  for (int i = 0; i < count; ++i) {
    // A full Sound takes slots 1 to 60 in order. Otherwise the slots are random, and one that
    // comes up twice keeps its first route.
    const int slot = full ? 1 + i : 1 + rq.pick(64);
    if (m.routes.count(slot)) continue;
    MRoute r;
    r.slot = slot;
    r.src = rq.source();
    r.dst = rq.destination(m);
    // The document reader does not count drawn points, so a route may aim past the end of its
    // curve; a route.set that keeps such a destination is refused.
    if (const auto f = check_destination(m, r.dst); f && (f->kind != kNotFound || rq.chance(0.7))) r.dst = "a.f1.res";
    r.bi = rq.chance(0.5);
    r.curve = kCurveNames[rq.pick(8)];
    // Steps of 0.25 are exact in binary, so they pass through the document without rounding.
    r.rise = static_cast<float>(rq.pick(5)) * 0.25f;
    r.via_amt = rq.chance(0.5) ? 1.0f : 0.5f;
    if (rq.chance(0.3)) r.via = rq.source();
    r.mute = rq.chance(0.2);
    if (rq.chance(0.2)) {
      r.morph = true;
      r.src_b = rq.source();
    }
    m.routes[slot] = r;
    // Rounded to one decimal. Some routes get no depth here, so the value the reader supplies is
    // used for them.
    if (rq.chance(0.7)) m.params[Model::depth_key(slot)] = std::round(rq.unit() * 20.0 - 10.0) / 10.0;
    // Gives some slots a drawn curve, so that removing their routes has something to clear away.
    if (rq.chance(0.3))
      m.curves["mod." + std::to_string(slot)] = json{{"pts", json::array({json::array({0, 0}), json::array({1, 1})})}};
  }
  // Depths left behind in free slots make those slots the last choice.
  for (int i = 0; i < 3; ++i) {
    const int slot = 1 + rq.pick(64);
    // An explicit 0 is used as well as 0.4: the first leaves the slot clean, the second marks it.
    if (!m.routes.count(slot)) m.params[Model::depth_key(slot)] = rq.chance(0.5) ? 0.4 : 0.0;
  }
  json doc = {{"name", "Probe"}, {"params", m.params}, {"curves", m.curves}, {"macros", m.macros}};
  json routes = json::array();
  for (const auto& [slot, r] : m.routes) routes.push_back(stored(r));
  // A route with a field the reader does not know: the reader keeps it aside for its slot.
  if (!routes.empty() && rq.chance(0.6)) {
    // The extra field goes into the document only. The model notes it under the slot together with
    // the source and destination, the form in which the Sound must hold it.
    json& r = routes[static_cast<std::size_t>(rq.pick(static_cast<int>(routes.size())))];
    r["c"] = 1;
    m.unknown = json{
        {"route_fields",
         {{std::to_string(r["slot"].get<int>()), {{"src", r["src"]}, {"dst", r["dst"]}, {"fields", {{"c", 1}}}}}}}};
  }
  if (!routes.empty()) doc["routes"] = routes;
  if (rq.chance(0.5)) {
    // The list is mostly entries the cleaning drops, including a second one for controller 5
    // written as 5.0. The model keeps it as given, since a map stays uncleaned until a map command
    // succeeds.
    m.maps = json::array({json{{"cc", 5}, {"key", "a.f1.res"}}, json{{"cc", 5.0}, {"key", "a.f1.cut"}},
                          json{{"cc", 300}, {"key", "a.f1.cut"}}, json{{"cc", 74}, {"chan", 3}, {"key", "a.f1.drive"}},
                          json{{"cc", 9}, {"key", "nope"}}, json{{"cc", 10}, {"chan", 16}, {"key", "a.f1.cut"}},
                          json{{"cc", 11}, {"mode", "Jump"}, {"key", "a.f1.cut"}}, "junk",
                          json{{"cc", 12}, {"chan", -1}, {"key", "a.f1.cut"}},
                          json{{"cc", 2}, {"chan", nullptr}, {"mode", nullptr}, {"key", "b.f1.cut"}, {"extra", 1}}});
    doc["maps"] = m.maps;
  } else if (rq.chance(0.5)) {
    m.maps = json::array({json{{"cc", 1}, {"chan", 0}, {"key", "a.f1.cut"}, {"mode", "jump"}}});
    doc["maps"] = m.maps;
  }
  Start s{sound_from(doc), m};
  // The record holds every parameter; the ones set above must be among them as given.
  for (const auto& [key, value] : m.params) {
    const auto it = s.sound.params.find(key);
    EXPECT_TRUE(it != s.sound.params.end() && it->second == value) << key;
  }
  // Taken over only after the check above, because the Sound holds many parameters that the model
  // did not set itself.
  s.model.params = s.sound.params;
  // Set-aside material the reader would keep: a route it could not take, the kept fields of a
  // slot, and a route in "routes" that does not read (its slot is in use all the same).
  if (rq.chance(0.5)) {
    int slot = 1 + rq.pick(64);
    while (s.model.routes.count(slot) && !full) slot = 1 + rq.pick(64);
    // In a full Sound a single try is made, and a hit on a used slot skips this part.
    if (!full || !s.model.routes.count(slot)) {
      if (!s.model.unknown.is_object()) s.model.unknown = json::object();
      s.model.unknown["routes"] = json::array({json{{"slot", slot}, {"src", "x"}}});
      s.model.unknown_slots.insert(slot);
    }
    // Writes the complete member, so the kept fields noted earlier stay beside the set-aside
    // route.
    if (s.model.unknown.is_object()) s.sound.ext["unknown"] = s.model.unknown;
  }
  if (rq.chance(0.3)) {
    int slot = 1 + rq.pick(64);
    if (!s.model.used(slot)) {
      // The polarity in capitals is what keeps this route from reading as a record. It is put
      // straight into the Sound, past the reader.
      const json odd = {{"slot", slot}, {"src", "lfo.1"}, {"dst", "a.f1.cut"}, {"pol", "BI"}};
      s.model.odd[slot] = odd;
      json& list = s.sound.ext["routes"];
      // The brackets create a null member when the Sound has no routes yet, so it has to become a
      // list first.
      if (!list.is_array()) list = json::array();
      list.push_back(odd);
      // Sorting restores the slot order that the comparison with the model expects.
      std::stable_sort(list.begin(), list.end(),
                       [](const json& a, const json& b) { return a["slot"].get<int>() < b["slot"].get<int>(); });
    }
  }
  return s;
}

// ---- The probe -------------------------------------------------------------------------------

struct Tally {
  std::map<std::string, int> played;
  std::map<std::string, int> refused;
  std::map<std::string, int> messages;  // refusal messages seen, by message
};

// Plays one random story. The model predicts each command before the runner executes it, then
// text, label, journal entry, Sound, undo, redo and read-back are checked. A fatal check ends only
// this function, so the caller has to test for a failure itself.
void run_probe(std::uint64_t seed, int length, bool full, Tally& tally) {
  Requests rq(seed);
  Start start = make_start(rq, full);
  SoundRecord sound = start.sound;
  Model model = start.model;
  // Without this check an error in building the start would show up later as a fault of some
  // command.
  ASSERT_EQ(sound_difference(sound, model, start.sound), "") << "the start Sound is not the model's";
  // The read-back comparison has no rule for an unreadable route, so it is skipped when there is
  // one. No command changes that set, so testing it once is enough.
  const bool plain = model.odd.empty();
  std::string story;
  for (int step = 0; step < length; ++step) {
    const auto [name, params] = rq.next(model);
    // Keeps all commands so far, so the trace of a failure shows the whole way from the start
    // Sound and not just the last step.
    story += name + " " + params.dump() + "\n";
    // A copy to prove that the runner works on its own Sound, and the target for the undo check.
    const SoundRecord before = sound;
    SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ":\n" + story);
    const Expected want = expect_command(model, name, params);
    const auto result = run_sound_command(sound, name, params, table());
    ASSERT_TRUE(sound == before) << "the runner changed the Sound it was given";
    if (want.failure) {
      const auto* refusal = std::get_if<SoundCommandRefusal>(&result);
      ASSERT_NE(refusal, nullptr) << "accepted; the model refuses with " << want.failure->message;
      const std::string text =
          want.failure->kind.empty()
              ? want.failure->message
              : want.failure->kind + " (" + std::to_string(want.failure->code) + "): " + want.failure->message;
      ASSERT_EQ(refusal->text, text);
      // An unknown command has an empty kind and only its text is compared.
      if (!want.failure->kind.empty()) {
        ASSERT_TRUE(refusal->error.has_value());
        EXPECT_EQ(refusal->error->kind, want.failure->kind);
        EXPECT_EQ(refusal->error->code, want.failure->code);
        EXPECT_EQ(refusal->error->message, want.failure->message);
      }
      ++tally.refused[name];
      ++tally.messages[want.failure->message];
      // Sound and model both stay at the state before the refusal, and the next request is drawn
      // from there.
      continue;
    }
    const auto* outcome = std::get_if<SoundCommandOutcome>(&result);
    ASSERT_NE(outcome, nullptr) << "refused: " << std::get<SoundCommandRefusal>(result).text;
    ASSERT_EQ(sound_difference(outcome->sound, want.next, start.sound), "");
    EXPECT_EQ(outcome->label, want.label);
    ASSERT_TRUE(outcome->row.contains("what"));
    const json& what = outcome->row["what"];
    // Equal sizes together with the loop below, which finds every expected key, rule out extra
    // keys in the entry.
    EXPECT_EQ(what.size(), want.what.size()) << what.dump();
    for (auto it = want.what.begin(); it != want.what.end(); ++it)
      EXPECT_EQ(what.value(it.key(), json("(absent)")), it.value()) << it.key() << " in " << what.dump();
    // Undo gives the Sound before, member for member and value for value; redo the Sound after.
    const SoundCommand* command = find_sound_command(name);
    // Starts from the Sound after the command and uses nothing but the journal row, so anything
    // the row forgot to record shows as a difference.
    SoundRecord back = outcome->sound;
    ASSERT_FALSE(command->undo(back, outcome->row, table()).has_value());
    ASSERT_TRUE(back == before) << "undo: " << text_difference(record_text(back), record_text(before));
    // Continues on the undone Sound, so undo and redo are tested as a pair on one record.
    ASSERT_FALSE(command->redo(back, outcome->row, table()).has_value());
    ASSERT_TRUE(back == outcome->sound) << "redo: " << text_difference(record_text(back), record_text(outcome->sound));
    if (plain) {
      const SoundRecord read = written_and_read(outcome->sound);
      ASSERT_EQ(sound_difference(read, as_read_back(want.next), start.sound), "") << "written and read back";
    }
    // The next step starts from the real outcome, so a sequence of edits is tested and not many
    // single ones.
    sound = outcome->sound;
    model = want.next;
    ++tally.played[name];
  }
}

void report(const Tally& t) {
  // Lists the commands that succeeded at least once; one that was only refused gets no line.
  for (const auto& [name, n] : t.played)
    std::printf("  %s played %d, refused %d\n", name.c_str(), n, t.refused.count(name) ? t.refused.at(name) : 0);
}

Tally run_seeds(std::initializer_list<std::uint64_t> seeds, int length, bool full) {
  // One tally for all seeds, so the test needs a refusal to occur in any of the runs, not in each.
  Tally tally;
  for (std::uint64_t seed : seeds) {
    run_probe(seed, length, full, tally);
    // Stops at the first failed seed, as the assertions inside run_probe return from that function
    // only.
    if (::testing::Test::HasFatalFailure()) break;
  }
  report(tally);
  return tally;
}

/// The runs must reach the refusals that need a particular Sound, not only the easy ones.
void expect_refusals_seen(const Tally& t, std::initializer_list<const char*> messages) {
  // Needs the exact wording of the message, so a changed text in the model has to be changed in
  // the lists of the tests too.
  for (const char* m : messages) EXPECT_TRUE(t.messages.count(m)) << "never refused with " << m;
}

}  // namespace route_map_probe

TEST(RouteMapProbe, RandomEditsFollowTheModel) {
  // Four seeds with 150 commands each give up to 600 steps. The messages below need special
  // states, such as LFO 2 at its minimum or an envelope without a list.
  const auto t = route_map_probe::run_seeds({11, 12, 13, 14}, 150, false);
  route_map_probe::expect_refusals_seen(
      t, {"no such mapping", "LFO 2 keeps at least 2 points", "slot is 1 to 64",
          "Mod 2 has no stored list to remove from", "smooth is [rise, fall] in seconds, 0 to 2"});
}

TEST(RouteMapProbe, MoreRandomEditsFollowTheModel) {
  const auto t = route_map_probe::run_seeds({15, 16, 17, 18}, 150, false);
  route_map_probe::expect_refusals_seen(
      t, {"Amp A has no stored list to remove from", "a Morph route names its second source srcB"});
}

// Starts with slots 1 to 60 in use, so four more routes at most fill the Sound and the search for
// a free slot runs out, which the sparse runs are unlikely to reach.
TEST(RouteMapProbe, NearlyFullSoundsFollowTheModel) {
  const auto t = route_map_probe::run_seeds({21, 22, 23}, 120, true);
  route_map_probe::expect_refusals_seen(t, {"all 64 routes are used"});
}

}  // namespace
}  // namespace vesk::helvix
