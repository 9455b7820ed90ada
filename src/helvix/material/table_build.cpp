// Tables from audio files.

#include "helvix/material/table_build.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/number_text.h"
#include "helvix/material/decode.h"
#include "helvix/material/material_id.h"
#include "helvix/material/material_math.h"
#include "helvix/material/note_names.h"

namespace vesk::helvix {
namespace {

// Turns audio into Table materials. A Recording is made mono and cut into frames of 2048 samples,
// or squeezed whole into a single frame when several Recordings are given. The frames are then
// evened out in level, except those taken as they are, and an FFT turns each into ten levels with
// fewer and fewer harmonics. Both builders check the memory budget before the levels are built. A
// stop leaves frame_to_2048 as an empty frame, which the cutting and building functions turn into
// Cancelled.
constexpr double kTableBeta = 7.85726;
constexpr std::size_t kLevels = 10;

// The Bessel value is the same for every call, so it is kept in a static rather than computed for
// each tap. Both callers pass a tap's distance divided by the half width, which stays within -1 to
// 1.
double table_kaiser(double v) noexcept {
  static const double i0 = material_bessel_i0(kTableBeta);
  return material_kaiser(v, kTableBeta, i0);
}

// Sizes run 2048, 4096, 2048, 1024, 512 and then 256 for the last five levels. That is 11008
// floats a frame, or 44032 bytes, which is kTableFrameBytes: change the two together.
std::size_t level_size(std::size_t j) noexcept { return j == 0 ? 2048 : std::max<std::size_t>(8192 >> j, 256); }
// Halves from level to level: 1023, 511, 255 and so on down to 1 at level 9. The count stays below
// half of level_size(j), so bins k and s - k in table_levels never meet.
std::size_t level_harmonics(std::size_t j) noexcept { return (1024 >> j) - 1; }

// The inverse plans of the ten levels, built once for the process.
const std::vector<FftPlan64>& level_plans() {
  // A function-local static is initialised once even when several threads arrive together, and is
  // only read afterwards. Plan 0 also serves the forward transform in table_levels, since level 0
  // has the size of a frame.
  static const std::vector<FftPlan64> plans = [] {
    std::vector<FftPlan64> p;
    for (std::size_t j = 0; j < kLevels; ++j) p.push_back(material_fft_plan_new(level_size(j)));
    return p;
  }();
  return plans;
}

// The Size error is filled in whether or not the budget is broken; only `over` says if it applies.
// One frame adds 44032 + 64 = 44096 bytes, and a total equal to max_bytes still passes.
MaterialError table_size_check(std::uint64_t frames, std::uint64_t held, std::uint64_t max_bytes, bool& over) {
  const std::uint64_t c = std::min<std::uint64_t>(frames, 256);
  const std::uint64_t adding = c * kTableFrameBytes + 64;
  // A sum that wraps around would look small and pass the check, so it is pinned to the largest
  // value.
  const std::uint64_t total = held + adding < held ? UINT64_MAX : held + adding;
  over = total > max_bytes;
  return material_error::Size{total, adding, max_bytes};
}

}  // namespace

std::vector<float> mono_signal(const Recording& recording) {
  if (recording.channels != 2) return recording.samples;
  // Samples are interleaved as left and right pairs, so an odd sample at the end is dropped.
  const std::size_t n = recording.samples.size() / 2;
  std::vector<float> mono(n);
  for (std::size_t i = 0; i < n; ++i) mono[i] = (recording.samples[2 * i] + recording.samples[2 * i + 1]) * 0.5f;
  return mono;
}

std::vector<float> frame_to_2048(std::span<const float> slice, const JobProgress& progress) {
  constexpr std::size_t L = kTableFrame;
  const std::size_t a = slice.size();
  // An empty slice gives a silent frame and not an empty one, because callers read an empty result
  // as a stop.
  if (a == 0) return std::vector<float>(L, 0.0f);
  if (a == L) return std::vector<float>(slice.begin(), slice.end());
  // A slice longer than 2048 needs a lower cutoff, or its upper partials would alias. With 4096
  // samples h is 0.5, w is 24 and the step g is 2; with 1024 samples h stays 1, w is 12 and g is
  // 0.5.
  const double h = std::min(static_cast<double>(L) / static_cast<double>(a), 1.0);
  const std::int64_t w = static_cast<std::int64_t>(std::ceil(12.0 / h));
  const double g = static_cast<double>(a) / static_cast<double>(L);
  std::vector<float> out(L);
  for (std::size_t i = 0; i < L; ++i) {
    // An output sample takes 24 taps for each 2048 samples of the slice: a stop is seen within one.
    if (progress.should_stop()) return {};
    const double centre = g * static_cast<double>(i);
    const std::int64_t base = static_cast<std::int64_t>(std::floor(centre));
    double sum = 0.0, weight = 0.0;
    for (std::int64_t j = base - w + 1; j <= base + w; ++j) {
      const double d = centre - static_cast<double>(j);
      const double arg = h * d;
      const double s = std::fabs(arg) < 1e-12 ? 1.0 : material_sinc(arg);
      const double k = h * s * table_kaiser(d / static_cast<double>(w));
      // The slice is treated as one cycle, so taps past either end wrap round. The remainder of a
      // negative j is negative in C++, hence the second step: with a = 1024, j = -3 gives -3, then
      // 1021. This also holds when the slice is shorter than the kernel.
      const std::int64_t m = ((j % static_cast<std::int64_t>(a)) + static_cast<std::int64_t>(a)) % static_cast<std::int64_t>(a);
      sum += k * slice[static_cast<std::size_t>(m)];
      weight += k;
    }
    // Dividing by the sum of the weights makes a constant slice come out at the same constant,
    // whatever the phase of the taps.
    out[i] = static_cast<float>(weight != 0.0 ? sum / weight : 0.0);
  }
  return out;
}

// Works in place and in two passes: each voiced frame is scaled to the median deviation, then all
// frames share one peak scale so that their balance survives.
void normalise_frames(std::vector<std::vector<float>>& frames) {
  std::vector<double> dev(frames.size(), 0.0);
  std::vector<double> voiced;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const auto& x = frames[f];
    if (x.empty()) continue;
    double mean = 0.0;
    for (float v : x) mean += v;
    mean /= static_cast<double>(x.size());
    double var = 0.0;
    for (float v : x) var += (v - mean) * (v - mean);
    dev[f] = std::sqrt(var / static_cast<double>(x.size()));
    // Near-silent frames neither count towards the median nor get scaled; raising them would only
    // bring up noise. A NaN deviation fails this test too, so the sort below never sees one.
    if (dev[f] > 1e-6) voiced.push_back(dev[f]);
  }
  if (!voiced.empty()) {
    std::vector<double> sorted = voiced;
    std::sort(sorted.begin(), sorted.end());
    // With an even count this takes the upper of the two middle values: deviations 0.1, 0.2, 0.4
    // and 0.8 give 0.4, and the frames are scaled by 4, 2, 1 and 0.5.
    const double median = sorted[sorted.size() / 2];
    for (std::size_t f = 0; f < frames.size(); ++f) {
      if (!(dev[f] > 1e-6)) continue;
      const double scale = median / dev[f];
      for (float& v : frames[f]) v = static_cast<float>(v * scale);
    }
  }
  double peak = 0.0;
  for (const auto& x : frames)
    for (float v : x) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  // Only a peak above 1 is brought down; quieter sets are not raised. With a peak of 1.6, a sample
  // of 0.8 becomes 0.5 in whichever frame it lies.
  if (peak > 1.0)
    for (auto& x : frames)
      for (float& v : x) v = static_cast<float>(v / peak);
}

