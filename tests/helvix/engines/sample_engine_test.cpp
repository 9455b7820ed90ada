#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "engine_harness.h"
#include "helvix/engines/sample_play_engine.h"
#include "helvix/engines/sample_source.h"

namespace vesk::helvix {
namespace {

TEST(SampleSource, RootNotesFromFileNames) {
  struct Case { const char* name; std::optional<float> root; };
  const Case cases[] = {{"Piano_C4.wav", 72.0f}, {"Bass A#2.aif", 58.0f}, {"Pad-Eb-1.wav", 15.0f},
                        {"loop 60 bpm 128.wav", 60.0f}, {"kick.wav", std::nullopt}, {"Lead_G9.wav", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(root_from_file_name(c.name), c.root) << c.name;
  EXPECT_NEAR(frequency_to_note(261.63), 60.0, 0.01);
  EXPECT_EQ(frequency_to_note(-1), 60.0);
  EXPECT_EQ(slice_markers({500, 100, 100, 90000}, 48000), (std::vector<std::uint32_t>{100, 500}));

  Recording r;
  r.samples.assign(100, 0.1f);
  r.root_note = 50.0f;
  EXPECT_EQ(sample_source_new(material_from_recording(r, "Piano_C4")).root, 72.0f);  // the name first
  EXPECT_EQ(sample_source_new(material_from_recording(r, "kick")).root, 50.0f);      // then the file's root
  // Then the analysed pitch (261.63 Hz: close to 60), then 60.
  auto analysed = [&](std::optional<float> pitch_hz, const char* name) {
    auto m = std::make_shared<Material>(*material_from_recording(r, name));
    auto a = std::make_shared<MaterialAnalysis>();
    a->pitch_hz = pitch_hz;
    m->analysis = a;
    return sample_source_new(m).root;
  };
  EXPECT_EQ(analysed(261.63f, "kick"), 50.0f);  // the file's root still comes first
  r.root_note.reset();
  EXPECT_NEAR(analysed(261.63f, "kick"), 60.0f, 0.01f);
  EXPECT_EQ(analysed(261.63f, "Piano_C4"), 72.0f);
  EXPECT_EQ(analysed(0.0f, "kick"), 60.0f);
  EXPECT_EQ(analysed(INFINITY, "kick"), 60.0f);
  EXPECT_EQ(analysed(std::nullopt, "kick"), 60.0f);
  EXPECT_EQ(sample_source_new(material_from_recording(r, "kick")).root, 60.0f);
  EXPECT_EQ(sample_source_new(nullptr).root, 60.0f);
}

TEST(SampleSource, ZonesAndSlicesAreChosenByKeyAndVelocity) {
  SampleSource s;
  s.zones.push_back(EngineZone{{0, 10, 0, 10, 62, 0, 0, 1}, 50, 70, 64, 127});
  s.zones.push_back(EngineZone{{0, 20, 0, 20, 60, 0, 0, 0}, 50, 70, 0, 127});
  EXPECT_EQ(zone_pick(s, 60, 100).end, 20u);  // the lovel 0 zone wins
  const ZonePick none = zone_pick(s, 90, 100);
  EXPECT_EQ(none.start, none.end);
  s.zones.clear();
  Recording r;
  r.samples.assign(9000, 0.0f);
  s.recordings.push_back(std::make_shared<const Recording>(r));
  s.slices = {0, 1000, 5000};
  s.root = 60;
  struct Case { std::uint8_t key; std::uint32_t start, end; };
  for (const Case& c : {Case{61, 0, 1000}, Case{62, 1000, 5000}, Case{63, 5000, 9000}, Case{70, 5000, 9000},
                        Case{60, 0, 9000}, Case{40, 0, 9000}}) {
    const ZonePick p = zone_pick(s, c.key, 100);
    EXPECT_EQ(p.start, c.start) << int(c.key);
    EXPECT_EQ(p.end, c.end) << int(c.key);
  }
}

// A ramp recording: frame i holds i (mono) so positions read as values.
MaterialHandle ramp_recording(std::size_t frames, float rate, std::uint8_t channels = 1) {
  Recording r;
  r.rate = rate;
  r.channels = channels;
  r.root_note = 60.0f;
  for (std::size_t i = 0; i < frames; ++i)
    for (std::uint8_t c = 0; c < channels; ++c) r.samples.push_back(static_cast<float>(i) + (c == 1 ? 2.0f : 0.0f));
  return material_from_recording(std::move(r), "ramp");
}

std::vector<float> play(SamplePlayEngine& e, const SampleParams& sp, std::size_t chunks, float note = 60.0f) {
  EngineParams p;
  p.tag = engine_family::kSample;
  p.sample = sp;
  PitchTrack pitch;
  pitch.start = pitch.end = note - 69.0f;
  std::vector<float> out;
  for (std::size_t k = 0; k < chunks; ++k) {
    float chunk[16] = {};
    e.process(0, p, pitch, {}, chunk, 16);
    out.insert(out.end(), chunk, chunk + 16);
  }
  return out;
}

TEST(SamplePlayEngine, SpeedDirectionAndLoopModes) {
  {
    // A 22050 Hz recording at 44100 Hz on its root: half a frame per sample; stereo plays the average.
    SamplePlayEngine e(1, ramp_recording(1000, 22050, 2), 0, 0, 44100);
    e.reset_voice(0, test::note_start(60));
    const auto out = play(e, SampleParams{}, 2);
    EXPECT_NEAR(e.voice(0).speed, 0.5, 1e-12);
    EXPECT_NEAR(out[4], 2.0f + 1.0f, 1e-5);  // position 2, channels 2 and 4
  }
  {
    // Scan -1 plays from end - 1 towards the start and stops there.
    SamplePlayEngine e(1, ramp_recording(40, 48000), 0, 0, 48000);
    e.reset_voice(0, test::note_start(60));
    SampleParams sp;
    sp.scan = -1.0f;
    const auto out = play(e, sp, 4);
    EXPECT_EQ(out[0], 39.0f);
    EXPECT_EQ(out[38], 1.0f);
    EXPECT_EQ(out[39], 0.0f);
    EXPECT_EQ(out[50], 0.0f);
    EXPECT_EQ(e.voice(0).finished, 1);
  }
  {
    // Ping-pong on a 100-frame loop turns half a frame before the loop's end.
    Recording r;
    for (int i = 0; i < 300; ++i) r.samples.push_back(static_cast<float>(i));
    r.loop_range = std::pair<std::uint32_t, std::uint32_t>{100, 200};
    SamplePlayEngine e(1, material_from_recording(std::move(r), "x"), 0, 0, 48000);
    e.reset_voice(0, test::note_start(60));
    SampleParams sp;
    sp.loop = 2;
    sp.position = 0.6f;  // starts at the loop end at most: 200
    const auto out = play(e, sp, 20);
    float top = 0;
    for (float v : out) top = std::max(top, v);
    EXPECT_LE(top, 199.5f);
    EXPECT_EQ(e.voice(0).finished, 0);
  }
  {
    // Exit on release loops while held and runs to the end after release.
    Recording r;
    for (int i = 0; i < 200; ++i) r.samples.push_back(1.0f);
    r.loop_range = std::pair<std::uint32_t, std::uint32_t>{20, 60};
    SamplePlayEngine e(1, material_from_recording(std::move(r), "x"), 0, 0, 48000);
    e.reset_voice(0, test::note_start(60));
    SampleParams sp;
    sp.loop = 3;
    play(e, sp, 40);
    EXPECT_EQ(e.voice(0).finished, 0);
    EXPECT_LT(e.voice(0).position, 60.0);
    e.release_voice(0);
    play(e, sp, 20);
    EXPECT_EQ(e.voice(0).finished, 1);
  }
}

TEST(SamplePlayEngine, ZonesOutsideTheirRecordingReadSilenceNeverOutOfBounds) {
  // A zone set whose zone claims 5000 frames of a 100-frame recording, with a loop past the end.
  const MaterialHandle rec = material_from_recording(Recording{60.0f, std::vector<float>(100, 0.5f), std::nullopt, 48000, 1});
  auto m = std::make_shared<Material>();
  ZoneSet set;
  set.members = {rec};
  Zone z;
  z.frames = 5000;
  z.loop_on = 1;
  z.loop_start = 4000;
  z.loop_end = 4990;
  set.zones = {z};
  Zone missing;
  missing.lokey = 100;
  missing.member = 7;  // no such member
  missing.frames = 300;
  set.zones.push_back(missing);
  m->payload = set;
  // Start 0.5 after end 0.25 falls back to the zone's own range, 0..5000, past the recording.
  SampleParams sp;
  sp.loop = 1;
  sp.start = 0.5f;
  sp.end = 0.25f;
  for (std::uint8_t quality : {0, 1, 2}) {
    sp.quality = quality;
    for (float note : {60.0f, 110.0f}) {
      SamplePlayEngine e(1, m, 0, 0, 48000);
      e.reset_voice(0, test::note_start(note));
      const auto out = play(e, sp, 400, note);
      double inside = 0, past = 0;
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[i]));
        (i < 98 ? inside : i >= 103 ? past : inside) += std::fabs(out[i]);
      }
      if (note == 60.0f) {
        EXPECT_GT(inside, 0.0);
      }
      EXPECT_EQ(past, 0.0) << note;
    }
  }
  EngineParams p;
  p.tag = engine_family::kSample;
  p.sample.mode = 1;
  p.sample.grain_limit = 100;
  EXPECT_EQ(sample_engine_cost(p, 0), 12.0f * 16);
  EXPECT_EQ(sample_engine_cost(p, 1), 12.0f * 64);
}

// A one-second recording at `rate` of a 220 Hz sine of amplitude 0.5, looped over its 220 cycles.
Recording sine_220(float rate, std::optional<float> root) {
  Recording r;
  r.rate = rate;
  r.root_note = root;
  const auto frames = static_cast<std::uint32_t>(rate);
  for (std::uint32_t i = 0; i < frames; ++i)
    r.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 220.0 * i / rate)));
  r.loop_range = std::pair<std::uint32_t, std::uint32_t>{0, frames};
  return r;
}

