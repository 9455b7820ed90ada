/*
 * Turns the panel's "doc." commands into concrete edit commands by working out the new value from
 * what the Sound stores now. doc_command_translate picks the owner once from the params and
 * controls, then hands over to one doc_ function per command. Nothing stored is changed here: a
 * translation carries the command to run, its params and, for the commands that draw random
 * values, a counter name with its next value. Missing or malformed stored data falls back to
 * defaults, while an unknown lane name makes a Pattern command fail. Other names pass through
 * untouched.
 */
#include "engine/voices/vesk58/doc_commands.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/scalar_math.h"
#include "helvix/cmd/xy_morph.h"
#include "helvix/play/pattern_player.h"
#include "helvix/sound/sound_locks.h"
#include "helvix/sound/sound_state.h"

namespace vesk::engine::vesk58 {
namespace {

using json = nlohmann::json;
using Entries = std::map<std::string, json>;

// The position in this list is the lane number: kLo, kHi, kWholeLane, lane_default, the snd_lane
// control and the tests for lanes 0 and 2 all rely on this order, so a change here must be made in
// each of them.
constexpr std::array<std::string_view, 8> kLaneNames = {"gate", "chance", "pitch", "octave",
                                                        "vel",  "dur",    "ratchet", "mod"};
// Cell range per lane (lo, hi).
constexpr double kLo[8] = {0, 0, -12, -2, 0, 0.05, 1, -1};
constexpr double kHi[8] = {3, 1, 12, 2, 127, 4, 4, 1};
// Lanes the Pattern loader reads only as whole numbers; their cells are written as whole numbers so a
// stored Pattern reads back as it was written.
constexpr bool kWholeLane[8] = {true, false, false, true, true, false, true, false};

// The map compares plain std::string keys, so the view has to be copied into a string for the
// lookup. The pointer reaches into the map and holds only while the entry stays there.
const json* entry(const Entries& entries, std::string_view key) {
  const auto it = entries.find(std::string(key));
  return it == entries.end() ? nullptr : &it->second;
}
// Null for a value that is not an object as well as for a missing key, so stored data of the wrong
// shape reads as absent instead of throwing.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Only numbers held as integers count: a stored 3.0 gives nothing. An unsigned value above
// INT64_MAX is held to INT64_MAX, since a plain cast would turn it negative.
std::optional<std::int64_t> whole_number(const json* v) {
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), INT64_MAX));
  return v->get<std::int64_t>();
}

