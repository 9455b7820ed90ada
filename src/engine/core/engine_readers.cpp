#include "engine/core/engine_readers.h"

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {

bool hold_pedal_down(const Engine& engine) {
  const IrInstance& i = engine.instance;
  if (i.controls.find("hold") == nullptr) return false;
  const ControlSnapshot snap = control_values(i);
  const auto it = snap.find(std::string_view("hold"));
  return it != snap.end() && control_value(i.controls, "hold", snap) >= 0.5;
}

std::uint64_t voices_active(const Engine& e) {
  const IrInstance& i = e.instance;
  const auto kit = [](const auto& slot) {
    return static_cast<std::uint64_t>(std::count(slot.parts_active.begin(), slot.parts_active.end(), true));
  };
  if (is_tobrin(i)) return kit(e.tobrin);
  if (is_cadrel(i)) return kit(e.cadrel);
  if (is_ostrel(i)) return kit(e.ostrel);
  if (is_tolvik(i)) return kit(e.tolvik);
  if (is_merrant(i)) return kit(e.merrant);
  if (is_welmo(i)) return kit(e.welmo);
  if (is_gaskel(i)) return kit(e.gaskel);
  if (is_pellik(i)) return kit(e.pellik);
  if (is_vintor(i)) return kit(e.vintor);
  if (is_pelloran(i)) return e.pelloran.voice_count;
  if (is_kestro(i)) return e.kestro.voice_count;
  if (is_hestel(i)) return e.hestel.voice_count;
  if (is_belvo(i)) return e.belvo.voice_count;
  if (is_lindqar(i)) return e.lindqar.voice_count;
  if (is_nalvi(i)) return e.nalvi.voice_count;
  if (is_ulvet(i)) return e.ulvet.voice_count;
  if (is_gorrin(i)) {
    if (!e.gorrin.voice) return 0;
    const VoiceRecord& v = *e.gorrin.voice;
    const double level = v.amp_on_envelope2 ? v.envelope2.level : v.envelope.level;
    return v.held || level > 0.0001 ? 1 : 0;
  }
  if (is_fennok(i)) return e.fennok.voice_count;
  if (is_vesk58(i)) return e.vesk58.state ? e.vesk58.state->voice_count : 0;
  if (is_durvel_family(i)) return e.voices.list_size();
  if (is_modular_design(i))
    return static_cast<std::uint64_t>(std::count_if(e.modular_voices.begin(), e.modular_voices.end(),
                                                    [](const ModularVoice& v) { return !v.free_running; }));
  return e.voices.active();
}

bool has_sequencer(const Engine& e) {
  const IrInstance& i = e.instance;
  if (is_tobrin(i) || is_merrant(i) || is_cadrel(i)) return false;
  if (is_modular_design(i)) return true;
  return has_tag(i, "sequencer");
}

void set_note_velocity(Engine& e, double velocity) {
  const double v = std::isfinite(velocity) ? std::clamp(velocity, 0.0, 1.0) : 1.0;
  if (is_fennok(e.instance)) e.fennok.note_velocity = v;
  if (is_vesk58(e.instance) && e.vesk58.state) e.vesk58.state->next_velocity = v;
}

}  // namespace vesk::engine
