/*
 * Works out what a request opens or closes on an instance and keeps the set of what is still open.
 * connection_holds reads only the request and names the hold and the condition for taking it;
 * HoldSet::apply settles that intent once the outcome is known. Both ends of a gesture must yield
 * the same instance and key, because a release erases by equality. take_all hands over whatever is
 * left and empties the set.
 */
#include "host/editor/connection_holds.h"

#include <nlohmann/json.hpp>

#include "host/protocol/envelopes.h"

namespace vesk::host::editor {
namespace {

struct HoldRow {
  std::string_view method;
  std::string_view name;
  std::string_view deciding;  // empty: the mode is fixed
  HoldIntent::Mode mode;
};

constexpr HoldRow kHoldTable[] = {
    {"plugin.audition-begin", "audition", "", HoldIntent::Mode::TakeIfOpened},
    {"plugin.audition-end", "audition", "", HoldIntent::Mode::Release},
    {"plugin.group-begin", "group", "", HoldIntent::Mode::TakeIfOpened},
    {"plugin.group-end", "group", "", HoldIntent::Mode::Release},
    {"plugin.compare-begin", "compare", "", HoldIntent::Mode::TakeIfOpened},
    {"plugin.compare-end", "compare", "", HoldIntent::Mode::Release},
    {"plugin.learn-begin", "learn", "", HoldIntent::Mode::TakeIfOpened},
    {"plugin.learn-end", "learn", "", HoldIntent::Mode::Release},
    {"plugin.solo", "solo", "part", HoldIntent::Mode::TakeIfAnswered},
    {"plugin.listen", "listen", "slot", HoldIntent::Mode::TakeIfAnswered},
    {"plugin.tap-set", "tap", "stage", HoldIntent::Mode::TakeIfAnswered},
};

}  // namespace

std::optional<HoldIntent> connection_holds(const protocol::ZintraCommand& command) {
  const auto& params = command.params;
  if (!params.is_object()) return std::nullopt;
  const auto inst = params.find("instance");
  if (inst == params.end() || !inst->is_string()) return std::nullopt;
  const std::string instance = inst->get<std::string>();
  const bool begin = command.method == "plugin.param-begin";
  if (begin || command.method == "plugin.param-end") {
    const auto key = params.find("key");
    if (key == params.end() || !key->is_string()) return std::nullopt;
    return HoldIntent{{instance, key->get<std::string>()},
                      begin ? HoldIntent::Mode::TakeIfOpened : HoldIntent::Mode::Release};
  }
  for (const HoldRow& row : kHoldTable) {
    if (command.method != row.method) continue;
    HoldIntent intent{{instance, "~" + std::string(row.name)}, row.mode};
    if (!row.deciding.empty()) {
      // Presence decides, not truth: "part": 0 or false still takes "~solo", while a null or
      // absent part releases it.
      const auto m = params.find(row.deciding);
      intent.mode = (m != params.end() && !m->is_null()) ? HoldIntent::Mode::TakeIfAnswered : HoldIntent::Mode::Release;
    }
    return intent;
  }
  return std::nullopt;
}

void HoldSet::apply(const HoldIntent& intent, bool success, const nlohmann::json* result,
                    const HoldReleaseFn& release) {
  switch (intent.mode) {
    // A release looks at neither success nor result, so the hold goes even when the request
    // failed; erasing one that is not in the set does nothing.
    case HoldIntent::Mode::Release: holds_.erase(intent.hold); return;
    case HoldIntent::Mode::TakeIfOpened: {
      if (!success || result == nullptr || !result->is_object()) return;
      const auto opened = result->find("opened");
      if (opened == result->end() || !opened->is_boolean() || !opened->get<bool>()) return;
      break;
    }
    case HoldIntent::Mode::TakeIfAnswered:
      if (!success) return;
      break;
  }
  // This is a set, not a count: taking a hold twice keeps one entry, and one release drops it. The
  // test must come before the cap, or repeating a take with 256 holds in the set would release
  // something still held.
  if (holds_.contains(intent.hold)) return;
  if (holds_.size() >= kCap) {
    if (release) release({intent.hold});
    return;
  }
  holds_.insert(intent.hold);
}

std::vector<Hold> HoldSet::take_all() {
  std::vector<Hold> out(holds_.begin(), holds_.end());
  holds_.clear();
  return out;
}

}  // namespace vesk::host::editor
