#include "helvix/engines/engine_slot.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "base/hashes.h"
#include "base/wide_kernels.h"
#include "engine_harness.h"
#include "helvix/engines/analogue_engine.h"
#include "helvix/engines/harmonic_engine.h"
#include "helvix/engines/modal_engine.h"
#include "helvix/engines/noise_source.h"
#include "helvix/engines/sample_play_engine.h"
#include "helvix/engines/wavetable_engine.h"
#include "helvix/rt/handoff.h"
#include "kernel_forms.h"

namespace vesk::helvix {
namespace {

using test::SlotPlayer;

using test::kRate;

MaterialHandle tone_recording();

SlotPlayer player(std::uint8_t kind, std::uint8_t slot_index = 0, MaterialHandle material = nullptr) {
  if (!material && kind == engine_kind::kSamplePlay) material = tone_recording();
  SlotPlayer p;
  static const CurveMap curves;
  p.slot = engine_slot_build(kind, 1, EngineConfig{}, std::move(material), curves, 0, slot_index, kRate);
  return p;
}

// One case of the harness: an engine kind with its settings and how exactly its pitch is expected.
struct EngineCase {
  const char* name;
  std::uint8_t kind;
  SlotParams settings;
  double cents_tolerance;
  MaterialHandle material = nullptr;
};

// A looped recording of a 220 Hz saw-like tone (root note 57) at 48 kHz.
MaterialHandle tone_recording() {
  static const MaterialHandle m = material_from_recording(test::tone_220_recording(), "tone");
  return m;
}

std::vector<EngineCase> engine_cases(std::uint8_t voices, std::uint32_t factor_code) {
  std::vector<EngineCase> cases;
  for (std::uint8_t model : {0, 1, 2}) {
    SlotParams s = test::slot_settings(engine_family::kAnalogue, voices, factor_code);
    s.unison.detune = voices > 1 ? 3.0f : 0.0f;
    s.engine.analogue.model = model;
    s.engine.analogue.wave = model == 0 ? 0.3f : 0.5f;
    s.engine.analogue.sub_level = 0.0f;  // the sub's octave is measured on its own
    s.engine.analogue.multisaw_detune = 6.0f;
    static const char* names[3] = {"analogue single", "analogue dco", "analogue multisaw"};
    cases.push_back({names[model], engine_kind::kAnalogue, s, model == 2 ? 8.0 : 2.0});
  }
  for (float position : {1.0f, 200.0f}) {
    SlotParams s = test::slot_settings(engine_family::kWavetable, voices, factor_code);
    // Eight sines at random phases beat; a narrow fan keeps the measured period on the note.
    s.unison.detune = voices > 1 ? (position == 1.0f ? 0.5f : 3.0f) : 0.0f;
    s.engine.wavetable.position = position;
    s.engine.wavetable.width = 0.5f;
    cases.push_back({position == 1.0f ? "wavetable sine" : "wavetable saw-square", engine_kind::kWavetable, s, 2.0});
  }
  {
    SlotParams s = test::slot_settings(engine_family::kSample, voices, factor_code);
    s.unison.detune = 0.0f;
    s.engine.sample = SampleParams{};
    s.engine.sample.voices = voices;
    s.engine.sample.loop = 1;
    s.engine.sample.quality = 1;
    cases.push_back({"sample play", engine_kind::kSamplePlay, s, 2.0, tone_recording()});
  }
  {
    SlotParams s = test::slot_settings(engine_family::kSample, voices, factor_code);
    s.unison.detune = 0.0f;
    s.engine.sample = SampleParams{};
    s.engine.sample.voices = voices;
    s.engine.sample.mode = 1;
    s.engine.sample.quality = 1;
    s.engine.sample.grain_limit = 16;
    s.engine.sample.position = 0.3f;
    s.engine.sample.spray = 0.0f;  // sprayed grains jump in phase; their pitch is measured on its own
    cases.push_back({"granular", engine_kind::kGranular, s, 2.0, tone_recording()});
  }
  {
    SlotParams s = test::slot_settings(engine_family::kSample, voices, factor_code);
    s.unison.detune = 0.0f;
    s.engine.sample = SampleParams{};
    s.engine.sample.voices = voices;
    s.engine.sample.mode = 2;
    s.engine.sample.quality = 1;
    s.engine.sample.mask = 0.5f;
    static const MaterialHandle analysed = test::analysed_tone();
    cases.push_back({"spectral", engine_kind::kSpectral, s, 2.0, analysed});
  }
  {
    SlotParams s = test::slot_settings(engine_family::kHarmonic, voices, factor_code);
    s.unison.detune = 0.0f;
    s.engine.harmonic = HarmonicParams{};
    s.engine.harmonic.voices = voices;
    s.engine.harmonic.tilt = -6.0f;
    s.engine.harmonic.quality = 1;
    cases.push_back({"harmonic", engine_kind::kHarmonic, s, 2.0});
  }
  {
    SlotParams s = test::slot_settings(engine_family::kModal, voices, factor_code);
    s.unison.detune = 0.0f;
    s.engine.modal = ModalParams{};
    s.engine.modal.voices = voices;
    s.engine.modal.exciter = 1;  // Bow: sustained
    s.engine.modal.decay = 4.0f;
    s.engine.modal.type = 0;     // String: harmonic modes
    cases.push_back({"modal", engine_kind::kModal, s, 3.0});
  }
  return cases;
}

TEST(EngineSlots, EveryEngineRendersFiniteAudioAtTheNotesPitch) {
  for (std::uint32_t code : {1u, 2u, 4u}) {
    for (std::uint8_t voices : {1, 8}) {
      for (const EngineCase& c : engine_cases(voices, code)) {
        const float note = 57.0f;  // 220 Hz
        SlotPlayer p = player(c.kind, 0, c.material);
        p.start(note);
        p.render(c.settings, note, 4800);
        const double rate = kRate * (code == 1 ? 1 : code == 2 ? 2 : 4);
        ASSERT_EQ(p.left.size(), 4800u * (code == 1 ? 1 : code == 2 ? 2 : 4));
        EXPECT_TRUE(test::all_finite(p.left) && test::all_finite(p.right)) << c.name;
        // A bowed resonator bank is quiet by design (unit-gain modes fed a filtered noise).
        EXPECT_GT(test::rms(p.left, p.left.size() / 4), c.kind == engine_kind::kModal ? 2e-4 : 0.05) << c.name;
        const double period = test::measure_period(p.left, p.left.size() / 4, rate / 220.0);
        EXPECT_NEAR(test::cents(rate / period, 220.0), 0.0, c.cents_tolerance)
            << c.name << " factor code " << code << " voices " << int(voices);
      }
    }
  }
}

// A slot renewed after a note plays the next note as a slot just built does, to the bit, for every
// engine: a restart alone keeps oscillator phases, grains, slot ramps and oversampler states.
TEST(EngineSlots, ARenewedSlotPlaysAsANewOne) {
  for (const EngineCase& c : engine_cases(8, 4)) {
    SlotPlayer used = player(c.kind, 0, c.material), fresh = player(c.kind, 0, c.material);
    used.start(50.0f);
    used.render(c.settings, 50.0f, 3000);
    used.left.clear();
    used.right.clear();
    engine_slot_renew(*used.slot);
    for (SlotPlayer* p : {&used, &fresh}) {
      p->start(57.0f);
      p->render(c.settings, 57.0f, 2048);
    }
    ASSERT_GT(test::rms(fresh.left), 1e-5) << c.name;
    ASSERT_EQ(used.left.size(), fresh.left.size());
    for (std::size_t k = 0; k < fresh.left.size(); ++k) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(used.left[k]), std::bit_cast<std::uint32_t>(fresh.left[k]))
          << c.name << " left at " << k;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(used.right[k]), std::bit_cast<std::uint32_t>(fresh.right[k]))
          << c.name << " right at " << k;
    }
  }
}

TEST(EngineSlots, ThreeSlotsPlayTogetherAndHearOnlyEarlierSlots) {
  SlotPlayer slots[3] = {player(engine_kind::kAnalogue, 0), player(engine_kind::kAnalogue, 1),
                         player(engine_kind::kAnalogue, 2)};
  ChainBuffers chain;
  SlotParams s[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = test::slot_settings(engine_family::kAnalogue);
    slots[i].start(60.0f + 7.0f * i);
  }
  // s3 modulates its phase by s2 (FM from S2) and rings with S1; s1 choosing S2 hears nothing.
  s[2].shapes[0] = ShapeSettings{ValueTrack{0, {}, 0.5f}, shape_source::kS2, shape_type::kFm};
  s[2].engine.analogue.shapes[0] = s[2].shapes[0];
  s[2].shapes[1] = ShapeSettings{ValueTrack{0, {}, 1.0f}, shape_source::kS1, shape_type::kRing};
  s[0].shapes[1] = ShapeSettings{ValueTrack{0, {}, 1.0f}, shape_source::kS2, shape_type::kRing};
  PitchTrack pitch;
  SlotOutput out;
  for (int chunk = 0; chunk < 50; ++chunk) {
    for (std::uint32_t k = 0; k < 3; ++k) {
      const CrossSources sources = chain_cross_sources(chain, k);
      if (k == 0) {
        EXPECT_EQ(sources.of(shape_source::kS2).data, nullptr);
      }
      if (k == 2) {
        EXPECT_EQ(sources.of(shape_source::kS2).count, 16u);
        EXPECT_EQ(sources.of(shape_source::kS3).data, nullptr);
      }
      pitch.start = pitch.end = 60.0f + 7.0f * k - 69.0f;
      engine_render_block(*slots[k].slot, s[k], pitch, sources, 16, out);
      std::size_t n = 0;
      const float* chain_values = engine_chain_values(*slots[k].slot, n);
      chain_slot_store(chain, 2, k, chain_values, n);
      for (std::size_t i = 0; i < out.length; ++i) ASSERT_TRUE(std::isfinite(out.left[i]));
    }
  }
  // s1 ringing with a source it cannot hear leaves its signal unchanged: chain values equal the output.
  SlotPlayer lone = player(engine_kind::kAnalogue, 0);
  lone.start(60.0f);
  SlotParams plain = test::slot_settings(engine_family::kAnalogue);
  lone.render(plain, 60.0f, 800);
  SlotPlayer ringed = player(engine_kind::kAnalogue, 0);
  ringed.start(60.0f);
  ringed.render(s[0], 60.0f, 800);
  EXPECT_EQ(lone.left, ringed.left);
}

// Slots rendered in their base-rate parts, brought up together and finished give every slot's bits of
// one whole render per slot, for each factor and number of slots (stereo slots make more channels
// than one upsampling call takes).
TEST(EngineSlots, SlotsUpsampledTogetherGiveEachSlotsBitsAlone) {
  for (auto [code, factor] : {std::pair{0u, 1u}, {3u, 2u}, {7u, 4u}}) {
    for (int count = 1; count <= 3; ++count) {
      SCOPED_TRACE(::testing::Message() << "factor " << factor << ", slots " << count);
      SlotPlayer alone[3], together[3];
      SlotParams s[3];
      for (int i = 0; i < count; ++i) {
        const std::uint8_t kind = i == 1 ? engine_kind::kWavetable : engine_kind::kAnalogue;
        alone[i] = player(kind, static_cast<std::uint8_t>(i));
        together[i] = player(kind, static_cast<std::uint8_t>(i));
        alone[i].start(57.0f + 5.0f * i);
        together[i].start(57.0f + 5.0f * i);
        // The first slot stays mono; the others spread their unison voices (two channels each).
        s[i] = test::slot_settings(i == 1 ? engine_family::kWavetable : engine_family::kAnalogue,
                                   i == 0 ? 1 : 3, code);
        s[i].ramp_len = 128;
      }
      if (count == 3) s[2].shapes[1] = ShapeSettings{ValueTrack{0, {}, 0.7f}, shape_source::kS1, shape_type::kRing};
      ChainBuffers chain_alone, chain_together;
      const auto keep_chain = [](ChainBuffers& chain, const SourceSlot& slot, std::uint32_t k) {
        std::size_t m = 0;
        const float* values = engine_chain_values(slot, m);
        chain_slot_store(chain, 2, k, values, m);
      };
      PitchTrack pitch[3];
      for (int i = 0; i < 3; ++i) pitch[i].start = pitch[i].end = 5.0f * i - 12.0f;
      for (int c = 0; c < 24; ++c) {
        const std::size_t n = c == 5 ? 7 : 16;
        for (int i = 0; i < count; ++i) {
          s[i].ramp_pos = static_cast<std::uint16_t>((c * 16) % 128);
          s[i].level = c < 12 ? 1.0f : 0.5f;
          s[i].pan = c < 8 ? 0.0f : -0.3f;
        }
        SlotOutput want[3], got[3];
        for (int i = 0; i < count; ++i) {
          const auto k = static_cast<std::uint32_t>(i);
          engine_render_block(*alone[i].slot, s[i], pitch[i], chain_cross_sources(chain_alone, k), n, want[i]);
          keep_chain(chain_alone, *alone[i].slot, k);
        }
        SlotChunk chunks[3];
        SourceSlot* slots[3];
        SlotOutput* outs[3];
        for (int i = 0; i < count; ++i) {
          const auto k = static_cast<std::uint32_t>(i);
          engine_render_base(*together[i].slot, s[i], pitch[i], chain_cross_sources(chain_together, k), n, chunks[i]);
          keep_chain(chain_together, *together[i].slot, k);
          slots[i] = together[i].slot.get();
          outs[i] = &got[i];
        }
        engine_upsample_many(slots, chunks, outs, count);
        for (int i = 0; i < count; ++i) {
          const auto k = static_cast<std::uint32_t>(i);
          engine_render_finish(*together[i].slot, s[i], chain_cross_sources(chain_together, k), chunks[i], got[i]);
          ASSERT_EQ(got[i].length, want[i].length);
          ASSERT_EQ(got[i].length, n * factor);
          for (std::size_t j = 0; j < got[i].length; ++j) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].left[j]), std::bit_cast<std::uint32_t>(want[i].left[j]))
                << "slot " << i << " chunk " << c << " sample " << j;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].right[j]), std::bit_cast<std::uint32_t>(want[i].right[j]))
                << "slot " << i << " chunk " << c << " sample " << j;
          }
          for (std::size_t j = 0; j < n; ++j)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(chain_together.values[2 + i][j]),
                      std::bit_cast<std::uint32_t>(chain_alone.values[2 + i][j]));
        }
        if (count > 1) {
          EXPECT_EQ(together[0].slot->stereo, 0);
          EXPECT_EQ(together[count - 1].slot->stereo, 1);
        }
      }
    }
  }
}