// A recording plays at 2^((note - root + tune / 100) / 12) x |scan| x A4 / 440 times its own pitch
// whatever its rate and the engine's, at the zone's volume: 2^(dB / 6.02).
TEST(SamplePlayEngine, PitchFollowsTheRootTuneScanAndA4AndLevelTheZoneVolume) {
  struct Case {
    const char* name;
    float note, rec_rate, engine_rate, scan, a4;
    std::optional<float> root;  // of a single recording; none: a zone of root, tune and volume below
    float zone_root, tune, volume;
  };
  const Case cases[] = {
      {"on the root", 57, 48000, 48000, 1, 440, 57.0f, 0, 0, 0},
      {"a fifth up", 64, 48000, 48000, 1, 440, 57.0f, 0, 0, 0},
      {"an octave down at 44.1 kHz", 45, 48000, 44100, 1, 440, 57.0f, 0, 0, 0},
      {"a 44.1 kHz recording an octave up", 69, 44100, 48000, 1, 440, 57.0f, 0, 0, 0},
      {"no root: middle C", 60, 48000, 48000, 1, 440, std::nullopt, 60, 0, 0},
      {"scan 0.5", 57, 48000, 48000, 0.5f, 440, 57.0f, 0, 0, 0},
      {"scan -1.5, backwards", 57, 48000, 48000, -1.5f, 440, 57.0f, 0, 0, 0},
      {"A4 445", 57, 48000, 48000, 1, 445, 57.0f, 0, 0, 0},
      {"zone root 50, +30 cents, -6 dB", 62, 48000, 48000, 1, 440, std::nullopt, 50, 30, -6.020599913279624f},
      {"zone root 62.5, -45 cents, +3 dB", 55, 44100, 48000, 1, 440, std::nullopt, 62.5f, -45, 3},
  };
  for (const Case& c : cases) {
    MaterialHandle m;
    const bool zoned = !c.root && (c.tune != 0 || c.volume != 0 || c.zone_root != 60);
    if (zoned) {
      ZoneSet set;
      set.members.push_back(material_from_recording(sine_220(c.rec_rate, std::nullopt)));
      Zone z;
      z.root = c.zone_root;
      z.tune = c.tune;
      z.volume = c.volume;
      z.frames = static_cast<std::uint32_t>(c.rec_rate);
      z.loop_on = 1;
      z.loop_end = z.frames;
      set.zones = {z};
      auto material = std::make_shared<Material>();
      material->payload = std::move(set);
      m = material;
    } else {
      m = material_from_recording(sine_220(c.rec_rate, c.root));
    }
    SamplePlayEngine e(1, m, 0, 0, c.engine_rate);
    e.reset_voice(0, test::note_start(c.note));
    EngineParams p;
    p.tag = engine_family::kSample;
    p.sample.loop = 1;
    p.sample.quality = 2;
    p.sample.scan = c.scan;
    p.sample.a4 = c.a4;
    PitchTrack pitch;
    pitch.start = pitch.end = c.note - 69.0f;
    const std::size_t n = 48000;  // whole chunks: a second or more at either rate
    std::vector<float> out(n);
    for (std::size_t at = 0; at < n; at += 16) e.process(0, p, pitch, {}, out.data() + at, 16);
    const float root = c.root ? *c.root : c.zone_root;
    const double want_hz =
        220.0 * std::exp2((c.note - root + c.tune / 100.0) / 12.0) * std::fabs(c.scan) * c.a4 / 440.0;
    // Crossings are counted at whole samples over about a second: within 2 samples of 48000, 0.07 cents.
    EXPECT_NEAR(test::cents(vesk::test::zero_crossing_hz(out, c.engine_rate), want_hz), 0.0, 0.1) << c.name;
    // The RMS over a second (more than 100 cycles) of a sine is its amplitude / sqrt 2 within 0.1 %.
    const double want_level = 0.5 * std::exp2(c.volume / 6.020599913279624);
    EXPECT_NEAR(test::rms(out) * std::sqrt(2.0) / want_level, 1.0, 1e-3) << c.name;
  }
}

}  // namespace
}  // namespace vesk::helvix
