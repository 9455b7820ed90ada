#include "engine/voices/vesk58/helvix_voice_render.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "base/libm_lanes.h"
#include "base/run_length.h"
#include "base/uncleared_room.h"
#include "base/wide_kernels.h"
#include "helvix/dsp/float_lanes.h"

namespace vesk::engine::vesk58 {

namespace {

// The control from the cutoff offset's power of two, 2^offset.
VoiceFilterControl filter_control_scaled(const PartSettings& s, const Filter1Drive& drive, double octaves,
                                         double sample_rate) noexcept {
  VoiceFilterControl c;
  const double top = std::max(20.0, 0.45 * sample_rate);
  c.cutoff = static_cast<float>(std::clamp(s.f_cutoff * octaves, 20.0, top));
  c.res = static_cast<float>(s.f_res);
  // The filter's drive takes the control's 0..1 as it is (a further division would leave the knob
  // nearly without effect).
  c.drive = drive.drive;
  c.slope = s.f_type <= 2 ? (s.f_slope ? 1.0f : 0.0f) : drive.variant;
  c.fm = drive.fm * 4.0f;
  c.l_cut = static_cast<float>(s.f_l_cut);
  c.r_cut = static_cast<float>(s.f_r_cut);
  c.l_res = static_cast<float>(s.f_l_res);
  c.r_res = static_cast<float>(s.f_r_res);
  c.type = helvix_filter_code(s.f_type);
  return c;
}

}  // namespace

VoiceFilterControl voice_filter_control(const PartSettings& s, const Filter1Drive& drive, double cutoff_offset,
                                        double sample_rate) noexcept {
  return filter_control_scaled(s, drive, std::exp2(cutoff_offset), sample_rate);
}

namespace {

// One voice's input of a sub-block: its own oscillators' frames as floats, its amplitude and its
// filter-1 control.
struct VoiceChunkInput {
  float in_l[16], in_r[16], amp[16], out_l[16], out_r[16];
  double first_pitch = 69.0;
  VoiceFilterControl control;
};

// A voice's input from its frames of the sub-block, all but its filter control: the usual 16 frames
// as a fixed count (each frame rounded to float alone, in whichever lanes).
[[gnu::always_inline]] inline void frames_into(const VoiceFrames& f, std::size_t n, VoiceChunkInput& c) noexcept {
  with_run_length<16>(n, [&](auto len) __attribute__((always_inline)) {
    for (std::size_t k = 0; k < len; ++k) {
      c.in_l[k] = static_cast<float>(f.left[k]);
      c.in_r[k] = static_cast<float>(f.right[k]);
      c.amp[k] = static_cast<float>(f.amplitude[k]);
    }
  });
  c.first_pitch = f.first_pitch;
}

[[gnu::noinline]] void voice_chunk_frames_portable(const VoiceFrames& f, std::size_t n, VoiceChunkInput& c) noexcept {
  frames_into(f, n, c);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four frames a conversion in the wide kernels' lanes.
[[gnu::target("avx2")]] void voice_chunk_frames_wide(const VoiceFrames& f, std::size_t n, VoiceChunkInput& c) noexcept {
  frames_into(f, n, c);
}
#endif

void voice_chunk_frames(const VoiceFrames& f, std::size_t n, VoiceChunkInput& c) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return voice_chunk_frames_wide(f, n, c);
#endif
  voice_chunk_frames_portable(f, n, c);
}

// A voice's filtered sub-block scaled by its amplitude and the part gains into the channels from k,
// V's lanes of frames at a time while they fit; k is left where they stopped, and each lane of top
// holds the largest magnitude it met. The peak is the largest magnitude (a NaN never takes the place
// of a value, as in std::max(peak, x)), so the lanes' largest is that of the values whichever lanes
// met them.
template <class V, class Bits>
[[gnu::always_inline]] inline void output_lanes(const VoiceChunkInput& c, PartGains gains, float* left, float* right,
                                                std::size_t n, std::size_t& k, V& top) noexcept {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
  const V gain_l = V{} + gains.left, gain_r = V{} + gains.right;
  const Bits magnitude = Bits{} + 0x7fffffffu;
  for (; k + kLanes <= n; k += kLanes) {
    V amp, out_l, out_r, l, r;
    std::memcpy(&amp, c.amp + k, sizeof amp);
    std::memcpy(&out_l, c.out_l + k, sizeof out_l);
    std::memcpy(&out_r, c.out_r + k, sizeof out_r);
    std::memcpy(&l, left + k, sizeof l);
    std::memcpy(&r, right + k, sizeof r);
    const V gl = gain_l * amp * out_l, gr = gain_r * amp * out_r;
    l = l + gl;
    r = r + gr;
    std::memcpy(left + k, &l, sizeof l);
    std::memcpy(right + k, &r, sizeof r);
    const V al = __builtin_bit_cast(V, __builtin_bit_cast(Bits, gl) & magnitude);
    const V ar = __builtin_bit_cast(V, __builtin_bit_cast(Bits, gr) & magnitude);
    const V m = al < ar ? ar : al;
    top = top < m ? m : top;
  }
}

// The frames the lanes left, one at a time, and the peak of the whole sub-block.
[[gnu::always_inline]] inline double output_rest(const VoiceChunkInput& c, PartGains gains, float* left, float* right,
                                                 std::size_t n, std::size_t k, helvix::FloatLanes top) noexcept {
  float largest = 0.0f;
  for (int i = 0; i < 4; ++i) largest = std::max(largest, top[i]);
  double peak = largest;
  for (; k < n; ++k) {
    const float gl = gains.left * c.amp[k] * c.out_l[k], gr = gains.right * c.amp[k] * c.out_r[k];
    peak = std::max(peak, static_cast<double>(std::max(std::abs(gl), std::abs(gr))));
    left[k] += gl;
    right[k] += gr;
  }
  return peak;
}

// Scales a voice's filtered sub-block by its amplitude and the part gains into the channels, four
// frames at a time, each lane doing the scalar steps of output_rest.
[[gnu::noinline]] double voice_chunk_output_portable(const VoiceChunkInput& c, PartGains gains, float* left,
                                                     float* right, std::size_t n) noexcept {
  std::size_t k = 0;
  helvix::FloatLanes top = {};
  output_lanes<helvix::FloatLanes, helvix::FloatLaneBits>(c, gains, left, right, n, k, top);
  return output_rest(c, gains, left, right, n, k, top);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same in the wide kernels' eight lanes, then four (the eight lanes' largest folded into four
// first), then one at a time.
[[gnu::target("avx2")]] double voice_chunk_output_wide(const VoiceChunkInput& c, PartGains gains, float* left,
                                                       float* right, std::size_t n) noexcept {
  std::size_t k = 0;
  helvix::FloatLanes8 wide_top = {};
  output_lanes<helvix::FloatLanes8, helvix::lanes_detail::Bits8>(c, gains, left, right, n, k, wide_top);
  const helvix::FloatLanes low = __builtin_shufflevector(wide_top, wide_top, 0, 1, 2, 3);
  const helvix::FloatLanes high = __builtin_shufflevector(wide_top, wide_top, 4, 5, 6, 7);
  helvix::FloatLanes top = low < high ? high : low;
  output_lanes<helvix::FloatLanes, helvix::FloatLaneBits>(c, gains, left, right, n, k, top);
  return output_rest(c, gains, left, right, n, k, top);
}
#endif

double voice_chunk_output(const VoiceChunkInput& c, PartGains gains, float* left, float* right,
                          std::size_t n) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) return voice_chunk_output_wide(c, gains, left, right, n);
#endif
  return voice_chunk_output_portable(c, gains, left, right, n);
}

PartChunk part_chunk(HelvixPart& hp, const HelvixPartSettings& helvix, VoiceChunkInput& c, std::size_t n) noexcept {
  return {&hp, &helvix, {c.in_l, n}, {c.in_r, n}, &c.control, {c.out_l, n}, {c.out_r, n}, c.first_pitch};
}

}  // namespace