MaterialResult<CutFrames> frames_from_recording(const Recording& recording, std::uint8_t mode, std::uint64_t frame_count,
                                                const JobProgress& progress) {
  const std::vector<float> x = mono_signal(recording);
  const std::size_t n = x.size();
  CutFrames cut;
  if (mode == 2) {
    // Mode 2 ignores frame_count and returns before normalise_frames, so the samples reach the
    // Table's frames at their own level. The limit of 524288 samples is 256 frames of 2048.
    if (n == 0 || n % kTableFrame != 0)
      return unreadable(std::to_string(n) + " samples is not a whole number of 2,048-sample frames");
    if (n > 524288) return MaterialError{material_error::OverLimit{std::to_string(n / kTableFrame) + " frames is over the 256 of a Table"}};
    for (std::size_t at = 0; at < n; at += kTableFrame)
      cut.frames.emplace_back(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + kTableFrame));
    return cut;
  }
  if (n < 64) return unreadable("the file is too short to make a Table");
  const std::size_t c = static_cast<std::size_t>(std::clamp<std::uint64_t>(frame_count, 1, 256));
  std::optional<double> period;
  // The period is used only when a pitch is found and the signal holds at least two periods of it.
  // Otherwise mode 0 falls through to equal slices and fundamental_hz stays unset, which
  // table_from_recording uses to word the note.
  if (mode == 0) {
    const PitchEstimate p = detect_pitch(x, recording.rate);
    if (p.found && p.lag > 0 && static_cast<double>(n) >= 2.0 * p.lag) {
      period = p.lag;
      cut.fundamental_hz = p.f0;
    }
  }
  if (period) {
    const double P = *period;
    // Starts are spread evenly from 0 to U, which keeps room at the end for the crossing search
    // and the period. With n = 1000, P = 100 and three frames, U is 842 and the starts are 0, 421
    // and 842. A single frame starts at 0, which avoids dividing by c - 1 = 0.
    const double U = std::max(static_cast<double>(n) - 1.5 * P - 8.0, 0.0);
    for (std::size_t k = 0; k < c; ++k) {
      if (progress.should_stop()) return MaterialError{material_error::Cancelled{}};
      const double s = c == 1 ? 0.0 : U * static_cast<double>(k) / static_cast<double>(c - 1);
      // At least 1, since the search reads x[i - 1].
      const std::size_t i0 = std::max<std::size_t>(static_cast<std::size_t>(std::floor(s)), 1);
      const std::size_t last = std::min<std::size_t>(i0 + static_cast<std::size_t>(std::floor(0.75 * P)) + 1, n - 1);
      double z = s;
      for (std::size_t i = i0; i <= last; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
          // Starting each frame at a rising zero crossing lines up the phase of neighbouring
          // frames. The crossing is interpolated: samples -0.25 and 0.75 put it 0.25 after the
          // first. The divisor is positive because the two signs differ; when no crossing is
          // found, z stays at s.
          z = static_cast<double>(i - 1) - x[i - 1] / static_cast<double>(x[i] - x[i - 1]);
          break;
        }
      }
      std::vector<float> frame(kTableFrame);
      for (std::size_t m = 0; m < kTableFrame; ++m) {
        // Stretches one period of P samples over the 2048 of the frame, reading between samples
        // with 32 taps.
        const double p = z + P * static_cast<double>(m) / static_cast<double>(kTableFrame);
        const std::int64_t fp = static_cast<std::int64_t>(std::floor(p));
        double sum = 0.0;
        for (std::int64_t q = fp - 15; q <= fp + 16; ++q) {
          // Unlike frame_to_2048 this reads from the running signal, so taps outside it count as
          // silence and do not wrap.
          if (q < 0 || q >= static_cast<std::int64_t>(n)) continue;
          const double d = p - static_cast<double>(q);
          sum += x[static_cast<std::size_t>(q)] * material_sinc(d) * table_kaiser(d / 16.0);
        }
        frame[m] = static_cast<float>(sum);
      }
      cut.frames.push_back(std::move(frame));
    }
  } else {
    // Equal slices; each slice is held to the signal (a signal shorter than two samples a frame
    // would otherwise reach past its end).
    for (std::size_t k = 0; k < c; ++k) {
      std::size_t from = static_cast<std::size_t>(std::floor(static_cast<double>(n) / c * k));
      std::size_t to = std::min<std::size_t>(static_cast<std::size_t>(std::floor(static_cast<double>(n) / c * (k + 1))), n);
      // Widens a slice to two samples, or moves it back at the end. With 64 samples and 256
      // frames, k = 5 gives 1 to 1, widened to 1 to 3, and k = 255 gives 63 to 64, moved to 62 to
      // 64.
      if (to < from + 2) to = std::min(from + 2, n);
      if (to < from + 2) from = n >= 2 ? n - 2 : 0;
      cut.frames.push_back(frame_to_2048(std::span<const float>(x).subspan(from, to - from), progress));
      if (cut.frames.back().empty()) return MaterialError{material_error::Cancelled{}};
    }
  }
  normalise_frames(cut.frames);
  return cut;
}

