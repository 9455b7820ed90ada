// The Vintor: four voices struck by notes (each leaving a trigger record for its trigger input) and by
// 21 fixed rhythm patterns on the host's sixteenths while the transport plays, with an accent on
// marked steps, one tone and one decay knob for all voices, a level per voice and an output volume.
#include "engine/voices/vintor/vintor_model.h"

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/instance/design_tests.h"
#include "engine/voices/kits/kit_model.h"
#include "engine/voices/kits/part_signals.h"

namespace vesk::engine {
namespace {

// Rows are looked up by part index, the same index that picks a row of vintor_parts(), a synth in
// kSynths and a lane in the patterns, so all four must keep the order bass, snare, rim, clap.
// Trigger records hold pointers into this table, which stay valid because it has static storage.
constexpr VintorTrigger kTriggers[4] = {
    {"vintor:bassin", "bass", "vintor.trig.bass", 36.0},
    {"vintor:snarein", "snare", "vintor.trig.snare", 38.0},
    {"vintor:rimin", "rim", "vintor.trig.rim", 37.0},
    {"vintor:clapin", "clap", "vintor.trig.clap", 39.0},
};

/// A fixed pattern: each voice's steps and the accented steps as bit masks of the 1-based steps
/// (bit n for step n), and its length in sixteenths.
struct VintorPattern {
  std::string_view name;
  std::uint32_t length;
  std::uint32_t voices[4];  ///< bass, snare, rim, clap
  // An accent belongs to the step and not to one voice: it strengthens every voice struck there,
  // and on a step no voice plays it would do nothing.
  std::uint32_t accent;
};

// steps({1, 5, 9}) gives 2 + 32 + 512 = 546; bit 0 stays clear because steps count from 1.
// Repeating a number changes nothing, and numbers must stay below 32 to fit the mask.
constexpr std::uint32_t steps(std::initializer_list<int> list) {
  std::uint32_t m = 0;
  for (int n : list) m |= 1u << n;
  return m;
}
constexpr std::uint32_t kEven = steps({2, 4, 6, 8, 10, 12, 14, 16});

// The row order is the numbering of the pattern control, row 0 being pattern 1. The count 21 is
// also written into the limits in render, vintor_pattern_events and vintor_pattern_name, so adding
// a row means changing those too.
constexpr VintorPattern kPatterns[21] = {
    {"WALTZ", 12, {steps({1, 5, 9}), steps({5, 9}), steps({3, 7, 11}), steps({2, 4, 6, 8, 10, 12})}, steps({1})},
    {"SHUFFLE", 16, {steps({1, 7, 10}), steps({5, 13}), steps({3, 11}), kEven}, steps({13})},
    {"SLOW ROCK", 16, {steps({1, 8}), steps({5, 13}), steps({3, 7, 11, 15}), kEven}, steps({5})},
    {"SWING", 16, {steps({1, 8}), steps({5, 13}), steps({3, 11}), kEven}, steps({1, 13})},
    {"FOX TROT", 16, {steps({1, 8, 11}), steps({5, 13}), steps({3, 7}), kEven}, steps({1})},
    {"TANGO", 16, {steps({1, 8, 11}), steps({4, 12}), steps({3, 7}), steps({2, 6, 10, 14})}, steps({8})},
    {"BOOGIE", 16, {steps({1, 4, 8, 11}), steps({5, 13}), steps({7, 15}), steps({2, 6, 10, 14})}, steps({1})},
    {"ENKA", 16, {steps({1, 8}), steps({1, 5, 9, 13}), steps({3, 11}), kEven}, steps({1, 9})},
    {"BOSSA NOVA", 16, {steps({1, 7, 11}), steps({4, 12}), steps({2, 6, 10, 14}), steps({3, 5, 9, 13, 15})}, steps({1})},
    {"SAMBA", 16, {steps({1, 7, 11}), steps({3, 7, 11, 15}), steps({2, 6, 10, 14}), steps({4, 8, 12, 16})}, steps({1, 11})},
    {"MAMBO", 16, {steps({1, 7}), steps({5, 13}), steps({3, 11}), kEven}, steps({1})},
    {"CHA CHA", 16, {steps({1, 7, 11}), steps({4, 12}), steps({2, 6, 10, 14}), steps({3, 5, 9, 13, 15})}, steps({4})},
    {"BEGUINE", 16, {steps({1, 11}), steps({5, 13}), steps({3, 7}), kEven}, steps({1})},
    {"RHUMBA", 16, {steps({1, 8}), steps({3, 10, 13}), steps({6, 11}), kEven}, steps({1, 13})},
    {"ROCK-1", 16, {steps({1, 8}), steps({5, 13}), steps({4, 12}), steps({2, 6, 10, 14})}, steps({5, 13})},
    {"ROCK-2", 16, {steps({1, 8, 11}), steps({5, 13}), steps({4, 12}), steps({2, 6, 10, 14})}, steps({1})},
    {"ROCK-3", 16, {steps({1, 8, 11}), steps({5, 13}), steps({3, 7, 15}), kEven}, steps({11})},
    {"ROCK-4", 16, {steps({1, 8, 11}), steps({4, 12}), steps({3, 7, 15}), kEven}, steps({8})},
    {"DISCO-1", 16, {steps({1, 8}), steps({5, 13}), steps({4, 12}), steps({2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15, 16})},
     steps({1})},
    {"DISCO-2", 16, {steps({1, 4, 8, 12}), steps({5, 13}), steps({2, 6, 10, 14}), steps({3, 7, 11, 15})}, steps({1, 9})},
    {"FILL IN", 16, {steps({1, 7, 13}), steps({4, 8, 12, 16}), steps({2, 6, 10, 14}), steps({3, 5, 9, 11, 15})},
     steps({13, 16})},
};

// --- part synths (every frequency held at or below 0.45 × the rate) ---

double limit(double f, double lo, double rate) noexcept { return std::fmin(0.45 * rate, std::fmax(f, lo)); }
double pitch(const SoundingPart& p) noexcept { return p.base_pitch * p.pitch_ratio; }

double bass(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double r = p.rate;
  const double body = s.sine(limit(pitch(p), 20.0, r)) * part_env(t, q.decay);
  // The tone knob reaches only the noise click, moving its high-pass from 1200 Hz at 0 to 6000 Hz
  // at full. The click has fallen to about a thousandth after 3 ms, whatever the decay knob says.
  return body + 0.25 * std::exp(-6.9078 * t / 0.003) * s.hp(limit(1200.0 * std::pow(5.0, q.seventh), 200.0, r), s.noise());
}

double snare(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double r = p.rate;
  const double d = std::fmax(q.decay, 0.002);
  const double tone = 0.7 * s.sine(limit(pitch(p), 40.0, r)) * part_env(t, d);
  // The noise dies sooner than the tone, with 0.8 of its decay. Its high-pass runs from 700 Hz to
  // 6300 Hz over the tone knob, unless the sample rate limits it first.
  return tone + 0.4 * part_env(t, 0.8 * d) * s.hp(limit(700.0 * std::pow(9.0, q.seventh), 200.0, r), s.noise());
}

double rim(SoundingPart& p, const PartParams& q, double t) noexcept {
  PartSignals s(p);
  const double r = p.rate;
  // Here the tone knob filters the pitched sine itself, with a low-pass from 700 Hz to 8400 Hz,
  // while the noise tick added below keeps a fixed filter.
  const double tone = s.lp(limit(700.0 * std::pow(12.0, q.seventh), 200.0, r), s.sine(limit(pitch(p), 80.0, r)));
  return tone * part_env(t, std::fmax(q.decay, 0.0005)) + 0.3 * std::exp(-6.9078 * t / 0.0012) * s.hp(3000.0, s.noise());
}

// Three noise bursts through one band-pass (stepped once for each burst that has started), and a tail.
double clap(SoundingPart& p, const PartParams& q, double t) noexcept {
  const double d = std::fmax(q.decay, 0.002);
  // Short decays pull the bursts together: a decay of 0.01 s gives 0.5, so they start at 0, 2.75
  // and 5.5 ms. From 0.02 s upwards the spacing no longer grows, and the lower limit of 0.2 keeps
  // the starts apart.
  const double l = std::clamp(d / 0.02, 0.2, 1.0);
  const double starts[3] = {0.0, 0.0055 * l, 0.011 * l};
  static constexpr double kGain[3] = {1.0, 0.75, 0.55};
  const double w = std::fmax(0.004 * l, 0.001);
  const double fc = limit(900.0 * std::exp2(2.0 * q.seventh), 300.0, p.rate);
  double bursts = 0.0;
  for (std::size_t j = 0; j < 3; ++j) {
    if (t < starts[j]) continue;
    // Taking index 0 again on each pass is what keeps the bursts on one band-pass; the tail takes
    // index 4 instead.
    PartSignals band(p, 0);
    const double y = band.bp(fc, 1.1, band.noise());
    bursts += kGain[j] * std::exp(-6.9078 * (t - starts[j]) / w) * y;
  }
  PartSignals s(p, 4);
  const double tail = 0.12 * part_env(t, d) * s.lp(4000.0, s.noise());
  return 3.2 * (bursts + tail);
}

constexpr PartSynth kSynths[] = {bass, snare, rim, clap};

struct VintorSlot final : KitSlot {
  // A fixed array, so recording a note on the audio thread allocates nothing.
  std::array<VintorTriggerRecord, 64> triggers{};
  std::size_t trigger_count = 0;
  ControlIndex volume, tone, decay, pattern, accent;
  std::array<ControlIndex, 4> voice{};
};

VintorSlot& slot(Engine& e) noexcept { return model_slot<VintorSlot>(e); }
const VintorSlot& slot(const Engine& e) noexcept { return model_slot<VintorSlot>(e); }

constexpr SlotControl<VintorSlot> kControls[] = {{&VintorSlot::volume, "out_volume"},
                                                 {&VintorSlot::tone, "out_tone"},
                                                 {&VintorSlot::decay, "out_decay"},
                                                 {&VintorSlot::pattern, "pattern"},
                                                 {&VintorSlot::accent, "accent"}};

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = make_kit_slot<VintorSlot>(e, vintor_parts(), kSynths, kControls);
  // The level controls are found by part id here, once, so that playing needs only an index and no
  // string lookup.
  for (std::size_t k = 0; k < 4; ++k) s->voice[k] = e.instance.controls.index_of("voice_" + std::string(vintor_parts()[k].id));
  return s;
}

// Shared by notes, which pass an accent of 1, and pattern strikes, which pass the step's strength;
// the accent knob therefore never affects notes.
PartParams part_params(const VintorSlot& s, const double* v, std::size_t part, double accent) noexcept {
  const DrumPart& row = vintor_parts()[part];
  PartParams p;
  // The accent scales the level, as velocity below is fixed at 1. An accent of 1.5 with the voice
  // knob at 8 gives 1.2 times the row's level.
  p.level = std::clamp(accent, 0.0, 4.0) * row.level * std::clamp(v[s.voice[part].value], 0.0, 10.0) / 10.0;
  // The decay knob's 0, 4 and 10 give the row's smallest, default and largest decay.
  const double k = std::clamp(v[s.decay.value], 0.0, 10.0);
  // Two straight segments that meet at 4: a knob at 2 lands halfway from the smallest to the
  // default decay, and at 7 halfway from the default to the largest.
  p.decay = k <= 4.0 ? row.decay_min + (k * 0.25) * (row.decay - row.decay_min)
                     : row.decay + ((k - 4.0) / 6.0) * (row.decay_max - row.decay);
  p.velocity = 1.0;
  p.sixth = 0.0;
  p.seventh = std::clamp(v[s.tone.value], 0.0, 10.0) / 10.0;
  return p;
}

void note_on(Engine& e, bool, double note, double rate) noexcept {
  VintorSlot& s = slot(e);
  const std::optional<std::size_t> part =
      kit_strike_note(s, note, false, rate, [&](std::size_t p) { return part_params(s, kit_values(e), p, 1.0); });
  // A note that strikes no part leaves no record.
  if (!part) return;
  // When all 64 places are taken, records 32 to 63 move to the front and the new one goes in at
  // 32. This drops the oldest half and keeps the list oldest first.
  if (s.trigger_count > 63) {
    std::move(s.triggers.begin() + 32, s.triggers.begin() + static_cast<std::ptrdiff_t>(s.trigger_count), s.triggers.begin());
    s.trigger_count -= 32;
  }
  // The note stored is the part's own from vintor_parts(), not the one played. Pattern strikes do
  // not pass through here and leave no record.
  s.triggers[s.trigger_count++] = VintorTriggerRecord{&kTriggers[*part], static_cast<double>(vintor_parts()[*part].note)};
}

void render(Engine& e, const StereoBlock& b) noexcept {
  VintorSlot& s = slot(e);
  const double* v = kit_values(e);
  const KitTransport t = kit_host_transport(e, b);
  if (t.playing) {
    // The knob's 0 to 10 becomes a strength of 1 to 2, so at 0 accented steps sound like the
    // others.
    const double accent = 1.0 + std::clamp(v[s.accent.value], 0.0, 10.0) / 10.0;
    const double number = std::trunc(v[s.pattern.value]) - 1.0;
    // The sign is tested before the cast because converting a negative double to an unsigned type
    // is undefined. A control value of 3.7 plays pattern 3, 0 plays pattern 1 and 40 plays pattern
    // 21.
    vintor_pattern_events(s.events, t, b.left.size(), accent,
                          static_cast<std::size_t>(number >= 0.0 ? std::fmin(number, 20.0) : 0.0) + 1);
  }
  const KitMix mix{0, std::clamp(std::clamp(v[s.volume.value], 0.0, 10.0) / 10.0, 0.0, 2.0)};
  // Must follow the pattern step above, whose events it turns into strikes: ev.part is the lane
  // and ev.value the step's strength.
  kit_render_block(e, s, b, [&](const KitEvent& ev) { return part_params(s, v, ev.part, ev.value); }, mix);
}

}  // namespace

