// rand.apply and the randomiser behind it: fresh values for the controls, route depths and Pattern
// steps of a scope, reproducible draw for draw from a seed and a press counter.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "helvix/cmd/randomise.h"
#include "helvix/dsp/series_math.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/journal_words.h"
#include "helvix/sound/sound_locks.h"
#include "helvix/sound/sound_reader.h"
#include "helvix/sound/sound_sections.h"
#include "helvix/sound/state_rows.h"

namespace vesk::helvix::cmd {

namespace {

// Choice has its own rule in sound_randomise; Number and RouteDepth both go through
// randomise_number.
enum class CandidateKind : std::uint8_t { Number, Choice, RouteDepth };

// The row is a 16-bit index into the parameter table, so the table must stay within 65536 rows for
// the cast in rand_candidates to hold.
struct Candidate {
  std::uint16_t row;
  CandidateKind kind;
};

std::string_view first_piece(std::string_view key) { return key.substr(0, key.find('.')); }

std::string_view last_piece(std::string_view key) {
  const std::size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// Compares whole pieces between dots, not substrings: "x.res.y" contains the piece "res", while
// "x.reso" does not.
bool any_piece(std::string_view key, std::initializer_list<std::string_view> words) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    const std::string_view piece = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (std::find(words.begin(), words.end(), piece) != words.end()) return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

bool in_scope(const Section& section, const RandScope& scope) {
  const auto kind = static_cast<std::uint8_t>(section.kind);
  switch (scope.kind) {
    case RandScope::Kind::Sound: return true;
    // The number test relies on the order of SectionKind: moving or inserting kinds changes what a
    // Layer scope covers.
    case RandScope::Kind::Layer: return section.layer == scope.layer && kind <= 8;
    case RandScope::Kind::Section: return section.id == scope.section;
    case RandScope::Kind::Effects: return section.kind == SectionKind::Unit;
    case RandScope::Kind::Pattern: return section.kind == SectionKind::Pattern && section.layer == scope.layer;
    case RandScope::Kind::Macros: return section.kind == SectionKind::Macros;
  }
  return false;
}

// The routes of a record keyed by slot, as one list.
json routes_by_slot_list(const SoundRecord& body) {
  json out = json::array();
  if (const json* routes = sound_member(body, "routes")) {
    for (auto& [slot, route] : routes_by_slot(*routes)) out.push_back(route);
  }
  return out;
}

// Works in two passes. The first walks the parameter table and keeps the controls that pass every
// filter; the second adds the depths of routes whose destination passed the first. The result is
// in table order, which decides which draws each candidate gets.
std::vector<Candidate> rand_candidates(const SoundRecord& body, const std::vector<double>& values, const RandRequest& request,
                                       const LockSet& locks) {
  static constexpr std::string_view kSkippedFirst[] = {"qc", "xy", "ui", "zone", "vox", "tun", "key"};
  static constexpr std::string_view kSkippedKeys[] = {"out.quality", "out.bounce", "out.vol"};
  static constexpr std::string_view kSkippedLast[] = {"glimit", "voices", "limit", "modes", "uni"};
  const HelvixParamTable& table = helvix_param_table();
  const json routes = routes_by_slot_list(body);
  const SoundUsage usage = sound_usage(values, routes);
  const auto never = [&](std::string_view key) { return std::find(locks.never.begin(), locks.never.end(), key) != locks.never.end(); };
  std::vector<Candidate> out;
  // Marks the rows that passed the filters, including choices that a small amount leaves out
  // below, so the route pass can ask whether a destination is in play.
  std::vector<bool> scoped(table.count(), false);
  for (std::size_t i = 0; i < table.count(); ++i) {
    const HelvixParamRow& row = table.row(i);
    const std::string_view key = row.key;
    if ((row.flags & (ParamFlag::STRUCTURAL | ParamFlag::SETUP | ParamFlag::PROJECT)) != 0 || row.kind == HelvixParamKind::Toggle) continue;
    if (one_of(first_piece(key), kSkippedFirst)) continue;
    if (one_of(key, kSkippedKeys) || ends_with(key, ".lay.voice")) continue;
    const KeySection split = split_section_key(key);
    if (split.kind != KeySectionKind::Sound && split.rest.rfind("zone.", 0) == 0) continue;
    if (one_of(last_piece(key), kSkippedLast)) continue;
    // Route depths are left to the second pass, which ties them to their destination; taking them
    // here as well could list one twice.
    if (route_depth_slot(key)) continue;
    if (locks_keep(locks, key) || never(key)) continue;
    const Section* section = find_key_section(key);
    if (section == nullptr || never_randomised(section->kind)) continue;
    if (!in_scope(*section, request.scope)) continue;
    // The Macros scope skips the in-use test, so macros can be randomised even when the usage does
    // not count their section as used.
    if (request.scope.kind != RandScope::Kind::Macros && !section_in_use(usage, *section)) continue;
    if (!key_engine_live(usage, key)) continue;
    // The active slot must stay put in this scope, because randomise_pattern_steps reads it from
    // the values after the controls have moved and would otherwise edit a different slot.
    if (request.scope.kind == RandScope::Kind::Pattern && ends_with(key, ".pat.slot")) continue;
    scoped[i] = true;
    const auto index = static_cast<std::uint16_t>(i);
    if (row.kind == HelvixParamKind::Number) {
      out.push_back({index, CandidateKind::Number});
    } else if (request.amount.index >= 2 && row.choices.size() >= 2) {
      out.push_back({index, CandidateKind::Choice});
    }
  }
  // Only the Sound and Layer scopes move route depths, and a lock on routes turns the whole pass
  // off.
  const bool route_scope = request.scope.kind == RandScope::Kind::Sound || request.scope.kind == RandScope::Kind::Layer;
  if (route_scope && !locks.routes) {
    for (const json& route : routes) {
      const json* dst = member(route, "dst");
      if (dst == nullptr || !dst->is_string()) continue;
      const std::string key = depth_key(route_slot_of(route));
      const ParamIndex depth = sound_static_index_lookup(key);
      if (!depth || locks_keep(locks, key) || never(key)) continue;
      const ParamIndex target = sound_static_index_lookup(dst->get_ref<const std::string&>());
      // A depth follows its destination: if the target control is locked, out of scope or unused,
      // the route's depth stays as well.
      if (!target || !scoped[target.index]) continue;
      out.push_back({depth.index, CandidateKind::RouteDepth});
    }
  }
  // Draws are handed out in this order, so sorting by row makes the outcome independent of the
  // order in which routes are stored.
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.row < b.row; });
  return out;
}

// Returns 8, one for each entry of kLanes, when the steps may change, else 0. Both the Pattern and
// its layer must be on, and no locked prefix may cover the owner, whether it is "a.pat" itself or
// something shorter above it.
std::size_t pattern_steps_on(const std::vector<double>& values, char layer, const std::vector<std::string>& prefixes) {
  const std::string owner = fmt::format("{}.pat", layer);
  for (const std::string& key : {owner + ".on", fmt::format("{}.lay.on", layer)}) {
    const ParamIndex found = sound_static_index_lookup(key);
    if (!found || values[found.index] < 0.5) return 0;
  }
  for (const std::string& p : prefixes) {
    if (p == owner || (p.size() < owner.size() && key_has_prefix(owner, p))) return 0;
  }
  return 8;
}

}  // namespace

