#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "seeded_rng.h"
#include "../render/engine_fixtures.h"
#include "engine/core/engine.h"
#include "engine/core/engine_sound.h"
#include "engine/generic/generic_render.h"
#include "engine/generic/generic_voices.h"
#include "generic_fixture.h"
#include "engine/render/block_render.h"
#include "engine/render/control_set.h"
#include "engine/render/note_entry.h"

// Random note sequences on a generic keyboard design, driven through the engine's entries, against a
// small model of its voices: the newest voice, the older voices oldest first with their keys and held
// flags, the voice bound, solo, articulation, the hold pedal (keys let go under it end when it comes
// up), all notes off and reset, and that the older voices go once released and quiet while nothing
// sounds after everything has been let go.
namespace vesk::engine {
namespace {
namespace generic_probe {

using Rng = vesk::test::SeededRng;

struct MVoice {
  double note = 0;
  bool held = true;
};

struct Model {
  // Controls.
  int voices = 8;
  bool solo = false;
  int articulation = 1;  // the articulator mode holds when this rounds to 0
  bool pedal = false;
  bool morvah_voice_mode = false;  // the Morvah design's voice-mode switch at 2 or more
  bool mosvar_legato = false;      // the Mosvar design's legato on
  // Voices.
  bool has_mono = false;
  MVoice mono;
  std::vector<MVoice> list;
  std::vector<double> kept;  // keys let go under the pedal and not struck since

  std::size_t bound() const { return solo ? 1 : static_cast<std::size_t>(std::max(voices, 1)); }

