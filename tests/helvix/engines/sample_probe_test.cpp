// Seeded random probe of the sample play and granular engines: random recordings and zone sets
// (down to one and two frames, loops at and past the ends, overlapping zones), random settings,
// notes, releases and blocks of 1..2048 samples, each block checked against a plain model of the
// zone choice, the read position and its advance, the loop turns, the one-shot end and the grain
// schedule. VESK_SAMPLE_PROBE_RUNS asks for more seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "base/splitmix.h"
#include "engine_harness.h"
#include "helvix/engines/granular_engine.h"
#include "helvix/engines/sample_play_engine.h"
#include "helvix/engines/sample_source.h"

namespace vesk::helvix {
namespace {
namespace sample_probe {

using Rng = test::ProbeRng;

// Both bounds of rng.pick are inclusive, hence the size minus one, and the list must not be empty.
// Values travel as floats, so callers that need whole numbers cast the result back; the small
// integers they pass survive that exactly.
float pick_of(Rng& rng, std::initializer_list<float> values) {
  const auto k = static_cast<std::size_t>(rng.pick(0, static_cast<int>(values.size()) - 1));
  return *(values.begin() + k);
}

std::size_t probe_runs(std::size_t fallback) { return test::probe_runs("VESK_SAMPLE_PROBE_RUNS", fallback); }

// A recording as the model sees it: the channel averages of its frames.
struct ModelRec {
  std::vector<float> frame;
  float rate = 48000.0f;
};

struct ModelZone {
  std::uint32_t start = 0, end = 0, loop_start = 0, loop_end = 0;
  float root = 60.0f, tune = 0.0f, volume = 0.0f;
  std::uint32_t recording = 0;
  int lokey = 0, hikey = 127, lovel = 0, hivel = 127;
};

// What model_pick needs to know of a material. loops runs parallel to recs, with an empty entry
// for each member of a zone set. slices stays empty unless the zone pick test fills it, and root
// is the answer for a key that no zone covers.
struct ModelSource {
  std::vector<ModelRec> recs;
  std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> loops;  // single recording's loop
  std::vector<ModelZone> zones;
  std::vector<std::uint32_t> slices;
  float root = 60.0f;
  bool single = false;  // one plain recording (not a zone set)
};

struct Built {
  MaterialHandle material;
  ModelSource model;
};

// Sample values are multiples of 1/256, so channel averages are exact in float.
Recording random_recording(Rng& rng, std::uint32_t frames, ModelRec& model) {
  Recording r;
  const int rates[] = {22050, 24000, 44100, 48000, 96000};
  r.rate = static_cast<float>(rates[rng.pick(0, 4)]);
  // About 30% of recordings are stereo; of the rest a tenth name 0 channels, which leaves roughly
  // 63% plain mono. The loop below still draws one sample per frame for a count of 0.
  r.channels = static_cast<std::uint8_t>(rng.chance(0.3) ? 2 : rng.chance(0.1) ? 0 : 1);  // 0 reads as mono
  model.rate = r.rate;
  for (std::uint32_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (int c = 0; c < std::max<int>(r.channels, 1); ++c) {
      const float v = static_cast<float>(rng.pick(-256, 256)) / 256.0f;
      r.samples.push_back(v);
      sum += v;
    }
    // Two multiples of 1/256 sum to a multiple of 1/256, and halving gives one of 1/512, so a pair
    // such as 3/256 and 4/256 averages to exactly 7/512.
    model.frame.push_back(r.channels == 2 ? sum * 0.5f : sum);
  }
  return r;
}

// The length is at least 1, which the zone draw relies on when it picks a frame count in 1..real.
// One and two frames come up a tenth of the time each, since interpolation and loops then work
// almost wholly at the edges.
std::uint32_t random_length(Rng& rng) {
  const int k = rng.pick(0, 9);
  if (k == 0) return 1;
  if (k == 1) return 2;
  if (k == 2) return static_cast<std::uint32_t>(rng.pick(3, 8));
  return static_cast<std::uint32_t>(rng.pick(9, 3000));
}

// A loop point somewhere in 0..frames + 3, often at an end.
std::uint32_t loop_point(Rng& rng, std::uint32_t frames) {
  switch (rng.pick(0, 4)) {
    case 0: return 0;
    case 1: return frames;
    case 2: return frames + static_cast<std::uint32_t>(rng.pick(1, 3));
    default: return static_cast<std::uint32_t>(rng.pick(0, static_cast<int>(frames)));
  }
}

Built random_material(Rng& rng) {
  Built b;
  if (rng.chance(0.4)) {
    const std::uint32_t frames = random_length(rng);
    ModelRec m;
    Recording r = random_recording(rng, frames, m);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
    if (rng.chance(0.6)) {
      // The two points are drawn independently, so the loop may be empty, reversed or reach past
      // the recording. It is stored in that raw form on both sides; model_pick hands it on
      // unchanged and PlayModel::process clamps it when a note starts.
      const std::uint32_t a = loop_point(rng, frames);
      loop = std::pair<std::uint32_t, std::uint32_t>{a, loop_point(rng, frames)};
    }
    r.loop_range = loop;
    if (rng.chance(0.7)) r.root_note = static_cast<float>(rng.pick(40, 80));
    b.model.root = r.root_note ? *r.root_note : 60.0f;  // "probe" names no note
    b.model.recs.push_back(m);
    b.model.loops.push_back(loop);
    b.model.single = true;
    // The recording is moved away here, so its root and loop must already have been copied into
    // the model.
    b.material = material_from_recording(std::move(r), "probe");
    return b;
  }
  ZoneSet set;
  const int members = rng.pick(1, 3);
  for (int k = 0; k < members; ++k) {
    ModelRec m;
    Recording r = random_recording(rng, random_length(rng), m);
    b.model.recs.push_back(m);
    // An empty entry keeps loops in step with recs. If the set ends up with no zones, model_pick
    // falls back to recs[0] and loops[0], and the empty entry makes the loop the whole recording.
    b.model.loops.emplace_back();
    set.members.push_back(material_from_recording(std::move(r), "member"));
  }
  const int zones = rng.pick(0, 5);
  for (int k = 0; k < zones; ++k) {
    Zone z;
    // Few distinct low keys and roots, so ties between overlapping zones come up.
    z.lokey = static_cast<std::uint8_t>(rng.chance(0.6) ? pick_of(rng, {0, 36, 60}) : rng.pick(0, 127));
    // One time in five the high key ignores the low one and may lie below it. Such a zone covers
    // no key at all, and the model must pass over it in the same way as the engine does.
    z.hikey = static_cast<std::uint8_t>(rng.chance(0.8) ? rng.pick(z.lokey, 127) : rng.pick(0, 127));
    z.lovel = static_cast<std::uint8_t>(rng.chance(0.5) ? 0 : rng.pick(0, 127));
    z.hivel = static_cast<std::uint8_t>(rng.chance(0.8) ? rng.pick(z.lovel, 127) : rng.pick(0, 127));
    const float whole = static_cast<float>(rng.pick(40, 80));
    z.root = rng.chance(0.5) ? pick_of(rng, {48.0f, 60.0f, whole}) : static_cast<float>(rng.pick(400, 800)) / 10.0f;
    z.tune = rng.chance(0.5) ? 0.0f : static_cast<float>(rng.pick(-100, 100));
    z.volume = rng.chance(0.5) ? 0.0f : static_cast<float>(rng.pick(-24, 12));
    // One zone in ten names a member past the end of the set. The model then finds no recording
    // for it: the voice keeps a position and runs through the zone's range, but what it reads is
    // 0. The length of 50 below stands in for the size that such a member cannot give.
    z.member = static_cast<std::uint32_t>(rng.chance(0.9) ? rng.pick(0, members - 1) : members + 2);
    const std::uint32_t real =
        z.member < b.model.recs.size() ? static_cast<std::uint32_t>(b.model.recs[z.member].frame.size()) : 50;
    // Mostly the member's own length; now and then less, nothing or more than it holds.
    const int f = rng.pick(0, 9);
    z.frames = f < 7 ? real : f == 7 ? 1 : f == 8 ? static_cast<std::uint32_t>(rng.pick(1, static_cast<int>(real)))
                                                   : real + static_cast<std::uint32_t>(rng.pick(1, 40));
    z.loop_on = rng.chance(0.6) ? 1 : 0;
    z.loop_start = loop_point(rng, z.frames);
    z.loop_end = loop_point(rng, z.frames);
    set.zones.push_back(z);
    ModelZone mz;
    mz.start = 0;
    mz.end = z.frames;
    // A zone with its loop off gets its full extent as the loop. A voice in a looping mode
    // therefore still turns, at the ends of the zone.
    mz.loop_start = z.loop_on ? z.loop_start : 0;
    mz.loop_end = z.loop_on ? z.loop_end : z.frames;
    mz.root = z.root;
    mz.tune = z.tune;
    mz.volume = z.volume;
    mz.recording = std::min<std::uint32_t>(z.member, 65535);
    mz.lokey = z.lokey;
    mz.hikey = z.hikey;
    mz.lovel = z.lovel;
    mz.hivel = z.hivel;
    b.model.zones.push_back(mz);
  }
  // The first zone supplies the root for the whole set. The zone pick test compares this with the
  // source's own root, and uncovered keys report it.
  b.model.root = b.model.zones.empty() ? 60.0f : b.model.zones[0].root;
  auto m = std::make_shared<Material>();
  m->payload = std::move(set);
  b.material = m;
  return b;
}

// A pick that found nothing keeps start and end at 0. PlayModel ends such a note because its range
// is empty, while GrainModel looks at found and turns the voice silent.
struct ModelPick {
  std::uint32_t start = 0, end = 0, loop_start = 0, loop_end = 0;
  float root = 60.0f, tune = 0.0f, volume = 0.0f;
  std::uint32_t recording = 0;
  bool found = true;  // false: no zone covers the key and velocity
};

ModelPick model_pick(const ModelSource& s, int key, int vel) {
  ModelPick p;
  if (!s.zones.empty()) {
    const ModelZone* win = nullptr;
    for (const ModelZone& z : s.zones) {
      if (key < z.lokey || key > z.hikey || vel < z.lovel || vel > z.hivel) continue;
      if (!win || z.lovel < win->lovel || (z.lovel == win->lovel && z.lokey < win->lokey) ||
          (z.lovel == win->lovel && z.lokey == win->lokey && z.root < win->root))
        win = &z;
    }
    if (!win) {
      p.root = s.root;
      p.found = false;
      return p;
    }
    p = ModelPick{win->start, win->end, win->loop_start, win->loop_end, win->root, win->tune, win->volume,
                  win->recording};
    return p;
  }
  const std::uint32_t n = !s.recs.empty() ? static_cast<std::uint32_t>(s.recs[0].frame.size()) : 0;
  // Keys above the root select slices in order, and keys at or below it play the whole recording.
  // With root 60, marks 10, 40, 90 and 100 frames, key 62 gives slice 1, frames 40..90; key 75 is
  // clamped to the last slice, frames 90..100.
  if (!s.slices.empty() && s.root < static_cast<float>(key)) {
    const double want = static_cast<double>(key) - s.root - 1.0;
    const auto i = static_cast<std::size_t>(std::clamp(want, 0.0, static_cast<double>(s.slices.size() - 1)));
    p.start = s.slices[i];
    p.end = i + 1 < s.slices.size() ? s.slices[i + 1] : n;
  } else {
    p.end = n;
  }
  // The recording's own loop is passed on as given, neither cut to the slice nor put in order.
  // Without one, the loop spans whatever range was just chosen.
  if (!s.loops.empty() && s.loops[0]) {
    p.loop_start = s.loops[0]->first;
    p.loop_end = s.loops[0]->second;
  } else {
    p.loop_start = p.start;
    p.loop_end = p.end;
  }
  p.root = s.root;
  return p;
}

// Halves go away from zero on both sides: 60.5 becomes 61 and -0.5 becomes -1.
double round_half_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// The % operator takes the sign of the dividend, so -1 % 4 is -1; this gives 3 instead, which is
// what a wrap to the far end of a loop needs. The modulus must be positive.
long long floor_mod(long long a, long long m) {
  const long long r = a % m;
  return r < 0 ? r + m : r;
}

// Lagrange interpolation through y[0..count-1] at nodes first, first + 1, ..., evaluated at d.
double lagrange(const double* y, int count, int first, double d) {
  double sum = 0.0;
  for (int j = 0; j < count; ++j) {
    // The weight is exactly 1 at node j and exactly 0 at the other nodes. At d = 0 the sum is
    // therefore the sample at node 0 without rounding, whatever the number of points.
    double w = 1.0;
    for (int m = 0; m < count; ++m)
      if (m != j) w *= (d - (first + m)) / static_cast<double>(j - m);
    sum += w * y[j];
  }
  return sum;
}

// Turns NaN, infinities and magnitudes under 1e-30 into 0. Both models pass their interpolated
// reads through it before any gain is applied.
double flush(double v) { return !std::isfinite(v) || std::fabs(v) < 1e-30 ? 0.0 : v; }

// ---- Sample play model ----

struct PlayVoice {
  // State of one voice. pending marks a note that has been handed over but not yet started;
  // finished begins as true, so a voice that has had no note is silent. loop is 0 for one pass, 1
  // for a forward loop, 2 for back and forth, and 3 for a forward loop until release. entered
  // matters in mode 2 alone and tells that the position has been inside the loop.
  double position = 0.0, speed = 0.0;
  float note = 60.0f;
  long long start = 0, end = 0, loop_start = 0, loop_end = 0;
  float root = 60.0f, tune = 0.0f, gain = 1.0f, direction = 1.0f;
  std::uint32_t recording = 0;
  int velocity = 127;
  int loop = 0;
  bool pending = false, entered = false, released = false, finished = true;
};

// Eight voices over one source. An index above 7 addresses voice 7, here and wherever the tests
// look up a voice. reset only notes what to play; process does the zone choice and the start.
struct PlayModel {
  const ModelSource* src = nullptr;
  double rate = 48000.0;
  PlayVoice v[8];