// Picks the first rule that fits. The decibel and gain rules shift the value by a random number of
// decibels taken from u2; the hot and plain rules pull it towards a random target taken from u.
// Only Number rows can reach the first two rules or the final rounding.
double randomise_number(const HelvixParamRow& row, double v, double d, double u, double u2) {
  const std::string_view key = row.key;
  const std::string_view last = last_piece(key);
  const auto unit = static_cast<int>(row.unit);
  const bool number = row.kind == HelvixParamKind::Number;
  double next = 0.0;
  if (number && (row.taper == TaperKind::Decibel ||
                 ((unit == 5 || unit == 6) &&
                  (last == "gain" || last == "level" || last == "makeup" || last == "output" || last == "lvl" || last == "vol" || last == "ret")))) {
    // A level at the very bottom counts as off and stays there, so randomising does not open it.
    if (v <= -143.999) return v;
    // The floor is -60, or the value itself if that is lower, but not below the row's minimum. A
    // value of -80 may therefore rise yet not sink further, and is not jerked up to -60. The upper
    // bound is kept at or above lo because std::clamp needs that.
    const double lo = std::max(std::min(v, -60.0), row.min);
    // With depth 0.3 the shift lies within 1.8 dB either way: from -6 with u2 = 0.75 it is 6 * 0.3
    // * 0.5 = 0.9, giving -5.1.
    next = std::clamp(v + 6.0 * d * (2.0 * u2 - 1.0), lo, std::max(lo, row.max));
  } else if (number && row.unit == ParamUnit::Percent && (last == "lvl" || last == "level" || last == "sublvl")) {
    if (v <= 1e-9) return v;
    // The same decibel shift applied to a linear gain: 6.0206 dB is a doubling, so dividing by it
    // gives the power of two to multiply by. Zero would stay zero anyway, and the test above
    // returns it early.
    next = std::clamp(v * helvix_exp2_clamped(6.0 * d * (2.0 * u2 - 1.0) / 6.020599913279624), row.min, row.max);
  } else if (any_piece(key, {"feedback", "drive", "fb", "drv", "res"}) && last != "tone") {
    if (row.min < 0.0) {
      // For a row with negative values the limit is 0.75 of the larger magnitude on both sides, so
      // -1..1 becomes -0.75..0.75. The target is drawn between the normalised limits, and the
      // clamp brings in a start value that lay outside them.
      const double m = std::max(std::fabs(row.min), std::fabs(row.max));
      const double lo = -0.75 * m;
      const double hi = 0.75 * m;
      const double nlo = param_row_normalize(row, lo);
      const double nhi = param_row_normalize(row, hi);
      const double nv = param_row_normalize(row, v);
      const double t = nlo + (nhi - nlo) * u;
      next = std::clamp(param_row_denormalize(row, nv + d * (t - nv)), lo, hi);
    } else {
      const double nv = param_row_normalize(row, v);
      // The cap applies after the move, so a high start also comes down: 0.9 with depth 0.3 and u
      // = 0.8 gives 0.9 + 0.3 * (0.6 - 0.9) = 0.81, then 0.75.
      next = param_row_denormalize(row, std::min(nv + d * (0.75 * u - nv), 0.75));
    }
  } else {
    const double nv = param_row_normalize(row, v);
    // Moves a share d of the way to u on the normalised scale: 0.2 with depth 0.3 and u = 0.8
    // becomes 0.38. Depth 1 lands on u whatever the start was.
    next = param_row_denormalize(row, nv + d * (u - nv));
  }
  // Rounding comes before the final clamp, so a value rounded past a limit is still brought back
  // to a legal one.
  if (number && (row.style == ParamStyle::Stepped || row.unit == ParamUnit::Count)) next = std::round(next);
  return param_row_clamp(row, next);
}

