// The granular engine.

#include "helvix/engines/granular_engine.h"

#include <algorithm>
#include <cmath>

#include "base/scalar_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/engines/sample_play_engine.h"

namespace vesk::helvix {
namespace {

// The frame at index i (held to the recording), averaged over the channels.
inline float frame_at(const float* samples, std::size_t channels, std::size_t frames, long i) noexcept {
  // The callers need at least one frame: an empty recording gives last = -1, which no index can be
  // held to. The process loop reads only where position < frames, which rules that out.
  const long last = static_cast<long>(frames) - 1;
  const std::size_t f = static_cast<std::size_t>(i < 0 ? 0 : i > last ? last : i);
  if (channels == 1) return samples[f];
  float sum = 0.0f;
  // Channels are interleaved, so frame 5 of a stereo recording is the mean of samples 10 and 11.
  for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
  return sum / static_cast<float>(channels);
}

// Frames f - 2 .. f + 3 into y (y[k + 2] is frame f + k), held to the recording.
inline void gather(const Recording& rec, std::size_t frames, long f, double* y) noexcept {
  const std::size_t ch = rec.frame_channels();
  const float* s = rec.samples.data();
  // With 100 mono frames this path serves f from 2 to 96. Nearer the ends, or with more channels,
  // frame_at repeats the edge frame and averages the channels.
  if (ch == 1 && f >= 2 && f + 3 < static_cast<long>(frames)) {
    for (int k = 0; k < 6; ++k) y[k] = s[f - 2 + k];  // inside the recording: no holding needed
    return;
  }
  for (int k = 0; k < 6; ++k) y[k] = frame_at(s, ch, frames, f - 2 + k);
}

inline double read_recording(const Recording& rec, std::size_t frames, double x, std::uint8_t quality) noexcept {
  const double fl = std::floor(x);
  const long f = static_cast<long>(fl);
  const double d = x - fl;
  double y[6];
  gather(rec, frames, f, y);
  if (quality == 0) return y[2] + d * (y[3] - y[2]);
  if (quality == 1) {
    const double a = y[1], b = y[2], c = y[3], e = y[4];
    return b + d * (c - a / 3 - b / 2 - e / 6 + d * ((a + c) / 2 - b + d * ((b - c) / 2 + (e - a) / 6)));
  }
  // Lagrange through nodes -2..3: weight m is the product of (d - q), q != m, over its constant
  // denominator, built from prefix and suffix products.
  const double t[6] = {d + 2, d + 1, d, d - 1, d - 2, d - 3};
  // pre[k] holds the product of the factors before k and suf[k] of those after it, so no division
  // by t[k] is needed, which would fail at d = 0. There, node 0 gets 2 x 1 x (-1 x -2 x -3) x
  // -1/12 = 1 and the other weights are 0.
  double pre[6], suf[6];
  pre[0] = 1.0;
  for (int k = 1; k < 6; ++k) pre[k] = pre[k - 1] * t[k - 1];
  suf[5] = 1.0;
  for (int k = 4; k >= 0; --k) suf[k] = suf[k + 1] * t[k + 1];
  static constexpr double kInv[6] = {-1.0 / 120, 1.0 / 24, -1.0 / 12, 1.0 / 12, -1.0 / 24, 1.0 / 120};
  double value = 0.0;
  for (int k = 0; k < 6; ++k) value += pre[k] * suf[k] * kInv[k] * y[k];
  return value;
}

}  // namespace

float grain_window(std::uint8_t shape, float p) noexcept {
  p = finite_unit(p);
  switch (shape) {
    case 0: return (1.0f - cos_turns(p)) * 0.5f;
    // The Gauss shape does not reach zero at its ends: p = 0 gives 2^-2.89, about 0.135, so such a
    // grain starts and stops with a small step.
    case 1: return helvix_exp2(-11.542554f * (p - 0.5f) * (p - 0.5f));
    case 2: {
      if (p >= 0.25f && p <= 0.75f) return 1.0f;
      // Each outer quarter is stretched to half a cosine turn, so the ramp meets the flat middle
      // at 1: p = 0.125 gives x = 0.25 and a window of 0.5.
      const float x = p < 0.25f ? 2.0f * p : 2.0f * (1.0f - p);
      return (1.0f - cos_turns(x)) * 0.5f;
    }
    case 3: return 1.0f;
    case 4: return (1.0f - p) * (1.0f - p);
    default: return p * p;
  }
}

void grain_windows(const std::uint8_t* shapes, const float* phases, std::size_t n, float* out) noexcept {
  // The shapes that need a series put their arguments aside; those run side by side, then each
  // window is finished as grain_window finishes it.
  float cos_args[64];
  double exp_args[64];
  std::uint8_t cos_of[64], exp_of[64];
  std::size_t cosines = 0, exps = 0;
  // The scratch arrays hold 64 entries, and the uint8_t index lists rely on the same bound.
  // Entries of out past the 64th are left unwritten.
  if (n > 64) n = 64;
  for (std::size_t k = 0; k < n; ++k) {
    float p = phases[k];
    p = finite_unit(p);
    switch (shapes[k]) {
      case 0:
        cos_of[cosines] = static_cast<std::uint8_t>(k);
        cos_args[cosines++] = p;
        break;
      case 1:
        exp_of[exps] = static_cast<std::uint8_t>(k);
        exp_args[exps++] = -11.542554f * (p - 0.5f) * (p - 0.5f);
        break;
      case 2:
        if (p >= 0.25f && p <= 0.75f) {
          out[k] = 1.0f;
        } else {
          cos_of[cosines] = static_cast<std::uint8_t>(k);
          cos_args[cosines++] = p < 0.25f ? 2.0f * p : 2.0f * (1.0f - p);
        }
        break;
      case 3: out[k] = 1.0f; break;
      case 4: out[k] = (1.0f - p) * (1.0f - p); break;
      default: out[k] = p * p; break;
    }
  }
  if (cosines > 0) cos_turns_many(cos_args, cos_args, cosines);
  if (exps > 0) helvix_exp2_clamped_many(exp_args, exp_args, exps);
  for (std::size_t c = 0; c < cosines; ++c) out[cos_of[c]] = (1.0f - cos_args[c]) * 0.5f;
  for (std::size_t e = 0; e < exps; ++e) out[exp_of[e]] = static_cast<float>(exp_args[e]);
}

// The constant differs from the one HarmonicEngine::reset_voice mixes in, so the same note id
// leads to a different random sequence in each engine.
std::uint64_t granular_seed(std::uint32_t note_id) noexcept {
  return splitmix64(splitmix64(kSplitMixGamma ^ note_id) ^ 0x751fde9874b8c709ull);
}

GranularEngine::GranularEngine(std::uint32_t tag, const MaterialHandle& material, std::uint32_t pool_size,
                               std::uint8_t, std::uint8_t, float rate)
    : source_(sample_source_new(material)),
      pool_(pool_size >= 1 && pool_size <= 1023 ? pool_size : 1024),
      free_(pool_.size()),
      rate_(rate > 1.0f ? rate : 1.0),  // NaN fails the test and gives 1
      tag_(tag) {
  free_every_grain();
}

void GranularEngine::free_every_grain() noexcept {
  // Popped from the back: grain 0 goes first.
  for (std::size_t i = 0; i < free_.size(); ++i) free_[i] = static_cast<std::uint16_t>(free_.size() - 1 - i);
  free_count_ = free_.size();
}

float GranularEngine::cost(const EngineParams& settings, std::uint8_t quality) const noexcept {
  return sample_engine_cost(settings, quality);
}

// The voices and the free list must be reset together. Refilling the list while a voice still held
// indices would let one grain be handed out twice.
void GranularEngine::renew() noexcept {
  renew_each(voices_);
  for (Grain& g : pool_) g = Grain{};
  free_every_grain();
}

// Only records the note; the zone lookup and the release of old grains wait for the next process
// call, which sees pending. Until then the old grains stay in the voice's list, where another
// voice may still steal them. Velocity 0.5 becomes round(63.5) = 64.
void GranularEngine::reset_voice(std::uint32_t v, const NoteStart& note) noexcept {
  GrainVoice& voice = voices_[engine_voice_index(v)];
  voice.note = note.note;
  const float vel = std::isfinite(note.velocity) ? std::round(note.velocity * 127.0f) : 0.0f;
  voice.velocity = static_cast<std::uint8_t>(std::clamp(vel, 0.0f, 127.0f));
  voice.note_id = note.note_id;
  voice.identity = note.seed_a;
  voice.pending = 1;
  voice.released = 0;
}

void GranularEngine::free_grain(std::uint16_t index) noexcept {
  if (free_count_ < free_.size()) free_[free_count_++] = index;
}

// Stealing needs a pool smaller than 512, since eight voices hold at most 64 grains each. The
// requesting voice's own grains are not taken, so it gets false when no other voice has one.
bool GranularEngine::take_grain(std::uint32_t v, std::uint16_t& index) noexcept {
  if (free_count_ > 0) {
    index = free_[--free_count_];
    return true;
  }
  // Steal the oldest grain of the other voice with the fewest grains (at least one).
  int victim = -1;
  for (int w = 0; w < 8; ++w) {
    if (static_cast<std::uint32_t>(w) == v || voices_[w].active == 0) continue;
    // The strict comparison settles a tie for the lowest voice index: if voice 0 asks and voices 1
    // and 2 hold one grain each, voice 1 loses its grain.
    if (victim < 0 || voices_[w].active < voices_[victim].active) victim = w;
  }
  if (victim < 0) return false;
  GrainVoice& from = voices_[victim];
  index = from.grains[0];
  // Shifting the rest down keeps the list oldest first, which makes grains[0] the right one to
  // take next time.
  std::copy(from.grains.begin() + 1, from.grains.begin() + from.active, from.grains.begin());
  --from.active;
  return true;
}

void GranularEngine::process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource,
                             float* out, std::size_t n) noexcept {
  if (n == 0) return;
  if (n > 16) n = 16;
  if (settings.tag != engine_family::kSample) {
    std::fill(out, out + n, 0.0f);
    return;
  }
  const std::uint32_t vi = engine_voice_index(v);
  GrainVoice& voice = voices_[vi];
  const SampleParams& p = settings.sample;

  if (voice.pending) {
    // The old note's grains go back to the pool before active is cleared; otherwise their indices
    // would be lost to every voice until renew.
    for (std::uint16_t k = 0; k < voice.active; ++k) free_grain(voice.grains[k]);
    voice.active = 0;
    const float nr = std::isfinite(voice.note) ? std::round(voice.note) : 60.0f;
    const ZonePick z = zone_pick(source_, static_cast<std::uint8_t>(std::clamp(nr, 0.0f, 127.0f)), voice.velocity);
    voice.start = z.start;
    voice.end = z.end;
    voice.root = z.root;
    voice.tune = z.tune;
    voice.recording = z.recording;
    voice.silent = z.found ? 0 : 1;
    // A volume of 0 gives gain 1, and -6.02 gives about 0.5.
    voice.gain = static_cast<float>(helvix_exp2_clamped(z.volume / 6.020599913279624));
    // With both at zero, the first grain is due on the first sample of this chunk.
    voice.clock = voice.next_grain = 0;
    voice.grain_counter = 0;
    voice.pending = 0;
  }

  const Recording* rec =
      voice.recording < source_.recordings.size() ? source_.recordings[voice.recording].get() : nullptr;
  if (rec == nullptr || voice.silent) {
    std::fill(out, out + n, 0.0f);
    voice.clock += n;
    return;
  }
  const double S = rate_;
  const double R = rec->rate > 1.0f ? rec->rate : S;

  const std::uint32_t c = p.voices == 0 ? 1 : p.voices > 8 ? 8 : p.voices;
  const double w = c >= 2 ? 2.0 * vi / (c - 1) - 1.0 : 0.0;
  // Only the pitch at the chunk's start is read. With pitch.start = 3 (note 72), root 60 and tune
  // 0, e is 1 and the recording is read at twice its speed.
  const double e = (static_cast<double>(pitch.start) + 69.0 - voice.root + voice.tune * 0.01) / 12.0;
  const double ratio = e != e ? 0.0 : helvix_exp2_clamped(e);
  // Moves each unison voice to its own place in the zone: position 0.5, width 1 and w = 1 give
  // 0.75. NaN is caught first because std::clamp would pass it through.
  double centre = p.position + (p.width * w + p.width_offset * w) * 0.25;
  centre = centre != centre ? 0.0 : std::clamp(centre, 0.0, 1.0);
  const double density = std::isfinite(p.grain_density) ? std::clamp(p.grain_density, 1.0f, 200.0f) : 20.0;
  // The floor of 1 matters: an interval of 0 would keep the scheduling loop below from ending. At
  // 48000 Hz a density of 20 gives 2400 samples.
  const std::uint64_t interval = static_cast<std::uint64_t>(std::max(std::round(S / density), 1.0));
  const double a4 = std::isfinite(p.a4) ? p.a4 : 440.0;
  // A 44100 Hz recording played at 48000 Hz advances 0.91875 frames per sample at ratio 1, scan 1
  // and a4 440. Scan 0 holds each grain on one frame position, and a negative scan reads
  // backwards.
  double inc = (R / S) * (a4 / 440.0) * ratio * (std::isfinite(p.scan) ? p.scan : 0.0f);
  if (!std::isfinite(inc)) inc = 0.0;
  const double size = std::isfinite(p.grain_size) ? p.grain_size : 0.08;
  // At least one sample, so phase_inc never exceeds 1. A size of 0.08 at 48000 Hz lasts 3840
  // samples.
  const double L = std::max(S * size, 1.0);
  const float phase_inc = static_cast<float>(1.0 / L);
  const double spray = R * (std::isfinite(p.spray) ? p.spray : 0.0f);
  const double base = voice.start + std::max(static_cast<double>(voice.end) - voice.start, 1.0) * centre;
  const std::uint32_t top = p.quality == 0 ? 16 : 64;
  // Must not exceed 64, the size of the voice's grain list and of the scratch arrays below.
  // Lowering the limit ends no sounding grain; new ones wait until the count drops.
  const std::uint32_t cap = p.grain_limit == 0 ? 1 : std::min<std::uint32_t>(p.grain_limit, top);
  const std::size_t frames = rec->frames();
  const double last = static_cast<double>(std::max<std::size_t>(frames, 1) - 1);
  const std::uint64_t seed = granular_seed(voice.note_id);
  const std::uint8_t quality = p.quality > 2 ? 2 : p.quality;
  const std::uint8_t window = p.window;

  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t now = voice.clock + i;
    while (now >= voice.next_grain) {
      // Advanced before the tests so that each continue makes progress. A start that is refused is
      // skipped for good, so no burst of late grains follows.
      voice.next_grain += interval;
      if (voice.released || voice.active >= cap) continue;
      std::uint16_t index;
      if (!take_grain(vi, index)) continue;
      // Voice index in bits 0 to 2, identity from bit 3 and counter from bit 32, so the parts
      // never overlap: voice 5 with identity 2 and counter 0 gives 21. The spray depends only on
      // these and the note id, so it repeats exactly.
      const std::uint64_t key = vi | static_cast<std::uint64_t>(voice.identity) << 3 |
                                static_cast<std::uint64_t>(voice.grain_counter) << 32;
      const std::uint64_t u = splitmix64(splitmix64(seed ^ key) + kSplitMixGamma);
      // The top 24 bits become a value from -1 up to, but not including, 1.
      const double r = static_cast<double>(u >> 40) * (1.0 / 16777216.0) * 2.0 - 1.0;
      // Every field is written because a reused pool entry still holds its last grain's values.
      // Speed, length and window stay fixed for the grain's life, so later setting changes reach
      // only new grains.
      Grain& g = pool_[index];
      g.position = std::clamp(base + spray * r, 0.0, last);
      g.increment = static_cast<float>(inc);
      g.phase = 0.0f;
      g.phase_increment = phase_inc;
      g.gain = 1.0f;
      g.window = window;
      voice.grains[voice.active++] = index;
      ++voice.grain_counter;
    }
    // The active grains' windows together first (their series side by side): each reads only its own
    // grain's phase, which the loop below moves on after reading.
    std::uint8_t shapes[64];
    float phases[64], wins[64];
    for (std::uint16_t k = 0; k < voice.active; ++k) {
      const Grain& g = pool_[voice.grains[k]];
      shapes[k] = g.window;
      phases[k] = g.phase;
    }
    grain_windows(shapes, phases, voice.active, wins);
    double sum = 0.0;
    // Compacts the list in place: kept never passes k, so no unread index is overwritten.
    std::uint16_t kept = 0;
    for (std::uint16_t k = 0; k < voice.active; ++k) {
      const std::uint16_t index = voice.grains[k];
      Grain& g = pool_[index];
      const float win = wins[k];
      double x = 0.0;
      // A grain that runs off the recording adds silence but keeps its pool entry until its phase
      // ends.
      if (g.position >= 0.0 && g.position < static_cast<double>(frames)) {
        x = read_recording(*rec, frames, g.position, quality);
        const double ax = std::fabs(x);
        // Written as a negated range so that NaN, which fails both comparisons, is zeroed along
        // with infinities and tiny values.
        if (!(ax >= 1e-30 && ax <= 3.4e38)) x = 0.0;
      }
      sum += x * win * g.gain;
      g.phase += g.phase_increment;
      g.position += g.increment;
      if (g.phase >= 1.0f) {
        free_grain(index);
      } else {
        voice.grains[kept++] = index;  // order kept: oldest first
      }
    }
    voice.active = kept;
    // Overlapping grains simply add, with no scaling by their number: 3840-sample grains every
    // 2400 samples average 1.6 at once.
    out[i] = static_cast<float>(voice.gain * sum);
  }
  // Moved on only after the loop, which counts its samples from the chunk's starting clock.
  voice.clock += n;
}

}  // namespace vesk::helvix
