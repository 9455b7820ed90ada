#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "eventually.h"
#include "engine/ageing/ageing.h"
#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "engine/instance/ir_instance.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/voices/vesk58/sound_runner.h"
#include "engine/voices/vesk58/vesk58_model.h"
#include "host/files/user_methods.h"
#include "plugin/document_sink.h"
#include "plugin/dsp_object.h"
#include "plugin/export_documents.h"
#include "plugin/instance_document.h"
#include "plugin/published_params.h"
#include "host_blocks.h"
#include "probe_rounds.h"
#include "signals.h"

namespace vesk::plugin {
namespace {

struct Rig {
  explicit Rig(DspBuild build = {}) : dsp(48000, std::move(build)) {}

  std::shared_ptr<host::HostDocument> doc = new_instance_document();
  DocumentSink sink;
  PluginDsp dsp;
  std::vector<float> left = std::vector<float>(4096), right = std::vector<float>(4096);
  bool one_buffer = false;  // the host gives both channels the left buffer
  std::vector<BlockMidiEvent> events;
  double host_tempo = 0.0;    ///< above 0: a host plays its transport at this tempo from `host_start`
  double host_start = 0.375;  ///< the host's first beat (negative: a pre-roll)
  std::uint64_t played = 0;   ///< frames run so far

