// Decoding files into Recordings: stored rates and the resampler's stages and response, the limits
// before and while decoding, loops carried to the stored rate, names and notes, and content ids of
// files.

#include "helvix/material/decode.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio_fixtures.h"
#include "flac_fixture.h"
#include "helvix/material/material_id.h"
#include "helvix/material/resampler.h"

namespace vesk::helvix {
namespace {

const MaterialLimits kDecodeLimits{268435456, 256, 600.0f};

// Amplitude of a sine of `hz` in a signal (least squares against sine and cosine).
double tone_level(const std::vector<float>& x, double hz, double rate, std::size_t from) {
  double s = 0, c = 0;
  for (std::size_t i = from; i < x.size(); ++i) {
    s += x[i] * std::sin(2 * M_PI * hz * i / rate);
    c += x[i] * std::cos(2 * M_PI * hz * i / rate);
  }
  const double n = static_cast<double>(x.size() - from);
  return 2.0 * std::sqrt(s * s + c * c) / n;
}

TEST(Decoding, StoredRatesAndResamplerStages) {
  struct Case {
    std::uint32_t rate, stored;
    std::size_t stages;
    std::uint32_t phases;
  } cases[] = {{48000, 48000, 0, 0}, {44100, 44100, 0, 0},  {48001, 48000, 1, 48000}, {88200, 44100, 1, 0},
               {176400, 44100, 2, 0}, {96000, 48000, 1, 0}, {192000, 48000, 2, 0},   {100000, 48000, 1, 12},
               {64000, 48000, 1, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(stored_rate_for(c.rate), c.stored) << c.rate;
    Resampler r(c.rate, c.stored, 1);
    EXPECT_EQ(r.pass_through(), c.stages == 0) << c.rate;
    EXPECT_EQ(r.stage_count(), c.stages) << c.rate;
    EXPECT_EQ(r.polyphase_phases(), c.phases) << c.rate;
  }
}

TEST(Decoding, ResamplersKeepThePassbandAndRejectTheStopband) {
  for (std::uint32_t rate : {96000u, 64000u, 88200u}) {
    const std::uint32_t stored = stored_rate_for(rate);
    // A passband tone keeps its level; a tone above the new Nyquist is rejected by 90 dB or more.
    for (auto [hz, lo, hi] : {std::tuple{1000.0, -0.05, 0.05}, std::tuple{0.45 * stored, -0.3, 0.3},
                              std::tuple{0.5 * stored + 0.06 * stored, -300.0, -90.0}}) {
      const std::vector<float> x = test::sine_wave(hz, 0.5, rate, 0.5, 2);
      Resampler r(rate, stored, 2);
      std::vector<float> y;
      for (std::size_t at = 0; at < x.size(); at += 2 * 4099) {
        const std::size_t n = std::min<std::size_t>(2 * 4099, x.size() - at);
        r.push(std::span<const float>(x).subspan(at, n), y);
      }
      r.finish(y);
      EXPECT_EQ(y.size() / 2, stored_frame_count(x.size() / 2, rate, stored)) << rate;
      std::vector<float> left;
      for (std::size_t i = 0; i < y.size(); i += 2) left.push_back(y[i]);
      const double alias = hz < stored / 2.0 ? hz : stored - hz;
      const double db = 20 * std::log10(tone_level(left, alias, stored, 2000) / 0.5 + 1e-20);
      EXPECT_GE(db, lo) << rate << " " << hz;
      EXPECT_LE(db, hi) << rate << " " << hz;
    }
  }
  // Half-band taps: centre first, normalised to unit gain at DC.
  const std::vector<float> taps = halfband_taps(96000, 48000);
  double dc = taps[0];
  for (std::size_t k = 1; k < taps.size(); ++k) dc += 2.0 * taps[k];
  EXPECT_NEAR(dc, 1.0, 1e-6);
  EXPECT_NEAR(taps[0], 0.5, 1e-3);
}

TEST(Decoding, LimitsBeforeAndWhileDecoding) {
  AudioInfo info;
  info.sample_rate = 48000;
  info.channels = 1;
  info.frames = 600ull * 48000;
  EXPECT_TRUE(decode_plan(info, kDecodeLimits, 0));
  info.frames = 600ull * 48000 + 1;
  auto over = decode_plan(info, kDecodeLimits, 0);
  ASSERT_FALSE(over);
  EXPECT_EQ(material_error_text(over.error()), "10.0 minutes is over the 10 minute limit");
  info.frames = 1000;
  auto full = decode_plan(info, kDecodeLimits, kDecodeLimits.max_bytes - 100);
  ASSERT_FALSE(full);
  EXPECT_EQ(material_error_text(full.error()), "importing 3.9 KiB would take the Sound's Materials to 256 MiB, over the 256 MiB limit");
  info.sample_rate = 768001;
  EXPECT_EQ(material_error_text(decode_plan(info, kDecodeLimits, 0).error()),
            "unreadable: a sample rate of 768001 Hz is not plausible (the limit is 768000 Hz)");

  test::TempFolder dir;
  const auto p = dir.path / "empty.wav";
  test::write_bytes(p, test::wav16({}, 1, 48000));
  auto empty = decode_file(p, kDecodeLimits, 0, no_progress());
  ASSERT_FALSE(empty);
  EXPECT_EQ(material_error_text(empty.error()), "unreadable: the file holds no audio");

  // A header that understates its length is stopped as soon as the audio passes the limit.
  const auto q = dir.path / "long.wav";
  test::write_bytes(q, test::wav16(std::vector<float>(48000 * 3, 0.1f), 1, 48000));
  MaterialLimits short_limit = kDecodeLimits;
  short_limit.max_seconds = 2.0f;
  auto stopped = decode_file(q, short_limit, 0, no_progress());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(std::holds_alternative<material_error::Duration>(stopped.error()));
}

TEST(Decoding, RecordingsCarryRootLoopNameAndNote) {
  test::TempFolder dir;
  const std::vector<float> tone = test::sine_wave(440, 0.2, 22050, 0.5, 2);
  const auto kept = dir.path / "Pad C4.wav";
  test::write_bytes(kept, test::wav16(tone, 2, 22050));
  auto m = decode_file(kept, kDecodeLimits, 0, no_progress());
  ASSERT_TRUE(m);
  EXPECT_EQ(m.value().name, "Pad C4");
  EXPECT_EQ(m.value().note, "Imported from Pad C4.wav (WAV, 16-bit, 22050 Hz, stereo)");
  const Recording* rec = material_recording(&m.value());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->rate, 22050.0f);
  EXPECT_EQ(rec->channels, 2);
  EXPECT_EQ(m.value().hash, recording_hash(rec->samples));
  auto hashed = file_content_hash(kept, kDecodeLimits, no_progress());
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed.value(), m.value().hash);

