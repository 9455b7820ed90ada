#include "engine/voices/vesk58/helvix_part.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "base/wide_kernels.h"
#include "engine/voices/vesk58/helvix_values.h"
#include "engine/voices/vesk58/helvix_voice_render.h"
#include "engine/voices/vesk58/sound_load.h"
#include "helvix/filters/filter_core.h"
#include "helvix/mod/drawn_curves.h"
#include "full_fixture.h"
#include "kernel_forms.h"
#include "references.h"
#include "signals.h"

namespace vesk::engine::vesk58 {
namespace {

using test::all_finite;
using test::helvix_row;
using test::rms;

// A voice's Helvix side driven the way the chunk render drives it: settings per block, 16-frame
// sub-blocks, own oscillators silent unless given.
struct Rig {
  explicit Rig(float rate_in, std::size_t voices = 1) : rate(rate_in), section(helvix_section_new(rate_in, voices)) {
    values = test::helvix_defaults();
  }
  HelvixPart& hp(std::size_t v = 0) { return *section->voices[v]; }
  void set(std::string_view key, float v) { values[helvix_row(key)] = v; }
  HelvixPartSettings settings(int part = 0) const { return read_helvix_part_settings(rate, values, {}, part, nullptr); }
  void start(double note, int part = 0, std::size_t v = 0) {
    helvix_part_restart(hp(v), part, static_cast<float>(note), 1.0f, 1, settings(part).filter.onset);
  }
  // Renders n frames of the part (pitch = note) and appends them.
  void render(std::size_t n, double note, std::vector<float>& left, std::vector<float>& right, int part = 0,
              std::size_t v = 0) {
    const HelvixPartSettings s = settings(part);
    for (std::size_t done = 0; done < n; done += 16) {
      const std::size_t m = std::min<std::size_t>(16, n - done);
      float in_l[16] = {}, in_r[16] = {}, out_l[16] = {}, out_r[16] = {};
      for (std::size_t i = 0; i < m; ++i) in_l[i] = in_r[i] = own_input;
      helvix_part_render(hp(v), s, {in_l, m}, {in_r, m}, control, {out_l, m}, note, {out_r, m});
      left.insert(left.end(), out_l, out_l + m);
      right.insert(right.end(), out_r, out_r + m);
    }
  }
  float rate;
  std::unique_ptr<HelvixSection> section;
  std::vector<float> values;
  VoiceFilterControl control{18000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0, 0, 0, 6};
  float own_input = 0.0f;
};

// Three slots (analogue, wavetable, harmonic) at Render quality: four times oversampling at 44.1 kHz.
void three_slots(Rig& rig) {
  rig.set("out.quality", 2);
  rig.set("a.s1.engine", 1);
  rig.set("a.s2.engine", 2);
  rig.set("a.s3.engine", 4);
  for (std::string_view key : {"a.s1.lvl", "a.s2.lvl", "a.s3.lvl"}) rig.set(key, 0.7f);
}

TEST(HelvixPart, ThreeSlotsAtFourTimesPlayTheNotesPitchWithoutAllocating) {
  Rig rig(44100.0f);
  three_slots(rig);
  const HelvixPartSettings s = rig.settings();
  ASSERT_EQ(s.factor, 4u);
  for (int k = 0; k < 3; ++k) ASSERT_NE(s.slots[k].kind, helvix::engine_kind::kNone);
  rig.start(57);
  std::vector<float> left, right;
  rig.render(4410, 57, left, right);  // warm-up: engines picked, filters built

  left.clear();
  right.clear();
  left.reserve(44100);
  right.reserve(44100);
  test::AllocationScope scope;
  rig.render(22050, 57, left, right);
  EXPECT_EQ(scope.count(), 0u);
  ASSERT_TRUE(all_finite(left) && all_finite(right));
  EXPECT_GT(rms(left), 0.01);
  EXPECT_GT(rms(right), 0.01);
  EXPECT_NEAR(44100.0 / test::measure_period(left, 0, 44100.0 / 220.0), 220.0, 220.0 * 0.01);
  for (int k = 0; k < 3; ++k) EXPECT_NE(rig.hp().engines[k], nullptr);
}

// The three slots with a pan, a route to filter 2, a balance and unison off their defaults, at a
// quality (0 the base rate, 2 four times it): 2048 frames of note 57.
void render_three_slots_mixed(int quality, std::vector<float>& left, std::vector<float>& right) {
  Rig rig(44100.0f);
  three_slots(rig);
  rig.set("out.quality", static_cast<float>(quality));
  rig.set("a.s1.pan", 0.4f);
  rig.set("a.s2.route", 1.0f);
  rig.set("a.s3.bal", 0.5f);
  rig.set("a.s1.uni", 3.0f);
  rig.start(57);
  rig.render(2048, 57, left, right);
}

// The wide kernels (the buses' additions and the slots' level and pan in eight lanes among them) give
// the portable ones' bits, at the base rate and at four times it.
TEST(HelvixPart, WideAndPortableKernelsGiveTheSameBits) {
  for (const int quality : {0, 2}) {
    std::vector<float> out[2][2];
    const vesk::test::KernelFormScope restore_forms;
    for (int wide = 0; wide < 2; ++wide) {
      use_wide_kernels(wide != 0);
      render_three_slots_mixed(quality, out[wide][0], out[wide][1]);
    }
    ASSERT_GT(rms(out[0][0], 1024), 1e-3);
    for (int c = 0; c < 2; ++c)
      for (std::size_t k = 0; k < out[0][c].size(); ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[0][c][k]), std::bit_cast<std::uint32_t>(out[1][c][k]))
            << "quality " << quality << " channel " << c << " at " << k;
  }
}

// The oversampled part keeps its bits: a hash of both channels at four times the rate, where the
// buses' sums, the half-band filters and the slots' finish all run oversampled (a fault shared by the
// wide and portable kernels shows here and nowhere else). Set VESK_REWRITE_REFERENCES=1 to print a
// fresh reference when a change is meant to alter the sound.
TEST(HelvixPartGolden, ThreeSlotsAtFourTimesTheRateKeepTheirBits) {
  constexpr std::uint64_t kReference = 0x6ddb6412b2a26c90ull;
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {true, false}) {
    use_wide_kernels(wide);
    std::vector<float> left, right;
    render_three_slots_mixed(2, left, right);
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = 0; i < left.size(); ++i) {
      h = (h ^ std::bit_cast<std::uint32_t>(left[i])) * 1099511628211ULL;
      h = (h ^ std::bit_cast<std::uint32_t>(right[i])) * 1099511628211ULL;
    }
    if (vesk::test::rewrite_references()) {
      std::printf("four times the rate: 0x%016llxull\n", static_cast<unsigned long long>(h));
      continue;
    }
    EXPECT_EQ(h, kReference) << (wide ? "wide" : "portable") << std::hex << " 0x" << h;
  }
}

