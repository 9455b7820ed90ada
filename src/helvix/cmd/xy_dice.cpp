// xy.dice: the XY pad's Dice replaces the unlocked XY routes by two to six fresh ones, each from a
// pad axis to a control in use, reproducibly from a seed and a press counter.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "helvix/cmd/randomise.h"
#include "helvix/params/param_table.h"
#include "helvix/sound/control_lookup.h"
#include "helvix/sound/sound_locks.h"
#include "helvix/sound/sound_sections.h"
#include "helvix/sound/state_rows.h"

namespace vesk::helvix::cmd {

namespace {

// Rolls new XY routes and returns the outcome as a state change. xy_dice_apply settles the seed
// and the press number, xy_dice edits a snapshot of the Sound, and state_delta turns that snapshot
// into the row. Inside xy_dice the old routes are cleared first, then the candidate controls are
// gathered, and only then are random numbers drawn. The same Sound, seed and press give the same
// routes because the draws come in a fixed order.
struct DiceResult {
  std::size_t replaced = 0;
  std::size_t placed = 0;
  SoundSnapshot state;
};

CommandResult<DiceResult> xy_dice(const SoundRecord& body, std::uint32_t seed, std::uint32_t press) {
  // The mode is stored as a floating value, so it is rounded before the test: 0.6 counts as 1.
  if (const auto mode = body.params.find("xy.mode"); mode != body.params.end() && std::round(mode->second) == 1.0)
    return CommandError::wrong_kind("Dice is hidden in Morph mode");
  const LockSet locks = sound_locks(body);
  if (locks.routes) return CommandError::not_found("Dice: the Routes Lock keeps all 64 routes, so Dice changes none");
  const json* routes_member = sound_member(body, "routes");
  const auto routes = routes_member != nullptr ? routes_by_slot(*routes_member) : std::map<std::uint8_t, json>{};
  std::vector<std::uint8_t> replaceable;
  for (const auto& [slot, route] : routes) {
    const json* src = member(route, "src");
    if (src == nullptr || !src->is_string() || (*src != "xy.x" && *src != "xy.y")) continue;
    const json* dst = member(route, "dst");
    // An XY route to a locked control stays in place and keeps its slot.
    if (dst != nullptr && dst->is_string() && locks_keep(locks, dst->get_ref<const std::string&>())) continue;
    replaceable.push_back(slot);
  }
  // Counts the slots that can be filled: the free ones plus those about to be cleared. With 62
  // routes, 3 of them replaceable, that is 2 + 3 = 5.
  const std::size_t usable = (routes.size() < 64 ? 64 - routes.size() : 0) + replaceable.size();
  if (usable == 0) return CommandError::limit("Dice: no slot free (all 64 routes are used and none is an XY route to replace)");

  const HelvixParamTable& table = helvix_param_table();
  std::vector<double> values(table.count());
  for (std::size_t i = 0; i < table.count(); ++i) {
    const HelvixParamRow& row = table.row(i);
    const auto it = body.params.find(row.key);
    // values lines up with the table by index. A missing or non-finite value is read as the row's
    // default.
    values[i] = param_row_clamp(row, it != body.params.end() && std::isfinite(it->second) ? it->second : row.default_value);
  }
  DiceResult result;
  result.state = sound_state_snapshot(body);
  for (const std::uint8_t slot : replaceable) {
    result.state.routes.erase(slot);
    // The depth is zeroed along with the route, because a cleared slot may not be filled again and
    // would otherwise keep its old depth.
    result.state.params[depth_key(slot)] = 0.0;
  }
  result.replaced = replaceable.size();
  json edited_routes = json::array();
  for (const auto& [slot, route] : result.state.routes) edited_routes.push_back(route);
  // Usage is taken from the routes left after the clearing, so a removed route does not count
  // towards it.
  const SoundUsage usage = sound_usage(values, edited_routes);

  static constexpr std::string_view kSkipped[] = {"mod", "mac", "out", "tun", "vox", "key", "zone", "xy", "qc"};
  std::vector<std::uint16_t> candidates;
  for (std::size_t i = 0; i < table.count(); ++i) {
    const HelvixParamRow& row = table.row(i);
    const std::string_view key = row.key;
    if (row.kind != HelvixParamKind::Number || row.style == ParamStyle::Stepped || row.unit == ParamUnit::Count) continue;
    if ((row.flags & (ParamFlag::STRUCTURAL | ParamFlag::NOT_DESTINATION | ParamFlag::SETUP | ParamFlag::PROJECT)) != 0) continue;
    const std::string_view first = key.substr(0, key.find('.'));
    if (std::find(std::begin(kSkipped), std::end(kSkipped), first) != std::end(kSkipped)) continue;
    // The size test keeps the subtraction from wrapping around on keys shorter than 10 characters.
    if (key.size() >= 10 && key.substr(key.size() - 10) == ".lay.voice") continue;
    if (locks_keep(locks, key)) continue;
    const Section* section = find_key_section(key);
    if (section == nullptr || never_randomised(section->kind)) continue;
    if (!section_in_use(usage, *section) || !key_engine_live(usage, key)) continue;
    candidates.push_back(static_cast<std::uint16_t>(i));
  }
  if (candidates.empty())
    return CommandError::not_found("Dice: no section in use can take a route (every control there is locked or never routed)");

  RandStream stream = RandStream::dice(seed, press);
  // Gives 2 to 6, for example 13 % 5 + 2 = 5. The cap below can bring it down to 1 but not to 0,
  // as usable and candidates were both tested above.
  std::size_t count = RandStream::upper(stream.next()) % 5 + 2;
  count = std::min({count, usable, candidates.size()});
  // Slots are listed in rising order, so new routes take the lowest free numbers first.
  std::vector<int> free;
  for (int n = 1; n <= 64; ++n) {
    if (result.state.routes.count(static_cast<std::uint8_t>(n)) == 0) free.push_back(n);
  }
  for (std::size_t j = 0; j < count; ++j) {
    // Each route takes four draws in this order: control, axis, depth, sign. Adding, dropping or
    // reordering a draw changes what a given seed and press produce.
    const std::size_t pick = RandStream::upper(stream.next()) % candidates.size();
    const HelvixParamRow& row = table.row(candidates[pick]);
    // The last candidate fills the gap and the list shrinks, so no control is picked twice in one
    // roll.
    candidates[pick] = candidates.back();
    candidates.pop_back();
    const bool y_axis = (RandStream::upper(stream.next()) & 1U) != 0;
    // The shift leaves 24 bits, and dividing by 2^24 gives 0 to just under 1, so the depth runs
    // from 0.15 to just under 0.60. A shifted draw of 8388608 gives 0.375.
    const double magnitude = 0.15 + 0.45 * static_cast<double>(stream.next() >> 40) / 16777216.0;
    const bool negative = (RandStream::upper(stream.next()) & 1U) != 0;
    Route route;
    route.slot = static_cast<std::uint8_t>(free[j]);
    route.src = y_axis ? "xy.y" : "xy.x";
    route.dst = row.key;
    // A range such as -24 to 24 crosses zero and gets a bipolar route; 0 to 1 does not.
    route.bipolar = row.min < 0.0 && row.max > 0.0;
    result.state.routes[route.slot] = route_to_json(route);
    result.state.params[depth_key(route.slot)] = negative ? -magnitude : magnitude;
  }
  result.placed = count;
  return result;
}

}  // namespace

ApplyResult xy_dice_apply(const SoundRecord& body, const json& params, const ParamSource&) {
  auto seed = read_u32_field(params, "seed");
  if (!seed) return std::move(seed).error();
  auto press = read_u32_field(params, "press");
  if (!press) return std::move(press).error();
  // An absent seed falls back to the Sound's own and an absent press to 0. The values actually
  // used go into the row, so the roll can be repeated on the same Sound.
  const std::uint32_t s = seed->value_or(sound_seed(body));
  const std::uint32_t p = press->value_or(0);
  auto result = xy_dice(body, s, p);
  if (!result) return std::move(result).error();
  ChangeRow row = state_delta(body, result->state);
  row["seed"] = s;
  row["press"] = p;
  row["count"] = result->placed;
  row["replaced"] = result->replaced;
  return row;
}

std::string xy_dice_describe(const ChangeRow& row, const ParamSource&) { return sound_history_text("xy.dice", row); }

}  // namespace vesk::helvix::cmd
