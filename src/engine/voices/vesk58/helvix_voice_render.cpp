#include "engine/voices/vesk58/helvix_voice_render.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine::vesk58 {

VoiceFilterControl voice_filter_control(const PartSettings& s, const Filter1Drive& drive, double cutoff_offset,
                                        double sample_rate) noexcept {
  VoiceFilterControl c;
  const double top = std::max(20.0, 0.45 * sample_rate);
  c.cutoff = static_cast<float>(std::clamp(s.f_cutoff * std::exp2(cutoff_offset), 20.0, top));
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

double render_voice_helvix(Vesk58Voice& voice, HelvixPart& hp, const PartSettings& s, const PartDerived& d,
                           const HelvixPartSettings& helvix, const Filter1Drive& drive, PartGains gains,
                           float* left, float* right, std::size_t lo, std::size_t hi, const float* amp_ramp,
                           std::size_t phase) noexcept {
  double peak = 0.0;
  VoiceFrames f;
  for (std::size_t start = lo; start < hi; start += 16) {
    const std::size_t n = std::min<std::size_t>(16, hi - start);
    float in_l[16], in_r[16], amp[16], out_l[16], out_r[16];
    // The Helvix amp envelope's value of the grid step's frame replaces the voice's own envelope.
    double ext[16];
    if (amp_ramp != nullptr)
      for (std::size_t k = 0; k < n; ++k) ext[k] = amp_ramp[std::min<std::size_t>(phase + (start - lo) + k, 15)];
    vesk58_voice_frames(voice.osc, s, d, n, f, amp_ramp != nullptr ? ext : nullptr);
    for (std::size_t k = 0; k < n; ++k) {
      in_l[k] = static_cast<float>(f.left[k]);
      in_r[k] = static_cast<float>(f.right[k]);
      amp[k] = static_cast<float>(f.amplitude[k]);
    }
    const double first_offset = f.cutoff_offset[0], first_pitch = f.first_pitch;
    const VoiceFilterControl control = voice_filter_control(s, drive, first_offset, d.sr);
    helvix_part_render(hp, helvix, {in_l, n}, {in_r, n}, control, {out_l, n}, first_pitch, {out_r, n});
    for (std::size_t k = 0; k < n; ++k) {
      const float gl = gains.left * amp[k] * out_l[k], gr = gains.right * amp[k] * out_r[k];
      peak = std::max(peak, static_cast<double>(std::max(std::abs(gl), std::abs(gr))));
      left[start + k] += gl;
      right[start + k] += gr;
    }
  }
  return peak;
}

}  // namespace vesk::engine::vesk58