// A missing or non-numeric param reads 0, so a step command without x edits the first step.
double number_param(const json& params, std::string_view key) {
  const json* v = member(params, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// A control rounded half away from zero and held to lo..hi; `absent` when missing or not finite.
double control_held(const ControlValues& controls, std::string_view name, double lo, double hi, double absent) {
  const auto it = controls.find(name);
  // The finite test has to come before the clamp: std::clamp lets a NaN through, and callers cast
  // the result to an integer.
  if (it == controls.end() || !std::isfinite(it->second)) return absent;
  return std::clamp(round_half_away(it->second), lo, hi);
}

// An owner given in the params wins, except "route", which stands for the route picked by
// snd_route. That control counts from 0 and the names from 1: 0 gives "mod.1", and 63 or more
// gives "mod.64". Without an owner, snd_part decides between the two patterns, and any value but 1
// means "a.pat".
std::string owner_of(const ControlValues& controls, const json& params) {
  if (const std::string* owner = text_param(params, "owner")) {
    if (*owner != "route") return *owner;
    const double route = control_held(controls, "snd_route", 0.0, 1e9, 0.0) + 1.0;
    return "mod." + std::to_string(static_cast<int>(std::min(route, 64.0)));
  }
  return control_held(controls, "snd_part", -1e9, 1e9, 0.0) == 1.0 ? "b.pat" : "a.pat";
}

std::int64_t sound_seed(const Entries& entries) {
  return whole_number(entry(entries, "seed")).value_or(helvix::kInitSeed);
}

// A counter that was never stored starts at 0, so the first press sends 0 and hands back 1.
std::int64_t counter_value(const Entries& entries, std::string_view key) {
  return whole_number(entry(entries, key)).value_or(0);
}

// The default cell of a lane.
json lane_default(std::size_t lane) {
  // Whole-number lanes give integers here and the others floating numbers, in step with
  // kWholeLane. A pitch cell is a pair, so code that touches lane 2 must keep the array form.
  switch (lane) {
    case 0: return 1;
    case 1: return 1.0;
    case 2: return json::array({0.0, 0.0});
    case 3: return 0;
    case 4: return 0;
    case 5: return 0.5;
    case 6: return 1;
    default: return 0.0;
  }
}

// A cell value in the lane's written form.
json cell_value(std::size_t lane, double v) {
  // The cast matters as much as the rounding: a rounded double would still be stored as a floating
  // number, which whole_number refuses.
  if (kWholeLane[lane]) return static_cast<std::int64_t>(round_half_away(v));
  return v;
}

// Each press moves the gate along 1, 3, 2, 0 and back to 1. A cell that is no whole number is
// treated like the default 1 and becomes 3; a whole number outside 0..3 becomes 0.
json gate_cycle(const json& old) {
  const auto n = whole_number(&old);
  if (!n) return 3;
  switch (*n) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 0;
    case 3: return 2;
    default: return 0;
  }
}

// The lane, the Pattern slot and its stored object of a Pattern command.
struct StepTarget {
  std::size_t lane = 0;
  // Counts from 1, as the controls and the sent command do; only the read of the stored slots
  // counts from 0.
  std::int64_t slot = 1;
  // A copy of the stored slot, or a null json when there is none, which member() reads as having
  // no members.
  json object;
};

// A lane named in the params must be one of kLaneNames, or the command fails; with no name given,
// the snd_lane control chooses and falls back to lane 0.
std::variant<StepTarget, DocFailed> step_target(const Entries& entries, const ControlValues& controls,
                                                const std::string& owner, const json& params) {
  StepTarget t;
  if (const std::string* lane = text_param(params, "lane")) {
    const auto it = std::find(kLaneNames.begin(), kLaneNames.end(), *lane);
    if (it == kLaneNames.end()) return DocFailed{"no lane " + *lane};
    t.lane = static_cast<std::size_t>(it - kLaneNames.begin());
  } else {
    t.lane = static_cast<std::size_t>(control_held(controls, "snd_lane", 0.0, 7.0, 0.0));
  }
  // Only the owner's first letter is looked at, so every owner not starting with "b", "mod.3"
  // included, takes its slot from a_pat_slot.
  t.slot = static_cast<std::int64_t>(
      control_held(controls, owner.starts_with("b") ? "b_pat_slot" : "a_pat_slot", 1.0, 8.0, 1.0));
  t.object = step_slot_read(entries, owner, static_cast<std::size_t>(t.slot - 1));
  return t;
}

// The edit command stores Pattern lanes and curves under the Sound's own member names ("steps",
// "curves"); a singular name would be refused by it.
json step_command(const std::string& owner, const StepTarget& t, json cells) {
  return json{{"member", "steps"}, {"owner", owner}, {"lane", kLaneNames[t.lane]}, {"slot", t.slot}, {"value", std::move(cells)}};
}

// Changes one cell, chosen by x along the lane's length and set from y, but sends the lane's full
// row of cells.
DocCommand doc_step(const Entries& entries, const ControlValues& controls, const std::string& owner, const json& params) {
  auto target = step_target(entries, controls, owner, params);
  if (auto* failed = std::get_if<DocFailed>(&target)) return *failed;
  const StepTarget& t = std::get<StepTarget>(target);
  const std::string_view lane_name = kLaneNames[t.lane];
  // A missing or negative length leaves 16, a stored 0 counts as 1 and 40 as 32. The cap must not
  // exceed kPatternSteps, because the step found from it indexes a row of that many cells.
  std::int64_t length = 16;
  if (const json* len = member(t.object, "len")) {
    if (const auto n = whole_number(member(*len, lane_name)); n && *n >= 0) length = std::clamp<std::int64_t>(*n, 1, 32);
  }
  // Stopping short of 1 keeps the right edge on the last step: with 16 steps, x = 0.5 gives step 8
  // and x = 1 gives floor(15.9984) = 15.
  const double x = std::clamp(number_param(params, "x"), 0.0, 0.9999);
  const auto step = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(x * static_cast<double>(length))), length - 1);
  // Defaults go in first and stored cells over them, so a short stored lane is filled up and cells
  // beyond kPatternSteps are dropped.
  json cells = json::array();
  for (std::size_t i = 0; i < helvix::kPatternSteps; ++i) cells.push_back(lane_default(t.lane));
  if (const json* stored = member(t.object, lane_name); stored != nullptr && stored->is_array()) {
    const std::size_t n = std::min(stored->size(), helvix::kPatternSteps);
    for (std::size_t i = 0; i < n; ++i) cells[i] = (*stored)[i];
  }
  const double y = finite_unit(number_param(params, "y"));
  json& cell = cells[static_cast<std::size_t>(step)];
  if (t.lane == 0) {
    // The gate ignores y: where in the cell the press lands makes no difference.
    cell = gate_cycle(cell);
  } else if (t.lane == 2) {
    // Only the first number of the pair is edited; the second is carried over, or 0 when the old
    // cell has none. A y of 0.75 gives 24 * 0.75 - 12 = 6.
    double second = 0.0;
    if (cell.is_array() && cell.size() >= 2 && cell[1].is_number()) second = cell[1].get<double>();
    // The semitone, rounded, as a floating number: the Pattern reads any number there.
    cell = json::array({round_half_away(24.0 * y - 12.0), second});
  } else {
    // Maps y straight onto the lane's range: 0.5 on "vel" gives 63.5, which cell_value then writes
    // as 64, while on "octave" it gives 0.
    const double v = kLo[t.lane] + y * (kHi[t.lane] - kLo[t.lane]);
    cell = cell_value(t.lane, v);
  }
  return DocTranslated{"sound.set", step_command(owner, t, std::move(cells)), std::nullopt};
}