  const ModelRec* rec(const PlayVoice& x) const {
    return x.recording < src->recs.size() ? &src->recs[x.recording] : nullptr;
  }

  void reset(std::uint32_t i, const NoteStart& n) {
    PlayVoice& x = v[std::min<std::uint32_t>(i, 7)];
    // The old sound's range, position and loop stay in place until the next process call with
    // samples to render. That call picks the zone with the settings it is given, not those in
    // force at the time of the reset.
    x.pending = true;
    x.note = n.note;
    // Velocity 0.5 becomes 63.5 and rounds to 64. The notes drawn here run from -5 to 135 steps,
    // so both clamps come into use.
    x.velocity = static_cast<int>(std::clamp(round_half_away(static_cast<double>(n.velocity) * 127.0), 0.0, 127.0));
    x.released = false;
  }

  // Gives the frame that lies k steps from frame i along the path the voice plays, so
  // interpolation across a loop seam uses the frames heard on either side of it rather than those
  // stored next to each other.
  long long neighbour(const PlayVoice& x, long long i, int k) const {
    if (x.start >= x.end) return x.start;
    const bool has_loop = x.loop_end > x.loop_start;
    if (x.loop == 2 && has_loop && x.entered) {
      // Positions are doubled so that frame centres are odd numbers and the mirrors sit at 0 and
      // 2n, with a period of 4n. For the loop 10..14 and i = 13, k = 1: u is 7, then 9, which
      // folds to 16 - 9 = 7 and gives frame 13 again. The end frames are thus repeated at a turn.
      // Since u and -u fold onto the same frame, the direction does not change the result.
      const long long n = x.loop_end - x.loop_start;
      long long u = floor_mod(2 * (i - x.loop_start) + 1, 4 * n);
      u = u + 2 * k;
      if (x.direction < 0) u = -u;
      u = floor_mod(u, 4 * n);
      if (u > 2 * n) u = 4 * n - u;
      const long long idx = (u + 2 * x.loop_start - 1) / 2;
      return std::clamp(idx, x.loop_start, x.loop_end - 1);
    }
    // Here neighbours wrap: in the loop 10..14, the frame after 13 is 10 and the one before 10 is
    // 13. Moving backwards, the frame just below the loop start counts as inside too. Once a mode
    // 3 voice is released it takes the clamp below instead, because it is about to run on past the
    // loop.
    const bool forward_loop = x.loop == 1 || (x.loop == 3 && !x.released);
    if (forward_loop && has_loop && (x.direction > 0 ? i >= x.loop_start : i >= x.loop_start - 1) &&
        i < x.loop_end)
      return x.loop_start + floor_mod(i + k - x.loop_start, x.loop_end - x.loop_start);
    return std::clamp(i + k, x.start, x.end - 1);
  }

