#pragma once
// Portamento: a voice's pitch slides from the previous note to the new one, straight in
// frequency, straight in pitch, or stepping through the notes of the Sound's scale.

#include <cstdint>

namespace vesk::helvix {

/// The glide settings of one block.
struct GlideSettings {
  float time = 0.0f;             ///< seconds; 0.001 or less is stored as 0
  std::uint8_t curve = 1;        ///< 0 Linear, 1 Exponential, 2 Glissando
  std::uint8_t legato_only = 0;  ///< glide only between overlapping notes
};
/// Any: settings from the vox.glide, vox.gcurve and vox.gmode values.
GlideSettings glide_settings(float time, float curve, float mode) noexcept;

/// One voice's glide.
struct GlideState {
  float from = 0.0f;           ///< start pitch
  float to = 0.0f;             ///< target pitch
  float current = 0.0f;        ///< pitch last returned
  std::uint32_t elapsed = 0;   ///< samples played
  std::uint32_t total = 0;     ///< glide length; 0 none
  std::int32_t gliss_first = 0;  ///< lowest whole note strictly above the lower end
  std::int32_t gliss_last = 0;   ///< highest whole note strictly below the higher end
  std::uint32_t gliss_count = 0; ///< scale notes between
  std::uint16_t mask = 0xfff;    ///< pitch classes by absolute class
  std::uint8_t curve = 1;        ///< curve code
};

/// RT: a voice starts a note: glide from the previous pitch, or jump.
void voice_glide_start(GlideState& glide, bool has_previous, bool legato, const GlideSettings& settings,
                       std::uint16_t mask, float previous_pitch, float new_pitch, float sample_rate,
                       float time_factor) noexcept;
/// RT: a sounding voice takes a new note: glide from the current pitch, or jump.
void voice_glide_retarget(GlideState& glide, bool legato, const GlideSettings& settings, std::uint16_t mask,
                          float new_pitch, float sample_rate, float time_factor) noexcept;
/// RT: advances n samples and gives the pitch.
float voice_glide_advance(GlideState& glide, std::uint32_t n) noexcept;
/// RT: the pitch after e samples.
float glide_value_at(const GlideState& glide, std::uint32_t e) noexcept;

/// Any: 2^x in double by a fixed series (21 terms).
double glide_exp2(double x) noexcept;
/// Any: log2(x) in double by a fixed series (odd powers to 29).
double glide_log2(double x) noexcept;

}  // namespace vesk::helvix
