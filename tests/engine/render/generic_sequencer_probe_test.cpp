// Seeded random probes of the engine's generic step sequencer against a model written from the
// text: the clock refresh, the chunking by step (prepared and not), the step player on the mono
// voice, and the status text. Random tempos, lengths, step lists, block lengths and changes between
// blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/commands/command_entry.h"
#include "engine/core/engine.h"
#include "engine/core/engine_clock.h"
#include "engine/render/block_render.h"
#include "engine/render/control_set.h"
#include "engine/render/note_entry.h"
#include "engine/render/sequencer_entry.h"
#include "engine/sequencer/generic_block.h"
#include "engine/sequencer/sequencer_clock.h"
#include "engine_fixtures.h"
#include "probe_rounds.h"

namespace vesk::engine {
namespace {

// The model.

struct ModelStep {
  // The value is kept as given, even outside 0 to 1; it is clamped only when the step is played.
  double note = 0.0, value = 0.0;
  bool accent = false, slide = false;
};

// The model's counterpart of PatternState. The steps, length and tempo are replaced at the start
// of each rendered block, while the rate stays the one the pattern was started at.
struct ModelPattern {
  std::vector<ModelStep> steps;
  std::uint64_t length = 1;
  double tempo = 0.0;
  // Moves only when a rendered sample reaches another step. A length change leaves it alone, so it
  // can lie at or past the new length until the next sample.
  std::uint64_t position = 0;
  // Checked against the engine's count but never used to find a boundary: render finds the steps
  // from the beat position.
  std::uint64_t samples_per_step = 0;
  double rate = 44100.0;
};

// One voice is enough, since every step plays on the mono voice. It appears with the first step
// played and from then on is only released, never removed.
struct ModelVoice {
  double note = 0.0, level = 0.0;
  bool held = false, accent = false, gliding = false;
};

// A step is a quarter of a beat: at 120 it lasts 60 / 120 × 0.25 = 0.125 s, which is also the
// answer for a zero, negative, NaN or infinite tempo. A subnormal tempo passes the test and gives
// infinite seconds, which the callers must handle.
double model_step_seconds(double tempo) { return (tempo > 0.0 && std::isfinite(tempo)) ? 60.0 / tempo * 0.25 : 0.125; }

std::uint64_t model_round(double x) {  // half away from zero; negatives and NaN 0; saturating
  // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
  if (!(x > 0.0)) return 0;
  const double r = std::round(x);
  // The bound is 2^64, the first double too large for the type: converting it, or infinity, would
  // be undefined behaviour. UINT64_MAX itself has no exact double.
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(r);
}

// Infinite seconds give 0 here, not the saturated count. A finite time whose product with the rate
// overflows does saturate. An ordinary case: 0.125 s at 48000 is 6000 samples.
std::uint64_t model_samples_per_step(double seconds, double rate) {
  if (!std::isfinite(seconds)) return 0;
  return model_round(seconds * rate);
}

// floor(L / 4 × beats) mod L, with a non-finite product left undefined (reported by the caller).
std::optional<std::uint64_t> model_step_at(std::uint64_t L, double beats) {
  // The whole pattern spans four beats whatever its length, so a length of 16 takes four steps a
  // beat: at beat 5.25 this is 21, which wraps to step 5.
  const double s = std::floor(static_cast<double>(L) / 4.0 * beats);
  if (!std::isfinite(s)) return std::nullopt;
  if (s <= 0.0) return 0;
  // The remainder is taken in doubles because the step count may be far beyond 64 bits; once
  // reduced below L it converts exactly.
  return static_cast<std::uint64_t>(std::fmod(s, static_cast<double>(L)));
}

// Calls follow the engine's: set_rate zeroes the clock, start needs a rate already set and plays
// the first step, and render then carries both clock and pattern forward. Nothing here reads the
// engine, so each change made to the engine has to be repeated on the model or passed to render.
struct Model {
  bool prepared = false;
  double sample_rate = 0.0;
  std::uint64_t frames = 0;
  double beats = 0.0;
  std::optional<ModelPattern> pattern;
  std::optional<ModelVoice> voice;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> played;  // (frame offset within the block, step)
  // Stays set once raised, since every later beat position builds on the undefined one.
  bool undefined = false;

  // Zeroes the clock even when the rate is the same, but keeps the pattern's position. A pattern
  // standing on step 5 therefore finds itself at beat 0 again and, at an ordinary tempo, plays
  // step 0 after the next sample.
  void set_rate(double r) {
    sample_rate = (std::isfinite(r) && r > 0.0) ? r : 44100.0;
    frames = 0;
    beats = 0.0;
    prepared = true;
  }