DocCommand doc_rand(const Entries& entries, const json& params) {
  const std::string* amount = text_param(params, "amount");
  const std::string* scope = text_param(params, "scope");
  const std::int64_t presses = counter_value(entries, "presses");
  // The command reads its press count as "press" (the Sound's counter is named "presses"): sent
  // under the counter's name it would read 0, and every press would draw the same values.
  json p{{"scope", scope ? *scope : "sound"}, {"amount", amount ? *amount : "vary"}, {"seed", sound_seed(entries)},
         {"press", presses}};
  // The press sent is the count before this one, and the raised count travels back with the
  // command, so the next press sends a different number with the same seed.
  return DocTranslated{"rand.apply", std::move(p), std::pair{std::string("presses"), presses + 1}};
}

// Toggles a group as a whole: it unlocks only when every prefix of the group is locked, so a
// partly locked group becomes fully locked on the first press.
DocCommand doc_lock(const SoundView& view, const json& params) {
  const double g = std::clamp(round_half_away(number_param(params, "group")), 0.0, 8.0);
  const auto group = static_cast<std::size_t>(g);
  const helvix::LockSet locks = helvix::sound_locks(view);
  bool locked = true;
  for (const std::string& prefix : helvix::lock_group_prefixes(group)) {
    // Routes have a flag of their own; any other name counts as locked whether it is listed among
    // the prefixes or among the single keys.
    const bool on = prefix == "routes"
                        ? locks.routes
                        : std::find(locks.prefixes.begin(), locks.prefixes.end(), prefix) != locks.prefixes.end() ||
                              std::find(locks.keys.begin(), locks.keys.end(), prefix) != locks.keys.end();
    locked = locked && on;
  }
  return DocTranslated{"lock.set", helvix::lock_group_params(group, !locked), std::nullopt};
}

