#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "seeded_rng.h"
#include "engine/voices/vesk58/rack_setup.h"
#include "engine/voices/vesk58/voice_start.h"
#include "vesk58_fixture.h"

// Random note sequences against a small model of the voice allocation: which voices exist, on which
// part and key, with which note id, gate, envelope stages and carried envelope values, which voice a
// steal takes, what Mono and Legato return to when a key comes up, and that everything goes quiet.
namespace vesk::test {
namespace {
namespace alloc_probe {
using namespace engine::vesk58;

using Rng = vesk::test::SeededRng;

struct MVoice {
  int part = 0;
  double note = 0;
  std::uint64_t id = 0;
  bool gate = false;
  std::uint8_t fstage = kIdle, astage = kIdle;
  double fval = 0, aval = 0, peak = 0, velocity = 0;
  double pitch = 0;      // where the voice's glide stands
  bool has_mod = false;  // it carries a modulation record (and so a glide)
};

bool live(const MVoice& v) {
  if (v.gate) return true;
  if (v.astage == kIdle) return false;
  return !(v.astage == kRelease && v.aval < 0.0001);
}

// The allocation as the voice model describes it, over the settings the probe has set.
struct Model {
  // Panel settings.
  int kb_mode = 0;
  double split = 60;
  int vox_mode = 0, vox_count = 16, vox_steal = 0, vox_prio = 0;
  double glide = 0;           // glide time in seconds
  bool glide_legato = false;  // glide only between overlapping keys
  // State.
  std::vector<MVoice> voices;
  std::vector<double> held;
  std::uint64_t counter = 0;
  bool matrix = false;
  int state_mode = 0;
  double state_split = 60;
  // The key each part last started or moved to (none yet: negative).
  double last_note[2] = {-1, -1};
  // The key each part last started or moved to (none yet: negative).

  // Nothing but the allocation settings moves the voice off its light path here.
  bool in_use() const { return vox_mode != 0 || vox_count < 16 || glide > 0; }
  bool glides(bool legato) const { return glide > 0 && (legato || !glide_legato); }

  int routes(int mode, double note, double sp, int out[2]) const {
    if (mode == 1) {
      out[0] = 0;
      out[1] = 1;
      return 2;
    }
    out[0] = (mode != 0 && note < sp) ? 1 : 0;
    return 1;
  }
  bool routes_to(double note, int part) const {
    int ps[2];
    const int n = routes(state_mode, note, state_split, ps);
    for (int i = 0; i < n; ++i)
      if (ps[i] == part) return true;
    return false;
  }
  std::size_t live_count() const {
    return static_cast<std::size_t>(std::count_if(voices.begin(), voices.end(), live));
  }
  // A voice no longer live that the block's end has not removed yet: taken before any steal.
  int spent() const {
    for (std::size_t i = 0; i < voices.size(); ++i)
      if (!live(voices[i])) return static_cast<int>(i);
    return -1;
  }
  // The steal rule over the candidates, in list order; voices started from note id `from` on (by
  // the note-on stealing) are none.
  int steal(int rule, bool released_only, std::uint64_t from = ~std::uint64_t{0}) const {
    int best = -1;
    for (std::size_t i = 0; i < voices.size(); ++i) {
      const MVoice& v = voices[i];
      if ((released_only && v.gate) || v.id >= from) continue;
      if (best < 0) {
        best = static_cast<int>(i);
        continue;
      }
      const MVoice& b = voices[static_cast<std::size_t>(best)];
      bool take;
      if (rule == 1) take = v.peak < b.peak;
      else if (rule == 2) take = v.note < b.note;
      else if (rule == 3) take = v.note >= b.note;
      else take = v.id < b.id;
      if (take) best = static_cast<int>(i);
    }
    return best;
  }
  void fresh(std::size_t slot, int part, double note, double velocity, double fval, double aval, bool mod,
             double pitch) {
    MVoice v;
    v.has_mod = mod;
    v.pitch = pitch;
    v.part = part;
    v.note = note;
    v.id = counter;
    v.gate = true;
    v.fstage = v.astage = kAttack;
    v.fval = fval;
    v.aval = aval;
    v.velocity = velocity;
    if (slot == voices.size()) voices.push_back(v);
    else voices[slot] = v;
  }
  int same_note_slot(int part, double note) const {
    for (std::size_t i = 0; i < voices.size(); ++i)
      if (voices[i].part == part && voices[i].note == note) return static_cast<int>(i);
    return -1;
  }

