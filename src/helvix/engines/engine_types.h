#pragma once
// The records a source slot and its engines exchange: engine kinds, the note a voice starts on,
// pitch and value tracks for one chunk, shape types and sources, and the build options.

#include <cstddef>
#include <cstdint>

namespace vesk::helvix {

/// Engine kinds; 255 = no engine (slot Off).
namespace engine_kind {
inline constexpr std::uint8_t kAnalogue = 0;
inline constexpr std::uint8_t kWavetable = 1;
inline constexpr std::uint8_t kSamplePlay = 2;
inline constexpr std::uint8_t kGranular = 3;
inline constexpr std::uint8_t kSpectral = 4;
inline constexpr std::uint8_t kHarmonic = 5;
inline constexpr std::uint8_t kModal = 6;
inline constexpr std::uint8_t kNone = 255;
}  // namespace engine_kind

/// Post-engine and engine-side shape types, as the parameter table labels them.
namespace shape_type {
inline constexpr std::uint8_t kOff = 0, kSync = 1, kBend = 2, kPulseWidth = 3, kMirror = 4,
                              kPhaseDistortion = 5, kFm = 6, kFold = 7, kDrive = 8, kRing = 9,
                              kCrush = 10, kFilter = 11, kRemap = 12;
}  // namespace shape_type

/// Shape sources: 0 S1, 1 S2, 2 S3, 3 Sub, 4 Noise; anything else is no source.
namespace shape_source {
inline constexpr std::uint8_t kS1 = 0, kS2 = 1, kS3 = 2, kSub = 3, kNoise = 4, kNone = 255;
}  // namespace shape_source

/// Any: where a value gliding from `start` to `target` stands after the share `w` of its glide: the
/// target itself once the glide is done (start + 1 x (target - start) may miss it by a rounding).
inline float glide_reached(float start, float target, float w) noexcept {
  return w >= 1.0f ? target : start + w * (target - start);
}

/// The note an engine voice starts on.
struct NoteStart {
  float note = 69.0f;          ///< MIDI note, may be fractional
  float velocity = 1.0f;       ///< 0..1
  std::uint32_t note_id = 0;   ///< the part's note id
  std::uint32_t seed = 1;      ///< note id x 2654435761 mod 2^32, lowest bit set
  std::uint8_t seed_a = 0;     ///< seed byte A
  std::uint8_t start_mode = 0; ///< read by the modal and analogue engines
  std::uint8_t seed_b = 0;     ///< seed byte B
};

/// Any: the seed word of a note id (lowest bit set).
constexpr std::uint32_t note_seed_word(std::uint32_t note_id) noexcept {
  return (note_id * 2654435761u) | 1u;
}

/// The pitch of one chunk in semitones relative to MIDI note 69.
struct PitchTrack {
  std::uint32_t mode = 0;      ///< 1 = per-sample values present
  float values[16] = {};       ///< per-sample pitches (mode 1)
  float start = 0.0f;          ///< pitch at the chunk's start
  float end = 0.0f;            ///< pitch at the chunk's end
};

/// A modulated value for one chunk.
struct ValueTrack {
  std::uint32_t mode = 0;  ///< 1 = per-sample values present
  float values[16] = {};   ///< per base-rate sample
  float value = 0.0f;      ///< used when mode is not 1
};

/// One shape setting of a slot.
struct ShapeSettings {
  ValueTrack amount;                           ///< 0..1
  std::uint8_t source = shape_source::kNone;   ///< ShapeSource
  std::uint8_t type = shape_type::kOff;        ///< ShapeType
};

/// Build options a part hands to engine_build.
struct EngineConfig {
  std::uint16_t grain_cap = 0;   ///< 64 for the granular engine, else 0
  std::uint16_t frames = 512;    ///< a frame count the part hands over (the spectral engine keeps every frame)
  std::uint16_t modes = 128;     ///< modal mode limit
  std::uint8_t voices = 8;       ///< unison voices per engine
};

/// A read-only view of another source's chunk (null pointer when it has nothing).
struct CrossSource {
  const float* data = nullptr;  ///< values at the base rate
  std::size_t count = 0;        ///< 0..16
};

/// The ratio of a voice's last held pitch: a held note asks for the same ratio chunk after chunk.
struct PitchMemo {
  std::uint32_t bits = 0;  ///< the pitch's bits
  double ratio = 1.0;      ///< its ratio
  bool valid = false;
};

/// RT: every element of an engine's per-voice array back to its default (an engine's renew).
template <class T, std::size_t N>
void renew_each(T (&items)[N]) noexcept {
  for (T& item : items) item = T{};
}

}  // namespace vesk::helvix
