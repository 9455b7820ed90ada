#include "engine/voices/modular/modular_model.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/core/modular_entry.h"
#include "engine/instance/control_values.h"

namespace vesk::engine {
namespace {

bool played(const ModularVoice& v) noexcept { return !v.free_running; }

std::size_t played_count(const std::vector<ModularVoice>& voices) noexcept {
  return static_cast<std::size_t>(std::count_if(voices.begin(), voices.end(), played));
}

void prepare(Engine& e, double, std::size_t) { ensure_modular_layout(e); }

// The patch's free-running voice: built once, at note 60 with its gate off, at the front.
void rate_set(Engine& e, double rate) {
  ensure_modular_layout(e);
  if (std::any_of(e.modular_voices.begin(), e.modular_voices.end(), [](const ModularVoice& v) { return v.free_running; }))
    return;
  ModularVoice v = new_modular_voice(e, 60.0, rate);
  v.free_running = true;
  v.gate = false;
  e.modular_voices.insert(e.modular_voices.begin(), std::move(v));
}

// Only played voices count towards the voice bound; the newest remaining voice's keyboard value
// carries over to the new voice.
void note_on(Engine& e, bool, double note, double rate) noexcept {
  const GenericReads r = engine_generic_reads(e);
  std::vector<ModularVoice>& voices = e.modular_voices;
  const std::uint64_t n = generic_voice_count(r);
  std::optional<double> carry;
  if (n < 2) {
    std::erase_if(voices, played);
  } else {
    if (generic_articulator_mode(r)) std::erase_if(voices, [](const ModularVoice& v) { return played(v) && !v.gate; });
    std::erase_if(voices, [&](const ModularVoice& v) { return played(v) && v.note == note; });
    while (played_count(voices) >= n) voices.erase(std::find_if(voices.begin(), voices.end(), played));
    for (auto it = voices.rbegin(); it != voices.rend(); ++it)
      if (played(*it)) {
        carry = modular_key_value(*it);
        break;
      }
  }
  ModularVoice v = new_modular_voice(e, note, rate);
  if (carry) modular_set_key_value(v, *carry);
  voices.push_back(std::move(v));
}

// Each voice is brought up to the current layout when the state changed since it was last
// prepared, given the clock, and summed into the block with clamping; silent released voices go.
void render(Engine& e, const StereoBlock& b) noexcept {
  const std::span<float> out = b.left;
  std::fill(out.begin(), out.end(), 0.0f);
  const std::uint64_t changes = e.instance.store.store.state().changes;
  const double* values = engine_control_values(e);
  std::span<float> scratch(e.sound.scratch.data(), std::min(out.size(), e.sound.scratch.size()));
  for (ModularVoice& v : e.modular_voices) {
    if (!v.prepared || v.prepared_changes != changes) {
      refresh_modular_voice(e, v);
      v.prepared = true;
      v.prepared_changes = changes;
    }
    v.beat_position = e.beats_rendered;
    v.beats_per_sample = b.beats_per_sample;
    v.clock_running = e.prepared;
    for (std::size_t done = 0; done < out.size(); done += scratch.size()) {
      const std::size_t len = std::min(scratch.size(), out.size() - done);
      modular_render(v, e.sound.modular, values, scratch.first(len));
      for (std::size_t k = 0; k < len; ++k) {
        const float s = out[done + k] + scratch[k];
        out[done + k] = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
      }
    }
  }
  modular_retain_voices(e.modular_voices);
  advance_engine_clock(e, out.size(), b.beats_per_sample);
  copy_left_to_right(b);
}

std::uint64_t voices_active(const Engine& e) noexcept { return played_count(e.modular_voices); }

bool has_sequencer(const Engine&) noexcept { return true; }

std::string sequencer_status(Engine& e) {
  nlohmann::json o = nlohmann::json::object();
  o["running"] = e.prepared;
  o["beats"] = e.beats_rendered;
  nlohmann::json step = nullptr;
  bool patch_up = false;
  if (!e.modular_voices.empty()) {
    const ModularVoice& v = e.modular_voices.front();
    const ModularLayout& layout = e.sound.modular;
    for (std::size_t k = 0; k < layout.count; ++k)
      if (layout.modules[k].kind == ModuleKind::Sequencer) {
        patch_up = true;
        if (v.modules[k].step) step = *v.modules[k].step;
        break;
      }
    if (!patch_up && layout.count > 0 && v.modules[layout.count - 1].step) step = *v.modules[layout.count - 1].step;
  }
  o["step"] = step;
  o["patchUp"] = patch_up;
  o["tempo"] = tempo_source(e).tempo;
  o["length"] = 8;
  o["design"] = "the design's own sequencer module";
  return write_compact(o);
}

Result<std::string> play_pattern(Engine& e) { return sequencer_status(e); }

}  // namespace

const VoiceModel& modular_voice_model() {
  static const VoiceModel row{
      .name = "modular",
      .matches = is_modular_design,
      .prepare = prepare,
      .rate_set = rate_set,
      .note_on = note_on,
      .reset = ignore_voices,
      .render = render,
      .voices_active = voices_active,
      .has_sequencer = has_sequencer,
      .sequencer_status = sequencer_status,
      .play_pattern = play_pattern,
  };
  return row;
}

}  // namespace vesk::engine
