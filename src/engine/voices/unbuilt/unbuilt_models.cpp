#include "engine/voices/unbuilt/unbuilt_models.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

template <class Slot>
std::unique_ptr<ModelSlot> make(Engine&) {
  return std::make_unique<Slot>();
}

// --- keyboards with voices of their own ---

// A slot that holds a list of sounding voices.
struct VoiceListSlot final : ModelSlot {
  std::uint64_t voice_count = 0;
};

// The Nalvi's slot: the right channel of its last block and three starting values.
struct NalviSlot final : ModelSlot {
  std::uint64_t voice_count = 0;
  std::uint8_t value_u8 = 5;
  double value_f64 = 60.0;
  std::uint32_t value_u32 = 0x2545F491u;
};

// The Lindqar's slot.
struct LindqarSlot final : ModelSlot {
  std::uint64_t voice_count = 0;
  bool optional_present = false;
  double value = 1.0;
};

// The Fennok's slot: 64 sample buffers and the note velocity.
struct FennokSlot final : ModelSlot {
  std::uint64_t voice_count = 0;
  std::vector<std::vector<float>> buffers = std::vector<std::vector<float>>(64);
  double note_velocity = 1.0;
};

template <class Slot>
std::uint64_t listed_voices(const Engine& e) noexcept {
  return model_slot<Slot>(e).voice_count;
}

void fennok_velocity(Engine& e, double v) noexcept { model_slot<FennokSlot>(e).note_velocity = v; }

std::string lindqar_status(Engine&) { return write_compact(nlohmann::json(nullptr)); }

// The Lindqar's sequencer restarts in its own model.
Result<std::string> lindqar_play(Engine& e) {
  if (!e.model->has_sequencer(e)) return fail(std::string(kNoSequencerRefusal));
  return lindqar_status(e);
}

// A keyboard whose own voices are not built: no note entries, silence, the clock advanced.
template <class Slot>
constexpr VoiceModel keyboard_row(std::string_view name, bool (*matches)(const IrInstance&),
                                  std::uint64_t (*voices_active)(const Engine&) noexcept = listed_voices<Slot>) {
  return VoiceModel{
      .name = name,
      .matches = matches,
      .make_slot = make<Slot>,
      .note_on = ignore_note_on,
      .note_off = ignore_note_off,
      .all_notes_off = ignore_voices,
      .render = render_silence,
      .voices_active = voices_active,
  };
}

// --- keyboards that play the generic voice records through their own voice readers ---

constexpr VoiceModel reader_row(std::string_view name, bool (*matches)(const IrInstance&)) {
  return VoiceModel{.name = name, .matches = matches, .render_voice = silent_voice};
}

}  // namespace

const VoiceModel& kestro_voice_model() {
  static const VoiceModel row = keyboard_row<VoiceListSlot>("kestro", is_kestro);
  return row;
}

const VoiceModel& belvo_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = keyboard_row<VoiceListSlot>("belvo", is_belvo);
    m.tempo_from_host_control = true;
    return m;
  }();
  return row;
}

const VoiceModel& lindqar_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = keyboard_row<LindqarSlot>("lindqar", is_lindqar);
    m.reset = ignore_voices;
    m.sequencer_status = lindqar_status;
    m.play_pattern = lindqar_play;
    return m;
  }();
  return row;
}

const VoiceModel& nalvi_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = keyboard_row<NalviSlot>("nalvi", is_nalvi);
    m.stereo = true;
    return m;
  }();
  return row;
}

const VoiceModel& fennok_voice_model() {
  static const VoiceModel row = [] {
    VoiceModel m = keyboard_row<FennokSlot>("fennok", is_fennok);
    m.stereo = true;
    m.set_velocity = fennok_velocity;
    return m;
  }();
  return row;
}

const VoiceModel& mosvar_voice_model() {
  static const VoiceModel row = reader_row("mosvar", is_mosvar);
  return row;
}

const VoiceModel& morvah_voice_model() {
  static const VoiceModel row = reader_row("morvah", is_morvah);
  return row;
}

const VoiceModel& fyrnel_voice_model() {
  static const VoiceModel row = reader_row("fyrnel", is_fyrnel);
  return row;
}

const VoiceModel& hollin_voice_model() {
  static const VoiceModel row = reader_row("hollin", is_hollin);
  return row;
}

const VoiceModel& orlem_voice_model() {
  static const VoiceModel row = reader_row("orlem", is_orlem);
  return row;
}

}  // namespace vesk::engine
