// The spectral engine.

#include "helvix/engines/spectral_engine.h"

#include <algorithm>
#include <cmath>

#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/series_math.h"
#include "helvix/engines/sample_play_engine.h"
#include "helvix/engines/spectral_partials.h"

namespace vesk::helvix {

// Plays a recording's analysed spectrum as a bank of sine partials. Building an engine fills one
// partial set per recording, with each frame holding just the picked partials' magnitudes.
// reset_voice only marks a voice; its next process call runs start, which picks the zone and seeds
// phases and frame position. process then walks through the frames, refreshes the amplitudes when
// the frame pair or mask changes, and sums the partials from a sine table that all engines share.
const std::array<float, 1024>& spectral_sine_table() {
  static const std::array<float, 1024> table = [] {
    std::array<float, 1024> t{};
    for (int i = 0; i < 1024; ++i) t[i] = sin_turns(static_cast<float>(i) / 1024.0f);
    return t;
  }();
  return table;
}

std::vector<PartialSet> spectral_partials_build(const SampleSource& view, const MaterialHandle& material,
                                                const CurveMap& curves, std::uint8_t part, std::uint8_t slot,
                                                float rate, std::uint16_t frame_limit) {
  std::vector<PartialSet> sets(view.recordings.size());
  // Only a single recording carries an analysis (zone set members are bare recordings).
  const bool single = material && material->kind() == MaterialKind::Recording && sets.size() == 1;
  // Even without an analysis there is one empty set per recording, so a voice's recording index
  // stays valid and process gives silence for it.
  if (!single || !material->analysis) return sets;
  const MaterialHandle materials[1] = {material};
  const PartialList list = spectral_partial_lists(materials, curves, part, slot, rate).front();
  PartialSet& set = sets.front();
  // Each frame keeps only the picked partials' bins: track index k is the k-th partial.
  for (std::size_t k = 0; k < list.partials.size(); ++k) {
    const SpectralPartial& p = list.partials[k];
    set.partials.push_back({p.frequency, p.phase, static_cast<std::uint32_t>(k), p.amplitude, p.weight});
  }
  const auto& spectra = material->analysis->spectra;
  // A limit of 0 keeps every frame.
  const std::size_t frames = frame_limit == 0 ? spectra.size() : std::min<std::size_t>(spectra.size(), frame_limit);
  set.frames.resize(frames);
  for (std::size_t j = 0; j < frames; ++j) {
    set.frames[j].resize(list.partials.size());
    for (std::size_t k = 0; k < list.partials.size(); ++k) {
      const std::uint32_t bin = list.partials[k].bin;
      set.frames[j][k] = bin < spectra[j].size() ? spectra[j][bin] : 0.0f;
    }
  }
  return sets;
}

// Fetching the sine table here means its one-time fill is done before process can run. The source
// must exist before the sets, whose count follows its recordings. A NaN rate fails the comparison
// and becomes 1.
SpectralEngine::SpectralEngine(std::uint32_t tag, const MaterialHandle& material, const CurveMap& curves,
                               std::uint8_t part, std::uint8_t slot, float rate, std::uint16_t frame_limit)
    : view_(sample_source_new(material)),
      rate_(rate > 1.0f ? rate : 1.0),
      sine_(&spectral_sine_table()),
      tag_(tag) {
  sets_ = spectral_partials_build(view_, material, curves, part, slot, static_cast<float>(rate_), frame_limit);
}

SpectralEngine::SpectralEngine(std::uint32_t tag, const MaterialHandle& material, std::vector<PartialSet> sets,
                               float rate)
    : view_(sample_source_new(material)),
      sets_(std::move(sets)),
      rate_(rate > 1.0f ? rate : 1.0),
      sine_(&spectral_sine_table()),
      tag_(tag) {
  // process holds its phase increments in a 64-entry array, so ready-made sets are cut to that
  // size.
  for (PartialSet& s : sets_)
    if (s.partials.size() > 64) s.partials.resize(64);
}

void SpectralEngine::renew() noexcept {
  renew_each(voices_);
}

// The zone and start position wait for process, because the position depends on settings that are
// not passed here.
void SpectralEngine::reset_voice(std::uint32_t v, const NoteStart& note) noexcept {
  SpectralVoice& voice = voices_[engine_voice_index(v)];
  voice.pending = 1;
  voice.note = note.note;
  const float vel = std::isfinite(note.velocity) ? std::round(note.velocity * 127.0f) : 0.0f;
  voice.velocity = static_cast<std::uint8_t>(std::clamp(vel, 0.0f, 127.0f));
}

float SpectralEngine::cost(const EngineParams& settings, std::uint8_t quality) const noexcept {
  return sample_engine_cost(settings, quality);
}

void SpectralEngine::start(SpectralVoice& voice, std::uint32_t v, const SampleParams& p) noexcept {
  const float nr = std::isfinite(voice.note) ? std::round(voice.note) : 60.0f;
  const ZonePick z = zone_pick(view_, static_cast<std::uint8_t>(std::clamp(nr, 0.0f, 127.0f)), voice.velocity);
  voice.silent = z.found ? 0 : 1;
  voice.set = z.recording;
  voice.root = z.root;
  voice.tune = z.tune;
  // 6.0206 dB is a factor of two, so a volume of -6.0206 gives a gain of 0.5.
  voice.gain = static_cast<float>(helvix_exp2_clamped(z.volume / 6.020599913279624));
  voice.phase.fill(0.0);
  voice.amplitude.fill(0.0f);
  std::size_t frames = 0;
  if (voice.set < sets_.size()) {
    const PartialSet& set = sets_[voice.set];
    for (std::size_t k = 0; k < set.partials.size(); ++k) {
      const double sp = set.partials[k].start_phase;
      voice.phase[k] = std::isfinite(sp) ? sp - std::floor(sp) : 0.0;  // wrapped into 0..1
      voice.amplitude[k] = set.partials[k].start_amplitude;
    }
    frames = set.frames.size();
  }
  const std::uint32_t c = p.voices == 0 ? 1 : p.voices > 8 ? 8 : p.voices;
  // u spreads the voices over -1..1: three voices get -1, 0 and 1. With position 0.5, width 0.4
  // and no offset they start at 0.4, 0.5 and 0.6 of the frames.
  const double u = c > 1 ? 2.0 * v / (c - 1) - 1.0 : 0.0;
  const double at = std::clamp(p.position + 0.25 * (p.width * u + p.width_offset * u), 0.0, 1.0);
  // A NaN passes through the clamp, so it is caught here and starts at frame 0.
  voice.position = (frames == 0 ? 0.0 : static_cast<double>(frames - 1)) * (at != at ? 0.0 : at);
  // No frame index or clamped mask can equal these values, so the first sample has to work out its
  // amplitudes.
  voice.cached_f = voice.cached_g = ~0ull;
  voice.cached_mask = -1.0f;
  voice.pending = 0;
}

void SpectralEngine::process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource,
                             float* out, std::size_t n) noexcept {
  if (settings.tag != engine_family::kSample || n == 0) return;
  if (n > 16) n = 16;
  const std::uint32_t vi = engine_voice_index(v);
  SpectralVoice& voice = voices_[vi];
  const SampleParams& p = settings.sample;
  if (voice.pending) start(voice, vi, p);
  // This test must follow start, which sets both the silent flag and the set index.
  if (voice.silent || voice.set >= sets_.size() || sets_[voice.set].partials.empty() ||
      sets_[voice.set].frames.empty()) {
    std::fill(out, out + n, 0.0f);
    return;
  }
  const PartialSet& set = sets_[voice.set];
  const std::size_t count = set.partials.size();
  const std::size_t frames = set.frames.size();

  // Adding 69 turns semitones from A4 into a note number, and tune is in cents. A pitch of -9 is
  // note 60: with root 48 and no tune the exponent is 1 and the ratio 2. The chunk's start pitch
  // serves all its samples.
  const double e = (static_cast<double>(pitch.start) + 69.0 - voice.root + voice.tune * 0.01) / 12.0;
  const double ratio = e != e ? 0.0 : helvix_exp2_clamped(e);
  const double a4 = std::isfinite(p.a4) ? p.a4 : 440.0;
  const double step = ratio * (a4 / 440.0) / rate_;
  // Output samples per analysis frame: at quality 0 a 16-sample chunk moves 1/64 of a frame.
  const double hop = p.quality == 0 ? 1024.0 : p.quality == 1 ? 512.0 : 256.0;
  const float mask = std::isfinite(p.mask) ? std::clamp(p.mask, 0.0f, 1.0f) : 0.0f;
  double inc[64];
  for (std::size_t k = 0; k < count; ++k) {
    const double d = step * set.partials[k].frequency;
    // Whole cycles make no difference to a sampled sine, and with the increment reduced to its
    // fraction one subtraction is enough to wrap the phase below.
    inc[k] = std::isfinite(d) ? d - std::floor(d) : 0.0;
  }
  // The level falls with the root of the partial count: 16 partials are scaled by 1/4.
  const float norm = voice.gain / std::sqrt(static_cast<float>(count));
  const std::array<float, 1024>& sine = *sine_;

  for (std::size_t i = 0; i < n; ++i) {
    if (!p.freeze) voice.position += 1.0 / hop;
    const double fpos = std::floor(voice.position);
    // Written as a negation so that a NaN position also gives silence, like one past the last
    // frame.
    if (!(fpos < static_cast<double>(frames))) {
      out[i] = 0.0f;
      continue;
    }
    const std::uint64_t f = static_cast<std::uint64_t>(fpos);
    // The last frame pairs with itself, so it holds its level instead of reading beyond the set.
    const std::uint64_t g = std::min<std::uint64_t>(f + 1, frames - 1);
    if (f != voice.cached_f || g != voice.cached_g || mask != voice.cached_mask) {
      const std::vector<float>& ff = set.frames[f];
      const std::vector<float>& fg = set.frames[g];
      const float d = static_cast<float>(voice.position - fpos);
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t t = set.partials[k].track;
        const float af = t < ff.size() ? ff[t] : 0.0f, ag = t < fg.size() ? fg[t] : 0.0f;
        // Mask 0 leaves the amplitude alone and mask 1 scales it by the full weight; mask 0.5 with
        // weight 0.2 gives a factor of 0.6.
        voice.amplitude[k] = (af + (ag - af) * d) * (1.0f - mask * (1.0f - set.partials[k].mask_weight));
      }
      voice.cached_f = f;
      voice.cached_g = g;
      voice.cached_mask = mask;
    }
    float sum = 0.0f;
    for (std::size_t k = 0; k < count; ++k) {
      double ph = voice.phase[k] + inc[k];
      if (ph >= 1.0) ph -= 1.0;
      voice.phase[k] = ph;
      const double x = ph * 1024.0;
      const std::size_t j = static_cast<std::size_t>(x) & 1023;
      const float frac = static_cast<float>(x - std::floor(x));
      // The neighbour's index wraps, so entry 1023 blends towards entry 0 and the cycle closes
      // without a step.
      const float s = sine[j] + (sine[(j + 1) & 1023] - sine[j]) * frac;
      sum += voice.amplitude[k] * s;
    }
    const float y = norm * sum;
    out[i] = flush_sample(y);
  }
}

}  // namespace vesk::helvix
