#pragma once
// Panel values set by dense index, for a caller that changes controls on the audio thread (the
// plug-in's block process): keys are resolved once, off the audio path, and each set is one staged
// store into the engine's published control array, with no command, no JSON and no allocation. The
// voices see the value from their next read; it stands until the engine's store changes the same
// control (a command is the newer word) or it is set again. Nothing is journaled: undo, the state
// snapshot and the ageing report know only what came through commands.

#include <string_view>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

struct Engine;

/// Any: the dense index of a control key of the engine's design; the "no control" index (whose
/// sets are ignored) for keys the design does not have.
ControlIndex engine_control_index(const Engine& engine, std::string_view key) noexcept;
/// RT: sets the control at `index` (clamped into its range; not finite: its default). Allocation-free.
void engine_control_set(Engine& engine, ControlIndex index, double value) noexcept;
/// RT: the value the voices read for the control at `index` after the sets so far.
double engine_control_read(Engine& engine, ControlIndex index) noexcept;

/// CT: what the control side owes the voices after controls were set: compiles a routing the
/// product voice asked for when its route controls moved, and hands it over (the voices keep the
/// routing in force until then), rebuilds the loaded Sound's materials when new ones arrived, and
/// recomputes the XY pad's morph from the values the render played last (the voices apply it from
/// their next block). Runs beside the render; one control-side caller at a time.
void engine_routing_refresh(Engine& engine);

}  // namespace vesk::engine