// Level j holds the frames one after another, so frame f begins at f * level_size(j).
std::vector<std::vector<float>> table_levels(const std::vector<std::vector<float>>& frames) {
  const auto& plans = level_plans();
  std::vector<std::vector<float>> levels(kLevels);
  for (std::size_t j = 0; j < kLevels; ++j) levels[j].reserve(level_size(j) * frames.size());
  std::vector<double> re(kTableFrame), im(kTableFrame), lre, lim;
  for (const std::vector<float>& given : frames) {
    const std::vector<float> frame = given.size() == kTableFrame ? given : frame_to_2048(given);
    const bool rebuild0 = given.size() != kTableFrame;
    for (std::size_t i = 0; i < kTableFrame; ++i) {
      // A single NaN or infinity would spread through the FFT into every bin, so such samples
      // count as 0.
      re[i] = std::isfinite(frame[i]) ? frame[i] : 0.0;
      im[i] = 0.0;
    }
    material_fft(plans[0], re, im, false);
    double total = 0.0;
    for (std::size_t k = 0; k <= 1024; ++k) total += re[k] * re[k] + im[k] * im[k];
    const double edges = re[0] * re[0] + im[0] * im[0] + re[1024] * re[1024] + im[1024] * im[1024];
    // Level 0 keeps the given samples when the constant and Nyquist bins hold next to no energy,
    // which spares them the rounding of a round trip. Otherwise it is rebuilt from harmonics 1 to
    // 1023 like the other levels, which removes those two bins.
    const bool keep0 = !rebuild0 && (total == 0.0 || edges <= 1e-11 * total);
    for (std::size_t j = 0; j < kLevels; ++j) {
      const std::size_t s = level_size(j);
      if (j == 0 && keep0) {
        for (std::size_t i = 0; i < kTableFrame; ++i) levels[0].push_back(std::isfinite(frame[i]) ? frame[i] : 0.0f);
        continue;
      }
      lre.assign(s, 0.0);
      lim.assign(s, 0.0);
      // Makes up for the level's own size: the result is divided by s below, so every level ends
      // up with 1/2048 of the forward sums and the same loudness.
      const double scale = static_cast<double>(s) / static_cast<double>(kTableFrame);
      for (std::size_t k = 1; k <= level_harmonics(j); ++k) {
        lre[k] = re[k] * scale;
        lim[k] = im[k] * scale;
        // The mirrored bin is copied along with its partner, which keeps the inverse real; only
        // the real part is read afterwards.
        lre[s - k] = re[kTableFrame - k] * scale;
        lim[s - k] = im[kTableFrame - k] * scale;
      }
      material_fft(plans[j], lre, lim, true);
      for (std::size_t i = 0; i < s; ++i) levels[j].push_back(static_cast<float>(lre[i] / static_cast<double>(s)));
    }
  }
  return levels;
}