TEST(EngineSlots, ChunkLengthsFactorsLevelsAndMonoOutput) {
  SlotPlayer p = player(engine_kind::kAnalogue);
  p.start(60.0f);
  SlotParams s = test::slot_settings(engine_family::kAnalogue);
  PitchTrack pitch;
  SlotOutput out;
  engine_render_block(*p.slot, s, pitch, {}, 0, out);
  EXPECT_EQ(out.length, 0u);
  engine_render_block(*p.slot, s, pitch, {}, 40, out);
  EXPECT_EQ(out.length, 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(out.left[i], out.right[i]);  // mono: right copies left
  for (auto [code, factor] : {std::pair{0u, 1u}, {3u, 2u}, {7u, 4u}}) {
    s.factor_code = code;
    engine_render_block(*p.slot, s, pitch, {}, 16, out);
    EXPECT_EQ(out.length, 16u * factor);
  }
  // Level 5 plays as 4; NaN silences.
  auto peak_with_level = [&](float level) {
    SlotPlayer q = player(engine_kind::kAnalogue);
    q.start(60.0f);
    SlotParams t = test::slot_settings(engine_family::kAnalogue);
    t.level = level;
    q.render(t, 60.0f, 960);
    float m = 0;
    for (float v : q.left) m = std::max(m, std::fabs(v));
    return m;
  };
  EXPECT_FLOAT_EQ(peak_with_level(5.0f), peak_with_level(4.0f));
  EXPECT_EQ(peak_with_level(NAN), 0.0f);
  EXPECT_NEAR(peak_with_level(4.0f) / peak_with_level(1.0f), 4.0f, 1e-4);
}

// The wide build of a slot's chunk (whose whole chunks take their length as a constant) gives the
// portable build's bits, with moving and held ramps, short chunks, unison pans and each factor (mono
// chunks too, whose held level and pan write both channels from the left's samples).
TEST(EngineSlots, WideAndPortableChunksGiveTheSameBits) {
  struct Step {
    std::size_t count;
    std::uint16_t pos, len;
    float level, pan;
    std::uint8_t voices, shape;
    std::uint32_t factor_code;
  };
  const Step steps[] = {
      {16, 0, 0, 1.0f, 0.0f, 1, 0, 0},      {16, 0, 0, 1.0f, 0.0f, 1, 0, 0},
      {7, 0, 0, 0.5f, 0.3f, 1, 0, 0},       {16, 0, 64, 0.8f, -0.4f, 4, 0, 0},
      {16, 16, 64, 0.8f, -0.4f, 4, 0, 0},   {16, 32, 64, 0.8f, -0.4f, 2, 0, 0},
      {3, 48, 64, 0.8f, -0.4f, 2, 0, 0},    {16, 0, 0, 0.8f, -0.4f, 2, 0, 0},
      {20, 0, 0, 1.2f, 0.0f, 3, shape_type::kFold, 0},
      {16, 0, 0, 1.2f, 0.0f, 3, shape_type::kFold, 3},
      {16, 0, 0, 1.2f, 0.5f, 3, 0, 7},      {11, 0, 0, 1.2f, 0.5f, 3, 0, 7},
      {16, 0, 0, 1.2f, 0.5f, 1, 0, 0},      {16, 0, 0, 1.2f, 0.5f, 1, 0, 0},
      {16, 0, 0, 1.2f, 0.5f, 1, 0, 7},      {16, 0, 0, 1.2f, 0.5f, 1, 0, 7},
      {16, 0, 0, 0.7f, -0.6f, 1, 0, 3},     {16, 0, 0, 0.7f, -0.6f, 1, 0, 3},
      {9, 0, 0, 0.7f, -0.6f, 1, 0, 7},
  };
  struct Rendered {
    std::vector<float> samples, chain;
  };
  const auto render = [&](bool wide) {
    use_wide_kernels(wide);
    SlotPlayer p = player(engine_kind::kAnalogue);
    p.start(60.0f);
    Rendered r;
    PitchTrack pitch;
    SlotOutput out;
    for (const Step& st : steps) {
      SlotParams s = test::slot_settings(engine_family::kAnalogue, st.voices, st.factor_code);
      s.ramp_pos = st.pos;
      s.ramp_len = st.len;
      s.level = st.level;
      s.pan = st.pan;
      s.shapes[0].type = st.shape;
      s.shapes[0].amount.value = 0.4f;
      engine_render_block(*p.slot, s, pitch, {}, st.count, out);
      r.samples.insert(r.samples.end(), out.left, out.left + out.length);
      r.samples.insert(r.samples.end(), out.right, out.right + out.length);
      std::size_t n = 0;
      const float* chain = engine_chain_values(*p.slot, n);
      r.chain.insert(r.chain.end(), chain, chain + n);
    }
    return r;
  };
  const vesk::test::KernelFormScope restore_forms;
  const Rendered wide = render(true), portable = render(false);
  ASSERT_EQ(wide.samples.size(), portable.samples.size());
  ASSERT_EQ(wide.chain.size(), portable.chain.size());
  for (std::size_t i = 0; i < wide.samples.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(wide.samples[i]), std::bit_cast<std::uint32_t>(portable.samples[i]))
        << "sample " << i;
  for (std::size_t i = 0; i < wide.chain.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(wide.chain[i]), std::bit_cast<std::uint32_t>(portable.chain[i]))
        << "chain value " << i;
}

// An engine whose voices play known values (a function of the voice, its chunk and the sample), so
// that a chunk's sums can be worked out beside the slot.
class KnownEngine final : public SoundEngine {
 public:
  static float sample(std::uint32_t v, std::uint32_t chunk, std::size_t i) {
    const float sign = (i + v) % 2 == 0 ? 1.0f : -1.0f;
    return sign * (0.25f + 0.0625f * static_cast<float>((i * 3 + chunk * 5 + v) % 7));
  }
  std::uint8_t kind() const noexcept override { return engine_kind::kAnalogue; }
  std::uint32_t tail_word() const noexcept override { return 1; }
  void reset_voice(std::uint32_t, const NoteStart&) noexcept override {}
  void release_voice(std::uint32_t) noexcept override {}
  void renew() noexcept override {}
  void process(std::uint32_t v, const EngineParams&, const PitchTrack&, CrossSource, float* out,
               std::size_t n) noexcept override {
    for (std::size_t i = 0; i < n; ++i) out[i] = sample(v, chunks_[v], i);
    ++chunks_[v];
  }
  float cost(const EngineParams&, std::uint8_t) const noexcept override { return 0.0f; }

 private:
  std::uint32_t chunks_[8] = {};
};

// Every pair of a chunk's ramps (each voice's left gain, right gain and level; the slot's level and
// its pan's two gains) moving alone, or standing alone while the other two move, gives the ramps'
// formula, start + (target - start) x fraction, on every sample; and so does a voice whose gain
// overflows (a start that is not finite never stands still: its formula is a NaN, which a Drive
// shape keeps apart from the infinity a held one would give). With the wide kernels and the portable
// ones, two unison voices at factor 1, each chunk's ramps spanning the chunk.
TEST(EngineSlots, RampsMovingOrHeldPairByPairGiveTheirFormulasBits) {
  struct Step {
    const char* what;
    float level, spread, extra, pan;
    std::uint8_t shape;
  };
  const Step steps[] = {
      {"first chunk", 1.0f, 0.5f, 0.0f, 0.3f, shape_type::kOff},
      {"all held", 1.0f, 0.5f, 0.0f, 0.3f, shape_type::kOff},
      {"a voice's left or right gain alone", 1.0f, 0.3f, 0.0f, 0.3f, shape_type::kOff},
      {"the voices' gains, their levels held", 1.0f, -0.3f, 0.0f, 0.3f, shape_type::kOff},
      {"the slot level alone", 0.6f, -0.3f, 0.0f, 0.3f, shape_type::kOff},
      {"the slot pan's left gain alone", 0.6f, -0.3f, 0.0f, 0.5f, shape_type::kOff},
      {"the slot level and left gain, the right held", 0.9f, -0.3f, 0.0f, 0.7f, shape_type::kOff},
      {"the slot pan's gains, the level held", 0.9f, -0.3f, 0.0f, -0.4f, shape_type::kOff},
      {"the slot pan's right gain alone", 0.9f, -0.3f, 0.0f, -0.6f, shape_type::kOff},
      {"held again", 0.9f, -0.3f, 0.0f, -0.6f, shape_type::kOff},
      {"a voice's gain overflows", 1e-5f, 0.5f, 3e38f, -0.6f, shape_type::kDrive},
      {"an overflowed gain held", 1e-5f, 0.5f, 3e38f, -0.6f, shape_type::kDrive},
      {"and again without a shape", 1e-5f, 0.5f, 3e38f, -0.6f, shape_type::kOff},
      {"back from it", 1.0f, 0.5f, 0.0f, 0.3f, shape_type::kOff},
  };
  constexpr std::uint32_t kVoices = 2, kN = 16;
  const auto keep = [](float v) {
    const float a = std::fabs(v);
    return (a >= 1e-30f && a <= 3.4028235e38f) ? v : 0.0f;
  };
  struct Rendered {
    std::vector<float> got, expected;
  };
  const auto render = [&](bool wide, Rendered& r) {
    use_wide_kernels(wide);
    SlotPlayer p = player(engine_kind::kAnalogue);
    p.slot->engine = std::make_unique<KnownEngine>();
    p.start(60.0f);
    SourceSlot& slot = *p.slot;
    PitchTrack pitch;
    SlotOutput out;
    std::uint32_t chunk = 0;
    for (const Step& st : steps) {
      SlotParams s = test::slot_settings(engine_family::kAnalogue, kVoices);
      s.level = st.level;
      s.unison.spread = st.spread;
      s.unison.extra_mod = st.extra;
      s.pan = st.pan;
      s.shapes[0].type = st.shape;
      s.shapes[0].amount.value = 0.5f;
      // The ramps' starts are where the last chunk's reached (on the first chunk, their targets).
      const bool first = slot.first_chunk != 0;
      float ls[kVoices], rs[kVoices], gs[kVoices];
      for (std::uint32_t v = 0; v < kVoices; ++v) {
        ls[v] = slot.gain_l_reached[v];
        rs[v] = slot.gain_r_reached[v];
        gs[v] = slot.level_reached[v];
      }
      float level0 = slot.slot_level_reached, pl0 = slot.pan_l_reached, pr0 = slot.pan_r_reached;
      const float amount0 = first ? s.shapes[0].amount.value : slot.amount_reached[0];
      engine_render_block(slot, s, pitch, {}, kN, out);
      ASSERT_EQ(out.length, kN);
      ASSERT_NE(slot.stereo, 0) << st.what;
      const float g = st.level, plt = slot.pan_l_target, prt = slot.pan_r_target;
      if (first) {
        for (std::uint32_t v = 0; v < kVoices; ++v) {
          ls[v] = slot.target_l[v];
          rs[v] = slot.target_r[v];
          gs[v] = slot.target_level[v];
        }
        level0 = g;
        pl0 = plt;
        pr0 = prt;
      }
      float left[kN], right[kN], mono[kN], amount[kN];
      for (std::uint32_t i = 0; i < kN; ++i) {
        const float fr = static_cast<float>(i + 1) / static_cast<float>(kN);
        for (std::uint32_t v = 0; v < kVoices; ++v) {
          const float e = KnownEngine::sample(v, chunk, i);
          const float l = e * (ls[v] + (slot.target_l[v] - ls[v]) * fr);
          const float rr = e * (rs[v] + (slot.target_r[v] - rs[v]) * fr);
          const float m = e * (gs[v] + (slot.target_level[v] - gs[v]) * fr);
          left[i] = v == 0 ? 0.0f + l : left[i] + l;
          right[i] = v == 0 ? 0.0f + rr : right[i] + rr;
          mono[i] = v == 0 ? 0.0f + m : mono[i] + m;
        }
        amount[i] = amount0 + (s.shapes[0].amount.value - amount0) * fr;
      }
      if (st.shape != shape_type::kOff) {
        ShapeState shape;
        shape_process(shape, st.shape, 0, left, kN, amount, nullptr, 0, kRate);
        shape_process(shape, st.shape, 1, right, kN, amount, nullptr, 0, kRate);
      }
      std::size_t chain_count = 0;
      const float* chain = engine_chain_values(slot, chain_count);
      ASSERT_EQ(chain_count, kN);
      for (std::uint32_t i = 0; i < kN; ++i) {
        const float fr = static_cast<float>(i + 1) / static_cast<float>(kN);
        const float lv = level0 + (g - level0) * fr;
        const float pl = pl0 + (plt - pl0) * fr, pr = pr0 + (prt - pr0) * fr;
        r.expected.insert(r.expected.end(),
                          {keep(pl * (lv * left[i])), keep(pr * (lv * right[i])), keep(mono[i] * lv)});
        r.got.insert(r.got.end(), {out.left[i], out.right[i], chain[i]});
      }
      ++chunk;
    }
  };
  const vesk::test::KernelFormScope restore_forms;
  Rendered wide, portable;
  render(true, wide);
  render(false, portable);
  for (const Rendered* r : {&wide, &portable}) {
    ASSERT_EQ(r->got.size(), r->expected.size());
    for (std::size_t i = 0; i < r->got.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(r->got[i]), std::bit_cast<std::uint32_t>(r->expected[i]))
          << (r == &wide ? "wide, " : "portable, ") << steps[i / (3 * kN)].what << ", sample " << i / 3 % kN
          << (i % 3 == 0 ? " left" : i % 3 == 1 ? " right" : " chain");
  }
  ASSERT_EQ(wide.got.size(), portable.got.size());
  for (std::size_t i = 0; i < wide.got.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(wide.got[i]), std::bit_cast<std::uint32_t>(portable.got[i]))
        << "value " << i;
}

// The voices' gain and pan targets and the slot pan's gains kept from chunk to chunk give the bits of
// ones made anew for every chunk, while the level, the pan, the unison voices and their spread change.
TEST(EngineSlots, KeptVoiceTargetsGiveTheBitsOfNewOnes) {
  struct Step {
    float level, spread, extra;
    std::uint8_t voices;
    float pan;
  };
  const Step steps[] = {{1.0f, 0.5f, 0.0f, 4, 0.0f},  {1.0f, 0.5f, 0.0f, 4, 0.0f}, {0.6f, 0.5f, 0.0f, 4, 0.4f},
                        {0.6f, 0.5f, 0.0f, 4, 0.4f},  {0.6f, 0.9f, 0.0f, 4, -0.7f}, {0.6f, 0.9f, 0.0f, 3, -0.7f},
                        {2.5f, 0.9f, 0.3f, 3, NAN},   {2.5f, 0.9f, 0.3f, 3, 3.0f},  {0.0f, 0.9f, 0.3f, 3, 1.0f},
                        {1.0f, 0.2f, 0.3f, 8, -0.0f}, {1.0f, 0.2f, 0.3f, 8, 0.2f},  {1.0f, 0.2f, 0.3f, 1, 0.2f}};
  const auto render = [&](bool kept) {
    SlotPlayer p = player(engine_kind::kAnalogue);
    p.start(60.0f);
    std::vector<float> samples;
    PitchTrack pitch;
    SlotOutput out;
    for (const Step& st : steps) {
      for (int chunk = 0; chunk < 2; ++chunk) {
        SlotParams s = test::slot_settings(engine_family::kAnalogue, st.voices);
        s.level = st.level;
        s.unison.spread = st.spread;
        s.unison.extra_mod = st.extra;
        s.pan = st.pan;
        if (!kept) p.slot->targets_made = p.slot->pan_made = 0;
        engine_render_block(*p.slot, s, pitch, {}, 16, out);
        samples.insert(samples.end(), out.left, out.left + out.length);
        samples.insert(samples.end(), out.right, out.right + out.length);
      }
    }
    return samples;
  };
  const std::vector<float> kept = render(true), anew = render(false);
  ASSERT_EQ(kept.size(), anew.size());
  for (std::size_t i = 0; i < kept.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(kept[i]), std::bit_cast<std::uint32_t>(anew[i])) << "sample " << i;
}

// A shape stopped for a chunk starts again from a cleared state, as one whose type changed in between
// does: the samples after it are the bits of the other's. At the base rate and at four times it.
TEST(EngineSlots, AShapeStoppedForAChunkStartsAgainCleared) {
  for (const std::uint32_t factor_code : {1u, 4u}) {
    const auto render = [&](std::uint8_t between) {
      SlotPlayer p = player(engine_kind::kAnalogue);
      p.start(60.0f);
      std::vector<float> samples;
      PitchTrack pitch;
      SlotOutput out;
      for (int chunk = 0; chunk < 10; ++chunk) {
        SlotParams s = test::slot_settings(engine_family::kAnalogue, 1);
        s.factor_code = factor_code;
        s.shapes[0] = ShapeSettings{ValueTrack{0, {}, 0.4f}, shape_source::kSub,
                                    chunk == 4 ? between : shape_type::kFilter};
        engine_render_block(*p.slot, s, pitch, {}, 16, out);
        if (chunk > 4) samples.insert(samples.end(), out.left, out.left + out.length);
      }
      return samples;
    };
    const std::vector<float> stopped = render(shape_type::kOff), changed = render(shape_type::kFold);
    ASSERT_EQ(stopped.size(), changed.size());
    for (std::size_t i = 0; i < stopped.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(stopped[i]), std::bit_cast<std::uint32_t>(changed[i]))
          << "factor code " << factor_code << " sample " << i;
  }
}

TEST(EngineSlots, UnisonSpreadPansAndFadesVoicesOut) {
  SlotPlayer p = player(engine_kind::kAnalogue);
  p.start(60.0f);
  SlotParams s = test::slot_settings(engine_family::kAnalogue, 4);
  s.ramp_len = 256;
  PitchTrack pitch;
  pitch.start = pitch.end = -9;
  SlotOutput out;
  for (std::uint16_t pos = 0; pos < 256; pos += 16) {
    s.ramp_pos = pos;
    engine_render_block(*p.slot, s, pitch, {}, 16, out);
  }
  EXPECT_EQ(p.slot->stereo, 1);
  const float norm = 0.5f;  // 1 / sqrt(4)
  EXPECT_NEAR(p.slot->level_reached[0], norm, 1e-6);
  EXPECT_NEAR(p.slot->voice_pan[0], -0.5f, 1e-6);
  EXPECT_NEAR(p.slot->voice_pan[3], 0.5f, 1e-6);
  EXPECT_NEAR(p.slot->voice_pitch[0], -0.2f, 1e-6);
  EXPECT_NEAR(p.slot->gain_l_reached[3], norm * std::cos(2 * M_PI * 0.5 * 0.25), 1e-6);
  // Two voices now: voices 2 and 3 fade linearly over the host block, then are skipped.
  s.unison.voices = 2;
  float previous = p.slot->level_reached[3];
  for (std::uint16_t pos = 0; pos < 256; pos += 16) {
    s.ramp_pos = pos;
    engine_render_block(*p.slot, s, pitch, {}, 16, out);
    EXPECT_NEAR(p.slot->level_reached[3], norm * (1.0f - (pos + 16) / 256.0f), 1e-5);
    EXPECT_LT(p.slot->level_reached[3], previous + 1e-9f);
    previous = p.slot->level_reached[3];
  }
  EXPECT_EQ(p.slot->level_reached[3], 0.0f);
  // After a reset the extra voices are silent at once.
  s.unison.voices = 4;
  engine_render_block(*p.slot, s, pitch, {}, 16, out);
  engine_slot_reset(*p.slot, test::note_start(60));
  s.unison.voices = 1;
  engine_render_block(*p.slot, s, pitch, {}, 16, out);
  EXPECT_EQ(p.slot->level_reached[2], 0.0f);
}

TEST(EngineSlots, ShapesWorkedValues) {
  ShapeState st;
  st.remap = shape_table_build(nullptr);
  auto run = [&](std::uint8_t type, float a, std::vector<float> x) {
    const std::vector<float> amount(x.size(), a);
    shape_process(st, type, 0, x.data(), x.size(), amount.data(), nullptr, 0, 48000);
    return x;
  };
  EXPECT_EQ(run(shape_type::kDrive, 1.0f, {1.0f})[0], 1.0f);
  EXPECT_NEAR(run(shape_type::kDrive, 0.0f, {0.05f})[0], std::tanh(0.05), 1e-7);
  // Crush at 0: a new value every sample on steps of 2^-23; at 1: every 64 samples on steps of 1/8.
  std::vector<float> ramp(128);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.3f + i * 1e-3f;
  const auto fine = run(shape_type::kCrush, 0.0f, ramp);
  for (std::size_t i = 0; i < ramp.size(); ++i) EXPECT_NEAR(fine[i], ramp[i], std::ldexp(1.0, -23));
  st.last_type = 0;  // a type change starts Crush with the counters at 1
  const auto coarse = run(shape_type::kCrush, 1.0f, ramp);
  // The counter starts at 1, so the first value is taken at once and the next 63 samples later.
  EXPECT_EQ(coarse[0], 0.25f);
  EXPECT_EQ(coarse[62], 0.25f);
  EXPECT_EQ(coarse[63], std::floor(ramp[63] * 8 + 0.5f) / 8);
  EXPECT_EQ(coarse[126], coarse[63]);
  // Remap without a drawn curve only clips towards -1..1.
  const auto remapped = run(shape_type::kRemap, 0.5f, {0.25f, 2.0f});
  EXPECT_NEAR(remapped[0], 0.25f, 1e-6);
  EXPECT_NEAR(remapped[1], 1.5f, 1e-6);
  // Fold at amount 0 is the identity inside -1..1.
  EXPECT_NEAR(run(shape_type::kFold, 0.0f, {0.5f})[0], 0.5f, 1e-6);
}

TEST(EngineSlots, RenderingAllocatesNothingAfterWarmUp) {
  for (std::uint32_t code : {1u, 2u, 4u}) {
    for (std::uint8_t voices : {1, 8}) {
      for (const EngineCase& c : engine_cases(voices, code)) {
        SlotPlayer p = player(c.kind, 0, c.material);
        p.start(60.0f);
        SlotParams s = c.settings;
        s.shapes[0] = ShapeSettings{ValueTrack{0, {}, 0.4f}, shape_source::kSub, shape_type::kFilter};
        s.shapes[1] = ShapeSettings{ValueTrack{0, {}, 0.4f}, shape_source::kSub, shape_type::kRing};
        ChainBuffers chain;
        const float sub[16] = {0.5f};
        chain_slot_store(chain, 0, 0, sub, 16);
        PitchTrack pitch;
        SlotOutput out;
        const CrossSources sources = chain_cross_sources(chain, 0);
        engine_render_block(*p.slot, s, pitch, sources, 16, out);
        vesk::test::AllocationScope scope;
        for (int chunk = 0; chunk < 64; ++chunk) {
          if (chunk == 32) engine_slot_reset(*p.slot, test::note_start(64));
          engine_render_block(*p.slot, s, pitch, sources, 16, out);
        }
        engine_release_all(*p.slot);
        EXPECT_EQ(scope.count(), 0u) << c.name;
      }
    }
  }
}

TEST(EngineSlots, NewSlotsReachTheAudioSideThroughTheHandoff) {
  // The control side builds slots (engines, tables) and publishes them; the audio side takes the
  // newest, renders it and retires the old one without allocating or freeing; the control side
  // reclaims the retired slots.
  auto [control, audio] = handoff_new<SourceSlot>(4);
  const CurveMap curves;
  SlotParams s = test::slot_settings(engine_family::kAnalogue, 8);
  PitchTrack pitch;
  SlotOutput out;
  std::thread builder([&control = control, &curves] {
    for (std::uint8_t kind : {engine_kind::kAnalogue, engine_kind::kWavetable, engine_kind::kAnalogue}) {
      auto slot = engine_slot_build(kind, 1, EngineConfig{}, nullptr, curves, 0, 0, kRate);
      engine_slot_reset(*slot, test::note_start(60));
      control.publish(std::move(slot));
    }
  });
  builder.join();
  std::size_t allocations = 0;
  for (int round = 0; round < 2; ++round) {
    vesk::test::AllocationScope scope;
    audio.take();
    if (SourceSlot* slot = audio.current()) {
      s.engine.tag = slot->kind == engine_kind::kWavetable ? engine_family::kWavetable : engine_family::kAnalogue;
      engine_render_block(*slot, s, pitch, {}, 16, out);
    }
    allocations += scope.count();
  }
  EXPECT_EQ(allocations, 0u);
  ASSERT_NE(audio.current(), nullptr);
  EXPECT_EQ(audio.current()->kind, engine_kind::kAnalogue);
  EXPECT_GE(control.shared().replaced(), 1u);  // an untaken slot was replaced on the control side
  auto next = engine_slot_build(engine_kind::kWavetable, 1, EngineConfig{}, nullptr, curves, 0, 0, kRate);
  control.publish(std::move(next));
  EXPECT_TRUE(audio.take());
  EXPECT_EQ(control.reclaim(), 1u);  // the replaced slot is freed on the control side
}

TEST(AnalogueEngine, WorkedValues) {
  AnalogueEngine e(1, 0, 0, 48000);
  const double* r = e.multisaw_ratios();
  const double expected[7] = {0.9913730874626622, 0.9942404243652385, 0.9971160536092271, 1,
                              1.0028922881455957, 1.0057929405137984, 1.008701983790399};
  for (int k = 0; k < 7; ++k) EXPECT_NEAR(r[k], expected[k], 1e-15);
  EngineParams p;
  p.analogue.model = 2;
  p.analogue.shapes[0].type = shape_type::kSync;
  p.analogue.shapes[1].type = shape_type::kFm;
  EXPECT_EQ(e.cost(p, 1), 129.0f);
  p.tag = engine_family::kWavetable;
  EXPECT_EQ(e.cost(p, 1), 0.0f);
  float out[16] = {1.0f};
  e.reset_voice(0, test::note_start(60));
  e.process(0, p, PitchTrack{}, {}, out, 16);
  for (float v : out) EXPECT_EQ(v, 0.0f);  // another family's settings: silence
  // Start mode 0 keeps the phases from note to note; start mode 1 draws them again.
  const double before = e.voice(0).osc[3].phase;
  NoteStart again = test::note_start(62, 99);
  e.reset_voice(0, again);
  EXPECT_EQ(e.voice(0).osc[3].phase, before);
  again.start_mode = 1;
  e.reset_voice(0, again);
  EXPECT_NE(e.voice(0).osc[3].phase, before);
}

// A plain chunk (one wave, unshaped, without FM) after one with FM, whose offset it leaves non-zero,
// gives the bits of the same chunk through the general run (FM from a source of zeros: every offset
// +0), on every kernel and for each wave: its first sample takes the offset's way back to zero.
TEST(AnalogueEngine, PlainChunkAfterFmMatchesTheGeneralRun) {
  float fm[16], zeros[16] = {};
  for (std::size_t i = 0; i < 16; ++i) fm[i] = 0.9f * std::sin(0.7f * static_cast<float>(i) + 0.3f);
  PitchTrack pitch;
  pitch.start = pitch.end = -10.0f;
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {true, false}) {
    use_wide_kernels(wide);
    for (const float wave : {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}) {
      AnalogueEngine plain(1, 0, 0, 48000), general(1, 0, 0, 48000);
      plain.reset_voice(0, test::note_start(45));
      general.reset_voice(0, test::note_start(45));
      EngineParams p;
      p.analogue.wave = wave;
      p.analogue.quality = 1;  // band-limited with a shape on, as the plain run is
      p.analogue.shapes[0].amount.value = 0.7f;
      for (int chunk = 0; chunk < 40; ++chunk) {
        const bool with_fm = chunk % 10 == 0;
        EngineParams a = p, b = p;
        a.analogue.shapes[0].type = with_fm ? shape_type::kFm : shape_type::kOff;
        b.analogue.shapes[0].type = shape_type::kFm;
        float x[16], y[16];
        plain.process(0, a, pitch, with_fm ? CrossSource{fm, 16} : CrossSource{}, x, 16);
        general.process(0, b, pitch, CrossSource{with_fm ? fm : zeros, 16}, y, 16);
        for (std::size_t i = 0; i < 16; ++i)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(x[i]), std::bit_cast<std::uint32_t>(y[i]))
              << "wave " << wave << " chunk " << chunk << " sample " << i << (wide ? " wide" : " portable");
      }
    }
  }
}

