// Golden responses of every filter type at each quality: an impulse followed by a chirp, with
// resonance, drive, a variant and cutoff modulation over the first half. The references live in
// data/filter_golden.txt; VESK_REWRITE_REFERENCES=1 rewrites that file when a change is meant to
// alter the output.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter_test_support.h"
#include "helvix/dsp/series_math.h"
#include "helvix/filters/filter_core.h"
#include "references.h"

namespace vesk::helvix {
namespace {

constexpr std::size_t kSamples = 32;
constexpr double kTolerance = 1e-6;  // absolute, on signals of order 1
const char* const kPath = VESK_FILTER_TEST_DATA "/filter_golden.txt";

std::vector<float> golden_render(int type, std::uint8_t quality) {
  FilterPtr f = filter_build(static_cast<FilterType>(type), 48000.0f);
  const float curve[6] = {1.0f, 0.3f, 0.9f, 0.1f, 0.6f, 1.0f};
  f->set_curve(curve);
  const float variant = quality == 0 ? 0.3f : (quality == 1 ? 0.55f : 0.8f);
  f->prepare(test::settings_at(quality, 48000.0f, 2500.0f, 0.8f, variant, 0.4f));
  std::vector<float> x(kSamples, 0.0f), mod(kSamples / 2);
  x[0] = 0.9f;
  // The probe comes from the portable sine so it is the same on every machine.
  constexpr double kTurn = 6.283185307179586;
  for (std::size_t i = 8; i < kSamples; ++i) {
    x[i] = 0.5f * static_cast<float>(sin_turns_f64((0.3 * i + 0.02 * i * i) / kTurn));
  }
  for (std::size_t i = 0; i < mod.size(); ++i) mod[i] = 0.5f * static_cast<float>(sin_turns_f64(0.4 * i / kTurn));
  f->process(x, mod);
  return x;
}

TEST(FilterGolden, EveryTypeAndQualityMatchesItsReference) {
  if (vesk::test::rewrite_references()) {
    std::ofstream out(kPath);
    out << "# type quality, then " << kSamples << " output samples\n";
    for (int type = 0; type < 18; ++type) {
      for (std::uint8_t q = 0; q < 3; ++q) {
        out << type << ' ' << int(q);
        char buf[32];
        for (const float v : golden_render(type, q)) {
          std::snprintf(buf, sizeof buf, " %.9g", static_cast<double>(v));
          out << buf;
        }
        out << '\n';
      }
    }
    std::printf("rewrote %s\n", kPath);
  }
  std::ifstream in(kPath);
  ASSERT_TRUE(in) << "reference file missing: " << kPath;
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int type = 0, quality = 0;
    fields >> type >> quality;
    const std::vector<float> got = golden_render(type, static_cast<std::uint8_t>(quality));
    for (std::size_t i = 0; i < kSamples; ++i) {
      double want = 0;
      fields >> want;
      ASSERT_NEAR(got[i], want, kTolerance) << "type " << type << " quality " << quality << " sample " << i;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 54);  // every type at every quality has a reference
}

// The references are not silent: each type answers the impulse.
TEST(FilterGolden, EveryTypeRespondsToTheProbe) {
  for (int type = 0; type < 18; ++type) {
    const std::vector<float> y = golden_render(type, 1);
    double energy = 0;
    for (const float v : y) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 1e-4) << type;
  }
}

}  // namespace
}  // namespace vesk::helvix
