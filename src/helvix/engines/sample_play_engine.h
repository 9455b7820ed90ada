#pragma once
// The sample play engine: each voice picks its zone at the note start and reads the recording at
// a pitch-set speed with four loop modes and three interpolations. Reads past the recording
// give 0, whatever the zone data says.

#include <memory>

#include "helvix/engines/sample_source.h"
#include "helvix/engines/sound_engine.h"

namespace vesk::helvix {

/// One voice of the sample play engine.
struct SampleVoice {
  double position = 0.0;           ///< frame position
  double speed = 0.0;              ///< frames per output sample
  float note = 60.0f;              ///< note of the last reset
  std::uint32_t start = 0, end = 0, loop_start = 0, loop_end = 0;  ///< frames
  float root = 60.0f, tune = 0.0f; ///< zone root and tune
  float gain = 1.0f;               ///< linear
  float direction = 1.0f;          ///< +1 or -1
  std::uint16_t recording = 0;     ///< index
  std::uint8_t velocity = 127;     ///< 0..127
  std::uint8_t loop_mode = 0;      ///< 0 Off, 1 Forward, 2 Ping-pong, 3 Exit on release
  std::uint8_t pending = 0, loop_entered = 0, released = 0, finished = 1;  ///< flags
};

/// The sample play engine (kind 2).
class SamplePlayEngine final : public SoundEngine {
 public:
  /// CT: builds the sample view of the material.
  SamplePlayEngine(std::uint32_t tag, const MaterialHandle& material, std::uint8_t part, std::uint8_t slot, float rate);
  std::uint8_t kind() const noexcept override { return 2; }
  std::uint32_t tail_word() const noexcept override { return tag_; }
  void reset_voice(std::uint32_t v, const NoteStart& note) noexcept override;
  void release_voice(std::uint32_t v) noexcept override { voices_[engine_voice_index(v)].released = 1; }
  void renew() noexcept override;
  void process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
               float* out, std::size_t n) noexcept override;
  float cost(const EngineParams& settings, std::uint8_t quality) const noexcept override;
  /// Any: a voice (tests).
  const SampleVoice& voice(std::uint32_t v) const noexcept { return voices_[engine_voice_index(v)]; }

 private:
  float frame(const Recording* rec, long index) const noexcept;
  long neighbour(const SampleVoice& voice, long i, int k) const noexcept;

  SampleSource source_;
  double rate_;
  SampleVoice voices_[8];
  std::uint32_t tag_;
  std::uint8_t part_, slot_;
};

/// Any: the load figure of the sample family (play 40, granular 12 x grains, spectral 450).
float sample_engine_cost(const EngineParams& settings, std::uint8_t quality) noexcept;

}  // namespace vesk::helvix
