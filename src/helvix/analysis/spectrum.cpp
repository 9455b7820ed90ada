// Spectrum frames, the analysis transform and partial tracking.

#include "helvix/analysis/spectrum.h"

#include <algorithm>
#include <cmath>

#include "base/invariant.h"
#include "base/scalar_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/material/material_math.h"

namespace vesk::helvix {
namespace {

// These sizes hang together: kBins is kN / 2 + 1 and kHop is kN / 8. The advance table and the
// factor 4 / pi in advance_offset rely on that hop, and several loops below use the sizes as
// literals.
constexpr std::size_t kN = 2048;
constexpr std::size_t kBins = 1025;
constexpr std::size_t kHop = 256;

// The advance a bin-centred sine makes in a hop of n/8, for k mod 8.
constexpr double kAdvance[8][2] = {{1, 0},
                                   {0.7071067811865476, 0.7071067811865476},
                                   {0, 1},
                                   {-0.7071067811865476, 0.7071067811865476},
                                   {-1, 0},
                                   {-0.7071067811865476, -0.7071067811865476},
                                   {0, -1},
                                   {0.7071067811865476, -0.7071067811865476}};

double wrap_phase(double phi) noexcept {
  double u = phi / (2.0 * kPi);
  // Leaves u in [-0.5, 0.5); the return then moves -pi to pi, so results lie in (-pi, pi]. For 3
  // pi, u becomes -0.5 and the result is pi.
  u = u - std::floor(u + 0.5);
  phi = 2.0 * kPi * u;
  return phi <= -kPi ? phi + 2.0 * kPi : phi;
}

// The bin offset from the phase advance of bin k between two frames a hop of n/8 apart.
double advance_offset(double re, double im, double pre, double pim, std::size_t k) noexcept {
  // a and b are the current value times the conjugate of the previous one, whose angle is the
  // phase advance. Turning it back by the bin's expected advance leaves pi / 4 for each bin of
  // offset, so 0.1 radians left over mean about 0.127 bins. The two frames must be exactly one hop
  // apart.
  const double a = re * pre + im * pim;
  const double b = im * pre - re * pim;
  const double c = kAdvance[k % 8][0], s = kAdvance[k % 8][1];
  return analysis_atan2(b * c - a * s, a * c + b * s) * 4.0 / kPi;
}

// The Hann main lobe's gain at an offset of delta bins.
double window_gain(double delta) noexcept {
  // The gain is 1 at the centre and about 0.849 at half a bin. At exactly one bin it would be 0 /
  // 0, so callers reject offsets of 0.65 or 0.75 and more first.
  double g = std::fabs(delta) < 1e-9 ? 1.0 : sin_turns_f64(delta / 2.0) / (kPi * delta);
  return std::fabs(g / (1.0 - delta * delta));
}

double mag_of(double re, double im) noexcept { return std::sqrt(re * re + im * im); }

// Fills re/im with the windowed frame j of one or two channels read through `at`.
template <typename At>
void frame_fill(SpectrumAnalyser& a, std::size_t frames, bool stereo, std::size_t j, At&& at) noexcept {
  // Signed, because the first frames begin before the recording: frame 0 starts at -1024.
  // Positions outside it read as zero.
  const std::int64_t first = static_cast<std::int64_t>(kHop * j) - 1024;
  for (std::size_t i = 0; i < kN; ++i) {
    const std::int64_t p = first + static_cast<std::int64_t>(i);
    double l = 0.0, r = 0.0;
    if (p >= 0 && static_cast<std::uint64_t>(p) < frames) {
      at(static_cast<std::size_t>(p), l, r);
      if (!std::isfinite(l)) l = 0.0;
      if (!std::isfinite(r)) r = 0.0;
    }
    a.re[i] = a.window[i] * l;
    // The right channel travels in the imaginary part, so one transform serves both; frame_finish
    // separates them.
    a.im[i] = stereo ? a.window[i] * r : 0.0;
  }
}

void frame_finish(SpectrumAnalyser& a, bool stereo, SpectrumFrame& out) noexcept {
  // Works in place on the arrays frame_fill has just written, so the two must run in pairs, and
  // the analyser keeps nothing from earlier frames.
  analysis_fft(a.plan, a.re, a.im);
  for (std::size_t k = 0; k < kBins; ++k) {
    if (!stereo) {
      // The window sums to 1024 and a real sine puts half of that in its positive bin, hence 512.
      // re and im stay unscaled, since the tracker takes only angles from them.
      out.mag[k] = mag_of(a.re[k], a.im[k]) / 512.0;
      out.re[k] = a.re[k];
      out.im[k] = a.im[k];
      continue;
    }
    // The spectrum of a real signal is conjugate-symmetric, so sums and differences with the
    // mirror bin recover left and right. The modulo maps bin 0 to itself.
    const std::size_t r = (kN - k) % kN;
    const double lr = (a.re[k] + a.re[r]) / 2.0, li = (a.im[k] - a.im[r]) / 2.0;
    const double rr = (a.im[k] + a.im[r]) / 2.0, ri = -(a.re[k] - a.re[r]) / 2.0;
    // The magnitude is the root mean square of both channels, while re and im hold their average.
    // Opposite channels therefore cancel in re and im but keep their magnitude, and a sine on one
    // side alone reads 0.707 of its amplitude.
    out.mag[k] = std::sqrt((lr * lr + li * li + rr * rr + ri * ri) / 2.0) / 512.0;
    out.re[k] = (lr + rr) / 2.0;
    out.im[k] = (li + ri) / 2.0;
  }
}

struct Peak {
  double position, amplitude, phase;
};

}  // namespace

FftPlan64 analysis_fft_plan(std::size_t n) {
  // A power of two has a single set bit, which n & (n - 1) clears; zero is caught by n < 2.
  if (n < 2 || (n & (n - 1)) != 0) broken_invariant("fft size must be a power of two");
  return fft_plan_from_sine(n, sin_turns_f64);
}

void analysis_fft(const FftPlan64& plan, std::span<double> re, std::span<double> im) noexcept {
  if (re.size() != plan.size || im.size() != plan.size)
    broken_invariant("assertion failed: re.len() == n && im.len() == n");
  fft_forward(plan, re, im);
}

double analysis_atan2(double y, double x) noexcept {
  if (x == 0.0) return y > 0.0 ? kPi / 2 : (y < 0.0 ? -kPi / 2 : 0.0);
  const double c = y / x;
  double d = 0.0;
  // Infinity over infinity gives NaN; the angle then stays 0 before the half-plane correction
  // below.
  if (!std::isnan(c)) {
    const double a = std::fabs(c);
    double e = a > 1.0 ? 1.0 / a : a;
    // Each pass halves the angle through its tangent: 1 becomes 0.414, then 0.199. At so small an
    // argument thirteen terms reach double precision, and the factor 4 below undoes both halvings.
    for (int i = 0; i < 2; ++i) e = e / (std::sqrt(e * e + 1.0) + 1.0);
    const double e2 = e * e;
    double power = e, sum = 0.0;
    for (int k = 1; k <= 25; k += 2) {
      const double term = power / k;
      sum += ((k / 2) % 2 == 0) ? term : -term;
      power *= e2;
    }
    const double t = 4.0 * sum;
    d = a > 1.0 ? kPi / 2 - t : t;
    if (c < 0.0) d = -d;
  }
  if (x > 0.0) return d;
  // The quotient cannot tell opposite quadrants apart, so the left half-plane is shifted by pi: y
  // = 1, x = -1 gives -pi / 4 + pi = 3 pi / 4.
  return y >= 0.0 ? d + kPi : d - kPi;
}

SpectrumAnalyser spectrum_analyser_new() {
  SpectrumAnalyser a;
  a.window.resize(kN);
  for (std::size_t i = 0; i < kN; ++i) a.window[i] = 0.5 - 0.5 * sin_turns_f64(static_cast<double>(i) / kN + 0.25);
  a.plan = analysis_fft_plan(kN);
  a.re.assign(kN, 0.0);
  a.im.assign(kN, 0.0);
  return a;
}

SpectrumFrame spectrum_frame_new() {
  SpectrumFrame f;
  f.mag.assign(kBins, 0.0);
  f.re.assign(kBins, 0.0);
  f.im.assign(kBins, 0.0);
  return f;
}

void spectrum_frame_interleaved(SpectrumAnalyser& a, std::span<const float> samples, std::size_t channels,
                                std::size_t j, SpectrumFrame& out) noexcept {
  const std::size_t ch = std::max<std::size_t>(channels, 1);
  const bool stereo = ch >= 2;
  // Only whole frames are counted, so leftover samples at the end are ignored.
  frame_fill(a, samples.size() / ch, stereo, j, [&](std::size_t p, double& l, double& r) {
    l = samples[p * ch];
    if (stereo) r = samples[p * ch + 1];
  });
  frame_finish(a, stereo, out);
}

void spectrum_frame_pair(SpectrumAnalyser& a, std::span<const float> left, std::span<const float> right, std::size_t j,
                         SpectrumFrame& out) noexcept {
  const bool stereo = !right.empty();
  // The shorter channel sets the length, so neither is read past its end.
  const std::size_t frames = stereo ? std::min(left.size(), right.size()) : left.size();
  frame_fill(a, frames, stereo, j, [&](std::size_t p, double& l, double& r) {
    l = left[p];
    if (stereo) r = right[p];
  });
  frame_finish(a, stereo, out);
}

PartialTracker partial_tracker_new(std::uint64_t frames, double rate) {
  PartialTracker t;
  t.prev_re.assign(kBins, 0.0);
  t.prev_im.assign(kBins, 0.0);
  if (frames >= 4096) {
    // Both the first analysed frame, 5, and its predecessor lie wholly inside the recording, as
    // frame 4 starts at sample 0. The last is the final frame whose window still fits: 4096 frames
    // give 12. Shorter recordings keep the defaults, which let in every frame after the first.
    t.region_after = 4;
    t.region_last = (frames - 1024) / kHop;
  }
  t.rate = rate;
  return t;
}

void partial_tracker_push(PartialTracker& t, std::uint64_t j, const SpectrumFrame& f) {
  // The first frame has no predecessor to give a phase advance. Its magnitudes and phases are kept
  // for partial_tracker_finish, which needs them when no second frame comes.
  if (t.frames_pushed == 0) {
    t.first_mag = f.mag;
    t.first_phase.resize(kBins);
    for (std::size_t k = 0; k < kBins; ++k) t.first_phase[k] = analysis_atan2(f.im[k], f.re[k]);
  } else if (j > t.region_after && j <= t.region_last) {
    ++t.frames_analysed;
    double energy = 0.0, largest = 0.0;
    for (std::size_t k = 0; k < kBins; ++k) {
      energy += f.mag[k] * f.mag[k];
      largest = std::max(largest, f.mag[k]);
    }
    // The strict comparison keeps the earliest of equally loud frames.
    if (energy > t.loudest_energy) {
      t.loudest_energy = energy;
      t.loudest_frame = j;
    }
    // Peaks more than 80 dB below the frame's largest bin, or under 1e-7, are ignored.
    const double thr = std::max(1e-4 * largest, 1e-7);
    std::vector<Peak> peaks;
    for (std::size_t k = 2; k <= 1022; ++k) {
      // Strict on the left and not on the right, so two equal neighbouring bins give one peak, not
      // two.
      if (!(f.mag[k] > thr && f.mag[k] > f.mag[k - 1] && f.mag[k] >= f.mag[k + 1])) continue;
      const double delta = advance_offset(f.re[k], f.im[k], t.prev_re[k], t.prev_im[k], k);
      // A lone sine peaks within half a bin of its frequency; a larger offset means phase and
      // magnitude disagree, as with noise or overlapping tones.
      if (std::fabs(delta) >= 0.65) continue;
      const double amplitude = f.mag[k] / window_gain(delta);
      const double kd = static_cast<double>(k);
      // Refers the phase to position 0 of the recording: pi k moves from the window's start to its
      // centre, and the last term takes off the rotation up to 256 j. Phases from different frames
      // can then be compared.
      const double phi = kPi * delta / kN + kPi * kd + analysis_atan2(f.im[k], f.re[k]) -
                         2.0 * kPi * (kd + delta) * static_cast<double>(kHop * j) / kN;
      peaks.push_back({kd + delta, amplitude, wrap_phase(phi)});
    }
    // Match peaks to live tracks, nearest first; the left track wins ties.
    t.claimed.assign(t.tracks.size(), 0);
    // New tracks wait here until all peaks are matched, so that indices into tracks and claimed
    // stay valid and no later peak of this frame can join them.
    std::vector<PeakTrack> fresh;
    for (const Peak& p : peaks) {
      // tracks is sorted by bin, so only the track at or above the peak and the one before it can
      // be nearest. For a peak at 40.3 with tracks at 39.9 and 40.8, the right one sets the limit
      // to 0.5 and the left, at 0.4, wins.
      const auto it = std::lower_bound(t.tracks.begin(), t.tracks.end(), p.position,
                                       [](const PeakTrack& tr, double q) { return tr.bin < q; });
      const std::size_t pos = static_cast<std::size_t>(it - t.tracks.begin());
      std::ptrdiff_t taken = -1;
      bool right_ok = false;
      double limit = 1.0;
      if (pos < t.tracks.size() && !t.claimed[pos]) {
        const double dr = t.tracks[pos].bin - p.position;
        right_ok = dr <= 1.0;
        if (right_ok) limit = dr;
      }
      if (pos > 0 && !t.claimed[pos - 1] && p.position - t.tracks[pos - 1].bin <= limit) taken = static_cast<std::ptrdiff_t>(pos - 1);
      else if (right_ok) taken = static_cast<std::ptrdiff_t>(pos);
      const double hz = p.position * t.rate / kN;
      if (taken >= 0) {
        PeakTrack& tr = t.tracks[static_cast<std::size_t>(taken)];
        t.claimed[static_cast<std::size_t>(taken)] = 1;
        // The peak lies between the two neighbouring tracks, so moving either one to it keeps the
        // order that the next search needs.
        tr.bin = p.position;
        tr.misses = 0;
        ++tr.frames_seen;
        tr.amp_sum += p.amplitude;
        tr.amp_hz_sum += p.amplitude * hz;
        tr.energy += p.amplitude * p.amplitude;
        if (p.amplitude > tr.peak_amp) {
          // The phase comes from the loudest frame, while frequency and amplitude are averaged
          // over all sightings.
          tr.peak_amp = p.amplitude;
          tr.peak_phase = p.phase;
        }
      } else {
        PeakTrack tr;
        tr.bin = p.position;
        tr.amp_sum = tr.peak_amp = p.amplitude;
        tr.amp_hz_sum = p.amplitude * hz;
        tr.energy = p.amplitude * p.amplitude;
        tr.peak_phase = p.phase;
        tr.frames_seen = 1;
        fresh.push_back(tr);
      }
    }
    std::vector<PeakTrack> live;
    live.reserve(t.tracks.size() + fresh.size());
    for (std::size_t i = 0; i < t.tracks.size(); ++i) {
      PeakTrack& tr = t.tracks[i];
      if (!t.claimed[i]) ++tr.misses;
      // A track outlives two missed frames in a row and ends at the third. One seen in a single
      // frame is then discarded as chance.
      if (t.claimed[i] || tr.misses < 3) live.push_back(tr);
      else if (tr.frames_seen > 1) t.finished.push_back(tr);
    }
    live.insert(live.end(), fresh.begin(), fresh.end());
    // Restores the bin order for the next frame's binary search.
    std::stable_sort(live.begin(), live.end(), [](const PeakTrack& a, const PeakTrack& b) { return a.bin < b.bin; });
    t.tracks = std::move(live);
    // Bounds memory on long recordings by keeping the 8192 strongest ended tracks; ties go to the
    // lower bin, so the choice is repeatable.
    if (t.finished.size() > 40000) {
      std::stable_sort(t.finished.begin(), t.finished.end(), [](const PeakTrack& a, const PeakTrack& b) {
        return a.energy != b.energy ? a.energy > b.energy : a.bin < b.bin;
      });
      t.finished.resize(8192);
    }
  }
  // Runs for skipped frames too, because the next frame measures its advance against this one.
  // Frames must therefore be pushed without gaps.
  t.prev_re = f.re;
  t.prev_im = f.im;
  ++t.frames_pushed;
}

std::vector<Partial> partial_tracker_finish(const PartialTracker& t, std::size_t max_count) {
  const std::size_t most = std::min<std::size_t>(max_count, 512);
  std::vector<Partial> out;
  if (t.frames_pushed == 0) return out;
  // With one frame there is no phase advance, so the offset comes from the shape of the peak
  // instead.
  if (t.frames_pushed == 1) {
    const std::vector<double>& m = t.first_mag;
    double largest = 0.0;
    for (double v : m) largest = std::max(largest, v);
    const double thr = std::max(0.001 * largest, 1e-7);
    struct Found {
      double amplitude, freq, phase;
    };
    std::vector<Found> found;
    for (std::size_t k = 2; k <= 1022; ++k) {
      if (!(m[k] > thr && m[k] > m[k - 1] && m[k] >= m[k + 1])) continue;
      // The logarithmic parabola; its offset does not depend on the logarithm's base.
      const double a = helvix_log2_checked(std::max(m[k - 1], 1e-12)), b = helvix_log2_checked(m[k]),
                   c = helvix_log2_checked(std::max(m[k + 1], 1e-12));
      const double den = a - 2.0 * b + c;
      // For magnitudes 0.5, 1 and 0.25 the logarithms are -1, 0 and -2, den is -3 and delta -1/6,
      // leaning towards the louder left neighbour.
      const double delta = den < 0.0 ? 0.5 * (a - c) / den : 0.0;
      if (!(std::fabs(delta) < 0.75)) continue;
      const double kd = static_cast<double>(k);
      found.push_back({m[k] / window_gain(delta), t.rate * (kd + delta) / kN,
                       wrap_phase(kPi * delta / kN + kPi * kd + t.first_phase[k])});
    }
    // Sorted by amplitude so that the cut drops the weakest, then by frequency for the promised
    // order.
    std::stable_sort(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.amplitude > y.amplitude; });
    if (found.size() > most) found.resize(most);
    std::stable_sort(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.freq < y.freq; });
    for (const Found& f : found)
      out.push_back({static_cast<float>(f.freq), static_cast<float>(f.amplitude), static_cast<float>(f.phase)});
    return out;
  }
  // Once four frames have been analysed, a track must appear in three to count; with fewer, a
  // single sighting is enough.
  const std::uint32_t need = t.frames_analysed >= 4 ? 3 : 1;
  std::vector<const PeakTrack*> tracks;
  for (const auto* list : {&t.finished, &t.tracks})
    for (const PeakTrack& tr : *list)
      if (tr.frames_seen >= need) tracks.push_back(&tr);
  std::stable_sort(tracks.begin(), tracks.end(), [](const PeakTrack* a, const PeakTrack* b) {
    return a->energy != b->energy ? a->energy > b->energy : a->bin < b->bin;
  });
  double m = 0.0;
  for (const PeakTrack* tr : tracks) m = std::max(m, tr->amp_sum / tr->frames_seen);
  for (const PeakTrack* tr : tracks) {
    // tracks runs from the highest energy down, so long and loud tracks take the places first.
    if (out.size() >= most) break;
    const double mean = tr->amp_sum / tr->frames_seen;
    // Drops tracks whose mean amplitude is more than 60 dB below the strongest mean.
    if (mean < 0.001 * m) continue;
    // The frequency is weighted by amplitude, so loud frames decide: 440 Hz at 0.9 and 442 Hz at
    // 0.1 give 440.2.
    out.push_back({static_cast<float>(tr->amp_hz_sum / tr->amp_sum), static_cast<float>(mean),
                   static_cast<float>(tr->peak_phase)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Partial& a, const Partial& b) { return a.freq_hz < b.freq_hz; });
  return out;
}

