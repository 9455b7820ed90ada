#pragma once
// Materials: recordings, wavetable tables and zone sets, immutable once built and shared
// read-only by reference count; known by the SHA-256 of their samples (their content id).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk::helvix {

/// A content id: the raw SHA-256 digest, compared bytewise.
using MaterialHash = std::array<std::uint8_t, 32>;

/// One decoded audio file.
struct Recording {
  std::optional<float> root_note;                                 ///< MIDI note from the file header
  std::vector<float> samples;                                     ///< interleaved, frames x channels
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_range;  ///< (start, end) frames, end exclusive
  float rate = 48000.0f;                                          ///< stored rate in Hz
  std::uint8_t channels = 1;                                      ///< 1 or 2
  /// Any: the channels a frame averages; a count below 2 (0 in malformed data) reads as one channel.
  std::size_t frame_channels() const noexcept { return channels < 2 ? 1 : channels; }
  /// Any: frames held.
  std::size_t frames() const noexcept { return samples.size() / frame_channels(); }
};

/// A wavetable: level 0 holds every frame's 2048 samples, later levels band-limited copies.
struct Table {
  std::vector<std::vector<float>> levels;  ///< sample levels
  std::uint32_t frames = 1;                ///< 1..256
};

/// One zone of a zone set.
struct Zone {
  std::uint8_t lokey = 0, hikey = 127, lovel = 0, hivel = 127;  ///< key and velocity ranges
  float root = 60.0f;                                           ///< root note
  float tune = 0.0f;                                            ///< cents
  float volume = 0.0f;                                          ///< dB
  std::uint32_t loop_on = 0, loop_start = 0, loop_end = 0;      ///< loop
  std::uint32_t member = 0;                                     ///< member recording index
  std::uint32_t reserved = 0;                                   ///< kept for the format
  std::uint32_t frames = 0;                                     ///< frames of the member
};

struct Material;

/// Recordings mapped over keys and velocities.
struct ZoneSet {
  std::vector<Zone> zones;                                ///< in order
  std::vector<std::shared_ptr<const Material>> members;  ///< member Recording materials
};

/// One partial of an analysis.
struct Partial {
  float freq_hz = 0.0f;    ///< Hz
  float amplitude = 0.0f;  ///< linear; a full-scale sine of amplitude A reads about A
  float phase = 0.0f;      ///< radians at the recording's first frame
};

/// The 32 analysis terms, each in standard deviations from its reference mean.
using AnalysisVector = std::array<float, 32>;

/// What the analysis of a material found; kept beside the material.
struct MaterialAnalysis {
  std::vector<std::vector<float>> spectra;  ///< 1025 magnitudes per frame, frame j centred on 256 j
  std::vector<Partial> partials;            ///< at most 512, ascending frequency
  std::optional<float> pitch_hz;            ///< fundamental, when one was found
  AnalysisVector vector{};                  ///< the 32 terms
};

/// The limits every material builder checks.
struct MaterialLimits {
  std::uint64_t max_bytes = 0;  ///< byte total a Sound's materials may reach
  std::uint64_t max_zones = 0;  ///< most zones of one zone set
  float max_seconds = 0.0f;     ///< longest recording
};

/// The progress object a builder is handed by the job that runs it.
class JobProgress {
 public:
  virtual ~JobProgress() = default;
  /// Any: true once the builder should stop (it then ends with Cancelled).
  virtual bool should_stop() const noexcept = 0;
  /// Any: the fraction done, 0 to 1.
  virtual void set_progress(float fraction) noexcept = 0;
};

/// Any: a progress object that never stops and ignores progress.
JobProgress& no_progress() noexcept;

/// A share of another progress object: fractions 0..1 map onto start .. start + span.
class ProgressShare final : public JobProgress {
 public:
  /// Any: the share of `parent` from start spanning span.
  ProgressShare(JobProgress& parent, float start, float span) noexcept : parent_(parent), start_(start), span_(span) {}
  bool should_stop() const noexcept override { return parent_.should_stop(); }
  void set_progress(float fraction) noexcept override { parent_.set_progress(start_ + span_ * fraction); }

 private:
  JobProgress& parent_;
  float start_, span_;
};

/// Material kinds in enumeration order.
enum class MaterialKind : std::uint8_t { Table = 0, Recording = 1, ZoneSet = 2 };

/// A material of any kind.
struct Material {
  std::variant<Table, std::shared_ptr<const Recording>, ZoneSet> payload;  ///< by kind
  std::string name;                                                        ///< display name
  std::string note;                                                        ///< where it came from
  MaterialHash hash{};                                                     ///< content id
  std::shared_ptr<const MaterialAnalysis> analysis;                        ///< none until analysed
  /// Any: the kind.
  MaterialKind kind() const noexcept { return static_cast<MaterialKind>(payload.index()); }
};

/// A shared read-only handle (a Sound names its Materials with `MaterialRef` records instead).
using MaterialHandle = std::shared_ptr<const Material>;

/// Any: the Recording of a Recording material (null for other kinds or no material).
const Recording* material_recording(const Material* material) noexcept;
/// CT: a Recording material with its content id (tests and builders).
MaterialHandle material_from_recording(Recording recording, std::string name = {});
/// Any: bytes a material occupies in the cache: its sample values (a zone set 40 per zone),
/// its analysis when attached, and 64 for the record.
std::uint64_t material_byte_size(const Material& material) noexcept;

}  // namespace vesk::helvix
