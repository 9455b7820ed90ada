/*
 * Stateless helpers for step entry: one tests a payload for a key press, the others word a refusal
 * and wrap it with the store's state.
 */
#include "engine/voices/gorrin/gorrin_step_entry.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/instance/ir_instance.h"

namespace vesk::engine {

bool gorrin_seq_tie_pressed(std::string_view key, const nlohmann::json& payload) {
  if (key != "seq_tie" || !payload.is_object()) return false;
  const auto value = payload.find("value");
  // Negating the comparison also turns away NaN, which a plain value < 0.5 test would let through.
  if (value == payload.end() || !value->is_number() || !(value->get<double>() >= 0.5)) return false;
  const auto previous = payload.find("previous");
  return previous == payload.end() || !previous->is_number() || previous->get<double>() < 0.5;
}

std::string gorrin_seq_steps_text(const IrInstance& instance, const ControlSnapshot& snapshot) {
  const double v = control_value(instance.controls, "seq_steps", snapshot);
  const double r = v > 0.0 ? std::round(v) : 0.0;
  // A zero, negative or NaN setting gives 1 step; the cap at 1.8e19 keeps the cast inside 64 bits,
  // whose top is near 1.84e19.
  const std::string steps = std::to_string(r < 1.0 ? 1 : static_cast<std::uint64_t>(std::fmin(r, 1.8e19)));
  const double s = r < 1.0 ? 1.0 : r;
  std::string mark;
  // With a maximum of 100, a setting of 99.6 rounds to 100 and gets the mark; 99.4 gives 99 and
  // does not.
  if (const ControlSpec* c = instance.controls.find("seq_steps"); c != nullptr && c->rangeFromManual == 1 &&
                                                                 std::fabs(c->max - s) < 0.5)
    mark = " (\"100 steps max.\", the manual's figure, page 1)";
  return "the sequence holds " + steps + " steps" + mark + " and has " + steps +
         ": the next step is refused (clear it with sequence.set, or lengthen seq_steps)";
}

CommandOutcome gorrin_refusal_outcome(const EngineStore& store, std::string reason) {
  return RejectedOutcome{std::move(reason), store.store.state()};
}

}  // namespace vesk::engine
