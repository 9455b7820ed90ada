#include "engine/voices/ovrisk/ovrisk_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_readers.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/design_tests.h"
#include "engine/sequencer/sequencer_clock.h"

namespace vesk::engine {
namespace {

struct OvriskSlot final : ModelSlot {
  OvriskTape tape;
  OvriskKeys keys;
  bool hold_pedal_was_down = false;  ///< the hold pedal as it stood at the last block
};

OvriskSlot& slot(Engine& e) noexcept { return model_slot<OvriskSlot>(e); }

std::unique_ptr<VoiceModelState> voice_state(double rate) { return std::make_unique<OvriskVoiceState>(rate); }

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<OvriskSlot>();
  s->keys = ovrisk_keys(e.instance);
  return s;
}

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  ovrisk_voice_render(slot(e).keys, r.values(), v, out);
}

void prepare(Engine& e, double rate, std::size_t) { ovrisk_tape_reserve(slot(e).tape, rate); }

// The pedal coming up releases every generic voice, whatever its key; then the voices, then the tape.
void render(Engine& e, const StereoBlock& b) noexcept {
  OvriskSlot& s = slot(e);
  const bool held = hold_pedal_down(e);
  if (!held && s.hold_pedal_was_down) {
    const GenericReads r = engine_generic_reads(e);
    if (VoiceRecord* m = e.voices.mono()) release_generic_voice(*m, &r);
    for (std::size_t k = 0; k < e.voices.list_size(); ++k) release_generic_voice(e.voices.list_at(k), &r);
    e.pedal_kept_count = 0;  // every voice is let go already, whatever its key
  }
  s.hold_pedal_was_down = held;
  engine_render_generic(e, b.left, b.beats_per_sample);
  const GenericReads r = engine_generic_reads(e);
  const OvriskTapeSwitches sw{r.value(GenericKey::TapeRecord) >= 0.5, r.value(GenericKey::TapeLoop) >= 0.5,
                              r.value(GenericKey::TapeShift) >= 0.5, r.value(GenericKey::TapeClear) >= 0.5,
                              r.value(GenericKey::TapeUndo) >= 0.5};
  // The loop is measured by the sequencer's tempo control ("seq_tempo"), 0 when the design has none.
  ovrisk_tape_loop(s.tape, b.left, sw, b.sample_rate, read_transport_controls(r).tempo);
  copy_left_to_right(b);
}

}  // namespace

const VoiceModel& ovrisk_voice_model() {
  static const VoiceModel row{
      .name = "ovrisk",
      .matches = is_ovrisk,
      .make_slot = make_slot,
      .prepare = prepare,
      .voice_state = voice_state,
      .render = render,
      .render_voice = render_voice,
  };
  return row;
}

OvriskTape& ovrisk_tape(Engine& e) noexcept { return slot(e).tape; }

bool ovrisk_voice_held_by_hold(const VoiceRecord& v) noexcept {
  const auto* s = dynamic_cast<const OvriskVoiceState*>(v.model_state.get());
  return s != nullptr && s->hold_latch;
}

}  // namespace vesk::engine