// Edits one point of the owner's curve and sends the complete curve. Owners containing ".hm" hold
// a list of levels under "a"; the others hold points under "pts".
DocCommand doc_curve(const Entries& entries, const std::string& owner, const json& params) {
  const double x = std::min(finite_unit(number_param(params, "x")), 0.99);
  double y = finite_unit(number_param(params, "y"));
  const json* curves = entry(entries, "curves");
  const json* current = curves != nullptr ? member(*curves, owner) : nullptr;
  if (owner.find(".hm") != std::string::npos) {
    json list = json::array();
    // A stored list is filled up with 0 to at least 16 values and a missing one starts as sixteen
    // 1.0, so the index written below is always there.
    const json* a = current != nullptr ? member(*current, "a") : nullptr;
    if (a != nullptr && a->is_array()) {
      for (const json& v : *a)
        if (v.is_number()) list.push_back(v);
      while (list.size() < 16) list.push_back(0);
    } else {
      for (int i = 0; i < 16; ++i) list.push_back(1.0);
    }
    // x is at most 0.99 here, so the highest index is floor(15.84) = 15.
    list[static_cast<std::size_t>(std::min(std::floor(x * 16.0), 15.0))] = y;
    return DocTranslated{"sound.set", json{{"member", "curves"}, {"owner", owner}, {"value", json{{"a", std::move(list)}}}},
                         std::nullopt};
  }
  const bool lfo = owner.starts_with("lfo.");
  // Curves of "lfo." owners run from -1 to 1, so the height is stretched: 0.25 becomes -0.5 and
  // 0.5 becomes 0.
  if (lfo) y = 2.0 * y - 1.0;
  struct Point {
    double x, y, c;
  };
  std::vector<Point> points;
  const json* pts = current != nullptr ? member(*current, "pts") : nullptr;
  if (pts != nullptr && pts->is_array()) {
    for (const json& p : *pts) {
      // A malformed point is left out on its own; the rest of the curve survives the edit.
      if (!p.is_array() || p.size() < 2 || p.size() > 3) continue;
      if (!std::all_of(p.begin(), p.end(), [](const json& v) { return v.is_number(); })) continue;
      points.push_back({p[0].get<double>(), p[1].get<double>(), p.size() == 3 ? p[2].get<double>() : 0.0});
    }
  } else if (lfo) {
    // The edit needs a curve to start from: without stored points an "lfo." owner gets a rise, a
    // fall and a return to 0, the others a rise from 0 to 1. Both end at 0.99, the largest x an
    // edit can give.
    points = {{0, 0, 0}, {0.25, 1, 0}, {0.75, -1, 0}, {0.99, 0, 0}};
  } else {
    points = {{0, 0, 0}, {0.99, 1, 0}};
  }
  // A press close to a point moves that point's height and keeps its x and third number. With a
  // point at 0.25, x = 0.28 changes it, while x = 0.30 adds a new one. The first match in stored
  // order is taken.
  const auto near = std::find_if(points.begin(), points.end(), [&](const Point& p) { return std::fabs(p.x - x) < 0.04; });
  if (near != points.end()) {
    near->y = y;
  } else {
    points.push_back({x, y, 0});
  }
  // A new point was appended at the end, so the list has to be put back in order of x; points
  // sharing an x keep their order.
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
  json out = json::array();
  for (const Point& p : points) out.push_back(json::array({p.x, p.y, p.c}));
  return DocTranslated{"sound.set", json{{"member", "curves"}, {"owner", owner}, {"value", json{{"pts", std::move(out)}}}},
                       std::nullopt};
}

// Toggles one note of the scale, 0 to 11: {0, 4, 7} with note 4 becomes {0, 7}, and with note 2
// becomes {0, 2, 4, 7}. A missing scale starts as {0}.
DocCommand doc_scale(const Entries& entries, const json& params) {
  const auto note = static_cast<std::int64_t>(std::clamp(round_half_away(number_param(params, "note")), 0.0, 11.0));
  std::vector<std::int64_t> notes;
  const json* scale = entry(entries, "scale");
  if (scale != nullptr && scale->is_array()) {
    for (const json& v : *scale)
      if (auto n = whole_number(&v)) notes.push_back(*n);
  } else {
    notes.push_back(0);
  }
  const auto it = std::find(notes.begin(), notes.end(), note);
  if (it == notes.end()) {
    // The last remaining note is never taken out, so toggling 0 in {0} sends the scale unchanged.
    notes.push_back(note);
  } else if (notes.size() > 1) {
    notes.erase(it);
  }
  std::sort(notes.begin(), notes.end());
  return DocTranslated{"sound.set", json{{"member", "scale"}, {"value", notes}}, std::nullopt};
}

DocCommand doc_corner(const SoundView& view, const json& params) {
  const auto c = static_cast<std::size_t>(std::clamp(round_half_away(number_param(params, "corner")), 0.0, 3.0));
  const std::uint8_t current = helvix::xy_corners(view)[c];
  // 0 is always the first choice, ahead of the stored variations, so the list is never empty and
  // the steps below can index it.
  std::vector<std::uint8_t> list{0};
  if (const json* vars = entry(view.ext, "variations"); vars != nullptr && vars->is_array()) {
    const auto numbers = variation_numbers(*vars);
    list.insert(list.end(), numbers.begin(), numbers.end());
  }
  const auto it = std::find(list.begin(), list.end(), current);
  // Moves on to the next number and wraps at the end: with variations 1 and 3, presses go 0, 1, 3,
  // 0. A current number no longer listed goes to the first variation, or to 0 when there are none,
  // since 1 % 1 is 0.
  const std::uint8_t next =
      it == list.end() ? list[1 % list.size()] : (it + 1 == list.end() ? list.front() : *(it + 1));
  return DocTranslated{"var.store", json{{"n", next}, {"op", "corner"}, {"corner", c}}, std::nullopt};
}

DocCommand doc_dice_xy(const Entries& entries) {
  // Counted apart from "presses" and "lane_dice", so one kind of draw does not shift the numbers
  // of another.
  const std::int64_t dice = counter_value(entries, "dice");
  return DocTranslated{"xy.dice", json{{"seed", sound_seed(entries)}, {"press", dice}},
                       std::pair{std::string("dice"), dice + 1}};
}