  // 96 kHz float with a loop and a root: held at 48 kHz, loop scaled, ids equal both ways.
  const std::vector<float> hi = test::sine_wave(1000, 0.3, 96000);
  const auto held = dir.path / "hi.wav";
  test::write_bytes(held, test::riff({{"fmt ", test::wav_fmt(3, 1, 96000, 4, 32)}, {"data", test::float32_le(hi)},
                                      {"smpl", test::smpl_body(60, 0, 1, 1001, 20000)}}));
  auto h = decode_file(held, kDecodeLimits, 0, no_progress());
  ASSERT_TRUE(h);
  const Recording* hr = material_recording(&h.value());
  EXPECT_EQ(hr->rate, 48000.0f);
  EXPECT_EQ(hr->frames(), hi.size() / 2);
  EXPECT_EQ(hr->root_note, std::optional<float>(60.0f));
  EXPECT_EQ(hr->loop_range, (std::optional<std::pair<std::uint32_t, std::uint32_t>>{{501, 10001}}));  // round(500.5) = 501
  EXPECT_EQ(h.value().note, "Imported from hi.wav (WAV, 32-bit float, 96000 Hz, mono, held at 48000 Hz)");
  EXPECT_EQ(file_content_hash(held, kDecodeLimits, no_progress()).value(), h.value().hash);

  // A loop whose scaled ends meet is dropped.
  const auto tiny = dir.path / "tiny.wav";
  test::write_bytes(tiny, test::riff({{"fmt ", test::wav_fmt(3, 1, 96000, 4, 32)}, {"data", test::float32_le(hi)},
                                      {"smpl", test::smpl_body(60, 0, 1, 11, 11)}}));
  const auto dropped = decode_file(tiny, kDecodeLimits, 0, no_progress());
  EXPECT_FALSE(material_recording(&dropped.value())->loop_range);
}

// A FLAC header may say the stream runs for minutes where its few bytes hold a quarter of a second: the
// stated length reserves no more than the file could hold, and the audio that is there is what is kept.
TEST(Decoding, AFlacHeaderClaimingMinutesReservesWhatTheFileHolds) {
  test::TempFolder dir;
  const auto p = dir.path / "claims.flac";
  const std::vector<float> tone = test::sine_wave(440, 0.25, 48000, 0.5);
  ASSERT_TRUE(test::write_flac(p, tone, 1, 48000, 16));
  std::ifstream in(p, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const std::uint64_t claimed = 9ull * 60 * 48000;  // the 36-bit total sample count of STREAMINFO
  b[21] = static_cast<char>((b[21] & 0xF0) | ((claimed >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) b[22 + i] = static_cast<char>((claimed >> (24 - 8 * i)) & 0xFF);
  std::ofstream(p, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));

  auto m = decode_file(p, kDecodeLimits, 0, no_progress());
  ASSERT_TRUE(m) << material_error_text(m.error());
  const Recording* rec = material_recording(&m.value());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->frames(), tone.size());
  // The claim would have reserved 26 million samples (about 100 MB).
  EXPECT_LT(rec->samples.capacity(), 4 * b.size() + tone.size());
}

TEST(Decoding, CancelStopsBeforeTheNextBlock) {
  struct Stop final : JobProgress {
    bool should_stop() const noexcept override { return true; }
    void set_progress(float) noexcept override {}
  } stop;
  test::TempFolder dir;
  const auto p = dir.path / "a.wav";
  test::write_bytes(p, test::wav16(test::sine_wave(440, 0.1, 48000), 1, 48000));
  auto r = decode_file(p, kDecodeLimits, 0, stop);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<material_error::Cancelled>(r.error()));
}

}  // namespace
}  // namespace vesk::helvix