  void note_on(double note, double velocity) {
    std::erase(held, note);
    held.push_back(note);
    int ps[2];
    const int n = routes(kb_mode, note, split, ps);
    if (!in_use()) {
      state_mode = kb_mode;
      for (int i = 0; i < n; ++i) {
        const int p = ps[i];
        ++counter;
        const int same = same_note_slot(p, note);
        std::size_t slot = voices.size();
        double fv = 0, av = 0;
        if (same >= 0) {
          slot = static_cast<std::size_t>(same);
          fv = voices[slot].fval;
          av = voices[slot].aval;
        } else if (voices.size() >= 16) {
          int pick = spent();
          if (pick < 0) pick = steal(0, true);
          if (pick < 0) pick = steal(0, false);
          slot = static_cast<std::size_t>(pick);
        }
        fresh(slot, p, note, velocity, fv, av, false, note);
      }
      return;
    }
    if (!matrix)
      for (MVoice& v : voices) v.has_mod = true;  // the matrix comes in: every voice gets a record at rest
    matrix = true;
    state_mode = kb_mode;
    state_split = split;
    const std::uint64_t first_id = counter + 1;
    for (int i = 0; i < n; ++i) {
      const int p = ps[i];
      ++counter;
      bool alone = true;
      for (double h : held)
        if (routes_to(h, p) && h != note) alone = false;
      if (vox_mode != 0) {
        MVoice* taken = nullptr;
        for (std::size_t k = voices.size(); k-- > 0;)
          if (voices[k].part == p && live(voices[k])) {
            taken = &voices[k];
            break;
          }
        if (taken != nullptr) {
          const bool was = taken->gate;
          taken->note = note;
          taken->id = counter;
          taken->velocity = velocity;
          taken->gate = true;
          taken->pitch = taken->has_mod && glides(was && !alone) ? taken->pitch : note;
          if (!(vox_mode == 2 && was && !alone)) taken->fstage = taken->astage = kAttack;
          last_note[p] = note;
          continue;
        }
      }
      std::size_t slot = voices.size();
      double fv = 0, av = 0;
      if (!voices.empty()) {
        const int same = same_note_slot(p, note);
        if (same >= 0) {
          slot = static_cast<std::size_t>(same);
          fv = voices[slot].fval;
          av = voices[slot].aval;
        } else if (const bool room = live_count() < static_cast<std::size_t>(std::min(vox_count, 16));
                   !(room && voices.size() < 16)) {
          int pick = room ? spent() : -1;
          // Not the voice this note-on started on the other part, unless no other voice is there.
          if (pick < 0) pick = steal(vox_steal, true, first_id);
          if (pick < 0) pick = steal(vox_steal, false, first_id);
          if (pick < 0) pick = steal(vox_steal, false);
          slot = static_cast<std::size_t>(pick);
        }
      }
      const bool gl = last_note[p] >= 0 && glides(!alone);
      fresh(slot, p, note, velocity, fv, av, true, gl ? last_note[p] : note);
      last_note[p] = note;
    }
  }

  void release(MVoice& v) {
    v.gate = false;
    if (v.fstage != kIdle) v.fstage = kRelease;
    if (v.astage != kIdle) v.astage = kRelease;
  }

  void note_off(double note) {
    std::erase(held, note);
    if (matrix && vox_mode != 0) {
      for (int p = 0; p < 2; ++p) {
        MVoice* v = nullptr;
        for (MVoice& c : voices)
          if (c.part == p && c.gate && c.note == note) {
            v = &c;
            break;
          }
        if (v == nullptr) continue;
        std::vector<double> mine;
        for (double h : held)
          if (routes_to(h, p)) mine.push_back(h);
        if (mine.empty()) continue;
        double key = mine.back();
        if (vox_prio == 1) key = *std::min_element(mine.begin(), mine.end());
        if (vox_prio == 2) key = *std::max_element(mine.begin(), mine.end());
        v->note = key;
        v->pitch = v->has_mod && glides(true) ? v->pitch : key;
        v->id = ++counter;
        if (vox_mode == 1) v->fstage = v->astage = kAttack;
        last_note[p] = key;
      }
    }
    for (MVoice& v : voices)
      if (v.gate && v.note == note) release(v);
  }

