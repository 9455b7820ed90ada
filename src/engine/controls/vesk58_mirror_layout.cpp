/*
 * Builds the order of the control table as a list of sections: ten markers for runs of own rows,
 * and four runs of mirror slots between them. vesk58_layout passes one Builder through the add_
 * helpers, and the order of those calls is the table order, so moving a call, a loop or a key in a
 * list changes row numbers. Each key is put together from a prefix, often a number, and a name. It
 * must equal a Helvix key with its dots turned to underscores, because mirror_row looks it up by
 * that text.
 */
#include "engine/controls/vesk58_mirror_layout.h"

#include <initializer_list>
#include <string_view>

namespace vesk::engine {
namespace {

using F = Vesk58Feature;
using Names = std::initializer_list<std::string_view>;

// A source contributes 38 keys: these 20, then 6, 2, 4 and 6 from the four lists below. Three
// sources make 114 keys per part.
constexpr std::string_view kSourceKeys[] = {"engine", "lvl", "pan", "oct", "semi", "fine", "route", "bal", "uni", "unimode",
                               "detune", "spread", "width", "chord", "sh1type", "sh2type", "sh1amt", "sh2amt",
                               "sh1src", "sh2src"};
constexpr std::string_view kAnalogueKeys[] = {"model", "wave", "pw", "sublvl", "subshape", "mdetune"};
constexpr std::string_view kWavetableKeys[] = {"pos", "interp"};
constexpr std::string_view kHarmonicKeys[] = {"limit", "tilt", "morph", "parity"};
constexpr std::string_view kModalKeys[] = {"type", "modes", "decay", "exc", "bright", "damp"};
// These 30 keys take no number, so sub_on becomes a_sub_on and b_sub_on. With the 114 source keys
// they make 144 slots per part.
constexpr std::string_view kCoreKeys[] = {"sub_on", "sub_wave", "sub_oct", "sub_lvl", "sub_route", "noi_on", "noi_type",
                             "noi_lvl", "noi_route", "drv_amt", "hp_cut", "fb_amt", "fb_tone", "ana_amt",
                             "ana_drift", "ana_onset", "flt_blend", "f2_on", "f2_type", "f2_cut", "f2_res",
                             "f2_drive", "f2_var", "f2_key", "f2_fm", "f2_pan", "f2_lvl", "f1_drive", "f1_var",
                             "f1_fm"};
constexpr std::string_view kSampleKeys[] = {"mode", "start", "end", "loop", "pos", "scan", "gsize", "gdens", "glimit", "gwin",
                               "gspray", "freeze", "mask", "smorph"};
// The order here is the order of the unit rows. The letters before the digit pick the branch in
// add_unit, so a new kind of unit needs a branch there; without one its name adds no rows.
constexpr std::string_view kUnits[] = {"eq1", "eq2", "comp1", "comp2", "mb1", "lim1", "sat1", "sat2", "verb1", "verb2",
                          "delay1", "delay2", "dist1", "dist2", "lofi1", "chor1", "ens1", "phas1", "flng1",
                          "shift1", "filt1", "filt2", "conv1", "util1", "util2"};

// The views may point at temporaries such as std::to_string(n), which live until the calling
// expression ends. The result owns its text and can outlive them.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

class Builder {
 public:
  void add(std::string key, F gate, std::uint8_t phase) { current().mirrors.push_back({std::move(key), gate, phase}); }
  void own(Vesk58Block block) { sections_.push_back({block, {}}); }
  // Moves the list out, so the builder is spent after this call.
  std::vector<Vesk58Section> take() { return std::move(sections_); }

