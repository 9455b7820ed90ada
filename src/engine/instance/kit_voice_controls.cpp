/*
 * Lets four shared knobs stand for whichever kit part is selected. The selection helper picks the
 * knob set and the part id from a map of set values. The settle pass applies it to a snapshot and
 * copies values between knob keys and part keys, while the redirect applies it to the stored
 * values and rewrites the key of a request. A design that is neither kit passes through both
 * unchanged.
 */
#include "engine/instance/kit_voice_controls.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/controls/drum_parts.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/ir_instance.h"

namespace vesk::engine {
namespace {

constexpr VoiceKnob kGaskelKnobs[4] = {
    {"voice_start", "start"}, {"voice_level", "level"}, {"voice_tune", "tune"}, {"voice_decay", "decay"}};
constexpr VoiceKnob kMerrantKnobs[4] = {
    {"voice_level", "level"}, {"voice_pitch", "pitch"}, {"voice_decay", "decay"}, {"voice_noise", "noise"}};

// A selector's set value: rounded and held to 1..count, minus one; `none` when nothing finite is set.
std::size_t selected(std::optional<double> set, double count, std::size_t none) noexcept {
  if (!set) return none;
  // With a count of 26, 3.6 rounds to 4 and gives index 3, 0 is raised to 1 and gives 0, and 99 is
  // lowered to 26 and gives 25.
  const double x = std::round(*set);
  // This must come before the cast: clamp lets a NaN through, and converting a NaN to an integer
  // is undefined.
  if (!std::isfinite(x)) return none;
  return static_cast<std::size_t>(std::clamp(x, 1.0, count)) - 1;
}

std::optional<double> set_value(const ControlValueMap& values, std::string_view key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// The design's knobs and the id of its selected part, when it is the Gaskel or the Merrant.
struct Selection {
  std::span<const VoiceKnob, 4> knobs;
  std::string_view part;
};

std::optional<Selection> selection(const IrInstance& i, const ControlValueMap& values) {
  // The Gaskel is tested first, so it wins if a design passes both tests.
  if (is_gaskel(i)) return Selection{kGaskelKnobs, gaskel_parts()[gaskel_scan_index(set_value(values, "scan"))].id};
  if (is_merrant(i))
    return Selection{kMerrantKnobs, merrant_parts()[merrant_voice_index(set_value(values, "voice"))].id};
  return std::nullopt;
}

}  // namespace

std::string kit_part_key(std::string_view part, std::string_view suffix) {
  return std::string(part) + "_" + std::string(suffix);
}

std::span<const VoiceKnob, 4> gaskel_voice_knobs() noexcept { return kGaskelKnobs; }
std::span<const VoiceKnob, 4> merrant_voice_knobs() noexcept { return kMerrantKnobs; }

std::size_t gaskel_scan_index(std::optional<double> scan) noexcept { return selected(scan, 26.0, 14); }
// The helper returns an index, so one is added back to get a program number: nothing set gives 2 +
// 1 = 3, and 8 gives 7 + 1 = 8.
std::size_t gaskel_program_number(std::optional<double> program) noexcept { return selected(program, 8.0, 2) + 1; }
std::size_t merrant_voice_index(std::optional<double> voice) noexcept { return selected(voice, 12.0, 1); }
std::size_t merrant_program_index(std::optional<double> program) noexcept { return selected(program, 8.0, 6); }

void kit_voice_settle(const IrInstance& instance, ControlValueMap& snapshot) {
  const std::optional<Selection> s = selection(instance, snapshot);
  if (!s) return;
  for (const VoiceKnob& knob : s->knobs) {
    const std::string key = kit_part_key(s->part, knob.suffix);
    // The knob's own value has to reach the part key first, because the next line reads that key
    // back into the knob. In the other order a new knob value would be overwritten by the part's
    // old one.
    if (const std::optional<double> set = set_value(snapshot, knob.key)) snapshot.insert_or_assign(key, *set);
    snapshot.insert_or_assign(std::string(knob.key), control_value(instance.controls, key, snapshot));
  }
}

CommandRequest kit_voice_redirect(const IrInstance& instance, CommandRequest request) {
  // The type is tested first, so the payload of other requests is not dereferenced.
  if (request.type != "panel.set" || !request.payload->is_object()) return request;
  const auto key = request.payload->find("key");
  if (key == request.payload->end() || !key->is_string()) return request;
  const std::optional<Selection> s = selection(instance, control_values(instance));
  if (!s) return request;
  // This refers to the string inside the request, which the assignment below replaces. The break
  // ends the loop before the reference could be read again.
  const std::string& text = key->get_ref<const std::string&>();
  for (const VoiceKnob& knob : s->knobs)
    if (text == knob.key) {
      *key = kit_part_key(s->part, knob.suffix);
      break;
    }
  return request;
}

}  // namespace vesk::engine