  void note_on(double note) {
    std::erase(kept, note);
    const std::size_t n = bound();
    if (n < 2) {
      list.clear();
      if (mosvar_legato && has_mono && mono.held) {
        mono.note = note;  // moved, no new voice
        return;
      }
    } else {
      if (articulation == 0) {
        std::erase_if(list, [](const MVoice& v) { return !v.held; });
        if (has_mono && !mono.held) has_mono = false;
      }
      if (morvah_voice_mode) {
        for (MVoice& v : list) v.held = false;
        if (has_mono) {
          mono.held = false;
          list.push_back(mono);
          has_mono = false;
        }
      }
      std::erase_if(list, [note](const MVoice& v) { return v.note == note; });
      if (has_mono && mono.note != note) list.push_back(mono);
      has_mono = false;
      while (list.size() >= n) list.erase(list.begin());
    }
    has_mono = true;
    mono = MVoice{note, true};
  }
  void release(double note) {
    if (has_mono && mono.note == note) mono.held = false;
    for (MVoice& v : list)
      if (v.note == note) v.held = false;
  }
  void keep(double note) {
    if (std::find(kept.begin(), kept.end(), note) == kept.end()) kept.push_back(note);
  }
  void note_off(double note) {
    if (pedal) return keep(note);
    release(note);
  }
  void all_off() {
    if (pedal) {
      if (has_mono && mono.held) keep(mono.note);
      for (const MVoice& v : list)
        if (v.held) keep(v.note);
      return;
    }
    kept.clear();
    if (has_mono) mono.held = false;
    for (MVoice& v : list) v.held = false;
  }
  // A block with the pedal up lets the kept keys go first.
  void before_render() {
    if (pedal) return;
    for (double note : kept) release(note);
    kept.clear();
  }
  void reset() {
    if (has_mono) mono.held = false;
  }
};

std::string describe(const Model& m) {
  std::ostringstream o;
  for (const MVoice& v : m.list) o << v.note << (v.held ? "" : "~") << ' ';
  if (m.has_mono) o << m.mono.note << (m.mono.held ? "" : "~") << '*';
  return o.str();
}

void expect_same(const GenericVoices& g, const Model& m, const std::string& where) {
  const std::string at = where + " model: " + describe(m);
  ASSERT_EQ(g.mono() != nullptr, m.has_mono) << at;
  if (m.has_mono) {
    ASSERT_EQ(g.mono()->note, m.mono.note) << at;
    ASSERT_EQ(g.mono()->held, m.mono.held) << at;
  }
  ASSERT_EQ(g.list_size(), m.list.size()) << at;
  for (std::size_t i = 0; i < m.list.size(); ++i) {
    ASSERT_EQ(g.list_at(i).note, m.list[i].note) << at << " voice " << i;
    ASSERT_EQ(g.list_at(i).held, m.list[i].held) << at << " voice " << i;
  }
}

// After a block: the older voices that stay are the model's in order, each still held or still
// louder than 0.0001; those that went had been released. Keys are unique among the voices, so a
// voice is known by its key.
void after_render(const GenericVoices& g, Model& m, const std::string& where) {
  std::vector<MVoice> kept;
  std::size_t j = 0;
  for (const MVoice& e : m.list) {
    if (j < g.list_size() && g.list_at(j).note == e.note) {
      const VoiceRecord& v = g.list_at(j);
      ASSERT_TRUE(v.held || loudness_envelope(v).level > 0.0001) << where << " a quiet released voice stayed";
      kept.push_back(e);
      ++j;
    } else {
      ASSERT_FALSE(e.held) << where << " a held voice went: " << e.note << " model: " << describe(m);
    }
  }
  ASSERT_EQ(j, g.list_size()) << where << " voices the model does not have; model: " << describe(m);
  m.list = std::move(kept);
}

ControlSpec spec(std::string_view key, double max, double def) {
  ControlSpec s;
  s.key = key;
  s.max = max;
  s.default_value = def;
  return s;
}

double peak(const std::vector<float>& v) {
  double p = 0;
  for (float s : v) p = std::max(p, std::fabs(static_cast<double>(s)));
  return p;
}

void run_seed(std::uint64_t seed, int steps) {
  Rng rng{seed * 0x9E3779B97F4A7C15ull + 7};
  Engine e = test::build(test::generic_ir(false), test::kGenericManual, "null");
  std::vector<ControlSpec> specs(e.instance.controls.controls().begin(), e.instance.controls.controls().end());
  specs.push_back(spec("solo", 1, 0));
  specs.push_back(spec("articulator_mode", 2, 1));
  specs.push_back(spec("hold", 1, 0));
  e.instance.controls = ControlTable(std::move(specs));
  prepare_engine_sound(e);
  set_sample_rate(e, 48000.0);
  const auto control = [&](std::string_view key, double v) {
    const ControlIndex i = engine_control_index(e, key);
    ASSERT_NE(i, e.instance.controls.no_control()) << key;
    engine_control_set(e, i, v);
  };
  Model m;
  control("voices", m.voices);
  control("solo", 0);
  control("articulator_mode", m.articulation);
  control("hold", 0);
  // A short release (its control's lower end), so that released voices go within a few blocks.
  control("release", 0.0);
  std::vector<float> out;
  for (int step = 0; step < steps; ++step) {
    const int op = rng.below(100);
    const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    std::string what;
    if (op < 36) {
      const double note = 58 + rng.below(10);
      what = "on " + std::to_string(note);
      note_on_entry(e, rng.below(2) == 0, note, 48000.0);
      m.note_on(note);
      // A note on leaves at most the bound of voices (a lower bound set later waits for the next note).
      ASSERT_LE(e.voices.active(), m.bound()) << at;
    } else if (op < 62) {
      const double note = 58 + rng.below(10);
      what = "off " + std::to_string(note);
      note_off(e, note);
      m.note_off(note);
    } else if (op < 80) {
      // Now and then an empty block.
      out.assign(rng.below(20) == 0 ? 0 : 16 + static_cast<std::size_t>(rng.below(rng.below(2) ? 200 : 2000)), 0.0f);
      what = "render " + std::to_string(out.size());
      render_block(e, out);
      m.before_render();  // an empty block still runs the model's steps
      // An empty block renders no chunk, so nothing is mixed or pruned.
      if (!out.empty()) after_render(e.voices, m, at + " " + what);
    } else if (op < 95) {
      switch (rng.below(4)) {
        case 0: m.voices = 1 + rng.below(8); control("voices", m.voices); break;
        case 1: m.solo = rng.below(4) == 0; control("solo", m.solo ? 1 : 0); break;
        case 2: m.articulation = rng.below(3); control("articulator_mode", m.articulation); break;
        default: m.pedal = !m.pedal; control("hold", m.pedal ? 1 : 0); break;
      }
      what = "controls";
    } else if (op < 98) {
      what = "all notes off";
      all_notes_off(e);
      m.all_off();
    } else {
      what = "reset";
      reset_voices(e);
      m.reset();
    }
    if (::testing::Test::HasFatalFailure()) return;
    expect_same(e.voices, m, at + " " + what);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Pedal up and every note let go: the older voices go, the newest stays released, and the
  // output falls silent.
  control("hold", 0);
  m.pedal = false;
  all_notes_off(e);
  m.all_off();
  expect_same(e.voices, m, "final release");
  out.assign(48000, 0.0f);
  render_block(e, out);
  EXPECT_EQ(e.voices.list_size(), 0u) << "seed " << seed;
  out.assign(4800, 0.0f);
  render_block(e, out);
  EXPECT_LT(peak(out), 1e-4) << "seed " << seed << " sound after every voice was released";
}


// The same model on the voice list alone, with the two designs' own switches: the Morvah design's
// voice mode (a new note releases every voice) and the Mosvar design's legato (a held mono voice
// moves to the new key).
void run_list_seed(std::uint64_t seed, int steps) {
  Rng rng{seed * 0x9E3779B97F4A7C15ull + 3};
  GenericTags tags = test::full_tags();
  tags.morvah = seed % 2 == 0;
  tags.mosvar = !tags.morvah;
  test::GenericFixture d({{"voices", 1, 16, 6}, {"solo", 0, 1, 0}, {"articulator_mode", 0, 2, 1},
                          {"voice_mode", 0, 3, 0}, {"legato", 0, 1, 0}, {"release", 0, 10, 0.01},
                          {"volume", 0, 1, 1}},
                         tags);
  GenericVoices voices;
  voices.prepare(18, 48000.0, 512);
  const GenericReads r = d.reads();
  Model m;
  m.voices = 6;
  std::vector<float> out;
  for (int step = 0; step < steps; ++step) {
    const int op = rng.below(100);
    const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    std::string what;
    if (op < 36) {
      const double note = 58 + rng.below(10);
      what = "on " + std::to_string(note);
      generic_note_on(voices, r, false, note, 48000.0);
      m.note_on(note);
    } else if (op < 62) {
      const double note = 58 + rng.below(10);
      what = "off " + std::to_string(note);
      generic_note_off(voices, note, &r);
      m.note_off(note);
    } else if (op < 80) {
      out.assign(1 + static_cast<std::size_t>(rng.below(rng.below(2) ? 200 : 2000)), 0.0f);
      what = "render " + std::to_string(out.size());
      voices.mix(out, [&](VoiceRecord& v, std::span<float> sp) { render_generic_voice(r, v, sp); });
      after_render(voices, m, at + " " + what);
    } else if (op < 97) {
      switch (rng.below(5)) {
        case 0: m.voices = 1 + rng.below(8); d.set("voices", m.voices); break;
        case 1: m.solo = rng.below(4) == 0; d.set("solo", m.solo ? 1 : 0); break;
        case 2: m.articulation = rng.below(3); d.set("articulator_mode", m.articulation); break;
        case 3: {
          const int vm = rng.below(4);
          d.set("voice_mode", vm);
          m.morvah_voice_mode = tags.morvah && vm >= 2;
          break;
        }
        default: {
          const bool on = rng.below(2) == 0;
          d.set("legato", on ? 1 : 0);
          m.mosvar_legato = tags.mosvar && on;
          break;
        }
      }
      what = "controls";
    } else {
      what = "all notes off";
      generic_all_notes_off(voices, &r);
      m.all_off();
    }
    if (::testing::Test::HasFatalFailure()) return;
    expect_same(voices, m, at + " " + what);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace generic_probe

TEST(GenericAllocationProbe, RandomNoteSequencesFollowTheVoiceModel) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    generic_probe::run_seed(seed, 600);
    if (HasFatalFailure()) return;
  }
}

TEST(GenericAllocationProbe, RandomNoteSequencesWithVoiceModeAndLegatoFollowTheModel) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    generic_probe::run_list_seed(seed, 600);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vesk::engine