// A slot's Ring shape hears the Sub, the noise and the slots before it: a later slot, the slot itself or an
// earlier one that is off give it no source, and it leaves the slot's samples as they were (the bits of
// the shape off); a sounding earlier slot or the Sub change them. At the base rate and at four times it.
TEST(HelvixPart, SlotsHearTheSubTheNoiseAndEarlierSlotsOnly) {
  constexpr float kRing = 9.0f, kS1 = 0.0f, kS2 = 1.0f, kS3 = 2.0f, kSub = 3.0f;
  for (const int quality : {0, 2}) {
    const auto render = [&](float type, float source, bool s1_on) {
      Rig rig(44100.0f);
      three_slots(rig);
      rig.set("out.quality", static_cast<float>(quality));
      if (!s1_on) rig.set("a.s1.engine", 0);
      rig.set("a.sub.on", 1);
      rig.set("a.sub.lvl", 0.0f);  // rendered and heard, not added onto the buses
      rig.set("a.s2.sh1type", type);
      rig.set("a.s2.sh1amt", 1.0f);
      rig.set("a.s2.sh1src", source);
      rig.start(57);
      std::vector<float> left, right;
      rig.render(1024, 57, left, right);
      left.insert(left.end(), right.begin(), right.end());
      return left;
    };
    const auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
               return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
             });
    };
    const std::vector<float> off = render(0.0f, kS1, true);
    ASSERT_GT(rms(off), 1e-3);
    EXPECT_TRUE(same_bits(render(kRing, kS3, true), off)) << "quality " << quality;
    EXPECT_TRUE(same_bits(render(kRing, kS2, true), off)) << "quality " << quality;
    EXPECT_TRUE(same_bits(render(kRing, kS1, false), render(0.0f, kS1, false))) << "quality " << quality;
    EXPECT_FALSE(same_bits(render(kRing, kS1, true), off)) << "quality " << quality;
    EXPECT_FALSE(same_bits(render(kRing, kSub, true), off)) << "quality " << quality;
  }
}

TEST(HelvixPart, KindAndFilterChangesPickPreparedEnginesWithoutAllocating) {
  Rig rig(48000.0f);
  three_slots(rig);
  rig.start(60);
  std::vector<float> left, right;
  left.reserve(48000 * 2);
  right.reserve(48000 * 2);
  rig.render(512, 60, left, right);
  test::AllocationScope scope;
  const float kinds[] = {5, 3, 0, 1, 2, 4};  // modal, sample, off, analogue, wavetable, harmonic
  for (int round = 0; round < 6; ++round) {
    rig.set("a.s2.engine", kinds[round]);
    rig.control.type = static_cast<std::uint8_t>(round * 3);
    rig.set("a.f2.type", static_cast<float>(round));
    rig.render(1024, 60, left, right);
  }
  helvix_part_release(rig.hp());
  rig.render(2048, 60, left, right);
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_TRUE(all_finite(left) && all_finite(right));
  EXPECT_GT(rms(left), 0.001);
}