  void play(const ModelStep& s) {
    const double level = std::clamp(s.value, 0.0, 1.0);
    // A missing voice is created held on the step's own note, so a rest played first still leaves
    // a voice, released and on that note.
    if (!voice) voice = ModelVoice{s.note, 0.0, true, false, false};
    ModelVoice& v = *voice;
    v.level = level;
    // A rest only sets the level to 0 and releases: the note and accent stay those of the last
    // sounding step.
    if (level <= 0.0) {
      v.held = false;
      return;
    }
    v.note = s.note;
    v.accent = s.accent;
    // A slide needs a voice still held. After a rest the voice is released, so a slide step there
    // starts the note afresh.
    if (s.slide && v.held) {
      v.gliding = true;
    } else {
      v.gliding = false;
      v.held = true;
    }
  }

  // The steps must not be empty. Step 0 is played at once, before any sample, and the position is
  // left at 0, so render does not play it again until the pattern comes round.
  void start(double rate, const std::vector<ModelStep>& steps, std::uint64_t length, double tempo) {
    ModelPattern p;
    p.steps = steps;
    p.length = length;
    p.tempo = tempo;
    p.rate = (rate > 0.0 && std::isfinite(rate)) ? rate : 44100.0;
    p.samples_per_step = model_round(p.rate * model_step_seconds(tempo));
    pattern = p;
    play(p.steps[0]);
  }

  // The voice is released but kept, and the frame and beat counts stay where they were. With
  // prepared off they stand still until the next set_rate.
  void reset() {
    prepared = false;
    pattern.reset();
    if (voice) voice->held = false;
  }

  // Takes two tempos: source_tempo moves the beat position and so decides when steps fall, while
  // clock_tempo only sets the pattern's stored tempo and samples per step. The pattern is
  // refreshed before the first sample, even for a block of no frames.
  void render(std::uint64_t n_frames, double source_tempo, const std::vector<ModelStep>& steps, std::uint64_t length,
              double clock_tempo) {
    played.clear();
    const double sr = sample_rate > 0.0 ? sample_rate : 44100.0;
    // NaN has to go first: std::max(NaN, 0.0) returns the NaN, and the beat position would never
    // recover from it.
    double t = std::isnan(source_tempo) ? 0.0 : source_tempo;
    // Beats per sample: 120 at 48000 gives 1/24000, so with a length of 16 a step, a quarter of a
    // beat, comes every 6000 samples.
    const double bps = prepared ? std::max(t, 0.0) / 60.0 / sr : 0.0;
    if (pattern) {
      ModelPattern& p = *pattern;
      // The negated comparison makes a NaN tempo count as changed each time. The steps are
      // replaced whether or not anything changed; only the samples per step wait for a new tempo
      // or length.
      const bool changed = !(p.tempo == clock_tempo) || p.length != length;
      p.steps = steps;
      p.tempo = clock_tempo;
      p.length = length;
      // Uses the rate the pattern was started at, not the model's current one, so a later set_rate
      // does not alter this count.
      if (changed) p.samples_per_step = model_samples_per_step(model_step_seconds(clock_tempo), p.rate);
    }
    std::uint64_t pos = 0;
    // Each turn covers the samples up to and including the one that reaches a new step, or the
    // rest of the block if none does.
    while (pos < n_frames) {
      const std::uint64_t n = n_frames - pos;
      std::uint64_t chunk = n;
      std::optional<std::uint64_t> carried;
      if (!pattern) {
        if (prepared) {
          frames += n;
          beats += bps * static_cast<double>(n);
        }
      } else if (prepared) {
        const std::uint64_t L = pattern->length;
        for (std::uint64_t k = 1; k <= n; ++k) {
          frames += 1;
          // Added sample by sample, not as bps × n, because compare demands the exact same double
          // while a pattern runs, and one multiplication rounds differently from many additions.
          beats += bps;
          const auto s = model_step_at(L, beats);
          if (!s) {
            undefined = true;
            continue;
          }
          // Any difference counts, not just the next step: at a wild tempo one sample can jump
          // several steps, and only the one landed on is played. A position left past a shortened
          // length always differs and so moves on the first sample.
          if (*s != pattern->position) {
            chunk = k;
            carried = *s;
            break;
          }
        }
      } else {
        // A clock that is not prepared does not move, so at most one step can be due, for instance
        // after a length change. It is played after one sample, and the rest of the block is a
        // single chunk.
        const auto s = model_step_at(pattern->length, beats);
        if (!s)
          undefined = true;
        else if (*s != pattern->position) {
          chunk = 1;
          carried = *s;
        }
      }
      // Advanced before the step is recorded, so the offset counts the samples already rendered
      // when the step starts to sound.
      pos += chunk;
      if (carried) {
        pattern->position = *carried;
        played.push_back({pos, *carried});
        // The index is in range because it was reduced by the pattern's length and model_clock
        // builds exactly that many steps.
        play(pattern->steps[*carried]);
      }
    }
  }
};

// ---- the engine side ----------------------------------------------------------------------

struct Drive {
  // All of a seed's random choices come from this one generator, so adding, removing or reordering
  // a draw changes everything that follows it. The standard distributions may also give other
  // values with another standard library.
  std::mt19937_64 rng;
  explicit Drive(std::uint64_t seed) : rng(seed) {}
  // Draws from 0 to n - 1; n must be at least 1, as 0 would wrap round to the full range.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); }
  double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

