#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "engine/render/block_render.h"
#include "engine/render/note_entry.h"
#include "engine/voices/ovrisk/ovrisk_model.h"
#include "engine/voices/varnik/varnik_model.h"
#include "engine_fixtures.h"

namespace vesk::engine {
namespace {

constexpr const char* kVarnikIr = R"({"format":"quarnetix-netlist/1","design":"v","components":[
    {"id":"VCO","name":"VCO","kind":"primitive","stereotypes":["Block","Oscillator"]},
    {"id":"VARNIK","name":"VARNIK","kind":"primitive","stereotypes":["Block"]}],"nets":[]})";

constexpr const char* kOvriskIr = R"({"format":"quarnetix-netlist/1","design":"o","components":[
    {"id":"VCO","name":"VCO","kind":"primitive","stereotypes":["Block","Oscillator"]},
    {"id":"VCA","name":"VCA","kind":"primitive","stereotypes":["Block","Amplifier"]}],"nets":[]})";
constexpr const char* kOvriskManual = R"({"blocks":[
    {"id":"raffle","name":"RAFFLE","aliases":[],"role":"","pages":[1]},
    {"id":"tape-moves","name":"TAPE MOVES","aliases":[],"role":"","pages":[2]},
    {"id":"synth-mode","name":"SYNTH MODE","aliases":[],"role":"","pages":[3]}]})";

void set(Engine& e, std::string_view key, double value) {
  const std::string json = std::string(R"({"type":"panel.set","payload":{"key":")") + std::string(key) +
                           R"(","value":)" + std::to_string(value) + "}}";
  const Result<std::string> out = apply_command_json(e, json, host_participant());
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->find("rejected"), std::string::npos) << *out;
}

std::vector<float> render(Engine& e, std::size_t frames, std::size_t block = 512) {
  std::vector<float> out(frames);
  for (std::size_t p = 0; p < out.size(); p += block)
    render_block(e, std::span<float>(out).subspan(p, std::min(block, out.size() - p)));
  return out;
}

double click_sample(double hz, double level, std::size_t k, double rate) {
  const double t = static_cast<double>(k) / rate;
  return std::sin(2.0 * 3.14159265358979323846 * hz * t) * level * std::exp(-90.0 * t);
}

TEST(VarnikControls, TheDesignCarriesItsPanelSequencerAndPartialControls) {
  const Engine e = test::build(kVarnikIr, "{}", "null");
  const ControlTable& c = e.instance.controls;
  const struct {
    const char* key;
    double min, max, value;
  } cases[] = {{"partial_7", 0, 100, 62},   {"phase_5", 0, 360, 270},   {"partial_24", 0, 100, 1},
               {"phase_24", 0, 360, 90},    {"seq_loop", 0, 1, 1},      {"seq_tempo", 40, 240, 120},
               {"seq_track", 0, 7, 0},      {"attack", 0.001, 20, 0.012}, {"out_volume", -60, 6, 0}};
  for (const auto& k : cases) {
    const ControlSpec* s = c.find(k.key);
    ASSERT_NE(s, nullptr) << k.key;
    EXPECT_EQ(s->min, k.min) << k.key;
    EXPECT_EQ(s->max, k.max) << k.key;
    EXPECT_EQ(s->default_value, k.value) << k.key;
  }
  const ControlSpec* p = c.find("partial_3");
  EXPECT_EQ(p->label, "PARTIAL 3 LEVEL");
  EXPECT_EQ(p->note,
            "the engine's own: the Tonmarra holds no manual for this instrument, so every range and starting value is "
            "modelled; the level of the sine at 3 times the note's pitch, in percent: 100 is the loudest a partial goes");
  EXPECT_EQ(c.find("phase_000"), nullptr);
}

TEST(OvriskControls, NineteenRowsEachStartingAtNothing) {
  const Engine e = test::build(kOvriskIr, kOvriskManual, "null");
  ASSERT_EQ(e.model->name, "ovrisk");
  const char* keys[] = {"shape", "filter", "env", "mod", "tape_speed", "fx", "mode", "oct_down", "oct_up", "hold",
                        "rec", "loop", "shift", "clear", "undo", "mic", "line", "ext_patch", "rear_view"};
  for (const char* k : keys) {
    const ControlSpec* s = e.instance.controls.find(k);
    ASSERT_NE(s, nullptr) << k;
    EXPECT_EQ(s->min, 0.0) << k;
  }
  EXPECT_EQ(e.instance.controls.find("mode")->max, 3.0);
  EXPECT_EQ(e.instance.controls.find("ext_patch")->default_value, 1.0);
}