  // The value at the voice's position and the sum of the magnitudes it was made of (for tolerances).
  double read(const PlayVoice& x, int quality, double& scale) const {
    scale = 0.0;
    const ModelRec* r = rec(x);
    if (!r) return 0.0;
    const auto frames = static_cast<double>(r->frame.size());
    // A zone may be longer than its recording, so the position can lie beyond the last frame. That
    // reads as 0 with a scale of 0, and the voice goes on moving.
    if (x.position < 0.0 || x.position >= frames) return 0.0;
    const auto i = static_cast<long long>(x.position);
    const double d = x.position - static_cast<double>(i);
    double y[6];
    for (int k = -2; k <= 3; ++k) {
      const long long idx = neighbour(x, i, k);
      // The neighbours are limited by the voice's range, not by the recording, so this second test
      // is needed; frames the recording does not hold count as 0. All six enter the scale, even
      // when the chosen quality reads fewer of them.
      y[k + 2] = idx >= 0 && idx < static_cast<long long>(r->frame.size()) ? r->frame[static_cast<std::size_t>(idx)]
                                                                            : 0.0;
      scale += std::fabs(y[k + 2]) * 4.0;
    }
    double value;
    // y[2] is the frame at the position. Quality 0 is linear between it and the next, 1 passes a
    // cubic through four points at -1..2, and any other value uses all six points at -2..3.
    if (quality == 0)
      value = (1 - d) * y[2] + d * y[3];
    else if (quality == 1)
      value = lagrange(y + 1, 4, -1, d);
    else
      value = lagrange(y, 6, -2, d);
    return flush(value);
  }

