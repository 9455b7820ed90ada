#include "engine/voices/partials/partials_model.h"

#include "engine/core/engine.h"
#include "engine/core/engine_sound.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

bool is_partials(const IrInstance& i) { return has_tag(i, "partials"); }

// The engine's note entry makes the voice; its pitch envelope takes the time the controls give now.
void note_on(Engine& e, bool accent, double note, double rate) noexcept {
  engine_note_on(e, accent, note, rate);
  if (VoiceRecord* v = e.voices.mono())
    partials_read_pitch_time(resolved_slot<PartialsDesign>(e), engine_control_values(e), *v);
}

// The reader hands back the left channel.
void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  partials_voice_render(resolved_slot<PartialsDesign>(e), r.values(), r.ageing(), v, out, {});
}

}  // namespace

const VoiceModel& partials_voice_model() {
  static const VoiceModel row{
      .name = "partials",
      .matches = is_partials,
      .make_slot = make_resolved_slot<PartialsDesign, partials_design>,
      .voice_state = partials_voice_state,
      .note_on = note_on,
      .render_voice = render_voice,
  };
  return row;
}

const PartialsDesign& partials_engine_design(const Engine& e) noexcept { return resolved_slot<PartialsDesign>(e); }

}  // namespace vesk::engine