// Pitches from a few wraps a second to several a chunk (the analogue's runs between full steps then
// shorter than its naive values' queue), held and gliding.
constexpr struct {
  float start, end;
} kPitchSweep[] = {{-36.0f, -36.0f}, {0.0f, 0.0f}, {24.0f, 24.0f}, {48.0f, 48.0f}, {62.0f, 62.0f}, {10.0f, 40.0f}};

// A fast path's engine and the general one's, each with its settings and cross source, fed the same
// pitch for 40 chunks (now and then a short one), give the same bits.
void expect_same_chunks(SoundEngine& fast, const EngineParams& a, CrossSource fast_cross, SoundEngine& general,
                        const EngineParams& b, CrossSource general_cross, const PitchTrack& pitch,
                        const std::string& where) {
  for (int chunk = 0; chunk < 40; ++chunk) {
    const std::size_t n = chunk % 7 == 3 ? 11 : 16;
    float x[16], y[16];
    fast.process(0, a, pitch, fast_cross, x, n);
    general.process(0, b, pitch, general_cross, y, n);
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(x[i]), std::bit_cast<std::uint32_t>(y[i]))
          << where << " chunk " << chunk << " sample " << i;
  }
}

// body(pitch, where) at every pitch of the sweep, on every kernel (where names both).
template <class Body>
void over_the_sweep(Body body) {
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {true, false}) {
    use_wide_kernels(wide);
    for (const auto& pt : kPitchSweep) {
      PitchTrack pitch;
      pitch.start = pt.start;
      pitch.end = pt.end;
      body(pitch, "pitch " + std::to_string(pt.start) + ".." + std::to_string(pt.end) + (wide ? " wide" : " portable"));
    }
  }
}

