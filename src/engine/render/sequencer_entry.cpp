/*
 * Passes sequencer calls to the engine's voice model; play_pattern sets the sample rate first, so
 * the model starts with it.
 */
#include "engine/render/sequencer_entry.h"

#include "engine/core/engine.h"

namespace vesk::engine {

std::string sequencer_status_json(Engine& e) { return e.model->sequencer_status(e); }

std::int32_t sequencer_step(const Engine& e) noexcept { return e.model->sequencer_step(e); }

Result<std::string> play_pattern(Engine& e, double sample_rate) {
  set_sample_rate(e, sample_rate);
  return e.model->play_pattern(e);
}

}  // namespace vesk::engine