  // Renders n samples of voice i into out (added to the zeros there); scale[k] bounds each value's size.
  void process(std::uint32_t vi, const SampleParams& sp, const PitchTrack& pitch, double* out, double* scale,
               std::size_t n) {
    PlayVoice& x = v[std::min<std::uint32_t>(vi, 7)];
    // An empty block must leave pending set, so that the note still starts with the first block
    // that has samples.
    if (n == 0) return;
    if (x.pending) {
      const int key = static_cast<int>(std::clamp(round_half_away(x.note), 0.0, 127.0));
      const ModelPick z = model_pick(*src, key, x.velocity);
      x.pending = false;
      // Covers a key without a zone, whose pick is 0..0. The voice finishes at once, and its
      // remaining fields keep the values of the note before.
      if (z.start >= z.end) {
        x.finished = true;
        x.gain = 0.0f;
        x.direction = 1.0f;
        x.position = 0.0;
      } else {
        x.recording = z.recording;
        const ModelRec* r = rec(x);
        const double frames = r ? static_cast<double>(r->frame.size()) : 0.0;
        // The start and end settings are fractions of the recording, cut to whole frames and then
        // intersected with the zone. With 100 frames, 0.25 and 0.75 give 25..75. When nothing is
        // left, as with start 1 and end 0.25, the zone's full range is used; the same happens when
        // there is no recording, since frames is then 0.
        long long s = std::max(static_cast<long long>(std::max(std::trunc(frames * sp.start), 0.0)),
                               static_cast<long long>(z.start));
        long long e = std::min(static_cast<long long>(std::max(std::trunc(frames * sp.end), 0.0)),
                               static_cast<long long>(z.end));
        if (e <= s) {
          s = z.start;
          e = z.end;
        }
        x.start = s;
        x.end = e;
        // The loop is cut to the range just found, and an empty or reversed loop becomes that
        // whole range. For the range 25..75, a loop of 10..20 collapses to 25..25 and so turns
        // into 25..75. From here on a started voice has loop_end above loop_start.
        x.loop_start = std::clamp<long long>(z.loop_start, s, e);
        x.loop_end = std::clamp<long long>(z.loop_end, s, e);
        if (x.loop_start >= x.loop_end) {
          x.loop_start = s;
          x.loop_end = e;
        }
        x.root = z.root;
        x.tune = z.tune;
        // The divisor is 20 * log10(2), the decibels in one doubling, so this equals 10^(volume /
        // 20): a volume of 0 gives 1 and 12 gives about 3.98.
        x.gain = static_cast<float>(std::exp2(z.volume / 6.020599913279624));
        // Direction and loop mode are fixed when the note starts. A later change of scan's sign
        // has no effect on a sounding voice, because the speed below takes the magnitude only.
        x.direction = sp.scan >= 0 ? 1.0f : -1.0f;
        x.loop = sp.loop;
        // Spreads the voices evenly over -1..1. With 5 voices, voice 1 gets u = -0.5, and with
        // position 0.5, width 1 and no offset it starts at 0.5 - 0.125 = 0.375 of the range. An
        // index beyond the voice count gives a u above 1, which the clamp on f catches.
        int c = sp.voices == 0 ? 1 : std::min<int>(sp.voices, 8);
        const double u = c < 2 ? 0.0 : 2.0 * std::min<std::uint32_t>(vi, 7) / (c - 1) - 1.0;
        const double f = std::clamp(sp.position + 0.25 * (sp.width * u + sp.width_offset * u), 0.0, 1.0);
        // A backward voice measures its fraction from the last frame downwards. In either
        // direction the start is then kept from lying beyond the loop, whatever the loop mode: in
        // 0..100 with the loop 10..20, a forward start at 50 is pulled back to 20.
        double p = x.direction > 0 ? s + f * static_cast<double>(e - s) : (e - 1) - f * static_cast<double>(e - s);
        p = std::clamp(p, static_cast<double>(s), static_cast<double>(e - 1));
        if (x.loop_end > x.loop_start)
          p = x.direction > 0 ? std::min(p, static_cast<double>(x.loop_end))
                              : std::max(p, static_cast<double>(x.loop_start));
        x.position = p;
        x.entered = false;
        x.released = false;
        x.finished = false;
      }
    }
    // The pitch counts semitones from note 69 and tune is in hundredths of a semitone, so the
    // exponent is in octaves. Note 72 on root 60 gives 1 and a ratio of 2; a note on its own root
    // gives exactly 1. The clamp keeps the power of two a finite, normal double.
    double exponent = (static_cast<double>(pitch.start) + 69.0 - x.root + x.tune * 0.01) / 12.0;
    exponent = std::clamp(exponent, -1022.0, 1023.0);
    const double ratio = std::isnan(exponent) ? 0.0 : std::exp2(exponent);
    const ModelRec* r = rec(x);
    // A recording rate of 1 or less is taken as the engine's own rate, so no resampling factor
    // applies.
    const double rec_rate = r && r->rate > 1.0f ? r->rate : rate;
    x.speed = std::fabs(ratio * sp.scan * sp.a4 / 440.0) * (rec_rate / rate);
    for (std::size_t i = 0; i < n; ++i) {
      scale[i] = 0.0;
      if (x.finished) continue;
      const bool has_loop = x.loop_end > x.loop_start;
      // This comes before the read, so the sample on which the position first falls inside the
      // loop already gets mirrored neighbours.
      if (x.loop == 2 && x.position >= static_cast<double>(x.loop_start) &&
          x.position < static_cast<double>(x.loop_end))
        x.entered = true;
      double sc;
      out[i] = x.gain * read(x, sp.quality, sc);
      scale[i] = x.gain * sc;
      // The step follows the read, so a note's first sample sits exactly on its start position.
      x.position += x.speed * x.direction;
      const double ls = static_cast<double>(x.loop_start), le = static_cast<double>(x.loop_end);
      // A released mode 3 voice is treated as having no loop and runs on to the end of its range.
      // At speed 1 in 0..4, a forward voice reads 0, 1, 2, 3 and stops; a backward one reads 3, 2,
      // 1 and stops on reaching 0.
      const bool off = x.loop == 0 || (x.loop == 3 && x.released);
      if (off) {
        if ((x.direction > 0 && x.position >= static_cast<double>(x.end)) ||
            (x.direction < 0 && x.position <= static_cast<double>(x.start)))
          x.finished = true;
      } else if (x.loop == 1 || x.loop == 3) {
        if (has_loop && ((x.direction > 0 && x.position >= le) || (x.direction < 0 && x.position < ls))) {
          // The fraction survives the wrap: in the loop 10..14, 14.5 becomes 10.5, and 9.5 moving
          // backwards becomes 13.5. The remainder also handles a step longer than the whole loop,
          // where subtracting the length once would not be enough.
          double m = std::fmod(x.position - ls, le - ls);
          if (m < 0) m += le - ls;
          x.position = ls + m;
        }
      } else if (has_loop) {
        // The turning points lie half a frame beyond the outer frame centres, matching the
        // repeated end frames in neighbour. In the loop 10..14, 13.75 turns at 13.5 into 13.25.
        // One sample takes at most one turn.
        if (x.direction > 0 && x.position > le - 0.5) {
          x.position = 2 * (le - 0.5) - x.position;
          x.direction = -1.0f;
        } else if (x.direction < 0 && x.position < ls - 0.5) {
          x.position = 2 * (ls - 0.5) - x.position;
          x.direction = 1.0f;
        }
      }
    }
  }
};

std::string describe(const PlayVoice& x) {
  return " model: pos " + std::to_string(x.position) + " speed " + std::to_string(x.speed) + " range " +
         std::to_string(x.start) + ".." + std::to_string(x.end) + " loop " + std::to_string(x.loop_start) + ".." +
         std::to_string(x.loop_end) + " mode " + std::to_string(x.loop) + " dir " + std::to_string(x.direction) +
         " rec " + std::to_string(x.recording) + " fin " + std::to_string(x.finished) + " gain " +
         std::to_string(x.gain);
}

std::string describe(const SampleVoice& x) {
  return " product: pos " + std::to_string(x.position) + " speed " + std::to_string(x.speed) + " range " +
         std::to_string(x.start) + ".." + std::to_string(x.end) + " loop " + std::to_string(x.loop_start) + ".." +
         std::to_string(x.loop_end) + " mode " + std::to_string(x.loop_mode) + " dir " +
         std::to_string(x.direction) + " rec " + std::to_string(x.recording) + " fin " +
         std::to_string(x.finished) + " gain " + std::to_string(x.gain);
}

struct Settings {
  SampleParams sp;
  float bend = 0.0f;  // pitch offset of the track's start from the note
};


// Settings whose start positions are exact in any precision (sixteenths and dyadic unison places),
// and speeds that are now exact (the note on its root, dyadic scans), now generic.
Settings random_play_settings(Rng& rng) {
  Settings s;
  s.sp.start = rng.chance(0.5) ? 0.0f : pick_of(rng, {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, -0.5f, 0.3f});
  s.sp.end = rng.chance(0.4) ? 1.0f : pick_of(rng, {0.0f, 0.25f, 0.5f, 0.75f, 1.5f, 0.8f});
  // Runs from -0.125 to 1.125, so starts before and after the range are tried as well.
  s.sp.position = static_cast<float>(rng.pick(-2, 18)) / 16.0f;
  s.sp.width = static_cast<float>(rng.pick(0, 16)) / 16.0f;
  s.sp.width_offset = static_cast<float>(rng.pick(0, 16)) / 16.0f;
  s.sp.voices = static_cast<std::uint8_t>(pick_of(rng, {0, 1, 2, 3, 5}));
  s.sp.scan = rng.chance(0.6) ? pick_of(rng, {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -2.0f, 0.25f, 4.0f, -4.0f, 0.0f})
                              : static_cast<float>(rng.unit() * 8.0 - 4.0);
  s.sp.a4 = rng.chance(0.85) ? 440.0f : static_cast<float>(rng.pick(300, 600));
  s.sp.loop = static_cast<std::uint8_t>(rng.chance(0.3) ? 0 : rng.pick(0, 3));
  s.sp.quality = static_cast<std::uint8_t>(rng.pick(0, 2));
  s.bend = rng.chance(0.85) ? 0.0f : static_cast<float>(rng.unit() * 4.0 - 2.0);
  return s;
}

struct Tolerances {
  double position = 1e-6;  // frames, per compared block (the model and the product add the same steps)
  double value = 1e-5;     // times the magnitudes a value is made of
};

// Compares the engine's voice with the model's after a block. The assertions leave only this
// helper when they fail, so the caller has to test for a fatal failure before it goes on.
void expect_voice(const SampleVoice& got, const PlayVoice& want, const std::string& where) {
  ASSERT_EQ(got.finished != 0, want.finished) << where;
  // For a finished voice the other fields are not compared, since they no longer shape the output.
  if (want.finished) return;
  ASSERT_EQ(got.start, want.start) << where;
  ASSERT_EQ(got.end, want.end) << where;
  ASSERT_EQ(got.loop_start, want.loop_start) << where;
  ASSERT_EQ(got.loop_end, want.loop_end) << where;
  ASSERT_EQ(got.recording, want.recording) << where;
  ASSERT_NEAR(got.position, want.position, 1e-6 * (1.0 + std::fabs(want.position))) << where;
  ASSERT_NEAR(got.speed, want.speed, 1e-12 * (1.0 + want.speed)) << where;
  // A turn exactly on a reflection point may be taken on either side of it: the same read either way.
  const double le = static_cast<double>(want.loop_end) - 0.5, ls = static_cast<double>(want.loop_start) - 0.5;
  if (want.position != le && want.position != ls && want.speed > 0) {
    ASSERT_EQ(got.direction, want.direction) << where;
  }
  if (want.loop == 2) {
    ASSERT_EQ(got.loop_entered != 0, want.entered) << where;
  }
}

NoteStart random_note(Rng& rng, const ModelSource& src, std::uint32_t id) {
  NoteStart n;
  const bool on_root = rng.chance(0.5);
  // Half the notes sit on the root, where the pitch ratio is exactly 1 unless a bend is added. The
  // others fall on whole or half steps; a half such as 60.5 tests the rounding to a key.
  n.note = on_root ? src.root : static_cast<float>(rng.pick(20, 110)) + (rng.chance(0.3) ? 0.5f : 0.0f);
  if (on_root && !src.zones.empty()) n.note = src.zones[static_cast<std::size_t>(rng.pick(0, 0))].root;
  n.velocity = static_cast<float>(rng.pick(-5, 135)) / 127.0f;
  n.note_id = id;
  n.seed = note_seed_word(id);
  n.seed_a = n.seed_b = static_cast<std::uint8_t>(rng.pick(0, 255));
  return n;
}

// Drives the engine and the model with the same random calls in the same order: of ten draws one
// is a new note, one a release, one a change of settings, and seven render a block. Voice numbers
// go up to 9, so 8 and 9 test the folding onto voice 7.
void run_play(std::uint64_t seed) {
  Rng rng{seed};
  const float rates[] = {44100.0f, 48000.0f, 96000.0f};
  const float rate = rates[rng.pick(0, 2)];
  const Built built = random_material(rng);
  SamplePlayEngine engine(1, built.material, 0, 0, rate);
  PlayModel model;
  model.src = &built.model;
  model.rate = rate;
  Settings s = random_play_settings(rng);
  EngineParams params;
  params.tag = engine_family::kSample;
  std::vector<float> out(2048);
  std::vector<double> want(2048), scale(2048);
  std::uint32_t note_id = 1;
  for (int step = 0; step < 120; ++step) {
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const int op = rng.pick(0, 9);
    const auto v = static_cast<std::uint32_t>(rng.chance(0.7) ? 0 : rng.pick(0, 9));
    if (op == 0) {
      const NoteStart n = random_note(rng, built.model, note_id++);
      engine.reset_voice(v, n);
      model.reset(v, n);
      s = rng.chance(0.5) ? random_play_settings(rng) : s;
    } else if (op == 1) {
      engine.release_voice(v);
      model.v[std::min<std::uint32_t>(v, 7)].released = true;
    } else if (op == 2) {
      s = random_play_settings(rng);
    } else {
      const auto n = static_cast<std::size_t>(rng.chance(0.3) ? rng.pick(1, 16) : rng.pick(1, 2048));
      params.sample = s.sp;
      PitchTrack pitch;
      const PlayVoice& mv = model.v[std::min<std::uint32_t>(v, 7)];
      pitch.start = mv.note - 69.0f + s.bend;
      pitch.end = pitch.start + 3.0f;  // only the start counts
      // The model writes nothing for samples of a finished voice, so its buffer must be cleared
      // before each block or values from the last one would remain and be compared.
      std::fill(out.begin(), out.begin() + static_cast<long>(n), 0.0f);
      std::fill(want.begin(), want.begin() + static_cast<long>(n), 0.0);
      // A host block is rendered in chunks of at most 16 samples, as the slot calls the engine.
      {
        vesk::test::AllocationScope scope;
        for (std::size_t at = 0; at < n; at += 16)
          engine.process(v, params, pitch, {}, out.data() + at, std::min<std::size_t>(16, n - at));
        ASSERT_EQ(scope.count(), 0u) << where;
      }
      // A copy, because process changes the voice; a failure message can then show the state
      // before and after the block.
      const PlayVoice before = model.v[std::min<std::uint32_t>(v, 7)];
      for (std::size_t at = 0; at < n; at += 16)
        model.process(v, s.sp, pitch, want.data() + at, scale.data() + at, std::min<std::size_t>(16, n - at));
      const std::string states = describe(before) + " after" + describe(model.v[std::min<std::uint32_t>(v, 7)]) +
                                 describe(engine.voice(v));
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(out[i])) << where;
        // The allowance grows with the size of the frames that went into the value, because
        // interpolation can cancel large frames into a small result. Where nothing was read the
        // scale is 0 and just 1e-6 remains.
        ASSERT_NEAR(out[i], want[i], 1e-5 * scale[i] + 1e-6) << where << " sample " << i << " of " << n << states;
      }
      PlayVoice& m = model.v[std::min<std::uint32_t>(v, 7)];
      expect_voice(engine.voice(v), m, where + states);
      if (::testing::Test::HasFatalFailure()) return;
      m.position = engine.voice(v).position;  // the next block starts where the product stands
    }
  }
}

TEST(SampleProbe, PlayedPositionsLoopsAndEndsFollowTheModel) {
  const std::size_t runs = probe_runs(60);
  for (std::uint64_t seed = 1; seed <= runs; ++seed) {
    run_play(seed);
    if (HasFatalFailure()) return;
  }
}

TEST(SampleProbe, ZonePicksFollowKeysVelocitiesAndSlices) {
  const std::size_t runs = probe_runs(60);
  for (std::uint64_t seed = 1; seed <= runs; ++seed) {
    Rng rng{seed * 7919};
    Built b = random_material(rng);
    SampleSource src = sample_source_new(b.material);
    ASSERT_EQ(src.root, b.model.root) << seed;
    // Slices are tried on single recordings alone; in a set with zones, model_pick decides by the
    // zones and does not look at them. The marks are made ascending and distinct, since each slice
    // ends where the next begins.
    if (b.model.single && rng.chance(0.7)) {
      // Slices are kept by the source as given; draw some below and past the frame count.
      std::vector<std::uint32_t> marks;
      const int count = rng.pick(1, 6);
      const int top = static_cast<int>(b.model.recs[0].frame.size()) + 5;
      for (int k = 0; k < count; ++k) marks.push_back(static_cast<std::uint32_t>(rng.pick(0, top)));
      std::sort(marks.begin(), marks.end());
      marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
      src.slices = marks;
      b.model.slices = marks;
    }
    for (int key = 0; key < 128; ++key) {
      for (int vel : {0, 1, 63, 64, 100, 127}) {
        const ZonePick got = zone_pick(src, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(vel));
        const ModelPick want = model_pick(b.model, key, vel);
        std::string where = "seed " + std::to_string(seed) + " key " + std::to_string(key) + " vel " +
                            std::to_string(vel) + " single " + std::to_string(b.model.single) + " zones " +
                            std::to_string(b.model.zones.size()) + " recs " + std::to_string(b.model.recs.size()) +
                            " root " + std::to_string(b.model.root) + " slices";
        for (std::uint32_t m : b.model.slices) where += " " + std::to_string(m);
        for (const ModelRec& r : b.model.recs) where += " frames " + std::to_string(r.frame.size());
        ASSERT_EQ(got.start, want.start) << where;
        ASSERT_EQ(got.end, want.end) << where;
        ASSERT_EQ(got.loop_start, want.loop_start) << where;
        ASSERT_EQ(got.loop_end, want.loop_end) << where;
        ASSERT_EQ(got.root, want.root) << where;
        ASSERT_EQ(got.tune, want.tune) << where;
        ASSERT_EQ(got.volume, want.volume) << where;
        ASSERT_EQ(got.recording, want.recording) << where;
      }
    }
  }
}


// ---- Granular model ----


struct ModelGrain {
  // The position is a double, but the phase and both increments are floats. A grain ends when its
  // phase reaches 1, so the exact sample of its end depends on sums rounded to float.
  double position = 0.0;
  float increment = 0.0f, phase = 0.0f, phase_increment = 0.0f, gain = 1.0f;
  int window = 0;
};

// clock counts the samples rendered since the note's first block and next is the clock value at
// which a grain is due. counter counts the grains actually started; it goes into the hash for
// their spread.
struct GrainModelVoice {
  std::uint64_t clock = 0, next = 0;
  float note = 60.0f, root = 60.0f, tune = 0.0f, gain = 1.0f;
  std::uint32_t start = 0, end = 0, counter = 0, note_id = 0;
  std::uint32_t recording = 0;
  int velocity = 127, identity = 0;
  bool pending = false, released = false, silent = false;
  std::vector<ModelGrain> grains;  // oldest first
};

// Shapes: 0 a raised cosine, 1 a bell that is still about 0.135 at its ends, 2 flat with raised
// cosine quarters, 3 constant, 4 a falling square, and any other number a rising square. A phase
// that is not finite counts as 0.
double window_of(int shape, float phase) {
  double p = std::isfinite(phase) ? std::clamp(static_cast<double>(phase), 0.0, 1.0) : 0.0;
  switch (shape) {
    case 0: return (1 - std::cos(2 * M_PI * p)) / 2;
    case 1: return std::exp2(-11.542554 * (p - 0.5) * (p - 0.5));
    case 2: {
      if (p < 0.25) return (1 - std::cos(2 * M_PI * 2 * p)) / 2;
      if (p > 0.75) return (1 - std::cos(2 * M_PI * 2 * (1 - p))) / 2;
      return 1.0;
    }
    case 3: return 1.0;
    case 4: return (1 - p) * (1 - p);
    default: return p * p;
  }
}

// All eight voices draw their grains from one pool, so a busy voice can take grains from another;
// the state of a voice may change while a different one is rendered.
struct GrainModel {
  const ModelSource* src = nullptr;
  double rate = 48000.0;
  std::size_t pool = 1024;
  GrainModelVoice v[8];