TEST(HelvixPart, SameMaterialKeepsTheSoundingEngineAndANewOneRebuildsIt) {
  Rig rig(48000.0f);
  rig.set("a.s1.engine", 3);  // Sample
  rig.set("a.s1.lvl", 0.8f);
  auto with = [](helvix::MaterialHandle m) {
    auto set = std::make_shared<PartMaterials>();
    set->entries[0] = std::move(m);
    return set;
  };
  helvix_section_set_materials(*rig.section, 0, with(test::sine_material(1)));
  rig.start(57);
  std::vector<float> left, right;
  left.reserve(1024);
  right.reserve(1024);
  rig.render(256, 57, left, right);
  helvix::SourceSlot* const first = rig.hp().engines[0];
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(rig.hp().slot_id_present[0]);
  EXPECT_EQ(rig.hp().slot_id[0][0], 1);

  // The same content again: a new bank arrives, but the sounding engine moves into it.
  helvix_section_set_materials(*rig.section, 0, with(test::sine_material(1)));
  test::AllocationScope take;
  rig.render(64, 57, left, right);
  EXPECT_EQ(take.count(), 0u);
  EXPECT_EQ(rig.hp().engines[0], first);
  EXPECT_EQ(helvix_section_reclaim(*rig.section), 1u);

  // Another material: the slot's engine is the new bank's, restarted for the note.
  helvix_section_set_materials(*rig.section, 0, with(test::sine_material(2)));
  rig.render(64, 57, left, right);
  EXPECT_NE(rig.hp().engines[0], first);
  EXPECT_EQ(rig.hp().slot_id[0][0], 2);
  EXPECT_EQ(rig.hp().engines[0]->note, 57);
  EXPECT_TRUE(all_finite(left));
  EXPECT_GT(rms(left), 0.001);

  // Turning the slot off clears the identity (and with its engine gone, later slots hear nothing of it).
  rig.set("a.s1.engine", 0);
  rig.render(16, 57, left, right);
  EXPECT_FALSE(rig.hp().slot_id_present[0]);
  EXPECT_EQ(rig.hp().engines[0], nullptr);
}

TEST(HelvixPart, BusesFollowRouteBalanceSubAndNoise) {
  Rig rig(96000.0f);
  rig.set("out.quality", 0);  // Draft: no oversampling, the own input is copied onto filter 1
  for (std::string_view key : {"a.s1.engine", "a.s2.engine", "a.s3.engine", "a.sub.on", "a.noi.on"}) rig.set(key, 0);
  rig.own_input = 0.5f;
  rig.start(60);
  std::vector<float> left, right;
  rig.render(16, 60, left, right);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(rig.hp().f1_left[i], 0.5f);
  rig.own_input = 0.0f;

  rig.set("a.s1.engine", 1);
  rig.set("a.s1.lvl", 1.0f);
  struct Case {
    float bal, route;
    bool f1, f2, direct;
  };
  const Case cases[] = {{0.0f, 0, true, false, false}, {1.0f, 0, false, true, false}, {0.5f, 0, true, true, false},
                        {0.0f, 1, false, false, true}, {1.0f, 1, false, false, true}};
  for (const Case& c : cases) {
    rig.set("a.s1.bal", c.bal);
    rig.set("a.s1.route", c.route);
    rig.render(64, 60, left, right);
    auto energy = [](const float* bus) {
      double e = 0;
      for (int i = 0; i < 16; ++i) e += std::fabs(bus[i]);
      return e;
    };
    EXPECT_EQ(energy(rig.hp().f1_left) > 0, c.f1) << c.bal << " " << c.route;
    EXPECT_EQ(energy(rig.hp().f2_left) > 0, c.f2) << c.bal << " " << c.route;
    EXPECT_EQ(energy(rig.hp().direct_left) > 0, c.direct) << c.bal << " " << c.route;
  }

  rig.set("a.sub.on", 1);
  rig.set("a.sub.lvl", 1);
  rig.set("a.noi.on", 1);
  rig.set("a.noi.lvl", 1);
  rig.render(16, 60, left, right);
  EXPECT_EQ(rig.hp().chain.counts[0], 16u);
  EXPECT_EQ(rig.hp().chain.counts[1], 16u);
  rig.set("a.sub.on", 0);
  rig.set("a.noi.on", 0);
  rig.render(16, 60, left, right);
  EXPECT_EQ(rig.hp().chain.counts[0], 0u);
  EXPECT_EQ(rig.hp().chain.counts[1], 0u);
  EXPECT_TRUE(all_finite(left));
}