// Records a key into track 1 while the clock runs, then plays it back: the replayed note takes a
// generic voice at its frame and is not recorded again; the click rings on the downbeat.
TEST(VarnikEngine, AKeyRecordedWhileTheClockRunsPlaysBackWithTheClick) {
  Engine e = test::build(kVarnikIr, "{}", "null");
  EXPECT_EQ(varnik_rate(e), 44100.0);
  set_sample_rate(e, 48000.0);
  EXPECT_EQ(varnik_rate(e), 48000.0);      // the path keeps the engine's rate until a key brings its own
  note_on_entry(e, false, 40.0, 96000.0);
  EXPECT_EQ(varnik_rate(e), 96000.0);
  note_on_entry(e, false, 40.0, 48000.0);
  note_off(e, 40.0);
  render(e, 64);
  set(e, "seq_play", 1);
  set(e, "seq_rec", 1);
  set(e, "seq_track", 1);
  render(e, 12000);                       // a quarter beat in at 120 BPM
  note_on_entry(e, false, 60.4, 48000.0);
  render(e, 12000);
  note_off(e, 60.0);                      // the recording rounds both to 60
  ASSERT_EQ(varnik_sequencer(e).tracks[1].layer_count(), 1u);
  const VarnikNote recorded = varnik_sequencer(e).tracks[1].layer(0)[0];
  EXPECT_EQ(recorded.note, 60);
  EXPECT_NEAR(recorded.start, 0.5, 1e-9);  // the clock stood before PLAY
  EXPECT_NEAR(recorded.end, 1.0, 1e-9);

  set(e, "seq_rec", 0);
  set(e, "out_volume", -60);              // the voices silent: the click alone is heard
  set(e, "seq_click", 100);
  set(e, "seq_return", 1);                // back to beat 0
  all_notes_off(e);
  render(e, 48000);                       // let the played key's voice fade
  set(e, "seq_return", 2);
  auto held_voices_of = [&e](double note) {
    std::size_t n = e.voices.mono() != nullptr && e.voices.mono()->note == note && e.voices.mono()->held ? 1 : 0;
    for (std::size_t k = 0; k < e.voices.list_size(); ++k)
      n += e.voices.list_at(k).note == note && e.voices.list_at(k).held ? 1 : 0;
    return n;
  };
  EXPECT_EQ(held_voices_of(60.0), 0u);
  const std::vector<float> first = render(e, 12000 + 64, 64);
  EXPECT_EQ(held_voices_of(60.0), 1u);  // the replayed note took a voice
  EXPECT_EQ(varnik_sequencer(e).tracks[1].notes.size(), 1u);  // and was not recorded again
  EXPECT_EQ(varnik_sequencer(e).sounding, std::vector<std::uint8_t>{60});
  // Beat 0 is a bar's first: its click rings at 1500 Hz from the first frame, at 0.35 × 1.
  EXPECT_NEAR(first[10], click_sample(1500.0, 0.35, 10, 48000.0), 1e-6);
  EXPECT_NEAR(first[1000], click_sample(1500.0, 0.35, 1000, 48000.0), 1e-6);
  EXPECT_EQ(e.frames_rendered, 0u);  // the Varnik path leaves the engine clock
  // Beat 1 clicks at 1000 Hz, at its frame give or take the rounding of the running beat position.
  const std::vector<float> second = render(e, 24000 - first.size() + 100, 64);
  const std::size_t beat = 24000 - first.size();
  bool found = false;
  for (std::size_t at = beat - 2; at <= beat + 2; ++at)
    found = found || std::fabs(second[at + 10] - click_sample(1000.0, 0.35, 10, 48000.0)) < 1e-6;
  EXPECT_TRUE(found);
  // The replayed note ends at beat 1 (the note off was applied, and not recorded).
  EXPECT_EQ(held_voices_of(60.0), 0u);
  EXPECT_DOUBLE_EQ(varnik_sequencer(e).tracks[1].layer(0)[0].end, recorded.end);
}