// Plain chunks at every pitch of the sweep give the bits of the general run (FM from a source of
// zeros), on every kernel and for each wave.
TEST(AnalogueEngine, PlainChunksMatchTheGeneralRunAtEveryPitch) {
  const float zeros[16] = {};
  over_the_sweep([&](const PitchTrack& pitch, const std::string& where) {
    for (const float wave : {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}) {
      AnalogueEngine plain(1, 0, 0, 48000), general(1, 0, 0, 48000);
      plain.reset_voice(0, test::note_start(45));
      general.reset_voice(0, test::note_start(45));
      EngineParams a, b;
      a.analogue.wave = b.analogue.wave = wave;
      a.analogue.quality = b.analogue.quality = 1;
      b.analogue.shapes[0].type = shape_type::kFm;
      b.analogue.shapes[0].amount.value = 0.7f;
      expect_same_chunks(plain, a, CrossSource{}, general, b, CrossSource{zeros, 16}, pitch,
                         where + " wave " + std::to_string(wave));
    }
  });
}

TEST(WavetableEngine, DefaultTableFramesAndLevelChoice) {
  const Table& t = std::get<Table>(default_wavetable().payload);
  ASSERT_EQ(t.frames, 256u);
  ASSERT_EQ(t.levels.size(), 10u);
  EXPECT_EQ(t.levels[1].size(), 4096u * 256u);
  // Frame 0 is a pure sine, frame 255 a square (level 0: 1023 harmonics).
  for (int i = 0; i < 2048; i += 97) EXPECT_NEAR(t.levels[0][i], std::sin(2 * M_PI * i / 2048), 1e-5);
  const float* square = t.levels[0].data() + 255 * 2048;
  EXPECT_NEAR(square[512], 1.0f, 0.01f);
  EXPECT_NEAR(square[1536], -1.0f, 0.01f);
  EXPECT_NEAR(sine_table()[1024], 1.0f, 1e-7);
  // Its content id is the SHA-256 of level 0 as little-endian f32 bytes, frame after frame.
  std::string bytes;
  for (const float v : t.levels[0]) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((bits >> (8 * b)) & 0xffu));
  }
  EXPECT_EQ(default_wavetable().hash, sha256(bytes));
  EXPECT_EQ(default_wavetable().name, "Default table");

  WavetableEngine e(1, nullptr, 0, 0, 44100);
  // 50 Hz at 44100 Hz: the first level with 22050 > 50 (2^(10 - j) - 1) is 2 (cubic), 3 with linear.
  EXPECT_EQ(e.level_for(50, 1, false, 1), 2u);
  EXPECT_EQ(e.level_for(50, 1, false, 0), 3u);
  EXPECT_EQ(e.level_for(20, 1, false, 1), 0u);
  EXPECT_EQ(e.level_for(20000, 1, false, 1), 9u);
  // Sync at amount 1 (k = 8, whole): the level of 8 x f.
  const std::uint8_t types[2] = {shape_type::kSync, 0};
  const float amounts[2] = {1.0f, 0.0f};
  EXPECT_EQ(phase_warp_stretch(phase_warp_setup(types, amounts, 0.0)), 8.0);
  EXPECT_EQ(e.level_for(50, 8, false, 1), e.level_for(400, 1, false, 1));
  EngineParams p;
  p.tag = engine_family::kWavetable;
  p.wavetable.shapes[0].type = shape_type::kFilter;
  EXPECT_EQ(e.cost(p, 2), 56.0f + 40.0f);
}

// Frame h of the built-in table at level j is sum a_k sin(2 pi k i / N) for k up to (1024 >> j) - 1:
// with s = 3h / 255 it mixes sine to triangle, triangle to saw, saw to square by the fraction of s.
TEST(WavetableEngine, BuiltInFramesHoldTheirMixedSeries) {
  const Table& t = std::get<Table>(default_wavetable().payload);
  const auto series = [](int shape, int k) {  // 0 sine, 1 triangle, 2 saw, 3 square
    const bool odd = k % 2 == 1;
    switch (shape) {
      case 0: return k == 1 ? 1.0 : 0.0;
      case 1: return odd ? ((k - 1) / 2 % 2 == 0 ? 1 : -1) * 8.0 / (M_PI * M_PI * k * k) : 0.0;
      case 2: return (odd ? 2.0 : -2.0) / (M_PI * k);
      default: return odd ? 4.0 / (M_PI * k) : 0.0;
    }
  };
  for (const int h : {0, 40, 85, 120, 170, 200, 255}) {
    const double sh = 3.0 * h / 255;
    const int m = std::min(static_cast<int>(std::floor(sh)), 2);
    const double frac = sh - m;
    for (const std::size_t j : {0u, 3u, 6u}) {
      const std::size_t n = t.levels[j].size() / 256;
      const float* frame = t.levels[j].data() + static_cast<std::size_t>(h) * n;
      const int top = (1024 >> j) - 1;
      for (int k = 1; k <= std::min<int>(top + 4, static_cast<int>(n / 2) - 1); ++k) {
        double sin_part = 0, cos_part = 0;
        for (std::size_t i = 0; i < n; ++i) {
          sin_part += frame[i] * std::sin(2 * M_PI * k * static_cast<double>(i) / n);
          cos_part += frame[i] * std::cos(2 * M_PI * k * static_cast<double>(i) / n);
        }
        const double want = k <= top ? (1 - frac) * series(m, k) + frac * series(m + 1, k) : 0.0;
        // The frame is f32 (ulp 6e-8 near 1): its exact transform agrees to about 1e-6.
        EXPECT_NEAR(2 * sin_part / n, want, 1e-5) << "frame " << h << " level " << j << " harmonic " << k;
        EXPECT_NEAR(2 * cos_part / n, 0.0, 1e-5) << "frame " << h << " level " << j << " harmonic " << k;
      }
    }
  }
}

