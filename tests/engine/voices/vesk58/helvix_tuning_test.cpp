// Concert pitch moves the Helvix source slots as far as it moves the part's own oscillators: once.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/voices/vesk58/vesk58_voice.h"
#include "signals.h"
#include "vesk58_fixture.h"

namespace vesk::test {
namespace {

// The frequency of note 69 on part a, with either its own oscillator 1 or Helvix slot 1 (an
// analogue triangle) sounding alone, at a concert pitch.
double played_frequency(bool helvix_slot, double a4) {
  Vesk58Rig rig(48000.0, 512, Build::Full);
  rig.set("mode", 0);
  rig.set("route_64_curve", 1);  // the full path
  rig.set("a_f_cutoff", 20000);
  rig.set("a_mix_osc2", 0.0);
  rig.set("a_osc1_wave", 3);  // triangle
  if (helvix_slot) {
    rig.set("a_mix_osc1", 0.0);
    rig.set("a_s1_engine", 1);  // Analogue
    rig.set("a_s1_lvl", 1.0);
    rig.set("a_an1_wave", 0.0);  // triangle
  }
  rig.set("tun_a4", a4);
  engine::vesk58::vesk58_load_sound(rig.state(), nlohmann::json{{"seed", 7}});
  rig.note_on(69, 0.9);
  std::vector<float> left, right;
  for (int b = 0; b < 96; ++b) rig.render(256, left, right);
  return 48000.0 / measure_period(left, 6000, 48000.0 / a4);
}

TEST(HelvixTuning, ConcertPitchTunesTheSourceSlotsOnce) {
  for (const double a4 : {415.0, 440.0, 466.0}) {
    EXPECT_NEAR(played_frequency(false, a4), a4, a4 * 0.002) << a4;
    EXPECT_NEAR(played_frequency(true, a4), a4, a4 * 0.002) << a4;
  }
}

}  // namespace
}  // namespace vesk::test
