// The readers other voices build on: the Morvah's layers, the Hollin's oscillators, the mixer's
// audible test, the prefixed envelope, and the Fennok, Nalvi, Kestro and Belvo parts, each law as a
// table of cases over the design's own controls.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/voices/belvo/belvo_part_readers.h"
#include "engine/voices/fennok/fennok_part_readers.h"
#include "engine/voices/hollin/hollin_readers.h"
#include "engine/voices/kestro/kestro_part_readers.h"
#include "engine/voices/morvah/morvah_layer.h"
#include "engine/voices/nalvi/nalvi_part_readers.h"
#include "engine/voices/shared/keyboard_reads.h"
#include "keyboard_rig.h"

namespace vesk::engine {
namespace {

using test::HandValues;
using test::KeyboardRig;

// The cases share one rig, but each gets HandValues of its own, so a value set for one case cannot
// reach the next. The reader takes a set of keys found once per layer; l1 and l2 differ only in
// the layer number they were looked up with, which is why the attack cases can run on layer 2 and
// the rest on layer 1.
TEST(MorvahLayer, CutoffAndTimeLawsSwitchesAndTheWidth) {
  KeyboardRig r("morvah");
  const MorvahLayerKeys l1 = morvah_layer_keys(r.e.instance.controls, 1);
  const MorvahLayerKeys l2 = morvah_layer_keys(r.e.instance.controls, 2);
  // The wanted cutoffs fit 20 × 1000^v Hz: v = 0.5 gives about 632.5 Hz and v = 1 gives 20000 Hz,
  // where v = 4 is held too. The attacks fit 0.001 × 20000^v s, so v = 0.5 gives about 0.141 s.
  // The switch turns on at exactly 0.5; 0.49 is still off.
  const struct {
    const MorvahLayerKeys* keys;
    const char* key;
    double value;
    // A pointer to a member lets one loop check a different field of the layer in each row. Only
    // fields of type double fit, so the switch-like saw is compared as a level of 0 or 1.
    double MorvahLayer::*field;
    double want;
  } cases[] = {
      {&l1, "l1_hpf_cut", 0.5, &MorvahLayer::hpf_cutoff_hz, 20.0 * std::sqrt(1000.0)},
      {&l1, "l1_hpf_cut", 0.0, &MorvahLayer::hpf_cutoff_hz, 20.0},
      {&l1, "l1_hpf_cut", 1.0, &MorvahLayer::hpf_cutoff_hz, 20000.0},
      {&l1, "l1_hpf_cut", 4.0, &MorvahLayer::hpf_cutoff_hz, 20000.0},
      {&l2, "l2_amp_atk", 0.0, &MorvahLayer::amp_attack_s, 0.001},
      {&l2, "l2_amp_atk", 1.0, &MorvahLayer::amp_attack_s, 20.0},
      {&l2, "l2_amp_atk", 0.5, &MorvahLayer::amp_attack_s, 0.001 * std::sqrt(20000.0)},
      {&l1, "l1_saw", 0.5, &MorvahLayer::saw_level, 1.0},
      {&l1, "l1_saw", 0.49, &MorvahLayer::saw_level, 0.0},
      {&l1, "l1_pw", 0.99, &MorvahLayer::pulse_width, 0.95},
      {&l1, "l1_level", 2.0, &MorvahLayer::level, 1.0},
  };
  for (const auto& c : cases) {
    HandValues v(r.e);
    v.set(c.key, c.value);
    const MorvahLayer layer = morvah_read_layer(*c.keys, v.data(), 0.75);
    EXPECT_NEAR(layer.*c.field, c.want, 1e-9) << c.key << " " << c.value;
    // The gain is not a control: the caller's 0.75 must come back unchanged whatever key the case
    // has set.
    EXPECT_EQ(layer.gain, 0.75);
  }
}

TEST(HollinReaders, PitchTimbreAndTheDesignsDefaults) {
  KeyboardRig hollin("hollin");
  const ControlTable& t = hollin.e.instance.controls;
  const HollinOscKeys o1 = hollin_osc_keys(t, 1), o2 = hollin_osc_keys(t, 2);
  const HollinOscTimbre d1 = hollin_osc_timbre(o1, hollin.values(), hollin.values());
  const HollinOscTimbre d2 = hollin_osc_timbre(o2, hollin.values(), hollin.values());
  EXPECT_TRUE(d1.saw_on && !d1.pulse_on && !d1.triangle_on);
  EXPECT_EQ(d1.shape, 0.0);
  EXPECT_EQ(d1.pulse_width, 0.5);
  EXPECT_FALSE(d2.saw_on || d2.pulse_on || d2.triangle_on);
  HandValues v(hollin.e);
  // These values sit on the edges of the laws: 0.5 is the lowest value that switches the triangle
  // on and 0.49 leaves the pulse off. Fine tuning is in cents, so 7 semitones and −50 cents read
  // as 7 − 0.5 = 6.5.
  v.set("osc2_freq", 7).set("osc2_fine", -50).set("osc1_tri", 0.5).set("osc1_pulse", 0.49).set("osc1_shape", 3);
  EXPECT_DOUBLE_EQ(hollin_osc_pitch(o2, v.data()), 6.5);
  const HollinOscTimbre t1 = hollin_osc_timbre(o1, v.data(), v.data());
  EXPECT_TRUE(t1.triangle_on);
  EXPECT_FALSE(t1.pulse_on);
  EXPECT_EQ(t1.shape, 1.0);  // held to 0..1 whatever the table's range
  hollin.set("osc1_fine", 150);  // held by the control's range: exactly one semitone
  EXPECT_DOUBLE_EQ(hollin_osc_pitch(o1, hollin.values()), 1.0);
  // The switches come from the first values, the shape and width from the second.
  HandValues shapes(hollin.e);
  // The saw is switched off in these second values only, so a reader that took its switches from
  // them would give saw_on false. The width of 0.2 must come from them all the same.
  shapes.set("osc1_saw", 0).set("osc1_pw", 0.2);
  const HollinOscTimbre mixed = hollin_osc_timbre(o1, hollin.values(), shapes.data());
  EXPECT_TRUE(mixed.saw_on);
  EXPECT_EQ(mixed.pulse_width, 0.2);
  // A table without the keys reads 0 for each.
  KeyboardRig durvel("durvel");
  const HollinOscKeys none = hollin_osc_keys(durvel.e.instance.controls, 1);
  const HollinOscTimbre z = hollin_osc_timbre(none, durvel.values(), durvel.values());
  EXPECT_EQ(hollin_osc_pitch(none, durvel.values()), 0.0);
  EXPECT_FALSE(z.saw_on || z.pulse_on || z.triangle_on);
  EXPECT_EQ(z.shape, 0.0);
  EXPECT_EQ(z.pulse_width, 0.0);
  EXPECT_FALSE(mix_osc_audible(mix_osc_keys(durvel.e.instance.controls, 1), durvel.values()));
}

TEST(MixOscAudible, TheSwitchAndALevelAboveNothing) {
  KeyboardRig mosvar("mosvar");
  const ControlTable& t = mosvar.e.instance.controls;
  bool heard[3];
  for (std::uint32_t n = 1; n <= 3; ++n) heard[n - 1] = mix_osc_audible(mix_osc_keys(t, n), mosvar.values());
  EXPECT_TRUE(heard[0]);  // the defaults: only oscillator 1
  EXPECT_FALSE(heard[1] || heard[2]);
  const struct {
    double on, level;
    bool heard;
  } cases[] = {{1, 0, false}, {0.5, 0.01, true}, {0.49, 1, false}, {1, 1, true}};
  // Both conditions must hold. A switch at 1 with a level of 0 is not heard, nor is a switch at
  // 0.49 with a full level, while a switch at 0.5 with a level of just 0.01 is.
  for (const auto& c : cases) {
    HandValues v(mosvar.e);
    v.set("mix_osc2_on", c.on).set("mix_osc2", c.level);
    EXPECT_EQ(mix_osc_audible(mix_osc_keys(t, 2), v.data()), c.heard) << c.on << " " << c.level;
  }
}

TEST(FennokPartReaders, EachKeysLaw) {
  KeyboardRig r("fennok");
  const ControlTable& t = r.e.instance.controls;
  HandValues v(r.e);
  // The halves tell the rounding apart: 2.5 must give 3 and −2.5 must give −3, where rounding
  // halves to even would give 2 and −2. The shape of −4 and the later attack of −1, time of 5 and
  // key follow of 3 lie beyond the ends at which their laws hold them: −1, 0, 1 and 1.
  v.set("osc1_semitone", 2.5).set("osc2_semitone", -2.5).set("osc2_wave", 63.5).set("osc1_shape", -4);
  v.set("filter_mode_2", 2.5).set("filter_key_2", 3).set("env1_attack", -1).set("env2_time", 5);
  const FennokOscillator o1 = fennok_read_oscillator(fennok_oscillator_keys(t, 1), v.data());
  const FennokOscillator o2 = fennok_read_oscillator(fennok_oscillator_keys(t, 2), v.data());
  EXPECT_EQ(o1.semitone, 3.0);
  EXPECT_EQ(o2.semitone, -3.0);
  EXPECT_EQ(o2.wave, 64u);
  EXPECT_EQ(o1.shape, -1.0);
  // The cutoff is handed in by the caller and must pass through as it is, even when negative; mode
  // and key follow come from the controls of filter 2.
  const FennokFilter f2 = fennok_read_filter(fennok_filter_keys(t, 2), v.data(), -0.25);
  EXPECT_EQ(f2.cutoff, -0.25);
  EXPECT_EQ(f2.mode, 3u);
  EXPECT_EQ(f2.key_follow, 1.0);
  EXPECT_EQ(fennok_read_envelope(fennok_envelope_keys(t, 1), v.data()).attack, 0.0);
  EXPECT_EQ(fennok_read_envelope(fennok_envelope_keys(t, 2), v.data()).sustain_time, 1.0);
  // A key the design lacks reads 0 before its law: a missing wave is wave 1.
  KeyboardRig durvel("durvel");
  EXPECT_EQ(fennok_read_oscillator(fennok_oscillator_keys(durvel.e.instance.controls, 1), durvel.values()).wave, 1u);
}

TEST(NalviKestroBelvoPartReaders, EachKeysLaw) {
  KeyboardRig nalvi("nalvi");
  HandValues n(nalvi.e);
  // Octave and wave round halves up, 1.5 to 2 and 0.5 to 1. A breakpoint of 0 must stay 0 and a
  // slope of 1.3 must not be held to 1, so these two guard against a limit being added by habit.
  n.set("dco2_octave", 1.5).set("dco1_wave", 0.5).set("deg3_break", 0).set("deg3_decay", 0.7).set("deg3_slope", 1.3);
  const ControlTable& nt = nalvi.e.instance.controls;
  EXPECT_EQ(nalvi_read_dco(nalvi_dco_keys(nt, 2), n.data()).octave, 2u);
  EXPECT_EQ(nalvi_read_dco(nalvi_dco_keys(nt, 1), n.data()).wave, 1u);
  const NalviDeg deg3 = nalvi_read_deg(nalvi_deg_keys(nt, 3), n.data());
  EXPECT_EQ(deg3.breakpoint, 0.0);
  EXPECT_EQ(deg3.decay, 0.7);
  EXPECT_EQ(deg3.slope, 1.3);
  KeyboardRig durvel("durvel");  // a missing octave reads octave 0
  EXPECT_EQ(nalvi_read_dco(nalvi_dco_keys(durvel.e.instance.controls, 1), durvel.values()).octave, 0u);

  KeyboardRig kestro("kestro");
  HandValues k(kestro.e);
  // Wave 30.5 rounds to 31 and coarse 0.5 to 1, while the level of 2 and the sustain of 3 are both
  // held to 1.
  k.set("osc_c_wave", 30.5).set("osc_c_coarse", 0.5).set("osc_c_level", 2).set("feg_s", 3);
  const KestroOscillator c = kestro_read_oscillator(kestro_oscillator_keys(kestro.e.instance.controls, "c"), k.data());
  EXPECT_EQ(c.wave, 31u);
  EXPECT_EQ(c.coarse, 1.0);
  EXPECT_EQ(c.level, 1.0);
  EXPECT_EQ(read_prefixed_adsr(prefixed_adsr_keys(kestro.e.instance.controls, "feg"), k.data()).sustain, 1.0);

  KeyboardRig belvo("belvo");
  HandValues b(belvo.e);
  // The two LFOs lie on either side of the sync switch, 0.49 and 0.5, so mixing up their numbers
  // would fail both checks. Wave 3.5 rounds to 4, and oscillator wave 9 is held to 6.
  b.set("lfo2_sync", 0.49).set("lfo2_wave", 3.5).set("lfo1_sync", 0.5).set("osc1_wave", 9).set("aeg_d", 0.8);
  const ControlTable& bt = belvo.e.instance.controls;
  EXPECT_FALSE(belvo_read_lfo(belvo_lfo_keys(bt, 2), b.data()).sync);
  EXPECT_EQ(belvo_read_lfo(belvo_lfo_keys(bt, 2), b.data()).wave, 4u);
  EXPECT_TRUE(belvo_read_lfo(belvo_lfo_keys(bt, 1), b.data()).sync);
  EXPECT_EQ(belvo_read_oscillator(belvo_oscillator_keys(bt, 1), b.data()).wave, 6u);
  const AdsrKeys aeg = prefixed_adsr_keys(bt, "aeg");
  EXPECT_DOUBLE_EQ(belvo_read_envelope(aeg, b.data(), 0.5).decay, 0.4);  // an aged design's decay scale
  EXPECT_DOUBLE_EQ(belvo_read_envelope(aeg, b.data(), 1.0).decay, 0.8);
}

}  // namespace
}  // namespace vesk::engine