TEST(HelvixPart, DrawnFilterCurvesAreLookedUpOncePerTypesAndCurves) {
  Rig rig(48000.0f);
  rig.set("a.s1.engine", 1);
  rig.set("a.s1.lvl", 1.0f);
  auto curves = std::make_shared<CurveSet>();
  curves->curves["a.f1"] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  helvix_section_set_sound(*rig.section, curves);
  rig.start(60);
  std::vector<float> left, right;
  rig.render(16, 60, left, right);
  EXPECT_TRUE(rig.hp().curves_applied);
  EXPECT_EQ(rig.hp().curves_in_force, curves.get());
  // The same set again: nothing is rebuilt or handed over.
  const std::uint64_t replaced = rig.hp().banks[0].shared->replaced();
  helvix_section_set_sound(*rig.section, curves);
  EXPECT_EQ(rig.hp().banks[0].shared->exchange_pending(), nullptr);
  EXPECT_EQ(rig.hp().banks[0].shared->replaced(), replaced);
  rig.control.type = 3;
  rig.render(16, 60, left, right);
  EXPECT_TRUE(rig.hp().curves_applied);
  EXPECT_EQ(rig.hp().f1_type, 3);
  // A new Sound's curves: new engines, the responses looked up again.
  helvix::SourceSlot* before = rig.hp().engines[0];
  helvix_section_set_sound(*rig.section, std::make_shared<CurveSet>());
  rig.render(16, 60, left, right);
  EXPECT_NE(rig.hp().engines[0], before);
  EXPECT_TRUE(rig.hp().curves_applied);
  EXPECT_TRUE(all_finite(left));
}

// 9600 frames (0.2 s) of the part's left output for a tone on the own input, the part started on 60.
std::vector<float> render_tone(Rig& rig, double freq, double amplitude) {
  rig.start(60);
  const HelvixPartSettings s = rig.settings();
  std::vector<float> out;
  for (std::size_t done = 0; done < 9600; done += 16) {
    float in[16], out_l[16], out_r[16];
    for (std::size_t i = 0; i < 16; ++i)
      in[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * freq * static_cast<double>(done + i) / 48000.0));
    helvix_part_render(rig.hp(), s, in, in, rig.control, out_l, 60.0, out_r);
    out.insert(out.end(), out_l, out_l + 16);
  }
  return out;
}

// The level of a 1 kHz tone from the own input through filter 1 as a drawn filter (full mix) with
// the Sound's curve "a.f1", at Draft (no oversampling).
double drawn_level(const std::vector<float>& curve) {
  Rig rig(48000.0f);
  rig.set("out.quality", 0);
  for (std::string_view key : {"a.s1.engine", "a.s2.engine", "a.s3.engine"}) rig.set(key, 0);  // the own input alone
  auto curves = std::make_shared<CurveSet>();
  curves->curves["a.f1"] = curve;
  // A Sound load keeps the curve among the point curves too; the drawn response reads it there.
  for (std::size_t i = 0; i + 2 < curve.size(); i += 3)
    curves->shapes.drawn["a.f1"].push_back({curve[i], curve[i + 1], curve[i + 2]});
  helvix_section_set_sound(*rig.section, curves);
  rig.control.type = helvix::filter_type::kDrawn;
  rig.control.slope = 1.0f;  // the drawn filter's mix
  return rms(render_tone(rig, 1000.0, 0.25), 4800);
}

// The same through a drawn filter of its own given 64 values.
double direct_level(const float (&values)[64]) {
  helvix::FilterPtr f = helvix::filter_build(helvix::filter_type::kDrawn, 48000.0f);
  f->set_curve(values);
  std::vector<float> d(9600);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
  f->process(d, {});
  return rms(d, 4800);
}

// The drawn response is the Sound's curve read as a transfer curve at x = i / 63, bends included:
// with bend 1 on its first point the curve falls as 1 - x^4 and keeps about 0.9 near 1 kHz (x ~ 0.57
// along log frequency), where a straight fall keeps about 0.43.
TEST(HelvixPart, DrawnFilterResponseIsTheCurveWithItsBends) {
  const double flat = drawn_level({0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f});
  for (const float bend : {1.0f, 0.0f, -1.0f}) {
    const std::vector<float> curve = {0.0f, 1.0f, bend, 1.0f, 0.0f, 0.0f};
    const helvix::ShapePoint points[2] = {{0.0f, 1.0f, bend}, {1.0f, 0.0f, 0.0f}};
    float values[64], ones[64];
    for (int i = 0; i < 64; ++i) {
      values[i] = helvix::curve_eval(points, 2, static_cast<float>(i) / 63.0f);
      ones[i] = 1.0f;
    }
    const double want = direct_level(values) / direct_level(ones);
    EXPECT_NEAR(drawn_level(curve) / flat, want, 0.02 * want) << bend;
  }
}