void refine_partials(std::vector<Partial>& partials, std::span<const double> mono, std::uint64_t position, double rate) {
  const std::size_t len = mono.size();
  // Picks the longest transform for which two, an eighth apart, still fit: 9216 is 8192 + 1024.
  // Below 4608 samples the partials stay as they were.
  const std::size_t N = len < 9216 ? 4096 : (len < 18432 ? 8192 : 16384);
  const std::size_t hop = N / 8;
  if (len < N + hop || partials.empty()) return;
  const std::size_t wanted = position > N / 2 ? static_cast<std::size_t>(position - N / 2) : 0;
  // Centres the first transform on the position where possible and shifts it near the ends, so
  // both stay inside the signal.
  const std::size_t start = std::min(len - (N + hop), wanted);
  const FftPlan64 plan = analysis_fft_plan(N);
  std::vector<double> window(N);
  for (std::size_t i = 0; i < N; ++i) window[i] = 0.5 - 0.5 * sin_turns_f64(static_cast<double>(i) / N + 0.25);
  const auto spectrum = [&](std::size_t at, std::vector<double>& re, std::vector<double>& im) {
    re.resize(N);
    im.assign(N, 0.0);
    for (std::size_t i = 0; i < N; ++i) re[i] = mono[at + i] * window[i];
    analysis_fft(plan, re, im);
  };
  std::vector<double> r1, i1, r2, i2;
  spectrum(start, r1, i1);
  spectrum(start + hop, r2, i2);
  // Magnitude and phase are read from the second transform, so its centre is the reference for the
  // phase.
  const double centre = static_cast<double>(start + hop + N / 2);
  const auto mag2 = [&](std::size_t b) { return mag_of(r2[b], i2[b]); };
  for (Partial& p : partials) {
    const double x = static_cast<double>(N) * p.freq_hz / rate;
    const double vr = round_half_away(x);
    // The search reaches two bins to each side and the peak test one more, so three bins are
    // needed on both sides.
    if (!(vr > 2.0 && vr <= static_cast<double>(N / 2 - 3))) continue;
    const std::size_t v = static_cast<std::size_t>(vr);
    std::size_t i = v - 2;
    double best = mag2(v - 2);
    for (std::size_t b = v - 1; b <= v + 2; ++b)
      if (mag2(b) > best) best = mag2(b), i = b;
    // On a tie the bin nearest the old frequency wins.
    if (mag2(v) == best) i = v;
    if (!(mag2(i) >= mag2(i - 1) && mag2(i) >= mag2(i + 1))) continue;
    const double delta = advance_offset(r2[i], i2[i], r1[i], i1[i], i);
    if (std::fabs(delta) >= 0.65) continue;
    const double fd = rate * (static_cast<double>(i) + delta) / static_cast<double>(N);
    // A result more than three quarters of a tracker bin away, 17.6 Hz at 48 kHz, is taken for
    // another peak and the partial is left alone.
    if (std::fabs(fd - p.freq_hz) > 0.75 * rate / 2048.0) continue;
    const double a = (4.0 / static_cast<double>(N)) * mag2(i) / window_gain(delta);
    const double db = 20.0 * helvix_log2_checked(a / std::max(static_cast<double>(p.amplitude), 1e-30)) * 0.3010299956639812;
    // The long window may average over a changing level, so its amplitude is accepted only within
    // 1.5 dB, a factor of about 1.19. Otherwise the tracked mean stays, though phase and frequency
    // are still replaced.
    if (std::fabs(db) <= 1.5) p.amplitude = static_cast<float>(a);
    const double phi = kPi * delta / static_cast<double>(N) + kPi * static_cast<double>(i) + analysis_atan2(i2[i], r2[i]) -
                       2.0 * kPi * (static_cast<double>(i) + delta) * centre / static_cast<double>(N);
    p.phase = static_cast<float>(wrap_phase(phi));
    p.freq_hz = static_cast<float>(fd);
  }
}

}  // namespace vesk::helvix