  void run(std::size_t frames, std::span<const ParamPoint> points = {}) {
    DirectBlock block;
    if (host_tempo > 0.0) {
      // Each block's beat worked out from the frames played, as a host works out each piece it cuts.
      host::TransportRecord& t = block.transport;
      t.tempo = host_tempo;
      t.beat = vesk::test::host_beat(played, host_tempo, 48000.0, host_start);
      t.position = static_cast<std::int64_t>(played);
      t.sample_rate = 48000.0;
      t.valid = 1;
      t.playing = 1;
      t.numerator = 4;
      t.denominator = 4;
      t.bar_start = std::floor(t.beat / 4.0) * 4.0;
    }
    played += frames;
    block.out_left = left.data();
    block.out_right = one_buffer ? left.data() : right.data();
    block.frames = frames;
    block.events = events.data();
    block.event_count = events.size();
    block.params = points.data();
    block.param_count = points.size();
    dsp.process(sink.take(*doc, block.transport), block);
    events.clear();
  }
  void note(std::uint8_t kind, std::uint8_t key, std::uint16_t velocity = 100, std::uint32_t offset = 0) {
    events.push_back(BlockMidiEvent{kind, key, velocity, offset});
  }
  void set(std::string_view key, double value) { ASSERT_TRUE(doc->param_set(key, value, host::Source::Ui)); }
  void queue_sound(const nlohmann::json& sound) { ASSERT_TRUE(doc->doc_apply({}, sound, "sound", host::Source::Ui)); }
  float peak(std::size_t from, std::size_t to) const { return vesk::test::peak(left, from, to); }
};

TEST(DspObject, ConstructionAndRates) {
  PluginDsp dsp(0);
  EXPECT_EQ(dsp.rate(), 44100);
  // The initial state: "voices_active" as "export", one row of the engine's journal.
  ASSERT_NE(dsp.engine().engine(), nullptr);
  dsp.engine().read_journal([](const engine::IrInstance& journal) {
    const auto& rows = journal.store.store.journal();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().command.participant.id, "export");
    EXPECT_EQ(rows.front().command.payload->at("key"), "voices_active");
  });
  dsp.set_sample_rate(-5);
  dsp.set_sample_rate(44100 + 1e-10);
  EXPECT_EQ(dsp.rate(), 44100);
  dsp.set_sample_rate(96000);
  EXPECT_EQ(dsp.rate(), 96000);
  EXPECT_FALSE(dsp.prepared());
}

TEST(DspObject, AFailedBuildOfTheCarriedDocumentsStopsTheProcess) {
  // A build that fails (here a netlist that is not JSON) is a broken library, never a silent
  // instance: the stop names what must hold and carries the build's own error.
  EXPECT_DEATH((void)export_build_or_stop(engine::engine_from_documents("not a netlist", "{}", "null")),
               "broken invariant: the exported engine builds: fervane/data/engine/\\*\\.json is what the bench "
               "served \\(checked by a unit test\\): the IR is not valid JSON");
  EXPECT_DEATH((void)export_build_or_stop(
                   engine::instance_from_documents(engine::embedded_netlist_text, "not a model", "null", 0)),
               "the exported engine builds: .*: the manual model is not valid JSON");
}

// Whether the material threads running become `n`: a dropped object's thread ends by itself once
// it has handled what it runs and what waits.
bool material_threads_become(std::size_t n) {
  return test::eventually([n] { return engine::vesk58::material_threads_running() == n; });
}

TEST(DspObject, OwnsAMaterialThreadThatEndsWithIt) {
  // The count is the process's: an earlier test's dropped object may still have its thread ending.
  ASSERT_TRUE(material_threads_become(0)) << "an earlier test left a material thread running";
  const std::size_t before = 0;
  auto r = std::make_unique<Rig>();
  EXPECT_TRUE(r->dsp.material_thread_running());
  EXPECT_EQ(engine::vesk58::material_threads_running(), before + 1);
  // Blocks hand it nothing while the Sound is switched off; it waits idle until the object goes.
  r->run(64);
  EXPECT_EQ(engine::vesk58::material_threads_running(), before + 1);
  r.reset();
  EXPECT_TRUE(material_threads_become(before));
}

// A material thread's stand-in: it records every Sound it is handed and holds the thread in the
// first one until opened, as a long material load would. Its state is shared with the thread, which
// ends by itself after the object that started it is gone.
class MaterialGate {
 public:
  std::function<void(const nlohmann::json&)> handler() {
    return [s = s_](const nlohmann::json& sound) {
      std::unique_lock lock(s->mu);
      s->seen.push_back(sound);
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->open; });
    };
  }
  /// Whether n Sounds arrived within ten seconds.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(s_->mu);
    return s_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return s_->seen.size() >= n; });
  }
  void open() {
    std::lock_guard lock(s_->mu);
    s_->open = true;
    s_->cv.notify_all();
  }
  std::vector<nlohmann::json> seen() {
    std::lock_guard lock(s_->mu);
    return s_->seen;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<nlohmann::json> seen;
    bool open = false;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// The product's features and "sound" (bit 10).
constexpr std::uint32_t kWithSound = engine::kProductBuildFeatures | 1u << 10;

TEST(DspObject, SoundsReachTheMaterialThreadInTheOrderTheyWereLoaded) {
  MaterialGate gate;
  Rig r(DspBuild{kWithSound, gate.handler()});
  // Opened before the object goes, however the test ends, so its thread ends too.
  const struct Opener {
    MaterialGate& gate;
    ~Opener() { gate.open(); }
  } opener{gate};
  const nlohmann::json busy = {{"name", "busy"}}, first = {{"name", "first"}}, second = {{"name", "second"}};

  r.queue_sound(busy);
  r.run(16);
  ASSERT_TRUE(gate.wait_for(1));  // the thread works on it
  EXPECT_FALSE(r.dsp.sound_pending());
  // Loaded into the engine by the block that carried it.
  auto* state = engine::vesk58_state(const_cast<engine::Engine&>(*r.dsp.engine().engine()));
  ASSERT_NE(state, nullptr);
  EXPECT_NE(state->sound, nullptr);

  // Two Sounds in two blocks while the thread is busy: the first waits in the channel, the second
  // in the object.
  r.queue_sound(first);
  r.run(16);
  EXPECT_FALSE(r.dsp.sound_pending());
  r.queue_sound(second);
  r.run(16);
  EXPECT_TRUE(r.dsp.sound_pending());
  r.run(16);
  EXPECT_TRUE(r.dsp.sound_pending());  // still no room: kept, not lost

  gate.open();
  ASSERT_TRUE(gate.wait_for(2));
  // The thread emptied the channel before it began on the first: the next block sends the second.
  r.run(16);
  EXPECT_FALSE(r.dsp.sound_pending());
  ASSERT_TRUE(gate.wait_for(3));
  EXPECT_EQ(gate.seen(), (std::vector<nlohmann::json>{busy, first, second}));
}

TEST(DspObject, SoundsLoadedByBlocksMeetNoRefreshOfTheVoiceBesideThem) {
  // Blocks that load Sounds while the journal thread looks every 10 ms: a block's load and the
  // thread's refresh of the voice (its Sound, materials and XY morph) never run at once, and a load
  // the refresh held off comes at a later block. ThreadSanitizer checks the first (test-host-tsan).
  MaterialGate gate;
  gate.open();
  Rig r(DspBuild{kWithSound, gate.handler()});
  for (int i = 0; i < 60; ++i) {
    r.queue_sound({{"name", "s" + std::to_string(i)}});
    r.run(16);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto* state = engine::vesk58_state(const_cast<engine::Engine&>(*r.dsp.engine().engine()));
  ASSERT_NE(state, nullptr);
  for (int i = 0; i < 100 && !(state->sound && (*state->sound->document)["name"] == "s59"); ++i) {
    r.run(16);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(state->sound, nullptr);
  EXPECT_EQ((*state->sound->document)["name"], "s59");
}

TEST(DspObject, WithoutTheSoundFeatureACarriedSoundIsLeftAlone) {
  MaterialGate gate;
  gate.open();
  auto r = std::make_unique<Rig>(DspBuild{engine::kProductBuildFeatures, gate.handler()});
  r->run(16);
  r->queue_sound({{"name", "one"}});
  const HostRecord host = r->sink.take(*r->doc, TransportSnapshot{});
  ASSERT_NE(host.sound, nullptr);  // the record carries it
  EXPECT_EQ(*host.sound, (nlohmann::json{{"name", "one"}}));
  EXPECT_EQ(host.extra, 0u);
  DirectBlock block;
  block.out_left = r->left.data();
  block.out_right = r->right.data();
  block.frames = 16;
  {
    test::AllocationScope scope;
    r->dsp.process(host, block);
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_FALSE(r->dsp.sound_pending());
  // A Sound that went away reaches the record as a null value, not as none.
  r->queue_sound(nullptr);
  const HostRecord gone = r->sink.take(*r->doc, TransportSnapshot{});
  ASSERT_NE(gone.sound, nullptr);
  EXPECT_TRUE(gone.sound->is_null());
  r->dsp.process(gone, block);
  EXPECT_FALSE(r->dsp.sound_pending());
  r.reset();  // its thread would first handle a Sound it had been sent
  // No object is left: every thread has ended, this one's too (a count down by one could be an
  // earlier test's thread ending).
  ASSERT_TRUE(material_threads_become(0));
  EXPECT_TRUE(gate.seen().empty());
}

// The first DSP object of the process adds the build of the carried documents to the about reply.
TEST(DspObject, CreatingOneTellsTheAboutReplyItsBuild) {
  (void)create_dsp(48000);
  const nlohmann::json about = host::files::about_info(*document_descriptor());
  EXPECT_EQ(about["id"], "tonmarra-vesk58");
  ASSERT_TRUE(about.contains("build"));
  EXPECT_EQ(about["build"], read_summary(export_summary_text())->exported);
}

TEST(DspObject, ChangedParametersBecomePanelSets) {
  Rig r;
  r.run(16);
  const std::uint32_t cutoff = *param_index("a_f_cutoff");
  r.doc->param_set_host(cutoff, 0.5);
  r.run(16);
  r.doc->param_set_host(cutoff, 0.5);  // unchanged
  r.run(16);
  // A stepped parameter reaches the engine on the control's own scale.
  r.set("a_pat_oct", 3);
  r.set("voices_active", 4);
  r.run(16);
  // Age is sent as years.
  r.set("service.age", 0.5);
  r.run(16);

  // The blocks set the engine's controls by index; the control side's journal takes them as
  // commands: the initial state as "export", the host's changes as "host".
  r.dsp.settle();
  const double played_cutoff = r.dsp.control_value(cutoff);
  std::size_t rows = 0;
  r.dsp.engine().read_journal([&](const engine::IrInstance& journal) {
    const auto& state = journal.store.store.state();
    EXPECT_EQ(state.controls.at("voices_active"), 4);
    ASSERT_EQ(state.controls.count("a_f_cutoff"), 1u);
    EXPECT_EQ(state.controls.at("a_f_cutoff"), played_cutoff);
    ASSERT_TRUE(state.vintage.has_value());
    EXPECT_EQ(state.vintage->years, 25);
    const auto& journal_rows = journal.store.store.journal();
    rows = journal_rows.size();
    ASSERT_EQ(rows, 5u);  // cutoff (once: the repeat did not move it), octave, voices, age
    EXPECT_EQ(journal_rows[0].command.participant.id, "export");
    const char* const order[] = {"panel.set", "panel.set", "panel.set", "vintage.set"};
    for (std::size_t i = 1; i < rows; ++i) {
      EXPECT_EQ(journal_rows[i].command.participant.id, "host");
      EXPECT_EQ(journal_rows[i].command.type, order[i - 1]);
    }
    EXPECT_EQ(journal_rows[1].command.payload->at("key"), "a_f_cutoff");
    EXPECT_EQ(journal_rows[2].command.payload->at("key"), "a_pat_oct");
    EXPECT_EQ(journal_rows[3].command.payload->at("value"), 4);
  });
  r.dsp.settle();  // nothing new
  r.dsp.engine().read_journal([&](const engine::IrInstance& journal) { EXPECT_EQ(journal.store.store.journal().size(), rows); });
  // Blocks after the fold allocate nothing (the store's values were taken by the fold).
  r.doc->param_set_host(cutoff, 0.25);
  r.run(16);
  vesk::test::AllocationScope scope;
  r.doc->param_set_host(cutoff, 0.75);
  r.run(16);
  EXPECT_EQ(scope.count(), 0u);
}

TEST(DspObject, NotesSplitTheRenderAndTrimScales) {
  Rig r;
  r.note(0, 60, 100, 10);
  r.run(256);
  EXPECT_EQ(r.peak(0, 10), 0.0f);
  EXPECT_GT(r.peak(10, 256), 0.0f);
  EXPECT_EQ(r.dsp.engine().voices_active(), 2u);  // the default DUAL mode plays both parts
  EXPECT_EQ(r.doc->rt().voices_field(), 3u);      // count + 1
  // Velocity 0 releases; the voice ends.
  r.note(0, 60, 0);
  for (int i = 0; i < 100; ++i) r.run(512);
  EXPECT_EQ(r.dsp.engine().voices_active(), 0u);
  // With MIDI off note-ons do nothing, note-offs and all-notes-off still act.
  r.note(0, 62);
  r.run(64);
  r.set("service.midi", 0);
  r.note(0, 64);
  r.run(64);
  EXPECT_EQ(r.dsp.engine().voices_active(), 2u);
  r.note(1, 62);
  r.run(64);
  for (int i = 0; i < 100; ++i) r.run(512);
  EXPECT_EQ(r.dsp.engine().voices_active(), 0u);
}

// A host gives blocks of any length, and the same notes at the same frames must play the same bits:
// whole 512-frame blocks against random lengths, on the default settings and random ones, on the
// plug-in's own clock and, every other round, under a host's transport (at tempos whose steps fall on
// whole frames and between them). A part's pattern starts its notes at the start of the 16-frame step
// a cut falls in, so with a pattern on the blocks are cut on that grid, and the two agree within a
// hair (the pattern's voices that fall below their floor end at a call's end). VESK_HOST_BLOCKS_PROBE_ROUNDS
// and VESK_HOST_BLOCKS_PROBE_SEED ask for more rounds or another seed.
TEST(DspObject, TheSameNotesPlayTheSameBitsWhateverBlocksTheHostGives) {
  const int rounds = vesk::test::probe_rounds("VESK_HOST_BLOCKS_PROBE_ROUNDS") * 3;
  const std::uint64_t seed = vesk::test::probe_seed("VESK_HOST_BLOCKS_PROBE_SEED", 9);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  constexpr std::uint64_t kFrames = 48 * 512;
  for (int round = 0; round <= rounds; ++round) {
    std::vector<std::pair<std::string, double>> settings;
    if (round > 0)
      for (const ParamSpec& p : published_parameters()) {
        if (p.bypass || rng() % 3 != 0) continue;
        const unsigned pick = rng() % 4;
        settings.emplace_back(p.key, pick == 0 ? p.min : pick == 1 ? p.max : p.min + (p.max - p.min) * (rng() % 1001) / 1000.0);
      }
    // Under a host's transport the patterns stay off: the racks take the Sound's modulation, the
    // patterns' lanes among it, from a block's last grid step, so where the host ends its blocks moves
    // a step's effect on them (the next test holds the patterns' steps under a host).
    static constexpr double kTempos[] = {120.0, 137.3, 174.0, 90.0};
    const double host_tempo = round % 2 == 1 ? kTempos[(round / 2) % std::size(kTempos)] : 0.0;
    const auto is_pattern = [](const auto& s) { return s.first == "a_pat_on" || s.first == "b_pat_on"; };
    if (host_tempo > 0.0) std::erase_if(settings, is_pattern);
    // The effect sends stay at their defaults: the effect chain wakes a stage for the whole block in
    // which the stage's send first carries a sample, so where the host ends a block moves the wake
    // (and a pedal's bias sounds from there).
    std::erase_if(settings, [](const auto& s) { return s.first.size() > 2 && s.first[1] == '_' && s.first.substr(2).starts_with("send_"); });
    const bool pattern = std::ranges::any_of(settings, [&](const auto& s) { return is_pattern(s) && s.second >= 0.5; });
    const std::vector<vesk::test::KeyEvent> keys = vesk::test::random_key_events(rng);
    const unsigned cuts_seed = rng();
    auto play = [&](bool whole) {
      Rig r;
      r.host_tempo = host_tempo;
      for (const auto& [key, value] : settings) r.set(key, value);
      std::mt19937 cuts(cuts_seed);
      std::vector<float> left, right;
      std::size_t next = 0;
      for (std::uint64_t t = 0; t < kFrames;) {
        const std::uint64_t n = std::min<std::uint64_t>(vesk::test::host_block_length(cuts, whole, pattern), kFrames - t);
        for (; next < keys.size() && keys[next].at < t + n; ++next)
          r.note(keys[next].on ? 0 : 1, keys[next].key, 100, static_cast<std::uint32_t>(keys[next].at - t));
        r.run(n);
        left.insert(left.end(), r.left.begin(), r.left.begin() + static_cast<std::ptrdiff_t>(n));
        right.insert(right.end(), r.right.begin(), r.right.begin() + static_cast<std::ptrdiff_t>(n));
        t += n;
      }
      left.insert(left.end(), right.begin(), right.end());
      return left;
    };
    const std::vector<float> whole = play(true);
    if (round == 0) {
      EXPECT_GT(vesk::test::peak(whole), 0.01f);  // random settings may well be silent
    }
    EXPECT_EQ(vesk::test::cut_blocks_difference(whole, play(false), pattern), "")
        << "seed " << seed << " round " << round << (pattern ? ", a pattern on" : "")
        << (host_tempo > 0.0 ? ", under a host at " + std::to_string(host_tempo) : std::string());
  }
}

// Under a host's transport, a block longer than the voice's rack chunks (512 frames) is played in
// chunks, each of which must read the beat it starts at: the pattern's steps then fall where 512-frame
// blocks place them (at 137.3 a minute no step lies on a whole frame).
TEST(DspObject, APatternUnderAHostPlaysTheSameStepsInBlocksLongerThanAChunk) {
  auto play = [](std::size_t block) {
    Rig r;
    r.set("a_pat_on", 1);
    r.host_tempo = 137.3;
    r.note(0, 60);
    std::vector<float> out;
    for (std::size_t t = 0; t < 64 * 512; t += block) {
      r.run(block);
      out.insert(out.end(), r.left.begin(), r.left.begin() + static_cast<std::ptrdiff_t>(block));
    }
    return out;
  };
  const std::vector<float> whole = play(512);
  ASSERT_GT(vesk::test::peak(whole), 0.01f);
  for (std::size_t block : {1024u, 2048u}) EXPECT_EQ(vesk::test::first_bits_difference(whole, play(block)), "") << block;
}

// A host's pre-roll (a count-in from a negative beat) runs the patterns on the host's grid: after the
// block the key starts in, each sixteenth of the count-in and beat 0 itself start a step in the block
// that holds it, wherever between two sixteenths the pre-roll begins (the count-in ran on the
// pattern's own clock from wherever it began, off the grid, and its step at beat 0 was lost).
TEST(DspObject, APatternFollowsAHostsPreRollOntoItsGrid) {
  constexpr double kBlockBeats = 500.0 * 120.0 / 60.0 / 48000.0;
  for (const double start : {-0.9, -1.0, -0.13, -4.3, 0.375}) {
    Rig r;
    r.set("a_pat_on", 1);  // sixteenths
    r.host_tempo = 120.0;
    r.host_start = start;
    r.note(0, 60);
    r.run(500);  // the key's own block
    const auto* st = engine::vesk58_state(const_cast<engine::Engine&>(*r.dsp.engine().engine()));
    std::vector<double> steps, grid;  // the first beat of each block a step starts in; the sixteenths
    double beat = start + kBlockBeats;
    for (double g = std::ceil(beat * 4.0) / 4.0; g < 1.0; g += 0.25) grid.push_back(g);
    while (beat + kBlockBeats < 1.0) {
      const std::uint64_t before = st->note_counter;
      r.run(500);
      if (st->note_counter != before) steps.push_back(beat);
      beat = vesk::test::host_beat(r.played, 120.0, 48000.0, start);
    }
    std::string seen;
    for (const double b : steps) seen += " " + std::to_string(b);
    ASSERT_EQ(steps.size(), grid.size()) << start << ":" << seen;
    for (std::size_t i = 0; i < grid.size(); ++i)
      EXPECT_TRUE(steps[i] <= grid[i] + 1e-9 && grid[i] < steps[i] + kBlockBeats) << start << ": " << steps[i] << " for " << grid[i];
  }
}

// A host whose tempo is above 0 but below 1 a minute: the players take 120 a minute there, and each
// sub-block ran them on from the host's position at that speed, so every host block reached past the
// sixteenth at 0.25 beats again and started a voice for it (over a hundred of them here). The steps
// come once each, on the players' own clock.
TEST(DspObject, APatternUnderAHostTempoBelowOneSoundsNoStepAgain) {
  Rig r;
  r.set("a_pat_on", 1);  // sixteenths
  r.host_tempo = 0.5;
  r.host_start = 0.24;
  r.note(0, 60);
  r.run(512);
  const auto* st = engine::vesk58_state(const_cast<engine::Engine&>(*r.dsp.engine().engine()));
  const std::uint64_t before = st->note_counter;
  constexpr std::uint64_t kBlocks = 200;
  for (std::uint64_t b = 0; b < kBlocks; ++b) r.run(512);
  // At most one voice a sixteenth at 120 a minute (6000 frames) over the blocks.
  EXPECT_LE(st->note_counter - before, (kBlocks * 512 + 5999) / 6000);
}

// Controllers, bends and pressure act on nothing the voice reads: a dense stream of them between a
// block's notes leaves the notes at their frames and the output's bits as they are without them.
TEST(DspObject, EventsThatActOnNothingLeaveTheNotesAndTheBitsAsTheyAre) {
  auto play = [](bool stream) {
    Rig r;
    std::vector<float> out;
    for (int b = 0; b < 12; ++b) {
      if (stream)
        for (std::uint32_t k = 0; k < 240; ++k)
          r.events.push_back(BlockMidiEvent{static_cast<std::uint8_t>(3 + k % 3), 1, static_cast<std::uint16_t>(k % 128), 2 * k + 1});
      r.note(0, static_cast<std::uint8_t>(48 + b), 100, 37u * static_cast<std::uint32_t>(b));
      if (b >= 4) r.note(1, static_cast<std::uint8_t>(44 + b), 0, 101);
      std::stable_sort(r.events.begin(), r.events.end(), [](const BlockMidiEvent& x, const BlockMidiEvent& y) { return x.offset < y.offset; });
      r.run(512);
      out.insert(out.end(), r.left.begin(), r.left.begin() + 512);
      out.insert(out.end(), r.right.begin(), r.right.begin() + 512);
    }
    return out;
  };
  const std::vector<float> plain = play(false);
  ASSERT_GT(vesk::test::peak(plain), 0.01f);
  EXPECT_EQ(vesk::test::first_bits_difference(plain, play(true)), "");
}

// An object that renders no block (a host stopped or deactivated it) hands its journal nothing: the
// journal thread rests, looking ten times a second instead of a hundred (every wake-up of every idle
// instance costs the machine), and goes back to its period once blocks render.
TEST(DspObject, TheJournalThreadRestsWhileNoBlockRenders) {
  Rig r;
  const VoiceEngine& engine = r.dsp.engine();
  const auto wait_for = [](const auto& done) {
    for (int k = 0; k < 5000 && !done(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return engine.journal_resting(); }));
  const std::uint64_t resting = engine.journal_looks();
  // Against the time that really passed: a loaded machine may wake this thread late.
  const auto slept_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto slept_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - slept_from).count();
  const auto looks = engine.journal_looks() - resting;
  EXPECT_LE(looks, static_cast<std::uint64_t>(slept_ms / 100 + 1)) << "in " << slept_ms << " ms";  // at its 10 ms period, about twenty in 200
  r.set("a_f_cutoff", 500.0);
  r.run(256);  // the change is handed over
  ASSERT_TRUE(wait_for([&] { return !engine.journal_resting() && !engine.journal_waiting(); }));
  double journalled = 0;
  r.dsp.engine().read_journal([&](const engine::IrInstance& journal) {
    journalled = journal.store.store.state().controls.at("a_f_cutoff");
  });
  EXPECT_EQ(journalled, 500.0);
}

TEST(DspObject, TrimHalvesTheOutput) {
  Rig a, b;
  b.set("service.trim", 0.5);
  a.note(0, 57);
  b.note(0, 57);
  a.run(512);
  b.run(512);
  for (std::size_t i = 0; i < 512; ++i) EXPECT_NEAR(b.left[i], a.left[i] * 0.5f, 1e-6f);
  b.set("service.trim", 3);
  b.run(16);  // 3 is taken as 1
  EXPECT_EQ(b.doc->values().rt_param_value_at(*param_index("service.trim")), 1);
}

// A host that gives both channels one buffer gets the right channel in it, trimmed once (the trim
// was applied to the one buffer twice).
TEST(DspObject, OneBufferForBothChannelsIsTrimmedOnce) {
  Rig a, b;
  b.one_buffer = true;
  for (Rig* r : {&a, &b}) {
    r->set("service.trim", 0.5);
    r->note(0, 57);
    r->run(512);
  }
  ASSERT_GT(vesk::test::peak(std::vector<float>(a.right.begin(), a.right.begin() + 512)), 0.01f);
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(b.left[i], a.right[i]) << i;
}

// A direct caller's points need not come through the document's clamping: trim and age are still
// taken within 0..1.
TEST(DspObject, DirectTrimAndAgePointsAreClamped) {
  Rig a, b;
  const std::vector<ParamPoint> points = {{*param_index("service.trim"), 3.0}, {*param_index("service.age"), 2.0}};
  a.run(16);  // the first block takes every document value, after the points
  b.run(16);
  a.note(0, 57);
  b.note(0, 57);
  a.run(512);
  b.run(512, points);
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(b.left[i], a.left[i]) << i;  // trim 1 is the default
  b.dsp.settle();
  b.dsp.engine().read_journal([](const engine::IrInstance& journal) {
    const auto& state = journal.store.store.state();
    ASSERT_TRUE(state.vintage.has_value());
    EXPECT_EQ(state.vintage->years, 50);
  });
}

TEST(DspObject, ZeroFrameBlocksStillApplyNoteEndings) {
  Rig r;
  r.note(0, 60);
  r.run(64);
  ASSERT_EQ(r.dsp.engine().voices_active(), 2u);
  r.note(1, 60);
  r.run(0);  // no frames: the note-off is applied anyway
  for (int i = 0; i < 100; ++i) r.run(512);
  EXPECT_EQ(r.dsp.engine().voices_active(), 0u);
  EXPECT_EQ(r.dsp.block_count(), 102u);
}

TEST(DspObject, ProcessAllocatesNothingAfterWarmUp) {
  Rig r;
  r.events.reserve(64);
  r.run(512);
  test::AllocationScope scope;
  for (int n = 0; n < 64; ++n) {
    for (std::uint32_t i = 0; i < 124; ++i) r.doc->param_set_host(i, (n % 7) / 7.0);
    for (int k = 0; k < 16; ++k) {
      r.events.push_back(BlockMidiEvent{0, static_cast<std::uint8_t>(40 + k), 90, static_cast<std::uint32_t>(k * 8)});
      r.events.push_back(BlockMidiEvent{1, static_cast<std::uint8_t>(40 + k), 0, static_cast<std::uint32_t>(k * 8 + 4)});
    }
    DirectBlock block;
    block.out_left = r.left.data();
    block.out_right = r.right.data();
    block.frames = 512;
    block.events = r.events.data();
    block.event_count = r.events.size();
    r.dsp.process(r.sink.take(*r.doc, block.transport), block);
    r.events.resize(0);
  }
  EXPECT_EQ(scope.count(), 0u);
}

// A minute of play at 48 kHz with the host, a page and the patch cables changing something in every
// block and the host's main thread settling between blocks: the engine's journal holds every change
// in the order it was made, its ageing report equals that of a fresh engine replaying the journal,
// and no block allocates.
TEST(DspObject, AMinuteOfChangesReachesTheJournalInOrder) {
  Rig r;
  const std::uint32_t cutoff = *param_index("a_f_cutoff");
  std::vector<std::pair<std::string, nlohmann::json>> expected;  // command type, payload member
  std::vector<ParamPoint> points(1);
  std::size_t allocations = 0;
  bool connected = false;
  const std::size_t blocks = 48000 * 60 / 512;
  for (std::size_t n = 0; n < blocks; ++n) {
    DirectBlock block;
    block.out_left = r.left.data();
    block.out_right = r.right.data();
    block.frames = 512;
    if (n % 64 == 0) r.note(0, static_cast<std::uint8_t>(48 + n / 64 % 12), 100);
    if (n % 64 == 32) r.note(1, static_cast<std::uint8_t>(48 + n / 64 % 12), 0);
    // A change every other block, within the engine's history bound for the minute.
    switch (n % 2 != 0 ? 4 : n / 2 % 4) {
      case 0: {  // host automation: into the document and, made legal there, handed over with the block
        const double hz = r.doc->param_set_host(cutoff, static_cast<double>(n % 97) / 97.0);
        points[0] = ParamPoint{cutoff, hz};
        block.params = points.data();
        block.param_count = 1;
        expected.emplace_back("panel.set", nlohmann::json{{"a_f_cutoff", hz}});
        break;
      }
      case 1: {  // a page's move
        const double res = static_cast<double>(n % 13) / 16.0;
        r.set("a_f_res", res);
        expected.emplace_back("panel.set", nlohmann::json{{"a_f_res", res}});
        break;
      }
      case 2:  // a cable
        connected = !connected;
        if (connected) ASSERT_TRUE(r.doc->cable_connect("vesk58:out", "vesk58:gate", 0, host::Source::Ui));
        else ASSERT_TRUE(r.doc->cable_disconnect("vesk58:out", "vesk58:gate", host::Source::Ui));
        expected.emplace_back(connected ? "patch.connect" : "patch.disconnect", nlohmann::json{{"to", "vesk58:gate"}});
        break;
      case 3:
        if (n % 400 == 6) {  // the age, now and then
          const double age = static_cast<double>(n % 800 == 6 ? 1 : 2) / 4.0;
          r.set("service.age", age);
          expected.emplace_back("vintage.set", nlohmann::json{{"years", age * 50}});
        }
        break;
      default: break;
    }
    block.events = r.events.data();
    block.event_count = r.events.size();
    const HostRecord host = r.sink.take(*r.doc, block.transport);
    {
      test::AllocationScope scope;
      r.dsp.process(host, block);
      allocations += scope.count();
    }
    r.events.clear();
    r.dsp.settle();               // the host's main thread between blocks,
    r.doc->host_changes_drain();  // and the document taking the host's values, as a page's link does

  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(r.dsp.engine().journal_overflows(), 0u);

  std::vector<state::SealedCommand> journal;
  r.dsp.engine().read_journal([&](const engine::IrInstance& j) {
    journal.assign(j.store.store.journal().begin(), j.store.store.journal().end());
  });
  ASSERT_EQ(journal.size(), expected.size() + 1);  // after the initial state
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const state::Command& c = journal[i + 1].command;
    ASSERT_EQ(c.type, expected[i].first) << i;
    const auto first = expected[i].second.begin();
    const std::string& member = first.key();
    const auto& value = first.value();
    if (c.type == "panel.set") {
      EXPECT_EQ(c.payload->at("key"), member) << i;
      EXPECT_DOUBLE_EQ(c.payload->at("value").get<double>(), value.get<double>()) << i;
    } else {
      EXPECT_EQ(c.payload->at(member), value) << i;
    }
  }

  // A fresh engine replaying the journal (the initial state too) ages the same way.
  auto replay = engine::engine_from_embedded_documents();
  ASSERT_TRUE(replay);
  for (std::size_t i = 0; i < journal.size(); ++i) {
    const state::Command& c = journal[i].command;
    engine::CommandRequest request;
    request.type = c.type;
    request.payload = c.payload;
    request.participant = c.participant;
    request.ts = c.ts;
    ASSERT_TRUE(std::holds_alternative<engine::AppliedOutcome>(engine::apply_command(replay->instance, std::move(request)))) << i;
  }
  const engine::AgeingReport played = r.dsp.engine().ageing_report();
  const engine::AgeingReport replayed = engine::classify_modules(replay->instance);
  EXPECT_EQ(played.panel_commands, replayed.panel_commands);
  ASSERT_EQ(played.control_wear.size(), replayed.control_wear.size());
  for (std::size_t i = 0; i < played.control_wear.size(); ++i) {
    EXPECT_EQ(played.control_wear[i].key, replayed.control_wear[i].key);
    EXPECT_EQ(played.control_wear[i].count, replayed.control_wear[i].count);
    EXPECT_EQ(played.control_wear[i].health, replayed.control_wear[i].health);
  }
  EXPECT_EQ(played.decay_time_scale, replayed.decay_time_scale);
  EXPECT_EQ(played.pitch_offset_cents, replayed.pitch_offset_cents);
  EXPECT_EQ(played.vca_bleed, replayed.vca_bleed);
}

// Past a full queue the journal misses steps but ends where the voices are. The blocks run while
// the control side is held up (inside a read of the journal), so nothing drains meanwhile.
TEST(DspObject, AFullJournalQueueCountsAndKeepsTheNewestValue) {
  Rig r;
  const std::uint32_t cutoff = *param_index("a_f_cutoff");
  std::vector<ParamPoint> points(1);
  r.dsp.engine().read_journal([&](const engine::IrInstance&) {
    for (std::size_t n = 0; n < VoiceEngine::kJournalQueue + 10; ++n) {
      points[0] = ParamPoint{cutoff, 100.0 + static_cast<double>(n % 1000)};
      DirectBlock block;
      block.out_left = r.left.data();
      block.out_right = r.right.data();
      block.params = points.data();
      block.param_count = 1;
      r.dsp.process(r.sink.take(*r.doc, block.transport), block);
    }
  });
  EXPECT_GE(r.dsp.engine().journal_overflows(), 10u);
  r.dsp.settle();
  const double played = r.dsp.control_value(cutoff);
  r.dsp.engine().read_journal([&](const engine::IrInstance& journal) {
    const auto& state = journal.store.store.state();
    EXPECT_EQ(state.controls.at("a_f_cutoff"), played);
    EXPECT_EQ(state.controls.at("a_f_cutoff"), 100.0 + static_cast<double>((VoiceEngine::kJournalQueue + 9) % 1000));
  });
}

// Past a full queue the age and the cables, too, end in the journal where the voices are.
TEST(DspObject, AFullJournalQueueKeepsTheNewestAgeAndCables) {
  Rig r;
  r.run(64);
  r.dsp.settle();
  const std::uint64_t before = r.dsp.engine().journal_overflows();
  const std::uint32_t age = *param_index("service.age");
  std::vector<ParamPoint> points(1);
  r.dsp.engine().read_journal([&](const engine::IrInstance&) {
    for (std::size_t n = 0; n < VoiceEngine::kJournalQueue + 10; ++n) {
      points[0] = ParamPoint{age, (1.0 + static_cast<double>(n % 40)) / 50.0};
      r.run(16, points);
    }
    const std::uint32_t first[3] = {1, 0, 0}, second[3] = {0, 0, 1}, last[3] = {1, 0, 1};
    r.dsp.handle_message(first);
    r.dsp.handle_message(second);
    r.dsp.handle_message(last);
  });
  EXPECT_GE(r.dsp.engine().journal_overflows() - before, 14u);  // 10 ages and every cable change
  r.dsp.settle();
  r.dsp.engine().read_journal([&](const engine::IrInstance& journal) {
    const auto& state = journal.store.store.state();
    ASSERT_TRUE(state.vintage);
    EXPECT_EQ(state.vintage->years, 1.0 + static_cast<double>((VoiceEngine::kJournalQueue + 9) % 40));
    std::set<std::string> inputs;
    for (const auto& cord : state.patches) inputs.insert(cord.second);
    EXPECT_EQ(inputs.size(), 2u) << "inputs 0 and 2, as the last message left them";
  });
}

TEST(PatternSteps, FromPublishedValues) {
  // pitch, accent, slide per step; base note 60.
  const std::vector<double> v = {0, 1, 1, 13, 1, 0, 1, 0, 1, 40, 0.5, 0.49, 14.5};
  std::array<engine::StoredStep, 6> steps;
  std::size_t sounding = 0;
  pattern_steps_from_params(v, 0, 0, 60, steps, sounding);
  EXPECT_EQ(sounding, 4u);
  const engine::StoredStep want[] = {{60, false, false, 0}, {60, true, false, 1}, {48, false, true, 1},
                              {84, true, false, 1},  {62, false, false, 1}, {60, false, false, 0}};
  for (std::size_t k = 0; k < steps.size(); ++k) {
    EXPECT_EQ(steps[k].note, want[k].note) << k;
    EXPECT_EQ(steps[k].accent, want[k].accent) << k;
    EXPECT_EQ(steps[k].slide, want[k].slide) << k;
    EXPECT_EQ(steps[k].value, want[k].value) << k;
  }
}

// ---- undo and redo bring back the sound -------------------------------------------------------

// A document with a DSP object that takes every change by a block, as the editor's changes reach a
// playing instance.
struct Live : Rig {
  explicit Live(DspBuild b) : Rig(b), build(std::move(b)) {}
  DspBuild build;
  void run(std::size_t frames = 256) { Rig::run(frames); }
  // A chord, one key let go, one struck, in blocks of 256 frames, both channels.
  std::vector<float> phrase() {
    std::vector<float> all;
    for (std::uint8_t k : {48, 55, 60, 64}) events.push_back(BlockMidiEvent{0, k, 100, 0});
    for (int b = 0; b < 8; ++b) {
      if (b == 4) events.push_back(BlockMidiEvent{0, 55, 0, 0});
      if (b == 6) events.push_back(BlockMidiEvent{0, 67, 127, 3});
      run();
      all.insert(all.end(), left.begin(), left.begin() + 256);
      all.insert(all.end(), right.begin(), right.begin() + 256);
    }
    return all;
  }
};

// The loaded Sound's document as the voice holds it, or "none".
std::string loaded_sound(const Live& l) {
  const auto* st = engine::vesk58_state(const_cast<engine::Engine&>(*l.dsp.engine().engine()));
  return st == nullptr || st->sound == nullptr || !st->sound->document ? "none" : st->sound->document->dump();
}

// A fresh instance restored from the live one's saved bytes, after its first block: where what the
// live instance plays with (every published parameter's engine value, the loaded Sound) differs
// from it, and the phrase it plays.
struct Fresh {
  std::string differences;
  std::vector<float> phrase;
};
Fresh fresh_beside(Live& live) {
  Live f(live.build);
  EXPECT_TRUE(f.doc->state_restore(live.doc->state_save()));
  f.run();
  Fresh out;
  const auto& params = live.doc->descriptor().params;
  for (std::uint32_t i = 0; i < params.size(); ++i) {
    const double a = live.dsp.control_value(i), b = f.dsp.control_value(i);
    if (std::memcmp(&a, &b, sizeof a) != 0)
      out.differences += " " + params[i].key + " " + std::to_string(a) + " vs fresh " + std::to_string(b);
  }
  if (loaded_sound(live) != loaded_sound(f))
    out.differences += " Sound " + loaded_sound(live) + " vs fresh " + loaded_sound(f);
  out.phrase = f.phrase();
  return out;
}

// One editor command, drawn at random; whether it recorded an undo step.
bool random_command(Live& l, std::mt19937& rng, bool sounds) {
  const auto& params = l.doc->descriptor().params;
  auto value_of = [&](const host::ParamSpec& p) {
    const unsigned pick = rng() % 4;
    double v = pick == 0 ? p.min : pick == 1 ? p.max : p.min + (p.max - p.min) * (rng() % 1001) / 1000.0;
    if (p.steps > 0) v = std::round(v);
    return v;
  };
  const host::ParamSpec& p = params[rng() % params.size()];
  const std::size_t rows = l.doc->doc_history().undo;
  switch (rng() % (sounds ? 9 : 5)) {
    case 0:
    case 1:
      (void)l.doc->param_set(p.key, value_of(p), host::Source::Ui);
      break;
    case 2: {
      (void)l.doc->param_begin(p.key);
      for (unsigned n = 1 + rng() % 3; n > 0; --n) {
        (void)l.doc->param_set(p.key, value_of(p), host::Source::Ui);
        l.run(64);
      }
      (void)l.doc->param_end(p.key);
      break;
    }
    case 3:
      if (const auto& presets = l.doc->presets(); !presets.empty())
        (void)l.doc->preset_load(presets[rng() % presets.size()].name);
      break;
    case 4: {
      const auto& d = l.doc->descriptor();
      if (d.outputs.empty() || d.inputs.empty()) break;
      const std::string& from = d.outputs[rng() % d.outputs.size()];
      const std::string& to = d.inputs[rng() % d.inputs.size()];
      if (rng() % 2) (void)l.doc->cable_connect(from, to, 0, host::Source::Ui);
      else (void)l.doc->cable_disconnect(from, to, host::Source::Ui);
      break;
    }
    default: {
      // A Sound edit as the editor makes it: the runner's new Sound and changed controls in one step.
      engine::vesk58::ControlValues controls;
      for (const auto& [k, v] : l.doc->param_values_by_key()) controls.emplace(k, v);
      nlohmann::json sound = l.doc->doc_get();
      if (!sound.is_object()) sound = nlohmann::json::object();
      static const char* const kLanes[] = {"gate", "chance", "pitch", "octave", "vel", "dur", "ratchet", "mod"};
      nlohmann::json cmd;
      std::string name;
      switch (rng() % 5) {
        case 0: name = "doc.scale"; cmd = {{"note", rng() % 12}}; break;
        case 1:
          name = "doc.step";
          cmd = {{"lane", kLanes[rng() % 8]}, {"x", (rng() % 100) / 100.0}, {"y", (rng() % 101) / 100.0}};
          break;
        case 2:
          name = "doc.curve";
          cmd = {{"owner", rng() % 2 ? "lfo.1" : "a.amp.vel"}, {"x", (rng() % 100) / 100.0},
                 {"y", (rng() % 101) / 100.0}};
          break;
        case 3:
          name = "route.add";
          cmd = {{"src", "lfo.1"}, {"dst", "a.s1.lvl"}, {"amount", (rng() % 201) / 100.0 - 1.0}};
          break;
        default: name = "doc.rand"; cmd = nlohmann::json::object(); break;
      }
      auto ran = engine::vesk58::run_sound_command(controls, sound, name, cmd);
      auto* r = std::get_if<engine::vesk58::SoundCommandResult>(&ran);
      if (r == nullptr || !r->document) break;
      std::map<std::string, double> set;
      for (const auto& [k, v] : r->controls)
        if (l.doc->descriptor().find_param(k) != nullptr) set.emplace(k, v);
      (void)l.doc->doc_apply(set, *r->document, r->label, host::Source::Ui);
    }
  }
  l.run();
  return l.doc->doc_history().undo != rows;
}

// The build with the Sound and the product build, by turns: from a random state S0, a random run
// of editor commands (parameter sets, gestures, the preset, cables, Sound edits as the runner makes
// them) reaches S1, each change taken by a block of the playing instance. Undoing every step, the
// instance plays with what a fresh instance restored from its saved bytes plays with, and that one
// plays S0's bits; redoing every step brings back S1 the same way. (The fresh instances start the phrase with
// fresh voices; the live one's free-running phases are not compared.) VESK_UNDO_PROBE_ROUNDS asks
// for more runs, VESK_UNDO_PROBE_SEED another seed.
TEST(DspObject, UndoAndRedoOfEveryStepBringBackWhatPlays) {
  const int rounds = vesk::test::probe_rounds("VESK_UNDO_PROBE_ROUNDS");
  const std::uint64_t seed = vesk::test::probe_seed("VESK_UNDO_PROBE_SEED", 3);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  for (int round = 0; round < rounds; ++round) {
    const bool sounds = round % 2 == 0;  // by turns: the build with the Sound, the product's
    Live l(DspBuild{sounds ? kWithSound : engine::kProductBuildFeatures, [](const nlohmann::json&) {}});
    l.run();
    // Every fourth run starts from the initial state (in the build with the Sound: none loaded).
    const int before = round % 4 == 0 ? 0 : 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < before; ++i) (void)random_command(l, rng, sounds);
    const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round) +
                              (sounds ? " with the Sound" : " product build");
    const Fresh s0 = fresh_beside(l);
    int steps = 0;
    for (int i = 0, n = 4 + static_cast<int>(rng() % 16); i < n; ++i)
      steps += random_command(l, rng, sounds) ? 1 : 0;
    const Fresh s1 = fresh_beside(l);
    EXPECT_EQ(s0.differences, "") << where << " at S0";
    EXPECT_EQ(s1.differences, "") << where << " at S1";
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < steps; ++i) {
        ASSERT_TRUE(pass == 0 ? l.doc->doc_undo() : l.doc->doc_redo()) << where;
        l.run();
      }
      const Fresh now = fresh_beside(l);
      const std::string after = " after " + std::to_string(steps) + (pass == 0 ? " undos" : " redos");
      EXPECT_EQ(now.differences, "") << where << after;
      EXPECT_EQ(vesk::test::first_bits_difference(pass == 0 ? s0.phrase : s1.phrase, now.phrase), "") << where << after;
    }
  }
}