// Filter 1's drive reaches the cores over the control's whole 0..1: at 1 the cores' input gain is
// 32/15 (four times that at 0), so the knob spans 12 dB of drive into the saturator.
TEST(HelvixVoiceRender, FilterOneDriveReachesTheCoreOverItsWholeRange) {
  PartSettings s;
  for (const float drive : {0.0f, 0.25f, 1.0f}) {
    const VoiceFilterControl c = voice_filter_control(s, Filter1Drive{drive, 0.0f, 0.0f}, 0.0, 48000.0);
    EXPECT_EQ(c.drive, drive);
  }
  // Heard: a hot tone through the Ladder at full drive is squarer (more of its level in the odd
  // harmonics) than at drive 0, though the cores take the gain back afterwards.
  auto third_harmonic_share = [](float drive) {
    Rig rig(48000.0f);
    rig.set("out.quality", 1);
    for (std::string_view key : {"a.s1.engine", "a.s2.engine", "a.s3.engine"}) rig.set(key, 0);
    rig.control.type = helvix::filter_type::kLadder;
    rig.control.cutoff = 18000.0f;
    rig.control.drive = drive;
    const std::vector<float> out = render_tone(rig, 500.0, 0.8);
    auto tone = [&](double f) {
      double re = 0, im = 0;
      for (std::size_t i = 4800; i < out.size(); ++i) {
        re += out[i] * std::cos(2.0 * M_PI * f * static_cast<double>(i) / 48000.0);
        im += out[i] * std::sin(2.0 * M_PI * f * static_cast<double>(i) / 48000.0);
      }
      return std::hypot(re, im);
    };
    return tone(1500.0) / tone(500.0);
  };
  const double clean = third_harmonic_share(0.0f), driven = third_harmonic_share(1.0f);
  EXPECT_GT(driven, 4.0 * clean) << clean << " " << driven;
}

// A side renewed for the slot's next voice sounds as a side never used, to the bit: the Sub, the
// noise, the region's drive, high-pass and feedback, its filters and the oversamplers all carry state
// from the note before, and the Free onset lets a restart alone keep it.
TEST(HelvixPart, ARenewedSideSoundsAsANewOne) {
  Rig rig(44100.0f, 2);
  three_slots(rig);
  const std::pair<std::string_view, float> moved[] = {{"a.sub.on", 1},  {"a.sub.lvl", 0.8f}, {"a.noi.on", 1},
                                                      {"a.noi.lvl", 0.3f}, {"a.fb.amt", 0.4f}, {"a.drv.amt", 6},
                                                      {"a.hp.cut", 80}};
  for (const auto& [key, v] : moved) rig.set(key, v);
  ASSERT_EQ(rig.settings().filter.onset, 0);
  std::vector<float> used[2], fresh[2];
  rig.start(50, 0, 0);
  rig.render(3000, 50, used[0], used[1], 0, 0);
  used[0].clear();
  used[1].clear();

  {
    test::AllocationScope scope;
    helvix_part_renew(rig.hp(0));
    EXPECT_EQ(scope.count(), 0u);
  }
  rig.start(57, 0, 0);
  rig.start(57, 0, 1);
  rig.render(4096, 57, used[0], used[1], 0, 0);
  rig.render(4096, 57, fresh[0], fresh[1], 0, 1);
  ASSERT_GT(rms(fresh[0]), 0.01);
  for (int c = 0; c < 2; ++c)
    for (std::size_t k = 0; k < fresh[c].size(); ++k)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(used[c][k]), std::bit_cast<std::uint32_t>(fresh[c][k]))
          << "channel " << c << " at " << k;
}

TEST(HelvixPart, AVoiceMovesBetweenParts) {
  Rig rig(48000.0f, 2);
  rig.set("a.s1.engine", 1);
  rig.set("a.s1.lvl", 1.0f);
  rig.set("b.s2.engine", 2);
  rig.set("b.s2.lvl", 1.0f);
  rig.start(60, 0);
  std::vector<float> left, right;
  rig.render(64, 60, left, right, 0);
  EXPECT_NE(rig.hp().engines[0], nullptr);
  rig.start(64, 1);
  EXPECT_EQ(rig.hp().part, 1);
  EXPECT_EQ(rig.hp().engines[0], nullptr);
  left.clear();
  left.reserve(9600);
  right.reserve(9600);
  test::AllocationScope scope;
  rig.render(4800, 64, left, right, 1);
  EXPECT_EQ(scope.count(), 0u);
  EXPECT_NE(rig.hp().engines[1], nullptr);
  EXPECT_GT(rms(left), 0.001);
}