 private:
  // Continues the last section if it is a mirror run and otherwise opens a new one, which is how
  // an own block splits the mirror rows. Use the returned reference at once: a later push to
  // sections_ can move the sections.
  Vesk58Section& current() {
    if (sections_.empty() || sections_.back().block != Vesk58Block::Mirror) sections_.push_back({Vesk58Block::Mirror, {}});
    return sections_.back();
  }
  std::vector<Vesk58Section> sections_;
};

// All five key groups of one source come before the next source: a_s1_engine and the rest of
// a_s1_, then a_an1_, a_wt1_, a_hm1_ and a_md1_, and only then a_s2_engine.
void add_part_sources_and_core(Builder& b, std::string_view p) {
  for (int n = 1; n <= 3; ++n) {
    const std::string N = std::to_string(n);
    for (auto k : kSourceKeys) b.add(cat({p, "_s", N, "_", k}), F::Sources, 1);
    for (auto k : kAnalogueKeys) b.add(cat({p, "_an", N, "_", k}), F::Sources, 1);
    for (auto k : kWavetableKeys) b.add(cat({p, "_wt", N, "_", k}), F::Sources, 1);
    for (auto k : kHarmonicKeys) b.add(cat({p, "_hm", N, "_", k}), F::Sources, 1);
    for (auto k : kModalKeys) b.add(cat({p, "_md", N, "_", k}), F::Sources, 1);
  }
  for (auto k : kCoreKeys) b.add(cat({p, "_", k}), F::Core, 1);
}

// The number varies slowest: env with a count of 4 gives env_1_a to env_1_curve, then env_2_a.
void add_numbered(Builder& b, std::string_view stem, int count, Names keys, F gate, std::uint8_t phase) {
  for (int n = 1; n <= count; ++n)
    for (auto k : keys) b.add(cat({stem, "_", std::to_string(n), "_", k}), gate, phase);
}

// Adds 235 slots: 20 envelope, 80 LFO, 20 random, 16 combiner, 64 route amounts, 8 macros, 21
// single keys and 6 amplifier keys for the two parts.
void add_modulation(Builder& b) {
  add_numbered(b, "env", 4, {"a", "d", "s", "r", "curve"}, F::Modulation, 2);
  add_numbered(b, "lfo", 8, {"rate", "sync", "div", "shape", "mode", "poly", "trig", "phase", "fade", "smooth"},
               F::Modulation, 2);
  add_numbered(b, "rnd", 4, {"type", "rate", "steps", "chance", "smooth"}, F::Modulation, 2);
  add_numbered(b, "cmb", 4, {"op", "amt", "srca", "srcb"}, F::Modulation, 2);
  add_numbered(b, "mod", 64, {"amount"}, F::Modulation, 2);
  for (int n = 1; n <= 8; ++n) b.add("mac_m" + std::to_string(n), F::Modulation, 2);
  for (auto k : {"qc_tone", "qc_length", "qc_motion", "qc_space", "xy_x", "xy_y"}) b.add(k, F::Modulation, 2);
  b.add("xy_mode", F::Sound, 2);
  for (auto k : {"vox_mode", "vox_count", "vox_steal", "vox_prio", "vox_glide", "vox_gcurve", "vox_gmode",
                 "vox_bend", "vox_mpe", "vox_mpebend", "tun_a4", "key_root", "key_scale", "key_snap"}) {
    // The list holds character pointers, and == on those would compare addresses; the view
    // compares the text.
    const std::string_view key = k;
    b.add(std::string(key), key == "vox_mode" || key == "vox_glide" ? F::VoiceModes : F::Modulation, 2);
  }
  for (auto p : {"a", "b"})
    for (auto k : {"_amp_mode", "_amp_vel", "_aenv_curve"}) b.add(cat({p, k}), F::Core, 2);
}

// Unit keys in the order each unit lays out its parameters.
void add_unit(Builder& b, std::string_view u) {
  auto add = [&](std::string_view k) { b.add(cat({u, "_", k}), F::Racks, 3); };
  // The number follows the stem directly, unlike in add_numbered: eq1 yields eq1_band1_type, not
  // eq1_band_1_type.
  auto each = [&](std::string_view stem, int count, Names keys) {
    for (int n = 1; n <= count; ++n)
      for (auto k : keys) add(cat({stem, std::to_string(n), "_", k}));
  };
  // Drops the unit number, so "comp2" becomes "comp".
  const std::string_view kind = u.substr(0, u.find_first_of("0123456789"));
  if (kind == "eq") {
    for (auto k : {"on", "channel", "out_gain", "mix"}) add(k);
    // Eight bands of ten keys and the four keys above make 84 rows per equaliser.
    each("band", 8, {"type", "chan", "on", "freq", "gain", "q", "dyn", "threshold", "attack", "release"});
  } else if (kind == "comp") {
    for (auto k : {"on", "style", "topology", "detect", "threshold", "ratio", "knee", "attack", "release", "makeup",
                   "mix"})
      add(k);
  } else if (kind == "mb") {
    add("on");
    each("xover", 3, {"freq"});
    each("band", 4, {"threshold", "ratio", "knee", "attack", "release", "makeup"});
    add("mix");
  } else if (kind == "lim") {
    for (auto k : {"on", "style", "target", "link", "gain", "ceiling", "release", "hold"}) add(k);
  } else if (kind == "sat") {
    for (auto k : {"on", "mode", "drive", "tone", "mix", "output", "band", "band_freq"}) add(k);
    // These keys carry a band number, as in sat1_band1_drive, and so do not clash with the plain
    // sat1_band and sat1_band_freq above.
    each("band", 3, {"drive", "mix", "output"});
    for (auto k : {"tape_speed", "tape_bias", "tape_hiss", "tape_wow", "tube_bias"}) add(k);
  } else if (kind == "verb") {
    for (auto k : {"on", "mode", "size", "decay", "predelay", "damp", "width", "mix", "duck", "freeze"}) add(k);
    each("rate", 6, {"freq", "gain"});
  } else if (kind == "delay") {
    for (auto k : {"on", "routing", "glide", "time", "sync", "fb", "mix", "spread"}) add(k);
    each("tap", 6, {"ratio", "level"});
    for (auto k : {"drive_amount", "tone_lp", "tone_hp", "mod_depth", "mod_rate", "duck", "freeze"}) add(k);
  } else if (kind == "dist") {
    for (auto k : {"on", "mode", "drive", "tone", "mix"}) add(k);
  } else if (kind == "lofi") {
    for (auto k : {"on", "bits", "rate", "noise", "mix"}) add(k);
  } else if (kind == "chor") {
    for (auto k : {"on", "voices", "rate", "depth", "mix"}) add(k);
  } else if (kind == "ens") {
    for (auto k : {"on", "voices", "detune", "width", "mix"}) add(k);
  } else if (kind == "phas") {
    for (auto k : {"on", "poles", "rate", "depth", "fb", "mix"}) add(k);
  } else if (kind == "flng") {
    for (auto k : {"on", "rate", "depth", "fb", "mix"}) add(k);
  } else if (kind == "shift") {
    for (auto k : {"on", "freq", "fb", "mix"}) add(k);
  } else if (kind == "filt") {
    for (auto k : {"on", "type", "cut", "res", "drive", "mix"}) add(k);
  } else if (kind == "conv") {
    for (auto k : {"on", "pre", "len", "tone", "mix"}) add(k);
  } else if (kind == "util") {
    for (auto k : {"on", "gain", "width", "pan", "mono"}) add(k);
  }
}

void add_racks(Builder& b) {
  for (auto r : {"fxa", "fxb", "fxx", "fxm"}) {
    const std::string rack = r;
    b.add(rack + "_on", F::Racks, 3);
    // Only fxx has this extra row, between its switch and its slots, so the four racks add 17 rows
    // and not 16.
    if (rack == "fxx") b.add("fxx_ret", F::Racks, 3);
    for (int n = 1; n <= 3; ++n) b.add(rack + "_slot" + std::to_string(n), F::Racks, 3);
  }
  for (auto u : kUnits) add_unit(b, u);
}

void add_patterns(Builder& b) {
  struct Key { std::string_view name; F gate; };
  // Each key carries its own gate because these ten neighbouring rows belong to four features:
  // Racks, Arp, ArpTiming and Sound.
  constexpr Key kPattern[] = {{"lay_send", F::Racks}, {"pat_on", F::Arp},         {"pat_rate", F::Arp},
                              {"pat_order", F::Arp},  {"pat_oct", F::Arp},        {"pat_swing", F::ArpTiming},
                              {"pat_strum", F::ArpTiming}, {"pat_latch", F::Arp}, {"pat_mode", F::Sound},
                              {"pat_slot", F::Sound}};
  for (auto p : {"a", "b"})
    for (const Key& k : kPattern) b.add(cat({p, "_", k.name}), k.gate, 3);
}

// Adds 84 slots. They have phase 2 but sit after the phase 3 racks and patterns, so a row's phase
// does not tell its place.
void add_samples(Builder& b) {
  for (auto p : {"a", "b"})
    for (int n = 1; n <= 3; ++n)
      for (auto k : kSampleKeys) b.add(cat({p, "_smp", std::to_string(n), "_", k}), F::Sources, 2);
}

}  // namespace

// The own calls cut the mirror slots into four runs: 289 (out_quality and 144 for each part), 235
// for modulation, 473 for racks and patterns, and 84 for samples, 1,081 in all.
std::vector<Vesk58Section> vesk58_layout() {
  Builder b;
  b.own(Vesk58Block::PartAOwn);
  b.own(Vesk58Block::PartBOwn);
  b.own(Vesk58Block::Globals);
  b.add("out_quality", F::Quality, 1);
  add_part_sources_and_core(b, "a");
  add_part_sources_and_core(b, "b");
  b.own(Vesk58Block::Pages);
  add_modulation(b);
  b.own(Vesk58Block::Routes);
  b.own(Vesk58Block::ModViews);
  b.own(Vesk58Block::FxViews);
  b.own(Vesk58Block::SoundViews);
  add_racks(b);
  add_patterns(b);
  b.own(Vesk58Block::RouteCurves);
  add_samples(b);
  b.own(Vesk58Block::VoicesActive);
  return b.take();
}

}  // namespace vesk::engine