TEST(VarnikEngine, TheClickSoundsTheSameWhereverTheHostCutsTheBlocks) {
  auto played = [](std::size_t block) {
    Engine e = test::build(kVarnikIr, "{}", "null");
    set_sample_rate(e, 44100.0);
    set(e, "seq_tempo", 240);  // a beat every 11025 samples
    set(e, "seq_click", 100);
    set(e, "seq_play", 1);
    return render(e, 4 * 11025 + 64, block);
  };
  const std::vector<float> whole = played(512);
  for (std::size_t block : {16, 333, 1}) EXPECT_TRUE(played(block) == whole) << "blocks of " << block;
  // Beat 2's click starts on its sample: the sine's first value is 0, its second is not.
  EXPECT_EQ(whole[22049], 0.0f);
  EXPECT_EQ(whole[22050], 0.0f);
  EXPECT_NE(whole[22051], 0.0f);
}

TEST(VarnikEngine, BlocksWithEventsAllocateNothing) {
  Engine e = test::build(kVarnikIr, "{}", "null");
  set_sample_rate(e, 48000.0);
  note_on_entry(e, false, 40.0, 48000.0);
  set(e, "seq_play", 1);
  set(e, "seq_rec", 1);
  set(e, "seq_dub", 1);
  set(e, "seq_click", 50);
  render(e, 512);
  std::vector<float> out(256);
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 2000; ++k) {  // about 21 beats: loops once, with keys held over the loop point
    if (k % 9 == 0) note_on_entry(e, false, 48.0 + k % 24, 48000.0);
    if (k % 9 == 5) note_off(e, 48.0 + (k - 5) % 24);
    render_block(e, out);
  }
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_GT(varnik_sequencer(e).tracks[0].notes.size(), 100u);
}

TEST(OvriskEngine, TheTapeLoopRunsUnderTheVoicesBlockAndAllocatesNothing) {
  Engine e = test::build(kOvriskIr, kOvriskManual, "null");
  set_sample_rate(e, 48000.0);
  render(e, 64);
  ASSERT_EQ(ovrisk_tape(e).tape.size(), 384000u);
  EXPECT_EQ(ovrisk_tape(e).loop_length, 384000u);  // no sequencer tempo control: the whole 8 s
  ovrisk_tape(e).tape[100] = 0.5f;                // something on tape, 36 samples past the head
  const std::vector<float> dry = render(e, 512);
  EXPECT_EQ(dry[36], 0.0f);                 // loop off: the block passes
  ovrisk_tape(e).position = 0;
  set(e, "loop", 1);
  const std::vector<float> wet = render(e, 512);
  EXPECT_EQ(wet[100], 0.5f);
  set(e, "clear", 1);                       // a change wipes the tape
  render(e, 64);
  EXPECT_EQ(ovrisk_tape(e).tape[100], 0.0f);
  set(e, "rec", 1);
  std::vector<float> out(512);
  render_block(e, out);  // the first block after a command takes the new values
  vesk::test::AllocationScope scope;
  for (int k = 0; k < 400; ++k) render_block(e, out);
  EXPECT_EQ(scope.count(), 0u);
}

TEST(OvriskEngine, TheHoldPedalReleasesTheVoicesWhenItComesUp) {
  Engine e = test::build(kOvriskIr, kOvriskManual, "null");
  set_sample_rate(e, 48000.0);
  set(e, "hold", 1);
  note_on_entry(e, false, 60.0, 48000.0);
  note_off(e, 60.0);
  render(e, 64);
  ASSERT_EQ(e.voices.active(), 1u);
  EXPECT_TRUE(e.voices.mono() != nullptr ? e.voices.mono()->held : e.voices.list_at(0).held);
  set(e, "hold", 0);
  render(e, 64);
  const VoiceRecord& v = e.voices.mono() != nullptr ? *e.voices.mono() : e.voices.list_at(0);
  EXPECT_FALSE(v.held);
}

// HOLD keeps a released key's voice sounding: a release only marks the voice's own state held.
// The voice reset releases the newest voice whatever the pedal, so it shows the rule alone.
TEST(OvriskEngine, TheHoldControlKeepsAReleasedVoiceHeld) {
  for (const double hold : {1.0, 0.0}) {
    Engine e = test::build(kOvriskIr, kOvriskManual, "null");
    set_sample_rate(e, 48000.0);
    set(e, "hold", hold);
    note_on_entry(e, false, 60.0, 48000.0);
    reset_voices(e);
    ASSERT_NE(e.voices.mono(), nullptr);
    EXPECT_EQ(e.voices.mono()->held, hold >= 0.5) << hold;
    EXPECT_EQ(ovrisk_voice_held_by_hold(*e.voices.mono()), hold >= 0.5) << hold;
  }
}

}  // namespace
}  // namespace vesk::engine
