#pragma once
// A Sound with 64 routes of every scope over the full parameter table: Sound-wide, per-voice and
// newest-voice routes, ramp destinations, drawn curves, morphs, vias, smoothing, point and stage
// destinations and a feedback loop the compiler cuts. Shared by the tests and the benchmark.

#include <string>
#include <vector>

#include "helvix/mod/mod_plan.h"
#include "helvix/params/param_table.h"

namespace vesk::helvix::test {

inline std::vector<Route> mixed_routes(ModCurves& curves) {
  static const char* kSources[] = {"lfo.1", "lfo.2", "env.1", "rnd.1", "mac.m1", "perf.key", "cmb.1", "xy.x",
                                   "lfo.3", "perf.velocity", "a.aenv", "perf.noterandom", "lfo.4", "rnd.2",
                                   "mac.m2", "perf.unisonindex"};
  static const char* kDests[] = {"a.f1.cut", "fxx.ret", "a.s1.fine", "mac.m7", "b.f2.cut", "a.lay.vol", "lfo.3.rate",
                                 "cmb.1.amt", "env.2.st2l", "lfo.4.pt1y", "b.s2.semi", "a.f1.res", "verb1.mix",
                                 "mod.5.amount", "b.lay.vol", "a.s2.pan"};
  std::vector<Route> routes;
  for (int i = 0; i < 64; ++i) {
    Route r;
    r.slot = static_cast<std::uint8_t>(i + 1);
    r.src = kSources[i % 16];
    r.dst = kDests[(i * 5 + i / 16) % 16];
    r.bipolar = i % 3 == 0;
    r.curve = static_cast<std::uint8_t>(i % 8);
    if (i % 7 == 0) r.smooth_rise = 0.05f;
    if (i % 9 == 0) r.smooth_fall = 0.1f;
    if (i % 11 == 0) r.via = "mac.m3";
    if (i % 13 == 0) {
      r.morph = true;
      r.src_b = "lfo.2";
      r.via = "xy.y";
    }
    if (r.curve == 7) curves.drawn["mod." + std::to_string(i + 1)] = {{0, 0, 0.3f}, {0.4f, 0.7f, -0.5f}, {1, 1, 0}};
    routes.push_back(r);
  }
  routes[62].src = "lfo.2";
  routes[62].dst = "lfo.1.rate";
  routes[63].src = "lfo.1";
  routes[63].dst = "lfo.2.rate";
  curves.drawn["lfo.4"] = {{0.1f, 0.5f, 0}, {0.6f, -0.5f, 0.5f}};
  return routes;
}

/// The table's defaults with lfo.2 Sound-wide, lfo.4 drawn, cmb.1 reading lfo.1, amounts 0.3.
inline std::vector<float> mixed_base() {
  const HelvixParamTable& t = helvix_param_table();
  std::vector<float> v;
  for (const HelvixParamRow& r : t.rows()) v.push_back(static_cast<float>(r.default_value));
  v[t.index_of("lfo.2.poly").index] = 1.0f;
  v[t.index_of("lfo.4.shape").index] = 7.0f;
  v[t.index_of("cmb.1.srca").index] = 7.0f;
  for (int n = 1; n <= 64; ++n) v[t.index_of("mod." + std::to_string(n) + ".amount").index] = 0.3f;
  return v;
}

}  // namespace vesk::helvix::test