// The built-in table's square frame played at a pitch holds the odd harmonics 4 / (pi k) of the level
// chosen for it and nothing above: the first level j with rate / 2 > f (2^(10 - j) - 1), one higher
// with linear interpolation, keeps harmonics up to (1024 >> j) - 1. 750 and 800 Hz lie either side
// of the boundary where harmonic 31 would pass 24 kHz.
TEST(WavetableEngine, PlayedHarmonicsStopAtTheChosenLevelsLimit) {
  const struct {
    float rate;
    double hz;
    std::uint8_t quality;
    int top;  // highest harmonic of the chosen level
  } cases[] = {{48000, 100, 1, 127}, {48000, 480, 1, 31}, {48000, 750, 1, 31}, {48000, 800, 1, 15},
               {48000, 1500, 1, 15}, {48000, 480, 0, 15},  {44100, 50, 1, 255},  {44100, 50, 0, 127}};
  for (const auto& c : cases) {
    WavetableEngine e(1, nullptr, 0, 0, c.rate);
    e.reset_voice(0, test::note_start(60, 5));
    EngineParams p;
    p.tag = engine_family::kWavetable;
    p.wavetable.position = 256.0f;
    p.wavetable.quality = c.quality;
    PitchTrack pitch;
    pitch.start = pitch.end = static_cast<float>(12.0 * std::log2(c.hz / 440.0));
    const std::size_t from = 960, length = static_cast<std::size_t>(c.rate / 5);  // 0.2 s: whole cycles of each
    std::vector<float> out(from + length);
    for (std::size_t at = 0; at < out.size(); at += 16)
      e.process(0, p, pitch, {}, out.data() + at, std::min<std::size_t>(16, out.size() - at));
    const std::vector<float> window(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    for (int k = 1; k <= c.top + 8 && k * c.hz < c.rate / 2; k += 2) {
      const double ideal = 4.0 / (M_PI * k);
      const double got = std::abs(vesk::test::tone_of(window, c.hz * k, 0, c.rate));
      const std::string where = std::to_string(c.hz) + " Hz at " + std::to_string(c.rate) + " harmonic " + std::to_string(k);
      if (k > c.top) {
        EXPECT_LT(got, 0.1 * ideal) << where;  // above the level: only interpolation images remain
      } else if (4 * k <= c.top) {
        // 32 and more table samples a cycle: the interpolation errs by less than 1e-4 of the harmonic.
        EXPECT_NEAR(got, ideal, 2e-3) << where;
      } else {
        EXPECT_GT(got, 0.5 * ideal) << where;  // near the level's top, 8 samples a cycle: still there
      }
    }
  }
}

// With per-sample pitches the level is chosen for the highest of them and of the chunk's start and
// end: a start an octave above every sample's pitch picks the level that sample 15 an octave up
// would (sample 15 lies past a 15-sample chunk, so the played pitches are the same), not the one of
// the samples alone.
TEST(WavetableEngine, PerSamplePitchesLevelCountsTheStartAndEnd) {
  const auto play = [](float start, float last) {
    WavetableEngine e(1, nullptr, 0, 0, 48000);
    e.reset_voice(0, test::note_start(60, 5));
    EngineParams p;
    p.tag = engine_family::kWavetable;
    p.wavetable.position = 256.0f;  // the square: every level holds other harmonics
    PitchTrack pitch;
    pitch.mode = 1;
    for (float& v : pitch.values) v = 0.0f;
    pitch.values[15] = last;
    pitch.start = pitch.end = start;
    std::vector<float> x;
    for (int k = 0; k < 8; ++k) {
      float chunk[16] = {};
      e.process(0, p, pitch, {}, chunk, 15);
      x.insert(x.end(), chunk, chunk + 15);
    }
    return x;
  };
  const auto high_start = play(12.0f, 0.0f), high_sample = play(0.0f, 12.0f), samples_alone = play(0.0f, 0.0f);
  bool differs = false;
  for (std::size_t i = 0; i < high_start.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(high_start[i]), std::bit_cast<std::uint32_t>(high_sample[i])) << i;
    differs = differs || high_start[i] != samples_alone[i];
  }
  EXPECT_TRUE(differs);
}

// A frame position that is not a number counts as 0 (frames count from 1), as the widths are
// still counted: with two voices at width 1 the upper voice's frame is 255 x 0.25 - 1 = 62.75.
TEST(WavetableEngine, PositionNotANumberCountsAsZero) {
  const auto frame_of = [](float position) {
    WavetableEngine e(1, nullptr, 0, 0, 48000.0f);
    e.reset_voice(1, NoteStart{});
    EngineParams p;
    p.tag = engine_family::kWavetable;
    p.wavetable.position = position;
    p.wavetable.width = 1.0f;
    p.wavetable.voices = 2;
    p.wavetable.quality = 1;
    float out[16] = {};
    e.process(1, p, PitchTrack{}, CrossSource{}, out, 16);
    return e.voice(1).frame_reached;
  };
  EXPECT_FLOAT_EQ(frame_of(0.0f), 62.75f);
  EXPECT_FLOAT_EQ(frame_of(std::numeric_limits<float>::quiet_NaN()), 62.75f);
  EXPECT_FLOAT_EQ(frame_of(std::numeric_limits<float>::infinity()), 62.75f);
}

TEST(WavetableEngine, FrameModesAndSeededPhases) {
  auto table = std::make_shared<Material>();
  table->payload = default_wavetable_build(4);
  WavetableEngine a(1, table, 0, 0, 48000), b(1, table, 0, 0, 48000);
  NoteStart n = test::note_start(60, 5);
  a.reset_voice(0, n);
  b.reset_voice(0, n);
  EXPECT_EQ(a.voice(0).phase, b.voice(0).phase);  // same seed, slot and voice: same start phase
  const double first = a.voice(0).phase;
  EngineParams p;
  p.tag = engine_family::kWavetable;
  float out[16] = {};
  a.process(0, p, PitchTrack{}, {}, out, 16);
  NoteStart next = test::note_start(62, 9);
  a.reset_voice(0, next);
  EXPECT_NE(a.voice(0).phase, first);  // start mode 0 runs on
  const double running = a.voice(0).phase;
  a.reset_voice(0, next);
  EXPECT_EQ(a.voice(0).phase, running);
  next.start_mode = 1;
  b.reset_voice(0, next);
  WavetableEngine c(1, table, 0, 0, 48000);
  c.reset_voice(0, next);
  EXPECT_EQ(b.voice(0).phase, c.voice(0).phase);

  // Stepped at position 1.6 plays frame 1; Smooth mixes 40 % frame 0 and 60 % frame 1.
  auto play = [&](float position, bool stepped) {
    WavetableEngine e(1, table, 0, 0, 48000);
    e.reset_voice(0, test::note_start(60, 5));
    EngineParams q;
    q.tag = engine_family::kWavetable;
    q.wavetable.position = position;
    q.wavetable.stepped = stepped;
    q.wavetable.quality = 2;
    std::vector<float> x;
    for (int k = 0; k < 40; ++k) {
      float chunk[16] = {};
      e.process(0, q, PitchTrack{}, {}, chunk, 16);
      x.insert(x.end(), chunk, chunk + 16);
    }
    return x;
  };
  const auto stepped = play(1.6f, true), frame1 = play(2.0f, true), frame0 = play(1.0f, true);
  const auto smooth = play(1.6f, false);
  for (std::size_t i = 0; i < stepped.size(); i += 7) {
    EXPECT_NEAR(stepped[i], frame1[i], 1e-6);
    EXPECT_NEAR(smooth[i], 0.4f * frame0[i] + 0.6f * frame1[i], 1e-5);
  }
  // Another family's settings leave the output as cleared.
  float cleared[16] = {};
  EngineParams other;
  a.process(0, other, PitchTrack{}, {}, cleared, 16);
  for (float v : cleared) EXPECT_EQ(v, 0.0f);
}

// Unshaped chunks (their phases made before their wraps are looked for) at every pitch of the sweep
// give the bits of the general pass (a bend of amount 0: the identity warp), on every kernel.
TEST(WavetableEngine, UnshapedChunksMatchTheGeneralPassAtEveryPitch) {
  over_the_sweep([](const PitchTrack& pitch, const std::string& where) {
    WavetableEngine plain(1, nullptr, 0, 0, 48000), general(1, nullptr, 0, 0, 48000);
    plain.reset_voice(0, test::note_start(45));
    general.reset_voice(0, test::note_start(45));
    EngineParams a, b;
    a.tag = b.tag = engine_family::kWavetable;
    b.wavetable.shapes[0].type = shape_type::kBend;
    expect_same_chunks(plain, a, CrossSource{}, general, b, CrossSource{}, pitch, where);
  });
}

// The table reads of a run side by side give each single read's bits, with the processor's widest
// kernels and the portable ones: phases at and around the wrap, positions between, on and beyond the
// frames, moving or held through the run (each of them), levels long and short (wrapped taps), and run
// lengths that leave a remainder; and the phases brought into +0 .. kAlmostOne, read as known to lie there
// (the held positions as known held).
TEST(WavetableEngine, RunOfReadsGivesTheSingleReadsBits) {
  using View = WavetableEngine::LevelView;
  const Table& t = std::get<Table>(default_wavetable().payload);
  std::vector<float> tiny(4 * 3), odd(3 * 2);
  for (std::size_t i = 0; i < tiny.size(); ++i) tiny[i] = std::sin(static_cast<float>(i) * 1.7f);
  for (std::size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<float>(i) - 2.5f;
  const struct {
    const char* name;
    View view;
  } levels[] = {{"level 0", {t.levels[0].data(), 256, 2048}},
                {"level 9", {t.levels[9].data(), 256, 256}},
                {"four-sample frames", {tiny.data(), 3, 4}},
                {"three-sample frames", {odd.data(), 2, 3}}};
  const double xs[] = {0.0, -0.0, kAlmostOne, 1 - 1e-17, -1e-20, 0.5, 0.99951171875, 1e6 + 0.3, -3.25, 9007199254740993.0,
                       0.000244140625, 0.12345, 0.75, -0.9999, 2.5, 0.6180339887};
  const double ps[] = {0.0, -0.5, 0.3, 1.0, 1.75, 254.5, 255.0, 255.999, 300.0, 2.0, 1.5, 0.999, -0.0, 7.25, 0.5, 100.125};
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {true, false}) {
    use_wide_kernels(wide);
    for (const auto& level : levels)
      for (const std::uint8_t interp : {0, 1, 2})
        for (const bool stepped : {false, true})
          for (const std::size_t n : {std::size_t{16}, std::size_t{7}, std::size_t{1}})
            for (const bool in_period : {false, true})
              for (int shift = 0; shift < 4 + 16; ++shift) {  // past 4: held at each position in turn
                double x[16], p[16];
                for (std::size_t i = 0; i < 16; ++i) {
                  x[i] = xs[(i + shift) % 16];
                  if (in_period) x[i] = std::min(x[i] - std::floor(x[i]) + 0.0, kAlmostOne);
                  p[i] = shift < 4 ? ps[(i * 3 + shift) % 16] : ps[shift - 4];
                }
                float run[16];
                WavetableEngine::read_run(level.view, p, x, run, n, stepped, interp, {in_period, shift >= 4});
                for (std::size_t i = 0; i < n; ++i) {
                  const float one = WavetableEngine::read(level.view, p[i], stepped, interp, x[i]);
                  EXPECT_EQ(std::bit_cast<std::uint32_t>(run[i]), std::bit_cast<std::uint32_t>(one))
                      << level.name << " interp " << int(interp) << " stepped " << stepped << " x " << x[i] << " P "
                      << p[i] << (in_period ? " in period" : "") << (wide ? " wide" : " portable");
                }
              }
  }
}

// One phase or position that is not finite anywhere in a run (in a whole four or past the last one)
// sends the whole run through the single reads, on every kernel.
TEST(WavetableEngine, RunWithAValueNotFiniteGivesTheSingleReadsBits) {
  using View = WavetableEngine::LevelView;
  const Table& t = std::get<Table>(default_wavetable().payload);
  const View view{t.levels[0].data(), 256, 2048};
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {true, false}) {
    use_wide_kernels(wide);
    for (const std::size_t n : {std::size_t{16}, std::size_t{7}})
      for (std::size_t at = 0; at < n; ++at)
        for (const double v : odd)
          for (const bool in_phase : {true, false}) {
            double x[16], p[16];
            for (std::size_t i = 0; i < 16; ++i) {
              x[i] = 0.0625 * static_cast<double>(i) + 0.01;
              p[i] = 3.0 + 0.5 * static_cast<double>(i);
            }
            (in_phase ? x : p)[at] = v;
            float run[16];
            WavetableEngine::read_run(view, p, x, run, n, false, 0);
            for (std::size_t i = 0; i < n; ++i)
              EXPECT_EQ(std::bit_cast<std::uint32_t>(run[i]),
                        std::bit_cast<std::uint32_t>(WavetableEngine::read(view, p[i], false, 0, x[i])))
                  << "n " << n << " at " << at << " value " << v << (in_phase ? " phase" : " position") << " sample "
                  << i << (wide ? " wide" : " portable");
          }
  }
}