// Builds a legal value for each row, collects the candidates, then spends the stream on them in
// order and, for the Pattern scope, on the steps. The Sound is only read; the caller gets a list
// of changes.
CommandResult<RandResult> sound_randomise(const SoundRecord& body, const RandRequest& request) {
  const HelvixParamTable& table = helvix_param_table();
  std::vector<double> values(table.count());
  for (std::size_t i = 0; i < table.count(); ++i) {
    const HelvixParamRow& row = table.row(i);
    const auto it = body.params.find(row.key);
    // A stored value that is not finite is treated as missing, so NaN or infinity cannot enter the
    // arithmetic.
    const double v = it != body.params.end() && std::isfinite(it->second) ? it->second : row.default_value;
    values[i] = param_row_clamp(row, v);
  }
  const LockSet locks = sound_locks(body);
  const std::vector<Candidate> candidates = rand_candidates(body, values, request, locks);
  const std::size_t steps =
      request.scope.kind == RandScope::Kind::Pattern ? pattern_steps_on(values, request.scope.layer, locks.prefixes) : 0;
  // A Pattern whose controls are all locked one by one can still go on here, because its steps
  // count separately.
  if (candidates.empty() && steps == 0) {
    return CommandError::not_found(fmt::format(
        "Nothing to randomise in {}: every control there is locked, off or never randomised", scope_label(request.scope)));
  }
  RandResult result;
  RandStream stream = RandStream::randomiser(request.seed, request.press);
  const double d = request.amount.depth;
  const double p = request.amount.chance;
  for (const Candidate& c : candidates) {
    const HelvixParamRow& row = table.row(c.row);
    const double v = values[c.row];
    // Both draws are taken before the kind is looked at, so each candidate costs exactly two and a
    // choice that stays put does not shift the values of later candidates.
    const std::uint64_t first = stream.next();
    const std::uint64_t second = stream.next();
    const double u = RandStream::unit(first);
    double next = v;
    if (c.kind == CandidateKind::Choice) {
      const std::size_t n = row.choices.size();
      if (u < p && n >= 2) {
        const double c_now = std::max(std::round(v), 0.0);
        // Draws among the n - 1 other choices and steps over the current one. With n = 4 and
        // choice 2 active, j = 0, 1, 2 gives 0, 1, 3, so a change cannot land on the same choice.
        const double j = static_cast<double>(RandStream::upper(second) % (n - 1));
        next = j < c_now ? j : j + 1.0;
      }
    } else {
      next = randomise_number(row, v, d, u, RandStream::unit(second));
    }
    if (next == v) continue;
    // Written back because the step randomiser receives this array and must see the new values.
    values[c.row] = next;
    result.params.push_back({row.key, v, next});
  }
  // The same stream carries on after the controls, so the steps depend on how many candidates came
  // before them.
  if (steps == 8) result.lanes = randomise_pattern_steps(body, request.scope.layer, values, d, p, stream);
  result.candidates = candidates.size() + steps;
  return result;
}

