#include "engine/voices/gorrin/gorrin_model.h"

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/core/engine.h"
#include "engine/core/engine_voices.h"
#include "engine/generic/voice_record.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

struct GorrinSlot final : ModelSlot {
  std::optional<VoiceRecord> voice;
  double sample_rate = 0.0;
  bool run_present = false;
  std::optional<GorrinControlSurface> surface;  ///< the pitch constants, taken when the engine is built
};

GorrinSlot& slot(Engine& e) noexcept { return model_slot<GorrinSlot>(e); }

std::unique_ptr<ModelSlot> make_slot(Engine&) { return std::make_unique<GorrinSlot>(); }

void prepare(Engine& e, double, std::size_t) {
  GorrinSlot& s = slot(e);
  if (!s.surface) s.surface = gorrin_control_surface(e.instance);
}

// While its run record is absent the voice takes the engine's rate.
void render(Engine& e, const StereoBlock& b) noexcept {
  GorrinSlot& s = slot(e);
  if (!s.run_present) s.sample_rate = b.sample_rate;
  render_silence(e, b);
}

std::uint64_t voices_active(const Engine& e) noexcept {
  const GorrinSlot& s = model_slot<GorrinSlot>(e);
  if (!s.voice) return 0;
  return s.voice->held || loudness_envelope(*s.voice).level > 0.0001 ? 1 : 0;
}

// The Gorrin's own status object belongs to its voice model; members it lacks read null.
std::string sequencer_status(Engine&) {
  nlohmann::json o = nlohmann::json::object();
  o["running"] = nullptr;
  o["step"] = nullptr;
  o["length"] = nullptr;
  o["sequencer"] = nullptr;
  o["tempo"] = nullptr;
  o["design"] = "the Gorrin's own sequencer, clocked by its LFO/CLK rate (tempo is steps a second here)";
  return write_compact(o);
}

Result<std::string> play_pattern(Engine& e) {
  if (engine_generic_reads(e).value(GenericKey::SeqRun) >= 0.5) return sequencer_status(e);
  return fail(std::string(kGorrinPatternRefusal));
}

}  // namespace

const VoiceModel& gorrin_voice_model() {
  static const VoiceModel row{
      .name = "gorrin",
      .matches = is_gorrin,
      .make_slot = make_slot,
      .prepare = prepare,
      .note_on = ignore_note_on,
      .note_off = ignore_note_off,
      .all_notes_off = ignore_voices,
      .reset = ignore_voices,
      .render = render,
      .render_voice = silent_voice,
      .voices_active = voices_active,
      .sequencer_status = sequencer_status,
      .play_pattern = play_pattern,
  };
  return row;
}

const std::optional<GorrinControlSurface>& gorrin_surface(const Engine& e) noexcept {
  return model_slot<GorrinSlot>(e).surface;
}

}  // namespace vesk::engine