  std::string number_text(double v) {
    std::ostringstream o;
    // Seventeen significant digits bring any double back unchanged when the text is parsed, down
    // to the subnormal tempo.
    o.precision(17);
    o << v;
    return o.str();
  }

  double tempo() {
    switch (below(12)) {
      case 0:
        return 0.0;
      case 1:
        return -unit() * 300.0;
      case 2:
        return 1e300;
      case 3:
        return 1e6 * unit();
      case 4:
        return 5e-324;
      case 5:
        return 1e-6;
      case 6:
        return 120.0;
      default:
        return 20.0 + unit() * 280.0;
    }
  }
  // Aims at the rounding and the floor of the length: 0 and -3 must give one step, 0.5 rounds up
  // to 1, and a half such as 7.5 rounds to 8.
  double steps_per_measure() {
    switch (below(8)) {
      case 0:
        return 0.0;
      case 1:
        return -3.0;
      case 2:
        return 0.5;
      case 3:
        return 1.0 + std::floor(unit() * 64.0) + (below(2) ? 0.5 : 0.0);
      default:
        return static_cast<double>(1 + below(32));
    }
  }
  std::string sequence() {
    // From none to 39 steps, so the list can be empty, shorter than the length (the rest is
    // padded) or longer (the tail is not played).
    const std::uint64_t n = below(40);
    std::string s;
    for (std::uint64_t i = 0; i < n; ++i) {
      // A quarter of the steps are rests; a fifth of the others range from -0.5 to 1.5, so that
      // the clamp works at both ends.
      const double value = below(4) == 0 ? 0.0 : (below(5) == 0 ? -0.5 + 2.0 * unit() : unit());
      s += std::string(i ? "," : "") + "{\"note\":" + std::to_string(30 + below(60)) +
           ",\"value\":" + number_text(value) + ",\"accent\":" + (below(3) == 0 ? "true" : "false") +
           ",\"slide\":" + (below(3) == 0 ? "true" : "false") + "}";
    }
    return s;
  }
};

// Tells whether the engine took the value. A refused one needs no undoing in the model, because
// model_clock reads the store afresh before each render.
bool set_control(Engine& e, const std::string& key, double v, Drive& d) {
  const Result<std::string> out = apply_command_json(
      e, R"({"type":"panel.set","payload":{"key":")" + key + R"(","value":)" + d.number_text(v) + "}}",
      host_participant());
  return out && out->find("rejected") == std::string::npos;
}

// The 16 steps an owner set for the render in place of the store's sequence (none: the store's).
std::vector<StoredStep> model_played_steps;

// The clock as the text builds it, from the store (unclamped) and the control defaults.
void model_clock(Engine& e, std::vector<ModelStep>& steps, std::uint64_t& length, double& tempo) {
  const ControlTable& table = e.instance.controls;
  auto def = [&](const char* key) {
    const ControlIndex i = table.index_of(key);
    // A control the table does not have reads as 0, which for the steps per measure ends up as a
    // length of 1.
    return i == table.no_control() ? 0.0 : table.bounds(i).default_value;
  };
  const StateSnapshot& st = e.instance.store.store.state();
  // Steps set by the owner win over the store's sequence for as long as they are there, so a later
  // sequence.set does not show in the model.
  const std::vector<StoredStep> sequence = model_played_steps.empty() ? st.sequence : model_played_steps;
  tempo = def("tempo");
  double spm = def("steps_per_measure");
  if (auto it = st.controls.find("tempo"); it != st.controls.end()) tempo = it->second;
  if (auto it = st.controls.find("steps_per_measure"); it != st.controls.end()) spm = it->second;
  // Rounded first and then raised to 1, so zero, negative and tiny values still leave one step to
  // play.
  length = std::max<std::uint64_t>(model_round(spm), 1);
  steps.clear();
  for (std::uint64_t i = 0; i < length; ++i) {
    if (i < sequence.size()) {
      const StoredStep& s = sequence[i];
      // The two structs order their fields differently: StoredStep has the value last, ModelStep
      // has it second.
      steps.push_back({s.note, s.value, s.accent, s.slide});
    } else {
      // Padding is a rest: a sequence of 10 under a length of 16 gets six steps that release the
      // voice.
      steps.push_back({e.sound.reference_note, 0.0, false, false});
    }
  }
}

// Collects every difference instead of stopping at the first, so one failure shows the whole
// state. An empty string means agreement.
std::string compare(Engine& e, const Model& m) {
  std::ostringstream why;
  if (e.prepared != m.prepared) why << " prepared " << e.prepared << " vs " << m.prepared << ";";
  if (e.frames_rendered != m.frames) why << " frames " << e.frames_rendered << " vs " << m.frames << ";";
  // Without a pattern the engine advances a block longer than it prepared for piece by piece, so the
  // sum may differ from bps × n in the last bits; with a pattern every sample adds bps.
  const double tol = m.pattern ? 0.0 : 1e-12 * std::fabs(m.beats);
  // The second test lets two NaN positions agree, since their difference is NaN and never within
  // the tolerance.
  if (!(std::fabs(e.beats_rendered - m.beats) <= tol) && !(std::isnan(e.beats_rendered) && std::isnan(m.beats)))
    why << " beats " << e.beats_rendered << " vs " << m.beats << ";";
  if (e.pattern_run.has_value() != m.pattern.has_value()) why << " pattern presence differs;";
  if (e.pattern_run && m.pattern) {
    const PatternState& p = *e.pattern_run;
    const ModelPattern& q = *m.pattern;
    if (p.position != q.position) why << " position " << p.position << " vs " << q.position << ";";
    if (p.length != q.length) why << " length " << p.length << " vs " << q.length << ";";
    if (p.samples_per_step != q.samples_per_step)
      why << " samples/step " << p.samples_per_step << " vs " << q.samples_per_step << ";";
    if (p.steps.size() != q.steps.size()) why << " steps " << p.steps.size() << " vs " << q.steps.size() << ";";
    // status
    const nlohmann::json j = nlohmann::json::parse(sequencer_status_json(e));
    // The fallback for a missing key is a number no position here reaches, so an absent field is
    // reported as a difference.
    if (j.value("step", UINT64_MAX) != q.position) why << " status step " << j.dump() << ";";
    if (j.value("length", UINT64_MAX) != q.length) why << " status length;";
    if (j["running"] != m.prepared) why << " status running;";
    if (!j["step"].is_number_integer() || !j["length"].is_number_integer()) why << " status counts not integers;";
    if (!j["tempo"].is_number_float() || !j["beats"].is_number_float() || !j["stepSeconds"].is_number_float())
      why << " status reals not floats;";
    if (!(j["tempo"].get<double>() == q.tempo)) why << " status tempo " << j["tempo"] << " vs " << q.tempo << ";";
    if (!(j["beats"].get<double>() == m.beats)) why << " status beats " << j["beats"] << " vs " << m.beats << ";";
    {
      // The order of the keys and the lack of spaces can only be seen in the raw text: the parsed
      // object sorts its keys and forgets the spacing.
      const std::string raw = sequencer_status_json(e);
      std::size_t last = 0;
      for (const char* k :
           {"\"beats\"", "\"current\"", "\"length\"", "\"running\"", "\"step\"", "\"stepSeconds\"", "\"tempo\""}) {
        const std::size_t at = raw.find(k);
        if (at == std::string::npos || at < last) why << " status key order/presence " << raw << ";";
        last = at;
      }
      if (raw.find(' ') != std::string::npos) why << " status not compact;";
    }
    const double ss = j["stepSeconds"].get<double>();
    if (ss != model_step_seconds(q.tempo)) why << " stepSeconds " << ss << " vs " << model_step_seconds(q.tempo) << ";";
    // A block of no frames can shorten the list without moving the position, so the index is
    // wrapped: position 12 in a list of 8 shows step 4.
    const ModelStep& c = q.steps[q.position % q.steps.size()];
    if (j["current"]["note"].get<double>() != c.note || j["current"]["value"].get<double>() != c.value ||
        j["current"]["accent"].get<bool>() != c.accent || j["current"]["slide"].get<bool>() != c.slide)
      why << " status current " << j["current"].dump() << ";";
  }
  const VoiceRecord* v = e.voices.mono();
  if ((v != nullptr) != m.voice.has_value()) why << " mono voice presence differs;";
  if (v && m.voice) {
    const ModelVoice& w = *m.voice;
    if (v->note != w.note) why << " voice note " << v->note << " vs " << w.note << ";";
    if (v->held != w.held) why << " voice held " << v->held << " vs " << w.held << ";";
    if (v->accent != w.accent) why << " voice accent;";
    if (v->velocity_scale != w.level) why << " voice level " << v->velocity_scale << " vs " << w.level << ";";
  }
  return why.str();
}

// Runs one seed; returns the first disagreement with the operations that led to it.
std::string run_seed(std::uint64_t seed, int ops) {
  Drive d(seed);
  // This list outlives a seed; left uncleared, one seed's steps would be expected of the next
  // seed's new engine.
  model_played_steps.clear();
  Engine e = test::build(test::generic_ir(true), test::kGenericManual, "null");
  Model m;
  std::ostringstream log;
  const double rates[] = {44100.0, 48000.0, 96000.0, 22050.0, 8000.0};
  const double rate = rates[d.below(5)];
  set_sample_rate(e, rate);
  m.set_rate(rate);
  // Starting a pattern restarts the engine's clock, so the model's rate is set before its pattern
  // starts. The steps are read from the engine here because the first one sounds at once.
  auto start = [&](double r) {
    const Result<std::string> st = play_pattern(e, r);
    if (!st) return std::string(" play_pattern failed: ") + st.error();
    m.set_rate(r);
    std::vector<ModelStep> steps;
    std::uint64_t length;
    double tempo;
    model_clock(e, steps, length, tempo);
    m.start(m.sample_rate, steps, length, tempo);
    return std::string();
  };
  if (const std::string f = start(rate); !f.empty()) return f;
  log << "rate " << rate << ", play;";
  std::vector<float> block;
  for (int op = 0; op < ops; ++op) {
    // Several operations need a second draw to go ahead, and when it fails the turn falls through
    // to a render. About three turns in four therefore render, and changes land between blocks of
    // a moving pattern.
    const std::uint64_t what = d.below(20);
    if (what == 0) {
      const double t = d.tempo();
      if (set_control(e, "tempo", t, d)) log << " tempo " << t << ";";
    } else if (what == 1) {
      const double s = d.steps_per_measure();
      if (set_control(e, "steps_per_measure", s, d)) log << " steps " << s << ";";
    } else if (what == 2) {
      const std::string seq = d.sequence();
      test::apply(e, R"({"type":"sequence.set","payload":{"steps":[)" + seq + "]}}");
      log << " sequence [" << seq << "];";
    } else if (what == 6 && d.below(2) == 0) {
      std::array<StoredStep, 16> steps{};
      for (StoredStep& st : steps)
        st = StoredStep{30.0 + static_cast<double>(d.below(60)), d.below(3) == 0, d.below(3) == 0,
                        d.below(4) == 0 ? 0.0 : d.unit()};
      set_played_steps(e, steps);
      model_played_steps.assign(steps.begin(), steps.end());
      log << " played steps set;";
    } else if (what == 3 && d.below(3) == 0) {
      reset_voices(e);
      m.reset();
      log << " reset;";
    } else if (what == 4 && d.below(2) == 0) {
      const double r = rates[d.below(5)];
      if (const std::string f = start(r); !f.empty()) return log.str() + f;
      log << " play " << r << ";";
    } else if (what == 5 && d.below(3) == 0) {
      const double r = rates[d.below(5)];
      set_sample_rate(e, r);
      m.set_rate(r);
      log << " rate " << r << ";";
    } else {
      // A quarter of the blocks have 0 to 7 frames, where a step falls on a block's edge or
      // nothing is rendered at all; a few run to 40000 and hold many steps.
      const std::uint64_t n = d.below(4) == 0 ? d.below(8) : (d.below(10) == 0 ? d.below(40000) : d.below(3000));
      block.assign(n, 0.0f);
      std::vector<ModelStep> steps;
      std::uint64_t length;
      double tempo;
      // The settings and the source tempo are read before the engine renders, so both sides work
      // from the same state.
      model_clock(e, steps, length, tempo);
      const double source = tempo_source(e).tempo;
      render_block(e, block);
      m.render(n, source, steps, length, tempo);
      log << " render " << n << " (source tempo " << source << ");";
    }
    if (m.undefined) {  // the text leaves a non-finite beat position undefined
      // Counts as agreement: the seed's remaining operations are not run, and nothing after the
      // undefined position is compared.
      return "";
    }
    const std::string why = compare(e, m);
    if (!why.empty()) return log.str() + "\n  =>" + why;
  }
  return "";
}

TEST(GenericSequencerRandom, AgreesWithTheModelAtManySeeds) {
  const std::uint64_t seeds =
      200 * static_cast<std::uint64_t>(vesk::test::probe_rounds("VESK_GENERIC_SEQ_PROBE_ROUNDS"));
  int failures = 0;
  // Stops after five failing seeds, as each prints its whole list of operations.
  for (std::uint64_t seed = 1; seed <= seeds && failures < 5; ++seed) {
    const std::string why = run_seed(seed, 60);
    if (!why.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << ": " << why;
    }
  }
}

// The chunking alone: every step boundary is played after the samples before it, at the first
// sample whose beat position reaches it.
TEST(GenericSequencerRandom, ChunksEndAtTheFirstSampleOfEachStep) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    std::mt19937_64 rng(seed);
    PatternState p;
    p.length = 1 + rng() % 32;
    p.steps.assign(p.length, StoredStep{60.0, false, false, 1.0});
    EngineClock c{rng() % 4 != 0, 0, 0.0, (1.0 + static_cast<double>(rng() % 4000)) / 60.0 / 48000.0};
    // A third of the runs go a thousand times faster, where a single sample can cross several
    // steps: at the top tempo it spans about 1.4 beats, or 11 steps of a 32-step pattern.
    if (rng() % 3 == 0) c.beats_per_sample *= 1000.0;
    for (int b = 0; b < 30; ++b) {
      std::vector<float> out(rng() % 2000);
      std::vector<std::uint64_t> at, expect;
      std::uint64_t done = 0;
      // The expected offsets are worked out from copies of the clock and position before the
      // render, which moves the originals.
      double beats = c.beats_rendered;
      std::uint64_t pos = p.position;
      for (std::uint64_t k = 0; k < out.size(); ++k) {
        if (c.prepared) beats += c.beats_per_sample;
        const std::uint64_t s = static_cast<std::uint64_t>(
            std::fmod(std::floor(static_cast<double>(p.length) / 4.0 * beats), static_cast<double>(p.length)));
        if (s != pos) {
          // One more than the sample's index, because the sample that reaches a step is rendered
          // before the step is played.
          expect.push_back(k + 1);
          pos = s;
        }
      }
      // The first callback counts the frames handed out and the second notes that count at each
      // step, so the list shows where the chunks were cut and not only which steps came.
      render_generic_path(
          &p, c, out, [&](std::span<float> s) { done += s.size(); }, [&](const StoredStep&) { at.push_back(done); });
      ASSERT_EQ(at, expect) << "seed " << seed << " block " << b << " prepared " << c.prepared;
      if (rng() % 5 == 0) {  // the length changes between blocks; the position is kept
        p.length = 1 + rng() % 32;
        p.steps.assign(p.length, StoredStep{60.0, false, false, 1.0});
      }
      if (rng() % 7 == 0) c.prepared = !c.prepared;
      if (!c.prepared) {
        expect.clear();
        const std::uint64_t s = static_cast<std::uint64_t>(std::fmod(
            std::floor(static_cast<double>(p.length) / 4.0 * c.beats_rendered), static_cast<double>(p.length)));
        if (!out.empty() && s != p.position) expect.push_back(1);
      }
      // The chunks must add up to the block, with no frame left out or handed out twice.
      ASSERT_EQ(done, out.size());
    }
  }
}

