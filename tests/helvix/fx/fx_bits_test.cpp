// Bit-exact guards of every unit slot and of the four racks with sends: fixed programs of noise,
// bad samples, silence, resets and settings that jump (so smoothers glide and filters redesign),
// in uneven chunk sizes, checked against hashes of the output bits. Speed work on the units must
// keep these; VESK_REWRITE_REFERENCES=1 prints fresh hashes for a change meant to alter the sound.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx_test_support.h"
#include "helvix/fx/fx_racks.h"
#include "helvix/fx/unit_factory.h"
#include "kernel_forms.h"
#include "references.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::kRate;

struct Lcg {
  std::uint32_t state;
  std::uint32_t next() noexcept { return state = state * 1664525u + 1013904223u; }
  float uniform() noexcept { return static_cast<float>(next() >> 8) / 16777216.0f; }  // [0, 1)
  float bipolar() noexcept { return 2.0f * uniform() - 1.0f; }
};

struct Fnv {
  std::uint64_t h = 14695981039346656037ULL;
  void add(std::span<const float> xs) noexcept {
    for (const float x : xs) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &x, sizeof bits);
      for (int b = 0; b < 4; ++b) {
        h ^= (bits >> (8 * b)) & 0xffu;
        h *= 1099511628211ULL;
      }
    }
  }
};

// Every row of a prefix ("verb1.", "fxa.") set to a draw inside its range; choices land on a choice.
void scramble(TableValues& t, std::string_view prefix, Lcg& rng) {
  const auto rows = helvix_param_table().rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!std::string_view(rows[i].key).starts_with(prefix)) continue;
    const double u = rng.uniform();
    double v = rows[i].min + (rows[i].max - rows[i].min) * u;
    if (rows[i].is_choice()) v = std::floor(rows[i].min + (rows[i].max - rows[i].min + 1.0) * u);
    t.base[i] = static_cast<float>(v);
  }
}

void restore(TableValues& t, std::string_view prefix) {
  const auto rows = helvix_param_table().rows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (std::string_view(rows[i].key).starts_with(prefix)) t.base[i] = static_cast<float>(rows[i].default_value);
}

// The test signal at sample s: noise, a few bad samples, silence, then quiet noise with bursts.
float signal_at(std::size_t s, Lcg& rng) {
  const float n = rng.bipolar();
  if (s == 12000) return std::numeric_limits<float>::quiet_NaN();
  if (s == 12001) return std::numeric_limits<float>::infinity();
  if (s >= 12002 && s < 12010) return 1e-40f;
  if (s < 24000) return 0.5f * n;
  if (s < 48000) return 0.0f;
  return (s / 3000) % 2 == 0 ? 0.05f * n : 0.9f * n;
}

std::uint64_t unit_program_hash(std::size_t slot) {
  const std::string prefix = std::string(kRackUnitIds[slot]) + ".";
  TableValues t;
  auto unit = fx_unit_new(slot, helvix_param_table(), nullptr, kRate);
  const UnitContext ctx{kRate, 133.0f, 1};
  Lcg sig_l{static_cast<std::uint32_t>(slot * 2 + 1)}, sig_r{static_cast<std::uint32_t>(slot * 2 + 2)};
  Lcg knobs{static_cast<std::uint32_t>(977 + slot)};
  static constexpr std::size_t kSizes[] = {16, 16, 16, 7, 16, 9, 16, 1, 16, 16, 3, 13, 32};
  Fnv hash;
  std::vector<float> l(32), r(32);
  std::size_t s = 0;
  for (std::size_t k = 0; s < 72000; ++k) {
    const std::size_t m = kSizes[k % std::size(kSizes)];
    const std::size_t segment = s / 6000;
    const std::size_t next_segment = (s + m) / 6000;
    if (segment != next_segment) {
      if (next_segment == 11) {
        restore(t, prefix);
      } else if (next_segment % 2 == 1) {
        scramble(t, prefix, knobs);
      }
      if (next_segment == 7) unit->reset();
    }
    for (std::size_t i = 0; i < m; ++i) {
      l[i] = signal_at(s + i, sig_l);
      r[i] = signal_at(s + i, sig_r);
    }
    unit->process(t.values(), ctx, std::span(l).first(m), std::span(r).first(m));
    hash.add(std::span(l).first(m));
    hash.add(std::span(r).first(m));
    s += m;
  }
  return hash.h;
}