  std::size_t used() const {
    std::size_t n = 0;
    for (const GrainModelVoice& x : v) n += x.grains.size();
    return n;
  }

  void start(std::uint32_t i, const NoteStart& n) {
    GrainModelVoice& x = v[std::min<std::uint32_t>(i, 7)];
    x.note = n.note;
    x.velocity = static_cast<int>(std::clamp(round_half_away(static_cast<double>(n.velocity) * 127.0), 0.0, 127.0));
    x.note_id = n.note_id;
    x.identity = n.seed_a;
    x.pending = true;
    // Cleared here and not when the first block starts the note. A release that arrives in between
    // therefore stays in force and keeps grains from starting, whereas PlayModel drops such a
    // release.
    x.released = false;  // a new note starts grains again
  }

  double read(const ModelRec& r, double x, int quality, double& scale) const {
    const auto frames = static_cast<long long>(r.frame.size());
    const auto f = static_cast<long long>(std::floor(x));
    const double d = x - static_cast<double>(f);
    double y[6];
    scale = 0.0;
    for (int k = -2; k <= 3; ++k) {
      // Grains are not held inside the zone. Neighbours beyond the recording repeat its first or
      // last frame, so the caller must pass a position inside a recording that is not empty.
      y[k + 2] = r.frame[static_cast<std::size_t>(std::clamp(f + k, 0LL, frames - 1))];
      scale += std::fabs(y[k + 2]) * 4.0;
    }
    if (quality == 2) return lagrange(y, 6, -2, d);
    if (quality == 1) return lagrange(y + 1, 4, -1, d);
    return y[2] + d * (y[3] - y[2]);
  }