// The level of a 1 kHz tone through filter 1 as a drawn filter, with the Sound's curves read the way
// a Sound load reads them.
double drawn_level_of_sound(const nlohmann::json& sound_curves) {
  Rig rig(48000.0f);
  rig.set("out.quality", 0);
  for (std::string_view key : {"a.s1.engine", "a.s2.engine", "a.s3.engine"}) rig.set(key, 0);
  helvix_section_set_sound(*rig.section, std::make_shared<CurveSet>(curves_from_sound(sound_curves)));
  rig.control.type = helvix::filter_type::kDrawn;
  rig.control.slope = 1.0f;
  return rms(render_tone(rig, 1000.0, 0.25), 4800);
}

// A drawn response is the whole curve sampled at x = i / 63: a curve of 100 points responds as its
// 64 samples do, the points after the 64th included.
TEST(HelvixPart, DrawnFilterResponseReadsEveryPointOfTheCurve) {
  std::vector<helvix::ShapePoint> many;
  for (int i = 0; i < 64; ++i) many.push_back({i * 0.001f, 1.0f, 0.0f});
  for (int i = 0; i < 36; ++i) {
    const float x = 0.1f + 0.9f * static_cast<float>(i) / 35.0f;
    many.push_back({x, 1.0f - x, 0.0f});
  }
  nlohmann::json pts = nlohmann::json::array(), sampled = nlohmann::json::array();
  for (const helvix::ShapePoint& p : many) pts.push_back({p.x, p.y, p.bend});
  for (int i = 0; i < 64; ++i) {
    const float x = static_cast<float>(i) / 63.0f;
    sampled.push_back({x, std::clamp(helvix::curve_eval(many.data(), many.size(), x), 0.0f, 1.0f), 0.0f});
  }
  const double whole = drawn_level_of_sound({{"a.f1", {{"pts", pts}}}});
  const double samples = drawn_level_of_sound({{"a.f1", {{"pts", sampled}}}});
  EXPECT_NEAR(whole / samples, 1.0, 0.01);
}

// Only a point curve names a drawn response: an amplitude array under "a.f1" leaves the filter as a
// Sound without that curve does.
TEST(HelvixPart, AnAmplitudeArrayIsNoDrawnFilterResponse) {
  const double none = drawn_level_of_sound(nlohmann::json::object());
  const double amp =
      drawn_level_of_sound(nlohmann::json::parse(R"({"a.f1": {"a": [0.1, 0.1, 0.1, 0.1, 0.1, 0.1]}})"));
  EXPECT_NEAR(amp / none, 1.0, 0.01);
}

}  // namespace
}  // namespace vesk::engine::vesk58

namespace vesk::engine::vesk58 {
namespace {

// Guards the Helvix part's render bit for bit (within float rounding across libraries): three slots
// at 2x, 16 samples after 1000 frames. VESK_REWRITE_REFERENCES=1 prints fresh references.
TEST(HelvixPartGolden, ThreeSlotsAtTwiceTheRate) {
  static constexpr float kReference[16] = {
      0.880518079f, 0.888838053f, 0.896022677f, 0.902855277f, 0.908531785f, 0.913206577f,
      0.9174878f,   0.920522213f, 0.922754884f, 0.924547553f, 0.925082803f, 0.925023079f,
      0.924440026f, 0.922635436f, 0.920403421f, 0.917525411f};
  Rig rig(48000.0f);
  three_slots(rig);
  rig.set("out.quality", 1);
  rig.control.cutoff = 3000.0f;
  rig.control.res = 0.3f;
  rig.start(60);
  std::vector<float> left, right;
  rig.render(1016, 60, left, right);
  ASSERT_EQ(rig.settings().factor, 2u);
  if (vesk::test::rewrite_references()) {
    for (std::size_t i = 1000; i < 1016; ++i) std::printf("%.9gf, ", static_cast<double>(left[i]));
    std::printf("\n");
    GTEST_SKIP() << "printed fresh references";
  }
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(left[1000 + i], kReference[i], 1e-5) << i;
}

}  // namespace
}  // namespace vesk::engine::vesk58

#include <atomic>
#include <thread>

