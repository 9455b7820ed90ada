#include "engine/voices/modular/modular_model.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/core/engine_voices.h"
#include "engine/core/modular_entry.h"
#include "engine/core/note_list.h"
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
  std::optional<ModularVoice> v = new_modular_voice(e, 60.0, rate);
  if (!v) return;
  v->free_running = true;
  v->gate = false;
  e.modular_voices.insert(e.modular_voices.begin(), *v);
}

// Only played voices count towards the voice bound; the newest remaining voice's keyboard value
// carries over to the new voice, so a KR-20 keyboard glides from the previous note's pitch.
void note_on(Engine& e, bool, double note, double rate) noexcept {
  note_list_remove(e.pedal_kept, e.pedal_kept_count, note);  // its key is down again: the pedal no longer keeps it
  const GenericReads r = engine_generic_reads(e);
  std::vector<ModularVoice>& voices = e.modular_voices;
  const ModularLayout& layout = e.sound.modular;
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
        carry = modular_key_value(*it, layout);
        break;
      }
  }
  std::optional<ModularVoice> v = new_modular_voice(e, note, rate);
  if (!v) return;
  if (carry) modular_set_key_value(*v, layout, *carry);
  voices.push_back(*v);
}

// Each voice is brought up to the current layout and ageing figures when they moved since it was
// last prepared, given the clock, and summed into the block with clamping; finished voices go.
void render(Engine& e, const StereoBlock& b) noexcept {
  engine_release_pedal_kept(e);  // the pedal came up: the keys it kept and that are up end now
  const std::span<float> out = b.left;
  std::fill(out.begin(), out.end(), 0.0f);
  EngineSound& s = e.sound;
  std::span<float> scratch(s.scratch.data(), std::min(out.size(), s.scratch.size()));
  for (ModularVoice& v : e.modular_voices) {
    if (!v.prepared || v.prepared_changes != s.modular_generation) refresh_modular_voice(e, v);
    v.beat_position = e.beats_rendered;
    v.beats_per_sample = b.beats_per_sample;
    v.clock_running = e.prepared;
    for (std::size_t done = 0; done < out.size(); done += scratch.size()) {
      const std::size_t len = std::min(scratch.size(), out.size() - done);
      modular_render(v, s.modular, s.modular_scratch, scratch.first(len));
      v.beat_position += b.beats_per_sample * static_cast<double>(len);
      for (std::size_t k = 0; k < len; ++k) {
        const float sum = out[done + k] + scratch[k];
        out[done + k] = sum > 1.0f ? 1.0f : (sum < -1.0f ? -1.0f : sum);
      }
    }
  }
  modular_retain_voices(e.modular_voices, s.modular);
  advance_engine_clock(e, out.size(), b.beats_per_sample);
  copy_left_to_right(b);
}

std::uint64_t voices_active(const Engine& e) noexcept { return played_count(e.modular_voices); }

bool has_sequencer(const Engine&) noexcept { return true; }

// The free-running voice, when one is up.
const ModularVoice* resident_voice(const Engine& e) noexcept {
  const auto it = std::find_if(e.modular_voices.begin(), e.modular_voices.end(),
                               [](const ModularVoice& v) { return v.free_running; });
  return it != e.modular_voices.end() ? &*it : nullptr;
}

// The sequencer step of the free-running voice, or of the newest voice when none is up.
std::optional<std::uint32_t> current_step(const Engine& e) noexcept {
  const ModularVoice* resident = resident_voice(e);
  const ModularVoice* source = resident != nullptr ? resident : (e.modular_voices.empty() ? nullptr : &e.modular_voices.back());
  return source != nullptr ? source->sequencer_step : std::nullopt;
}

std::int32_t step_report(const Engine& e) noexcept {
  const auto step = current_step(e);
  return step ? static_cast<std::int32_t>(*step) : -1;
}

// Whether the free-running voice is up, and the sequencer step of it (or of the newest voice).
std::string sequencer_status(Engine& e) {
  nlohmann::json o = nlohmann::json::object();
  o["running"] = e.prepared;
  o["beats"] = e.beats_rendered;
  const auto step = current_step(e);
  o["step"] = step ? nlohmann::json(*step) : nlohmann::json(nullptr);
  o["patchUp"] = resident_voice(e) != nullptr;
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
      .sequencer_step = step_report,
      .play_pattern = play_pattern,
  };
  return row;
}

}  // namespace vesk::engine