  void reset() {
    for (MVoice& v : voices)
      if (v.gate) release(v);
    held.clear();
  }
};

std::string describe(const Model& m) {
  std::ostringstream o;
  for (const MVoice& v : m.voices)
    o << (v.part ? 'b' : 'a') << v.note << '#' << v.id << (v.gate ? "*" : "") << " s" << int(v.astage) << ' ';
  return o.str();
}

// The product's voice list against the model's, field by field.
void expect_same(const Vesk58State& s, const Model& m, const std::string& where) {
  ASSERT_EQ(s.voice_count, m.voices.size()) << where << " model: " << describe(m);
  ASSERT_LE(s.voice_count, kMaxVoices) << where;
  for (std::size_t i = 0; i < s.voice_count; ++i) {
    const Vesk58Voice& v = s.voices[i];
    const MVoice& e = m.voices[i];
    const std::string at = where + " voice " + std::to_string(i) + " model: " + describe(m);
    ASSERT_EQ(static_cast<int>(v.part), e.part) << at;
    ASSERT_EQ(v.note, e.note) << at;
    ASSERT_EQ(v.note_id, e.id) << at;
    ASSERT_EQ(v.osc.gate != 0, e.gate) << at;
    ASSERT_EQ(v.osc.aenv_stage, e.astage) << at;
    ASSERT_EQ(v.osc.fenv_stage, e.fstage) << at;
    ASSERT_EQ(v.osc.aenv_value, e.aval) << at;
    ASSERT_EQ(v.osc.fenv_value, e.fval) << at;
    ASSERT_EQ(v.peak, e.peak) << at;
    ASSERT_EQ(v.osc.velocity, e.velocity) << at;
    ASSERT_EQ(v.has_mod, e.has_mod) << at;
    ASSERT_EQ(v.osc.pitch, e.pitch) << at;
  }
  ASSERT_EQ(s.held_count, m.held.size()) << where;
  for (std::size_t i = 0; i < s.held_count; ++i) ASSERT_EQ(s.held_notes[i], m.held[i]) << where;
  ASSERT_EQ(s.note_counter, m.counter) << where;
  ASSERT_EQ(s.has_mod_matrix, m.matrix) << where;
  // The matrix counts the voices started and not yet released, each once however often restarted (a
  // voice started on the light path has no record until the next full block gives it one).
  if (s.has_mod_matrix) {
    std::int32_t held = 0;
    for (const MVoice& v : m.voices) held += (v.gate && v.has_mod) ? 1 : 0;
    ASSERT_EQ(s.mod_matrix->mod->held_voices, held) << where;
  }
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(s.has_last_note[p], m.last_note[p] >= 0) << where << " part " << p;
    if (s.has_last_note[p]) {
      ASSERT_EQ(s.last_note[p], m.last_note[p]) << where << " part " << p;
    }
  }
}

// After a render: the voices that stay are the model's in order, each still live; only released
// voices may have gone, and every voice that was no longer live has gone. The model then takes the
// envelope values and peaks the render produced.
void after_render(const Vesk58State& s, Model& m, const std::string& where) {
  std::vector<MVoice> kept;
  std::size_t j = 0;
  for (const MVoice& e : m.voices) {
    if (j < s.voice_count && s.voices[j].note_id == e.id && static_cast<int>(s.voices[j].part) == e.part) {
      ASSERT_TRUE(live(e)) << where << " a finished voice stayed: " << e.note << " model: " << describe(m);
      MVoice k = e;
      const Vesk58Voice& v = s.voices[j];
      k.astage = v.osc.aenv_stage;
      k.fstage = v.osc.fenv_stage;
      k.aval = v.osc.aenv_value;
      k.fval = v.osc.fenv_value;
      k.peak = v.peak;
      k.pitch = v.osc.pitch;   // the glide moves on in the block
      k.has_mod = m.in_use();  // a full block gives every voice a record, a light one takes them
      ASSERT_TRUE(live(k)) << where << " voice " << j << " is not live after the block";
      kept.push_back(k);
      ++j;
    } else {
      ASSERT_FALSE(e.gate) << where << " a held voice went: " << e.note << " model: " << describe(m);
    }
  }
  ASSERT_EQ(j, s.voice_count) << where << " voices the model does not have; model: " << describe(m);
  m.voices = std::move(kept);
  m.matrix = m.in_use();
}

// With every part on its Helvix side, each voice left after a block has a side in its own slot that
// plays it, and a voice whose key is up has let its side go.
void sides_follow_their_voices(const Vesk58State& s, const std::string& where) {
  ASSERT_TRUE(s.helvix) << where;
  for (std::size_t i = 0; i < s.voice_count; ++i) {
    ASSERT_LT(i, s.helvix->voices.size()) << where;
    ASSERT_TRUE(s.helvix->voices[i]) << where << " voice " << i;
    const HelvixPart& hp = *s.helvix->voices[i];
    ASSERT_TRUE(helvix_side_plays(hp, s.voices[i])) << where << " voice " << i;
    if (!s.voices[i].osc.gate) {
      ASSERT_TRUE(s.voices[i].helvix_released) << where << " voice " << i;
    }
  }
}

void set_all(Vesk58Rig& rig, const Model& m) {
  rig.set("mode", m.kb_mode);
  rig.set("split", m.split);
  rig.set("vox_mode", m.vox_mode);
  rig.set("vox_count", m.vox_count);
  rig.set("vox_steal", m.vox_steal);
  rig.set("vox_prio", m.vox_prio);
  rig.set("vox_glide", m.glide);
  rig.set("vox_gmode", m.glide_legato ? 1 : 0);
}

double peak_of(const std::vector<float>& l, const std::vector<float>& r, std::size_t from) {
  double p = 0;
  for (std::size_t i = from; i < l.size(); ++i) p = std::max({p, std::fabs(double(l[i])), std::fabs(double(r[i]))});
  return p;
}

void run_seed(std::uint64_t seed, int steps, bool helvix) {
  Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
  Vesk58Rig rig(48000.0, 512, Build::Full);
  Model m;
  m.kb_mode = rng.below(3);
  m.vox_count = 4;
  set_all(rig, m);
  // Short amp envelopes, so that released voices finish within a few blocks of the probe; a longer
  // release on odd seeds keeps them near their end for longer.
  for (const char* k : {"a_aenv_a", "b_aenv_a"}) rig.set(k, 0.002);
  for (const char* k : {"a_aenv_r", "b_aenv_r"}) rig.set(k, seed % 2 ? 0.3 : 0.03);
  // The parts' Helvix side: each voice gets its own, which has to move with it in the list.
  if (helvix)
    for (const char* k : {"a_sub_on", "b_sub_on"}) rig.set(k, 1);
  const int counts[] = {1, 2, 3, 4, 5, 8, 16, 32};
  const double velocities[] = {1.0, 0.7, 0.3, 0.05};
  std::vector<float> l, r;
  for (int step = 0; step < steps; ++step) {
    const int op = rng.below(100);
    const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    std::string what;
    if (op < 38) {
      const double note = 56 + rng.below(12);
      const double vel = velocities[rng.below(4)];
      what = "on " + std::to_string(note);
      rig.note_on(note, vel);
      m.note_on(note, vel);
    } else if (op < 66) {
      double note = 56 + rng.below(12);
      if (!m.held.empty() && rng.below(4) != 0) note = m.held[static_cast<std::size_t>(rng.below(int(m.held.size())))];
      what = "off " + std::to_string(note);
      rig.note_off(note);
      m.note_off(note);
    } else if (op < 84) {
      // Now and then an empty block: it still ends with the output stage.
      const std::size_t frames =
          rng.below(20) == 0 ? 0 : 16 + static_cast<std::size_t>(rng.below(rng.below(2) ? 200 : 1500));
      what = "render " + std::to_string(frames);
      rig.render(frames, l, r);
      after_render(rig.state(), m, at + " " + what);
      if (helvix && frames > 0) sides_follow_their_voices(rig.state(), at);  // sides start in a sub-block
    } else if (op < 97) {
      switch (rng.below(8)) {
        case 0: m.vox_mode = std::max(0, rng.below(5) - 2); break;  // Poly more often than not
        case 1: m.vox_count = counts[rng.below(8)]; break;
        case 2: m.vox_steal = rng.below(4); break;
        case 3: m.vox_prio = rng.below(3); break;
        case 4: m.kb_mode = rng.below(3); break;
        case 5: m.glide = rng.below(3) == 0 ? 0.05 : 0.0; break;
        case 6: m.glide_legato = rng.below(2) == 0; break;
        default: m.split = rng.below(2) ? 60 : 63; break;
      }
      what = "settings";
      set_all(rig, m);
    } else {
      what = "reset";
      vesk58_reset(rig.state());
      m.reset();
    }
    expect_same(rig.state(), m, at + " " + what);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Everything released: the voices finish and the output goes quiet.
  const std::vector<double> keys = m.held;
  for (double k : keys) {
    rig.note_off(k);
    m.note_off(k);
  }
  expect_same(rig.state(), m, "final release");
  for (const MVoice& v : m.voices) ASSERT_FALSE(v.gate) << "seed " << seed << " a voice still held";
  for (int b = 0; b < 40 && rig.state().voice_count > 0; ++b) rig.render(1024, l, r);
  EXPECT_EQ(rig.state().voice_count, 0u) << "seed " << seed;
  const std::size_t from = l.size();
  rig.render(48000, l, r);
  EXPECT_LT(peak_of(l, r, from + 24000), 1e-4) << "seed " << seed << " sound after every voice finished";
}

}  // namespace alloc_probe

// Random key sequences with the settings and the patterns switched while keys are held, and blocks
// of random lengths between the events: whatever passed, each voice ends once every key is up and
// no pattern plays, and Mono and Legato fall back to the key the priority picks.
namespace note_ends {
using namespace engine::vesk58;

bool any_gated_on(const Vesk58State& s, int part, double note) {
  for (std::size_t i = 0; i < s.voice_count; ++i)
    if (static_cast<int>(s.voices[i].part) == part && s.voices[i].osc.gate && s.voices[i].note == note) return true;
  return false;
}

// A host transport moved at random from draws of its own, written into the voice's transport fields
// before each piece of at most 512 frames as the engine writes them: played and stopped, tempos at
// the pattern rates' extremes and between, jumps forth and back, a wrapping loop.
struct HostMoves {
  alloc_probe::Rng rng;
  bool on = false;
  bool playing = true, looping = false;
  double tempo = 120.0, position = 0.0, loop_start = 0.0, loop_end = 4.0;

