/*
 * Maps command names to the functions that carry them out, and runs one command against a Sound. A
 * run looks up the row, lets its apply function work out a change row from the unmodified Sound,
 * plays that row onto a copy with the redo function and asks the describe function for a label.
 * Failure at any of the first three steps yields a refusal instead of an outcome. The table is
 * constant and the caller's Sound is taken by const reference, so a run leaves no state behind
 * here.
 */
#include <array>

#include <fmt/format.h>

#include "helvix/cmd/command_support.h"
#include "helvix/sound/state_rows.h"

namespace vesk::helvix {

namespace {

using namespace cmd;

// Fields run name, apply, redo, undo, describe. The array size must follow the rows: too many fail
// to compile, while too few leave value-initialised rows at the end that a lookup would still walk
// over. Redo and undo must be a matching pair for the row that the command's apply writes.
constexpr std::array<SoundCommand, 22> kTable = {{
    {"route.add", route_add_apply, default_row_redo, default_row_undo, route_describe},
    {"route.set", route_set_apply, default_row_redo, default_row_undo, route_describe},
    {"route.remove", route_remove_apply, default_row_redo, default_row_undo, route_describe},
    {"material.assign", material_assign_apply, default_row_redo, default_row_undo, material_assign_describe},
    {"lock.set", lock_set_apply, default_row_redo, default_row_undo, lock_set_describe},
    {"tip.set", tip_set_apply, default_row_redo, default_row_undo, tip_set_describe},
    {"sound.set", sound_set_apply, default_row_redo, default_row_undo, sound_set_describe},
    {"ab.select", ab_select_apply, ab_select_redo, ab_select_undo, ab_select_describe},
    {"ab.copy", ab_copy_apply, default_row_redo, default_row_undo, ab_copy_describe},
    {"map.set", map_set_apply, default_row_redo, default_row_undo, map_describe},
    {"map.clear", map_clear_apply, default_row_redo, default_row_undo, map_describe},
    {"preset.load", preset_load_apply, preset_load_redo, preset_load_undo, preset_load_describe},
    {"alg.update", alg_update_apply, default_row_redo, default_row_undo, alg_update_describe},
    {"layer.init", layer_init_apply, default_row_redo, default_row_undo, layer_init_describe},
    {"layer.copy", layer_copy_apply, default_row_redo, default_row_undo, layer_copy_describe},
    {"layer.print", layer_print_apply, default_row_redo, default_row_undo, layer_print_describe},
    {"section.paste", section_paste_apply, default_row_redo, default_row_undo, section_paste_describe},
    {"var.store", var_store_apply, var_store_redo, var_store_undo, var_store_describe},
    {"var.recall", var_recall_apply, state_row_redo, state_row_undo, var_recall_describe},
    {"var.rebase", var_rebase_apply, var_rebase_redo, var_rebase_undo, var_rebase_describe},
    {"rand.apply", rand_apply_apply, state_row_redo, state_row_undo, rand_apply_describe},
    {"xy.dice", xy_dice_apply, state_row_redo, state_row_undo, xy_dice_describe},
}};

}  // namespace

std::span<const SoundCommand> sound_command_table() noexcept { return kTable; }

// Exact, case-sensitive match over the rows. The pointer leads into the static table, so it stays
// valid and must not be freed; an unknown name gives nullptr.
const SoundCommand* find_sound_command(std::string_view name) noexcept {
  for (const SoundCommand& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// A stored "base" entry is returned as it stands, whatever its value; without one the Sound's
// present state serves as the base.
nlohmann::json variation_base_param(const SoundRecord& sound) {
  if (const auto it = sound.ext.find("base"); it != sound.ext.end()) return it->second;
  return state_to_json(sound_state_snapshot(sound));
}

std::variant<SoundCommandOutcome, SoundCommandRefusal> run_sound_command(const SoundRecord& sound,
                                                                         std::string_view name,
                                                                         const nlohmann::json& params,
                                                                         const ParamSource& source) {
  const SoundCommand* row = find_sound_command(name);
  // This refusal carries text but no CommandError, since no command ran to raise one.
  if (row == nullptr) return SoundCommandRefusal{fmt::format("no document command {}", name), std::nullopt};
  const auto refuse = [](CommandError error) {
    // The text has to be taken before the error is moved into the refusal.
    std::string text = error.text();
    return SoundCommandRefusal{std::move(text), std::move(error)};
  };
  // The Variation commands read their base from the request; a base the caller sent is kept.
  ApplyResult change = [&]() -> ApplyResult {
    // rfind with position 0 tests for a leading "var." and nothing further in. Params that are no
    // object pass through unchanged, so the command itself judges them.
    if (name.rfind("var.", 0) == 0 && params.is_object() && !params.contains("base")) {
      nlohmann::json with_base = params;
      with_base["base"] = variation_base_param(sound);
      return row->apply(sound, with_base, source);
    }
    return row->apply(sound, params, source);
  }();
  if (!change) return refuse(std::move(change).error());
  SoundCommandOutcome outcome{sound, {}, std::move(*change)};
  // Redo is what edits the copied Sound; apply only produced the row. If it fails, the half-built
  // outcome is dropped with its copy.
  if (PlayResult failed = row->redo(outcome.sound, outcome.row, source)) return refuse(std::move(*failed));
  outcome.label = row->describe(outcome.row, source);
  // A describe function that returns no text leaves the command's own name as label, for example
  // "tip.set".
  if (outcome.label.empty()) outcome.label = std::string(row->name);
  return outcome;
}

}  // namespace vesk::helvix
