#pragma once
// The granular engine: each voice starts short windowed grains at a steady rate from a position
// inside its zone, each grain reading the recording at its own speed, with a random position
// spray. Grains live in one pool shared by the eight voices; an exhausted pool steals.

#include <array>
#include <vector>

#include "helvix/engines/sample_source.h"
#include "helvix/engines/sound_engine.h"

namespace vesk::helvix {

/// One grain.
struct Grain {
  double position = 0.0;        ///< frames of the recording
  float increment = 0.0f;       ///< frames per output sample
  float phase = 0.0f;           ///< 0..1 through the grain
  float phase_increment = 0.0f; ///< per output sample
  float gain = 1.0f;            ///< linear
  std::uint8_t window = 0;      ///< window shape
};

/// One voice of the granular engine.
struct GrainVoice {
  std::uint64_t clock = 0;       ///< samples since the start
  std::uint64_t next_grain = 0;  ///< clock of the next grain start
  float note = 60.0f, root = 60.0f, tune = 0.0f, gain = 1.0f;  ///< note, zone root, cents, linear gain
  std::uint32_t start = 0, end = 0;    ///< zone frames
  std::uint32_t grain_counter = 0;     ///< grains started
  std::uint32_t note_id = 0;           ///< of the last start
  std::uint16_t recording = 0;         ///< index into the source
  std::uint16_t active = 0;            ///< active grains
  std::uint8_t velocity = 127;         ///< 0..127
  std::uint8_t identity = 0;           ///< seed byte of the start
  std::uint8_t pending = 0, released = 0, silent = 0;  ///< flags
  std::array<std::uint16_t, 64> grains{};  ///< active grain indices, oldest first
};

/// The granular engine (kind 3).
class GranularEngine final : public SoundEngine {
 public:
  /// CT: builds the sample source and a pool of pool_size grains (1..1023, anything else 1024).
  GranularEngine(std::uint32_t tag, const MaterialHandle& material, std::uint32_t pool_size, std::uint8_t part,
                 std::uint8_t slot, float rate);
  std::uint8_t kind() const noexcept override { return 3; }
  std::uint32_t tail_word() const noexcept override { return tag_; }
  void reset_voice(std::uint32_t v, const NoteStart& note) noexcept override;
  void release_voice(std::uint32_t v) noexcept override { voices_[engine_voice_index(v)].released = 1; }
  void renew() noexcept override;
  void process(std::uint32_t v, const EngineParams& settings, const PitchTrack& pitch, CrossSource cross,
               float* out, std::size_t n) noexcept override;
  float cost(const EngineParams& settings, std::uint8_t quality) const noexcept override;
  /// Any: a voice (tests).
  const GrainVoice& voice(std::uint32_t v) const noexcept { return voices_[engine_voice_index(v)]; }
  /// Any: a grain of the pool (tests).
  const Grain& grain(std::size_t i) const noexcept { return pool_[i]; }
  /// Any: grains in the pool and grains free.
  std::size_t pool_size() const noexcept { return pool_.size(); }
  std::size_t free_count() const noexcept { return free_count_; }

 private:
  bool take_grain(std::uint32_t v, std::uint16_t& index) noexcept;
  void free_grain(std::uint16_t index) noexcept;
  /// RT: every grain in the free list, grain 0 to be taken first.
  void free_every_grain() noexcept;

  SampleSource source_;
  std::vector<Grain> pool_;
  std::vector<std::uint16_t> free_;
  std::size_t free_count_ = 0;
  double rate_;
  GrainVoice voices_[8];
  std::uint32_t tag_;
};

/// Any: the grain window of a shape (0 Hann, 1 Gauss, 2 Tukey, 3 Box, 4 Decay, 5+ Swell) at p.
float grain_window(std::uint8_t shape, float p) noexcept;
/// RT: grain_window(shapes[k], phases[k]) for n grains (at most 64) into out, their series side by side.
void grain_windows(const std::uint8_t* shapes, const float* phases, std::size_t n, float* out) noexcept;
/// Any: the grain seed of a note id.
std::uint64_t granular_seed(std::uint32_t note_id) noexcept;

}  // namespace vesk::helvix
