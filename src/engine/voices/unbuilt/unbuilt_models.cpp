#include "engine/voices/unbuilt/unbuilt_models.h"

#include "engine/core/engine_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

// A keyboard that plays the generic voice records through a voice reader not built: silence.
constexpr VoiceModel reader_row(std::string_view name, bool (*matches)(const IrInstance&)) {
  return VoiceModel{.name = name, .matches = matches, .render_voice = silent_voice};
}

}  // namespace

const VoiceModel& morvah_voice_model() {
  static const VoiceModel row = reader_row("morvah", is_morvah);
  return row;
}

}  // namespace vesk::engine