  void move() {
    if (!on) return;
    static constexpr double kTempos[] = {20.0, 40.0, 120.0, 174.0, 300.0, 999.0};
    switch (rng.below(12)) {
      case 0: playing = !playing; break;
      case 1: tempo = kTempos[rng.below(6)]; break;
      case 2: position = std::max(position + (rng.below(257) - 128) / 16.0, -2.0); break;
      case 3:
        looping = !looping;
        loop_start = rng.below(8);
        loop_end = loop_start + 0.25 * (1 + rng.below(32));
        break;
      default: break;
    }
  }
  void render(Vesk58Rig& rig, std::size_t frames, std::vector<float>& l, std::vector<float>& r) {
    if (!on) {
      rig.render(frames, l, r);
      return;
    }
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min<std::size_t>(frames - done, 512);
      Vesk58State& s = rig.state();
      const bool usable = playing && position >= 0.0;
      s.tempo_bpm = tempo;
      s.beat_position = usable ? position : std::nan("");
      s.transport_playing = usable ? 1 : 0;
      rig.render(n, l, r);
      if (playing) position += static_cast<double>(n) * tempo / 60.0 / rig.rate();
      if (looping && position >= loop_end) position = loop_start + std::fmod(position - loop_end, loop_end - loop_start);
      done += n;
    }
  }
};

// `host`: under a host transport moved at random, which at the end stops (`stop_at_end`) or plays on.
void run_seed(std::uint64_t seed, int steps, Build build, bool host = false, bool stop_at_end = true) {
  alloc_probe::Rng rng{seed * 0x9E3779B97F4A7C15ull + 7};
  HostMoves clock{alloc_probe::Rng{seed * 31 + 3}};
  clock.on = host;
  Vesk58Rig rig(48000.0, 512, build);
  const double release = 0.02 + 0.1 * rng.below(3);
  for (const char* k : {"a_aenv_a", "b_aenv_a", "a_fenv_a", "b_fenv_a"}) rig.set(k, 0.002);
  for (const char* k : {"a_aenv_r", "b_aenv_r", "a_fenv_r", "b_fenv_r"}) rig.set(k, release);
  if (rng.below(2)) rig.set("vox_glide", 0.05);
  if (rng.below(3) == 0) rig.set("a_pat_rate", 1 + rng.below(10));
  if (rng.below(3) == 0) rig.set("a_pat_order", rng.below(9));
  if (rng.below(3) == 0) rig.set("a_pat_strum", 0.05);
  // What a key sounds on each part under Mono and Legato (negative: not known since a switch).
  double sounding[2] = {-1, -1};
  std::vector<float> l, r;
  auto pattern_on = [&](int p) { return rig.panel().part(p, PartKey::pat_on, rig.values()) >= 0.5; };
  auto switch_patterns_off = [&] {
    rig.set("a_pat_on", 0);
    rig.set("b_pat_on", 0);
  };
  for (int step = 0; step < steps; ++step) {
    const int op = rng.below(100);
    const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const VoiceAllocSettings alloc = read_voice_alloc_settings(rig.panel(), rig.values());
    if (op < 30) {
      const double note = 52 + rng.below(20);
      rig.note_on(note, 0.1 + 0.1 * rng.below(10));
      for (int p = 0; p < 2; ++p)
        if (note_routes_to_part(rig.state(), note, p) && !pattern_on(p)) sounding[p] = note;
    } else if (op < 55) {
      // Now and then a key that is not down (the range runs past the keys pressed).
      double note = 52 + rng.below(24);
      const Vesk58State& s = rig.state();
      if (s.held_count > 0 && rng.below(4)) note = s.held_notes[static_cast<std::size_t>(rng.below(int(s.held_count)))];
      rig.note_off(note);
      if (alloc.vox_mode == 0 || !s.has_mod_matrix) continue;
      for (int p = 0; p < 2; ++p) {
        if (pattern_on(p) || sounding[p] != note) continue;
        std::vector<double> mine;
        for (std::size_t h = 0; h < s.held_count; ++h)
          if (note_routes_to_part(s, s.held_notes[h], p)) mine.push_back(s.held_notes[h]);
        sounding[p] = -1;
        if (mine.empty()) continue;
        double key = mine.back();
        if (alloc.vox_prio == 1) key = *std::min_element(mine.begin(), mine.end());
        if (alloc.vox_prio == 2) key = *std::max_element(mine.begin(), mine.end());
        sounding[p] = key;
        ASSERT_TRUE(any_gated_on(s, p, key)) << at << " part " << p << " falls back to " << key;
      }
    } else if (op < 80) {
      const std::size_t frames = 1 + static_cast<std::size_t>(rng.below(rng.below(2) ? 64 : 1200));
      const std::size_t from = l.size();
      clock.move();
      clock.render(rig, frames, l, r);
      for (std::size_t i = from; i < l.size(); ++i)
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << at << " frame " << i - from;
    } else if (op < 98) {
      static constexpr const char* kKeys[] = {"vox_mode", "vox_count", "vox_prio", "mode", "a_pat_on", "b_pat_on",
                                              "a_pat_oct"};
      const int k = rng.below(7);
      const double v = k == 0 ? rng.below(3) : k == 1 ? 1 + rng.below(20) : k == 2 ? rng.below(3)
                     : k == 3 ? rng.below(3) : k == 6 ? 1 + rng.below(3) : rng.below(2);
      rig.set(kKeys[k], v);
      sounding[0] = sounding[1] = -1;
    } else {
      vesk58_reset(rig.state());  // all notes off
    }
    ASSERT_LE(rig.state().voice_count, kMaxVoices) << at;
  }
  // Every key up one by one between blocks; the patterns go off before, after or not at all.
  const int patterns = rng.below(3);
  if (patterns == 0) switch_patterns_off();
  if (stop_at_end) clock.playing = false;
  while (rig.state().held_count > 0) {
    rig.note_off(rig.state().held_notes[static_cast<std::size_t>(rng.below(int(rig.state().held_count)))]);
    if (rng.below(2)) clock.render(rig, 1 + static_cast<std::size_t>(rng.below(900)), l, r);
  }
  if (patterns == 1) {
    clock.render(rig, 1 + static_cast<std::size_t>(rng.below(3000)), l, r);
    switch_patterns_off();
  }
  // The amp release falls by a tenth in its time: four of them reach the end, with a block to spare.
  const auto frames = static_cast<std::size_t>(48000.0 * (4.0 * release + 0.05));
  clock.render(rig, frames, l, r);
  EXPECT_EQ(rig.state().voice_count, 0u) << "seed " << seed << " patterns " << patterns << " host " << host
                                         << " stopped " << stop_at_end << " voices still sound " << release * 4
                                         << " s after the last key";
}

}  // namespace note_ends

TEST(Vesk58AllocationProbe, RandomNoteSequencesFollowTheAllocationModel) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    alloc_probe::run_seed(seed, 700, false);
    if (HasFatalFailure()) return;
  }
}

