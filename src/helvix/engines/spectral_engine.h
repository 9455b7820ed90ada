#pragma once
// The spectral engine: plays a recording as a frozen sound, resynthesised from up to 64 partials
// whose amplitudes follow the analysis frame by frame; playback moves through the frames at a
// fixed hop or stands still (freeze), and the pitch moves every partial together.

#include <array>
#include <memory>
#include <vector>

#include "helvix/engines/curve_map.h"
#include "helvix/engines/sample_source.h"
#include "helvix/engines/sound_engine.h"

namespace vesk::helvix {

/// One partial a voice resynthesises.
struct PartialTrack {
  double frequency = 0.0;    ///< Hz at the recording's root
  double start_phase = 0.0;  ///< turns
  std::uint32_t track = 0;   ///< index of the partial's amplitude in each frame
  float start_amplitude = 0.0f;  ///< amplitude before the first frame is read
  float mask_weight = 1.0f;  ///< 0..1
};

/// The partials of one recording and their amplitude frames.
struct PartialSet {
  std::vector<PartialTrack> partials;       ///< at most 64
  std::vector<std::vector<float>> frames;   ///< amplitudes by track index, one array per frame
};

/// CT: one partial set per recording of the view: the material's analysis picked and masked for a
/// single recording (frames: the analysis spectra at the partials' bins, at most frame_limit of
/// them, 0 meaning all); empty sets where a recording has no analysis.
std::vector<PartialSet> spectral_partials_build(const SampleSource& view, const MaterialHandle& material,
                                                const CurveMap& curves, std::uint8_t part, std::uint8_t slot,
                                                float rate, std::uint16_t frame_limit);

/// One voice of the spectral engine.
struct SpectralVoice {
  std::array<double, 64> phase{};     ///< turns
  std::array<float, 64> amplitude{};  ///< current amplitudes
  double position = 0.0;              ///< frame position
  std::uint64_t cached_f = ~0ull, cached_g = ~0ull;  ///< frame pair of the amplitudes
  float cached_mask = -1.0f;          ///< mask amount of the amplitudes
  float root = 60.0f, tune = 0.0f;    ///< zone root and cents
  float gain = 1.0f;                  ///< linear
  std::uint16_t set = 0;              ///< partial set
  float note = 60.0f;                 ///< note of the last reset
  std::uint8_t velocity = 127;        ///< 0..127
  std::uint8_t pending = 0;           ///< start pending
  std::uint8_t silent = 0;            ///< no zone covers the note
};

/// The spectral engine (kind 4).
class SpectralEngine final : public SoundEngine {
 public:
  /// CT: builds the sample view and the partial sets of the material.
  SpectralEngine(std::uint32_t tag, const MaterialHandle& material, const CurveMap& curves, std::uint8_t part,
                 std::uint8_t slot, float rate, std::uint16_t frame_limit = 512);
  /// CT: an engine over prepared partial sets (one per recording of the material's view).
  SpectralEngine(std::uint32_t tag, const MaterialHandle& material, std::vector<PartialSet> sets, float rate);
  std::uint8_t kind() const noexcept override { return 4; }
  std::uint32_t tail_word() const noexcept override { return tag_; }
  void reset_voice(std::uint32_t v, const NoteStart& note) noexcept override;
  void release_voice(std::uint32_t) noexcept override {}
  void renew() noexcept override;
  void process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
               float* out, std::size_t n) noexcept override;
  float cost(const EngineParams& settings, std::uint8_t quality) const noexcept override;
  /// Any: a voice (tests).
  const SpectralVoice& voice(std::uint32_t v) const noexcept { return voices_[engine_voice_index(v)]; }
  /// Any: the partial sets (tests).
  const std::vector<PartialSet>& sets() const noexcept { return sets_; }

 private:
  void start(SpectralVoice& voice, std::uint32_t v, const SampleParams& p) noexcept;

  SampleSource view_;
  std::vector<PartialSet> sets_;
  double rate_;
  const std::array<float, 1024>* sine_;
  SpectralVoice voices_[8];
  std::uint32_t tag_;
};

/// CT: sin of i / 1024 turns for i = 0..1023 (process-wide, built on first call).
const std::array<float, 1024>& spectral_sine_table();

}  // namespace vesk::helvix