TEST(HarmonicEngine, PartialTableTiltAndCost) {
  CurveMap curves;
  EXPECT_EQ(harmonic_partial_table(curves, false, 0)[511], 1.0f);
  curves["b.hm3"] = {0.5f, 2.0f, -1.0f};
  const auto t = harmonic_partial_table(curves, true, 2);
  EXPECT_EQ(t[0], 0.5f);
  EXPECT_EQ(t[1], 1.0f);
  EXPECT_EQ(t[2], 0.0f);
  EXPECT_EQ(t[3], 0.0f);
  curves["a.hm1"] = std::vector<float>(600, 0.25f);
  EXPECT_EQ(harmonic_partial_table(curves, false, 0)[511], 0.25f);
  EXPECT_EQ(harmonic_tilt_gain(1, 7.0f), 1.0f);
  EXPECT_NEAR(harmonic_tilt_gain(2, -6.0f), 0.501, 1e-3);
  EXPECT_NEAR(harmonic_tilt_gain(4, 3.0f), 1.995, 1e-3);
  HarmonicEngine e(1, curves, 0, 0, 48000);
  EXPECT_EQ(e.kind(), 5);
  EngineParams p;
  p.tag = engine_family::kHarmonic;
  p.harmonic.limit = 100;
  EXPECT_EQ(e.cost(p, 0), 3.5f * 64);
  EXPECT_EQ(e.cost(p, 2), 3.5f * 100);
}

// The engine builder boxes the harmonic engine for kind 5, which keeps no hold on its material.
// Over the built-in table (every partial 1) partial k plays at w_k k^(h / 6.02) / s: a tilt of h dB
// per octave, the parity's -100 P^2 dB on the even (P > 0) or the odd harmonics above the first
// (P < 0), normalised by the sum s over the partials below Nyquist; none past the limit or Nyquist.
TEST(HarmonicEngine, PartialsPlayAtTheirTiltedParityWeightedNormalisedLevels) {
  // At 3200 Hz seven partials lie below 24 kHz and the eighth well above: a pitch on the edge would
  // leave the count to the f32 rounding of its frequency.
  const struct {
    double f0;
    float tilt, parity;
    std::uint16_t limit;
  } cases[] = {{375, 0, 0, 40},   {375, -6, 0, 40},     {375, 3, 0, 24}, {375, -4.5f, 0.5f, 40},
               {375, 0, -0.3f, 40}, {375, -6, 1, 40}, {3200, -3, 0, 512}};
  for (const auto& c : cases) {
    HarmonicEngine h(1, CurveMap{}, 0, 0, kRate);
    const float note = static_cast<float>(69.0 + 12.0 * std::log2(c.f0 / 440.0));
    h.reset_voice(0, test::note_start(note));
    EngineParams p;
    p.tag = engine_family::kHarmonic;
    p.harmonic.tilt = c.tilt;
    p.harmonic.parity = c.parity;
    p.harmonic.limit = c.limit;
    p.harmonic.quality = 2;
    const std::vector<float> out = test::render_engine_voice(h, 0, p, note, 9600);  // whole cycles of 375 and 3200 Hz
    const int playing = std::min<int>(c.limit, static_cast<int>(std::ceil(24000.0 / c.f0)) - 1);
    const double att = std::pow(10.0, -100.0 * c.parity * c.parity / 20.0);
    const auto weight = [&](int k) {
      const bool even = k % 2 == 0;
      const double parity = c.parity > 0 && even ? att : c.parity < 0 && !even && k > 1 ? att : 1.0;
      return parity * std::pow(2.0, std::log2(k) * c.tilt / 6.020599913279624);
    };
    double sum = 0;
    for (int k = 1; k <= playing; ++k) sum += weight(k);
    for (int k = 1; k <= playing + 6 && k * c.f0 < 24000.0; ++k) {
      const double want = k <= playing ? weight(k) / sum : 0.0;
      const double got = std::abs(vesk::test::tone_of(out, c.f0 * k, 0, kRate));
      // Sines from a 4096-point table read linearly (error below 1e-6) summed in f32.
      EXPECT_NEAR(got, want, 1e-5 + 1e-3 * want) << c.f0 << " Hz tilt " << c.tilt << " parity " << c.parity
                                                << " partial " << k;
    }
  }
}

TEST(HarmonicEngine, BuiltForKindFiveLettingItsMaterialGo) {
  CurveMap curves;
  auto material = std::make_shared<Material>();
  MaterialHandle handle = material;
  const auto e = engine_build(engine_kind::kHarmonic, 7, EngineConfig{}, handle, curves, 0, 1, 48000.0f);
  handle.reset();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind(), 5);
  EXPECT_EQ(e->tail_word(), 7u);
  EXPECT_EQ(material.use_count(), 1);
  const auto boxed = harmonic_engine_box(9, EngineConfig{}, material, curves, 1, 2, 44100.0f);
  EXPECT_EQ(boxed->kind(), 5);
  EXPECT_EQ(boxed->tail_word(), 9u);
  EXPECT_EQ(material.use_count(), 1);
}

// The tilt gains of a whole partial set at once carry the bits of one partial at a time, for tilts
// across (and beyond) the range and counts that do and do not fill the series' lanes.
TEST(HarmonicEngine, TiltGainsOfAllPartialsMatchOneAtATime) {
  const float tilts[] = {-12.0f, -7.25f, -0.0f, 0.3f, 5.5f, 12.0f, 40.0f, std::numeric_limits<float>::quiet_NaN()};
  for (const float tilt : tilts) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{9}, std::size_t{512}}) {
      float got[512];
      harmonic_tilt_gains(tilt, count, got);
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]),
                  std::bit_cast<std::uint32_t>(harmonic_tilt_gain(static_cast<std::uint16_t>(i + 1), tilt)))
            << "tilt " << tilt << " harmonic " << i + 1;
    }
  }
}

// Each sample's partial sum on each kernel has the bits of the partials read and added one at a time,
// for runs of every length whose samples have their own phases (wrap points too) and counts; the
// audible count is the first partial at or above Nyquist, for frequencies on the boundaries and
// non-finite ones.
TEST(HarmonicEngine, PartialSumsAndAudibleCountsMatchOnePartialAtATime) {
  const float* sine = sine_table();
  std::uint64_t seed = 0x13198a2e03707344ull;
  auto unit = [&seed] { return splitmix_unit(splitmix64(seed += kSplitMixGamma)); };
  float amp[512], start[512];
  for (int j = 0; j < 512; ++j) {
    amp[j] = 2.0f * unit() - 1.0f;
    start[j] = unit();
  }
  // A phase a hair below zero wraps partial 1 (start 0) to exactly 1: the table's last step, read at 1.
  start[0] = 0.0f;
  const double phases[] = {0.0, 0.25, 0.5, 0.999999999, 1e-12, 0.1234567, 0.75, 0.3333333333, -1e-20};
  for (const bool wide : {false, true}) {
    const vesk::test::KernelFormScope restore_forms;
    use_wide_kernels(wide);
    // Runs of 1 to 16 samples, each sample its own phase and count (samples of a glide differ).
    const std::uint32_t kCounts[] = {0, 1, 3, 4, 5, 8, 63, 109, 256, 511, 512, 110, 2, 7, 300, 108};
    for (std::size_t n = 1; n <= 16; ++n) {
      double ph[16], got[16];
      std::uint32_t counts[16];
      for (std::size_t i = 0; i < n; ++i) {
        ph[i] = phases[(i + n) % std::size(phases)];
        counts[i] = kCounts[(3 * i + n) % 16];
      }
      harmonic_partial_sums_in_use(amp, start, sine, ph, counts, n, got);
      for (std::size_t i = 0; i < n; ++i) {
        double want = 0;
        for (std::uint32_t j = 0; j < counts[i]; ++j) {
          double x = ph[i] * (j + 1) + start[j];
          x -= std::floor(x);
          const double pos = x * 4096;
          const int k = std::min(static_cast<int>(pos), 4095);
          want += amp[j] * (sine[k] + (sine[k + 1] - sine[k]) * (pos - k));
        }
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want))
            << (wide ? "wide" : "portable") << " run " << n << " sample " << i << " partials " << counts[i];
      }
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // A NaN phase reads inside the table on either kernel and sums to NaN.
  for (const bool wide : {false, true}) {
    const vesk::test::KernelFormScope restore_forms;
    use_wide_kernels(wide);
    const std::uint32_t eight = 8;
    double got = 0;
    harmonic_partial_sums_in_use(amp, start, sine, &nan, &eight, 1, &got);
    EXPECT_TRUE(std::isnan(got)) << (wide ? "wide" : "portable");
  }
  const double fs[] = {220.0, 24000.0 / 109.0, 24000.0 / 109.0 * (1 + 1e-16), 23999.999, 24000.0, 1e-3, 0.0, -0.0,
                       -5.0, nan, inf, -inf, 48.0, 93.75, 1e-300};
  for (const double F : fs) {
    for (const std::uint32_t count : {1u, 64u, 256u, 512u}) {
      std::uint32_t want = 0;
      while (static_cast<int>(want) < static_cast<int>(count) && (static_cast<int>(want) + 1) * F < 24000.0) ++want;
      EXPECT_EQ(harmonic_audible(F, 24000.0, count), want) << "F " << F << " count " << count;
    }
  }
}

TEST(ModalEngine, RatiosAndCost) {
  EXPECT_NEAR(modal_ratios(1)[1], 2.7565f, 1e-4);
  EXPECT_NEAR(modal_ratios(1)[4], 13.3443f, 1e-3);
  EXPECT_NEAR(modal_ratios(2)[1], 3.3523f, 1e-3);
  EXPECT_NEAR(modal_ratios(2)[127] / 11056.767f, 1.0f, 1e-4);
  EXPECT_EQ(modal_ratios(3)[127], 255.0f);
  EXPECT_NEAR(modal_ratios(1)[127] / 7284.105f, 1.0f, 1e-4);
  ModalEngine e(1, EngineConfig{}, 0, 0, 48000);
  EngineParams p;
  p.tag = engine_family::kModal;
  p.modal.modes = 200;
  EXPECT_EQ(e.cost(p, 0), 5.0f * 128);
}

// The magnitude of the component at `freq` in x[from, from + n), through a Hann window.
double component(const std::vector<float>& x, double freq, std::size_t from, std::size_t n, double rate = 48000.0) {
  double re = 0, im = 0, wsum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    const double ph = 2 * M_PI * freq * static_cast<double>(from + i) / rate;
    re += w * x[from + i] * std::cos(ph);
    im += w * x[from + i] * std::sin(ph);
    wsum += w;
  }
  return 2.0 * std::hypot(re, im) / wsum;
}

EngineParams modal_settings(float decay, float damp, float bright, std::uint16_t modes, std::uint8_t exciter) {
  EngineParams p;
  p.tag = engine_family::kModal;
  p.modal.decay = decay;
  p.modal.damp = damp;
  p.modal.bright = bright;
  p.modal.modes = modes;
  p.modal.exciter = exciter;
  p.modal.type = 0;  // String: mode k at (k + 1) f0
  return p;
}

