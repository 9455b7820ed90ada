/*
 * Takes requests to change the engine's state, checks them, sends them to the store and answers
 * with an outcome. apply_command_json reads the text and calls apply_command, which leads Gorrin
 * instruments through gorrin_path and others through the kit redirect; both end in
 * apply_state_command. There complete_payload may refuse or rewrite the payload before the
 * dispatch, and the ledger is synced after it. gorrin_path can follow an applied command with a
 * second one that stores a sequencer step.
 */
#include "engine/commands/command_entry.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/core/engine.h"
#include "engine/core/engine_sound.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/instance/ir_instance.h"
#include "engine/instance/kit_voice_controls.h"
#include "engine/modular/modular_patch.h"
#include "engine/voices/gorrin/gorrin_step_entry.h"

namespace vesk::engine {
namespace {

// A type the catalogue does not list counts as not reversible. The answer matters only when the
// request itself does not say.
bool catalogue_reversible(std::string_view type) {
  for (const CatalogueRow& row : engine_command_catalogue())
    if (row.type == type) return row.reversible;
  return false;
}

std::optional<double> json_number(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

CommandOutcome rejected(const EngineStore& store, std::string reason) {
  return RejectedOutcome{std::move(reason), engine_state_snapshot(store)};
}

// True when the payload names a cord the patch does not hold yet. A payload without both names adds
// none: the checks below or the patch reducer refuse it with their own text.
bool adds_cord(const StateSnapshot& state, const nlohmann::json& p) {
  const Result<std::string> from = payload_text_field(p, "from");
  const Result<std::string> to = payload_text_field(p, "to");
  return from && to && !state.patches.contains(PatchCord{*from, *to});
}

// Completes and checks the payload of the types the engine knows more about; the refusal text, or none.
std::optional<std::string> complete_payload(const EngineStore& es, state::Command& cmd,
                                            const std::vector<RepeatedKey>& repeats) {
  const StateSnapshot& state = es.store.state();
  nlohmann::json& p = cmd.payload;
  if (cmd.type == "panel.set") {
    // The pointer stays null for a payload that is not an object or has no key, so the one test
    // below covers both cases and a key that is not a string.
    const nlohmann::json* key = p.is_object() && p.contains("key") ? &p["key"] : nullptr;
    if (!key || !key->is_string()) return "panel.set needs a key";
    const std::string k = key->get<std::string>();
    const auto control = es.controls.find(k);
    if (control == es.controls.end()) return "the engine publishes no control " + k + " for this circuit";
    // Numbers written as strings are refused. The finite test has to come before the clamp: NaN
    // fails both comparisons there and would be stored unchanged, and an infinity would silently
    // become a bound.
    const auto v = p.contains("value") ? json_number(p["value"]) : std::nullopt;
    if (!v || !std::isfinite(*v)) return std::string("panel.set needs a finite value");
    const ControlBounds& r = control->second;
    // An out-of-range value is moved to the nearest bound, not refused. In a range of 0 to 1 a
    // request for 1.4 is stored as value 1 with asked 1.4; previous is the control's default if it
    // was never set.
    double value = *v;
    if (value < r.min) value = r.min;
    if (value > r.max) value = r.max;
    const auto stored = state.controls.find(k);
    const double previous = stored != state.controls.end() ? stored->second : r.default_value;
    p["value"] = value;
    p["asked"] = *v;
    p["previous"] = previous;
  } else if (cmd.type == "sequence.set") {
    if (!p.is_object()) return std::string("sequence.set's payload is not an object");
    // The payload's value kept a repeated field's last value; the steps' reader refuses the step.
    if (std::optional<std::string> repeat = repeated_step_field(repeats, "/steps"))
      return "the payload's steps are not a pattern: " + *repeat;
    // The previous entry is written from the store's state here and for the other types, replacing
    // whatever the sender put under that name.
    nlohmann::json steps = nlohmann::json::array();
    for (const StoredStep& s : state.sequence) steps.push_back(stored_step_to_value(s));
    p["previous"] = std::move(steps);
  } else if (cmd.type == "vintage.set") {
    if (!p.is_object()) return std::string("vintage.set's payload is not an object");
    p["previous"] = state.vintage ? vintage_to_value(*state.vintage) : nlohmann::json(nullptr);
  } else if (cmd.type == "patch.connect") {
    // The patch lives whole in the state and every rebuild copies it: it stays within what a
    // layout joins, whatever a sender asks. A cord it holds already adds nothing and is taken.
    if (state.patches.size() >= kMaxPatchCords && adds_cord(state, p))
      return "a patch holds at most " + std::to_string(kMaxPatchCords) + " cords";
    // With no jacks published there is no direction to check, so the payload goes to the store as
    // it is. The cord limit above holds either way.
    if (es.jacks.empty()) return std::nullopt;
    Result<std::string> from = payload_text_field(p, "from");
    if (!from) return from.error();
    Result<std::string> to = payload_text_field(p, "to");
    if (!to) return to.error();
    Result<JackDirection> from_dir = jack_direction(es.jacks, *from);
    if (!from_dir) return from_dir.error();
    Result<JackDirection> to_dir = jack_direction(es.jacks, *to);
    if (!to_dir) return to_dir.error();
    if (*from_dir != JackDirection::Output) return "a cord runs from an output to an input: " + *from + " is an input";
    if (*to_dir != JackDirection::Input) return "a cord runs from an output to an input: " + *to + " is an output";
  }
  return std::nullopt;
}

}  // namespace

StateSnapshot engine_state_snapshot(const EngineStore& store) { return store.store.state(); }

state::Participant host_participant() { return state::Participant{state::ParticipantKind::User, "host"}; }

CommandOutcome apply_state_command(EngineStore& es, CommandRequest request) {
  // Counted before the checks, so refused requests use up a number too and two commands never
  // share one. The generated id below relies on that.
  ++es.command_count;
  state::Command cmd;
  cmd.participant = request.participant ? std::move(*request.participant)
                                        : state::Participant{state::ParticipantKind::User, "hand"};
  cmd.payload = std::move(request.payload);
  cmd.ts = request.ts.value_or(0);
  std::optional<Ulid> id = request.id ? parse_ulid(*request.id) : std::nullopt;
  // A missing or unreadable id is replaced, not refused. The new one is built from the low 48 bits
  // of the timestamp and the command count, so two requests with the same timestamp, or with none,
  // still differ.
  cmd.id = id ? *id : ulid_from_parts(cmd.ts & 0xFFFFFFFFFFFFull, 0, es.command_count);
  // The type is looked up here, so this must stay ahead of the line that moves it out of the
  // request.
  cmd.reversible = request.reversible.value_or(catalogue_reversible(request.type));
  cmd.type = std::move(request.type);
  cmd.caused_by = std::move(request.caused_by);

  if (std::optional<std::string> refusal = complete_payload(es, cmd, request.payload_repeats))
    return rejected(es, std::move(*refusal));

  state::StoreOutcome outcome = es.store.dispatch(std::move(cmd));
  // The ledger follows each dispatch, whatever its outcome; a refusal by complete_payload returns
  // before either.
  sync_ledger(es);
  if (auto* applied = std::get_if<state::Applied>(&outcome))
    return AppliedOutcome{std::move(applied->sealed), engine_state_snapshot(es)};
  if (auto* held = std::get_if<state::AwaitingConfirmation>(&outcome)) {
    // Held-back commands are kept for a person to confirm; the list keeps only the newest.
    es.pending.push_back(held->command);
    while (es.pending.size() > es.bounds.pending) es.pending.pop_front();
    // The text reads the held command, so it is built before the return below moves that command
    // into the outcome.
    std::string reason = held->command.type + " requires a human and the terminal " + held->command.participant.id +
                         " is driven; a hand must confirm it";
    return AwaitingOutcome{std::move(held->command), std::move(reason), engine_state_snapshot(es)};
  }
  return rejected(es, std::get<state::Rejected>(outcome).error.debug_form());
}

namespace {

bool on(const IrInstance& i, std::string_view key, const ControlSnapshot& s) { return control_value(i.controls, key, s) >= 0.5; }

// The stored control value is rounded and held to at least 1: 7.6 gives 8, while 0.4, a negative
// value or NaN gives 1. The upper bound keeps the conversion within 64 bits.
std::uint64_t step_limit(const IrInstance& i, const ControlSnapshot& s) {
  const double v = control_value(i.controls, "seq_steps", s);
  const double r = v > 0.0 ? std::round(v) : 0.0;
  return r < 1.0 ? 1 : static_cast<std::uint64_t>(std::min(r, 1.8e19));
}

bool is_press(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return false;
  const auto v = payload.find("value");
  return v != payload.end() && v->is_number() && v->get<double>() >= 0.5 &&
         payload.value("key", std::string()) == key;
}

// Tells a fresh press from a repeated one by the previous value that complete_payload wrote. A
// missing or non-numeric entry counts as released.
bool released_before(const nlohmann::json& payload) {
  const auto prev = payload.find("previous");
  return prev == payload.end() || !prev->is_number() || prev->get<double>() < 0.5;
}

std::string payload_key(const nlohmann::json& payload) {
  if (!payload.is_object()) return {};
  const auto k = payload.find("key");
  return k != payload.end() && k->is_string() ? k->get<std::string>() : std::string();
}

CommandOutcome gorrin_path(IrInstance& inst, CommandRequest request) {
  EngineStore& es = inst.store;
  const ControlSnapshot s0 = control_values(inst);
  // This refers to the store's live state, so it is used only up to the dispatch; the steps
  // afterwards are read from the outcome's own copy.
  const StateSnapshot& before = es.store.state();
  const std::uint64_t count = before.sequence.size();
  const std::uint64_t limit = step_limit(inst, s0);
  const bool load = on(inst, "seq_load", s0);
  const bool run = on(inst, "seq_run", s0);
  if (request.type == "note.on" && load && !run && count >= limit)
    return gorrin_refusal_outcome(es, gorrin_seq_steps_text(inst, s0));
  if (request.type == "panel.set") {
    const std::string key = payload_key(request.payload);
    // Only a press of a button that was up is checked. A release or a repeated press goes through
    // as a plain panel edit and stores no step.
    if ((key == "seq_tie" || key == "seq_rest") && is_press(request.payload, key) && !on(inst, key, s0)) {
      const std::string button = key == "seq_tie" ? "TIE" : "REST";
      if (run)
        return gorrin_refusal_outcome(es, button + " stores nothing while RUN is on: the sequencer is playing, not loading (turn RUN off, LOAD on)");
      if (!load)
        return gorrin_refusal_outcome(es, button + " stores nothing while LOAD is off: the sequencer stores steps only in LOAD (turn LOAD on)");
      if (count >= limit) return gorrin_refusal_outcome(es, gorrin_seq_steps_text(inst, s0));
      if (key == "seq_tie") {
        // The empty test must come first, since the next one reads the last step. A step whose
        // value is not above zero is a rest.
        if (before.sequence.empty()) return gorrin_refusal_outcome(es, "TIE holds the step before it and no step is stored yet");
        if (!(before.sequence.back().value > 0.0))
          return gorrin_refusal_outcome(es, "TIE holds the step before it and that step is a rest, so there is no note to hold");
      }
    }
  }
  CommandOutcome o1 = apply_state_command(es, std::move(request));
  auto* applied = std::get_if<AppliedOutcome>(&o1);
  if (!applied) return o1;

  // The modes are read again, because the step is stored by the state the command left behind.
  const ControlSnapshot s1 = control_values(inst);
  const bool load_mode = on(inst, "seq_load", s1) && !on(inst, "seq_run", s1);
  const state::Command& cmd = applied->sealed.command;
  const std::vector<StoredStep>& steps = applied->state.sequence;
  std::optional<StoredStep> step;
  if (load_mode && cmd.type == "note.on" && cmd.payload->is_object() && cmd.payload->contains("note") &&
      (*cmd.payload)["note"].is_number()) {
    step = StoredStep{(*cmd.payload)["note"].get<double>(), false, false, 1.0};
  } else if (load_mode && cmd.type == "panel.set" && payload_key(cmd.payload) == "seq_rest" &&
             released_before(cmd.payload) && is_press(cmd.payload, "seq_rest")) {
    // A rest is a step with value 0. It still carries a note: that of the last step, or the
    // rounded reference pitch when the sequence is empty.
    const double note = steps.empty() ? std::round(reference_pitch(inst)) : steps.back().note;
    step = StoredStep{note, false, false, 0.0};
  } else if (load_mode && cmd.type == "panel.set" && gorrin_seq_tie_pressed(payload_key(cmd.payload), cmd.payload) &&
             !steps.empty()) {
    step = StoredStep{steps.back().note, false, true, 1.0};
  }
  if (!step) return o1;
  // sequence.set carries a whole pattern, so adding one step means sending the full list again:
  // three stored steps and a new one go out as four.
  nlohmann::json list = nlohmann::json::array();
  for (const StoredStep& s : steps) list.push_back(stored_step_to_value(s));
  list.push_back(stored_step_to_value(*step));
  nlohmann::json generated = {{"type", "sequence.set"},
                              {"payload", {{"steps", std::move(list)}}},
                              {"participant", {{"kind", "User"}, {"id", "gorrin"}}}};
  Result<CommandRequest> req = read_command_request_value(generated);
  if (!req) return o1;
  // This goes straight to apply_state_command and not back through gorrin_path, so the generated
  // command cannot add a further step.
  CommandOutcome o2 = apply_state_command(es, std::move(*req));
  auto* applied2 = std::get_if<AppliedOutcome>(&o2);
  // If the second command is not applied, the first has still taken effect, so its own outcome is
  // returned. Otherwise the caller gets the command it sent together with the state that already
  // includes the new step.
  if (!applied2) return o1;
  return AppliedOutcome{std::move(applied->sealed), std::move(applied2->state)};
}

}  // namespace

CommandOutcome apply_command(IrInstance& instance, CommandRequest request) {
  if (is_gorrin(instance)) return gorrin_path(instance, std::move(request));
  // The Gaskel and Merrant kits store a voice knob's edit under the part selected on their panel;
  // every other request passes through.
  return apply_state_command(instance.store, kit_voice_redirect(instance, std::move(request)));
}

// Text that cannot be read returns an error before anything changes. A refused command is still a
// normal result: its outcome is written out as JSON, and the controls are refreshed all the same.
Result<std::string> apply_command_json(Engine& engine, std::string_view text, const state::Participant& caller) {
  Result<CommandRequest> request = read_command_request(text);
  if (!request) return fail("the command is not valid JSON: " + request.error());
  request->participant = caller;
  CommandOutcome outcome = apply_command(engine.instance, std::move(*request));
  // The ageing report and a modular patch's layout (its knob values and cords) are made here, on the
  // control side, so the next block plays the change.
  refresh_engine_controls(engine);
  std::string out;
  serialize_command_outcome(outcome, out);
  return out;
}

}  // namespace vesk::engine