// A vintage's trims leave the clock's tempo and length alone (the default, else the stored value as
// it stands), and a value set by index stands above both, as it does for the voices.
TEST(GenericSequencerSteps, TheClockTakesNoTrimAndAValueSetByIndexStandsAbove) {
  Engine e = test::build(test::generic_ir(true), test::kGenericManual, "null");
  set_sample_rate(e, 48000.0);
  const ControlTable& t = e.instance.controls;
  const double tempo = t.bounds(t.index_of("tempo")).default_value;
  const double steps = t.bounds(t.index_of("steps_per_measure")).default_value;
  const auto out = apply_command_json(e,
                                      R"({"type":"vintage.set","payload":{"years":0,"trims":{)"
                                      R"("steps_per_measure":{"scale":0.5},"tempo":{"scale":0.8}}}})",
                                      host_participant());
  ASSERT_TRUE(out && out->find("rejected") == std::string::npos);
  EXPECT_EQ(sequencer_clock(e).tempo, tempo);
  // The trim of 0.5 would halve this length if the clock took it.
  EXPECT_EQ(sequencer_clock(e).length, static_cast<std::uint64_t>(steps));
  // Set by index, past the store, and the clock follows at once; the tempo, not set this way,
  // keeps its default.
  engine_control_set(e, t.index_of("steps_per_measure"), 4.0);
  EXPECT_EQ(sequencer_clock(e).length, 4u);
  EXPECT_EQ(sequencer_clock(e).tempo, tempo);
  // A later store value is the newer word: the clock takes it as it stands, untrimmed.
  ASSERT_TRUE(apply_command_json(e, R"({"type":"panel.set","payload":{"key":"steps_per_measure","value":12}})",
                                 host_participant()));
  // 12 and neither 4 nor 6: the stored value replaces the one set by index, and the 0.5 trim is
  // still not applied.
  EXPECT_EQ(sequencer_clock(e).length, 12u);
}