// Replaces all cells of one lane with drawn values. The draw depends only on the lane, the owner's
// first letter, the press count, the Sound's seed and the amount, so the same state gives the same
// cells again.
DocCommand doc_dice_lane(const Entries& entries, const ControlValues& controls, const std::string& owner,
                         const json& params) {
  auto target = step_target(entries, controls, owner, params);
  if (auto* failed = std::get_if<DocFailed>(&target)) return *failed;
  const StepTarget& t = std::get<StepTarget>(target);
  // The amount is stored per lane within the slot; without a number there, 0.5 applies.
  float amount = 0.5f;
  if (const json* dice = member(t.object, "dice")) {
    if (const json* a = member(*dice, kLaneNames[t.lane]); a != nullptr && a->is_number()) amount = a->get<float>();
  }
  const std::int64_t presses = counter_value(entries, "lane_dice");
  // Lanes of owners starting with "b" take 8 to 15 and all others 0 to 7, so the same lane draws
  // differently for the two patterns.
  const auto k = static_cast<std::uint32_t>(t.lane + (owner.starts_with("b") ? 8u : 0u));
  // Unsigned arithmetic wraps by definition, so large press counts are fine. At press 0 the
  // right-hand term is 0 and the lane number alone sets the value.
  const std::uint32_t h = ((k + 1u) * 0x9E3779B1u) ^ std::rotl(static_cast<std::uint32_t>(presses) * 0x85EBCA6Bu, 13);
  // The mixed value fills the upper half and the Sound's seed the lower. The mask is needed for
  // negative seeds: -1 widens to all ones and would wipe out the upper half.
  const std::uint64_t seed =
      (std::uint64_t{h} << 32) | (static_cast<std::uint64_t>(sound_seed(entries)) & 0xFFFFFFFFu);
  const auto values = helvix::pattern_dice(static_cast<std::uint8_t>(t.lane), seed, 0, amount);
  json cells = json::array();
  for (const float v : values) {
    // Pitch cells must be pairs; a draw sets the second number to 0, unlike doc_step, which keeps
    // it.
    if (t.lane == 2) {
      cells.push_back(json::array({static_cast<double>(v), 0}));
    } else {
      cells.push_back(cell_value(t.lane, static_cast<double>(v)));
    }
  }
  return DocTranslated{"sound.set", step_command(owner, t, std::move(cells)),
                       std::pair{std::string("lane_dice"), presses + 1}};
}

}  // namespace

// Points into params itself, so it must not outlive them. An empty string still counts as given.
const std::string* text_param(const json& params, std::string_view key) {
  const json* v = member(params, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The slot counts from 0 here. A gap anywhere on the way down, or a slot past the end, gives a
// null json, which callers read as an empty Pattern.
json step_slot_read(const Entries& entries, std::string_view owner, std::size_t slot) {
  const json* steps = entry(entries, "steps");
  const json* pattern = steps != nullptr ? member(*steps, owner) : nullptr;
  const json* slots = pattern != nullptr ? member(*pattern, "slots") : nullptr;
  if (slots == nullptr || !slots->is_array() || slot >= slots->size()) return nullptr;
  return (*slots)[slot];
}

// Keeps the stored order, which is the order doc_corner steps through; entries without a whole "n"
// are skipped.
std::vector<std::uint8_t> variation_numbers(const json& variations) {
  std::vector<std::uint8_t> out;
  if (!variations.is_array()) return out;
  for (const json& v : variations)
    if (auto n = whole_number(member(v, "n"))) out.push_back(static_cast<std::uint8_t>(*n));
  return out;
}

DocCommand doc_command_translate(const SoundView& view, const ControlValues& controls, std::string_view name,
                                 const json& params) {
  // Tested first, so commands without the prefix cost no owner lookup. A "doc." name that matches
  // nothing below passes through as well.
  if (!name.starts_with("doc.")) return DocPassThrough{};
  const std::string owner = owner_of(controls, params);
  const Entries& entries = view.ext;
  if (name == "doc.step") return doc_step(entries, controls, owner, params);
  if (name == "doc.rand") return doc_rand(entries, params);
  if (name == "doc.lock") return doc_lock(view, params);
  if (name == "doc.curve") return doc_curve(entries, owner, params);
  if (name == "doc.scale") return doc_scale(entries, params);
  if (name == "doc.corner") return doc_corner(view, params);
  if (name == "doc.dice_xy") return doc_dice_xy(entries);
  if (name == "doc.dice_lane") return doc_dice_lane(entries, controls, owner, params);
  return DocPassThrough{};
}

}  // namespace vesk::engine::vesk58