  // Returns false when the voice has no recording (the block is silence and nothing else is checked).
  bool process(std::uint32_t vi, const SampleParams& sp, const PitchTrack& pitch, double* out, double* scale,
               std::size_t n) {
    vi = std::min<std::uint32_t>(vi, 7);
    GrainModelVoice& x = v[vi];
    if (n == 0) return true;
    if (x.pending) {
      // Grains of the previous note live on until this point. They still take up places in the
      // pool and can be stolen until the voice renders again.
      x.grains.clear();
      const int key = static_cast<int>(std::clamp(round_half_away(x.note), 0.0, 127.0));
      const ModelPick z = model_pick(*src, key, x.velocity);
      x.start = z.start;
      x.end = z.end;
      x.root = z.root;
      x.tune = z.tune;
      x.recording = z.recording;
      x.gain = static_cast<float>(std::exp2(z.volume / 6.020599913279624));
      x.clock = x.next = 0;
      x.counter = 0;
      x.pending = false;
      x.silent = !z.found;  // a key no zone covers plays silence
    }
    const ModelRec* r = x.recording < src->recs.size() ? &src->recs[x.recording] : nullptr;
    const double S = rate;
    const double R = r && r->rate > 1.0f ? r->rate : S;
    const double w = sp.voices >= 2 ? 2.0 * vi / (sp.voices - 1) - 1.0 : 0.0;
    const double ratio = std::exp2((pitch.start + 69.0 - x.root + x.tune * 0.01) / 12.0);
    const double centre = std::clamp(sp.position + (sp.width * w + sp.width_offset * w) * 0.25, 0.0, 1.0);
    // The gap between grains in whole samples, at least one: 48000 / 200 is 240, and 44100 / 160 =
    // 275.625 rounds to 276. A changed density affects the time after the next grain, since that
    // one's time is already set.
    const auto interval = static_cast<std::uint64_t>(std::max(round_half_away(S / sp.grain_density), 1.0));
    // scan keeps its sign here, so a negative value makes grains read backwards. The value is
    // copied into a grain at its start; later pitch changes leave running grains alone.
    const auto increment = static_cast<float>((R / S) * (sp.a4 / 440.0) * ratio * sp.scan);
    // A size of zero or below becomes one sample. The phase step is then 1, and the grain sounds
    // once, at phase 0.
    const double length = std::max(S * sp.grain_size, 1.0);
    const double spray = R * sp.spray;
    const double base =
        x.start + std::max(static_cast<double>(x.end) - static_cast<double>(x.start), 1.0) * centre;
    // A limit of 0 still allows one grain. Otherwise the ceiling is 16 for quality 0 and 64 for
    // the others, so a limit of 100 gives 16 or 64.
    const std::size_t cap = sp.grain_limit == 0 ? 1 : std::min<std::size_t>(sp.grain_limit, sp.quality == 0 ? 16 : 64);
    if (!r || x.silent) {
      for (std::size_t i = 0; i < n; ++i) out[i] = scale[i] = 0.0;
      // The clock runs on through silence while next stays put, and the run compares both with the
      // engine.
      x.clock += n;
      return true;
    }
    const auto frames = static_cast<double>(r->frame.size());
    const double last = std::max(frames, 1.0) - 1.0;
    // Depends on the note alone, so the voices of one note share it. The word hashed with it
    // further down sets them apart.
    const std::uint64_t seed = splitmix64(splitmix64(0x9e3779b97f4a7c15ull ^ x.note_id) ^ 0x751fde9874b8c709ull);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t now = x.clock + i;
      while (now >= x.next) {
        // The schedule moves on before the tests that may refuse the grain. A refused grain is
        // lost rather than delayed, and the ones after it keep their times.
        x.next += interval;
        if (x.released || x.grains.size() >= cap) continue;
        // With the pool full, the oldest grain of another voice gives way: the one with the fewest
        // grains, or the lowest index among equals. The voice never takes from itself, so if no
        // other voice holds grains the new one is dropped.
        if (used() >= pool) {
          int victim = -1;
          for (int u = 0; u < 8; ++u) {
            if (u == static_cast<int>(vi) || v[u].grains.empty()) continue;
            if (victim < 0 || v[u].grains.size() < v[victim].grains.size()) victim = u;
          }
          if (victim < 0) continue;
          v[victim].grains.erase(v[victim].grains.begin());
        }
        // The voice fills bits 0 to 2, the identity bits 3 to 10 and the counter bits 32 and up,
        // so the fields cannot overlap and two different grains of a note hash different words.
        const std::uint64_t word = vi | (static_cast<std::uint64_t>(x.identity) << 3) |
                                   (static_cast<std::uint64_t>(x.counter) << 32);
        const std::uint64_t u = splitmix64(splitmix64(seed ^ word) + 0x9e3779b97f4a7c15ull);
        // The top 24 bits become a fraction from 0 to just under 1, then a value from -1 to just
        // under 1. The spray distance is scaled by it, to either side of the base.
        const double rr = static_cast<double>(u >> 40) * 0x1.0p-24 * 2.0 - 1.0;
        ModelGrain g;
        g.position = std::clamp(base + spray * rr, 0.0, last);
        g.increment = increment;
        g.phase = 0.0f;
        g.phase_increment = static_cast<float>(1.0 / length);
        g.gain = 1.0f;
        g.window = sp.window;
        x.grains.push_back(g);
        // Counted only for a grain that really starts, so refused grains do not shift the random
        // offsets of later ones.
        ++x.counter;
      }
      double sum = 0.0, size = 0.0;
      // A grain started above already sounds in this sample. After an erase the index stays,
      // because the next grain has moved into its place; the order, oldest first, is what stealing
      // relies on.
      for (std::size_t k = 0; k < x.grains.size();) {
        ModelGrain& g = x.grains[k];
        const double win = window_of(g.window, g.phase);
        double sc = 0.0;
        // A grain that has run off the recording adds 0, but it ages on and keeps its place in the
        // pool until its phase reaches 1.
        const double sample = g.position >= 0.0 && g.position < frames ? flush(read(*r, g.position, sp.quality, sc))
                                                                       : 0.0;
        sum += sample * win * g.gain;
        size += sc * g.gain + 1e-3 * std::fabs(sample);
        g.phase += g.phase_increment;
        g.position += g.increment;
        if (g.phase >= 1.0f)
          x.grains.erase(x.grains.begin() + static_cast<long>(k));
        else
          ++k;
      }
      out[i] = x.gain * sum;
      scale[i] = x.gain * size;
    }
    x.clock += n;
    return true;
  }
};

SampleParams random_grain_settings(Rng& rng) {
  SampleParams sp;
  sp.mode = 1;
  sp.start = 0.0f;
  sp.end = 1.0f;
  sp.position = static_cast<float>(rng.unit());
  sp.scan = rng.chance(0.3) ? pick_of(rng, {0.0f, 1.0f, -1.0f, 2.0f}) : static_cast<float>(rng.unit() * 8.0 - 4.0);
  // Sizes of no length at all give one-sample grains whose phase lands exactly on 1.
  sp.grain_size = rng.chance(0.3) ? pick_of(rng, {0.005f, 0.001f, 0.01f, 0.0f, 1e-5f, -1.0f})
                                  : static_cast<float>(0.005 + rng.unit() * 0.1);
  sp.grain_density =
      rng.chance(0.2) ? pick_of(rng, {1.0f, 200.0f, 160.0f}) : static_cast<float>(1.0 + rng.unit() * 199);
  sp.spray = rng.chance(0.4) ? 0.0f : static_cast<float>(rng.unit() * 0.05);
  sp.a4 = rng.chance(0.7) ? 440.0f : static_cast<float>(rng.pick(300, 600));
  sp.width = static_cast<float>(rng.unit());
  sp.width_offset = static_cast<float>(rng.unit());
  // Includes 0, which still means one grain, and 100, which is above either ceiling.
  sp.grain_limit = static_cast<std::uint16_t>(pick_of(rng, {0, 1, 2, 16, 64, 100, 5}));
  sp.voices = static_cast<std::uint8_t>(rng.pick(0, 8));
  sp.window = static_cast<std::uint8_t>(rng.pick(0, 7));
  sp.quality = static_cast<std::uint8_t>(rng.pick(0, 2));
  return sp;
}