Material table_material(const std::vector<std::vector<float>>& frames, std::string name, std::string note) {
  Table t;
  t.levels = table_levels(frames);
  t.frames = static_cast<std::uint32_t>(frames.size());
  Material m;
  // The hash comes from the first level alone, so name and note do not change it. It must be taken
  // before `t` is moved into the payload.
  m.hash = recording_hash(t.levels[0]);
  m.payload = std::move(t);
  m.name = std::move(name);
  m.note = cut_note(std::move(note));
  return m;
}

MaterialResult<Material> table_from_recording(const Recording& recording, std::uint8_t mode, std::uint64_t frame_count,
                                              std::string name, const std::string& note, std::uint64_t held,
                                              std::uint64_t max_bytes, const JobProgress& progress) {
  MaterialResult<CutFrames> cut = frames_from_recording(recording, mode, frame_count, progress);
  if (!cut) return std::move(cut).error();
  const CutFrames& c = cut.value();
  // The frame count is known only after the cut, as mode 2 sets it from the length, so the budget
  // is checked here, ahead of building the levels.
  bool over = false;
  MaterialError size = table_size_check(c.frames.size(), held, max_bytes, over);
  if (over) return size;
  const std::string how = c.fundamental_hz ? std::to_string(c.frames.size()) + " frames cut at " +
                                                 fixed_decimal_text(*c.fundamental_hz, 1) + " Hz"
                                           : std::to_string(c.frames.size()) + " equal frames";
  return table_material(c.frames, std::move(name), note + " as a Table of " + how);
}

MaterialResult<Material> table_from_recordings(std::span<const std::shared_ptr<const Recording>> recordings,
                                               std::string name, std::string note, std::uint64_t held,
                                               std::uint64_t max_bytes, const JobProgress& progress) {
  if (recordings.empty()) return unreadable("no files to make a Table from");
  // table_size_check counts at most 256 frames, so a larger number has to be refused before it.
  if (recordings.size() > 256)
    return MaterialError{material_error::OverLimit{std::to_string(recordings.size()) + " files is over the 256 frames of a Table"}};
  bool over = false;
  MaterialError size = table_size_check(recordings.size(), held, max_bytes, over);
  if (over) return size;
  std::vector<std::vector<float>> frames;
  for (const auto& r : recordings) {
    // The whole of each file becomes one cycle, whatever its length, in the order given. The
    // pointers must not be null.
    frames.push_back(frame_to_2048(mono_signal(*r), progress));
    if (frames.back().empty()) return MaterialError{material_error::Cancelled{}};
  }
  normalise_frames(frames);
  return table_material(frames, std::move(name), std::move(note));
}

}  // namespace vesk::helvix
