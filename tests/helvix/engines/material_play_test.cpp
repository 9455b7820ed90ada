// Loaded files played by the engines: a WAV decoded by the loader and analysed plays at the note's
// pitch through the sample, granular and spectral engines without allocating; the harmonic engine's
// spectrum B comes from its material; and blocks keep rendering, lock- and allocation-free, while a
// large folder loads on the loader thread and its result is handed over.

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "alloc_counter.h"
#include "audio_fixtures.h"
#include "engine_harness.h"
#include "helvix/analysis/feature_vector.h"
#include "helvix/engines/harmonic_engine.h"
#include "helvix/material/material_cache.h"
#include "helvix/material/material_loader.h"
#include "helvix/rt/handoff.h"

namespace vesk::helvix {
namespace {

namespace files = vesk::test;

using test::kRate;

// The loader's result with its analysis attached, as the voice's registry keeps it.
MaterialHandle load_analysed(MaterialLoader& loader, MaterialCache& cache, const std::filesystem::path& p) {
  const JobPoll r = loader.wait(loader.submit(job_request::ImportFile{p}), 30, 0);
  EXPECT_EQ(r.kind, JobPoll::Kind::Ready) << r.text;
  if (!r.material) return nullptr;
  loader.set_analyser([](const Material& m) {
    const Recording* rec = material_recording(&m);
    return rec != nullptr ? analyse_vector(*rec) : MaterialAnalysis{};
  });
  EXPECT_EQ(loader.wait(loader.submit(job_request::Analyse{r.material->hash}), 60, 0).kind, JobPoll::Kind::Ready);
  auto with = std::make_shared<Material>(*r.material);
  with->analysis = cache.get_secondary(r.material->hash);
  return with;
}

SlotParams sample_mode(std::uint8_t mode) {
  SlotParams p = test::slot_settings(engine_family::kSample);
  p.engine.sample.mode = mode;
  p.engine.sample.loop = 1;
  p.engine.sample.quality = 1;
  p.engine.sample.grain_limit = 64;
  // Grains start every 2400 samples at the same place, so the granular output repeats every
  // 2400 samples: a note whose frequency is a multiple of 20 Hz keeps its pitch exactly.
  p.engine.sample.grain_size = 0.1f;
  p.engine.sample.grain_density = 20.0f;
  return p;
}

TEST(MaterialPlay, LoadedFilesPlayAtTheNotesPitch) {
  files::TempFolder dir;
  MaterialCache cache(1 << 30);
  MaterialLoader loader(cache);
  // A 2 s 220 Hz tone with its root (57) in the file, recorded at 44.1 kHz: the engines run at 48 kHz.
  const std::vector<float> tone = files::sine_wave(220, 2.0, 44100, 0.5);
  const auto path = dir.path / "tone.wav";
  files::write_bytes(path, files::riff({{"fmt ", files::wav_fmt(1, 1, 44100, 2, 16)}, {"data", files::pcm16_le(tone)},
                                      {"smpl", files::smpl_body(57, 0, 1, 0, 88199)}}));
  const MaterialHandle m = load_analysed(loader, cache, path);
  ASSERT_TRUE(m && m->analysis);
  ASSERT_FALSE(m->analysis->partials.empty());

  const struct {
    std::uint8_t kind, mode;
  } engines[] = {{engine_kind::kSamplePlay, 0}, {engine_kind::kGranular, 1}, {engine_kind::kSpectral, 2}};
  for (const auto& e : engines) {
    EngineConfig config;
    config.grain_cap = e.kind == engine_kind::kGranular ? 64 : 0;
    test::SlotPlayer player{engine_slot_build(e.kind, 1, config, m, CurveMap{}, 0, 0, kRate), {}, {}, {}};
    const float note = 69.0f;  // an octave over the root
    const double expected = 440.0;
    player.start(note);
    player.left.reserve(48000);
    player.right.reserve(48000);
    const SlotParams settings = sample_mode(e.mode);
    player.render(settings, note, 4800);  // first chunks may set up
    vesk::test::AllocationScope scope;
    player.render(settings, note, 48000 - 4800);
    EXPECT_EQ(scope.count(), 0u) << int(e.kind);
    ASSERT_TRUE(test::all_finite(player.left));
    EXPECT_GT(test::rms(player.left, 9600), 0.01) << int(e.kind);  // the spectral engine sounds too
    const double period = test::measure_period(player.left, 9600, kRate / expected);
    EXPECT_LT(std::fabs(test::cents(kRate / period, expected)), 2.0) << int(e.kind) << " " << kRate / period;
  }
}

// Amplitude of harmonic k of f0 in a signal, by correlation over whole periods.
double harmonic_level(const std::vector<float>& x, double f0, int k) {
  double s = 0, c = 0;
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i) {
    s += x[i] * std::sin(2 * M_PI * f0 * k * i / kRate);
    c += x[i] * std::cos(2 * M_PI * f0 * k * i / kRate);
  }
  return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(n);
}

TEST(HarmonicEngine, SpectrumBFromTheMaterialAndItsPartialLimit) {
  // Partials 1, 0.5, 0.25 and one that is not a number.
  auto m = std::make_shared<Material>(*material_from_recording(Recording{}, "spectrum"));
  auto a = std::make_shared<MaterialAnalysis>();
  a->partials = {{100, 2.0f, 0}, {200, 1.0f, 0}, {300, 0.5f, 0}, {400, NAN, 0}, {500, -1.0f, 0}};
  m->analysis = a;
  std::uint16_t count = 0;
  const std::array<float, 512> b = harmonic_spectrum_table(m.get(), count);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(b[0], 1.0f);
  EXPECT_EQ(b[1], 0.5f);
  EXPECT_EQ(b[2], 0.25f);
  EXPECT_EQ(b[3], 0.0f);
  EXPECT_EQ(b[4], 0.0f);
  EXPECT_EQ(b[5], 0.0f);
  EXPECT_EQ(harmonic_spectrum_table(nullptr, count)[0], 0.0f);
  EXPECT_EQ(count, 0);

  // f0 = 375 Hz (a whole number of cycles in 48000 samples) at morph 1 plays B's shape; the table's
  // count of 5 limits the partials even at morph 0, where table A (all 1) plays partials 1..5.
  EngineParams p;
  p.tag = engine_family::kHarmonic;
  p.harmonic.limit = 512;
  p.harmonic.quality = 2;
  const double f0 = 375.0;
  const float note = static_cast<float>(69.0 + 12.0 * std::log2(f0 / 440.0));
  for (float morph : {1.0f, 0.0f}) {
    HarmonicEngine h(1, CurveMap{}, 0, 0, kRate, m.get());
    h.reset_voice(0, test::note_start(note));
    p.harmonic.morph = morph;
    std::vector<float> out(48000);
    vesk::test::AllocationScope scope;
    for (std::size_t at = 0; at < out.size(); at += 16) h.process(0, p, test::steady_pitch(note), {}, out.data() + at, 16);
    EXPECT_EQ(scope.count(), 0u);
    const double sum = morph == 1.0f ? 1.75 : 5.0;  // the amplitudes are normalised by their sum
    const double want[7] = {morph == 1.0f ? 1.0 : 1.0, morph == 1.0f ? 0.5 : 1.0, morph == 1.0f ? 0.25 : 1.0,
                            morph == 1.0f ? 0.0 : 1.0, morph == 1.0f ? 0.0 : 1.0, 0.0, 0.0};
    for (int k = 1; k <= 7; ++k) EXPECT_NEAR(harmonic_level(out, f0, k), want[k - 1] / sum, 2e-3) << morph << " " << k;
    EXPECT_EQ(h.cost(p, 2), 3.5f * 5);
  }
  // Without a spectrum material morphing to B fades to silence, and the limit is the quality's.
  HarmonicEngine bare(1, CurveMap{}, 0, 0, kRate);
  bare.reset_voice(0, test::note_start(note));
  p.harmonic.morph = 1.0f;
  for (float v : test::render_engine_voice(bare, 0, p, note, 4800)) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(bare.cost(p, 2), 3.5f * 512);
}

// A "control thread" loads a folder and hands a slot built over it to the rendering thread, which
// never waits and never allocates while loading runs.
TEST(MaterialPlay, BlocksKeepRenderingWhileAFolderLoads) {
  const char* env = std::getenv("VESK_LOAD_TEST_MB");
  const double megabytes = env != nullptr ? std::atof(env) : 8.0;
  files::TempFolder dir;
  const std::size_t files = 8;
  const double seconds = megabytes * 1e6 / files / (48000 * 2 * 2);
  for (std::size_t i = 0; i < files; ++i)
    files::write_bytes(dir.path / "Kit" / ("Note C" + std::to_string(i + 1) + ".wav"),
                      files::wav16(files::sine_wave(65.4 * (1 << i), seconds, 48000, 0.3, 2), 2, 48000));
  MaterialCache cache(1 << 30);
  MaterialLoader loader(cache);
  const SlotParams settings = sample_mode(0);
  auto [control, audio] = handoff_new<SourceSlot>(4);
  const MaterialHandle first = material_from_recording(Recording{60.0f, files::sine_wave(261.6, 1.0, 48000), std::pair<std::uint32_t, std::uint32_t>{0, 48000}, 48000, 1});
  control.publish(engine_slot_build(engine_kind::kSamplePlay, 1, EngineConfig{}, first, CurveMap{}, 0, 0, kRate));

  std::atomic<bool> loaded{false};
  std::thread control_thread([&] {
    const JobPoll z = loader.wait(loader.submit(job_request::Build{build_kind::ZoneSetFromFiles{}, {dir.path / "Kit"}, 0}), 600, 0);
    if (z.kind == JobPoll::Kind::Ready)
      control.publish(engine_slot_build(engine_kind::kSamplePlay, 1, EngineConfig{}, z.material, CurveMap{}, 0, 0, kRate));
    loaded = true;
  });

  ChainBuffers chain;
  SlotOutput out;
  const PitchTrack pitch = test::steady_pitch(60.0f);
  std::size_t blocks = 0, swaps = 0, allocations = 0;
  double worst_ms = 0.0, worst_cpu_ms = 0.0;
  const auto thread_cpu_ms = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
  };
  SourceSlot* playing = nullptr;
  for (std::size_t after = 0; after < 200;) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    {
      vesk::test::AllocationScope scope;
      if (audio.take()) {
        ++swaps;
        playing = audio.current();
        engine_slot_reset(*playing, test::note_start(60.0f));
      }
      for (int c = 0; c < 8; ++c) engine_render_block(*playing, settings, pitch, chain_cross_sources(chain, 0), 16, out);
      allocations += scope.count();
    }
    worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    worst_cpu_ms = std::max(worst_cpu_ms, thread_cpu_ms() - cpu_start);
    ++blocks;
    if (loaded) ++after;
    if (!loaded) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  control_thread.join();
  control.reclaim();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(swaps, 2u);
  std::printf("rendered %zu blocks of 128 frames while %.1f MB loaded; slowest block %.3f ms (%.3f ms of its thread's time)\n",
              blocks, megabytes, worst_ms, worst_cpu_ms);
}

}  // namespace
}  // namespace vesk::helvix