// Undo and redo between the blocks of a held chord, among random editor commands: every sample is
// finite, and in the product build no block allocates (the build with the Sound loads a Sound on
// the audio thread, which may).
TEST(DspObject, UndoAndRedoWhileNotesPlayGiveFiniteSoundAndAllocateNothing) {
  const int rounds = vesk::test::probe_rounds("VESK_UNDO_PROBE_ROUNDS");
  const std::uint64_t seed = vesk::test::probe_seed("VESK_UNDO_PROBE_SEED", 4);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  for (int round = 0; round < rounds; ++round) {
    for (const bool sounds : {false, true}) {
      Live l(DspBuild{sounds ? kWithSound : engine::kProductBuildFeatures, [](const nlohmann::json&) {}});
      for (std::uint8_t k : {48, 60, 63, 67}) l.events.push_back(BlockMidiEvent{0, k, 100, 0});
      l.run();
      bool finite = true;
      std::size_t allocations = 0;
      for (int b = 0; b < 48; ++b) {
        const unsigned dice = rng() % 4;
        if (dice == 0) (void)l.doc->doc_undo();
        else if (dice == 1) (void)l.doc->doc_redo();
        else (void)random_command(l, rng, sounds);
        if (rng() % 6 == 0) l.events.push_back(BlockMidiEvent{0, static_cast<std::uint8_t>(36 + rng() % 48), 90, 7});
        vesk::test::AllocationScope scope;
        l.run(64 + rng() % 449);
        allocations += scope.count();
        finite = finite && vesk::test::all_finite(l.left) && vesk::test::all_finite(l.right);
      }
      const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
      EXPECT_TRUE(finite) << where << (sounds ? " with the Sound" : " product build");
      if (!sounds) {
        EXPECT_EQ(allocations, 0u) << where << " product build";
      }
    }
  }
}

}  // namespace
}  // namespace vesk::plugin