double render_voice_helvix(Vesk58Voice& voice, HelvixPart& hp, const PartSettings& s, const PartDerived& d,
                           const HelvixPartSettings& helvix, const Filter1Drive& drive, PartGains gains,
                           float* left, float* right, std::size_t lo, std::size_t hi, const float* amp_ramp,
                           std::size_t phase) noexcept {
  double peak = 0.0;
  for (std::size_t start = lo; start < hi; start += 16) {
    const std::size_t n = std::min<std::size_t>(16, hi - start);
    // The Helvix amp envelope's value of the grid step's frame replaces the voice's own envelope.
    double ext[16];
    if (amp_ramp != nullptr)
      for (std::size_t k = 0; k < n; ++k) ext[k] = amp_ramp[std::min<std::size_t>(phase + (start - lo) + k, 15)];
    VoiceFrames f;
    vesk58_voice_frames(voice.osc, s, d, n, f, amp_ramp != nullptr ? ext : nullptr);
    VoiceChunkInput c;
    voice_chunk_frames(f, n, c);
    c.control = voice_filter_control(s, drive, f.cutoff_offset[0], d.sr);
    helvix_part_render(hp, helvix, {c.in_l, n}, {c.in_r, n}, c.control, {c.out_l, n}, c.first_pitch, {c.out_r, n});
    peak = std::max(peak, voice_chunk_output(c, gains, left + start, right + start, n));
  }
  return peak;
}

