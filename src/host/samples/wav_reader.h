#pragma once
// The RIFF/WAVE reader of the sample bank: the header of a WAV file's bytes and its samples as
// interleaved 32-bit floats, and the loading of a library sample (at most its first 60 seconds)
// from a file opened safely under the library's root.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vesk::host::samples {

struct SampleLibrary;

struct WavHeader {
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  bool is_float = false;
  std::uint64_t data_start = 0;
  std::uint64_t data_bytes = 0;
};

struct WavAudio {
  std::vector<float> data;  ///< interleaved, channels of a frame in file order
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  bool is_float = false;
};

/// A WAV reading failure; `text()` is what it displays.
struct WavError {
  enum class Kind : std::uint8_t { NotWav, EndsInChunk, NoData, Unsupported };
  Kind kind = Kind::NotWav;
  std::string detail;  ///< Unsupported only
  std::string text() const;
  friend bool operator==(const WavError&, const WavError&) = default;
};

/// CT: the header of the bytes; `total` is the length that decides how much data follows the
/// data chunk's header (callers pass the byte count).
std::variant<WavHeader, WavError> wav_header(std::string_view bytes, std::uint64_t total);
/// CT: the samples, each clamped to -1..1 (NaN stays NaN); with `limit`, at most `max_frames`.
std::variant<WavAudio, WavError> wav_read(std::string_view bytes, bool limit, std::uint64_t max_frames);
/// Any: one sample's value; 0 for an unknown combination.
float wav_sample(const unsigned char* bytes, std::size_t width, std::uint16_t bits, bool is_float) noexcept;

/// The largest file the library reads or indexes as a sample.
inline constexpr std::uint64_t kSampleFileCap = 536870912;
/// At most this many samples (frames times channels) are decoded from one file.
inline constexpr std::uint64_t kDecodeSampleCap = std::uint64_t{1} << 26;

/// CT: the sample with this id, at most its first 60 seconds: "no sample {id}", or the entry's
/// rel, ": " and why it cannot be read. Only what the header walk and those seconds need is read.
Result<WavAudio> load_sample(const SampleLibrary& library, std::string_view id);

}  // namespace vesk::host::samples
