/*
 * Plays scripted notes into GenericVoices and checks which voice records survive, how a new voice
 * starts or a held one moves, and that none of this allocates once the pool is prepared. The
 * newest voice sits in the mono slot and the next note pushes it into the list, so the tests read
 * mono() for the latest note and the list for older ones. Fixtures supply the control rows and
 * tags, and prepare must run before the first note. The reads taken from a fixture are passed to
 * both the note calls and the render callback.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "engine/generic/generic_render.h"
#include "engine/generic/generic_voices.h"
#include "generic_fixture.h"

namespace vesk::engine {
namespace {

using test::GenericFixture;
using test::Row;

// One scenario step: note on (>0), note off (<0, of -note), or render frames (render > 0).
struct Event {
  // The scenario loop looks at render first, then off, and treats what is left as a note on. A
  // release therefore carries the plain note number and is told apart by the flag alone.
  double note = 0.0;
  bool off = false;
  int render = 0;
};
Event on(double n) { return {n, false, 0}; }
Event off(double n) { return {n, true, 0}; }
Event render(int frames) { return {0, false, frames}; }

// The notes of the sounding voices, oldest first, the mono voice last with a "*" and "~" when released.
std::string notes(const GenericVoices& v) {
  std::string s;
  auto one = [&](const VoiceRecord& r, bool mono) {
    if (!s.empty()) s += " ";
    // The cast drops the fraction, so a voice of note 60.4 prints as 60. The release mark goes on
    // before the mono mark, which gives "62~*" for a released mono voice.
    s += std::to_string(static_cast<int>(r.note));
    if (!r.held) s += "~";
    if (mono) s += "*";
  };
  for (std::size_t i = 0; i < v.list_size(); ++i) one(v.list_at(i), false);
  if (v.mono() != nullptr) one(*v.mono(), true);
  return s;
}

struct Scenario {
  const char* name;
  std::vector<Row> rows;
  std::vector<Event> events;
  std::string expected;
};

TEST(VoiceAllocation, Scenarios) {
  const std::vector<Row> poly4 = {{"voices", 1, 16, 4}, {"release", 0, 10, 0.5}, {"volume", 0, 1, 1}};
  const std::vector<Row> mono = {{"release", 0, 10, 0.5}, {"volume", 0, 1, 1}};
  const std::vector<Row> solo = {{"voices", 1, 16, 4}, {"solo", 0, 1, 1}, {"release", 0, 10, 0.5}};
  const std::vector<Row> artic = {{"voices", 1, 16, 4}, {"articulator_mode", 0, 2, 0}, {"release", 0, 10, 0.5}};
  // A 1 ms release falls to a tenth every 48 samples at 48 kHz, so a voice is below 1e-4 after
  // about 192 samples, well inside one 512-frame block. The pruning cases rely on this.
  const std::vector<Row> fast = {{"voices", 1, 16, 4}, {"release", 0, 10, 0.001}, {"volume", 0, 1, 1}};
  const Scenario scenarios[] = {
      {"five notes with four voices drop the oldest", poly4, {on(60), on(62), on(64), on(65), on(67)}, "62 64 65 67*"},
      {"the same note again drops its first voice", poly4, {on(60), on(62), on(60)}, "62 60*"},
      {"a released voice of the note is dropped too", poly4, {on(60), off(60), on(62), on(60)}, "62 60*"},
      {"note off releases every voice of the note", poly4, {on(60), on(62), off(60), off(62)}, "60~ 62~*"},
      {"no voices control: monophonic, no tail", mono, {on(60), on(62), on(64)}, "64*"},
      {"solo forces one voice", solo, {on(60), on(62)}, "62*"},
      {"articulator mode drops released voices", artic, {on(60), off(60), on(62), off(62), on(64)}, "64*"},
      {"released voices fade and are pruned", fast, {on(60), on(62), off(60), render(4800)}, "62*"},
      {"the mono voice is kept after its release", fast, {on(60), off(60), render(4800)}, "60~*"},
      {"exact note comparison", poly4, {on(60.4), off(60)}, "60*"},
  };
  // Fixture and voices are rebuilt for each scenario, so no voice or fading tail carries over into
  // the next one.
  for (const Scenario& sc : scenarios) {
    GenericFixture d(sc.rows, test::full_tags());
    GenericVoices voices;
    voices.prepare(18, 48000.0, 512);
    const GenericReads r = d.reads();
    std::vector<float> out(512);
    for (const Event& e : sc.events) {
      if (e.render > 0) {
        // Whole blocks are mixed, so a request is rounded up: 4800 frames run as ten blocks, 5120
        // frames.
        for (int done = 0; done < e.render; done += 512)
          voices.mix(out, [&](VoiceRecord& v, std::span<float> s) { render_generic_voice(r, v, s); });
      } else if (e.off) {
        generic_note_off(voices, e.note);
      } else {
        generic_note_on(voices, r, false, e.note, 48000.0);
      }
    }
    EXPECT_EQ(notes(voices), sc.expected) << sc.name;
  }
}

TEST(VoiceAllocation, GlideRules) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    bool release_first;
    // In Hz per sample. Notes 69 and 81 are 440 and 880 Hz, so 0.1 s at 44.1 kHz covers 440 Hz in
    // 4410 samples, about 0.0998 Hz each.
    double expected_step;  // 0: no glide
  } cases[] = {
      {"0.1 s from 440 to 880 at 44.1 kHz", {{"glide", 0, 5, 0.1}}, false, 440.0 / 4410.0},
      {"porta below 0.5 turns it off", {{"glide", 0, 5, 0.1}, {"porta", 0, 1, 0.2}}, false, 0.0},
      {"porta on", {{"glide", 0, 5, 0.1}, {"porta", 0, 1, 1}}, false, 440.0 / 4410.0},
      {"no glide control", {{"porta", 0, 1, 1}}, false, 0.0},
      {"legato: released key, no glide", {{"glide", 0, 5, 0.1}, {"glide_legato", 0, 1, 1}}, true, 0.0},
      {"legato: held key glides", {{"glide", 0, 5, 0.1}, {"glide_legato", 0, 1, 1}}, false, 440.0 / 4410.0},
      {"glide 0", {{"glide", 0, 5, 0.0}}, false, 0.0},
  };
  for (const Case& c : cases) {
    GenericFixture d(c.rows, test::full_tags());
    GenericVoices voices;
    voices.prepare(4, 44100.0, 64);
    generic_note_on(voices, d.reads(), false, 69, 44100);
    if (c.release_first) generic_note_off(voices, 69);
    generic_note_on(voices, d.reads(), false, 81, 44100);
    const VoiceRecord& v = *voices.mono();
    EXPECT_EQ(v.gliding, c.expected_step != 0.0) << c.name;
    EXPECT_NEAR(v.glide_step, c.expected_step, 1e-12) << c.name;
    // Nothing has been rendered since the second note, so a gliding voice must still stand at the
    // pitch of the first one.
    if (v.gliding) {
      EXPECT_EQ(v.current_hz, 440.0) << c.name;
    }
  }
}

// The Mosvar design in mono play with its legato on: a key struck while the voice is still held moves
// that voice (no new record, no new attack), gliding when porta and glide are on; the voice's model
// state hears of the move. Released first, or legato off, or another design: a new voice.
TEST(VoiceAllocation, MosvarLegatoMovesTheHeldMonoVoice) {
  // Stands in for a voice's model state and records the legato call: how often it came and whether
  // the move glides.
  struct Listener final : VoiceModelState {
    int moves = 0;
    bool gliding = false;
    void start(double, double) noexcept override {}
    void legato_moved(bool g) noexcept override {
      ++moves;
      gliding = g;
    }
  };
  const struct {
    const char* name;
    bool mosvar;
    double legato, porta;
    bool release_first;
    bool moved, gliding;
  } cases[] = {
      {"legato on, key held", true, 1, 0, false, true, false},
      {"legato on with porta and glide", true, 1, 1, false, true, true},
      {"legato at 0.49", true, 0.49, 0, false, false, false},
      {"key released first", true, 1, 0, true, false, false},
      {"not the Mosvar", false, 1, 0, false, false, false},
  };
  for (const auto& c : cases) {
    GenericTags t = test::full_tags();
    t.mosvar = c.mosvar;
    GenericFixture d({{"legato", 0, 1, c.legato}, {"porta", 0, 1, c.porta}, {"glide", 0, 5, 0.1}}, t);
    GenericVoices voices;
    // The factory passed to prepare makes nothing but Listeners, which is what makes the
    // static_cast of model_state below valid.
    voices.prepare(4, 44100.0, 64, [](double) -> std::unique_ptr<VoiceModelState> { return std::make_unique<Listener>(); });
    generic_note_on(voices, d.reads(), false, 60, 44100);
    VoiceRecord* first = voices.mono();
    // Runs the envelope on so that its counter has left zero. A voice that is moved keeps the
    // count, while one that is started afresh does not.
    for (int k = 0; k < 100; ++k) envelope_step(first->envelope);
    if (c.release_first) generic_note_off(voices, 60);
    generic_note_on(voices, d.reads(), false, 64, 44100);
    const VoiceRecord& v = *voices.mono();
    const auto& heard = static_cast<const Listener&>(*v.model_state);
    // Both halves are needed: a matching address alone would not rule out a record that was reset
    // and used again in the same place.
    EXPECT_EQ(&v == first && v.envelope.counter != 0, c.moved) << c.name;
    EXPECT_EQ(v.note, 64.0) << c.name;
    EXPECT_EQ(heard.moves, c.moved ? 1 : 0) << c.name;
    if (c.moved) {
      EXPECT_EQ(v.gliding, c.gliding) << c.name;
      EXPECT_EQ(heard.gliding, c.gliding) << c.name;
      // Holds for the gliding case too: a legato move sets the flag and tells the model state, but
      // leaves the record's own per-sample step at zero.
      EXPECT_EQ(v.glide_step, 0.0) << c.name;
    }
  }
}

TEST(VoiceAllocation, NewVoiceRecord) {
  GenericTags t = test::full_tags();
  t.varnik = true;
  GenericFixture d({{"filter_decay", 0, 10, 0.5}, {"filter_sustain", 0, 1, 2}, {"filter_release", 0, 10, 0.1},
                    {"gate_pulse_width", 0, 100, 5}},
                   t);
  VoiceRecord v;
  // NAN checks the fallback for an unusable rate: the record takes 44100 Hz, and the sample counts
  // below follow from that.
  reset_generic_voice(v, d.reads(), 60.4, NAN);
  EXPECT_EQ(v.sample_rate, 44100.0);
  EXPECT_EQ(v.note, 60.4);
  EXPECT_EQ(v.noise_seed, 60u ^ 0x2545F491u);
  EXPECT_DOUBLE_EQ(v.velocity_scale, 100.0 / 127.0);
  // 0.005 × 44100 = 220.5, which rounds up to 221.
  EXPECT_EQ(v.envelope.attack_samples, 221u);  // 5 ms gate width
  EXPECT_EQ(v.envelope.stage, kEnvelopeAttack);
  // The rows hold a filter_release but no release, so the second envelope has its release set and
  // the first does not.
  EXPECT_EQ(v.envelope.release_set, 0u);
  EXPECT_EQ(v.envelope2.release_set, 1u);
  // The filter_sustain row asks for 2 in a range of 0 to 1, and the record holds the upper limit.
  EXPECT_EQ(v.envelope2.sustain, 1.0);
  EXPECT_EQ(v.chorus.buffer.size(), 256u);
  EXPECT_DOUBLE_EQ(v.osc1.pulse_width, 2.0 / 3.0);
  // Without envelope2 controls the second envelope reads 1 for one sample, then 0.
  GenericFixture bare({}, t);
  // The same record is reset again, so this also checks that the earlier filter settings do not
  // linger in the second envelope.
  reset_generic_voice(v, bare.reads(), 60, 44100);
  EXPECT_EQ(envelope_step(v.envelope2), 1.0);
  EXPECT_EQ(envelope_step(v.envelope2), 0.0);
}

TEST(VoiceAllocation, SixteenVoicesAllocateNothingAfterWarmUp) {
  GenericTags t = test::full_tags();
  t.lfo = true;
  GenericFixture d({{"voices", 1, 16, 16}, {"volume", 0, 1, 0.5}, {"cutoff", 0, 1, 0.5}, {"resonance", 0, 1, 0.3},
                    {"attack", 0, 1, 0.01}, {"decay", 0, 1, 0.2}, {"sustain", 0, 1, 0.5}, {"release", 0, 1, 0.1},
                    {"lfo_rate", 0, 20, 3}, {"lfo_depth", 0, 1, 0.5}, {"glide", 0, 1, 0.05}},
                   t);
  GenericVoices voices;
  voices.prepare(18, 48000.0, 512);
  const GenericReads r = d.reads();
  std::vector<float> out(512);
  auto mix = [&] { voices.mix(out, [&](VoiceRecord& v, std::span<float> s) { render_generic_voice(r, v, s); }); };
  for (int i = 0; i < 16; ++i) generic_note_on(voices, r, i % 3 == 0, 48 + i, 48000.0);
  // One block is mixed before counting starts, so anything set up on first use is not charged to
  // the loop.
  mix();
  vesk::test::AllocationScope scope;
  for (int block = 0; block < 50; ++block) {
    if (block % 5 == 0) generic_note_off(voices, 48 + block / 5);
    if (block % 7 == 0) generic_note_on(voices, r, false, 70 + block % 12, 48000.0);
    mix();
  }
  EXPECT_EQ(scope.count(), 0u);
  // The eight note ons in the loop replace the oldest voices, 48 to 55. Notes 56 and 57, released
  // at blocks 40 and 45, are still fading and count as active.
  EXPECT_EQ(voices.active(), 16u);
}

// A note at a rate above the ones the pool was sized for takes its record without allocating: the
// delay line keeps to the room prepare gave it. At the prepared rate the line has its full length.
TEST(VoiceAllocation, NotesAtHighRatesAllocateNothing) {
  GenericTags t = test::full_tags();
  GenericFixture d({{"voices", 1, 16, 4}, {"release", 0, 10, 0.5}, {"volume", 0, 1, 1}}, t);
  const GenericReads r = d.reads();
  GenericVoices voices;
  voices.prepare(6, 48000.0, 512);
  std::vector<float> out(512);
  auto mix = [&] { voices.mix(out, [&](VoiceRecord& v, std::span<float> s) { render_generic_voice(r, v, s); }); };
  // Though prepare is given 48 kHz, the lines have room for 192 kHz, and that is the length a note
  // at a higher rate ends up with.
  const std::size_t room = voice_delay_line_size(192000.0);
  {
    vesk::test::AllocationScope scope;
    for (double rate : {384000.0, 768000.0, 1536000.0}) {
      // Eight notes against a limit of four voices make records come back and be taken again at
      // each new rate, which is where a growing delay line would allocate.
      for (int i = 0; i < 8; ++i) generic_note_on(voices, r, false, 48 + i, rate);
      mix();
    }
    EXPECT_EQ(scope.count(), 0u);
  }
  ASSERT_NE(voices.mono(), nullptr);
  EXPECT_EQ(voices.mono()->chorus.buffer.size(), room);
  for (float s : out) EXPECT_TRUE(std::isfinite(s));

  GenericVoices high;
  high.prepare(3, 384000.0, 512);
  generic_note_on(high, r, false, 60, 384000.0);
  ASSERT_NE(high.mono(), nullptr);
  EXPECT_EQ(high.mono()->chorus.buffer.size(), voice_delay_line_size(384000.0));
}

}  // namespace
}  // namespace vesk::engine