// Tempos and rates the store never holds (0, negative, NaN, infinite, huge, subnormal): the pattern
// started and refreshed with them, and the status text, against the text's rules.
TEST(GenericSequencerRandom, ExtremeTemposAndRatesGiveTheTextsStepTimes) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  // 170 gives a count that is not whole, 4235.29 samples at 48000, so the rounding shows. 0.0 and
  // -0.0 compare equal, so going from one to the other is no change.
  const double tempos[] = {0.0, -0.0, -120.0, nan, inf, -inf, 1e300, 5e-324, 1e-300, 120.0, 170.0, 300.0};
  const double rates[] = {48000.0, 44100.0, 0.0, -1.0, nan, inf, 5e-324, 1e9};
  for (double tempo : tempos) {
    for (double rate : rates) {
      SequencerClock c;
      c.tempo = tempo;
      c.length = 16;
      c.steps.assign(16, StoredStep{60.0, false, false, 1.0});
      PatternState p = start_pattern(c, rate);
      // A rate of 5e-324 is positive and finite, so it is kept; zero, negative, NaN and infinite
      // rates fall back to 44100.
      const double r = (rate > 0.0 && std::isfinite(rate)) ? rate : 44100.0;
      EXPECT_EQ(p.sample_rate, r);
      EXPECT_EQ(step_seconds(tempo), model_step_seconds(tempo));
      EXPECT_EQ(p.samples_per_step, model_samples_per_step(model_step_seconds(tempo), r)) << tempo << " " << rate;
      for (double next : tempos) {
        PatternState q = p;
        SequencerClock d = c;
        d.tempo = next;
        refresh_pattern(q, d);
        // NaN after NaN counts as a change, but the count worked out again is the same.
        const bool changed = !(next == tempo);
        const std::uint64_t expect = changed ? model_samples_per_step(model_step_seconds(next), r) : p.samples_per_step;
        EXPECT_EQ(q.samples_per_step, expect) << tempo << " -> " << next << " at " << rate;
        EXPECT_EQ(q.position, p.position);
      }
    }
  }
}

