#pragma once
// Small helpers the full-path tests share: Helvix rows by key, the default Helvix values and a
// recording material with a given content id.

#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/voices/vesk58/helvix_values.h"
#include "helvix/material/material.h"
#include "helvix/params/param_table.h"

namespace vesk::test {

/// The row of a Helvix key (the key must exist).
inline std::uint16_t helvix_row(std::string_view key) {
  const auto found = helvix::param_table_find(helvix::helvix_param_table(), key);
  EXPECT_TRUE(found.found) << key;
  return found.index;
}

/// Every Helvix row at its default.
inline std::vector<float> helvix_defaults() {
  const engine::vesk58::HelvixValueMap map;
  std::vector<float> v(map.size());
  map.fill({}, v);
  return v;
}

/// A recording material (a 220 Hz sine at 48 kHz, `channels` interleaved) whose content id starts with `id`.
inline helvix::MaterialHandle sine_material(std::uint8_t id, std::uint8_t channels = 1, std::size_t frames = 4800) {
  helvix::Recording rec;
  rec.channels = channels;
  rec.samples.resize(frames * channels);
  for (std::size_t i = 0; i < rec.samples.size(); ++i)
    rec.samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 220.0 *
                                                        static_cast<double>(i / channels) / 48000.0));
  rec.rate = 48000.0f;
  rec.root_note = 57.0f;
  auto m = std::make_shared<helvix::Material>();
  m->payload = std::make_shared<const helvix::Recording>(std::move(rec));
  m->hash[0] = id;
  return m;
}

}  // namespace vesk::test
