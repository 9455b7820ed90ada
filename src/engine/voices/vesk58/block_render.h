#pragma once
// One block of the product voice: the panel read once, the choice between the light path (own
// oscillators, no modulation, racks or Sound) and the full path, the voices rendered into the part
// channels and the output stage.

#include <cstddef>

#include "engine/voices/vesk58/panel.h"
#include "engine/voices/vesk58/vesk58_state.h"

namespace vesk::engine::vesk58 {

/// RT: renders `frames` frames into the caller's buffers. Blocks longer than the prepared length are
/// rendered in prepared-length pieces, each a block of its own.
void vesk58_render_block(Vesk58State& state, const Vesk58Panel& panel, PanelValues values, std::size_t frames,
                         float* left, float* right) noexcept;

}  // namespace vesk::engine::vesk58