// The same scheme as run_play with fewer steps, adding the pool: after each rendered block the
// grains of all eight voices are compared, because rendering one voice can steal from the others.
void run_grains(std::uint64_t seed) {
  Rng rng{seed * 104729};
  const float rates[] = {44100.0f, 48000.0f, 96000.0f};
  const float rate = rates[rng.pick(0, 2)];
  const Built built = random_material(rng);
  const std::uint32_t pool_size = static_cast<std::uint32_t>(pick_of(rng, {0, 1, 3, 8, 40, 200, 2000}));
  GranularEngine engine(1, built.material, pool_size, 0, 0, rate);
  GrainModel model;
  model.src = &built.model;
  model.rate = rate;
  // Sizes from 1 to 1023 are kept, anything else becomes 1024; of the sizes drawn, 0 and 2000 take
  // that path.
  model.pool = pool_size >= 1 && pool_size <= 1023 ? pool_size : 1024;
  ASSERT_EQ(engine.pool_size(), model.pool);
  SampleParams sp = random_grain_settings(rng);
  EngineParams params;
  params.tag = engine_family::kSample;
  std::vector<float> out(2048);
  std::vector<double> want(2048), scale(2048);
  std::uint32_t note_id = 1;
  for (int step = 0; step < 60; ++step) {
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const int op = rng.pick(0, 9);
    const auto v = static_cast<std::uint32_t>(rng.pick(0, 8));
    if (op <= 1) {
      const NoteStart n = random_note(rng, built.model, note_id++);
      engine.reset_voice(v, n);
      model.start(v, n);
    } else if (op == 2) {
      engine.release_voice(v);
      model.v[std::min<std::uint32_t>(v, 7)].released = true;
    } else if (op == 3) {
      sp = random_grain_settings(rng);
    } else {
      const auto n = static_cast<std::size_t>(rng.chance(0.3) ? rng.pick(1, 16) : rng.pick(1, 600));
      params.sample = sp;
      GrainModelVoice& mv = model.v[std::min<std::uint32_t>(v, 7)];
      PitchTrack pitch;
      // A block may shift the pitch by up to a semitone, so grains that overlap within a voice can
      // run at different speeds.
      pitch.start = mv.note - 69.0f + (rng.chance(0.3) ? static_cast<float>(rng.unit()) : 0.0f);
      pitch.end = pitch.start - 5.0f;
      std::fill(out.begin(), out.begin() + static_cast<long>(n), 0.0f);
      {
        vesk::test::AllocationScope scope;
        for (std::size_t at = 0; at < n; at += 16)
          engine.process(v, params, pitch, {}, out.data() + at, std::min<std::size_t>(16, n - at));
        ASSERT_EQ(scope.count(), 0u) << where;
      }
      bool checked = true;
      for (std::size_t at = 0; at < n; at += 16)
        checked = model.process(v, sp, pitch, want.data() + at, scale.data() + at, std::min<std::size_t>(16, n - at)) &&
                  checked;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(out[i])) << where;
        ASSERT_NEAR(out[i], want[i], 1e-4 * scale[i] + 1e-6) << where << " sample " << i << " of " << n;
      }
      if (!checked) continue;
      // Every voice's grains, oldest first: where each reads, how far through it is.
      std::size_t busy = 0;
      for (std::uint32_t u = 0; u < 8; ++u) {
        const GrainVoice& got = engine.voice(u);
        GrainModelVoice& m = model.v[u];
        busy += got.active;
        // Besides being a check, this makes the indexing below valid: the loop counts over the
        // model's grains and uses the same index into the engine's list.
        ASSERT_EQ(got.active, m.grains.size()) << where << " voice " << u;
        if (u == std::min<std::uint32_t>(v, 7)) {
          ASSERT_EQ(got.clock, m.clock) << where;
          ASSERT_EQ(got.next_grain, m.next) << where;
          ASSERT_EQ(got.grain_counter, m.counter) << where;
        }
        for (std::size_t k = 0; k < m.grains.size(); ++k) {
          const Grain& g = engine.grain(got.grains[k]);
          ModelGrain& mg = m.grains[k];
          ASSERT_NEAR(g.position, mg.position, 1e-6 * (1.0 + std::fabs(mg.position))) << where << " grain " << k;
          ASSERT_NEAR(g.phase, mg.phase, 1e-6f) << where << " grain " << k;
          // Both values have just been found to agree, so the model takes over the engine's. Tiny
          // differences then cannot add up over the blocks until a grain ends one sample apart.
          mg.position = g.position;
          mg.phase = g.phase;
        }
      }
      // Grains in use and free places must add up to the pool. A grain that was not returned, or
      // was returned twice, shows up here even if the sound is right.
      ASSERT_EQ(engine.free_count(), model.pool - busy) << where;
    }
  }
}

TEST(SampleProbe, GrainStartsSprayStealingAndEndsFollowTheModel) {
  const std::size_t runs = probe_runs(40);
  for (std::uint64_t seed = 1; seed <= runs; ++seed) {
    run_grains(seed);
    if (HasFatalFailure()) return;
  }
}


// Two slots on one material, a sample play one and a granular one, switched between at random host
// blocks, reset, released and renewed; a single centred voice at level 1 passes the engine's output
// through unchanged, so each chunk's left and right channels are compared with the models.
void run_slots(std::uint64_t seed) {
  Rng rng{seed * 15485863};
  const float rates[] = {44100.0f, 48000.0f, 96000.0f};
  const float rate = rates[rng.pick(0, 2)];
  const Built built = random_material(rng);
  EngineConfig config;
  config.grain_cap = static_cast<std::uint16_t>(pick_of(rng, {0, 64, 300}));
  const CurveMap curves;
  std::unique_ptr<SourceSlot> slots[2] = {
      engine_slot_build(engine_kind::kSamplePlay, 1, config, built.material, curves, 0, 0, rate),
      engine_slot_build(engine_kind::kGranular, 1, config, built.material, curves, 0, 1, rate)};
  PlayModel play;
  play.src = &built.model;
  play.rate = rate;
  GrainModel grains;
  grains.src = &built.model;
  grains.rate = rate;
  grains.pool = config.grain_cap == 0 ? 1024 : config.grain_cap;
  SlotParams settings = test::slot_settings(engine_family::kSample);
  Settings ps = random_play_settings(rng);
  SampleParams gs = random_grain_settings(rng);
  gs.grain_limit = std::max<std::uint16_t>(gs.grain_limit, 1);
  float note = 60.0f;
  std::uint32_t note_id = 1;
  const CrossSources none{};
  SlotOutput out;
  double want[16], scale[16];
  for (int step = 0; step < 50; ++step) {
    const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const int op = rng.pick(0, 9);
    const int which = rng.pick(0, 1);
    SourceSlot& slot = *slots[which];
    if (op <= 1) {
      const NoteStart n = random_note(rng, built.model, note_id++);
      // Both slots are rendered at the pitch of the latest note, whichever slot received it. The
      // models get the same pitch, so the comparison still holds.
      note = n.note;
      engine_slot_reset(slot, n);
      // Resetting a slot is modelled for all eight voices, though only voice 0 is rendered and
      // compared here.
      for (std::uint32_t v = 0; v < 8; ++v) {
        if (which == 0) play.reset(v, n);
        else grains.start(v, n);
      }
    } else if (op == 2) {
      engine_release_all(slot);
      for (std::uint32_t v = 0; v < 8; ++v) {
        if (which == 0) play.v[v].released = true;
        else grains.v[v].released = true;
      }
    } else if (op == 3) {
      engine_slot_renew(slot);
      if (which == 0) {
        for (PlayVoice& v : play.v) v = PlayVoice{};
      } else {
        // Unlike a fresh PlayVoice, which is finished and silent, this default state is due a
        // grain at clock 0. Without any note it starts grains near the head of recording 0, as its
        // range is 0..0 and the base is at most 1 before spray.
        for (GrainModelVoice& v : grains.v) v = GrainModelVoice{};
      }
    } else if (op == 4) {
      ps = random_play_settings(rng);
      gs = random_grain_settings(rng);
    } else {
      const auto block = static_cast<std::size_t>(rng.pick(1, 2048));
      settings.engine.sample = which == 0 ? ps.sp : gs;
      // Overrides the drawn count. With one voice the spread is 0 and the slot adds no panning,
      // which the exact match of left and right below relies on.
      settings.engine.sample.voices = 1;
      settings.engine.sample.mode = static_cast<std::uint8_t>(which);
      settings.ramp_len = static_cast<std::uint16_t>(block);
      PitchTrack pitch;
      pitch.start = pitch.end = note - 69.0f + (which == 0 ? ps.bend : 0.0f);
      std::size_t allocations = 0;
      for (std::size_t at = 0; at < block; at += 16) {
        const std::size_t n = std::min<std::size_t>(16, block - at);
        settings.ramp_pos = static_cast<std::uint16_t>(at);
        // A count past 16 renders 16.
        const std::size_t count = n == 16 && rng.chance(0.2) ? 40 : n;
        {
          vesk::test::AllocationScope scope;
          engine_render_block(slot, settings, pitch, none, count, out);
          allocations += scope.count();
        }
        ASSERT_EQ(out.length, n) << where;
        // A finished play voice leaves its samples unwritten, so the buffer is cleared for each
        // chunk.
        std::fill(want, want + 16, 0.0);
        if (which == 0)
          play.process(0, settings.engine.sample, pitch, want, scale, n);
        else
          grains.process(0, settings.engine.sample, pitch, want, scale, n);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(std::isfinite(out.left[i])) << where;
          ASSERT_NEAR(out.left[i], want[i], 1e-4 * scale[i] + 1e-6) << where << " at " << at + i;
          ASSERT_EQ(out.right[i], out.left[i]) << where;
        }
        // The cast to the concrete engine holds because slot 0 was built for sample play and slot
        // 1 for grains. The models then take over the engine's positions after each chunk, to keep
        // rounding from building up.
        if (which == 0) {
          const auto& engine = static_cast<const SamplePlayEngine&>(*slot.engine);
          play.v[0].position = engine.voice(0).position;
        } else {
          const auto& engine = static_cast<const GranularEngine&>(*slot.engine);
          const GrainVoice& got = engine.voice(0);
          ASSERT_EQ(got.active, grains.v[0].grains.size()) << where;
          for (std::size_t k = 0; k < got.active; ++k) {
            grains.v[0].grains[k].position = engine.grain(got.grains[k]).position;
            grains.v[0].grains[k].phase = engine.grain(got.grains[k]).phase;
          }
        }
      }
      ASSERT_EQ(allocations, 0u) << where;
    }
  }
}