// A tuning or start pitch that is not finite leaves the bank without modes: silence, never a mode at
// 440 Hz or at the pitch's far-below stand-in. A finite pair plays.
TEST(ModalEngine, TuningOrPitchNotFiniteGivesSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case { float a4; float pitch; std::uint32_t mode; bool sounds; };
  const Case cases[] = {
      {440.0f, 0.0f, 0, true}, {nan, 0.0f, 0, false}, {inf, 0.0f, 0, false}, {440.0f, nan, 0, false},
      {440.0f, -inf, 0, false}, {440.0f, inf, 0, false}, {440.0f, nan, 1, false}, {440.0f, 0.0f, 1, true},
  };
  for (const Case& c : cases) {
    ModalEngine e(1, EngineConfig{}, 0, 0, 48000);
    EngineParams p = modal_settings(1.2f, 0.0f, 0.5f, 64, 0);
    p.modal.a4 = c.a4;
    e.reset_voice(0, test::note_start(60));
    PitchTrack pitch;
    pitch.mode = c.mode;
    pitch.start = pitch.end = c.pitch;
    for (float& v : pitch.values) v = c.pitch;
    double peak = 0;
    for (int k = 0; k < 100; ++k) {
      float out[16] = {};
      e.process(0, p, pitch, {}, out, 16);
      for (float v : out) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    if (c.sounds) EXPECT_GT(peak, 1e-6) << c.a4 << " " << c.pitch;
    else EXPECT_EQ(peak, 0.0) << c.a4 << " " << c.pitch << " mode " << c.mode;
  }
}

// A fundamental far below the audible range (a low key that an octave setting or a pitch route
// takes further down) with a long decay: every mode still dies away after its strike and the output
// stays finite.
TEST(ModalEngine, ModesNearZeroHertzDieAway) {
  for (const double hz : {1.5, 0.75, 0.5, 0.25, 0.01, 1e-5}) {
    for (const float decay : {1.2f, 4.0f, 20.0f}) {
      for (const std::uint16_t modes : {32, 128}) {
        ModalEngine e(1, EngineConfig{}, 0, 0, 48000);
        const EngineParams p = modal_settings(decay, 0.3f, 0.5f, modes, 0);
        NoteStart n = test::note_start(60);
        n.start_mode = 1;
        e.reset_voice(0, n);
        PitchTrack pitch;
        pitch.start = pitch.end = static_cast<float>(12.0 * std::log2(hz / 440.0));
        double first = 0, last = 0;
        bool finite = true;
        for (int k = 0; k < 3000 * 6; ++k) {  // six seconds
          float out[16] = {};
          e.process(0, p, pitch, {}, out, 16);
          for (float v : out) {
            finite = finite && std::isfinite(v);
            if (k < 3000) first = std::max(first, static_cast<double>(std::fabs(v)));
            if (k >= 3000 * 5) last = std::max(last, static_cast<double>(std::fabs(v)));
          }
        }
        EXPECT_TRUE(finite) << hz << " Hz, decay " << decay << ", " << modes << " modes";
        EXPECT_LE(first, 1.0) << hz << " Hz, decay " << decay << ", " << modes << " modes";
        EXPECT_LT(last, first) << hz << " Hz, decay " << decay << ", " << modes << " modes";
      }
    }
  }
}

// Whole 16-frame sub-blocks (four samples' mode sums side by side) give the bits of short ones
// (each sum alone): mode counts off the four-lane grid, each exciter.
TEST(ModalEngine, SubBlockLengthsGiveTheSameBits) {
  const std::size_t kSizes[] = {1, 3, 5, 7};
  for (const std::uint16_t modes : {1, 6, 13, 32, 40, 128}) {
    for (const std::uint8_t exciter : {0, 1, 2}) {
      const EngineParams p = modal_settings(1.5f, 0.3f, 0.7f, modes, exciter);
      std::vector<float> drive(4800);
      for (std::size_t i = 0; i < drive.size(); ++i) drive[i] = (i % 37 == 0) ? 0.5f : (i % 5 == 0 ? -0.25f : 0.0f);
      std::vector<float> out[2];
      for (int run = 0; run < 2; ++run) {
        ModalEngine e(1, EngineConfig{}, 0, 0, 48000);
        e.reset_voice(0, test::note_start(50));
        out[run].assign(drive.size(), 0.0f);
        std::size_t piece = 0;
        for (std::size_t at = 0; at < drive.size();) {
          const std::size_t n = std::min(run == 0 ? std::size_t{16} : kSizes[piece++ % 4], drive.size() - at);
          e.process(0, p, test::steady_pitch(50), CrossSource{drive.data() + at, n}, out[run].data() + at, n);
          at += n;
        }
      }
      for (std::size_t i = 0; i < drive.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[0][i]), std::bit_cast<std::uint32_t>(out[1][i]))
            << "modes " << modes << " exciter " << int(exciter) << " sample " << i;
      EXPECT_GT(test::rms(out[0]), 0.0) << "modes " << modes << " exciter " << int(exciter);
    }
  }
}

// The resonator bank on each kernel (portable, wide, wide with 32 registers) gives the bits of one
// mode and one sample at a time, for mode counts on and off the lane grid and every run length,
// driven and undriven (runs of signed zeros), from ringing and from silent memories: outputs, the
// memories of the modes that run, and the untouched memories of those that do not.
TEST(ModalEngine, BankKernelsMatchOneModeAndOneSampleAtATime) {
  const std::uint32_t kUsed[] = {0, 1, 3, 4, 5, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40, 63, 64, 65, 100, 127, 128};
  const std::size_t kRuns[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16};
  std::uint64_t seed = 0x243f6a8885a308d3ull;
  auto unit = [&seed] { return splitmix_unit(splitmix64(seed += kSplitMixGamma)); };
  const vesk::test::KernelFormScope restore_forms;
  for (const int f : {0, 1, 2}) {
    const vesk::test::KernelForm& form = vesk::test::use_kernel_form(f);
    for (const std::uint32_t used : kUsed) {
      for (std::size_t run = 0; run < 2 * std::size(kRuns); ++run) {
        const std::size_t n = kRuns[run / 2];
        const bool silent = run % 2 == 1;
        float g[128] = {}, a1[128] = {}, a2[128] = {}, gains[128], s1[128], s2[128];
        for (std::uint32_t k = 0; k < 128; ++k) {
          if (k < used) {
            const float r = 0.9f + 0.0999f * unit(), c = 2.0f * unit() - 1.0f;
            a1[k] = 2.0f * r * c;
            a2[k] = -r * r;
            g[k] = (1.0f - r) * (0.5f + unit());
          }
          gains[k] = 2.0f * unit() - 1.0f;
          // Memories across the range the guard sees: tiny ones flush, huge ones overflow to zero.
          const float scale = k % 11 == 3 ? 1e-31f : k % 13 == 5 ? 3e38f : 1.0f;
          s1[k] = silent && k < used ? 0.0f : scale * (2.0f * unit() - 1.0f);
          s2[k] = silent && k < used ? 0.0f : scale * (2.0f * unit() - 1.0f);
        }
        float want_s1[128], want_s2[128];
        std::copy(std::begin(s1), std::end(s1), want_s1);
        std::copy(std::begin(s2), std::end(s2), want_s2);
        // Calls 0 (from silent memories) and 2 are undriven; 1 and 3 are driven, with zeros among them.
        for (int call = 0; call < 4; ++call) {
          float xs[16], want[16], got[16];
          const bool undriven = call == 2 || (silent && call == 0);
          for (std::size_t i = 0; i < 16; ++i)
            xs[i] = undriven ? (i % 2 == 0 ? 0.0f : -0.0f) : (i + call) % 3 == 0 ? 0.0f : 2.0f * unit() - 1.0f;
          for (std::size_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (std::uint32_t k = 0; k < used; ++k) {
              const float y = flush_sample(g[k] * xs[i] + a1[k] * want_s1[k] + a2[k] * want_s2[k]);
              want_s2[k] = want_s1[k];
              want_s1[k] = y;
              sum += y * gains[k];
            }
            want[i] = flush_sample(sum);
          }
          modal_bank_run({g, a1, a2, gains, s1, s2, used}, xs, got, n);
          for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
                << form.name << " used " << used << " n " << n << " silent " << silent << " call " << call << " sample " << i;
          for (std::uint32_t k = 0; k < 128; ++k)
            ASSERT_TRUE(std::bit_cast<std::uint32_t>(s1[k]) == std::bit_cast<std::uint32_t>(want_s1[k]) &&
                        std::bit_cast<std::uint32_t>(s2[k]) == std::bit_cast<std::uint32_t>(want_s2[k]))
                << form.name << " used " << used << " n " << n << " silent " << silent << " call " << call << " mode " << k;
        }
      }
    }
  }
}

// Unison voices on different, moving pitches and brightness, rendered in turn by one engine, give the
// bits of each voice alone in an engine of its own: each keeps its own tuning and gains.
TEST(ModalEngine, UnisonVoicesInTurnMatchEachVoiceAlone) {
  EngineParams p = modal_settings(0.8f, 0.5f, 0.3f, 48, 1);
  p.modal.voices = 4;
  p.modal.width = 0.8f;
  p.modal.type = 1;
  auto pitch_of = [](std::uint32_t v, int chunk) {
    PitchTrack t;
    t.start = -15.0f + 1.5f * static_cast<float>(v) + 0.02f * static_cast<float>(chunk);
    t.end = t.start + (chunk % 4 == 1 ? 0.02f : 0.0f);
    return t;
  };
  ModalEngine shared(1, EngineConfig{}, 0, 0, 48000);
  std::vector<std::unique_ptr<ModalEngine>> alone;
  for (std::uint32_t v = 0; v < 4; ++v) {
    alone.push_back(std::make_unique<ModalEngine>(1, EngineConfig{}, 0, 0, 48000));
    shared.reset_voice(v, test::note_start(50, 9 + v));
    alone[v]->reset_voice(v, test::note_start(50, 9 + v));
  }
  for (int chunk = 0; chunk < 200; ++chunk) {
    p.modal.bright = chunk < 100 ? 0.3f : 0.9f;
    for (std::uint32_t v = 0; v < 4; ++v) {
      float a[16], b[16];
      shared.process(v, p, pitch_of(v, chunk), {}, a, 16);
      alone[v]->process(v, p, pitch_of(v, chunk), {}, b, 16);
      for (int i = 0; i < 16; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i]))
            << "voice " << v << " chunk " << chunk << " sample " << i;
    }
  }
}

// A string of two modes driven by a steady chord of 220, 440 and 880 Hz follows a pitch that jumps
// an octave, and a change of brightness re-tilts it: the tuning and the gains are remade whenever
// their settings move.
TEST(ModalEngine, PitchAndBrightnessChangesRetuneTheModes) {
  ModalEngine e(1, EngineConfig{}, 0, 0, 48000);
  e.reset_voice(0, test::note_start(57));
  std::vector<float> drive(43200), out(43200);
  for (std::size_t i = 0; i < drive.size(); ++i) {
    const double t = 2 * M_PI * static_cast<double>(i) / 48000.0;
    drive[i] = static_cast<float>(0.1 * (std::sin(220.0 * t) + std::sin(440.0 * t) + std::sin(880.0 * t)));
  }
  for (std::size_t at = 0; at < out.size(); at += 16) {
    const bool second = at >= 14400;
    // Modes at 220 and 440 Hz tilted down 12 dB, then at 440 and 880 Hz tilted up 12 dB.
    const EngineParams p = modal_settings(0.3f, 0.0f, second ? 1.0f : 0.0f, 2, 2);
    e.process(0, p, test::steady_pitch(second ? 69.0f : 57.0f), CrossSource{drive.data() + at, 16}, out.data() + at, 16);
  }
  const double a220 = component(out, 220.0, 4800, 9600), a440 = component(out, 440.0, 4800, 9600);
  const double b220 = component(out, 220.0, 28800, 9600), b440 = component(out, 440.0, 28800, 9600),
               b880 = component(out, 880.0, 28800, 9600);
  EXPECT_NEAR(20.0 * std::log10(a220 / a440), 12.0, 1.0);
  EXPECT_NEAR(20.0 * std::log10(b880 / b440), 12.0, 1.0);
  EXPECT_LT(b220, 0.1 * b440);  // nothing rings at the old pitch
}

// The first frequency of a chunk, its ratio kept in a memo, has the bits of the ramp's sample 0 for
// held, gliding, per-sample and non-finite pitches, while the memo goes stale and is renewed; a
// per-sample pitch's ratios for the whole chunk have the bits of one sample at a time.
TEST(SoundEngine, FirstFrequencyAndChunkRatiosMatchTheRamp) {
  struct Case {
    std::uint32_t mode;
    float start, end, first;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{0, -12.0f, -12.0f, 0}, {0, -12.0f, 7.25f, 0},  {0, 3.5f, -40.0f, 0}, {0, nan, 2.0f, 0},
                        {0, inf, -inf, 0},      {1, 0.0f, 0.0f, -5.5f}, {1, 9.0f, 9.0f, nan}, {0, -12.0f, -12.0f, 0},
                        {1, 1.0f, 2.0f, 1e6f},  {0, -1e6f, 0.0f, 0}};
  PitchMemo memo;
  for (const double a4 : {440.0, 300.0}) {
    for (const Case& c : cases) {
      PitchTrack t;
      t.mode = c.mode;
      t.start = c.start;
      t.end = c.end;
      for (int i = 0; i < 16; ++i) t.values[i] = c.first + static_cast<float>(i);
      for (const std::size_t n : {std::size_t{1}, std::size_t{16}})
        EXPECT_EQ(std::bit_cast<std::uint64_t>(pitch_first_frequency(t, memo, a4)),
                  std::bit_cast<std::uint64_t>(pitch_track_frequency(t, 0, n, a4)))
            << "mode " << c.mode << " start " << c.start << " end " << c.end << " n " << n;
      // A per-sample pitch's ratios for a whole chunk, with the values' edge cases among them.
      t.values[3] = nan;
      t.values[5] = -inf;
      t.values[15] = 1e5f;
      const PitchRamp ramp = pitch_ramp(t);
      for (const std::size_t n : {std::size_t{1}, std::size_t{9}, std::size_t{16}}) {
        double ratios[16];
        ramp.sample_ratios(ratios, n);
        for (std::size_t i = 0; i < n; ++i)
          EXPECT_EQ(std::bit_cast<std::uint64_t>(ratios[i]), std::bit_cast<std::uint64_t>(ramp.sample_ratio(i)))
              << "first " << c.first << " sample " << i;
      }
    }
  }
}