TEST(Vesk58AllocationProbe, RandomNoteSequencesWithTheHelvixSideFollowTheModel) {
  for (std::uint64_t seed = 11; seed <= 13; ++seed) {
    alloc_probe::run_seed(seed, 400, true);
    if (HasFatalFailure()) return;
  }
}

TEST(Vesk58NoteEnds, RandomKeysAndPatternSwitchesLeaveNoVoiceOnceEveryKeyIsUp) {
  const char* env = std::getenv("VESK58_NOTE_ENDS_SEEDS");
  const int seeds = env != nullptr ? std::max(1, std::atoi(env)) : 6;
  for (int s = 1; s <= seeds; ++s) {
    note_ends::run_seed(static_cast<std::uint64_t>(s), 250, Build::Product);
    note_ends::run_seed(static_cast<std::uint64_t>(1000 + s), 250, Build::Full);
    if (HasFailure()) return;
  }
}

// The same under a host transport moved at random, which the pattern players follow; at the end it
// stops or plays on, seed by seed in turn.
TEST(Vesk58NoteEnds, RandomKeysAndPatternSwitchesUnderARandomHostTransportLeaveNoVoice) {
  const char* env = std::getenv("VESK58_NOTE_ENDS_SEEDS");
  const int seeds = env != nullptr ? std::max(1, std::atoi(env)) : 8;
  for (int s = 1; s <= seeds; ++s) {
    note_ends::run_seed(static_cast<std::uint64_t>(2000 + s), 250, s % 4 == 3 ? Build::Full : Build::Product, true,
                        s % 2 == 1);
    if (HasFailure()) return;
  }
}

