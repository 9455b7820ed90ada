#include "engine/voices/ovrisk/ovrisk_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/engine_readers.h"
#include "engine/core/engine_voices.h"
#include "engine/dsp/dsp_math.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

struct OvriskSlot final : ModelSlot {
  OvriskTape tape;
  bool hold_pedal_was_down = false;  ///< the hold pedal as it stood at the last block
};

OvriskSlot& slot(Engine& e) noexcept { return model_slot<OvriskSlot>(e); }

// A voice's own tape (a third of a second at its rate) and the flag the hold control sets.
struct OvriskVoiceState final : VoiceModelState {
  std::vector<float> tape;
  std::uint64_t words[3] = {};
  std::uint8_t mode = 0;
  bool hold = false;

  static std::size_t tape_samples(double rate) noexcept {
    return static_cast<std::size_t>(std::max<std::uint64_t>(dsp::round_count(std::fmax(rate, 8000.0) * 0.33), 1));
  }

  explicit OvriskVoiceState(double rate) {
    // Room up to 192 kHz, so a note at another rate than the pool's does not allocate.
    tape.reserve(std::max(tape_samples(rate), tape_samples(192000.0)));
    tape.assign(tape_samples(rate), 0.0f);
  }
  void start(double, double rate) noexcept override {
    tape.assign(std::min(tape_samples(rate), tape.capacity()), 0.0f);
    words[0] = words[1] = words[2] = 0;
    mode = 0;
    hold = false;
  }
  // The HOLD control keeps a released key's voice sounding: the release only marks it held.
  bool keeps_held(const GenericReads& r) noexcept override {
    if (!(r.value(GenericKey::Hold) >= 0.5)) return false;
    hold = true;
    return true;
  }
};

std::unique_ptr<VoiceModelState> voice_state(double rate) { return std::make_unique<OvriskVoiceState>(rate); }

std::unique_ptr<ModelSlot> make_slot(Engine&) { return std::make_unique<OvriskSlot>(); }

void prepare(Engine& e, double rate, std::size_t) { ovrisk_tape_reserve(slot(e).tape, rate); }

void rate_set(Engine& e, double rate) { ovrisk_tape_reserve(slot(e).tape, rate); }

// The pedal coming up releases every generic voice, whatever its key; then the voices, then the tape.
void render(Engine& e, const StereoBlock& b) noexcept {
  OvriskSlot& s = slot(e);
  const bool held = hold_pedal_down(e);
  if (!held && s.hold_pedal_was_down) {
    const GenericReads r = engine_generic_reads(e);
    if (VoiceRecord* m = e.voices.mono()) release_generic_voice(*m, &r);
    for (std::size_t k = 0; k < e.voices.list_size(); ++k) release_generic_voice(e.voices.list_at(k), &r);
  }
  s.hold_pedal_was_down = held;
  engine_render_generic(e, b.left, b.beats_per_sample);
  const GenericReads r = engine_generic_reads(e);
  const OvriskTapeSwitches sw{r.value(GenericKey::TapeRecord) >= 0.5, r.value(GenericKey::TapeLoop) >= 0.5,
                              r.value(GenericKey::TapeShift) >= 0.5, r.value(GenericKey::TapeClear) >= 0.5,
                              r.value(GenericKey::TapeUndo) >= 0.5};
  ovrisk_tape_loop(s.tape, b.left, sw, b.sample_rate, b.tempo);
  copy_left_to_right(b);
}

}  // namespace

const VoiceModel& ovrisk_voice_model() {
  static const VoiceModel row{
      .name = "ovrisk",
      .matches = is_ovrisk,
      .make_slot = make_slot,
      .prepare = prepare,
      .rate_set = rate_set,
      .voice_state = voice_state,
      .render = render,
      .render_voice = silent_voice,  // the Ovrisk's own voice reader is not built
  };
  return row;
}

OvriskTape& ovrisk_tape(Engine& e) noexcept { return slot(e).tape; }

bool ovrisk_voice_held_by_hold(const VoiceRecord& v) noexcept {
  const auto* s = dynamic_cast<const OvriskVoiceState*>(v.model_state.get());
  return s != nullptr && s->hold;
}

}  // namespace vesk::engine
