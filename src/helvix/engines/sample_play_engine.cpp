// The sample play engine.

#include "helvix/engines/sample_play_engine.h"

#include <algorithm>
#include <cmath>

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {

// Plays back stretches of recordings, one reading position per voice, forwards or backwards with
// optional looping, and estimates what that costs. reset_voice only notes the key and velocity;
// the next process call picks the zone and fixes range, loop, gain and direction, because these
// depend on the settings passed there. After that each output sample goes through neighbour, which
// maps an offset to a frame index under the loop rules, and frame, which reads it. The position
// then advances and wraps, reflects or ends the voice.
float sample_engine_cost(const EngineParams& settings, std::uint8_t quality) noexcept {
  if (settings.tag != engine_family::kSample) return 0.0f;
  const SampleParams& p = settings.sample;
  switch (p.mode) {
    case 0: return 40.0f;
    case 1: {
      std::uint32_t g = p.grain_limit;
      // A limit of 100 at quality 0 counts as 16 grains and costs 192; a limit of 0 counts as one
      // grain and costs 12.
      const std::uint32_t top = quality == 0 ? 16 : 64;
      g = g > top ? top : g == 0 ? 1 : g;
      return 12.0f * static_cast<float>(g);
    }
    default: return 450.0f;
  }
}

// A rate of 1 or less, or one that is not a number, becomes 1, so process can divide by rate_.
SamplePlayEngine::SamplePlayEngine(std::uint32_t tag, const MaterialHandle& material, std::uint8_t part,
                                   std::uint8_t slot, float rate)
    : source_(sample_source_new(material)), rate_(rate > 1.0f ? rate : 1.0), tag_(tag), part_(part), slot_(slot) {
  (void)part_;
  (void)slot_;
}

void SamplePlayEngine::renew() noexcept {
  renew_each(voices_);
}

void SamplePlayEngine::reset_voice(std::uint32_t v, const NoteStart& note) noexcept {
  SampleVoice& voice = voices_[engine_voice_index(v)];
  voice.pending = 1;
  voice.note = note.note;
  // Velocity 0.5 becomes 64, the 0 to 127 scale that the zone choice takes; a value that is not
  // finite counts as 0.
  const float vel = std::isfinite(note.velocity) ? std::round(note.velocity * 127.0f) : 0.0f;
  voice.velocity = static_cast<std::uint8_t>(std::clamp(vel, 0.0f, 127.0f));
  voice.released = 0;
}

float SamplePlayEngine::cost(const EngineParams& settings, std::uint8_t quality) const noexcept {
  return sample_engine_cost(settings, quality);
}

// The frame value (average of the channels) at an index; 0 outside the recording. Zone data can
// name frames past the recording's end; those read silence instead of memory past the samples.
float SamplePlayEngine::frame(const Recording* rec, long index) const noexcept {
  if (rec == nullptr || index < 0) return 0.0f;
  const std::size_t ch = rec->frame_channels();
  const std::size_t frames = rec->frames();
  if (static_cast<std::size_t>(index) >= frames) return 0.0f;
  float sum = 0.0f;
  for (std::size_t c = 0; c < ch; ++c) sum += rec->samples[static_cast<std::size_t>(index) * ch + c];
  return sum / static_cast<float>(ch);
}

// Returns the index of the frame k places from i as the loop makes it heard, so that interpolation
// near a loop edge reads the frames that playback joins there. An empty range gives its start.
long SamplePlayEngine::neighbour(const SampleVoice& v, long i, int k) const noexcept {
  const long s = v.start, e = v.end, ls = v.loop_start, le = v.loop_end;
  if (s >= e) return s;
  const long N = le - ls;
  const bool backward = v.direction < 0;
  // Back-and-forth loop: frame centres are odd numbers on a doubled scale, and one round trip is
  // 4N, so the edge frame repeats at each turn. With ls 0 and N 4, i 3 and k 1 give 7 + 2 = 9,
  // folded to 16 - 9 = 7, which is frame 3 again; k 2 gives 11, then 5, frame 2.
  if (v.loop_mode == 2 && N > 0 && v.loop_entered) {
    const long m = 4 * N;
    long u = ((2 * (i - ls) + 1) % m + m) % m;
    u = u + 2 * k;
    if (backward) u = -u;
    u = (u % m + m) % m;
    if (u > 2 * N) u = m - u;
    return std::clamp((u + 2 * ls - 1) / 2, ls, le - 1);
  }
  const bool looping = v.loop_mode == 1 || (v.loop_mode == 3 && !v.released);
  // The second remainder lifts negative results: for a loop from 100 to 104, i 100 with k -1 gives
  // 103, and i 103 with k 1 gives 100.
  if (looping && N > 0 && (backward ? i >= ls - 1 : i >= ls) && i < le)
    return ls + (((i + k - ls) % N) + N) % N;
  return std::clamp(i + k, s, e - 1);
}

// Writes at most 16 samples per call, and leaves out untouched when the settings belong to another
// engine. Speed is set once per call, from the pitch at its start.
void SamplePlayEngine::process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource,
                               float* out, std::size_t n) noexcept {
  if (settings.tag != engine_family::kSample || n == 0) return;
  if (n > 16) n = 16;
  const std::uint32_t vi = engine_voice_index(v);
  SampleVoice& voice = voices_[vi];
  const SampleParams& p = settings.sample;
  const Recording* rec = nullptr;

  if (voice.pending) {
    // The note only selects the zone; playback pitch comes from the pitch track.
    float nr = std::isfinite(voice.note) ? std::round(voice.note) : 60.0f;
    const std::uint8_t key = static_cast<std::uint8_t>(std::clamp(nr, 0.0f, 127.0f));
    const ZonePick z = zone_pick(source_, key, voice.velocity);
    voice.pending = 0;
    voice.loop_entered = 0;
    voice.released = 0;
    if (z.start >= z.end) {
      voice.finished = 1;
      voice.gain = 0.0f;
      voice.direction = 1.0f;
      voice.position = 0.0;
    } else {
      voice.recording = z.recording;
      rec = z.recording < source_.recordings.size() ? source_.recordings[z.recording].get() : nullptr;
      const double F = rec ? static_cast<double>(rec->frames()) : 0.0;
      // A start or end that is not a number counts as 0 (never cast to an index).
      const double a = F * p.start > 0 ? F * p.start : 0.0, b = F * p.end > 0 ? F * p.end : 0.0;
      // The settings' range is cut to the zone's. With 48000 frames, 0.25 to 0.5 gives 12000 to
      // 24000, and a zone ending at 20000 shortens that to 12000 to 20000. If nothing is left, the
      // whole zone plays.
      std::uint32_t start = std::max(static_cast<std::uint32_t>(std::min(a, 4294967295.0)), z.start);
      std::uint32_t end = std::min(static_cast<std::uint32_t>(std::min(b, 4294967295.0)), z.end);
      if (end <= start) {
        start = z.start;
        end = z.end;
      }
      voice.start = start;
      voice.end = end;
      voice.loop_start = std::clamp(z.loop_start, start, end);
      voice.loop_end = std::clamp(z.loop_end, start, end);
      if (voice.loop_end <= voice.loop_start) {
        voice.loop_start = start;
        voice.loop_end = end;
      }
      voice.root = z.root;
      voice.tune = z.tune;
      // Volume is in decibels: about -6.02 gives a gain of 0.5.
      voice.gain = static_cast<float>(helvix_exp2_clamped(z.volume / 6.020599913279624));
      voice.direction = p.scan >= 0 ? 1.0f : -1.0f;
      voice.loop_mode = p.loop > 3 ? 3 : p.loop;
      const std::uint32_t c = p.voices == 0 ? 1 : p.voices > 8 ? 8 : p.voices;
      // Spreads the voices evenly from -1 to 1: three voices get -1, 0 and 1, and with position
      // 0.5, width 1 and no width offset they start at 0.25, 0.5 and 0.75 of the range.
      const double u = c > 1 ? 2.0 * vi / (c - 1) - 1.0 : 0.0;
      const double f = std::clamp(p.position + 0.25 * (p.width * u + p.width_offset * u), 0.0, 1.0);
      const double span = static_cast<double>(end - start);
      // Backward playback measures from the last frame: in a range of 0 to 100, 0.25 starts at 25
      // forwards and at 74 backwards.
      double pos = voice.direction > 0 ? start + f * span : (end - 1.0) - f * span;
      pos = std::clamp(pos, static_cast<double>(start), static_cast<double>(end) - 1.0);
      if (voice.loop_end > voice.loop_start) {
        if (voice.direction > 0) pos = std::min(pos, static_cast<double>(voice.loop_end));
        else pos = std::max(pos, static_cast<double>(voice.loop_start));
      }
      voice.position = pos;
      voice.finished = 0;
    }
  }
  if (voice.finished) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f;
    return;
  }
  rec = voice.recording < source_.recordings.size() ? source_.recordings[voice.recording].get() : nullptr;

  // Octaves above the zone's root: a pitch of 3 is note 72, so root 60 without tuning gives 1 and
  // doubles the speed.
  double e = (static_cast<double>(pitch.start) + 69.0 - voice.root + voice.tune * 0.01) / 12.0;
  const double ratio = e != e ? 0.0 : helvix_exp2_clamped(e);
  const double a4 = std::isfinite(p.a4) ? p.a4 : 440.0;
  const double rec_rate = rec && rec->rate > 1.0f ? rec->rate : rate_;
  // The sign of scan lives in direction, so speed stays non-negative and a back-and-forth loop can
  // turn by changing direction alone.
  voice.speed = std::fabs(ratio * p.scan * a4 / 440.0) * (rec_rate / rate_);
  if (!std::isfinite(voice.speed)) voice.speed = 0.0;
  const std::uint8_t interp = p.quality > 2 ? 2 : p.quality;
  const double ls = voice.loop_start, le = voice.loop_end, len = le - ls;

  for (std::size_t i = 0; i < n; ++i) {
    if (voice.finished) {
      out[i] = 0.0f;
      continue;
    }
    const double x = voice.position;
    // Until this is set, neighbour reads the approach to the loop straight through instead of
    // mirroring it.
    if (voice.loop_mode == 2 && x >= ls && x < le) voice.loop_entered = 1;
    double value = 0.0;
    if (rec != nullptr && x >= 0 && x < static_cast<double>(rec->frames())) {
      const long ii = static_cast<long>(x);
      const double d = x - static_cast<double>(ii);
      auto y = [&](int k) { return static_cast<double>(frame(rec, neighbour(voice, ii, k))); };
      if (interp == 0) {
        value = (1 - d) * y(0) + d * y(1);
      } else if (interp == 1) {
        // Cubic through four frames: halfway between two, the weights are -0.0625, 0.5625, 0.5625
        // and -0.0625.
        value = -d * (d - 1) * (d - 2) / 6 * y(-1) + (d + 1) * (d - 1) * (d - 2) / 2 * y(0) -
                (d + 1) * d * (d - 2) / 2 * y(1) + (d + 1) * d * (d - 1) / 6 * y(2);
      } else {
        // The same kind of polynomial through six frames, its weights built as products.
        for (int m = -2; m <= 3; ++m) {
          double w = 1;
          for (int q = -2; q <= 3; ++q)
            if (q != m) w *= (d - q) / static_cast<double>(m - q);
          value += w * y(m);
        }
      }
      const double av = std::fabs(value);
      // Written as a negated range so that a value that is not a number, which fails both
      // comparisons, also becomes 0.
      if (!(av >= 1e-30 && av <= 3.4e38)) value = 0.0;
    }
    out[i] = static_cast<float>(voice.gain * value);

    voice.position += voice.speed * voice.direction;
    const bool forward = voice.direction > 0;
    const bool looping = voice.loop_mode == 1 || (voice.loop_mode == 3 && !voice.released);
    // Once released, mode 3 stops wrapping and plays on to the end of the range.
    if (voice.loop_mode == 0 || (voice.loop_mode == 3 && voice.released)) {
      if ((forward && voice.position >= voice.end) || (!forward && voice.position <= voice.start)) voice.finished = 1;
    } else if (looping) {
      if (len > 0 && ((forward && voice.position >= le) || (!forward && voice.position < ls)))
        voice.position = ls + std::fmod(std::fmod(voice.position - ls, len) + len, len);
    } else if (voice.loop_mode == 2 && len > 0) {
      // Turns half a frame beyond the last frame's index, the same axis neighbour mirrors about:
      // with le 104, 103.75 becomes 103.25.
      if (forward && voice.position > le - 0.5) {
        voice.position = 2 * (le - 0.5) - voice.position;
        voice.direction = -1.0f;
      } else if (!forward && voice.position < ls - 0.5) {
        voice.position = 2 * (ls - 0.5) - voice.position;
        voice.direction = 1.0f;
      }
    }
  }
}

}  // namespace vesk::helvix