namespace {

// The range and scale of one step lane: whole lanes are rounded, and log lanes move by ratio
// instead of by difference.
struct LaneSpec {
  std::string_view name;
  bool whole;
  double lo;
  double hi;
  bool log;
};

// The order is part of the result: lanes draw from one stream in turn, so reordering them gives
// other steps for the same seed and press.
constexpr LaneSpec kLanes[] = {{"gate", true, 0, 3, false},      {"chance", false, 0, 1, false},
                               {"pitch", true, -12, 12, false},  {"octave", true, -2, 2, false},
                               {"vel", true, 1, 127, false},     {"dur", false, 0.05, 4, true},
                               {"ratchet", true, 1, 4, false},   {"mod", false, -1, 1, false}};

json lane_default(std::string_view lane) {
  if (lane == "gate" || lane == "ratchet") return std::uint64_t{1};
  if (lane == "chance") return 1.0;
  if (lane == "pitch") return json::array({std::uint64_t{0}, std::uint64_t{0}});
  if (lane == "dur") return 0.5;
  if (lane == "mod") return 0.0;
  // Covers octave and vel; new_step leaves a vel of 0 alone.
  return std::uint64_t{0};
}

json whole_json(double v) {
  // Keeps non-negative numbers unsigned, the type lane_default uses too. A rounded -0.0 is not
  // below zero and so becomes plain 0.
  return v < 0.0 ? json(static_cast<std::int64_t>(v)) : json(static_cast<std::uint64_t>(v));
}

// Normalises to 0..1, moves a share d towards u and maps back. Pitch 0 on -12..12 is 0.5; with d =
// 0.6 and u = 0.9 it becomes 0.74, which maps to 5.76 and rounds to 6.
double move_step(const LaneSpec& lane, double x, double d, double u) {
  double n = 0.0;
  if (lane.log) {
    // Raising x to at least lo keeps the logarithm's argument at 1 or more, so a stored 0 or
    // negative length is harmless.
    n = log2_series(std::max(x, lane.lo) / lane.lo) / log2_series(lane.hi / lane.lo);
  } else {
    n = (x - lane.lo) / (lane.hi - lane.lo);
  }
  n = std::clamp(n, 0.0, 1.0);
  const double moved = n + d * (u - n);
  double back = lane.log ? lane.lo * helvix_exp2_clamped(moved * log2_series(lane.hi / lane.lo)) : lane.lo + (lane.hi - lane.lo) * moved;
  back = std::clamp(back, lane.lo, lane.hi);
  return lane.whole ? std::round(back) : back;
}

// The lane's entry of a per-lane object ("len": {"gate": 16}) or the shared value ("len": 16).
const json* lane_setting(const json& slot, const char* key, std::string_view lane) {
  const json* v = member(slot, key);
  if (v != nullptr && v->is_object()) return member(*v, lane);
  return v;
}

// Computes one step's new value from its old one. Gate, vel and pitch have their own rules; the
// other lanes go straight through move_step. An old value that is not a number is read as 0,
// except for gate, where anything but an integer is read as 1.
json new_step(const LaneSpec& lane, const json& old, double d, double p, double u, std::uint64_t second) {
  const double x = old.is_number() ? old.get<double>() : 0.0;
  if (lane.name == "gate") {
    std::int64_t g = 1;
    if (old.is_number_unsigned()) {
      const auto raw = old.get<std::uint64_t>();
      // An unsigned value too large for a signed one falls back to 1 instead of wrapping to a
      // negative number.
      g = raw > static_cast<std::uint64_t>(INT64_MAX) ? 1 : static_cast<std::int64_t>(raw);
    } else if (old.is_number_integer()) {
      g = std::max<std::int64_t>(old.get<std::int64_t>(), 0);
    }
    if (u < p) {
      const auto j = static_cast<std::int64_t>(RandStream::upper(second) % 3);
      // Picks one of the other gate values: from 1, j = 0, 1, 2 gives 0, 2, 3. Without a change,
      // the line below still caps the old gate at 3.
      return whole_json(static_cast<double>(j < g ? j : j + 1));
    }
    return whole_json(static_cast<double>(std::min<std::int64_t>(g, 3)));
  }
  // A velocity under 1 stays 0 and is not lifted into 1..127.
  if (lane.name == "vel") return x >= 1.0 ? whole_json(move_step(lane, x, d, u)) : json(std::uint64_t{0});
  if (lane.name == "pitch") {
    const json* first = old.is_array() && !old.empty() ? &old[0] : nullptr;
    const double pitch = first != nullptr && first->is_number() ? first->get<double>() : 0.0;
    // Only the first element of a pitch pair moves; the second is carried over, or set to 0 if
    // absent. The result has exactly two elements whatever was stored.
    const json second_element = old.is_array() && old.size() >= 2 ? old[1] : json(std::uint64_t{0});
    return json::array({whole_json(move_step(lane, pitch, d, u)), second_element});
  }
  const double moved = move_step(lane, x, d, u);
  return lane.whole ? whole_json(moved) : json(moved);
}

}  // namespace