namespace vesk::engine::vesk58 {
namespace {

// The control side publishes banks (new materials, new curves) and frees those given back while the
// audio side renders: no lock, no allocation on the audio side, and the output stays finite.
// VESK58_HANDOFF_ROUNDS raises the number of publications.
TEST(HelvixPart, BanksArriveWhileTheAudioSideRenders) {
  const char* env = std::getenv("VESK58_HANDOFF_ROUNDS");
  const int rounds = env != nullptr ? std::max(1, std::atoi(env)) : 12;
  Rig rig(48000.0f, 2);
  rig.set("a.s1.engine", 3);  // Sample: follows the materials
  rig.set("a.s1.lvl", 0.8f);
  rig.set("a.s2.engine", 4);  // Harmonic: follows the curves
  rig.set("a.s2.lvl", 0.5f);
  rig.start(57, 0, 0);
  rig.start(60, 0, 1);
  std::vector<float> left, right;
  left.reserve(1 << 20);
  right.reserve(1 << 20);
  rig.render(256, 57, left, right, 0, 0);
  std::atomic<bool> done{false};
  std::size_t audio_allocations = 0;
  std::thread audio([&] {
    test::AllocationScope scope;
    while (!done.load(std::memory_order_acquire) && left.size() + 64 < left.capacity()) {
      rig.render(32, 57, left, right, 0, 0);
      rig.render(32, 60, left, right, 0, 1);
    }
    audio_allocations = scope.count();
  });
  for (int i = 0; i < rounds; ++i) {
    auto set = std::make_shared<PartMaterials>();
    set->entries[0] = test::sine_material(static_cast<std::uint8_t>(i % 3));
    helvix_section_set_materials(*rig.section, 0, set);
    if (i % 4 == 0) {
      auto curves = std::make_shared<CurveSet>();
      curves->curves["a.hm2"] = {1.0f, 0.5f, 0.25f};
      helvix_section_set_sound(*rig.section, curves);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done.store(true, std::memory_order_release);
  audio.join();
  helvix_section_reclaim(*rig.section);
  EXPECT_EQ(audio_allocations, 0u);
  EXPECT_TRUE(all_finite(left));
  EXPECT_GT(rms(left), 0.001);
}

}  // namespace
}  // namespace vesk::engine::vesk58

#include "engine/voices/vesk58/helvix_voice_render.h"
#include "engine/voices/vesk58/sound_load.h"
#include "vesk58_fixture.h"

namespace vesk::engine::vesk58 {
namespace {

// A voice of the product on the Helvix path: its own oscillators feed the part, and with the Helvix
// amp envelope chosen the grid step's values replace the own envelope.
TEST(HelvixVoiceRender, OwnOscillatorsThroughThePartFollowTheAmpRamp) {
  test::Vesk58Rig voice_rig(48000.0, 512, test::Build::Full);
  voice_rig.set("mode", 0);
  voice_rig.note_on(60);
  ASSERT_GE(voice_rig.state().voice_count, 1u);
  const ControlsSnapshot snap = read_controls_snapshot(voice_rig.panel(), voice_rig.values());
  const PartSettings& s = snap.parts[0];
  const PartDerived d = derive_part(s, 48000.0);
  Rig rig(48000.0f);
  for (std::string_view key : {"a.s1.engine", "a.s2.engine", "a.s3.engine"}) rig.set(key, 0);
  const HelvixPartSettings hs = rig.settings();
  const Filter1Drive drive{};

  const std::array<float, 16> zero{}, one = [] {
    std::array<float, 16> a{};
    a.fill(1.0f);
    return a;
  }();
  struct Case {
    const float* ramp;
    bool sounds;
  };
  for (const Case c : {Case{nullptr, true}, Case{zero.data(), false}, Case{one.data(), true}}) {
    Vesk58Voice voice = voice_rig.state().voices[0];
    helvix_part_restart(rig.hp(), 0, static_cast<float>(voice.note), 1.0f, 1, 0);
    std::vector<float> left(4800, 0.0f), right(4800, 0.0f);
    double peak = 0.0;
    test::AllocationScope scope;
    for (std::size_t i = 0; i < left.size(); i += 16)
      peak = std::max(peak, render_voice_helvix(voice, rig.hp(), s, d, hs, drive, PartGains{1.0f, 1.0f},
                                                left.data(), right.data(), i, i + 16, c.ramp, 0));
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(all_finite(left) && all_finite(right));
    EXPECT_EQ(rms(left, 2400) > 1e-3, c.sounds);
    EXPECT_EQ(peak > 1e-3, c.sounds);
  }
}

// Voices rendered in groups (their filters side by side) give what each gives alone, bit for bit, and
// allocate nothing: groups of one to eight voices at other notes, the Ladder in both filters with
// resonance, three slots at four times the rate.
TEST(HelvixVoiceRender, GroupsMatchVoicesOneAfterTheOther) {
  test::Vesk58Rig voice_rig(48000.0, 512, test::Build::Full);
  voice_rig.set("mode", 0);
  for (int note : {48, 55, 60, 67, 52, 59, 64, 71}) voice_rig.note_on(note);
  ASSERT_GE(voice_rig.state().voice_count, kHelvixGroup);
  const ControlsSnapshot snap = read_controls_snapshot(voice_rig.panel(), voice_rig.values());
  PartSettings s = snap.parts[0];
  s.f_type = 3;  // the Ladder
  s.f_res = 0.6;
  const PartDerived d = derive_part(s, 48000.0);
  const Filter1Drive drive{0.5f, 0.0f, 0.0f};
  for (std::size_t count = 1; count <= kHelvixGroup; ++count) {
    Rig together(44100.0f, count), alone(44100.0f, count);
    for (Rig* r : {&together, &alone}) {
      three_slots(*r);
      r->set("a.f2.type", 0);
    }
    const HelvixPartSettings hs = together.settings();
    std::vector<Vesk58Voice> grouped, single;
    for (std::size_t v = 0; v < count; ++v) grouped.push_back(voice_rig.state().voices[v]);
    single = grouped;
    for (std::size_t v = 0; v < count; ++v)
      for (Rig* r : {&together, &alone}) helvix_part_restart(r->hp(v), 0, static_cast<float>(grouped[v].note), 1.0f, 1, 3);
    std::vector<float> left[2], right[2];
    for (int w = 0; w < 2; ++w) left[w] = right[w] = std::vector<float>(2048, 0.0f);
    double peaks[2][kHelvixGroup] = {};
    const auto scratch = std::make_unique<VoiceRunScratch>();
    std::size_t allocations = 0;
    for (std::size_t i = 0; i < 2048; i += 16) {
      HelvixVoiceJob jobs[kHelvixGroup];
      for (std::size_t v = 0; v < count; ++v) jobs[v] = {&grouped[v], &together.hp(v), &s, &d, &hs};
      double group_peaks[kHelvixGroup];
      {
        test::AllocationScope scope;
        render_voices_helvix_group(std::span<const HelvixVoiceJob>(jobs, count), drive, PartGains{0.8f, 0.6f},
                                   left[0].data(), right[0].data(), i, i + 16, group_peaks, *scratch);
        allocations += scope.count();
      }
      for (std::size_t v = 0; v < count; ++v) {
        peaks[0][v] = std::max(peaks[0][v], group_peaks[v]);
        peaks[1][v] = std::max(peaks[1][v], render_voice_helvix(single[v], alone.hp(v), s, d, hs, drive,
                                                                PartGains{0.8f, 0.6f}, left[1].data(),
                                                                right[1].data(), i, i + 16));
      }
    }
    EXPECT_EQ(allocations, 0u) << count;
    EXPECT_GT(rms(left[1], 1024), 1e-3) << count;
    for (std::size_t k = 0; k < 2048; ++k) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(left[0][k]), std::bit_cast<std::uint32_t>(left[1][k])) << count << " " << k;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(right[0][k]), std::bit_cast<std::uint32_t>(right[1][k])) << count << " " << k;
    }
    for (std::size_t v = 0; v < count; ++v) EXPECT_EQ(peaks[0][v], peaks[1][v]) << count << " " << v;
  }
}

// A voice's frames taken in and its sub-blocks added into the channels in the wide kernels' lanes (eight,
// then four, then one) give the portable form's bits and peaks, at lengths that leave each of those ways
// its frames.
TEST(HelvixVoiceRender, WideAndPortableOutputsGiveTheSameBitsAndPeaks) {
  test::Vesk58Rig voice_rig(48000.0, 512, test::Build::Full);
  voice_rig.set("mode", 0);
  voice_rig.note_on(55);
  const ControlsSnapshot snap = read_controls_snapshot(voice_rig.panel(), voice_rig.values());
  const PartSettings s = snap.parts[0];
  const PartDerived d = derive_part(s, 48000.0);
  const Filter1Drive drive{0.5f, 0.0f, 0.0f};
  const std::size_t lengths[] = {16, 13, 12, 9, 8, 7, 5, 4, 3, 1, 16};
  std::vector<float> left[2], right[2];
  std::vector<double> peaks[2];
  const vesk::test::KernelFormScope restore_forms;
  for (int wide = 0; wide < 2; ++wide) {
    use_wide_kernels(wide != 0);
    Rig rig(44100.0f);
    three_slots(rig);
    const HelvixPartSettings hs = rig.settings();
    Vesk58Voice voice = voice_rig.state().voices[0];
    helvix_part_restart(rig.hp(), 0, static_cast<float>(voice.note), 1.0f, 1, 3);
    left[wide] = right[wide] = std::vector<float>(64 * std::size(lengths), 0.25f);
    std::size_t at = 0;
    for (int round = 0; round < 6; ++round)
      for (const std::size_t n : lengths) {
        peaks[wide].push_back(render_voice_helvix(voice, rig.hp(), s, d, hs, drive, PartGains{0.8f, 0.6f},
                                                  left[wide].data(), right[wide].data(), at % 512, at % 512 + n));
        at += n;
      }
  }
  EXPECT_GT(rms(left[0], 0), 1e-3);
  for (std::size_t k = 0; k < left[0].size(); ++k) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(left[0][k]), std::bit_cast<std::uint32_t>(left[1][k])) << k;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(right[0][k]), std::bit_cast<std::uint32_t>(right[1][k])) << k;
  }
  EXPECT_EQ(peaks[0], peaks[1]);
}

}  // namespace
}  // namespace vesk::engine::vesk58
