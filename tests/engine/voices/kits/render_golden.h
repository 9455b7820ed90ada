#pragma once
// Golden renders: a render is kept as a hash of its samples' bits with its RMS and peak, one line per
// render in a reference file. VESK_REWRITE_REFERENCES=1 rewrites the line of every render a test
// makes (review the diff before committing it); otherwise a render must match its line bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "references.h"

namespace vesk::engine::test {

struct RenderPrint {
  std::uint64_t hash = 0;
  double rms = 0.0;
  double peak = 0.0;
};

inline RenderPrint print_of(const std::vector<float>& s) {
  RenderPrint p;
  p.hash = 1469598103934665603ull;  // FNV-1a over the samples' bits
  double sum = 0.0;
  for (float x : s) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    for (int b = 0; b < 4; ++b) p.hash = (p.hash ^ ((bits >> (8 * b)) & 0xFFu)) * 1099511628211ull;
    sum += static_cast<double>(x) * x;
    p.peak = std::fmax(p.peak, std::fabs(static_cast<double>(x)));
  }
  p.rms = s.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(s.size()));
  return p;
}

inline std::map<std::string, RenderPrint> read_prints(const std::string& path) {
  std::map<std::string, RenderPrint> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hash;
    RenderPrint p;
    std::getline(fields, name, '\t');
    std::getline(fields, hash, '\t');
    fields >> p.rms >> p.peak;
    p.hash = std::strtoull(hash.c_str(), nullptr, 16);
    out[name] = p;
  }
  return out;
}

/// Checks (or, with VESK_REWRITE_REFERENCES=1, records) the render `name` against the file `path`.
inline void expect_render(const std::string& path, const std::string& name, const std::vector<float>& samples) {
  const RenderPrint got = print_of(samples);
  std::map<std::string, RenderPrint> prints = read_prints(path);
  if (vesk::test::rewrite_references()) {
    prints[name] = got;
    std::ofstream out(path, std::ios::trunc);
    out << "# render\tFNV-1a of the f32 bits\tRMS\tpeak\n";
    for (const auto& [n, p] : prints) {
      char line[256];
      std::snprintf(line, sizeof line, "%s\t%016llx\t%.9g\t%.9g\n", n.c_str(), static_cast<unsigned long long>(p.hash), p.rms, p.peak);
      out << line;
    }
    return;
  }
  const auto it = prints.find(name);
  ASSERT_NE(it, prints.end()) << "no reference for " << name << " (run with VESK_REWRITE_REFERENCES=1)";
  EXPECT_NEAR(got.rms, it->second.rms, 1e-6 + 1e-6 * it->second.rms) << name;
  EXPECT_NEAR(got.peak, it->second.peak, 1e-6) << name;
  EXPECT_EQ(got.hash, it->second.hash) << name << ": the samples' bits moved";
}

}  // namespace vesk::engine::test