// A tuned key (between two note numbers) held from before its part's pattern came on ends when it
// goes up, though the player then holds a note off for the key's whole note: the player sounds and
// ends whole notes only, so it would never have ended the tuned key's voice.
TEST(Vesk58NoteEnds, ATunedKeyHeldFromBeforeThePatternEndsWhenItGoesUp) {
  Vesk58Rig rig(48000.0, 512, Build::Product);
  for (const char* k : {"a_aenv_r", "b_aenv_r"}) rig.set(k, 0.02);
  std::vector<float> l, r;
  rig.note_on(60.5);
  rig.render(256, l, r);
  rig.set("a_pat_on", 1);
  rig.set("b_pat_on", 1);
  rig.note_on(60.0);
  const engine::vesk58::Vesk58State& s = rig.state();
  auto player_holds_60 = [&] {
    return s.racks && s.mod_matrix &&
           helvix::pattern_note_off_pending(*s.racks->players[0], 60, s.mod_matrix->sample_counter);
  };
  for (int b = 0; b < 2000 && !player_holds_60(); ++b) rig.render(16, l, r);
  ASSERT_TRUE(player_holds_60());
  rig.note_off(60.5);
  rig.note_off(60.0);
  rig.render(24000, l, r);
  EXPECT_EQ(s.voice_count, 0u) << "the tuned key's voice still sounds with its key up";
}

}  // namespace
}  // namespace vesk::test