TEST(SampleProbe, SlotsSwitchedResetAndRenewedPassTheEnginesThrough) {
  const std::size_t runs = probe_runs(30);
  for (std::uint64_t seed = 1; seed <= runs; ++seed) {
    run_slots(seed);
    if (HasFatalFailure()) return;
  }
}


// Returns the usual value in three draws of eight; the other five give NaN, an infinity or a value
// of magnitude 1e30.
float wild(Rng& rng, float usual) {
  switch (rng.pick(0, 7)) {
    case 0: return std::nanf("");
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return 1e30f;
    case 4: return -1e30f;
    default: return usual;
  }
}

// Settings and notes that are not finite or far out of range: the output stays finite and every read
// stays inside the material (the sanitizer build checks the reads).
TEST(SampleProbe, SettingsNotFiniteNeverLeakIntoTheOutput) {
  const std::size_t runs = probe_runs(40);
  for (std::uint64_t seed = 1; seed <= runs; ++seed) {
    Rng rng{seed * 31337};
    Built built = random_material(rng);
    // From here on the material may no longer match built.model. That does no harm, as no model is
    // run in this test and built.model only supplies roots for the random notes.
    if (seed % 7 == 0) built.material = nullptr;  // no material at all
    if (seed % 7 == 3) {
      // A zone set whose zones name a member that is a table, not a recording.
      auto table = std::make_shared<Material>();
      table->payload = Table{};
      ZoneSet set;
      set.members = {table, material_from_recording(Recording{60.0f, std::vector<float>(5, 0.5f), {}, 48000, 1})};
      Zone z;
      // The zones claim 5000 frames and a loop up to 70, while the recording in the set holds 5.
      // An engine that trusted the zone's bounds would read far outside the samples.
      z.frames = 5000;
      z.loop_on = 1;
      z.loop_end = 70;
      set.zones = {z, z};
      set.zones[1].member = 1;
      set.zones[1].lovel = 64;
      auto m = std::make_shared<Material>();
      m->payload = std::move(set);
      built.material = m;
    }
    SamplePlayEngine play(1, built.material, 0, 0, 48000.0f);
    GranularEngine grains(1, built.material, 16, 0, 0, 48000.0f);
    EngineParams params;
    params.tag = engine_family::kSample;
    float out[16];
    for (int step = 0; step < 80; ++step) {
      const auto v = static_cast<std::uint32_t>(rng.pick(0, 7));
      SoundEngine& engine = rng.chance(0.5) ? static_cast<SoundEngine&>(play) : static_cast<SoundEngine&>(grains);
      if (rng.chance(0.2)) {
        NoteStart n = random_note(rng, built.model, static_cast<std::uint32_t>(step));
        n.note = wild(rng, n.note);
        n.velocity = wild(rng, n.velocity);
        engine.reset_voice(v, n);
        continue;
      }
      if (rng.chance(0.05)) engine.release_voice(v);
      SampleParams& sp = params.sample;
      // Either engine may receive settings drawn for the other, so each also meets combinations
      // that its own generator would not produce.
      sp = rng.chance(0.5) ? random_play_settings(rng).sp : random_grain_settings(rng);
      sp.start = wild(rng, sp.start);
      sp.end = wild(rng, sp.end);
      sp.position = wild(rng, sp.position);
      sp.scan = wild(rng, sp.scan);
      sp.a4 = wild(rng, sp.a4);
      sp.width = wild(rng, sp.width);
      sp.grain_size = wild(rng, sp.grain_size);
      sp.grain_density = wild(rng, sp.grain_density);
      sp.spray = wild(rng, sp.spray);
      // These ranges go past the values the models tell apart: loop modes above 3, qualities above
      // 2 and more than eight voices.
      sp.loop = static_cast<std::uint8_t>(rng.pick(0, 6));
      sp.quality = static_cast<std::uint8_t>(rng.pick(0, 4));
      sp.voices = static_cast<std::uint8_t>(rng.pick(0, 12));
      sp.grain_limit = static_cast<std::uint16_t>(rng.pick(0, 300));
      PitchTrack pitch;
      pitch.start = pitch.end = wild(rng, static_cast<float>(rng.unit() * 100 - 50));
      // Several blocks with the same settings let positions, loops and grain schedules run on, so
      // trouble that needs more than one block can surface.
      for (int k = 0; k < 8; ++k) {
        std::fill(out, out + 16, 0.0f);
        const auto n = static_cast<std::size_t>(rng.pick(1, 16));
        engine.process(v, params, pitch, {}, out, n);
        for (std::size_t i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(out[i])) << "seed " << seed << " step " << step;
      }
    }
  }
}

// A recording that names fewer than one channel is read as mono, in the zone choice and in play.
TEST(SampleProbe, RecordingWithoutAChannelCountPlaysAsMono) {
  Recording r;
  r.channels = 0;
  r.rate = 48000.0f;
  r.root_note = 60.0f;
  // The samples form a ramp, so an output value names the frame it came from. Note 60 on root 60
  // at equal rates moves one frame per sample, and output 5 must therefore be frame 5, exactly
  // 5/64.
  for (int i = 0; i < 64; ++i) r.samples.push_back(static_cast<float>(i) / 64.0f);
  const MaterialHandle m = material_from_recording(std::move(r), "probe");
  const SampleSource src = sample_source_new(m);
  EXPECT_EQ(zone_pick(src, 60, 100).end, 64u);
  SamplePlayEngine play(1, m, 0, 0, 48000.0f);
  play.reset_voice(0, test::note_start(60.0f));
  EngineParams params;
  params.tag = engine_family::kSample;
  float out[16] = {};
  play.process(0, params, test::steady_pitch(60.0f), {}, out, 16);
  EXPECT_EQ(out[5], 5.0f / 64.0f);
}

}  // namespace sample_probe
}  // namespace
}  // namespace vesk::helvix