// Rewrites the eight lanes of one slot in memory and returns those in which a step differs. The
// stream is taken by reference and left advanced.
std::vector<StepLaneChange> randomise_pattern_steps(const SoundRecord& body, char layer, const std::vector<double>& values,
                                                    double depth, double chance, RandStream& stream) {
  const std::string owner = fmt::format("{}.pat", layer);
  int slot = 1;
  if (const ParamIndex found = sound_static_index_lookup(owner + ".slot")) {
    slot = static_cast<int>(std::clamp(std::round(values[found.index]), 1.0, 8.0));
  }
  // Stays null when the slot is not stored as an object; the lanes then start from their defaults
  // with length 16 and no locked steps.
  const json* pattern = nullptr;
  if (const json* steps = sound_member(body, "steps")) {
    const json* entry = member(*steps, owner);
    const json* slots = entry != nullptr ? member(*entry, "slots") : nullptr;
    if (slots != nullptr && slots->is_array() && slots->size() >= static_cast<std::size_t>(slot) &&
        (*slots)[static_cast<std::size_t>(slot - 1)].is_object())
      pattern = &(*slots)[static_cast<std::size_t>(slot - 1)];
  }
  std::vector<StepLaneChange> changes;
  for (const LaneSpec& lane : kLanes) {
    const json* stored = pattern != nullptr ? member(*pattern, lane.name) : nullptr;
    // Only a list of exactly 32 values counts as stored; anything else is replaced by 32 defaults
    // and later reported with no old value.
    const bool listed = stored != nullptr && stored->is_array() && stored->size() == 32;
    json list = listed ? *stored : json(json::array_t(32, lane_default(lane.name)));
    std::int64_t len = 16;
    std::vector<std::int64_t> locked;
    if (pattern != nullptr) {
      if (const json* l = lane_setting(*pattern, "len", lane.name)) {
        // Steps from len up to 31 are neither drawn for nor changed. Length 16 costs 32 draws, so
        // changing one lane's length shifts the draws of the lanes after it.
        if (const auto n = sound_whole_number(*l)) len = std::clamp<std::int64_t>(*n, 1, 32);
      }
      if (const json* lock = lane_setting(*pattern, "lock", lane.name); lock != nullptr && lock->is_array()) {
        for (const json& e : *lock) {
          if (const auto n = sound_whole_number(e)) locked.push_back(*n);
        }
      }
    }
    bool changed = false;
    for (std::int64_t i = 0; i < len; ++i) {
      // Drawn before the lock test, so locking a step leaves the other steps' results as they
      // were. Locked entries count from 0.
      const std::uint64_t first = stream.next();
      const std::uint64_t second = stream.next();
      if (std::find(locked.begin(), locked.end(), i) != locked.end()) continue;
      json& step = list[static_cast<std::size_t>(i)];
      json next = new_step(lane, step, depth, chance, RandStream::unit(first), second);
      if (!json_values_equal(next, step)) {
        step = std::move(next);
        changed = true;
      }
    }
    if (changed) {
      changes.push_back({owner, slot, std::string(lane.name), listed ? std::optional<json>(*stored) : std::nullopt, std::move(list)});
    }
  }
  return changes;
}

