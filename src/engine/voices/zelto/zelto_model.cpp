/*
 * Connects the Zelto to the engine through a table row of callbacks. The slot holds the control
 * indices resolved by name up front, so rendering only reads values by index. For a block, the
 * generic renderer fills the left channel, then the reference tone is added there and the result
 * is copied to the right. The tone's phase lives in the slot, so the sine runs on across blocks.
 */
#include "engine/voices/zelto/zelto_model.h"

#include <cmath>

#include "engine/core/engine.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/zelto/zelto_voice.h"

namespace vesk::engine {
namespace {

struct ZeltoSlot final : ModelSlot {
  ZeltoKeys keys;
  double tone_phase = 0.0;  ///< phase 0..1 of the reference tone
  ControlIndex a440, main_on;
  bool has_a440 = false, has_main_on = false;
};

ZeltoSlot& slot(Engine& e) noexcept { return model_slot<ZeltoSlot>(e); }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<ZeltoSlot>();
  s->keys = zelto_keys(e.instance);
  const ControlTable& table = e.instance.controls;
  s->a440 = table.index_of("a440_on");
  // A design without this control keeps the tone off for good, while one without "main_on" leaves
  // the tone to "a440_on" alone.
  s->has_a440 = s->a440 != table.no_control();
  s->main_on = table.index_of("main_on");
  s->has_main_on = s->main_on != table.no_control();
  return s;
}

// The tone sounds while "a440_on" is on and "main_on" (when the design has it) is on; off, its phase
// starts again at 0.
void reference_tone(Engine& e, std::span<float> out, double sr) noexcept {
  ZeltoSlot& s = slot(e);
  const double* values = engine_control_values(e);
  const bool on = s.has_a440 && values[s.a440.value] >= 0.5 && (!s.has_main_on || values[s.main_on.value] >= 0.5);
  if (!on) {
    s.tone_phase = 0.0;
    return;
  }
  // Cycles per sample: at 48000 Hz about 0.00917, or some 109 samples a cycle. The floor of 1
  // avoids a division by zero.
  const double inc = 440.0 / std::fmax(sr, 1.0);
  for (float& x : out) {
    // The tone adds at most a quarter of full scale, and the sum is held to -1..1.
    x = static_cast<float>(dsp::clamp_tolerant(x + 0.25 * std::sin(dsp::kTwoPi * s.tone_phase), -1.0, 1.0));
    s.tone_phase = dsp::wrap_phase(s.tone_phase + inc);
  }
}

std::unique_ptr<VoiceModelState> voice_state(double) { return std::make_unique<ZeltoVoiceState>(); }

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  zelto_render_voice(slot(e).keys, r.values(), r.ageing(), v, out);
}

void render(Engine& e, const StereoBlock& b) noexcept {
  engine_render_generic(e, b.left, b.beats_per_sample);
  // Must come before the copy, or the right channel would lack the tone.
  reference_tone(e, b.left, b.sample_rate);
  copy_left_to_right(b);
}

}  // namespace

const VoiceModel& zelto_voice_model() {
  static const VoiceModel row{
      .name = "zelto",
      .matches = is_zelto,
      .make_slot = make_slot,
      .voice_state = voice_state,
      .render = render,
      .render_voice = render_voice,
  };
  return row;
}

}  // namespace vesk::engine