// The step player on the generic mono voice, step by step against the text: level, release, note and
// accent, glide on a held voice, retrigger otherwise; random renders in between.
TEST(GenericStepPlayerRandom, EachStepStartsGlidesOrReleasesTheMonoVoiceAsTheTextSays) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    std::mt19937_64 rng(seed);
    auto unit = [&] { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); };
    Engine e = test::build(test::generic_ir(true), test::kGenericManual, "null");
    // Starting the pattern plays its first step, which creates the mono voice the loop below
    // relies on.
    ASSERT_TRUE(play_pattern(e, 48000.0));
    for (int k = 0; k < 80; ++k) {
      StoredStep s;
      s.note = 30.0 + std::floor(unit() * 60.0);
      s.value = rng() % 4 == 0 ? 0.0 : -0.5 + 2.0 * unit();
      s.accent = rng() % 2 == 0;
      s.slide = rng() % 2 == 0;
      VoiceRecord* before_ptr = e.voices.mono();
      ASSERT_NE(before_ptr, nullptr);
      // Copied out before the step, because the player changes the voice in place and the pointer
      // would then show the new state.
      const double note0 = before_ptr->note, current0 = before_ptr->current_hz;
      const bool held0 = before_ptr->held, accent0 = before_ptr->accent;
      const Envelope env0 = before_ptr->envelope;
      play_step_mono(e.voices, engine_generic_reads(e), &*e.pattern_run, s);
      const VoiceRecord& v = *e.voices.mono();
      const double level = std::clamp(s.value, 0.0, 1.0);
      ASSERT_EQ(v.velocity_scale, level) << seed << ":" << k;
      if (level <= 0.0) {
        ASSERT_FALSE(v.held) << seed << ":" << k;
        // A rest may not take over the step's note or accent, although the drawn step carries its
        // own.
        ASSERT_EQ(v.note, note0) << seed << ":" << k;
        ASSERT_EQ(v.accent, accent0) << seed << ":" << k;
      } else {
        ASSERT_EQ(v.note, s.note);
        ASSERT_EQ(v.accent, s.accent);
        if (s.slide && held0) {
          ASSERT_TRUE(v.gliding) << seed << ":" << k;
          // The glide covers the gap in a tenth of a second, 4800 samples at 48000: from 220 to
          // 440 Hz that is about 0.046 Hz a sample. It starts from the pitch the voice had
          // reached, which may be partway through an earlier glide.
          ASSERT_EQ(v.glide_step, (v.target_hz - current0) / std::max(0.1 * v.sample_rate, 1.0));
          // A glide must leave the envelope exactly where it was, or the slid note would be struck
          // again.
          ASSERT_EQ(v.envelope.stage, env0.stage);
          ASSERT_EQ(v.envelope.counter, env0.counter);
          ASSERT_EQ(v.envelope.level, env0.level);
        } else {
          ASSERT_FALSE(v.gliding);
          ASSERT_TRUE(v.held);
          // A fresh strike restarts both envelopes from zero, even on a voice still sounding.
          for (const Envelope* en : {&v.envelope, &v.envelope2}) {
            ASSERT_EQ(en->stage, kEnvelopeAttack);
            ASSERT_EQ(en->level, 0.0);
            ASSERT_EQ(en->counter, 0u);
          }
        }
      }
      // From 0 to 699 frames, so the next step meets envelopes and glides partway through. The
      // running pattern may play steps of its own meanwhile, so the voice is read again on every
      // turn.
      std::vector<float> block(rng() % 700);
      render_block(e, block);
    }
  }
}

