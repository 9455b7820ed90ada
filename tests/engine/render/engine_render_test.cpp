#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "design_fixtures.h"
#include "engine/ageing/ageing.h"
#include "engine/commands/command_entry.h"
#include "engine/core/engine_readers.h"
#include "engine/instance/control_values.h"
#include "engine/core/engine_sound.h"
#include "engine/core/modular_entry.h"
#include "engine/render/block_render.h"
#include "engine/render/control_set.h"
#include "engine/render/note_entry.h"
#include "engine/render/sequencer_entry.h"
#include "engine/voices/varnik/varnik_model.h"
#include "engine_fixtures.h"
#include "probe_rounds.h"

namespace vesk::engine {
namespace {

using test::apply;

using test::build;

std::vector<float> render_seconds(Engine& e, double seconds, std::size_t block = 512) {
  std::vector<float> out(static_cast<std::size_t>(seconds * e.sample_rate));
  for (std::size_t p = 0; p < out.size(); p += block)
    render_block(e, std::span<float>(out).subspan(p, std::min(block, out.size() - p)));
  return out;
}

TEST(EngineRender, AGenericNoteSoundsAtItsPitchReleasesAndIsPruned) {
  Engine e = build(test::generic_ir(false), test::kGenericManual, "null");
  set_sample_rate(e, 48000.0);
  EXPECT_EQ(e.model->name, "generic");
  note_on_entry(e, false, 57.0, 48000.0);  // A3, 220 Hz
  const std::vector<float> sound = render_seconds(e, 1.0);
  for (float s : sound) ASSERT_TRUE(std::isfinite(s));
  EXPECT_GT(test::rms(sound), 0.05);
  EXPECT_NEAR(test::zero_crossing_hz(std::vector<float>(sound.begin() + 4800, sound.end()), 48000.0), 220.0, 0.5);
  EXPECT_EQ(e.frames_rendered, 48000u);
  EXPECT_NEAR(e.beats_rendered, 2.0, 1e-9);  // the engine's own 120 BPM

  note_on_entry(e, true, 64.0, 48000.0);
  EXPECT_EQ(voices_active(e), 2u);
  note_off(e, 57.0);
  EXPECT_FALSE(e.voices.list_at(0).held);
  const std::vector<float> tail = render_seconds(e, 1.0);
  EXPECT_EQ(voices_active(e), 1u);  // the released voice fell below 1e-4 and was dropped
  note_off(e, 64.0);
  const std::vector<float> end = render_seconds(e, 1.0);
  EXPECT_LT(test::rms(std::vector<float>(end.end() - 4800, end.end())), 1e-4);
  EXPECT_TRUE(take_right_channel(e).empty());
}

TEST(EngineRender, HoldResetAndEmptyBlocks) {
  Engine e = build(test::generic_ir(false), test::kGenericManual, "null");
  set_sample_rate(e, 44100.0);
  std::vector<float> none;
  render_block(e, none);  // a frame count of 0 is an empty block
  EXPECT_EQ(e.frames_rendered, 0u);
  for (double n : {60.0, 62.0, 64.0}) note_on_entry(e, false, n, 44100.0);
  EXPECT_EQ(voices_active(e), 3u);
  reset_voices(e);  // releases only the newest voice and stops the clock
  EXPECT_FALSE(e.prepared);
  EXPECT_FALSE(e.voices.mono()->held);
  EXPECT_TRUE(e.voices.list_at(0).held);
  render_seconds(e, 0.1);
  EXPECT_EQ(e.frames_rendered, 0u);
  all_notes_off(e);
  EXPECT_FALSE(e.voices.list_at(0).held);
}

// The hold pedal holds the notes only when its key is among the values (stored, trimmed or set by
// index): a design whose "hold" starts at 1 holds nothing until the pedal is set.
TEST(EngineRender, TheHoldPedalIsDownOnlyWhenItsKeyWasSet) {
  Engine e = build(test::generic_ir(false), test::kGenericManual, "null");
  std::vector<ControlSpec> specs(e.instance.controls.controls().begin(), e.instance.controls.controls().end());
  ControlSpec hold;
  hold.key = "hold";
  hold.max = 1.0;
  hold.default_value = 1.0;
  specs.push_back(hold);
  e.instance.controls = ControlTable(std::move(specs));
  prepare_engine_sound(e);
  set_sample_rate(e, 48000.0);
  EXPECT_FALSE(hold_pedal_down(e));
  note_on_entry(e, false, 60.0, 48000.0);
  note_off(e, 60.0);
  EXPECT_FALSE(e.voices.mono()->held);  // the default alone holds nothing
  const ControlIndex pedal = engine_control_index(e, "hold");
  engine_control_set(e, pedal, 1.0);
  EXPECT_TRUE(hold_pedal_down(e));
  note_on_entry(e, false, 62.0, 48000.0);
  note_off(e, 62.0);
  all_notes_off(e);
  EXPECT_TRUE(e.voices.mono()->held);
  engine_control_set(e, pedal, 0.0);
  EXPECT_FALSE(hold_pedal_down(e));
  all_notes_off(e);
  EXPECT_FALSE(e.voices.mono()->held);
}

TEST(EngineRender, GenericBlocksAllocateNothingAfterWarmUp) {
  Engine e = build(test::generic_ir(false), test::kGenericManual, "null");
  set_sample_rate(e, 48000.0);
  std::vector<float> out(512);
  for (int i = 0; i < 8; ++i) note_on_entry(e, i % 2 == 0, 48.0 + 3 * i, 48000.0);
  render_block(e, out);
  EXPECT_EQ(voices_active(e), 8u);  // the design's eight stated voices
  vesk::test::AllocationScope scope;
  for (int block = 0; block < 100; ++block) {
    if (block % 10 == 0) note_off(e, 48.0 + 3 * (block / 10 % 8));
    if (block % 10 == 5) note_on_entry(e, false, 50.0 + block % 24, 48000.0);
    render_block(e, out);
  }
  EXPECT_EQ(scope.count(), 0u);
}

// A mono block longer than the engine prepared for keeps the right channel of all its frames: the
// same samples as the right channel of that block rendered in stereo. Once grown, blocks of that
// length allocate nothing more.
TEST(EngineRender, ALongMonoBlockKeepsTheWholeBlocksRightChannel) {
  const auto product = [] {
    Result<Engine> e = engine_from_embedded_documents();
    if (!e) throw std::runtime_error(e.error());
    set_sample_rate(*e, 48000.0);
    for (double n : {60.0, 67.0}) note_on_entry(*e, false, n, 48000.0);
    return std::move(*e);
  };
  Engine mono = product();
  Engine stereo = product();
  ASSERT_GT(5000u, mono.sound.max_frames);
  std::vector<float> left(5000), stereo_left(5000), stereo_right(5000);
  for (int block = 0; block < 3; ++block) {
    vesk::test::AllocationScope scope;
    render_block(mono, left);
    if (block > 0) {
      EXPECT_EQ(scope.count(), 0u);
    }
    const std::vector<float> right(take_right_channel(mono).begin(), take_right_channel(mono).end());
    render_block(stereo, stereo_left, stereo_right);
    EXPECT_EQ(left, stereo_left);
    ASSERT_EQ(right.size(), 5000u);
    EXPECT_EQ(right, stereo_right);
    EXPECT_GT(test::rms(std::vector<float>(right.begin() + 4096, right.end())), 1e-4);
  }
  std::vector<float> short_block(300);
  render_block(mono, short_block);
  EXPECT_EQ(take_right_channel(mono).size(), 300u);
}

TEST(EngineSequencer, PlayPatternAndStatus) {
  Engine plain = build(test::generic_ir(false), test::kGenericManual, "null");
  EXPECT_EQ(sequencer_status_json(plain), R"({"running":false})");
  EXPECT_EQ(sequencer_step(plain), -1);
  const Result<std::string> refused = play_pattern(plain, 48000.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the design has no sequencer block, so a pattern cannot be played");

  Engine e = build(test::generic_ir(true), test::kGenericManual, "null");
  ASSERT_TRUE(has_sequencer(e));
  const Result<std::string> status = play_pattern(e, 48000.0);
  ASSERT_TRUE(status) << status.error();
  // 16 steps of the design's default, padded with rests on the reference note (110 Hz: note 45).
  EXPECT_EQ(*status, R"({"beats":0.0,"current":{"accent":false,"note":45.0,"slide":false,"value":0.0},"length":16,)"
                     R"("running":true,"step":0,"stepSeconds":0.08823529411764706,"tempo":170.0})");
  const TempoSource t = tempo_source(e);
  EXPECT_EQ(t.text, "the manual's tempo");  // a sequencer design's "tempo" is live
  EXPECT_EQ(t.tempo, 170.0);
  render_seconds(e, 0.5);  // 1.4167 beats at 170 BPM: step floor(4 × 1.4167) = 5
  EXPECT_EQ(e.pattern_run->position, 5u);
  EXPECT_NE(sequencer_status_json(e).find(R"("step":5)"), std::string::npos);
  EXPECT_EQ(sequencer_step(e), 5);  // the status's step, read without writing the text
  reset_voices(e);
  EXPECT_FALSE(e.pattern_run.has_value());
  EXPECT_EQ(sequencer_status_json(e), R"({"running":false})");
  EXPECT_EQ(sequencer_step(e), -1);
}

TEST(EngineModular, ThePatchPlaysANoteAndDropsItAfterNoteOff) {
  Engine e = build(test::kModularIr, "{}", test::kModularDesign);
  ASSERT_EQ(e.model->name, "modular");
  set_sample_rate(e, 48000.0);
  set_sample_rate(e, 48000.0);
  ASSERT_EQ(e.modular_voices.size(), 1u);  // the free-running voice, added once
  EXPECT_TRUE(e.modular_voices[0].free_running);
  note_on_entry(e, false, 69.0, 48000.0);
  ASSERT_EQ(e.modular_voices.size(), 2u);
  EXPECT_EQ(e.modular_voices[1].cord_problems.size(), 1u);  // the cord that starts at an input
  const std::vector<float> sound = render_seconds(e, 0.5);
  EXPECT_GT(test::rms(sound), 0.3);
  EXPECT_NEAR(test::zero_crossing_hz(std::vector<float>(sound.begin() + 2400, sound.end()), 48000.0), 440.0, 1.0);
  EXPECT_EQ(voices_active(e), 1u);
  EXPECT_NE(sequencer_status_json(e).find(R"("design":"the design's own sequencer module")"), std::string::npos);
  {
    std::vector<float> block(256);
    vesk::test::AllocationScope scope;
    for (int b = 0; b < 20; ++b) render_block(e, block);
    EXPECT_EQ(scope.count(), 0u);
  }
  note_off(e, 69.0);
  render_seconds(e, 0.05);
  EXPECT_EQ(e.modular_voices.size(), 1u);
  EXPECT_EQ(voices_active(e), 0u);
}

// Without cords in the state the patch has the design's own connections only; a cord in the state
// joins after them once the control side refreshes. Refreshing a voice twice without a change in
// between leaves it as the first refresh did.
TEST(EngineModular, TheStatesCordsJoinTheDesignsAndARefreshIsIdempotent) {
  Engine e = build(test::kModularIr, "{}", test::kModularDesign);
  set_sample_rate(e, 48000.0);
  const auto cords = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Cord& c : e.sound.modular.cords) out.emplace_back(c.from, c.to);
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> own = {
      {"k:kb.cv", "k:osc1.cv"}, {"k:osc1.saw", "k:vca.in"}, {"k:kb.gate", "k:vca.cv"},
      {"k:vca.out", "k:out.l"}, {"k:out.l", "k:vca.in"}};
  EXPECT_EQ(cords(), own);
  note_on_entry(e, false, 60.0, 48000.0);
  ModularVoice& played = e.modular_voices.back();
  refresh_modular_voice(e, played);
  const std::vector<std::string> first(played.cord_problems.begin(), played.cord_problems.end());
  const double out = played.nodes[0].out[0];
  refresh_modular_voice(e, played);
  EXPECT_EQ(std::vector<std::string>(played.cord_problems.begin(), played.cord_problems.end()), first);
  EXPECT_EQ(played.nodes[0].out[0], out);
  EXPECT_EQ(played.note, 60.0);
  ASSERT_TRUE(apply_command_json(e, R"({"type":"patch.connect","payload":{"from":"k:kb.gate","to":"k:osc1.cv"}})",
                                 host_participant()));
  refresh_engine_controls(e);
  std::vector<std::pair<std::string, std::string>> joined = own;
  joined.emplace_back("k:kb.gate", "k:osc1.cv");
  EXPECT_EQ(cords(), joined);
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

TEST(EngineVarnik, TheClickRingsThirtyMillisecondsAcrossBlocksAndTheClockStands) {
  const char* ir = R"({"format":"quarnetix-netlist/1","design":"v","components":[
    {"id":"VCO","name":"VCO","kind":"primitive","stereotypes":["Block","Oscillator"]},
    {"id":"VARNIK","name":"VARNIK","kind":"primitive","stereotypes":["Block"]}],"nets":[]})";
  Engine e = test::build(ir, "{}", "null");
  ASSERT_EQ(e.model->name, "varnik");
  set_sample_rate(e, 48000.0);
  // The voices silent, so the click alone is heard.
  ASSERT_TRUE(apply_command_json(e, R"({"type":"panel.set","payload":{"key":"out_volume","value":-60}})",
                                 host_participant()));
  refresh_engine_controls(e);
  note_on_entry(e, false, 60.0, 44100.0);
  EXPECT_EQ(varnik_rate(e), 44100.0);  // a played key's rate becomes the path's rate
  varnik_rate(e) = 48000.0;
  varnik_metronome(e) = Metronome{1440, 1500.0, 0.35, 0};  // a downbeat click, as an event at frame 0 starts it
  std::vector<float> out(64 * 25);
  for (std::size_t p = 0; p < out.size(); p += 64) render_block(e, std::span<float>(out).subspan(p, 64));
  EXPECT_EQ(varnik_metronome(e).remaining, 0u);
  EXPECT_EQ(varnik_metronome(e).elapsed, 1440u);
  EXPECT_NEAR(out[10], 0.35 * std::sin(2 * 3.14159265358979 * 1500 * 10 / 48000.0) * std::exp(-90.0 * 10 / 48000.0), 1e-6);
  for (std::size_t k = 1440; k < out.size(); ++k) EXPECT_EQ(out[k], 0.0f);
  EXPECT_NEAR(test::zero_crossing_hz(std::vector<float>(out.begin(), out.begin() + 1440), 48000.0), 1500.0, 5.0);
  EXPECT_EQ(e.frames_rendered, 0u);  // the Varnik path leaves the engine clock
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

// The step player sounds its steps on the newest voice; a key struck while it runs takes that place,
// and the voice the steps sounded on, among the older voices now, is let go: no key's note off names
// its note and stopping the pattern ends only the newest voice. (It sounded on for good.)
TEST(EngineSequencer, AKeyStruckWhileThePatternRunsLeavesNoStepVoiceSoundingOnceItStops) {
  for (const char* design : {"morvah", "sub-oscillator", "partials"}) {
    const test::DesignFixture& f = test::design_fixture(design);
    Result<Engine> built = engine_from_documents(f.netlist, f.manual, f.modules);
    ASSERT_TRUE(built) << built.error();
    Engine& e = *built;
    set_sample_rate(e, 48000.0);
    test::apply(e, R"({"type":"panel.set","payload":{"key":"voices","value":4}})");
    std::string steps;
    for (int i = 0; i < 16; ++i) steps += std::string(i > 0 ? "," : "") + R"({"note":69,"value":1})";
    test::apply(e, R"({"type":"sequence.set","payload":{"steps":[)" + steps + "]}}");
    ASSERT_TRUE(play_pattern(e, 48000.0)) << design;
    render_seconds(e, 0.5);
    note_on_entry(e, false, 60.0, 48000.0);
    render_seconds(e, 0.25);
    note_off(e, 60.0);
    render_seconds(e, 0.25);
    reset_voices(e);  // the pattern stops
    const std::vector<float> after = render_seconds(e, 4.0);
    const std::span<const float> last(after.end() - 4800, after.end());
    EXPECT_LT(vesk::test::peak(last), 1e-6f) << design;
    for (std::size_t k = 0; k < e.voices.list_size(); ++k) EXPECT_FALSE(e.voices.list_at(k).held) << design;
  }
}

// A vintage sent as command text reaches the voices' ageing figures at the next block, with no
// refresh of the engine's controls between: they are those of the instance's modules at that age.
TEST(EngineCommands, AVintageSentAsTextAgesTheVoicesAtTheNextBlock) {
  const test::DesignFixture& f = test::design_fixture("sub-oscillator");
  Result<Engine> built = engine_from_documents(f.netlist, f.manual, f.modules);
  ASSERT_TRUE(built) << built.error();
  Engine& e = *built;
  set_sample_rate(e, 48000.0);
  EXPECT_EQ(e.sound.ageing.pitch_offset_cents, 0.0);
  const Result<std::string> out =
      apply_command_json(e, R"({"type":"vintage.set","payload":{"years":40}})", host_participant());
  ASSERT_TRUE(out && out->find("rejected") == std::string::npos);
  const AgeingReport aged = classify_modules(e.instance);
  ASSERT_NE(aged.pitch_offset_cents, 0.0);
  EXPECT_EQ(e.sound.ageing.pitch_offset_cents, aged.pitch_offset_cents);
  EXPECT_EQ(e.sound.ageing.wander_depth_cents, aged.wander_depth_cents);
  EXPECT_EQ(e.sound.ageing.vca_bleed, aged.vca_bleed);
}

TEST(EngineCommands, KnobChangesReachSoundingVoicesAndTheSequencerPlaysStoredSteps) {
  Engine e = build(test::generic_ir(true), test::kGenericManual, "null");
  set_sample_rate(e, 48000.0);
  note_on_entry(e, false, 57.0, 48000.0);
  const double open = test::rms(render_seconds(e, 0.2));
  apply(e, R"({"type":"panel.set","payload":{"key":"cutoff","value":0.05}})");
  render_seconds(e, 0.05);
  const double closed = test::rms(render_seconds(e, 0.2));
  EXPECT_LT(closed, open * 0.5);  // the filter closed on the sounding voice at the next block

  apply(e, R"({"type":"sequence.set","payload":{"steps":[{"note":60,"value":1},{"note":67,"value":1},)"
           R"({"note":72,"value":0.5,"accent":true},{"note":48,"value":0}]}})");
  apply(e, R"({"type":"panel.set","payload":{"key":"cutoff","value":1}})");
  all_notes_off(e);
  ASSERT_TRUE(play_pattern(e, 48000.0));
  ASSERT_NE(e.voices.mono(), nullptr);
  EXPECT_EQ(e.voices.mono()->note, 60.0);
  // 170 BPM: a sixteenth is 4235 samples; render into the second step and check the voice moved on.
  render_seconds(e, 0.1);
  EXPECT_EQ(e.pattern_run->position, 1u);
  EXPECT_EQ(e.voices.mono()->note, 67.0);
  EXPECT_TRUE(e.voices.mono()->held);
  render_seconds(e, 0.1);
  EXPECT_EQ(e.voices.mono()->note, 72.0);
  EXPECT_TRUE(e.voices.mono()->accent);
  EXPECT_EQ(e.voices.mono()->velocity_scale, 0.5);
  render_seconds(e, 0.08);
  EXPECT_EQ(e.pattern_run->position, 3u);
  EXPECT_FALSE(e.voices.mono()->held);  // a rest releases

  std::vector<float> block(512);
  vesk::test::AllocationScope scope;  // a running pattern allocates nothing per block either
  for (int b = 0; b < 40; ++b) render_block(e, block);
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace vesk::engine

// ---- undo and redo of the store's commands bring back what the voices read ------------------

namespace vesk::engine {
namespace {

// A panel.set or vintage.set as the host sends it, drawn at random.
std::string random_store_command(const Engine& e, std::mt19937& rng) {
  if (rng() % 8 == 0) return R"({"type":"vintage.set","payload":{"years":)" + std::to_string(rng() % 60) + "}}";
  const auto& controls = e.instance.controls.controls();
  const ControlSpec& c = controls[rng() % controls.size()];
  const unsigned pick = rng() % 4;
  double v = pick == 0 ? c.min : pick == 1 ? c.max : c.min + (c.max - c.min) * (rng() % 1001) / 1000.0;
  if (c.unit == "positions") v = std::round(v);
  return R"({"type":"panel.set","payload":{"key":")" + std::string(c.key) + R"(","value":)" + std::to_string(v) + "}}";
}

// Every control's value as the voices read it after the control side's turn, and the hold pedal.
std::vector<double> values_read(Engine& e) {
  refresh_engine_controls(e);
  const double* v = engine_control_values(e);
  std::vector<double> out(v, v + e.instance.controls.size());
  out.push_back(hold_pedal_down(e) ? 1.0 : 0.0);
  return out;
}

void apply_all(Engine& e, const std::vector<std::string>& commands) {
  for (const std::string& c : commands) {
    (void)apply_command_json(e, c, host_participant());
    (void)values_read(e);  // folded after each, as the next block would
  }
}

std::string values_difference(const Engine& e, const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0)
      return (i < e.instance.controls.size() ? std::string(e.instance.controls.controls()[i].key) : "hold") + ": " +
             std::to_string(a[i]) + " vs " + std::to_string(b[i]);
  return "";
}

// Every design and the product voice with every feature but the Sound document's: commands that
// reach a state S0, more that reach S1, every stacked one undone: the voices read, bit for bit, what
// a fresh engine that took only S0's commands reads; redone, what one that took S0's and S1's reads.
// (What they play differs by the wear the journal adds: every command turned a control, undo and
// redo too, and the ageing report reads the journal; a fresh engine has none of it.)
// VESK_STORE_UNDO_PROBE_ROUNDS asks for more runs, VESK_STORE_UNDO_PROBE_SEED another seed.
TEST(EngineUndo, UndoAndRedoOfTheStoresCommandsBringBackTheValuesTheVoicesRead) {
  const int rounds = vesk::test::probe_rounds("VESK_STORE_UNDO_PROBE_ROUNDS");
  const std::uint64_t seed = vesk::test::probe_seed("VESK_STORE_UNDO_PROBE_SEED", 9);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  const std::span<const test::DesignFixture> fixtures = test::design_fixtures();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t d = 0; d <= fixtures.size(); ++d) {
      const bool product = d == fixtures.size();
      const auto fresh = [&] {
        Result<Engine> built = product ? engine_from_embedded_documents(0x3FF)
                                       : engine_from_documents(fixtures[d].netlist, fixtures[d].manual, fixtures[d].modules);
        EXPECT_TRUE(built) << built.error();
        return std::move(*built);
      };
      const std::string where = (product ? std::string("product") : std::string(fixtures[d].name)) + " seed " +
                                std::to_string(seed) + " round " + std::to_string(round);
      Engine e = fresh();
      std::vector<std::string> s0, s1;
      for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i) s0.push_back(random_store_command(e, rng));
      for (int i = 0, n = 1 + static_cast<int>(rng() % 10); i < n; ++i) s1.push_back(random_store_command(e, rng));
      Engine reference = fresh();
      apply_all(reference, s0);
      const std::vector<double> at_s0 = values_read(reference);
      apply_all(reference, s1);
      const std::vector<double> at_s1 = values_read(reference);

      SnapshotStore& store = e.instance.store.store;
      apply_all(e, s0);
      const std::size_t stacked = store.undo_stack().size();
      apply_all(e, s1);
      const std::size_t steps = store.undo_stack().size() - stacked;
      for (std::size_t i = 0; i < steps; ++i) {
        ASSERT_TRUE(store.step_back()) << where;
        (void)values_read(e);
      }
      EXPECT_EQ(values_difference(e, values_read(e), at_s0), "") << where << " after " << steps << " undos";
      for (std::size_t i = 0; i < steps; ++i) {
        ASSERT_TRUE(store.step_forward()) << where;
        (void)values_read(e);
      }
      EXPECT_EQ(values_difference(e, values_read(e), at_s1), "") << where << " after " << steps << " redos";
    }
  }
}

}  // namespace
}  // namespace vesk::engine