void render_voices_helvix_group(std::span<const HelvixVoiceJob> jobs, const Filter1Drive& drive, PartGains gains,
                                float* left, float* right, std::size_t lo, std::size_t hi, double* peaks,
                                VoiceRunScratch& scratch, std::size_t phase) noexcept {
  const std::size_t count = std::min(jobs.size(), kHelvixGroup);
  std::fill_n(peaks, count, 0.0);
  for (std::size_t start = lo; start < hi; start += 16) {
    const std::size_t n = std::min<std::size_t>(16, hi - start);
    // In storage not cleared first: the defaults of eight inputs and chunks were a string store and
    // stores per field every sub-block, and each one used is written whole before it is read (its
    // frames, pitch and control below, its output by the region; a chunk made in place).
    UnclearedRoom<VoiceChunkInput, kHelvixGroup> input_room;
    UnclearedRoom<PartChunk, kHelvixGroup> part_room;
    VoiceChunkInput* const c = input_room.data();
    PartChunk* const parts = part_room.data();
    // The voices' own oscillators a run of up to four at a time, their saws side by side where they fit
    // (each voice's frames are those it makes alone); their cutoff offsets' powers of two all at once.
    double octaves[kHelvixGroup];
    for (std::size_t at = 0; at < count; at += kRunVoices) {
      const std::size_t k = std::min(kRunVoices, count - at);
      VoiceFramesJob frames[kRunVoices];
      for (std::size_t q = 0; q < k; ++q) {
        const HelvixVoiceJob& job = jobs[at + q];
        // The Helvix amp envelope's value of the grid step's frame replaces the voice's own envelope.
        double* const ext = job.amp_ramp != nullptr ? scratch.ext_amp[q] : nullptr;
        if (ext != nullptr)
          for (std::size_t j = 0; j < n; ++j)
            ext[j] = job.amp_ramp[std::min<std::size_t>(phase + (start - lo) + j, 15)];
        frames[q] = VoiceFramesJob{&job.voice->osc, job.settings, job.derived, &scratch.frames[q], ext};
      }
      vesk58_voice_frames_group(frames, k, n, scratch.frames_work);
      for (std::size_t q = 0; q < k; ++q) {
        voice_chunk_frames(scratch.frames[q], n, c[at + q]);
        octaves[at + q] = scratch.frames[q].cutoff_offset[0];
      }
    }
    exp2_lanes(octaves, octaves, count);
    for (std::size_t i = 0; i < count; ++i) {
      const HelvixVoiceJob& job = jobs[i];
      c[i].control = filter_control_scaled(*job.settings, drive, octaves[i], job.derived->sr);
      ::new (&parts[i]) PartChunk(part_chunk(*job.part, *job.helvix, c[i], n));
    }
    helvix_part_render_group(std::span<const PartChunk>(parts, count));
    // The voices' frames go in in their order, as calls one after the other add them.
    for (std::size_t i = 0; i < count; ++i)
      peaks[i] = std::max(peaks[i], voice_chunk_output(c[i], gains, left + start, right + start, n));
  }
}

}  // namespace vesk::engine::vesk58