void vintor_pattern_events(KitEvents& events, const KitTransport& t, std::size_t frames, double accent,
                           std::size_t pattern) noexcept {
  // Written as a negated comparison so that a NaN beat is refused along with an empty or backward
  // span; the pattern check guards the table index below.
  if (!(t.start < t.end) || frames == 0 || pattern < 1 || pattern > 21) return;
  const VintorPattern& p = kPatterns[pattern - 1];
  // A sixteenth strikes once, in the block its time falls in: one that began before the block
  // belongs to the block before.
  kit_each_step_once(t, frames, sixteenth_beat,
                     [&](std::int64_t i, std::uint32_t frame) {
                       // The step comes from the host's sixteenth count, not from when playing
                       // began. Sixteenth 16 is step 1 again in a 16-step pattern but step 5 in
                       // the 12-step WALTZ.
                       const std::uint32_t bit = 1u << (step_mod(i, p.length) + 1);
                       const double strength = (p.accent & bit) != 0 ? accent : 1.0;
                       for (std::uint32_t lane = 0; lane < 4; ++lane)
                         if ((p.voices[lane] & bit) != 0) events.add(frame, lane, strength);
                     });
}

// The span looks straight into the slot's array, so a later note can shift or overwrite what it
// shows; read or copy it before then.
std::span<const VintorTriggerRecord> vintor_triggers(const Engine& engine) noexcept {
  const VintorSlot& s = slot(engine);
  return {s.triggers.data(), s.trigger_count};
}

std::string_view vintor_pattern_name(std::size_t pattern) noexcept {
  return pattern >= 1 && pattern <= 21 ? kPatterns[pattern - 1].name : std::string_view();
}

const VoiceModel& vintor_voice_model() {
  static const VoiceModel row = kit_row("vintor", is_vintor, make_slot, note_on, render);
  return row;
}

}  // namespace vesk::engine