// The four racks with two units each and the sends on (as the benchmark places them), with order
// changes that fade, silence long enough to sleep, and settings that jump.
std::uint64_t racks_program_hash() {
  TableValues t;
  FxRacks racks(helvix_param_table(), nullptr, kRate);
  const UnitContext ctx{kRate, 120.0f, 1};
  const struct {
    std::string_view key;
    float slot;
  } placement[] = {{"fxa.slot1", 1}, {"fxa.slot2", 9}, {"fxb.slot1", 7}, {"fxb.slot3", 11},
                   {"fxx.slot1", 16}, {"fxx.slot2", 10}, {"fxm.slot1", 6}, {"fxm.slot2", 24}};
  for (const auto& p : placement) t.set(p.key, p.slot);
  for (std::string_view on : {"fxa.on", "fxb.on", "fxx.on", "fxm.on"}) t.set(on, 1);
  t.set("fxx.ret", -3);
  Lcg sig{7}, knobs{99};
  constexpr std::size_t kBlock = 512;
  std::vector<float> a_l(kBlock), a_r(kBlock), b_l(kBlock), b_r(kBlock), x_l(kBlock), x_r(kBlock), m_l(kBlock),
      m_r(kBlock);
  Fnv hash;
  for (std::size_t block = 0; block < 260; ++block) {
    if (block == 30) t.set("fxa.slot3", 13);   // dist1 joins layer A
    if (block == 40) t.set("fxb.slot1", 2);    // sat1 leaves, eq2 takes its place
    if (block == 50) t.set("fxx.slot1", 19);   // chorus out, flanger in
    if (block == 60) {
      for (std::string_view id : {"eq1.", "verb1.", "delay1.", "verb2.", "lim1.", "util1."}) scramble(t, id, knobs);
    }
    if (block == 70) t.set("fxx.ret", 2);
    if (block == 200) {
      for (std::string_view id : {"eq1.", "verb1.", "delay1.", "verb2.", "lim1.", "util1."}) restore(t, id);
    }
    const bool quiet = block >= 90 && block < 190;
    const std::size_t n = block % 5 == 3 ? 300 : kBlock;
    for (std::size_t i = 0; i < n; ++i) {
      const float x = quiet ? 0.0f : 0.5f * sig.bipolar();
      a_l[i] = x;
      a_r[i] = -x;
      b_l[i] = b_r[i] = quiet ? 0.0f : 0.3f * sig.bipolar();
    }
    const BlockValues bv = t.values();
    racks.process(0, bv, ctx, std::span(a_l).first(n), std::span(a_r).first(n));
    racks.process(1, bv, ctx, std::span(b_l).first(n), std::span(b_r).first(n));
    for (std::size_t i = 0; i < n; ++i) {
      x_l[i] = 0.5f * (a_l[i] + b_l[i]);
      x_r[i] = 0.5f * (a_r[i] + b_r[i]);
      m_l[i] = a_l[i] + b_l[i];
      m_r[i] = a_r[i] + b_r[i];
    }
    racks.process_aux(bv, ctx, std::span(x_l).first(n), std::span(x_r).first(n), std::span(m_l).first(n),
                      std::span(m_r).first(n));
    racks.process(3, bv, ctx, std::span(m_l).first(n), std::span(m_r).first(n));
    hash.add(std::span(m_l).first(n));
    hash.add(std::span(m_r).first(n));
    hash.add(std::span(x_l).first(n));
  }
  return hash.h;
}

void check_hash(std::string_view name, std::uint64_t actual, std::uint64_t expected) {
  if (vesk::test::rewrite_references()) {
    std::printf("    0x%016" PRIx64 "ULL,  // %.*s\n", actual, static_cast<int>(name.size()), name.data());
    return;
  }
  EXPECT_EQ(actual, expected) << name << " renders other bits than before";
}

constexpr std::uint64_t kUnitHashes[kRackUnits] = {
    0x620e1356b11910d7ULL,  // eq1
    0xedb54fb1dbd7276eULL,  // eq2
    0x0f698cb05c92a6d3ULL,  // comp1
    0xf69024bcf8928f83ULL,  // comp2
    0x04a7b4798af85a1cULL,  // mb1
    0xe2ba628d6b1a59f7ULL,  // lim1
    0xdebf2d9e536a453dULL,  // sat1
    0x28492d7b7ba11c67ULL,  // sat2
    0xde4c05fcdc42615cULL,  // verb1
    0xe4741fdaf5466571ULL,  // verb2
    0x3f03cdeab2e9753fULL,  // delay1
    0xf2c2d5dfaf8bb884ULL,  // delay2
    0x92d266e540988341ULL,  // dist1
    0x3edac917e1ade5e8ULL,  // dist2
    0x542aa100c1cf8483ULL,  // lofi1
    0x66cbd0cc3a28df3aULL,  // chor1
    0xff704ed7047d8c4cULL,  // ens1
    0xb57b847a4d2f7c01ULL,  // phas1
    0xa6a90c46231f3192ULL,  // flng1
    0xd74b501ed8de934eULL,  // shift1
    0x2a03e453cd4f642eULL,  // filt1
    0xd02e8dd59b9b618cULL,  // filt2
    0x8d44fb2d7edf29e9ULL,  // conv1
    0x63164893a5e107f4ULL,  // util1
    0xe2884661229a2ea4ULL,  // util2
};
constexpr std::uint64_t kRacksHash = 0xa0fa4fd6d5faefa2ULL;

class UnitBits : public ::testing::TestWithParam<std::size_t> {};

TEST_P(UnitBits, ProgramRendersTheRecordedBits) {
  const std::size_t slot = GetParam();
  const vesk::test::KernelFormScope restore_forms;
  // The portable kernels, the wide ones with 16 vector registers, then the widest this processor
  // runs: all give the recorded bits.
  vesk::test::use_kernel_form(0);
  const std::uint64_t portable = unit_program_hash(slot);
  vesk::test::use_kernel_form(1);
  const std::uint64_t sixteen = unit_program_hash(slot);
  vesk::test::use_kernel_form(2);
  check_hash(kRackUnitIds[slot], unit_program_hash(slot), kUnitHashes[slot]);
  if (!vesk::test::rewrite_references()) {
    EXPECT_EQ(portable, kUnitHashes[slot]) << kRackUnitIds[slot] << " (portable kernels)";
    EXPECT_EQ(sixteen, kUnitHashes[slot]) << kRackUnitIds[slot] << " (16 vector registers)";
  }
}
INSTANTIATE_TEST_SUITE_P(AllSlots, UnitBits, ::testing::Range<std::size_t>(0, kRackUnits));

TEST(FxRacksBits, RacksWithSendsRenderTheRecordedBits) { check_hash("racks", racks_program_hash(), kRacksHash); }

}  // namespace
}  // namespace vesk::helvix
