/*
 * Plays drum kits block by block: strikes start parts at their frames, each sounding part is
 * rendered from its synth function or stored words, and the sum is soft-clipped and shared back
 * out over per-part lanes. The kit's part array is the shared state; its first `count` entries are
 * the sounding parts in strike order, which both eviction and the clean-up after a block preserve.
 * Parameters are read from the controls at the strike and kept with the part, so later control
 * changes don't reach it through this code.
 */
#include "engine/voices/kits/kit_machinery.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/invariant.h"
#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/dsp_math.h"
#include "engine/voices/kits/part_signals.h"

namespace vesk::engine {
namespace {

bool names(std::initializer_list<std::string_view> list, std::string_view id) noexcept {
  return std::find(list.begin(), list.end(), id) != list.end();
}

bool has_param(const DrumPart& row, std::string_view name) noexcept { return names(row.params, name); }

// The fade of a choked or restruck part: 4 ms, at least one frame; 176 frames without a rate.
std::uint32_t fade_frames(double rate) noexcept {
  // Written as a negation so that a NaN rate also takes the fallback.
  if (!(rate > 0.0)) return 176;
  // 44100 Hz gives 176 frames and 48000 Hz gives 192. The bounds come before the cast because
  // converting an out-of-range double is undefined.
  const double f = std::round(rate * 0.004);
  return f < 1.0 ? 1u : (f > 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(f));
}

// Shifts the later parts down one place to keep strike order. The kit must not be empty.
void remove_at(DrumKit& kit, std::size_t k) noexcept {
  for (std::size_t j = k; j + 1 < kit.count; ++j) kit.parts[j] = std::move(kit.parts[j + 1]);
  --kit.count;
  kit.parts[kit.count].sample.reset();  // the kit's own list keeps the sound
}

}  // namespace

// Joins the row's id and each suffix into a control name. All nine are looked up for every part,
// whether or not its row uses them, so readers must check the row first. The keys are given by
// position and must follow the field order of PartKeys.
std::vector<PartKeys> kit_part_keys(const ControlTable& table, std::span<const DrumPart> rows) {
  std::vector<PartKeys> out;
  out.reserve(rows.size());
  for (const DrumPart& r : rows) {
    const auto at = [&](std::string_view suffix) { return table.index_of(std::string(r.id) + std::string(suffix)); };
    out.push_back(PartKeys{at("_level"), at("_tune"), at("_tune2"), at("_attack"), at("_decay"), at("_snap"),
                           at("_pitch"), at("_start"), at("_noise")});
  }
  return out;
}

// The first matching row wins. With rows at 38 and 39, an unrounded 38.5 is exactly 0.5 from both
// and matches neither, while rounding makes it 39. A NaN note matches nothing.
std::optional<std::size_t> kit_note_part(std::span<const DrumPart> rows, double note, bool rounded) noexcept {
  const double n = rounded ? std::round(note) : note;
  for (std::size_t k = 0; k < rows.size(); ++k)
    if (std::fabs(static_cast<double>(rows[k].note) - n) < 0.5) return k;
  return std::nullopt;
}

// Decides when a synthesised part stops, in seconds since the strike. A decay of 0.5 lasts 0.70 s
// under kScaled; a decay of 0.05 under kFloored is raised to 0.14 and lasts 0.232 s.
bool part_ended(PartGate gate, const PartParams& p, double t) noexcept {
  const double d = p.decay;
  switch (gate) {
    case PartGate::kScaled: return t > 1.3 * d + 0.05;
    case PartGate::kPlain: return t > d + 0.01;
    case PartGate::kFloored: return t > 1.3 * (std::isnan(d) ? 0.14 : std::fmax(d, 0.14)) + 0.05;
    case PartGate::kFlooredLong: return t > 1.3 * (std::isnan(d) ? 0.77 : std::fmax(d, 0.77)) + 0.05;
  }
  // A gate outside the four ends the part at once instead of letting it sound on.
  return true;
}

double kit_soft_clip(double x) noexcept { return dsp::soft_knee(x, 0.7, 0.3); }

// Fades out the parts this strike replaces or chokes, then appends the new one. The part keeps a
// pointer to its row, so the table's rows must outlive it.
void obrel_trigger_part(DrumKit& kit, const KitTable& table, std::size_t index, const PartParams& params,
                        double rate) noexcept {
  if (index >= table.rows.size() || index >= table.synths.size()) broken_invariant("a struck part is in its kit's table");
  const DrumPart& row = table.rows[index];
  // A usable rate is remembered in the kit; otherwise the last one remembered is used.
  if (std::isfinite(rate) && rate > 0.0) {
    kit.rate = rate;
  } else {
    rate = kit.rate;
  }
  const std::uint32_t fade = fade_frames(rate);
  for (std::size_t k = 0; k < kit.count; ++k) {
    SoundingPart& s = kit.parts[k];
    if (s.fade_length != 0) continue;  // a part already fading keeps its fade
    // Chokes count in both directions, and a restrike fades the same part. The new part is
    // appended after this loop, so it can't fade itself.
    if (s.row->id == row.id || names(s.row->chokes, row.id) || names(row.chokes, s.row->id))
      s.fade_length = s.fade_remaining = fade;
  }
  ++kit.serial;
  // Appending comes before eviction, so the array needs room for one part more than
  // kMaxSoundingParts.
  SoundingPart& n = kit.parts[kit.count++];
  // Entries are reused, so each field an earlier part may have left behind has to be set again
  // here.
  n.synth.fill(0.0);
  n.base_pitch = row.base_pitch;
  n.pitch_ratio = std::exp2(params.tune / 12.0);
  n.rate = rate > 0.0 ? rate : 44100.0;
  // Multiplying by an odd number maps distinct 32-bit serials to distinct seeds, so strikes differ
  // in their noise start until the low 32 bits of the serial repeat.
  n.seed = static_cast<std::uint32_t>(kit.serial) * 0x9E3779B1u ^ 0x2545F491u;
  n.part = static_cast<std::uint32_t>(index);
  n.params = params;
  n.counter = 0;
  n.peak = 0.0;
  n.sample = index < kit.samples.size() ? kit.samples[index] : nullptr;
  n.serial = kit.serial;
  n.row = &row;
  n.render = table.synths[index];
  n.fade_remaining = n.fade_length = 0;
  n.alive = true;
  // The earliest struck gives way; parts stay in strike order, so it is the first.
  while (kit.count > kMaxSoundingParts) remove_at(kit, 0);
}

// Reads one part's controls into bounded parameters, using optional controls only where the row
// has them.
PartParams obrel_setup_part(const double* v, std::span<const DrumPart> rows, std::span<const PartKeys> keys,
                            std::size_t index, double velocity) noexcept {
  if (index >= 16 || index >= rows.size() || index >= keys.size())
    broken_invariant("a sixteen-part kit's part index is below 16");
  const DrumPart& row = rows[index];
  const PartKeys& k = keys[index];
  PartParams p;
  p.level = std::clamp(v[k.level.value], 0.0, 1.0);
  p.tune = has_param(row, "tune") ? std::clamp(v[k.tune.value], -12.0, 12.0) : 0.0;
  // One field serves two purposes: the second tone's tuning or the attack, with the second tone
  // taking precedence.
  if (row.second_tone) {
    p.third = std::clamp(v[k.tune2.value], -12.0, 12.0);
  } else if (has_param(row, "attack")) {
    p.third = std::clamp(v[k.attack.value], 0.0, 1.0);
  }
  if (has_param(row, "decay")) {
    // fmax also turns a NaN into 0.005, so the decay stays positive.
    p.decay = std::fmax(v[k.decay.value], 0.005);
  } else if (has_param(row, "snap")) {
    p.decay = std::fmax(v[k.snap.value], 0.005);
  } else {
    p.decay = row.decay;
  }
  p.velocity = std::clamp(velocity, 0.0, 1.0);
  return p;
}

// Six squares, each also multiplied by its neighbour at 0.35 for inharmonic partials. The first
// has 1.0 as its neighbour. All six at +1 sum to 6 × 1.35 = 8.1, an output of about 1.01. Phases
// live in synth slots 0 to 5.
double obrel_metallic_squares(SoundingPart& part, double scale) noexcept {
  static constexpr double kBase[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
  double sum = 0.0, prev = 1.0;
  for (std::size_t k = 0; k < 6; ++k) {
    const double inc = scale * kBase[k] / part.rate;
    const double p = dsp::wrap_phase(part.synth[k]);
    part.synth[k] = dsp::wrap_phase(part.synth[k] + inc);
    double sq = p < 0.5 ? 1.0 : -1.0;
    // Smooths the rising edge at phase 0 and the falling one at 0.5, to reduce aliasing.
    if (inc > 0.0) sq += polyblep(p, inc) - polyblep(dsp::wrap_phase(p + 0.5), inc);
    sum += sq + 0.35 * sq * prev;
    prev = sq;
  }
  return 0.125 * sum;
}

// Reads stored words at a position computed afresh from `t`, then smooths them with two one-pole
// low-passes kept in synth slots 8 and 9. `word` is called only with a position from 0 to below
// `length`.
double obrel_stored_readout(SoundingPart& part, const PartParams& params, double t, double length,
                            FunctionRef<double(double)> word, bool& ended) noexcept {
  ended = false;
  const double dur = std::clamp(params.decay, 0.005, 2.0);
  if (t >= dur) {
    ended = true;
    return 0.0;
  }
  const double step = std::exp2(params.tune / 12.0) * kStoredWordRate;
  const double pos = std::fmax(params.start, 0.0) + t * step;
  // A position that is not a number (a tune that is not one, or infinite at the strike) has no word
  // to read: the read-out has run out.
  if (!(pos < length)) {
    ended = true;
    return 0.0;
  }
  const double x = word(pos);
  const double a = std::exp(-dsp::kTwoPi * 9000.0 / part.rate);
  double& m1 = part.synth[8];
  double& m2 = part.synth[9];
  m1 += (1.0 - a) * (x - m1);
  m2 += (1.0 - a) * (m1 - m2);
  // Two 8 ms fades avoid a click at either ending: this one before the duration runs out, the next
  // before the words do. With a duration of 0.5 s, t = 0.496 gives 0.5.
  const double e1 = dur - t < 0.008 ? std::clamp((dur - t) / 0.008, 0.0, 1.0) : 1.0;
  const double e2 = std::clamp((length - pos) / (step * 0.008), 0.0, 1.0);
  return std::clamp(params.level, 0.0, 1.0) * m2 * e1 * e2;
}

// Events must be sorted by frame, since one that isn't due yet holds back those behind it. Lane l
// occupies `frames` consecutive floats starting at l × frames.
void obrel_render_parts(DrumKit& kit, const KitTable& table, std::span<const KitEvent> events,
                        FunctionRef<PartParams(const KitEvent&)> build, const KitMix& mix, std::span<float> lanes,
                        std::size_t frames) noexcept {
  // Also limited to the whole lanes that fit in the buffer; the zero test avoids dividing by no
  // frames.
  const std::size_t lane_count = std::min({mix.lanes, kMaxKitLanes, frames == 0 ? kMaxKitLanes : lanes.size() / frames});
  std::array<std::uint8_t, kMaxKitLanes> flags{};
  std::array<double, kMaxKitLanes> sums{};
  double block_peak = 0.0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    for (; next < events.size() && events[next].frame <= i; ++next) {
      const KitEvent& ev = events[next];
      if (ev.part >= lane_count) continue;
      obrel_trigger_part(kit, table, ev.part, build(ev), kit.rate > 0.0 ? kit.rate : 44100.0);
    }
    std::fill_n(sums.begin(), lane_count, 0.0);
    double total = 0.0;
    for (std::size_t k = 0; k < kit.count; ++k) {
      SoundingPart& p = kit.parts[k];
      if (!p.alive) continue;
      // Derived from a frame count, so rounding errors don't build up over a long part.
      const double t = static_cast<double>(p.counter) / p.rate;
      ++p.counter;
      bool sample_ended = false;
      double out;
      if (p.sample) {
        const std::vector<std::int16_t>& w = p.sample->words;
        out = obrel_stored_readout(
            p, p.params, t, static_cast<double>(w.size()),
            [&](double pos) { return std::clamp(w[static_cast<std::size_t>(pos)] / 2047.0, -1.0, 1.0); },
            sample_ended);
      } else {
        out = p.render(p, p.params, t);
      }
      // One non-finite sample would otherwise spoil the total and, through it, the low-pass state
      // that outlasts the block.
      double v = std::isfinite(out) ? out * p.params.level * p.params.velocity : 0.0;
      if (p.fade_length != 0) {
        v *= static_cast<double>(p.fade_remaining) / static_cast<double>(p.fade_length);
        // A fade of 176 starts at 176/176 and ends at 1/176; the part is dropped after that frame.
        const bool last = p.fade_remaining < 2;
        if (p.fade_remaining != 0) --p.fade_remaining;
        if (last) p.alive = false;
      }
      p.peak = std::fmax(p.peak, std::fabs(v));
      if (p.sample ? sample_ended : part_ended(p.row->gate, p.params, t)) p.alive = false;
      if (lane_count != 0) sums[std::min<std::size_t>(p.part, lane_count - 1)] += v;
      total += v;
      if (p.part < lane_count) flags[p.part] = 1;
    }
    // The clip acts on the whole mix, so parts struck together push each other into it.
    double y = kit_soft_clip(mix.gain * total);
    double peak_of = 0.0;
    if (mix.lowpass != nullptr) {
      double& m = *mix.lowpass;
      m += (1.0 - mix.lowpass_a) * (y - m);
      peak_of = std::fabs(m);
      y = std::clamp(m, -1.0, 1.0);
    } else {
      y = std::clamp(y, -1.0, 1.0);
      peak_of = std::fabs(y);
    }
    // Gives each lane its share of the processed mix. Lane sums 0.6 and 0.2 with y = 0.4 give f =
    // 0.5 and lanes of 0.3 and 0.1, which add up to y. A total near zero uses the plain gain to
    // avoid the division.
    const double f = std::fabs(total) > 1e-12 ? y / total : mix.gain;
    for (std::size_t l = 0; l < lane_count; ++l) lanes[l * frames + i] = static_cast<float>(f * sums[l]);
    block_peak = std::fmax(block_peak, peak_of);
  }
  // Ended parts stay in the array until here, then the survivors close up in strike order, so
  // index 0 remains the earliest strike.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < kit.count; ++k) {
    if (!kit.parts[k].alive) continue;
    if (kept != k) kit.parts[kept] = std::move(kit.parts[k]);
    ++kept;
  }
  for (std::size_t k = kept; k < kit.count; ++k) kit.parts[k].sample.reset();
  kit.count = kept;
  kit.lane_active = flags;
  kit.block_peak = kit.block_peak2 = block_peak;
}

// Adds the lanes back into one signal, stopping at the first lane that doesn't fit wholly in the
// buffer.
void kit_lane_sum(std::span<const float> lanes, std::size_t lane_count, std::span<float> out) noexcept {
  const std::size_t frames = out.size();
  for (std::size_t i = 0; i < frames; ++i) {
    float s = 0.0f;
    for (std::size_t l = 0; l < lane_count && (l + 1) * frames <= lanes.size(); ++l) s += lanes[l * frames + i];
    out[i] = s;
  }
}

double part_square(PartSignals& s, double f) noexcept {
  const double inc = f / s.rate();
  const double p = s.phase(f);
  double sq = p < 0.5 ? 1.0 : -1.0;
  if (inc > 0.0) sq += polyblep(p, inc) - polyblep(dsp::wrap_phase(p + 0.5), inc);
  return sq;
}

// Checks the flag because `count` can include ended parts until a block's clean-up.
std::uint64_t kit_parts_alive(const DrumKit& kit) noexcept {
  std::uint64_t n = 0;
  for (std::size_t k = 0; k < kit.count; ++k) n += kit.parts[k].alive ? 1u : 0u;
  return n;
}

}  // namespace vesk::engine