// Checks the request, runs the randomiser and returns a row describing the changes; the Sound
// itself is const here and is not written.
ApplyResult rand_apply_apply(const SoundRecord& body, const json& params, const ParamSource&) {
  auto scope = parse_lock_scope(params);
  if (!scope) return std::move(scope).error();
  const json* amount_v = field(params, "amount");
  const auto amount = amount_v != nullptr && amount_v->is_string() ? rand_amount(amount_v->get_ref<const std::string&>()) : std::nullopt;
  if (!amount) return invalid("amount is required (nudge, vary, explore or wild)");
  auto seed = read_u32_field(params, "seed");
  if (!seed) return std::move(seed).error();
  auto press = read_u32_field(params, "press");
  if (!press) return std::move(press).error();
  auto redraw = optional_bool(params, "redraw");
  if (!redraw) return std::move(redraw).error();
  // The seed falls back to the Sound's own and the press to 0. The row records the values actually
  // used, not just those sent.
  const RandRequest request{*scope, *amount, seed->value_or(sound_seed(body)), press->value_or(0)};
  auto result = sound_randomise(body, request);
  if (!result) return std::move(result).error();
  json changes = json::array();
  for (const RandParamChange& c : result->params) {
    const auto stored = body.params.find(c.key);
    const bool known = stored != body.params.end() && std::isfinite(stored->second);
    // "old" holds the raw stored value, or null if none was stored or it was not finite. This
    // differs from old_value, which has been defaulted and made legal, so it keeps what was really
    // in the Sound.
    changes.push_back(json{{"key", c.key}, {"old", known ? json(stored->second) : json(nullptr)}, {"new", c.new_value}});
  }
  // "moved" adds changed controls and changed lanes; a lane counts once however many of its steps
  // differ.
  ChangeRow row{{"scope", scope_name(request.scope.kind)},
                {"amount", amount_word(request.amount)},
                {"seed", request.seed},
                {"press", request.press},
                {"redraw", redraw->value_or(false)},
                {"params", std::move(changes)},
                {"moved", result->params.size() + result->lanes.size()},
                {"candidates", result->candidates}};
  if (request.scope.kind == RandScope::Kind::Layer || request.scope.kind == RandScope::Kind::Pattern)
    row["layer"] = std::string(1, request.scope.layer);
  if (request.scope.kind == RandScope::Kind::Section) row["section"] = request.scope.section;
  if (!result->lanes.empty()) {
    json steps = json::array();
    json meta = json::array();
    const json* stored_steps = sound_member(body, "steps");
    std::string last_owner;
    for (StepLaneChange& lane : result->lanes) {
      // Lanes with the same owner follow one another, so comparing with the last owner gives one
      // meta entry per owner.
      if (lane.owner != last_owner) {
        const json* entry = stored_steps != nullptr ? member(*stored_steps, lane.owner) : nullptr;
        const json* slots = entry != nullptr ? member(*entry, "slots") : nullptr;
        meta.push_back(json{{"owner", lane.owner},
                            {"slots_before", slots != nullptr && slots->is_array() ? json(slots->size()) : json(nullptr)}});
        last_owner = lane.owner;
      }
      // The old and new lists are moved out of the result here, so its lanes must not be read
      // after this loop.
      steps.push_back(json{{"owner", lane.owner},
                           {"slot", lane.slot},
                           {"lane", lane.lane},
                           {"old", lane.old ? std::move(*lane.old) : json(nullptr)},
                           {"new", std::move(lane.next)}});
    }
    row["steps"] = std::move(steps);
    row["steps_meta"] = std::move(meta);
    // Tells a Sound with no "steps" member apart from one that has it but lacks this owner, where
    // only slots_before is null.
    row["steps_absent"] = stored_steps == nullptr;
  }
  return row;
}

std::string rand_apply_describe(const ChangeRow& row, const ParamSource&) { return sound_history_text("rand.apply", row); }

}  // namespace vesk::helvix::cmd