// The step index stays a step of the pattern for every beat position the block render can reach,
// also when a subnormal rate makes one sample span infinitely many beats.
TEST(GenericSequencerSteps, AnInfiniteBeatPositionFallsOnAStepOfThePattern) {
  // Only the range is checked, as no particular step is right at an infinite position; an index
  // past the end would read outside the step list.
  for (std::uint64_t length : {1u, 3u, 16u}) EXPECT_LT(pattern_step_at(length, HUGE_VAL), length) << length;
  PatternState p;
  p.length = 16;
  p.steps.assign(16, StoredStep{60.0, false, false, 1.0});
  p.position = 5;
  // The first sample already takes the beat position to infinity, and the remaining seven start
  // from there.
  EngineClock clock{true, 0, 0.0, HUGE_VAL};
  std::vector<float> out(8);
  std::vector<std::uint64_t> played_at;
  std::uint64_t done = 0;
  render_generic_path(
      &p, clock, out, [&](std::span<float> s) { done += s.size(); },
      [&](const StoredStep&) { played_at.push_back(done); });
  EXPECT_LT(p.position, p.length);
  EXPECT_EQ(done, 8u);
}

// Through the engine: the rate setter keeps 5e-324, and a sample spans infinitely many beats.
TEST(GenericSequencerSteps, ASubnormalRateKeepsTheStatusStepInsideThePattern) {
  Engine e = test::build(test::generic_ir(true), test::kGenericManual, "null");
  ASSERT_TRUE(play_pattern(e, 5e-324));
  std::vector<float> block(4);
  render_block(e, block);
  ASSERT_TRUE(e.pattern_run.has_value());
  // As above, which step it lands on is left open; it only has to be one the pattern has.
  EXPECT_LT(e.pattern_run->position, e.pattern_run->length);
  EXPECT_EQ(sequencer_status_json(e).find("9223372036854775808"), std::string::npos) << sequencer_status_json(e);
}

}  // namespace
}  // namespace vesk::engine