// A chunk's shaped steps made together have the bits of each sample's own step, whether the pitch and
// the amounts hold (signed zeros, non-finite ends) or move, for ramps within and spanning the chunk.
TEST(SoundEngine, ChunkOfShapedStepsMatchesEachSampleAlone) {
  struct Case {
    double start, end;              // the pitch's ratios at the chunk's ends
    float from[2], to[2];           // the amounts' start and target
    std::uint32_t amount_mode = 0;  // 1: the second amount reads per-sample values
  };
  const double dinf = std::numeric_limits<double>::infinity(), dnan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1.5, 1.5, {0.25f, 0.0f}, {0.25f, 0.0f}},     {1.5, 1.5, {0.0f, -0.0f}, {-0.0f, 0.0f}},
      {0.0, -0.0, {0.5f, 0.5f}, {0.5f, 0.5f}},      {-0.0, 0.0, {0.5f, 0.5f}, {0.5f, 0.5f}},
      {1.5, 1.75, {0.25f, 0.0f}, {0.25f, 0.0f}},    {1.5, 1.5, {0.25f, 0.0f}, {0.75f, 0.0f}},
      {1.5, 1.5, {0.1f, 0.2f}, {0.1f, 0.9f}},       {1.5, 1.5, {0.1f, 0.2f}, {0.1f, 0.2f}, 1},
      {dinf, dinf, {0.1f, 0.2f}, {0.1f, 0.2f}},     {dnan, dnan, {0.1f, 0.2f}, {0.1f, 0.2f}},
      {1.5, 1.5, {inf, 0.2f}, {inf, 0.2f}},         {1.5, 1.5, {0.1f, nan}, {0.1f, nan}},
      {1e-300, 1e-300, {0.1f, 0.2f}, {0.1f, 0.2f}}, {3.0, 3.0, {-inf, 0.2f}, {-inf, 0.2f}}};
  const std::uint32_t ramps[][2] = {{0, 0}, {0, 64}, {40, 48}, {100, 48}};
  for (const Case& c : cases) {
    PitchTrack track;
    PitchRamp pitch;
    pitch.track = &track;
    pitch.start = c.start;
    pitch.end = c.end;
    ShapeSettings shapes[2];
    for (int s = 0; s < 2; ++s) shapes[s].amount.value = c.to[s];
    shapes[1].amount.mode = c.amount_mode;
    for (int i = 0; i < 16; ++i) shapes[1].amount.values[i] = 0.05f * static_cast<float>(i);
    for (const auto& r : ramps) {
      for (const std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{16}}) {
        ShapedRun run;
        run.make(pitch, shapes, c.from, r[0], r[1], n, 440.0, 48000.0);
        for (std::size_t i = 0; i < n; ++i) {
          const ShapedStep one = shaped_step(pitch, shapes, c.from, r[0], r[1], i, n, 440.0, 48000.0);
          EXPECT_EQ(std::bit_cast<std::uint32_t>(run.ramp(i)), std::bit_cast<std::uint32_t>(one.ramp));
          EXPECT_EQ(std::bit_cast<std::uint64_t>(run.inc(i)), std::bit_cast<std::uint64_t>(one.inc))
              << "pitch " << c.start << " to " << c.end << " n " << n << " sample " << i;
          for (int s = 0; s < 2; ++s)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(run.amounts(i)[s]), std::bit_cast<std::uint32_t>(one.amounts[s]))
                << "amount " << s << " from " << c.from[s] << " to " << c.to[s] << " sample " << i;
        }
      }
    }
  }
}

// After a strike each mode rings down by 60 dB in T_k = max(D (1 - damp k / (N - 1)), 0.05 D).
TEST(ModalEngine, ModesDecayInTheirDampedTimes) {
  const float decay = 2.0f;
  for (const float damp : {0.0f, 1.0f}) {
    ModalEngine e(1, EngineConfig{}, 0, 0, 48000);
    e.reset_voice(0, test::note_start(57));
    const std::vector<float> out = test::render_engine_voice(e, 0, modal_settings(decay, damp, 0.5f, 8, 0), 57, 9600);
    for (const int k : {0, 3, 6, 7}) {
      const double f = 220.0 * (k + 1);
      const double a = component(out, f, 2400, 2400), b = component(out, f, 4800, 2400);
      const double measured = 60.0 * 0.05 / (20.0 * std::log10(a / b));
      const double want = std::max(decay * (1.0 - damp * k / 7.0), decay * 0.05);
      EXPECT_NEAR(measured, want, 0.05 * want) << "damp " << damp << " mode " << k;
    }
  }
}

// A strike rings each body's modes at the fundamental times its ratios: String 1, 2, 3, ...; Beam
// (beta_k / beta_0)^2 of the roots of cos b cosh b = 1; Plate 0.672229 (k + 1.25)^2 - 0.050358;
// Tube 1, 3, 5, ... The ratios are the body's formulas here, not the engine's table.
TEST(ModalEngine, EachBodyRingsAtItsModeRatios) {
  const auto beam = [](int k) {
    // Newton on cos b cosh b - 1 from (2k + 3) pi / 2, the root it lies beside.
    const auto root = [](double b) {
      for (int i = 0; i < 50; ++i) b -= (std::cos(b) * std::cosh(b) - 1) / (std::cosh(b) * (std::cos(b) * std::tanh(b) - std::sin(b)));
      return b;
    };
    const double b0 = root(4.73), bk = root((2 * k + 3) * M_PI / 2);
    return (bk / b0) * (bk / b0);
  };
  const struct {
    std::uint8_t type;
    const char* name;
    std::function<double(int)> ratio;
  } bodies[] = {
      {0, "string", [](int k) { return k + 1.0; }},
      {1, "beam", beam},
      {2, "plate", [](int k) { return 0.672229 * (k + 1.25) * (k + 1.25) - 0.050358; }},
      {3, "tube", [](int k) { return 2.0 * k + 1; }},
  };
  const double f0 = 110.0;  // note 45
  for (const auto& b : bodies) {
    ModalEngine e(1, EngineConfig{}, 0, 0, 48000);
    e.reset_voice(0, test::note_start(45));
    EngineParams p = modal_settings(2.0f, 0.0f, 0.5f, 6, 0);
    p.modal.type = b.type;
    const std::vector<float> out = test::render_engine_voice(e, 0, p, 45, 4800 + 24000);
    for (int k = 0; k < 6; ++k) {
      const double want = f0 * b.ratio(k);
      // The peak of the mode's Hann-windowed component within 10 cents, on a 1-cent grid refined by a
      // parabola through the best three. A decaying mode's envelope is real, so its peak stays on its
      // frequency; the next mode lies more than a fifth away.
      double best_c = -10, best = 0, m[3] = {};
      for (double c = -10; c <= 10; c += 1) {
        const double a = component(out, want * std::exp2(c / 1200), 4800, 24000);
        if (a > best) best = a, best_c = c;
      }
      for (int i = 0; i < 3; ++i) m[i] = component(out, want * std::exp2((best_c + i - 1) / 1200), 4800, 24000);
      const double peak = best_c + 0.5 * (m[0] - m[2]) / (m[0] - 2 * m[1] + m[2]);
      // The plate's formula is its table within 0.005 % (0.09 cents); the peak is found far closer.
      EXPECT_NEAR(peak, 0.0, 0.5) << b.name << " mode " << k << " at " << want << " Hz";
    }
  }
}

// A steady tone through the cross source meets each mode at unity gain on its own frequency, times
// the voice's gain for the mode: 1 / sqrt(N) tilted by (2 b - 1) x 12 dB per octave of its ratio.
TEST(ModalEngine, BrightnessTiltsTheModesByTwelveDecibelsAnOctave) {
  for (const float bright : {0.0f, 0.5f, 1.0f}) {
    for (const int k : {0, 1, 3}) {
      const double f = 220.0 * (k + 1);
      ModalEngine e(1, EngineConfig{}, 0, 0, 48000);
      e.reset_voice(0, test::note_start(57));
      const EngineParams p = modal_settings(1.0f, 0.0f, bright, 8, 2);
      std::vector<float> tone(96000), out(96000);
      for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * f * static_cast<double>(i) / 48000.0));
      for (std::size_t at = 0; at < out.size(); at += 16)
        e.process(0, p, test::steady_pitch(57), CrossSource{tone.data() + at, 16}, out.data() + at, 16);
      // Every mode j answers the tone: g_j / (1 - 2 r c e^-jw + r^2 e^-2jw) times its gain, with
      // r the -60 dB-in-T pole radius, c the cosine of the mode's angle and g = (1 - r) |1 - r e^-2jw_j|.
      std::complex<double> sum;
      const double w = 2 * M_PI * f / 48000.0;
      for (int j = 0; j < 8; ++j) {
        const double wj = 2 * M_PI * 220.0 * (j + 1) / 48000.0;
        const double r = std::pow(2.0, -9.965784284662087 / 48000.0), c = std::cos(wj);
        const double g = (1 - r) * std::sqrt(r * r + 1 - 2 * r * std::cos(2 * wj));
        const double gain = std::pow(10.0, (2.0 * bright - 1.0) * 12.0 * std::log2(j + 1.0) / 20.0) / std::sqrt(8.0);
        sum += gain * g / (1.0 - 2 * r * c * std::polar(1.0, -w) + r * r * std::polar(1.0, -2 * w));
      }
      const double want = 20.0 * std::log10(std::abs(sum));
      EXPECT_NEAR(want, 20.0 * std::log10(1.0 / std::sqrt(8.0)) + (2.0 * bright - 1.0) * 12.0 * std::log2(k + 1.0), 0.6);
      EXPECT_NEAR(20.0 * std::log10(component(out, f, 72000, 24000) / 0.1), want, 0.1) << "bright " << bright << " mode " << k;
    }
  }
}

// A bow feeds the modes while the voice is held; released, the modes ring out in the decay time.
TEST(ModalEngine, BowSustainsUntilReleasedThenRingsOut) {
  const EngineParams p = modal_settings(0.3f, 0.0f, 0.5f, 1, 1);
  for (const bool release : {false, true}) {
    ModalEngine e(1, EngineConfig{}, 0, 0, 48000);
    e.reset_voice(0, test::note_start(57));
    std::vector<float> out = test::render_engine_voice(e, 0, p, 57, 24000);
    if (release) e.release_voice(0);
    const std::vector<float> after = test::render_engine_voice(e, 0, p, 57, 19200);
    out.insert(out.end(), after.begin(), after.end());
    const double held = test::rms(std::vector<float>(out.begin() + 14400, out.begin() + 24000), 0);
    const double a = test::rms(std::vector<float>(out.begin() + 26400, out.begin() + 31200), 0);
    const double b = test::rms(std::vector<float>(out.begin() + 36000, out.begin() + 40800), 0);
    if (release) {
      EXPECT_NEAR(60.0 * 0.2 / (20.0 * std::log10(a / b)), 0.3, 0.02);  // 0.2 s between the windows
    } else {
      EXPECT_NEAR(20.0 * std::log10(b / held), 0.0, 3.0);  // the bow keeps it sounding
    }
  }
}

TEST(NoiseSource, LevelsSeedsAndModes) {
  NoiseSource a = noise_generator_new(nullptr, 48000), b = noise_generator_new(nullptr, 48000);
  EXPECT_NEAR(a.brown_leak, 0.997382f, 1e-6);
  EXPECT_NEAR(noise_generator_new(nullptr, 44100).crackle_decay, 0.848828f, 1e-5);
  const NoteStart n = test::note_start(60, 11);
  engine_voice_seed(a, n);
  engine_voice_seed(b, n);
  NoiseParams p;
  p.on = true;
  p.level = 1.5f;
  float x[16], y[16];
  noise_render(a, p, nullptr, 0, x, 16);
  noise_render(b, p, nullptr, 0, y, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(x[i], y[i]);
    EXPECT_LE(std::fabs(x[i]), 1.0f);
  }
  EXPECT_EQ(a.level, 1.0f);
  for (std::uint8_t type = 0; type <= 5; ++type) {
    p.type = type;
    double sum = 0;
    for (int k = 0; k < 300; ++k) {
      noise_render(a, p, nullptr, 0, x, 16);
      for (float v : x) {
        ASSERT_TRUE(std::isfinite(v));
        sum += double(v) * v;
      }
    }
    if (type <= 3) EXPECT_GT(sum, 0.0) << int(type);
    else EXPECT_EQ(sum, 0.0) << int(type);  // no recording held, no input given
  }
  p.on = false;
  noise_render(a, p, nullptr, 0, x, 16);
  for (float v : x) EXPECT_EQ(v, 0.0f);
  // Recording mode wraps from the last frame back to the first.
  Recording r;
  r.samples = {0.0f, 1.0f, 2.0f, 3.0f};
  r.rate = 48000;
  NoiseSource rec = noise_generator_new(material_from_recording(r), 48000);
  p.on = true;
  p.type = 4;
  p.level = 1.0f;
  float z[8];
  noise_render(rec, p, nullptr, 0, z, 8);
  const float expected[8] = {0, 1, 2, 3, 0, 1, 2, 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(z[i], expected[i]);
}

}  // namespace
}  // namespace vesk::helvix
