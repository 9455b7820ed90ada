// The Cadrel: eleven preset rhythms of bass, drum and chord lines in swung eighths, on the host's
// transport or its own clock, with a bass line and a chord on a root set by a key, an accent of clap
// and cowbell where bass and drum meet, and an eleven-section arrangement per line. Low notes play
// the eight drum sounds; high notes set the root and play a chosen sound pitched from middle C.
#include "engine/voices/cadrel/cadrel_model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/engine.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/kits/kit_model.h"
#include "engine/voices/kits/part_signals.h"
#include "engine/voices/tobrin/tobrin_synths.h"

namespace vesk::engine {
namespace {

// These numbers index both synths() and cadrel_parts(), so the order must match the two tables.
// The first eight are the drum sounds open to low notes and the sound control; kBass and kChord
// come last so that first(8) leaves them out.
enum : std::uint32_t { kBd, kSd, kCp, kHh, kLt, kMt, kHt, kCb, kBass, kChord };

// In each line character q stands for step q of the bar, and '1' is a hit. pattern_events indexes
// up to character 10, so a line shorter than eleven characters would be read past its end.
struct Rhythm {
  std::string_view name, bass, drum, chord;
};
constexpr Rhythm kRhythms[11] = {
    {"ROCK 1", "10001001001", "10010010010", "10001000100"}, {"ROCK 2", "10010010010", "10100100100", "10001000001"},
    {"FUNK", "10010100101", "10101001010", "10001010000"},   {"SOUL", "10000100100", "10010010001", "10000010010"},
    {"DISCO", "10101010100", "10010010010", "10001000101"},  {"BOSSA", "10010010010", "10100101001", "10001000100"},
    {"SAMBA", "10110100110", "11011010110", "10010010010"},  {"REGGAE", "10001000100", "10010001000", "00010000001"},
    {"SWING", "10010010010", "10101010101", "10001000100"},  {"MARCH", "10101010101", "10101010101", "10010010010"},
    {"POP", "10001000100", "10010010010", "10001000100"},
};

double saw(double p) noexcept { return 2.0 * p - 1.0; }

// A saw with a square one octave below goes through a low-pass whose cutoff falls quickly to 260
// Hz. With q.third at 1 it starts at 2200 + 260 = 2460 Hz, with q.third at 0 at 880 + 260 = 1140
// Hz.
double bass(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = p.base_pitch * p.pitch_ratio;
  const double x = 0.65 * saw(s.phase(b)) + 0.45 * part_square(s, 0.5 * b);
  const double y = s.lp(2200.0 * std::exp(-9.0 * t) * (0.6 * q.third + 0.4) + 260.0, x);
  return 0.95 * std::tanh(1.5 * y) * part_env(t, q.decay);
}

// Three saws form a major triad: 1.2599 is four semitones up and 1.4983 seven, each slightly
// detuned so the voices drift against each other. Dividing by 3 keeps the sum within −1..1 ahead
// of the filter.
double chord(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double b = p.base_pitch * p.pitch_ratio;
  const double x = (saw(s.phase(0.998 * b)) + saw(s.phase(1.002 * 1.2599 * b)) + saw(s.phase(0.999 * 1.4983 * b))) / 3.0;
  return 1.1 * s.lp(1500.0 + 2200.0 * std::exp(-14.0 * t), x) * part_env(t, q.decay);
}

// The drums are the Tobrin's synths of the same kind.
const std::array<PartSynth, 10>& synths() {
  // Entries stand in the order of the part numbers above. kLt, kMt and kHt share synth 2, so this
  // table does not tell them apart.
  static const std::array<PartSynth, 10> table = [] {
    const std::span<const PartSynth> t = tobrin_part_synths();
    return std::array<PartSynth, 10>{t[0], t[1], t[4], t[5], t[2], t[2], t[2], t[13], bass, chord};
  }();
  return table;
}

struct CadrelSlot final : KitSlot {
  KitStepCursor cursor;
  // Once a high key has set this, pattern_events takes `root` (0..11) in place of the root
  // control.
  bool key_set = false;
  double root = 0.0;
  double clock = 0.0;  ///< the own clock's position, beats
  double block_peak = 0.0;
  ControlIndex volume, swing, run, tempo, rhythm, root_control, sound, mix_drum, mix_bass, mix_chord, mix_acc;
  std::array<ControlIndex, 4> line{};                      ///< part_drum, part_bass, part_chord, part_acc
  std::array<std::array<ControlIndex, 11>, 4> arrangement{};  ///< arr_<line>_<section>
};

// The order fixes the line numbers 0..3 that pattern_events passes to line_playing, and the words
// become part of the control names built in make_slot.
constexpr std::string_view kLines[4] = {"drum", "bass", "chord", "acc"};

CadrelSlot& slot(Engine& e) noexcept { return model_slot<CadrelSlot>(e); }

constexpr SlotControl<CadrelSlot> kControls[] = {
    {&CadrelSlot::volume, "volume"},       {&CadrelSlot::swing, "swing"},
    {&CadrelSlot::run, "run"},             {&CadrelSlot::tempo, "tempo"},
    {&CadrelSlot::rhythm, "rhythm"},       {&CadrelSlot::root_control, "root"},
    {&CadrelSlot::sound, "sound"},         {&CadrelSlot::mix_drum, "mix_drum"},
    {&CadrelSlot::mix_bass, "mix_bass"},   {&CadrelSlot::mix_chord, "mix_chord"},
    {&CadrelSlot::mix_acc, "mix_acc"}};

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = make_kit_slot<CadrelSlot>(e, cadrel_parts(), synths(), kControls);
  const ControlTable& t = e.instance.controls;
  // These names are composed, so they are resolved here once rather than through kControls; the
  // audio path then uses indices alone. Sections count from 1 in the names and from 0 in the
  // array: arrangement[0][0] is "arr_drum_1".
  for (std::size_t l = 0; l < 4; ++l) {
    s->line[l] = t.index_of("part_" + std::string(kLines[l]));
    for (std::size_t n = 0; n < 11; ++n)
      s->arrangement[l][n] = t.index_of("arr_" + std::string(kLines[l]) + "_" + std::to_string(n + 1));
  }
  return s;
}

// A new rate restarts the box: its step and clock are forgotten and it runs.
void rate_set(Engine& e, double /*rate*/) {
  CadrelSlot& s = slot(e);
  s.cursor.forget();
  s.clock = 0.0;
  // With `running` true the pattern follows a playing host even while the run control is off;
  // reset leaves it false.
  s.running = true;
}

PartParams strike_params(const double* v, std::uint32_t part, ControlIndex mix, double offset, double velocity) noexcept {
  const DrumPart& row = cadrel_parts()[part];
  PartParams p;
  p.level = row.level * std::clamp(v[mix.value], 0.0, 1.0);
  // The offset is in semitones. The pattern needs at most 11 + 12 + 7 = 30, so the limit bites on
  // high keys: note 100 asks for 40 and gets 36.
  p.tune = std::clamp(offset, -36.0, 36.0);
  p.third = row.attack;
  p.decay = row.decay;
  p.velocity = velocity;
  return p;
}

ControlIndex strike_mix(const CadrelSlot& s, std::uint32_t part) noexcept {
  return part == kBass ? s.mix_bass : (part == kChord ? s.mix_chord : s.mix_drum);
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  CadrelSlot& s = slot(e);
  const double* v = kit_values(e);
  std::uint32_t part;
  double offset = 0.0;
  // A high key does two jobs: it moves the pattern's root and strikes the chosen sound. Note 67
  // gives root 7 and offset +7. The root is rounded to a whole note, while the offset keeps any
  // fraction.
  if (note >= 48.0) {
    s.key_set = true;
    s.root = static_cast<double>(step_mod(floor_steps(std::round(note)), 12));
    part = static_cast<std::uint32_t>(std::clamp(std::round(v[s.sound.value]), 0.0, 7.0));
    offset = note - 60.0;
  } else {
    const std::optional<std::size_t> mapped = kit_note_part(cadrel_parts().first(8), note, true);
    if (!mapped) return;
    part = static_cast<std::uint32_t>(*mapped);
  }
  obrel_trigger_part(s.kit, s.table, part, strike_params(v, part, strike_mix(s, part), offset, 1.0), rate);
}

// Both the line's own switch and its switch for this section must be on. `section` must lie in
// 0..10.
bool line_playing(const CadrelSlot& s, const double* v, std::size_t line, std::uint64_t section) noexcept {
  return v[s.line[line].value] >= 0.5 && v[s.arrangement[line][section].value] >= 0.5;
}

void pattern_events(CadrelSlot& s, const double* v, KitTransport t, std::size_t frames) noexcept {
  const double r = s.kit.rate > 0.0 ? s.kit.rate : 44100.0;
  const bool run = v[s.run.value] >= 0.5;
  // A playing host takes precedence over the box's own clock, which stands still meanwhile and
  // later goes on from where it stopped.
  if (t.playing) {
    if (!run && !s.running) return;
  } else {
    if (!run) return;
    // The box's own clock, at its tempo.
    t.start = s.clock;
    // Tempo over 60 over rate is beats per frame: 120 BPM at 48000 Hz over 480 frames advances
    // 0.02 beats. The floor of 1 BPM keeps the clock moving forward at a zero or negative tempo.
    t.end = t.start + (std::fmax(v[s.tempo.value], 1.0) / 60.0 / r) * static_cast<double>(frames);
    t.playing = true;
    s.clock = t.end;
  }
  // Written as a negation so that a NaN position is turned away along with an empty or backward
  // range.
  if (!(t.end > t.start)) return;
  s.cursor.follow(t, frames);
  const double swing = std::clamp(v[s.swing.value], 0.0, 0.7);
  // Maps step n to its beat, two steps to a beat, with odd steps late. At swing 0.5, step 1 falls
  // at (1 + 0.25) × 0.5 = 0.625 instead of 0.5. Even at 0.7 it stays ahead of step 2, so step
  // times keep rising.
  const auto time = [swing](std::int64_t n) {
    return (static_cast<double>(n) + (step_mod(n, 2) == 1 ? 0.5 * swing : 0.0)) * 0.5;
  };
  const Rhythm& rhythm = kRhythms[static_cast<std::size_t>(std::clamp(std::round(v[s.rhythm.value]), 0.0, 10.0))];
  const double root = s.key_set ? s.root : std::clamp(std::round(v[s.root_control.value]), 0.0, 11.0);
  kit_each_step(s.cursor.next(trunc_steps(t.start * 2.0)), t, frames, time, [&](std::int64_t n, std::uint32_t j) {
    s.cursor.last_step = n;
    // A section lasts one bar of eleven steps and the arrangement repeats after 121. Step 25 is
    // section 2, place 3. The floor puts a step before zero in the preceding section rather than
    // in section 0.
    const std::uint64_t section = step_mod(floor_steps(std::floor(static_cast<double>(n) / 11.0)), 11);
    const std::uint64_t q = step_mod(n, 11);
    const bool drum = rhythm.drum[q] == '1', low = rhythm.bass[q] == '1';
    // The place in the bar picks the drum: 0, 4 and 8 give kBd, 2, 6 and 10 give kSd, odd places
    // kHh.
    if (line_playing(s, v, 0, section) && drum) s.events.add(j, q % 4 == 0 ? kBd : (q % 4 == 2 ? kSd : kHh), 0.0);
    // Bass notes sit an octave above the root, with a fifth added at places 2, 5 and 8: root 2
    // gives 14, or 21 there.
    if (line_playing(s, v, 1, section) && low) s.events.add(j, kBass, root + 12.0 + (q % 3 == 2 ? 7.0 : 0.0));
    if (line_playing(s, v, 2, section) && rhythm.chord[q] == '1') s.events.add(j, kChord, root);
    // The test is on the rhythm's hits, not on whether the drum and bass lines are playing, so the
    // accent still sounds with both switched off.
    if (line_playing(s, v, 3, section) && low && drum) {
      s.events.add(j, kCp, 0.0);
      s.events.add(j, kCb, 0.0);
    }
  });
}

void render(Engine& e, const StereoBlock& b) noexcept {
  CadrelSlot& s = slot(e);
  const double* v = kit_values(e);
  pattern_events(s, v, kit_host_transport(e, b), b.left.size());
  const KitMix mix{0, std::clamp(v[s.volume.value], 0.0, 1.0)};
  kit_render_block(
      e, s, b,
      [&](const KitEvent& ev) {
        // Accents get their own level here; the same two sounds struck by a key use the drum mix
        // through strike_mix.
        const ControlIndex m = ev.part == kCp || ev.part == kCb ? s.mix_acc : strike_mix(s, ev.part);
        return strike_params(v, ev.part, m, ev.value, 1.0);
      },
      mix);
  s.block_peak = s.kit.block_peak;
}

void reset(Engine& e) noexcept {
  CadrelSlot& s = slot(e);
  s.cursor.forget();
  s.clock = 0.0;
  s.running = false;
}

std::int32_t step_report(const Engine& e) noexcept {
  return kit_step_report(model_slot<CadrelSlot>(e).cursor.step_in(11));
}

std::string status(Engine& e) {
  CadrelSlot& s = slot(e);
  return kit_sequencer_status(e, s.running, s.cursor.step_in(11), 11, "the Cadrel's four lanes on the master clock");
}

}  // namespace

const VoiceModel& cadrel_voice_model() {
  static const VoiceModel row = [] {
    // The row helper takes no rate handler, so it is added before the row is stored. The row is
    // built on the first call and shared afterwards.
    VoiceModel m = sequenced_kit_row("cadrel", is_cadrel, make_slot, note_on, render, reset, status, step_report);
    m.rate_set = rate_set;
    return m;
  }();
  return row;
}

}  // namespace vesk::engine
